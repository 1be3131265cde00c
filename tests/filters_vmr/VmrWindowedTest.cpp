// Windowed mode: the renderer shows the composed video in its own window, placed and
// reported through IVideoWindow and IBasicVideo2; the other modes do not answer them.
#include <gtest/gtest.h>

#include "VmrFixtures.h"
#include "com/Variant.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

class WindowedBothGenerations : public ::testing::TestWithParam<const GUID*> {};

// The first-generation renderer runs on the same code under its own class.
TEST_P(WindowedBothGenerations, TheRenderersWindowShowsTheVideo) {
  // The same steps run for both class ids: size before and after connecting, the window found by
  // its caption, the picture after a pause, then a move of the window.
  const std::string clip = MakeClip("testsrc2", "testsrc2=size=250x142");
  ASSERT_FALSE(clip.empty());
  TVmrGraph g(VMR9Mode_Windowed, 0, *GetParam());
  ASSERT_TRUE(g.vmr);
  CLSID clsid{};
  ASSERT_EQ(g.vmr->GetClassID(&clsid), S_OK);
  // The renderer must report the class it was created as, even though both classes share code.
  EXPECT_EQ(clsid, *GetParam());
  ComPtr<IVideoWindow> window;
  ComPtr<IBasicVideo2> video;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(window)), S_OK);
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(video)), S_OK);
  LONG w = 0, h = 0;
  // There is no video size until an input is connected; the same call succeeds after Render.
  EXPECT_EQ(video->GetVideoSize(&w, &h), VFW_E_NOT_CONNECTED);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 142);
  // The caption is set first because the search below finds the renderer's window by class name
  // and this exact text. The string stays the caller's to free after the call.
  BSTR caption = SysAllocString(u"Mixing renderer test");
  ASSERT_EQ(window->put_Caption(caption), S_OK);
  SysFreeString(caption);
  const HWND hwnd = FindWindowEx(nullptr, nullptr, u"VideoRenderer", u"Mixing renderer test");
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(g.PauseForPicture());
  EXPECT_TRUE(IsWindowVisible(hwnd));  // shown by the pause
  LONG size = 0;
  // With a null buffer the call only reports the bytes needed. It is repeated until a picture is
  // available, and the second call then fills a buffer of that size.
  ASSERT_TRUE(WaitUntil([&] { return video->GetCurrentImage(&size, nullptr) == S_OK; }));
  std::vector<BYTE> packed(static_cast<size_t>(size));
  ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(packed.data())), S_OK);
  // Compares the pixels without any tolerance, so the renderer's YUV conversion has to match the
  // reference decode exactly.
  EXPECT_EQ(FromPackedDib(packed.data()).pixels, DecodeFirstFrame(clip).pixels);
  ASSERT_EQ(window->SetWindowPosition(10, 20, 300, 200), S_OK);
  LONG l, t, ww, wh;
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &ww, &wh), S_OK);
  // The position is read back as left, top, width and height, not as a right and bottom edge.
  EXPECT_EQ(std::vector<LONG>({l, t, ww, wh}), std::vector<LONG>({10, 20, 300, 200}));
}

INSTANTIATE_TEST_SUITE_P(Windowed, WindowedBothGenerations,
                         ::testing::Values(&CLSID_VideoMixingRenderer9, &CLSID_VideoMixingRenderer),
                         [](const ::testing::TestParamInfo<const GUID*>& info) {
                           // Names the cases by generation; the parameter is a pointer, whose
                           // default printing would be an address that says nothing about the
                           // renderer.
                           return *info.param == CLSID_VideoMixingRenderer ? std::string("Vmr7") : std::string("Vmr9");
                         });

// The mode is set in the graph's constructor, so the interfaces must already be refused with
// nothing connected.
TEST(Windowed, OtherModesHaveNoWindowInterfaces) {
  for (const DWORD mode : {VMR9Mode_Windowless, VMR9Mode_Renderless}) {
    TVmrGraph g(mode);
    ASSERT_TRUE(g.vmr);
    ComPtr<IVideoWindow> window;
    ComPtr<IBasicVideo2> video;
    EXPECT_EQ(Query(g.vmr.Get(), std::addressof(window)), E_NOINTERFACE) << mode;
    EXPECT_EQ(Query(g.vmr.Get(), std::addressof(video)), E_NOINTERFACE) << mode;
  }
}

}  // namespace
}  // namespace kinetra::test
