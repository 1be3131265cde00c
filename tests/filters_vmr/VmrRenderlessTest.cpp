// Renderless mode: the frames go to the application's allocator and presenter, on
// surfaces made by the renderer's helper.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "VmrFixtures.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

// An application allocator and presenter: one surface from the renderer's helper; each
// presented picture is copied out. Lives on the test's stack.
class TTestAllocator final : public IVMRSurfaceAllocator9, public IVMRImagePresenter9 {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IVMRSurfaceAllocator9) {
      *ppv = static_cast<IVMRSurfaceAllocator9*>(this);
    } else if (riid == IID_IVMRImagePresenter9) {
      *ppv = static_cast<IVMRImagePresenter9*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT InitializeDevice(DWORD_PTR userId, VMR9AllocationInfo* info, DWORD* buffers) override {
    if (userId != kCookie || !notify) return E_FAIL;
    std::lock_guard<std::mutex> lock(mutex);
    allocated = *info;
    IVMRSurface9* made = nullptr;
    *buffers = 1;
    const HRESULT hr = notify->AllocateSurfaceHelper(info, buffers, &made);
    surface.Attach(made);
    return hr;
  }
  HRESULT TerminateDevice(DWORD_PTR) override {
    std::lock_guard<std::mutex> lock(mutex);
    surface.Reset();
    ++terminated;
    return S_OK;
  }
  HRESULT GetSurface(DWORD_PTR, DWORD index, DWORD, IVMRSurface9** out) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (index != 0 || !surface) return E_FAIL;
    surface.CopyTo(out);
    return S_OK;
  }
  HRESULT AdviseNotify(IVMRSurfaceAllocatorNotify9* n) override {
    notify = n;
    return S_OK;
  }
  HRESULT StartPresenting(DWORD_PTR) override {
    ++started;
    return S_OK;
  }
  HRESULT StopPresenting(DWORD_PTR) override {
    ++stopped;
    return S_OK;
  }
  HRESULT PresentImage(DWORD_PTR userId, VMR9PresentationInfo* info) override {
    if (userId != kCookie || !info->lpSurf) return E_FAIL;
    VMR9SurfaceDesc desc{};
    VMR9LockedRect locked{};
    if (FAILED(info->lpSurf->GetDesc(&desc)) || FAILED(info->lpSurf->LockRect(&locked, nullptr, 0))) return E_FAIL;
    TPicture picture{static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height), {}};
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) picture.pixels.push_back(row[x] & 0xFFFFFF);
    }
    info->lpSurf->UnlockRect();
    std::lock_guard<std::mutex> lock(mutex);
    if (presented == 0) first = std::move(picture);
    ++presented;
    timed = timed && (info->dwFlags & VMR9Sample_TimeValid);
    return S_OK;
  }

  static constexpr DWORD_PTR kCookie = 0x1234;
  std::atomic<ULONG> refs{0};
  ComPtr<IVMRSurfaceAllocatorNotify9> notify;
  std::mutex mutex;
  VMR9AllocationInfo allocated{};
  ComPtr<IVMRSurface9> surface;
  TPicture first;
  int presented = 0;
  bool timed = true;
  std::atomic<int> started{0}, stopped{0}, terminated{0};
};

TEST(Renderless, WithoutAnAllocatorTheRendererDoesNotConnect) {
  const std::string clip = MakeClip("testsrc2", "testsrc2=size=250x142");
  ASSERT_FALSE(clip.empty());
  TVmrGraph g(VMR9Mode_Renderless);
  ASSERT_TRUE(g.vmr);
  g.Render(clip);  // the graph may take another renderer instead
  ComPtr<IPin> in = PinNamed(g.vmr.Get(), u"In"), peer;
  ASSERT_TRUE(in);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(Renderless, FramesReachTheApplicationsAllocator) {
  const std::string clip = MakeClip("testsrc2", "testsrc2=size=250x142");
  ASSERT_FALSE(clip.empty());
  TTestAllocator allocator;
  {
    TVmrGraph g(VMR9Mode_Renderless);
    ASSERT_TRUE(g.vmr);
    ComPtr<IVMRSurfaceAllocatorNotify9> notify;
    ASSERT_EQ(Query(g.vmr.Get(), std::addressof(notify)), S_OK);
    ASSERT_EQ(notify->AdviseSurfaceAllocator(TTestAllocator::kCookie, &allocator), S_OK);
    ASSERT_EQ(allocator.AdviseNotify(notify.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
    EXPECT_EQ(allocator.allocated.dwWidth, 250u);
    EXPECT_EQ(allocator.allocated.dwHeight, 142u);
    ASSERT_TRUE(g.RunToCompletion());
    g.control->Stop();
    // The renderer calls the allocator with its filter lock held: the figures are read
    // before the allocator's lock is taken.
    ComPtr<IQualProp> quality;
    ASSERT_EQ(Query(g.vmr.Get(), std::addressof(quality)), S_OK);
    int drawn = 0;
    ASSERT_EQ(quality->get_FramesDrawn(&drawn), S_OK);
    std::lock_guard<std::mutex> lock(allocator.mutex);
    EXPECT_GE(allocator.presented, 1);
    // A pause before running may show the first picture once more.
    EXPECT_GE(allocator.presented, drawn);
    EXPECT_LE(allocator.presented, drawn + 1);
    EXPECT_TRUE(allocator.timed);
    EXPECT_EQ(allocator.first.pixels, DecodeFirstFrame(clip).pixels);
    EXPECT_GE(allocator.started.load(), 1);
    EXPECT_GE(allocator.stopped.load(), 1);
    allocator.notify.Reset();
  }
  // Leaving the graph ends the connection: the allocator dropped its surfaces, and the
  // renderer let go of it.
  EXPECT_EQ(allocator.terminated.load(), 1);
  EXPECT_EQ(allocator.refs.load(), 0u);
}

}  // namespace
}  // namespace kinetra::test
