// The video renderer: its window, the picture it shows and hands out, window placement
// and ownership as the video window component uses them, the video's properties and
// rectangles, and the formats it takes from the test camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "GraphHelpers.h"
#include "WindowTestSupport.h"
#include "com/Variant.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "filters/TestPattern.h"
#include "win32/Thread.h"
#include "win32/WinGdi.h"

namespace kinetra::test {
namespace {

// Checks the renderer through its COM interfaces and, side by side, through the Win32 state of its
// real window. The fixture adds camera and renderer to a graph but leaves them unconnected, so
// window tests can work without a stream; tests that need frames connect them directly or through
// RunForPicture. A camera format has to be set before that connection. Window tests get the handle
// from RendererWindow, and whatever arrives through posted messages or streaming is polled with
// WaitUntil, since it happens on other threads.
class VideoRendererGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
    renderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Video");
    ASSERT_TRUE(camera && renderer);
    ASSERT_EQ(Query(renderer.Get(), std::addressof(window)), S_OK);
    ASSERT_EQ(Query(renderer.Get(), std::addressof(video)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  }
  void TearDown() override {
    if (control) control->Stop();
  }
  // Edits the camera's current format instead of building one, so the fields not touched here keep
  // the camera's values. Call it before connecting, because the connection settles the media type.
  void SetCameraFormat(const GUID& subtype, LONG width, LONG height) {
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(Query(GetOutPin(camera.Get(), 0).Get(), std::addressof(config)), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    mt->subtype = subtype;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    // Subtypes other than the two RGB ones get 16 bits, which is right for YUY2: two bytes per
    // pixel.
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : subtype == MEDIASUBTYPE_RGB24 ? 24 : 16;
    // The constant is the characters YUY2 as a little-endian code: 0x59 'Y', 0x55 'U', 0x59 'Y',
    // 0x32 '2'.
    vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? 0x32595559 : BI_RGB;
    // EXPECT rather than ASSERT, so that a refused format still reaches the release below;
    // GetFormat hands the type and its format block to the caller.
    EXPECT_EQ(config->SetFormat(mt), S_OK);
    DeleteMediaType(mt);
  }
  // Runs until the renderer has a picture; returns it packed.
  std::vector<BYTE> RunForPicture() {
    // EXPECT throughout, because ASSERT can only be used in functions returning void. The graph is
    // still running on return; TearDown stops it.
    EXPECT_EQ(ConnectFilters(graph.Get(), camera.Get(), renderer.Get()), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG size = 0;
    EXPECT_TRUE(WaitUntil([&] { return video->GetCurrentImage(&size, nullptr) == S_OK; }));
    std::vector<BYTE> picture(static_cast<size_t>(size));
    // One byte too few must be refused: for 320 x 240 at 32 bits the size is 40 + 307200 = 307240,
    // and 307239 is tried.
    LONG small = size - 1;
    EXPECT_EQ(video->GetCurrentImage(&small, reinterpret_cast<LONG*>(picture.data())), E_OUTOFMEMORY);
    // Frames keep arriving, so this may be a later picture than the one that ended the wait; its
    // size is the same because the format is.
    EXPECT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(picture.data())), S_OK);
    return picture;
  }
  HWND RendererWindow() {
    // The component's way: by class and caption.
    BSTR caption = SysAllocString(u"Kinetra render test");
    EXPECT_EQ(window->put_Caption(caption), S_OK);
    SysFreeString(caption);
    // A null parent searches top-level windows only, so this finds the window only while it has no
    // owner set. The distinct caption tells it from other windows of the class.
    return FindWindowEx(nullptr, nullptr, u"VideoRenderer", u"Kinetra render test");
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> camera, renderer;
  ComPtr<IVideoWindow> window;
  ComPtr<IBasicVideo2> video;
  ComPtr<IMediaControl> control;
};

TEST_F(VideoRendererGraph, HasItsOwnWindowOfClassVideoRenderer) {
  const HWND hwnd = RendererWindow();
  ASSERT_NE(hwnd, nullptr);
  WCHAR name[32] = {};
  GetClassName(hwnd, name, 32);
  EXPECT_EQ(std::u16string(name), u"VideoRenderer");
  BSTR caption = nullptr;
  ASSERT_EQ(window->get_Caption(&caption), S_OK);
  EXPECT_EQ(std::u16string(caption), u"Kinetra render test");
  SysFreeString(caption);
  // The window belongs to a thread of the renderer, not to the UI thread.
  EXPECT_NE(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
}

TEST_F(VideoRendererGraph, AutomationReachesTheWindowThroughIDispatch) {
  UINT count = 0;
  ASSERT_EQ(window->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  LPOLESTR name = const_cast<LPOLESTR>(u"Caption");
  DISPID id = 0;
  // The interface id argument of GetIDsOfNames and Invoke is reserved and has to be the null GUID.
  ASSERT_EQ(window->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Through automation");
  // A property put must name its value argument with this special id; the params below therefore
  // hold one argument, and that one is named.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  ASSERT_EQ(window->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  // Also frees the string held in the variant.
  VariantClear(&value);
  // Looking the window up by its new caption proves the call reached the real window and not just
  // a stored property.
  EXPECT_NE(FindWindowEx(nullptr, nullptr, u"VideoRenderer", u"Through automation"), nullptr);
  // The video interface answers its own members.
  LPOLESTR videoName = const_cast<LPOLESTR>(u"GetVideoSize");
  EXPECT_EQ(video->GetIDsOfNames(GUID_NULL, &videoName, 1, 0, &id), S_OK);
}

TEST_F(VideoRendererGraph, NothingToReportWithoutAConnection) {
  LONG w = 0, h = 0;
  EXPECT_EQ(video->GetVideoSize(&w, &h), VFW_E_NOT_CONNECTED);
  LONG size = 0;
  EXPECT_EQ(video->GetCurrentImage(&size, nullptr), VFW_E_NOT_CONNECTED);
  REFTIME t;
  EXPECT_EQ(video->get_AvgTimePerFrame(&t), VFW_E_NOT_CONNECTED);
}

TEST_F(VideoRendererGraph, CurrentImageIsThePacketOfTheLastFrame) {
  const std::vector<BYTE> picture = RunForPicture();
  // A packed DIB: the header followed directly by the pixels, 40 + 307200 = 307240 bytes.
  ASSERT_EQ(picture.size(), sizeof(BITMAPINFOHEADER) + 320u * 240u * 4u);
  BITMAPINFOHEADER header;
  std::memcpy(&header, picture.data(), sizeof header);
  EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(header.biWidth, 320);
  EXPECT_EQ(header.biHeight, 240);
  EXPECT_EQ(header.biBitCount, 32);
  EXPECT_EQ(header.biSizeImage, 320u * 240u * 4u);
  // The bars above the moving square are the same in every frame.
  std::vector<BYTE> expected(320u * 240u * 4u);
  // Drawn with the header the renderer returned, so both pictures have the same row order and
  // stride.
  ASSERT_TRUE(FillTestPattern(header, MEDIASUBTYPE_RGB32, 0, expected.data(), expected.size()));
  const size_t stride = 320 * 4;
  const size_t barRows = 240 * 3 / 4;  // visual rows 0..179: the last stored rows
  const BYTE* bits = picture.data() + sizeof(BITMAPINFOHEADER);
  // The positive height means the bottom row is stored first. 240 - 180 = 60 stored rows are
  // skipped, the ones that can hold the moving square, and the remaining 180 rows of 1280 bytes
  // are compared.
  EXPECT_EQ(std::memcmp(bits + stride * (240 - barRows), expected.data() + stride * (240 - barRows), stride * barRows),
            0);

  int drawn = 0;
  ComPtr<IQualProp> quality;
  ASSERT_EQ(Query(renderer.Get(), std::addressof(quality)), S_OK);
  // The graph left running by RunForPicture keeps drawing, so the count passes 1 without further
  // help.
  ASSERT_TRUE(WaitUntil([&] { return quality->get_FramesDrawn(&drawn) == S_OK && drawn > 1; }));
}

TEST_F(VideoRendererGraph, YuvFramesAreShownAsRgb) {
  SetCameraFormat(MEDIASUBTYPE_YUY2, 160, 120);
  const std::vector<BYTE> picture = RunForPicture();
  // The camera sends two bytes per pixel, the picture holds four: 40 + 76800 = 76840 bytes.
  ASSERT_EQ(picture.size(), sizeof(BITMAPINFOHEADER) + 160u * 120u * 4u);
  BITMAPINFOHEADER header;
  std::memcpy(&header, picture.data(), sizeof header);
  EXPECT_EQ(header.biBitCount, 32);
  EXPECT_EQ(header.biHeight, -120);  // top-down
  // The first bar is white, the sixth red (within the conversion's rounding).
  const BYTE* row = picture.data() + sizeof(BITMAPINFOHEADER);
  // Blue, green and red of the third pixel, a little inside the bar and off the picture's edge.
  for (int c = 0; c < 3; ++c) EXPECT_GE(row[4 * 2 + c], 250) << c;
  // Eight bars of 20 pixels: the sixth covers x = 100 to 119, and this is x = 102, byte 408 of the
  // top row. Bytes run blue, green, red, so only the third is high.
  const BYTE* red = row + 4 * (160 * 5 / 8 + 2);
  EXPECT_LE(red[0], 5);
  EXPECT_LE(red[1], 5);
  EXPECT_GE(red[2], 250);
}

TEST_F(VideoRendererGraph, Rgb24IsTaken) {
  SetCameraFormat(MEDIASUBTYPE_RGB24, 160, 120);
  const std::vector<BYTE> picture = RunForPicture();
  // RGB24 stays at three bytes per pixel. A row of 480 bytes is already a multiple of four, so no
  // padding enters the size.
  EXPECT_EQ(picture.size(), sizeof(BITMAPINFOHEADER) + 160u * 120u * 3u);
}

TEST_F(VideoRendererGraph, VideoPropertiesAndRectangles) {
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), renderer.Get()), S_OK);
  LONG w = 0, h = 0;
  ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  REFTIME perFrame = 0;
  ASSERT_EQ(video->get_AvgTimePerFrame(&perFrame), S_OK);
  // Frame times are kept in 100 ns units, so a thirtieth of a second is not exact; the tolerance
  // covers that rounding.
  EXPECT_NEAR(perFrame, 1.0 / 30, 1e-6);
  LONG ax = 0, ay = 0;
  ASSERT_EQ(video->GetPreferredAspectRatio(&ax, &ay), S_OK);
  // Cross-multiplied so that any form of the ratio passes: 4:3 gives 4 * 240 = 3 * 320 = 960, and
  // so does 320:240.
  EXPECT_EQ(ax * 240, ay * 320);

  LONG l, t, sw, sh;
  // S_OK means yes and S_FALSE no. Both are success codes, so SUCCEEDED could not tell them apart.
  EXPECT_EQ(video->IsUsingDefaultSource(), S_OK);
  ASSERT_EQ(video->GetSourcePosition(&l, &t, &sw, &sh), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, sw, sh}), std::vector<LONG>({0, 0, 320, 240}));
  ASSERT_EQ(video->SetSourcePosition(10, 20, 100, 50), S_OK);
  EXPECT_EQ(video->IsUsingDefaultSource(), S_FALSE);
  ASSERT_EQ(video->GetSourcePosition(&l, &t, &sw, &sh), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, sw, sh}), std::vector<LONG>({10, 20, 100, 50}));
  // Moving the left edge shifts the rectangle and keeps its width, so it now spans 30 to 130.
  ASSERT_EQ(video->put_SourceLeft(30), S_OK);
  ASSERT_EQ(video->get_SourceLeft(&l), S_OK);
  ASSERT_EQ(video->get_SourceWidth(&sw), S_OK);
  EXPECT_EQ(l, 30);
  EXPECT_EQ(sw, 100);
  // Outside the video, or empty.
  EXPECT_EQ(video->SetSourcePosition(300, 0, 100, 10), E_INVALIDARG);
  EXPECT_EQ(video->SetSourcePosition(0, 0, 0, 10), E_INVALIDARG);
  ASSERT_EQ(video->SetDefaultSourcePosition(), S_OK);
  EXPECT_EQ(video->IsUsingDefaultSource(), S_OK);

  // The default destination is the whole client area, which took the video's size.
  EXPECT_EQ(video->IsUsingDefaultDestination(), S_OK);
  ASSERT_EQ(video->GetDestinationPosition(&l, &t, &sw, &sh), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, sw, sh}), std::vector<LONG>({0, 0, 320, 240}));
  ASSERT_EQ(video->SetDestinationPosition(5, 5, 100, 80), S_OK);
  EXPECT_EQ(video->IsUsingDefaultDestination(), S_FALSE);
  ASSERT_EQ(video->get_DestinationHeight(&sh), S_OK);
  EXPECT_EQ(sh, 80);
  ASSERT_EQ(video->SetDefaultDestinationPosition(), S_OK);
  EXPECT_EQ(video->IsUsingDefaultDestination(), S_OK);
}

