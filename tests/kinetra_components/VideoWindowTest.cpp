// TVideoWindow on real playback: what the control's area shows against ffmpeg's decode for
// the classic renderer and each mode of the mixing renderer, the snapshot file against
// ffmpeg's reading of it, full screen and back while playing, the context menu in full
// screen, the options read back from the renderer, the renderless allocator's failures
// and the fall-back when the mixing renderer is missing; TVMRBitmap's record, its blend
// over the video and its hold on the picture and the window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "Clips.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Pictures.h"
#include "TestComponents.h"
#include "com/Com.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"
#include "win32/WinGdi.h"

namespace components_test {
namespace {

using kinetra::test::DecodeFirstFrame;
using kinetra::test::GrabWindow;
using kinetra::test::Psnr;
using kinetra::test::TPicture;

// Paints every presented surface 1:1 into the video window, as an application's
// renderless allocator would; counts its live instances.
class TPaintingAllocator : public TAbstractAllocator {
 public:
  // A failure is reported through hr and not by an exception, so the object is fully built and
  // counted in live even when failWith is an error. That lets a test see whether the creator
  // destroyed it afterwards.
  TPaintingAllocator(HRESULT& hr, HWND window, IUnknown*, IUnknown*) : window_(window) {
    ++live;
    hr = failWith;
    current = this;
  }
  ~TPaintingAllocator() override {
    --live;
    // A newer instance may already have taken over current, so an instance clears the pointer only
    // when it still names itself.
    if (current == this) current = nullptr;
  }

  // Settles for one buffer whatever number was asked for. The surface comes from the object handed
  // over in AdviseNotify, so a call before that returns E_FAIL and leaves no surface.
  HRESULT InitializeDevice(DWORD_PTR, VMR9AllocationInfo* info, DWORD* buffers) override {
    std::lock_guard lock(mutex_);
    IVMRSurface9* made = nullptr;
    *buffers = 1;
    const HRESULT hr = notify_ ? notify_->AllocateSurfaceHelper(info, buffers, &made) : E_FAIL;
    // The helper returns a reference that already belongs to the caller. Attach takes it over
    // without adding another, which would keep the surface alive for good.
    surface_.Attach(made);
    return hr;
  }
  HRESULT TerminateDevice(DWORD_PTR) override {
    std::lock_guard lock(mutex_);
    surface_ = nullptr;
    return S_OK;
  }
  HRESULT GetSurface(DWORD_PTR, DWORD index, DWORD, IVMRSurface9** out) override {
    std::lock_guard lock(mutex_);
    // InitializeDevice makes a single surface, so 0 is the one valid index, and after
    // TerminateDevice not even that one is available.
    if (index != 0 || !surface_) return E_FAIL;
    surface_.CopyTo(out);
    return S_OK;
  }
  HRESULT AdviseNotify(IVMRSurfaceAllocatorNotify9* notify) override {
    std::lock_guard lock(mutex_);
    notify_ = notify;
    return S_OK;
  }
  HRESULT StartPresenting(DWORD_PTR) override { return S_OK; }
  HRESULT StopPresenting(DWORD_PTR) override { return S_OK; }
  HRESULT PresentImage(DWORD_PTR, VMR9PresentationInfo* info) override {
    VMR9SurfaceDesc desc{};
    VMR9LockedRect locked{};
    // The tests run from left to right with LockRect last, so no early return leaves the surface
    // locked.
    if (!info->lpSurf || FAILED(info->lpSurf->GetDesc(&desc)) || FAILED(info->lpSurf->LockRect(&locked, nullptr, 0)))
      return E_FAIL;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // The row length in pixels at 4 bytes each, padding included, so that the rows of the copy
    // line up: a Pitch of 1280 gives 320. The visible width is kept apart in shownWidth_.
    bi.bmiHeader.biWidth = locked.Pitch / 4;
    // A negative height marks the rows as stored from the top down; a positive one would show the
    // picture upside down.
    bi.bmiHeader.biHeight = -static_cast<LONG>(desc.Height);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    {
      // The lock covers just the copy and ends with this block. Repaint takes the same mutex,
      // which is not recursive, so holding it until that call would deadlock.
      std::lock_guard lock(mutex_);
      shown_ = bi;
      shownWidth_ = static_cast<int>(desc.Width);
      const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
      // Copies whole rows, padding included: a Pitch of 1280 and a Height of 240 give 307200
      // bytes. Having its own copy lets Repaint draw at any later time, after the surface has been
      // unlocked and reused.
      shownPixels_.assign(bits, bits + static_cast<size_t>(locked.Pitch) * desc.Height);
    }
    info->lpSurf->UnlockRect();
    Repaint();
    ++presented;
    return S_OK;
  }
  // Draws the last picture presented, as an application's presenter does when its window
  // repaints (the control's background covers the picture).
  void Repaint() {
    std::lock_guard lock(mutex_);
    // A repaint can come before the first picture is presented, when the size and the pixels are
    // still empty.
    if (shownPixels_.empty()) return;
    const HDC dc = GetDC(window_);
    // Turns the stored negative height back into a positive one for the drawing size. Source and
    // target sizes are equal, so the pixels are drawn unscaled.
    const int w = shownWidth_, h = -shown_.bmiHeader.biHeight;
    StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, shownPixels_.data(), &shown_, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(window_, dc);
  }
  // The instance created last, or null once that one is gone. The fixture's OnPaint handler
  // reaches the allocator through it, because the video window creates the object from its class
  // and the test never holds it.
  static inline TPaintingAllocator* current = nullptr;