TEST_F(VideoRendererGraph, OwnerStylesAndPositionAsTheVideoWindowUsesThem) {
  // The handle must be looked up before the owner is set, since the search covers top-level
  // windows only.
  const HWND hwnd = RendererWindow();
  ASSERT_NE(hwnd, nullptr);
  const HWND parent = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 400, 300});
  ASSERT_NE(parent, nullptr);

  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(parent)), S_OK);
  OAHWND owner = 0;
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(owner), parent);
  EXPECT_EQ(GetParent(hwnd), parent);
  ASSERT_EQ(window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS)), S_OK);
  LONG style = 0;
  ASSERT_EQ(window->get_WindowStyle(&style), S_OK);
  // Tests the one bit, as the window may carry other style bits too.
  EXPECT_TRUE(static_cast<DWORD>(style) & WS_CHILD);
  EXPECT_EQ(window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_VSCROLL)), E_INVALIDARG);
  ASSERT_EQ(window->put_WindowStyleEx(0), S_OK);

  ASSERT_EQ(window->SetWindowPosition(10, 20, 200, 100), S_OK);
  LONG l, t, w, h;
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, w, h}), std::vector<LONG>({10, 20, 200, 100}));
  // Changes the width alone; the restore rectangle checked further down, 10, 20, 150, 100, shows
  // that the top and height stayed.
  ASSERT_EQ(window->put_Width(150), S_OK);
  ASSERT_EQ(window->get_Width(&w), S_OK);
  ASSERT_EQ(window->get_Left(&l), S_OK);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(l, 10);
  // Found under its owner by class and caption, as the component finds it.
  BSTR caption = SysAllocString(u"VideoWindow1");
  ASSERT_EQ(window->put_Caption(caption), S_OK);
  SysFreeString(caption);
  // The ANSI search under the parent has to match the caption that was set as a wide string.
  EXPECT_EQ(FindWindowExA(parent, nullptr, "VideoRenderer", "VideoWindow1"), hwnd);

  ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
  // Starts as the opposite of the expected value, so a getter that writes nothing fails the check.
  LONG visible = OAFALSE;
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OATRUE);
  ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(parent)), S_OK);
  OAHWND drain = 0;
  ASSERT_EQ(window->get_MessageDrain(&drain), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(drain), parent);
  EXPECT_EQ(window->NotifyOwnerMessage(reinterpret_cast<OAHWND>(parent), WM_SYSCOLORCHANGE, 0, 0), S_OK);

  // Full screen and back.
  ASSERT_EQ(window->put_FullScreenMode(OATRUE), S_OK);
  LONG full = OAFALSE;
  ASSERT_EQ(window->get_FullScreenMode(&full), S_OK);
  EXPECT_EQ(full, OATRUE);
  // In full screen the window is detached from its owner and covers the primary screen.
  EXPECT_EQ(GetParent(hwnd), nullptr);
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(w, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(h, GetSystemMetrics(SM_CYSCREEN));
  // While full screen is on, this still reports the rectangle from before, and leaving the mode
  // brings back both that rectangle and the parent.
  ASSERT_EQ(window->GetRestorePosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, w, h}), std::vector<LONG>({10, 20, 150, 100}));
  ASSERT_EQ(window->put_FullScreenMode(OAFALSE), S_OK);
  EXPECT_EQ(GetParent(hwnd), parent);
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, w, h}), std::vector<LONG>({10, 20, 150, 100}));

  LONG hidden = OATRUE;
  ASSERT_EQ(window->HideCursor(OATRUE), S_OK);
  ASSERT_EQ(window->IsCursorHidden(&hidden), S_OK);
  EXPECT_EQ(hidden, OATRUE);
  ASSERT_EQ(window->HideCursor(OAFALSE), S_OK);
  ASSERT_EQ(window->put_AutoShow(OAFALSE), S_OK);
  LONG autoShow = OATRUE;
  ASSERT_EQ(window->get_AutoShow(&autoShow), S_OK);
  EXPECT_EQ(autoShow, OAFALSE);

  // Back to the desktop before the owner goes.
  ASSERT_EQ(window->put_Owner(0), S_OK);
  EXPECT_EQ(GetParent(hwnd), nullptr);
  DestroyWindow(parent);
}

TEST_F(VideoRendererGraph, MouseAndKeysGoToTheMessageDrain) {
  const HWND hwnd = RendererWindow();
  ASSERT_NE(hwnd, nullptr);
  const HWND drain = MakeWindow(WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100});
  ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(drain)), S_OK);
  // Clears earlier entries, so the counts below belong to this test's messages.
  Log().Clear();
  PostMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  PostMessage(hwnd, WM_KEYDOWN, 'A', 0);
  // The key was posted after the click, so once it has arrived the click is expected to be there
  // as well and needs no wait of its own.
  ASSERT_TRUE(WaitUntil([&] { return Log().Count(drain, WM_KEYDOWN) == 1; }));
  ASSERT_EQ(Log().Count(drain, WM_LBUTTONDOWN), 1u);
  EXPECT_EQ(Log().Last(drain, WM_LBUTTONDOWN)->lParam, MAKELPARAM(5, 6));
  // Detached before the drain is destroyed, so that the renderer keeps no handle to a dead window.
  ASSERT_EQ(window->put_MessageDrain(0), S_OK);
  DestroyWindow(drain);
}

TEST_F(VideoRendererGraph, ClosingTheWindowHidesItAndTellsTheGraph) {
  const HWND hwnd = RendererWindow();
  ASSERT_NE(hwnd, nullptr);
  // Shown first, otherwise the hidden state checked at the end would prove nothing.
  ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  std::vector<LONG> events;
  ASSERT_TRUE(WaitUntil([&] {
    // Draining takes events off the graph's queue, so they are collected across polls and the code
    // is searched for in all of them.
    for (LONG code : DrainEvents(graph.Get())) events.push_back(code);
    return std::find(events.begin(), events.end(), EC_USERABORT) != events.end();
  }));
  // Default handling of WM_CLOSE would destroy the window; here the handle has to stay valid,
  // merely hidden.
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(VideoRendererGraph, AutoShowShowsTheWindowWhenTheGraphRuns) {
  const HWND hwnd = RendererWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), renderer.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // Checked without waiting: the window has to be visible by the time Run returns. AutoShow was
  // not set here, so this is its default behaviour.
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

}  // namespace
}  // namespace kinetra::test