  static inline std::atomic<int> live{0};
  static inline std::atomic<int> presented{0};
  // The result the next constructor reports. It is static because a test has no instance to set it
  // on before activation creates one.
  static inline HRESULT failWith = S_OK;

 private:
  HWND window_;
  // Guards the surface, the notify object and the copied picture, which the renderer's calls and
  // the control's repaint both use.
  std::mutex mutex_;
  ComPtr<IVMRSurfaceAllocatorNotify9> notify_;
  ComPtr<IVMRSurface9> surface_;
  BITMAPINFO shown_{};
  int shownWidth_ = 0;
  std::vector<BYTE> shownPixels_;
};

class VideoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 400, 300);
    graph = new TFilterGraph(form.get());
    video = new TVideoWindow(form.get());
    video->SetName("VideoWindow1");
    video->SetParent(form.get());
    video->SetBounds(20, 10, 320, 240);
    video->SetFilterGraph(graph);
    // In the modes that do not use this allocator, current is null and the handler draws nothing.
    video->OnPaint = [](TObject*) {
      if (TPaintingAllocator::current) TPaintingAllocator::current->Repaint();
    };
    form->Show();
    // Statics outlive a test, so a failure code left by one that ended early would otherwise make
    // later renderless tests fail.
    TPaintingAllocator::failWith = S_OK;
  }
  void TearDown() override {
    // The form owns the graph and the video window and is destroyed after this, so playback has
    // ended before they go.
    if (graph->GetActive()) graph->Stop();
  }

  ComPtr<IMediaSeeking> Seeking() {
    ComPtr<IMediaSeeking> seeking;
    graph->QueryInterface(IID_IMediaSeeking, seeking.AsOut());
    return seeking;
  }
  // Renders the movie and pauses on its first frame; placing the control in its parent
  // (not full screen) places the renderer's own window on it.
  void ShowFirstFrame() {
    // Activation puts the video window's own renderer in the graph, so it must come before
    // RenderFile, which can then connect the video to it. The check on the input pins confirms
    // that it did.
    graph->SetActive(true);
    ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Movie)))));
    ASSERT_TRUE(video->CheckInputPinsConnected());
    graph->Pause();
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.AsOut());
    OAFilterState state = 0;
    // With a timeout of 0 GetState returns at once, and gives a code other than S_OK while the
    // pause is still under way. S_OK together with State_Paused means the renderer has its first
    // frame.
    ASSERT_TRUE(PumpUntil([&] { return control->GetState(0, &state) == S_OK && state == State_Paused; }));
    video->SetFullScreen(false);
  }
  // The pixels of the control's area: the renderer's own window when it has one, else the
  // control's window.
  TPicture GrabControl() {
    // The renderer's window is looked up as a child of the form, so it lies beside the control and
    // not inside it. In windowless and renderless mode the picture is drawn on the control's own
    // window.
    const HWND renderer = FindWindowExA(form->GetHandle(), nullptr, "VideoRenderer", nullptr);
    const bool own = video->GetMode() == vmNormal || video->GetVMROptions()->GetMode() == vmrWindowed;
    return GrabWindow(own ? renderer : video->GetHandle(), RECT{0, 0, video->GetWidth(), video->GetHeight()});
  }

  std::unique_ptr<TForm> form;
  TFilterGraph* graph;
  TVideoWindow* video;
};

struct ShowCase {
  TVideoMode mode;
  TVMRVideoMode vmrMode;
  int width, height;  // the movie's own size: bit-exact; else scaled, PSNR >= 35 dB
};

// GoogleTest finds this function by its name and uses it to print the parameter, so a failing case
// shows its modes and size instead of raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << EnumInfo<TVideoMode>().Names[c.mode] << "/" << EnumInfo<TVMRVideoMode>().Names[c.vmrMode] << " " << c.width
      << "x" << c.height;
}

class VideoWindowShows : public VideoWindowTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(VideoWindowShows, TheControlsAreaShowsFfmpegsFrame) {
  const ShowCase c = GetParam();
  video->SetBounds(20, 10, c.width, c.height);
  video->SetVideoMode(c.mode);
  ASSERT_EQ(video->GetMode(), c.mode);
  video->GetVMROptions()->SetMode(c.vmrMode);
  // Must be set before the graph goes live, because activating in renderless mode without an
  // allocator class throws.
  video->SetAllocator(&AllocatorClass<TPaintingAllocator>, 7);
  video->GetVMROptions()->SetKeepAspectRatio(false);  // the whole area, as ffmpeg scales it
  ShowFirstFrame();
  if (c.mode == vmNormal || c.vmrMode == vmrWindowed) {
    const HWND renderer = FindWindowExA(form->GetHandle(), nullptr, "VideoRenderer", nullptr);
    ASSERT_NE(renderer, nullptr);
    RECT r{};
    GetWindowRect(renderer, &r);
    // The control's place in the form, as given to SetBounds. GetWindowRect answers in screen
    // coordinates, so this corner is converted before the two are compared.
    POINT corner{20, 10};
    ClientToScreen(form->GetHandle(), &corner);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right - r.left, r.bottom - r.top}),
              std::vector<LONG>({corner.x, corner.y, c.width, c.height}));
  }
  // At the movie's size the sizes passed on are 0, which asks for the frame unscaled and allows a
  // comparison bit by bit. At 251x143 the renderer and ffmpeg each scale in their own way, so only
  // closeness is asked for.
  const bool exact = c.width == 320 && c.height == 240;
  const TPicture expected = DecodeFirstFrame(ClipPath(Clip::Movie), exact ? 0 : c.width, exact ? 0 : c.height);
  // Stops here if the decode gave no picture; otherwise an empty expected picture could match an
  // empty grab.
  ASSERT_EQ(expected.width, c.width);
  // The picture arrives from the streaming thread; wait until it is the expected one and
  // judge that grab (a later one may catch the control between erasing and repainting).
  TPicture shown;
  const auto good = [&] {
    shown = GrabControl();
    return exact ? shown.pixels == expected.pixels : Psnr(shown, expected) >= 35.0;
  };
  // The result is not checked, because shown keeps the last grab and the expectations below judge
  // that. After a timeout they fail with the picture that was really seen.
  PumpUntil(good);
  if (exact)
    EXPECT_EQ(shown.pixels, expected.pixels);
  else
    EXPECT_GE(Psnr(shown, expected), 35.0);
}

// Renderless mode has no scaled case because TPaintingAllocator draws each surface 1:1. The second
// value has no effect in the vmNormal rows.
INSTANTIATE_TEST_SUITE_P(Modes, VideoWindowShows,
                         ::testing::Values(ShowCase{vmNormal, vmrWindowed, 320, 240},
                                           ShowCase{vmNormal, vmrWindowed, 251, 143},
                                           ShowCase{vmVMR, vmrWindowed, 320, 240},
                                           ShowCase{vmVMR, vmrWindowed, 251, 143},
                                           ShowCase{vmVMR, vmrWindowless, 320, 240},
                                           ShowCase{vmVMR, vmrWindowless, 251, 143},
                                           ShowCase{vmVMR, vmrRenderless, 320, 240}));

TEST_F(VideoWindowTest, VMRGetBitmapWritesAFileFfmpegReadsAsTheCurrentFrame) {
  video->SetVideoMode(vmVMR);
  video->GetVMROptions()->SetMode(vmrWindowless);
  ShowFirstFrame();
  const std::string path = (std::filesystem::path(ClipPath(Clip::Movie)).parent_path() / "snapshot.bmp").string();
  int64_t written = 0;
  {
    // The scope closes the file before it is read back, so that the stream below and ffmpeg see
    // all of it. The size has to be taken while the file is still open.
    TFileStream file(path, fmCreate);
    ASSERT_TRUE(video->VMRGetBitmap(&file));
    EXPECT_EQ(file.GetPosition(), 0);
    written = file.GetSize();
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A bitmap file starts with a 14-byte header, so this also covers the reads of bytes 0 to 5
  // below.
  ASSERT_GE(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  uint32_t fileSize = 0;
  // The header holds the file size in four bytes from offset 2, which is not aligned for a
  // uint32_t, hence the copy instead of a cast.
  std::memcpy(&fileSize, bytes.data() + 2, 4);
  EXPECT_EQ(fileSize, static_cast<uint32_t>(written));
  // ffmpeg's reading of the file is the decoded frame.
  EXPECT_EQ(DecodeFirstFrame(path).pixels, DecodeFirstFrame(ClipPath(Clip::Movie)).pixels);
  std::remove(path.c_str());
}

// The filter at the other end of the pin's connection; empty when unconnected.
ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
  ComPtr<IPin> peer;
  PIN_INFO info{};
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo hands out a counted reference in pFilter. Attach takes it over, so it is released
  // with the returned pointer and does not leak.
  if (pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer && SUCCEEDED(peer->QueryPinInfo(&info)))
    filter.Attach(info.pFilter);
  return filter;
}

std::string FilterNameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
  // QueryFilterInfo adds a reference to the graph it reports; if it were kept, the graph would
  // outlive the test.
  if (info.pGraph) info.pGraph->Release();
  return kinetra::Utf16ToUtf8(info.achName);
}

// A sample grabber the form puts in the graph after the video window still gets the video:
// RenderFile goes decoder -> grabber -> renderer, and the grabber sees every frame.
TEST_F(VideoWindowTest, RenderFileRoutesTheVideoThroughTheFormsSampleGrabber) {
  const std::string clip = ClipPath(Clip::Odd);
  const long long expected = ProbeFrameCount(clip);
  // A count of 0 would let the final comparison pass without a single frame having been seen.
  ASSERT_GT(expected, 0);
  auto* grabber = new TSampleGrabber(form.get());
  grabber->SetName("Grabber");
  grabber->SetFilterGraph(graph);
  // Atomic because the grabber's handler runs on the streaming thread while the test thread resets
  // and reads the count.
  std::atomic<int> frames{0};
  grabber->SetOnBuffer([&](TObject*, double, void*, LONG) { ++frames; });
  bool complete = false;
  graph->OnGraphComplete = [&](TObject*, HRESULT, IBaseFilter*) { complete = true; };
  struct Case {
    TVideoMode mode;
    const GUID* subtype;  // one the renderer takes
  };
  for (const Case c : {Case{vmNormal, &MEDIASUBTYPE_RGB24}, Case{vmVMR, &MEDIASUBTYPE_RGB32}}) {
    SCOPED_TRACE(c.mode == vmNormal ? "video renderer" : "mixing renderer");
    // The graph is taken down between the cases, so the new mode and subtype apply to filters made
    // afresh. For the same reason the pins are looked up again in each round.
    graph->SetActive(false);
    video->SetVideoMode(c.mode);
    video->GetVMROptions()->SetMode(vmrWindowless);
    grabber->GetMediaType()->SetSubType(*c.subtype);
    graph->SetActive(true);
    ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(clip))));
    const TPinList pins(grabber->GetFilter().Get());
    EXPECT_EQ(FilterNameOf(PeerFilter(pins.GetPin(0).Get()).Get()), "Kinetra Video Decoder");
    EXPECT_EQ(PeerFilter(pins.GetPin(1).Get()).Get(), video->GetFilter().Get());
    ComPtr<IMediaFilter> timing;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, timing.AsOut()), S_OK);
    // Without a clock the renderer shows each sample as it arrives, neither waiting for its time
    // nor dropping late ones. Playback runs as fast as it can and the frame count is exact.
    ASSERT_EQ(timing->SetSyncSource(nullptr), S_OK);
    frames = 0;
    complete = false;
    ASSERT_TRUE(graph->Play());
    ASSERT_TRUE(PumpUntil([&] { return complete; }, 20000));
    graph->Stop();
    EXPECT_EQ(frames.load(), expected);
  }
}

// A windowed renderer gives no picture this way: the call returns false and leaves the stream
// empty. A null stream throws even here, so the argument is checked before the renderer is.
TEST_F(VideoWindowTest, VMRGetBitmapWithoutAWindowlessRendererWritesNothing) {
  video->SetVideoMode(vmVMR);  // windowed
  ShowFirstFrame();
  TMemoryStream stream;
  EXPECT_FALSE(video->VMRGetBitmap(&stream));
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_THROW(video->VMRGetBitmap(nullptr), EAssertionFailed);
}

TEST_F(VideoWindowTest, FullScreenAndBackKeepPlaybackRunning) {
  video->SetVideoMode(vmVMR);
  video->SetFullScreen(true);  // no renderer yet: only stored
  EXPECT_TRUE(video->GetFullScreen());
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Movie)))));
  ASSERT_TRUE(graph->Play());  // applies the stored value
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(video->QueryInterface(IID_IVideoWindow, window.AsOut()), S_OK);
  HWND renderer = nullptr;  // named when the renderer reports its device
  // With a null parent the search covers top-level windows, so a match also shows that the
  // renderer has left the form. The predicate stores the handle for the checks below.
  ASSERT_TRUE(PumpUntil([&] { return (renderer = FindWindowExA(nullptr, nullptr, "VideoRenderer", "VideoWindow1")); }));
  LONG l, t, w, h;
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, w, h}),
            std::vector<LONG>({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_EQ(GetParent(renderer), nullptr);

  // True when the position moves on by more than 2000000 units of 100 ns, which is 0.2 s, and the
  // graph still reports that it is playing.
  const auto advances = [&] {
    LONGLONG before = 0, after = 0;
    Seeking()->GetCurrentPosition(&before);
    return PumpUntil([&] { return Seeking()->GetCurrentPosition(&after) == S_OK && after > before + 2000000; }) &&
           graph->GetState() == gsPlaying;
  };
  EXPECT_TRUE(advances());
  video->SetFullScreen(false);
  // The same handle now has the form as its parent, so the window was moved there and not made
  // anew.
  EXPECT_EQ(GetParent(renderer), form->GetHandle());
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(std::vector<LONG>({l, t, w, h}), std::vector<LONG>({20, 10, 320, 240}));
  // The control made at run time read its styles when its window was made.
  const DWORD own = static_cast<DWORD>(GetWindowLongA(video->GetHandle(), GWL_STYLE));
  // The control must have styles beyond these two, or the comparison below would pass without any
  // style having been carried over to the renderer's window.
  EXPECT_NE(own & ~(WS_CHILD | WS_CLIPSIBLINGS), 0u);
  LONG style = 0;
  ASSERT_EQ(window->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(static_cast<DWORD>(style), own | WS_CHILD | WS_CLIPSIBLINGS);
  EXPECT_TRUE(advances());
  video->SetFullScreen(true);
  EXPECT_TRUE(advances());
}

// Perform returns the message's result: 0 when there is no menu to show, 1 when the menu was
// popped up with the video window as its PopupComponent.
TEST_F(VideoWindowTest, ContextMenuInFullScreenPopsTheMenuOrIsDropped) {
  ShowFirstFrame();
  video->SetFullScreen(true);
  EXPECT_EQ(video->Perform(WM_CONTEXTMENU, 0, MAKELPARAM(5, 5)), 0);  // no menu: dropped
  auto* menu = new TPopupMenu(form.get());
  video->SetPopupMenu(menu);
  EXPECT_EQ(video->Perform(WM_CONTEXTMENU, 0, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(menu->PopupComponent, video);
  menu->CloseMenu();
  video->SetFullScreen(false);
}

TEST_F(VideoWindowTest, VideoHandleIsTheRenderersWindowOrTheControlsContext) {
  // The value carries a device context or a window handle, so it has to be as wide as a pointer; a
  // narrower type would cut it off on 64-bit builds.
  static_assert(sizeof(video->GetVideoHandle()) == sizeof(void*));
  EXPECT_EQ(video->GetVideoHandle(), reinterpret_cast<UINT_PTR>(video->GetCanvas()->GetHandle()));
  ShowFirstFrame();
  ASSERT_TRUE(graph->Play());  // names the renderer's window after the control
  const HWND renderer = FindWindowExA(form->GetHandle(), nullptr, "VideoRenderer", "VideoWindow1");
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(video->GetVideoHandle(), reinterpret_cast<UINT_PTR>(renderer));
}

TEST_F(VideoWindowTest, OptionsShowWhatTheRendererAccepted) {
  TVMROptions& options = *video->GetVMROptions();
  // The range is 1 to 16, and a value outside it becomes 1 instead of the nearest limit: 17 is
  // stored as 1, not 16. The last pair leaves 4, which the renderer is expected to report below.
  for (const auto& [given, stored] : std::vector<std::pair<DWORD, DWORD>>{{0, 1}, {17, 1}, {16, 16}, {4, 4}}) {
    options.SetStreams(given);
    EXPECT_EQ(options.GetStreams(), stored) << given;
  }
  video->SetVideoMode(vmVMR);
  graph->SetActive(true);
  ComPtr<IVMRFilterConfig9> config;
  ASSERT_EQ(video->QueryInterface(IID_IVMRFilterConfig9, config.AsOut()), S_OK);
  DWORD streams = 0;
  EXPECT_EQ(config->GetNumberOfStreams(&streams), S_OK);  // the defaults ask for the mixer
  EXPECT_EQ(streams, 4u);
  EXPECT_EQ(options.GetPreferences(), TVMRPreferences{vpForceMixer});
  // Rebuilt on the live graph, with preferences the renderer keeps.
  options.SetPreferences(TVMRPreferences{vpForceOffscreen, vpForceMixer});
  EXPECT_EQ(options.GetPreferences(), (TVMRPreferences{vpForceOffscreen, vpForceMixer}));
  options.SetPreferences(TVMRPreferences{});
  // Changing the preferences replaced the renderer, so the interface is asked for again; the old
  // pointer would still speak for the former one.
  ASSERT_EQ(video->QueryInterface(IID_IVMRFilterConfig9, config.AsOut()), S_OK);
  EXPECT_EQ(config->GetNumberOfStreams(&streams), VFW_E_VMR_NOT_IN_MIXER_MODE);  // 4 streams, no mixer: not set
  EXPECT_THROW(options.SetPreferences(TVMRPreferences{vpForceOverlays}), EDirectShowException);
}

TEST_F(VideoWindowTest, RenderlessAllocatorFailuresAreReportedAndLeakNothing) {
  video->SetVideoMode(vmVMR);
  video->GetVMROptions()->SetMode(vmrRenderless);
  try {
    graph->SetActive(true);
    ADD_FAILURE() << "activated without an allocator class";
  } catch (const EKinetraException& e) {
    EXPECT_EQ(e.Message, "Allocator class not set.");
  }
  // Activation was cut short by the exception, so the graph is switched off to let the next
  // attempt start from an inactive one.
  graph->SetActive(false);
  video->SetAllocator(&AllocatorClass<TPaintingAllocator>, 7);
  TPaintingAllocator::failWith = E_OUTOFMEMORY;
  try {
    graph->SetActive(true);
    ADD_FAILURE() << "activated with a failing allocator";
  } catch (const EKinetraException& e) {
    EXPECT_EQ(e.Message, "Error Creating Allocator");
    EXPECT_EQ(e.ErrorCode, E_OUTOFMEMORY);
  }
  // The constructor ran and counted itself before reporting the error, so 0 means that the failed
  // instance was destroyed again.
  EXPECT_EQ(TPaintingAllocator::live, 0);
  graph->SetActive(false);
  TPaintingAllocator::failWith = S_OK;
  graph->SetActive(true);
  EXPECT_EQ(TPaintingAllocator::live, 1);
  graph->SetActive(false);
  EXPECT_EQ(TPaintingAllocator::live, 0);
}

TEST_F(VideoWindowTest, DestroyingAnAttachedWindowTakesItsRendererOut) {
  video->SetVideoMode(vmVMR);
  graph->SetActive(true);
  // Shows that the renderer is there to begin with; without this the empty list after the deletion
  // would prove nothing.
  ASSERT_EQ(FilterClasses(*graph), std::vector<CLSID>{CLSID_VideoMixingRenderer9});
  // The form owns the window, but a component being destroyed leaves its owner's list, so the form
  // does not delete it a second time. The test must not use video after this.
  delete video;
  EXPECT_TRUE(FilterClasses(*graph).empty());
}

// The mixing renderer's server made unavailable for the scope: its registered module path
// points nowhere.
class TMixerUnavailable {
 public:
  TMixerUnavailable() {
    RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{51B4ABF3-748F-4E3B-A276-C828330E926A}\\InprocServer32", 0,
                 KEY_ALL_ACCESS, &key_);
    // Registry sizes are in bytes: 1024 characters of two bytes make 2048. The query replaces this
    // with the length of the stored path, which the destructor needs to write back the same bytes.
    DWORD size = sizeof saved_;
    RegQueryValueEx(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(saved_), &size);
    savedSize_ = size;
    const char16_t missing[] = u"/nonexistent/kinetra-filters.so";
    // A null name selects the key's default value, where COM looks for the module to load. The
    // size counts bytes and includes the terminating zero, as REG_SZ expects.
    RegSetValueEx(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
  }
  ~TMixerUnavailable() {
    RegSetValueEx(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(saved_), savedSize_);
    RegCloseKey(key_);
  }
  // Two bytes are just the terminating zero, so a longer value means that there was a path to save
  // and later restore.
  bool Valid() const { return key_ != nullptr && savedSize_ > 2; }

 private:
  HKEY key_ = nullptr;
  char16_t saved_[1024]{};
  DWORD savedSize_ = 0;
};

TEST_F(VideoWindowTest, WithoutTheMixingRendererVmVMRFallsBackToTheClassicRenderer) {
  ASSERT_TRUE(TVideoWindow::CheckVMR());  // registers the system filters
  {
    // Made after the first CheckVMR, so that a registered path exists to be saved. The end of the
    // scope puts it back, which the last check confirms.
    TMixerUnavailable unavailable;
    ASSERT_TRUE(unavailable.Valid());
    EXPECT_FALSE(TVideoWindow::CheckVMR());
    video->SetVideoMode(vmVMR);
    // The mode has already fallen back here, before the graph is activated, so the choice is made
    // in SetVideoMode.
    EXPECT_EQ(video->GetMode(), vmNormal);
    graph->SetActive(true);
    EXPECT_EQ(FilterClasses(*graph), std::vector<CLSID>{CLSID_VideoRenderer});
    graph->SetActive(false);
  }
  EXPECT_TRUE(TVideoWindow::CheckVMR());
}

// The picture as the renderer composes it.
TPicture CurrentImage(TVideoWindow& video) {
  ComPtr<IVMRWindowlessControl9> control;
  BYTE* dib = nullptr;
  // The second test runs only if the first one gave an interface. On failure the result is an
  // empty picture, which the caller notices by its width.
  if (video.QueryInterface(IID_IVMRWindowlessControl9, control.AsOut()) != S_OK || FAILED(control->GetCurrentImage(&dib)))
    return {};
  TPicture picture = kinetra::test::FromPackedDib(dib);
  // GetCurrentImage allocates the memory and leaves it to the caller to free. The picture is
  // returned after this, so it must hold its own pixels.
  CoTaskMemFree(dib);
  return picture;
}

TEST_F(VideoWindowTest, MixerBitmapRecordStartsEmptyAndTakesOptionsAndPlacement) {
  TVMRBitmap logo(video);  // classic renderer: nothing reaches a renderer
  EXPECT_EQ(logo.GetRecord().dwFlags, VMR9AlphaBitmap_hDC);
  EXPECT_EQ(logo.GetAlpha(), 1.0f);
  EXPECT_EQ(logo.GetColorKey(), 0u);
  EXPECT_EQ(logo.GetRecord().hdc, nullptr);
  EXPECT_EQ(logo.GetDestRight(), 0.0f);
  EXPECT_EQ(logo.GetSource().right, 0);
  logo.SetOptions({vmrbDisable, vmrbSrcColorKey, vmrbSrcRect});
  // Disable 0x1, hDC 0x2, SrcColorKey 0x8 and SrcRect 0x10 add up to 0x1B. The hDC bit is not
  // among the options given: it is kept in any case, and so remains alone as 0x2 when the set is
  // empty.
  EXPECT_EQ(logo.GetRecord().dwFlags, 0x1Bu);
  logo.SetOptions({});
  EXPECT_EQ(logo.GetRecord().dwFlags, 0x2u);
  graph->SetActive(true);
  logo.DrawTo(0.0f, 0.0f, 0.5f, 0.5f, 0.5f, false);
  EXPECT_EQ(logo.GetDestRight(), 0.5f);
  EXPECT_EQ(logo.GetAlpha(), 0.5f);
  EXPECT_THROW(TVMRBitmap{nullptr}, EAssertionFailed);
  EXPECT_THROW(logo.LoadBitmap(nullptr), EAssertionFailed);
}

TEST_F(VideoWindowTest, MixerBitmapBlendsOverTheTopLeftQuarterAndLeavesKeyColourOut) {
  video->SetVideoMode(vmVMR);
  video->GetVMROptions()->SetMode(vmrWindowless);
  graph->SetActive(true);
  TVMRBitmap logo(video);
  {
    // The application's bitmap: red on the left half, lime (the key) on the right. It stays
    // the application's: it can still be drawn on after loading, and freed.
    TBitmap picture;
    picture.SetSize(100, 50);
    picture.SetPixelFormat(pf32bit);
    picture.GetCanvas()->BrushColor = clRed;
    picture.GetCanvas()->FillRect(RECT{0, 0, 50, 50});
    picture.GetCanvas()->BrushColor = clLime;
    picture.GetCanvas()->FillRect(RECT{50, 0, 100, 50});
    logo.LoadBitmap(&picture);
    ASSERT_NE(logo.GetRecord().hdc, nullptr);
    // Painting over the source after loading shows whether the pixels were copied. If they were
    // shared, blue would turn up in the blend below in place of red and the key colour.
    picture.GetCanvas()->BrushColor = clBlue;
    picture.GetCanvas()->FillRect(RECT{0, 0, 100, 50});
    EXPECT_EQ(picture.ScanLine(10)[0], 0xFF);  // blue byte
    EXPECT_NE(GetObjectType(picture.GetHandle()), 0u);
  }
  logo.SetColorKey(RGB(0, 255, 0));
  logo.SetOptions({vmrbSrcColorKey});
  // Half of the width and height of a 320x240 picture is an area of 160x120 in the top left
  // corner, blended at an alpha of 0.5.
  logo.DrawTo(0.0f, 0.0f, 0.5f, 0.5f, 0.5f, false);
  ShowFirstFrame();
  const TPicture frame = DecodeFirstFrame(ClipPath(Clip::Movie));
  const TPicture current = CurrentImage(*video);
  ASSERT_EQ(current.width, 320);
  const LONG qw = 160, qh = 120;  // red on the left 80 columns, key on the right 80
  for (LONG y = 0; y < 240; ++y)
    for (LONG x = 0; x < 320; ++x) {
      const uint32_t v = frame.At(x, y), p = current.At(x, y);
      // Columns 79 to 81 and rows 119 to 121 along the edges of the red area are left out, because
      // stretching 100x50 to 160x120 may mix neighbouring pixels there.
      if (x < qw / 2 - 1 && y < qh - 1) {
        // Half video and half red: a pixel with 100 in each channel becomes 50 in blue and green
        // and (100 + 255) / 2 = 177 in red. The tolerance of 1 allows for rounding.
        const int expected[3] = {kinetra::test::Channel(v, 0) / 2, kinetra::test::Channel(v, 1) / 2,
                                 (kinetra::test::Channel(v, 2) + 255) / 2};
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(kinetra::test::Channel(p, c), expected[c], 1) << x << "," << y << " " << c;
      } else if (x > qw / 2 + 1 || y > qh + 1) {
        // Under the key colour and outside the bitmap's area the video must come through bit for
        // bit.
        ASSERT_EQ(p, v) << x << "," << y;
      }
    }
}

TEST_F(VideoWindowTest, MixerBitmapReleasesItsPictureAndForgetsAGoneWindow) {
  TVMRBitmap logo(video);
  logo.LoadEmptyBitmap(100, 50, pf32bit, clRed);
  const HDC first = logo.GetRecord().hdc;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetPixel(first, 10, 10), RGB(255, 0, 0));
  logo.LoadEmptyBitmap(10, 10, pf24bit, clLime);
  // GetObjectType returns 0 for a handle that no longer exists, so loading a second picture has
  // freed the first one's context.
  EXPECT_EQ(GetObjectType(first), 0u);  // the first context is gone
  ASSERT_NE(logo.GetRecord().hdc, nullptr);
  EXPECT_EQ(GetPixel(logo.GetRecord().hdc, 5, 5), RGB(0, 255, 0));
  logo.ResetBitmap();
  EXPECT_EQ(logo.GetRecord().hdc, nullptr);
  // The bitmap object outlives its window here. It has to drop its pointer when the window goes,
  // because the calls below and its own destructor still run afterwards.
  delete video;
  EXPECT_EQ(logo.GetVideoWindow(), nullptr);
  logo.LoadEmptyBitmap(10, 10, pf32bit, clRed);  // no window: nothing loaded, nothing called
  EXPECT_EQ(logo.GetRecord().hdc, nullptr);
  logo.Draw();
  logo.Update();
}

}  // namespace
}  // namespace components_test
