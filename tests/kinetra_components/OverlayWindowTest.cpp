// TDSVideoWindowEx2 on real playback through the overlay mixer: what the screen shows over
// the control against ffmpeg's decode (letter-boxed key rectangle, Color around it), the
// colour controls and the digital zoom in the grabbed pixels, the rebuilding of rendered
// graphs checked pin by pin (classic renderer, mixing renderer, captions decoder, a
// refused connection undone), full screen on a chosen monitor, desktop playback and its
// restore record (also after the process was killed), cursor hiding, the idle handler
// chain and form streaming.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Clips.h"
#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/BaseClass/TransInPlace.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Pictures.h"
#include "TestComponents.h"
#include "WindowTestSupport.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/OverlayMixer.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "win32/QtBridge.h"
#include "win32/Registry.h"
#include "win32/SysInfo.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

namespace components_test {
namespace {

using kinetra::test::Channel;
using kinetra::test::Crop;
using kinetra::test::DecodeFirstFrame;
using kinetra::test::MeanLuma;
using kinetra::test::Psnr;
// Waits on Qt's loop, which also runs when a picture reaches the screen from another
// thread; the application's idle processing is waited on with ::PumpUntil.
using kinetra::test::PumpUntil;
using kinetra::test::TPicture;

// The clip's full size, expected as the source rectangle once the zoom is back at 0.
constexpr LONG kClipWidth = 147, kClipHeight = 83;

// A COLORREF as a grabbed pixel (0x00RRGGBB).
uint32_t Pixel(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// The largest spread between the colour channels of a pixel (0 for grey).
int ColourSpread(const TPicture& p) {
  int spread = 0;
  // Takes the distance between the strongest and weakest channel of each pixel and keeps the
  // largest. For 0x30A050 that is 0xA0 - 0x30 = 112.
  for (uint32_t v : p.pixels) {
    const int b = Channel(v, 0), g = Channel(v, 1), r = Channel(v, 2);
    spread = std::max(spread, std::max({b, g, r}) - std::min({b, g, r}));
  }
  return spread;
}

// Whether every pixel of p outside r is `pixel`.
bool AllAround(const TPicture& p, const RECT& r, uint32_t pixel) {
  // The right and bottom edges of r are exclusive. With r = (0, 15, 300, 184) in a 300 x 200
  // picture, rows 0 to 14 and 184 to 199 are compared.
  for (LONG y = 0; y < p.height; ++y)
    for (LONG x = 0; x < p.width; ++x)
      if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && p.At(x, y) != pixel) return false;
  return true;
}

// What the screen shows over the window's client area (the overlay composed in).
TPicture GrabScreenOver(HWND window, LONG width, LONG height) {
  // An empty picture is the sign of failure: no widget, a hidden one, or a grab of the wrong size.
  // Callers that poll simply try again.
  TPicture picture;
  QWidget* widget = kinetra::WidgetOf(window);
  if (!widget || !widget->isVisible()) return picture;
  // The screen is grabbed instead of the widget, because the overlay is composed only there; the
  // client origin therefore has to be turned into screen coordinates.
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  const QImage grab = kinetra::GrabScreen(RECT{origin.x(), origin.y(), origin.x() + width, origin.y() + height})
                          .convertToFormat(QImage::Format_RGB32);
  // A grab of another size could not be compared pixel by pixel with the expected picture, so it
  // counts as a failure.
  if (grab.width() != width || grab.height() != height) return picture;
  picture.width = width;
  picture.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.pixels.push_back(grab.pixel(x, y) & 0xFFFFFF);
  return picture;
}

// Null both for a null pin and for an unconnected one, so the result can be tested directly or
// passed on to SameObject and OwnerOf.
ComPtr<IPin> Peer(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin) pin->ConnectedTo(&peer);
  return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  ComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  // QueryPinInfo returns the filter with a reference already added; Attach takes that reference
  // over, where an assignment would add one more and leak.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) owner.Attach(info.pFilter);
  return owner;
}

// A null filter gives GUID_NULL, so the comparison in FindByClass simply fails for it.
CLSID ClassOf(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

ComPtr<IBaseFilter> FindByClass(IGraphBuilder* graph, REFCLSID clsid) {
  // Lists the graph's filters as they are at this moment and returns the first of the class, or
  // null. After each rebuild a test has to search again.
  const TFilterList filters(graph);
  for (int i = 0; i < filters.GetCount(); ++i)
    if (ClassOf(filters.GetFilter(i).Get()) == clsid) return filters.GetFilter(i);
  return ComPtr<IBaseFilter>();
}

// Two interface pointers to one object may differ, so identity is decided by IsEqualObject. Null
// never equals anything here, not even null, so a true result also proves that the connection
// exists.
bool SameObject(IUnknown* a, IUnknown* b) { return a && b && IsEqualObject(a, b); }

// A pass-through test filter on RGB32 video standing in for a captions decoder; with
// `refuse` its input takes no type at all.
class TTestCaptions final : public TBCTransInPlaceFilter {
 public:
  // The class identifier comes from outside, so the one class can stand in for both captions
  // decoders, which the window tells apart by that identifier.
  TTestCaptions(REFCLSID clsid, bool refuse, HRESULT* hr)
      : TBCTransInPlaceFilter("Test captions", nullptr, clsid, hr, false), refuse_(refuse) {}
  // The refusal sits in the type check, so a refusing filter can be created and added to the graph
  // and only fails when it is to be connected.
  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mt) override {
    return !refuse_ && mt && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }

 private:
  const bool refuse_;
};

// Built-in classes of the test under the two captions decoders' identifiers.
template <const GUID& Clsid>
struct TTestCaptionsClass {
  // One flag per template instance, so one captions class can accept while the other refuses.
  static inline bool refuse = false;
  struct Factory final : IClassFactory {
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    // The factory is a static object that no reference count may delete, so the counts are
    // constants.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
      *out = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      HRESULT hr = S_OK;
      // The flag is read when the filter is made; a later Register call does not change filters
      // that already exist.
      auto* filter = new TTestCaptions(Clsid, refuse, &hr);
      // Holds a reference across the query. The release after it leaves the caller's reference
      // standing or, if the constructor or the query failed, destroys the filter.
      filter->NonDelegatingAddRef();
      if (SUCCEEDED(hr)) hr = filter->NonDelegatingQueryInterface(iid, out);
      filter->NonDelegatingRelease();
      return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  static HRESULT ClassObject(REFIID riid, void** ppv) {
    static Factory factory;
    return factory.QueryInterface(riid, ppv);
  }
  // Sets the flag before the class can be created. Registering the same class again with another
  // value changes what later instances accept.
  static void Register(bool refuseInput) {
    refuse = refuseInput;
    CoRegisterBuiltinClass(Clsid, &ClassObject);
  }
  static void Unregister() { CoRegisterBuiltinClass(Clsid, nullptr); }
};
using TCaptions2 = TTestCaptionsClass<CLSID_Line21Decoder2>;
using TCaptions = TTestCaptionsClass<CLSID_Line21Decoder>;

// A filter posing as the overlay mixer (by its class identifier) whose input pin's
// overlay supports only brightness and contrast, or fails every read.
class TFakeMixerPin final : public TBCBaseInputPin, public IMixerPinConfig2 {
 public:
  TBC_DELEGATING_UNKNOWN
  TFakeMixerPin(TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr)
      : TBCBaseInputPin("Fake mixer input", filter, lock, hr, u"Input0") {}
  // Both mixer interfaces are answered with the same pointer, since the second extends the first.
  // Other requests go to the ordinary input pin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMixerPinConfig || riid == IID_IMixerPinConfig2)
      return GetInterface(static_cast<IMixerPinConfig2*>(this), ppv);
    return TBCBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  // Takes no type at all, so the fake can sit in a graph and answer colour questions without ever
  // being connected to a video stream.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT SetColorKey(COLORKEY*) override { return E_NOTIMPL; }
  HRESULT GetColorKey(COLORKEY*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE) override { return E_NOTIMPL; }
  HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE*) override { return E_NOTIMPL; }
  // Records the write but does not change overlay, so a later read still gives 900 and 11000. The
  // test can thereby tell a value read back from one that was stored.
  HRESULT SetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) override {
    written.push_back(*c);
    return S_OK;
  }
  HRESULT GetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) override {
    // Fails without touching the caller's structure, so a component that ignored the result would
    // go on with whatever was in it.
    if (failReads) return E_FAIL;
    *c = overlay;
    return S_OK;
  }

  bool failReads = false;
  // The flags name brightness and contrast alone, with 900 and 11000 as their values. The zeros
  // after them are not flagged and must not be taken as settings.
  DDCOLORCONTROL overlay{sizeof(DDCOLORCONTROL), DDCOLOR_BRIGHTNESS | DDCOLOR_CONTRAST, 900, 11000, 0, 0, 0, 0, 0, 0};
  std::vector<DDCOLORCONTROL> written;
};

class TFakeMixer final : public TBCBaseFilter {
 public:
  // The filter and its pin need the same lock, so it is made here first and passed to the private
  // constructor, which hands it to both.
  explicit TFakeMixer(HRESULT* hr) : TFakeMixer(new TBCCritSec, hr) {}
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? &pin : nullptr; }
  TFakeMixerPin pin;

 private:
  TFakeMixer(TBCCritSec* lock, HRESULT* hr)
      : TBCBaseFilter("Fake mixer", nullptr, lock, CLSID_OverlayMixer), pin(this, lock, hr) {}
};

// A form with a graph component and the video window on it. Tests either render through the
// component, which makes the window rebuild the graph, or render with the platform alone and call
// UpdateGraph themselves.
class OverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 400, 300);
    // The form owns both components and deletes them with itself, which is why the fixture keeps
    // plain pointers to them.
    graph = new TFilterGraph(form.get());
    window = new TDSVideoWindowEx2(form.get());
    window->SetName("Overlay1");
    window->SetParent(form.get());
    // 147 x 83 letter-boxed in 300 x 200: 300 x 169.4 at (0, 15.3), whichever way it rounds.
    window->SetBounds(20, 10, 300, 200);
    window->SetFilterGraph(graph);
    form->Show();
  }
  // The renderer's window goes on its own thread; its widget goes on this one, once the
  // window is gone and this thread has handled the news.
  void TearDown() override {
    // A test that did not activate the graph has no renderer window to wait for.
    if (!graph->GetActive()) return;
    graph->Stop();
    graph->SetActive(false);
    // The renderer's window may be a child of the form or a top-level window under the component's
    // name, so both places must be empty before the form is destroyed.
    EXPECT_TRUE(PumpUntil([&] {
      return !FindWindowExA(form->GetHandle(), nullptr, "VideoRenderer", nullptr) &&
             !FindWindowExA(nullptr, nullptr, "VideoRenderer", "Overlay1");
    }));
    Application->ProcessMessages();
  }

  ComPtr<IGraphBuilder> Builder() {
    ComPtr<IGraphBuilder> builder;
    graph->QueryInterface(IID_IGraphBuilder, builder.AsOut());
    return builder;
  }
  // Renders the still clip through the component (which rebuilds the graph) and pauses
  // on its first frame.
  void RenderAndPause(Clip clip = Clip::Still) {
    // Ends with a finished pause, so that callers can grab the screen without racing the first
    // frame. An ASSERT in here leaves only this helper; the calling test goes on.
    graph->SetActive(true);
    ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(clip)))));
    graph->Pause();  // false while the pause completes
    WaitUntilPaused();
  }
  // The first frame again, with the current colour controls and zoom.
  void ShowFirstFrameAgain() {
    // Colour controls and zoom are judged on a freshly delivered frame, so the graph is stopped,
    // set back to 0 and paused again. The stop position is passed as null because it is not to be
    // changed.
    graph->Stop();
    ComPtr<IMediaSeeking> seeking;
    graph->QueryInterface(IID_IMediaSeeking, seeking.AsOut());
    LONGLONG zero = 0;
    ASSERT_TRUE(seeking);
    seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    graph->Pause();
    WaitUntilPaused();
  }
  // The pause completes on the streaming threads, without a message for this thread.
  void WaitUntilPaused() {
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.AsOut());
    ASSERT_TRUE(control);
    OAFilterState state = State_Stopped;
    // Blocks for up to ten seconds. The result is compared with S_OK because an unfinished
    // transition also returns a success code, which SUCCEEDED would let pass.
    EXPECT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    // Handles what was posted to this thread during the blocking wait, before a test looks at the
    // window.
    Application->ProcessMessages();
  }
  TPicture Grab() { return GrabScreenOver(window->GetHandle(), window->GetWidth(), window->GetHeight()); }
  // Renders the clip with the platform only (no control events reach the window).
  void RenderWithoutTheWindow() {
    // Calls the graph builder directly, so the decoder ends up connected straight to the window's
    // own renderer and the mixer is not yet in between. Tests of UpdateGraph start from this
    // state.
    graph->SetActive(true);
    const std::u16string name = kinetra::Utf8ToUtf16(ClipPath(Clip::Still));
    ASSERT_TRUE(SUCCEEDED(Builder()->RenderFile(name.c_str(), nullptr)));
  }
  ComPtr<IPin> RendererInput() { return GetInPin(window->GetFilter().Get(), 0); }

  std::unique_ptr<TForm> form;
  TFilterGraph* graph;
  // Owned by the form. A test that deletes it itself sets the pointer to null; TearDown does not
  // use it.
  TDSVideoWindowEx2* window;
};

TEST_F(OverlayWindowTest, TheScreenShowsTheVideoOnlyInsideTheLetterBoxedKeyRectangleAndColorAroundIt) {
  window->SetColor(clBtnFace);  // a system colour, painted as its RGB value
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  EXPECT_TRUE(window->GetCaps()->GetCanOverlay());
  ASSERT_TRUE(graph->Play());
  const RECT r = window->GetOverlayRect();
  // The exact box is 169.4 high and starts at 15.3, so it runs from 15.3 to 184.7; the edges are
  // cut to 15 and 184.
  EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({0, 15, 300, 184}));
  // Decoded at the size of the key rectangle, 300 x 169, so that it can be compared with the
  // cropped grab without further scaling.
  const TPicture expected = DecodeFirstFrame(ClipPath(Clip::Still), r.right - r.left, r.bottom - r.top);
  ASSERT_FALSE(expected.pixels.empty());
  const uint32_t around = Pixel(GetSysColor(COLOR_BTNFACE));
  TPicture shown;
  // Checks for an empty grab first, because cropping and comparing need pixels. The last grab
  // stays in shown for the expectations after the wait.
  const auto good = [&] {
    shown = Grab();
    return !shown.pixels.empty() && AllAround(shown, r, around) && Psnr(Crop(shown, r), expected) >= 35.0;
  };
  // The result is dropped on purpose: the separate expectations below run on the last grab and
  // show which of the conditions did not hold.
  PumpUntil(good);
  ASSERT_FALSE(shown.pixels.empty());
  EXPECT_TRUE(AllAround(shown, r, around));
  EXPECT_GE(Psnr(Crop(shown, r), expected), 35.0);
}

TEST_F(OverlayWindowTest, BrightnessRaisesTheMeanLumaAndSaturationZeroMakesItGrey) {
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  const RECT r = window->GetOverlayRect();
  const TPicture expected = DecodeFirstFrame(ClipPath(Clip::Still), r.right - r.left, r.bottom - r.top);
  TPicture inside;
  ASSERT_TRUE(PumpUntil([&] { return Psnr(inside = Crop(Grab(), r), expected) >= 35.0; }));
  // Measured with untouched controls and used as the reference for both changes below, so it does
  // not depend on the clip's absolute brightness.
  const double neutral = MeanLuma(inside);
  // Guards the grey check at the end: on a picture with little colour it would pass without
  // saturation doing anything.
  ASSERT_GT(ColourSpread(inside), 100);

  window->GetColorControl()->SetBrightness(3000);
  EXPECT_EQ(window->GetColorControl()->GetBrightness(), 3000);  // read from the overlay
  // The new setting shows only in a frame that is drawn after it, so the first frame is delivered
  // again before grabbing.
  ShowFirstFrameAgain();
  EXPECT_TRUE(PumpUntil([&] { return MeanLuma(inside = Crop(Grab(), r)) > neutral + 20; })) << MeanLuma(inside);

  // Puts the brightness back to its neutral value, so that the last check compares a picture
  // changed in saturation alone with the neutral one.
  window->GetColorControl()->SetBrightness(750);
  window->GetColorControl()->SetSaturation(0);
  ShowFirstFrameAgain();
  // A spread of up to 2 is allowed for rounding in the conversion to RGB.
  EXPECT_TRUE(PumpUntil([&] { return ColourSpread(inside = Crop(Grab(), r)) <= 2; })) << ColourSpread(inside);
  // Removing the colour must not change the brightness noticeably; 6 levels are the margin.
  EXPECT_NEAR(MeanLuma(inside), neutral, 6.0);
}

TEST_F(OverlayWindowTest, ColourControlsWriteOnlyWhatTheOverlaySupportsAndAFailedReadKeepsTheStoredValues) {
  graph->SetActive(true);
  HRESULT hr = S_OK;
  // Kept as a raw pointer to reach the pin's records; the reference in mixer is what keeps the
  // object alive.
  auto* fake = new TFakeMixer(&hr);
  ComPtr<IBaseFilter> mixer;
  ASSERT_EQ(fake->NonDelegatingQueryInterface(IID_IBaseFilter, mixer.AsOut()), S_OK);
  ASSERT_EQ(Builder()->AddFilter(mixer.Get(), u"Fake mixer"), S_OK);
  TColorControl& colours = *window->GetColorControl();
  // Makes the component ask the overlay what it supports; the capabilities checked next come from
  // the flags in the fake's structure.
  colours.ReadDefault();
  const TDSVideoWindowEx2Caps& caps = *window->GetCaps();
  EXPECT_TRUE(caps.GetCanControlBrigtness() && caps.GetCanControlContrast());
  EXPECT_FALSE(caps.GetCanControlHue() || caps.GetCanControlSaturation() || caps.GetCanControlSharpness() ||
               caps.GetCanControlGamma() || caps.GetCanControlUtilizedColor());
  // Hue is not supported here. The setter still stores 50 and writes to the overlay, but the
  // structure written may flag brightness and contrast only.
  colours.SetHue(50);
  ASSERT_FALSE(fake->pin.written.empty());
  EXPECT_EQ(fake->pin.written.back().dwFlags, DDCOLOR_BRIGHTNESS | DDCOLOR_CONTRAST);
  EXPECT_EQ(colours.GetBrightness(), 900);  // the overlay's value
  EXPECT_EQ(colours.GetHue(), 50);          // not the overlay's: the stored one
  colours.SetBrightness(2000);
  // The fake still holds 900, so the 2000 expected next can only be the stored value. The contrast
  // of 11000 was kept from an earlier successful read.
  fake->pin.failReads = true;
  EXPECT_EQ(colours.GetBrightness(), 2000);
  EXPECT_EQ(colours.GetContrast(), 11000);
  EXPECT_EQ(colours.GetHue(), 50);
  EXPECT_EQ(colours.GetGamma(), 1);
  // Taken out again so that the graph holds no fake mixer when TearDown stops it.
  Builder()->RemoveFilter(mixer.Get());
}

TEST_F(OverlayWindowTest, TheMixersCallbacksFromAnotherThreadReachTheWindowOnTheUiThread) {
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  std::vector<DWORD> threads;
  window->OnColorKeyChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, window);
    // Records the thread the handler runs on, which is compared with the test's own thread at the
    // end.
    threads.push_back(GetCurrentThreadId());
  };
  // The handler refers to the local vector, so it has to be unhooked on each way out of the test,
  // including the early return of an ASSERT.
  const struct TForget {
    TDSVideoWindowEx2* w;
    ~TForget() { w->OnColorKeyChanged = nullptr; }
  } forget{window};
  ComPtr<IPin> input;
  ASSERT_EQ(window->GetOverlayMixer()->FindPin(u"Input0", &input), S_OK);
  ComPtr<IMixerPinConfig> config;
  ASSERT_EQ(input->QueryInterface(IID_IMixerPinConfig, config.AsOut()), S_OK);
  constexpr COLORREF kKey = RGB(1, 2, 250);
  std::thread worker([&] {
    // The lower and upper bound are equal, so the key is exactly one colour.
    COLORKEY key{CK_RGB, 0, kKey, kKey};
    EXPECT_EQ(config->SetColorKey(&key), S_OK);
  });
  // This thread handles no messages while it joins. A callback that waited for the UI thread would
  // therefore hang here, so the hand-over must not block the worker.
  worker.join();
  EXPECT_TRUE(threads.empty());  // handed over, not called on the worker
  ASSERT_TRUE(PumpUntil([&] { return !threads.empty(); }));
  EXPECT_EQ(threads, std::vector<DWORD>({GetCurrentThreadId()}));
  EXPECT_EQ(window->GetColorKey(), kKey);
  // The control paints the new key, and the video shows through it.
  const RECT r = window->GetOverlayRect();
  const TPicture expected = DecodeFirstFrame(ClipPath(Clip::Still), r.right - r.left, r.bottom - r.top);
  TPicture inside;
  EXPECT_TRUE(PumpUntil([&] { return Psnr(inside = Crop(Grab(), r), expected) >= 35.0; }));
}

TEST_F(OverlayWindowTest, DigitalZoomFiftyShowsTheCentreQuarter) {
  // Stretched, the picture fills the whole 300 x 200 control, so the grab can be compared without
  // a letter box.
  window->SetAspectMode(rmStretched);
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  window->SetZoom(50);
  EXPECT_EQ(window->GetDigitalZoom(), 50);
  ComPtr<IBasicVideo2> video;
  ASSERT_EQ(window->GetFilter()->QueryInterface(IID_IBasicVideo2, video.AsOut()), S_OK);
  LONG left, top, width, height;
  ASSERT_EQ(video->GetSourcePosition(&left, &top, &width, &height), S_OK);
  // 147 x 83 at 50 %: 73.5 x 41.5 from (36.75, 20.75), truncated.
  EXPECT_EQ(std::vector<LONG>({left, top, width, height}), std::vector<LONG>({36, 20, 73, 41}));
  ShowFirstFrameAgain();
  // ffmpeg's picture of that source rectangle, kept losslessly, scaled to the control.
  const std::string centre = (std::filesystem::path(ClipPath(Clip::Still)).parent_path() / "centre.mp4").string();
  // The crop filter takes width, height, left and top, the same rectangle that was just checked.
  // Full chroma resolution allows its odd sizes and offsets.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + ClipPath(Clip::Still) +
                         "' -frames:v 1 -vf crop=73:41:36:20 -c:v libx264 -qp 0 -pix_fmt yuv444p '" + centre + "'")
                            .c_str()),
            0);
  const TPicture expected = DecodeFirstFrame(centre, 300, 200);
  TPicture shown;
  // The limit is 30 dB, lower than in the other tests, because a small part of the picture is
  // scaled up a long way and the two scalers differ more.
  PumpUntil([&] { return Psnr(shown = Grab(), expected) >= 30.0; });
  
  EXPECT_GE(Psnr(shown, expected), 30.0);
  // The inner handler checks the text and throws again, so that EXPECT_THROW can still check the
  // type. The text has to match to the letter, spelling included.
  EXPECT_THROW(
      {
        try {
          window->SetZoom(100);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Value 100 out of range. Value must bee between 0 -> 99");
          throw;
        }
      },
      Exception);
  // A refused value must leave the earlier zoom in place.
  EXPECT_EQ(window->GetDigitalZoom(), 50);
  // Zoom 0 means the complete source picture, 147 x 83 from the top left corner.
  window->SetZoom(0);
  ASSERT_EQ(video->GetSourcePosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(std::vector<LONG>({left, top, width, height}), std::vector<LONG>({0, 0, kClipWidth, kClipHeight}));
}

TEST_F(OverlayWindowTest, UpdateGraphPutsTheMixerBetweenDecoderAndRendererAndLeavesAWorkingOneAlone) {
  RenderWithoutTheWindow();
  // Both pins are kept from before the rebuild, so the checks afterwards show that the same
  // decoder and renderer are still in use and only their connection was changed.
  const ComPtr<IPin> rendererIn = RendererInput();
  const ComPtr<IPin> decoderOut = Peer(rendererIn.Get());
  ASSERT_TRUE(decoderOut);
  ASSERT_EQ(window->UpdateGraph(), S_OK);
  const ComPtr<IBaseFilter> mixer = FindByClass(Builder().Get(), CLSID_OverlayMixer);
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(SameObject(mixer.Get(), window->GetOverlayMixer().Get()));
  ComPtr<IPin> mixerIn, mixerOut;
  ASSERT_EQ(mixer->FindPin(u"Input0", &mixerIn), S_OK);
  ASSERT_EQ(mixer->FindPin(u"Output", &mixerOut), S_OK);
  // Each pin keeps its own record of its peer, so the connections are checked from both ends; a
  // half-made connection would show on one side only.
  EXPECT_TRUE(SameObject(Peer(decoderOut.Get()).Get(), mixerIn.Get()));
  EXPECT_TRUE(SameObject(Peer(mixerIn.Get()).Get(), decoderOut.Get()));
  EXPECT_TRUE(SameObject(Peer(mixerOut.Get()).Get(), rendererIn.Get()));
  EXPECT_TRUE(SameObject(Peer(rendererIn.Get()).Get(), mixerOut.Get()));
  // Counted with the mixer in place, so both later calls can be checked for added or removed
  // filters.
  const size_t filters = FilterClasses(*graph).size();

  // Again: the working mixer stays as it is and only gets the callback.
  ASSERT_EQ(window->UpdateGraph(), S_OK);
  EXPECT_EQ(FilterClasses(*graph).size(), filters);
  EXPECT_TRUE(SameObject(Peer(mixerIn.Get()).Get(), decoderOut.Get()));
  EXPECT_TRUE(SameObject(Peer(rendererIn.Get()).Get(), mixerOut.Get()));

  // A mixer whose output does not reach the renderer is refused, and nothing changes.
  ASSERT_EQ(Builder()->Disconnect(mixerOut.Get()), S_OK);
  ASSERT_EQ(Builder()->Disconnect(rendererIn.Get()), S_OK);
  // The mixer still has its input from the decoder but leads nowhere. UpdateGraph must report
  // failure, neither repair nor remove the mixer, and withdraw the overlay capability.
  EXPECT_EQ(window->UpdateGraph(), E_FAIL);
  EXPECT_EQ(FilterClasses(*graph).size(), filters);
  EXPECT_FALSE(Peer(mixerOut.Get()));
  EXPECT_TRUE(SameObject(Peer(mixerIn.Get()).Get(), decoderOut.Get()));
  EXPECT_FALSE(window->GetCaps()->GetCanOverlay());
}

TEST_F(OverlayWindowTest, ZoomAndVideoAreaOfARendererWithoutAPictureOnlyStore) {
  RenderWithoutTheWindow();
  ASSERT_EQ(window->UpdateGraph(), S_OK);
  const ComPtr<IPin> rendererIn = RendererInput();
  // The peer goes first: once rendererIn is disconnected it can no longer name the pin at its
  // other end.
  ASSERT_EQ(Builder()->Disconnect(Peer(rendererIn.Get()).Get()), S_OK);
  ASSERT_EQ(Builder()->Disconnect(rendererIn.Get()), S_OK);
  // Needs the size of the source picture, which an unconnected renderer does not have; the value
  // must be stored without a division by zero.
  window->SetZoom(40);  // no source size to divide by
  EXPECT_EQ(window->GetDigitalZoom(), 40);
  const ComPtr<IPin> mixerIn = GetInPin(window->GetOverlayMixer().Get(), 0);
  // With the mixer's input gone as well, nothing in the window's chain knows a picture size any
  // more.
  ASSERT_EQ(Builder()->Disconnect(Peer(mixerIn.Get()).Get()), S_OK);
  ASSERT_EQ(Builder()->Disconnect(mixerIn.Get()), S_OK);
  const RECT before = window->GetOverlayRect();
  // Without an aspect ratio the overlay rectangle cannot be worked out, so the previous one has to
  // stay.
  EXPECT_EQ(window->GetVideoInfo(), E_FAIL);  // no picture aspect
  EXPECT_EQ(window->GetOverlayRect().right, before.right);
}

TEST_F(OverlayWindowTest, PlayRebuildsOnceAndANewFileRebuildsAgain) {
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  // Holding this reference keeps the first mixer alive, so its address cannot be used again for
  // the new one. That makes the comparison of pointers at the end reliable.
  const ComPtr<IBaseFilter> first = window->GetOverlayMixer();
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(graph->Stop());
  EXPECT_EQ(window->GetOverlayMixer().Get(), first.Get());  // not rebuilt by play and stop
  // Clears the graph while it stays active. The next file must then get a mixer of its own.
  graph->ClearGraph();
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Odd)))));
  EXPECT_TRUE(window->GetOverlay());
  EXPECT_NE(window->GetOverlayMixer().Get(), first.Get());
}

TEST_F(OverlayWindowTest, AGraphRenderedToTheFirstMixingRendererMovesToTheMixer) {
  RenderWithoutTheWindow();
  const ComPtr<IGraphBuilder> builder = Builder();
  const ComPtr<IPin> rendererIn = RendererInput();
  const ComPtr<IPin> decoderOut = Peer(rendererIn.Get());
  ASSERT_TRUE(decoderOut);
  // Frees the window's own renderer but leaves it in the graph, and hands the decoder's output to
  // the mixing renderer below.
  ASSERT_EQ(builder->Disconnect(rendererIn.Get()), S_OK);
  ASSERT_EQ(builder->Disconnect(decoderOut.Get()), S_OK);
  ComPtr<IBaseFilter> vmr;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vmr.AsOut()),
            S_OK);
  ASSERT_EQ(builder->AddFilter(vmr.Get(), u"VMR"), S_OK);
  ASSERT_EQ(builder->Connect(decoderOut.Get(), GetInPin(vmr.Get(), 0).Get()), S_OK);

  // The mixing renderer has to go, and the decoder has to reach the window's own renderer again by
  // way of the overlay mixer.
  ASSERT_EQ(window->UpdateGraph(), S_OK);
  EXPECT_FALSE(FindByClass(builder.Get(), CLSID_VideoMixingRenderer));
  const ComPtr<IBaseFilter> mixer = FindByClass(builder.Get(), CLSID_OverlayMixer);
  ASSERT_TRUE(mixer);
  // Compares the owners of the connected pins, so the check does not depend on which input pin of
  // the mixer was taken.
  EXPECT_TRUE(SameObject(OwnerOf(Peer(decoderOut.Get()).Get()).Get(), mixer.Get()));
  EXPECT_TRUE(SameObject(OwnerOf(Peer(rendererIn.Get()).Get()).Get(), mixer.Get()));
}

// Adds the two captions decoders as built-in test classes. The tests register them before the
// graph is built, since both the fixture and the window create them by class identifier.
class OverlayCaptionsTest : public OverlayWindowTest {
 protected:
  void TearDown() override {
    // The graph is taken down first, while the classes of its filters are still registered.
    OverlayWindowTest::TearDown();
    TCaptions::Unregister();
    TCaptions2::Unregister();
  }
  // decoder -> captions decoder 2 -> mixing renderer, from a graph rendered without the
  // window.
  void BuildCaptionsGraph() {
    RenderWithoutTheWindow();
    const ComPtr<IGraphBuilder> builder = Builder();
    rendererIn = RendererInput();
    decoderOut = Peer(rendererIn.Get());
    ASSERT_TRUE(decoderOut);
    ASSERT_EQ(builder->Disconnect(rendererIn.Get()), S_OK);
    ASSERT_EQ(builder->Disconnect(decoderOut.Get()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               vmr.AsOut()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Line21Decoder2, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               captions2.AsOut()),
              S_OK);
    ASSERT_EQ(builder->AddFilter(vmr.Get(), u"VMR"), S_OK);
    ASSERT_EQ(builder->AddFilter(captions2.Get(), u"Captions 2"), S_OK);
    // ConnectDirect puts no further filters in between, so the captions decoder sits directly
    // behind the video decoder.
    ASSERT_EQ(builder->ConnectDirect(decoderOut.Get(), GetInPin(captions2.Get(), 0).Get(), nullptr), S_OK);
    ASSERT_EQ(builder->Connect(GetOutPin(captions2.Get(), 0).Get(), GetInPin(vmr.Get(), 0).Get()), S_OK);
    // Counts the window's own renderer too: it is unconnected at this point but still in the
    // graph.
    filters = FilterClasses(*graph).size();
  }

  ComPtr<IPin> rendererIn, decoderOut;
  ComPtr<IBaseFilter> vmr, captions2;
  size_t filters = 0;
};

TEST_F(OverlayCaptionsTest, TheCaptionsDecoderForTheMixingRendererGivesWayToTheClassicOne) {
  TCaptions2::Register(false);
  TCaptions::Register(false);
  BuildCaptionsGraph();
  ASSERT_EQ(window->UpdateGraph(), S_OK);
  const ComPtr<IGraphBuilder> builder = Builder();
  EXPECT_FALSE(FindByClass(builder.Get(), CLSID_VideoMixingRenderer));
  EXPECT_FALSE(FindByClass(builder.Get(), CLSID_Line21Decoder2));
  const ComPtr<IBaseFilter> captions = FindByClass(builder.Get(), CLSID_Line21Decoder);
  const ComPtr<IBaseFilter> mixer = FindByClass(builder.Get(), CLSID_OverlayMixer);
  ASSERT_TRUE(captions && mixer);
  // decoder -> classic captions decoder -> mixer -> renderer, pin by pin.
  const ComPtr<IPin> captionsIn = GetInPin(captions.Get(), 0), captionsOut = GetOutPin(captions.Get(), 0);
  EXPECT_TRUE(SameObject(Peer(decoderOut.Get()).Get(), captionsIn.Get()));
  EXPECT_TRUE(SameObject(OwnerOf(Peer(captionsOut.Get()).Get()).Get(), mixer.Get()));
  EXPECT_TRUE(SameObject(OwnerOf(Peer(rendererIn.Get()).Get()).Get(), mixer.Get()));
  EXPECT_EQ(FilterClasses(*graph).size(), filters);  // two out, two in
}

TEST_F(OverlayCaptionsTest, ARefusedConnectionUndoesEveryStep) {
  TCaptions2::Register(false);
  // The refusal comes only when the decoder is to be connected, after the graph has already been
  // partly taken apart, so there are steps to undo.
  TCaptions::Register(true);  // the classic decoder's input takes nothing
  BuildCaptionsGraph();
  // The pins are kept from before the call, so the test can tell restored connections of the same
  // filters from newly made ones.
  const ComPtr<IPin> captions2In = GetInPin(captions2.Get(), 0), captions2Out = GetOutPin(captions2.Get(), 0);
  const ComPtr<IPin> vmrIn = GetInPin(vmr.Get(), 0);
  // Keeps the renderer alive after it has left the graph, so that it can be asked below which
  // graph it belongs to.
  const ComPtr<IBaseFilter> own = window->GetFilter();
  EXPECT_TRUE(FAILED(window->UpdateGraph()));
  const ComPtr<IGraphBuilder> builder = Builder();
  EXPECT_FALSE(FindByClass(builder.Get(), CLSID_OverlayMixer));
  EXPECT_FALSE(FindByClass(builder.Get(), CLSID_Line21Decoder));
  EXPECT_FALSE(window->GetOverlayMixer());
  // The connections are back as they were.
  EXPECT_TRUE(SameObject(Peer(decoderOut.Get()).Get(), captions2In.Get()));
  EXPECT_TRUE(SameObject(Peer(captions2In.Get()).Get(), decoderOut.Get()));
  EXPECT_TRUE(SameObject(Peer(captions2Out.Get()).Get(), vmrIn.Get()));
  EXPECT_TRUE(SameObject(Peer(vmrIn.Get()).Get(), captions2Out.Get()));
  // The video shows through the mixing renderer: the window's own renderer left.
  EXPECT_EQ(FilterClasses(*graph).size(), filters - 1);
  FILTER_INFO info{};
  // The structure carries a reference to the graph if there is one. A null graph proves that the
  // renderer left; otherwise the reference is given back below.
  ASSERT_EQ(own->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  if (info.pGraph) info.pGraph->Release();
}

TEST_F(OverlayWindowTest, FullScreenOnAChosenMonitorAndBack) {
  RenderAndPause();
  ASSERT_GE(Screen->GetMonitorCount(), 1);
  // Takes the last monitor, which is another one than the first as soon as there are several, so a
  // window that ignored the argument would show up.
  TMonitor* monitor = Screen->GetMonitor(Screen->GetMonitorCount() - 1);
  window->StartFullScreen(monitor);
  ASSERT_TRUE(window->GetFullScreen());
  TForm* fullScreen = window->GetFullScreenForm();
  ASSERT_NE(fullScreen, nullptr);
  EXPECT_EQ(window->GetParent(), fullScreen);
  EXPECT_EQ(fullScreen->GetDefaultMonitor(), dmDesktop);
  EXPECT_EQ(fullScreen->GetBorderStyle(), bsNone);
  const RECT m = monitor->GetBoundsRect();
  RECT shown{};
  GetWindowRect(fullScreen->GetHandle(), &shown);
  // The form has no border, so its window rectangle must be exactly the monitor's bounds.
  EXPECT_EQ(std::vector<LONG>({shown.left, shown.top, shown.right, shown.bottom}),
            std::vector<LONG>({m.left, m.top, m.right, m.bottom}));
  EXPECT_EQ(window->GetWidth(), m.right - m.left);
  window->StartFullScreen(monitor);  // already: nothing
  fullScreen->Close();               // refused while the window lives
  EXPECT_TRUE(fullScreen->GetVisible());
  window->NormalPlayback();
  EXPECT_FALSE(window->GetFullScreen());
  EXPECT_EQ(window->GetParent(), form.get());
  // Parent and bounds must both be back: the bounds are those set in SetUp, not the size of the
  // monitor.
  EXPECT_EQ(std::vector<int>({window->GetLeft(), window->GetTop(), window->GetWidth(), window->GetHeight()}),
            std::vector<int>({20, 10, 300, 200}));
  EXPECT_FALSE(fullScreen->GetVisible());
  // Freed in full screen: the form goes with the window, its close query unhooked.
  window->StartFullScreen(monitor);
  // Deleted while the full-screen form is its parent. The form refuses to close as long as the
  // window lives, so that hook must be gone before the form can go too.
  delete window;
  window = nullptr;
}

// ---- Desktop playback ------------------------------------------------------------------

constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";

// Writes the bytes unchanged, including the terminating NUL, so a test can later demand exactly
// the same value back. The key is created if the test's registry does not have it yet.
void WriteWallpaper(const std::vector<BYTE>& bytes) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(key, u"Wallpaper", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

// Asks for the size first and then for the data. A missing key or value gives an empty vector,
// which differs from a value that holds only the two bytes of a NUL.
std::vector<BYTE> ReadWallpaper() {
  HKEY key;
  std::vector<BYTE> bytes;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return bytes;
  DWORD size = 0, type = 0;
  if (RegQueryValueEx(key, u"Wallpaper", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    bytes.resize(size);
    RegQueryValueEx(key, u"Wallpaper", nullptr, &type, bytes.data(), &size);
  }
  RegCloseKey(key);
  return bytes;
}

// A wallpaper path with a character outside ASCII, as UTF-16 bytes with the NUL.
std::vector<BYTE> SomeWallpaper() {
  const std::u16string path = u"/home/user/Bilder/Br\u00fccke.png";
  const auto* p = reinterpret_cast<const BYTE*>(path.c_str());
  return std::vector<BYTE>(p, p + (path.size() + 1) * sizeof(char16_t));
}

// Tests only whether the restore key exists, not what it contains; a finished restore has to
// delete the key.
bool RecordKept() {
  HKEY key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kinetra\\DesktopRestore", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

void SetDesktopColour(COLORREF colour) {
  const int index = COLOR_BACKGROUND;
  SetSysColors(1, &index, &colour);
}

TEST_F(OverlayWindowTest, DesktopPlaybackTurnsTheWallpaperOffAndNormalPlaybackRestoresItExactly) {
  const std::vector<BYTE> wallpaper = SomeWallpaper();
  WriteWallpaper(wallpaper);
  // A colour that is neither the default nor the key, so its return after playback cannot be a
  // coincidence.
  SetDesktopColour(RGB(12, 34, 56));
  RenderAndPause();
  std::vector<bool> visible;
  window->OnOverlayVisible = [&](TObject* sender, bool v) {
    EXPECT_EQ(sender, window);
    visible.push_back(v);
  };
  window->StartDesktopPlayback();
  ASSERT_TRUE(window->GetDesktopPlayback());
  EXPECT_EQ(ReadWallpaper(), std::vector<BYTE>(2, 0));
  // Starts with a letter in the buffer, so an empty result must have been written by the call and
  // not left over.
  WCHAR shown[64] = {u'x'};
  ASSERT_TRUE(SystemParametersInfo(SPI_GETDESKWALLPAPER, 64, shown, 0));
  EXPECT_EQ(std::u16string(shown), u"");
  // The desktop is painted in the colour key so that the overlay shows through it.
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), window->GetColorKey());
  EXPECT_TRUE(RecordKept());
  EXPECT_FALSE(window->GetOverlayVisible());
  window->NormalPlayback();
  EXPECT_FALSE(window->GetDesktopPlayback());
  EXPECT_EQ(ReadWallpaper(), wallpaper);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(12, 34, 56));
  EXPECT_FALSE(RecordKept());
  EXPECT_EQ(window->GetParent(), form.get());
  // One report for each direction: hidden when desktop playback starts and visible again when it
  // ends.
  EXPECT_EQ(visible, std::vector<bool>({false, true}));
  // The handler refers to the local vector, and the window outlives this body, so it is unhooked
  // here.
  window->OnOverlayVisible = nullptr;
}

// What the screen shows in r (screen coordinates).
TPicture GrabScreenArea(const RECT& r) {
  TPicture picture;
  const QImage grab = kinetra::GrabScreen(r).convertToFormat(QImage::Format_RGB32);
  // An area that reaches beyond the screen does not come back in full size and is reported as an
  // empty picture.
  if (grab.width() != r.right - r.left || grab.height() != r.bottom - r.top) return picture;
  picture.width = grab.width();
  picture.height = grab.height();
  for (int y = 0; y < grab.height(); ++y)
    for (int x = 0; x < grab.width(); ++x) picture.pixels.push_back(grab.pixel(x, y) & 0xFFFFFF);
  return picture;
}

// Allows each channel to differ by up to 4, which absorbs small differences from making, decoding
// and scaling the wallpaper.
bool NearPixel(uint32_t a, uint32_t b) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(Channel(a, c) - Channel(b, c)) > 4) return false;
  return true;
}

TEST_F(OverlayWindowTest, DesktopPlaybackShowsTheVideoOnTheDesktopInsteadOfTheWallpaper) {
  // A green wallpaper made by ffmpeg, stretched over the screen.
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-wallpaper-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it gets the string's own buffer and dir
  // holds the real name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string png = dir + "/green.png";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x30A050:s=64x48 -frames:v 1 '" +
                         png + "'").c_str()),
            0);
  const std::u16string path = kinetra::Utf8ToUtf16(png);
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating NUL: two UTF-16 characters, four bytes.
  RegSetValueEx(key, u"WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"2"), 2 * sizeof(char16_t));
  RegCloseKey(key);
  ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, const_cast<WCHAR*>(path.c_str()), SPIF_UPDATEINIFILE));
  const RECT screen = kinetra::ScreenRects().front();
  const LONG right = screen.right - 1, bottom = screen.bottom - 1;
  // The bottom right pixel of the first screen serves as the sample of the desktop before, during
  // and after playback.
  const uint32_t green = GrabScreenArea(RECT{right, bottom, right + 1, bottom + 1}).At(0, 0);
  // Makes sure that the wallpaper is really on the screen; without that, its disappearance below
  // would prove nothing.
  EXPECT_TRUE(NearPixel(green, 0x30A050)) << std::hex << green;

  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  window->StartDesktopPlayback();
  ASSERT_TRUE(window->GetDesktopPlayback());
  ShowFirstFrameAgain();
  // The video rectangle on the hidden full-screen form, in screen coordinates; the part
  // right of the test's form is bare desktop.
  ASSERT_EQ(window->GetVideoInfo(), S_OK);
  const RECT r = window->GetOverlayRect();
  // The test's form starts at x = 10 and is 400 wide, so x = 440 is clear of it. The video must
  // reach further right than that to leave bare desktop to compare.
  ASSERT_GT(r.right, 440);
  // Decoded at the full size of the video rectangle; the part covered by the form is cropped away
  // from both pictures only when they are compared.
  const TPicture expected = DecodeFirstFrame(ClipPath(Clip::Still), r.right - r.left, r.bottom - r.top);
  ASSERT_FALSE(expected.pixels.empty());
  // Without the two outer pixels, where the renderer's rounding of the letter box may
  // differ from the control's.
  const RECT bare{440 - r.left, 2, r.right - r.left - 2, r.bottom - r.top - 2};
  TPicture shown;
  PumpUntil([&] { return Psnr(Crop(shown = GrabScreenArea(r), bare), Crop(expected, bare)) >= 35.0; });
  EXPECT_GE(Psnr(Crop(shown, bare), Crop(expected, bare)), 35.0);
  // Outside the video the bare desktop shows the key, not the wallpaper.
  if (r.bottom < screen.bottom) {
    const uint32_t below = GrabScreenArea(RECT{right, bottom, right + 1, bottom + 1}).At(0, 0);
    EXPECT_EQ(below, Pixel(window->GetColorKey()));
  }

  window->NormalPlayback();
  // The wallpaper is repainted some time after the call, so the sample pixel is polled until it is
  // green again.
  EXPECT_TRUE(PumpUntil([&] { return NearPixel(GrabScreenArea(RECT{right, bottom, right + 1, bottom + 1}).At(0, 0), green); }));
  const TPicture after = GrabScreenArea(r);
  ASSERT_FALSE(after.pixels.empty());
  // A pixel inside the former video rectangle, at its right edge and half height, where the form
  // does not cover the desktop.
  EXPECT_TRUE(NearPixel(after.At(r.right - r.left - 1, (r.bottom - r.top) / 2), green));
  // The wallpaper setting is cleared before its file is deleted, so the registry does not go on
  // naming a file that is gone.
  ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, const_cast<WCHAR*>(u""), SPIF_UPDATEINIFILE));
  std::filesystem::remove_all(dir);
}

// Run by the next test in a child process: desktop playback, then wait to be killed.
TEST(OverlayWindowChild, StaysInDesktopPlaybackUntilKilled) {
  // Set only by the parent test. In an ordinary run this test skips itself, as it would otherwise
  // block for ever.
  const char* marker = std::getenv("KINETRA_OVERLAY_CHILD_MARKER");
  if (!marker) GTEST_SKIP() << "run by KilledDuringDesktopPlaybackTheNextStartRestores";
  TForm form(nullptr);
  auto* window = new TDSVideoWindowEx2(&form);
  window->SetParent(&form);
  form.Show();
  window->StartDesktopPlayback();
  // Written only after desktop playback has started, so the existence of the file tells the parent
  // that the restore record and the changed wallpaper are in place.
  std::ofstream(marker) << "on";
  // Does not return, so the destructors of the form and the window cannot restore the desktop.
  for (;;) pause();
}

TEST(OverlayWindowRestore, KilledDuringDesktopPlaybackTheNextStartRestores) {
  const std::vector<BYTE> wallpaper = SomeWallpaper();
  WriteWallpaper(wallpaper);
  // The process id in the name keeps test processes that run at the same time from seeing each
  // other's marker.
  const std::string marker = (std::filesystem::temp_directory_path() /
                              ("kinetra-overlay-child-" + std::to_string(getpid())))
                                 .string();
  std::filesystem::remove(marker);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KINETRA_OVERLAY_CHILD_MARKER", marker.c_str(), 1);
    // Hands the child this process's registry, since the parent has to read afterwards what the
    // child left there.
    setenv("KINETRA_COMPONENTS_CHILD_REGISTRY", std::getenv("KINETRA_REGISTRY"), 1);
    // The child runs the test program afresh; a forked copy has only the calling thread and could
    // not use the parent's Qt and window state.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "--gtest_filter=OverlayWindowChild.StaysInDesktopPlaybackUntilKilled",
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and buffered output that the
    // child inherited from the parent.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that ends before writing its marker is noticed here, so the test does not wait out
    // the full 60 seconds.
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool started = std::filesystem::exists(marker);
  // SIGKILL cannot be caught, so the child gets no chance to tidy up; what is found afterwards is
  // what a crash would leave behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::filesystem::remove(marker);
  ASSERT_TRUE(started);
  // Checked before the new window is made, to show that the restore below really had something to
  // do.
  EXPECT_EQ(ReadWallpaper(), std::vector<BYTE>(2, 0));  // the child turned it off
  EXPECT_TRUE(RecordKept());
  SetDesktopColour(RGB(1, 2, 3));  // what the killed process left (its key) stands for
  {
    TForm form(nullptr);
    // Constructing the component is enough to trigger the restore; no graph and no playback are
    // needed. The form owns the object.
    new TDSVideoWindowEx2(&form);  // the next start
  }
  EXPECT_EQ(ReadWallpaper(), wallpaper);
  // Only shows that the colour was changed from the one set above, without naming the value it is
  // restored to.
  EXPECT_NE(GetSysColor(COLOR_BACKGROUND), RGB(1, 2, 3));
  EXPECT_FALSE(RecordKept());
}

// ---- Cursor, idle handler, streaming -----------------------------------------------------

TEST_F(OverlayWindowTest, AutoHideCursorHidesAnIdleCursorAndAMoveShowsIt) {
  RenderAndPause();
  ASSERT_TRUE(window->GetOverlay());
  std::vector<bool> reports;
  window->OnCursorShowHide = [&](TObject* sender, bool v) {
    EXPECT_EQ(sender, window);
    reports.push_back(v);
  };
  // Unhooks the handler on each way out, because it refers to the local vector of reports.
  const struct TForget {
    TDSVideoWindowEx2* w;
    ~TForget() { w->OnCursorShowHide = nullptr; }
  } forget{window};
  window->SetAutoHideCursor(100);
  // Goes straight to the window without the message queue. The move starts the idle time over, and
  // the tick count taken right after it is the reference for the 100 ms.
  window->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  const DWORD moved = GetTickCount();
  ASSERT_TRUE(::PumpUntil([&] { return !reports.empty(); }));
  // The cursor must not vanish early. The unsigned difference stays correct even if the tick count
  // wraps around in between.
  EXPECT_GE(GetTickCount() - moved, 100u);
  EXPECT_EQ(reports, std::vector<bool>({false}));
  EXPECT_EQ(window->GetCursor(), crNone);
  // Checks the Qt cursor as well as the component's property, since that is the one the user sees.
  EXPECT_EQ(kinetra::WidgetOf(window->GetHandle())->cursor().shape(), Qt::BlankCursor);
  window->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(9, 9));
  // Expected straight after the move without handling messages: showing the cursor must not wait
  // for the idle processing that hides it.
  EXPECT_EQ(reports, std::vector<bool>({false, true}));
  EXPECT_EQ(window->GetCursor(), crDefault);
  EXPECT_NE(kinetra::WidgetOf(window->GetHandle())->cursor().shape(), Qt::BlankCursor);
}

TEST(OverlayWindowIdle, DestroyingAWindowGivesBackTheIdleHandlerItReplaced) {
  int previousCalls = 0;
  // Installed before any window exists, so it is the far end of the chain that the windows build.
  Application->OnIdle = [&](TObject*, bool& done) {
    ++previousCalls;
    done = true;
  };
  {
    TForm form(nullptr);
    auto* first = new TDSVideoWindowEx2(&form);
    // Each window puts its own idle handler in front of the one it finds: second calls first, and
    // first calls the application's handler.
    auto* second = new TDSVideoWindowEx2(&form);
    bool done = false;
    Application->OnIdle(nullptr, done);
    EXPECT_EQ(previousCalls, 1);  // the chain reaches the application's handler
    // The second window still refers to the handler of the first. Deleting the first must close
    // the gap, so that the next call reaches the application's handler exactly once.
    delete first;                 // out of the middle of the chain
    Application->OnIdle(nullptr, done);
    EXPECT_EQ(previousCalls, 2);
    delete second;
  }
  // With both windows gone the original handler must be installed again, and a direct call raises
  // the count to 3.
  ASSERT_TRUE(Application->OnIdle);
  bool done = false;
  Application->OnIdle(nullptr, done);
  EXPECT_EQ(previousCalls, 3);
  // The handler counts in a local variable, so it must not stay installed after the test.
  Application->OnIdle = nullptr;
}

TEST(OverlayWindowDesign, ADesignedWindowMakesNoFormAndInstallsNoIdleHandler) {
  TForm form(nullptr);
  // Set before the window is created, because the checks below concern what its constructor does.
  form.SetDesigning(true);
  // Starts from an empty handler, so one that is found afterwards can only come from the window.
  Application->OnIdle = nullptr;
  auto* window = new TDSVideoWindowEx2(&form);
  EXPECT_EQ(window->GetFullScreenForm(), nullptr);
  EXPECT_FALSE(Application->OnIdle);
}

// Without a graph there is no overlay to ask, so the setters and getters work on stored values
// alone.
TEST(OverlayWindowColours, RangesAndStoredValuesOfAnInactiveWindow) {
  TForm form(nullptr);
  auto* window = new TDSVideoWindowEx2(&form);
  TColorControl& c = *window->GetColorControl();
  // Pairs a setter with a value just outside its range or below it, a value at one of its limits,
  // and the exact text of the exception.
  struct Case {
    void (TColorControl::*set)(int);
    int bad, good;
    const char* message;
  };
  for (const Case& k : std::vector<Case>{
           {&TColorControl::SetBrightness, 10001, 10000, "Value 10001 out of range. Value must bee between 0 -> 10.000"},
           {&TColorControl::SetContrast, -1, 20000, "Value -1 out of range. Value must bee between 0 -> 20.000"},
           {&TColorControl::SetHue, 181, -180, "Value 181 out of range. Value must bee between -180 -> 180"},
           {&TColorControl::SetSaturation, 20001, 0, "Value 20001 out of range. Value must bee between 0 -> 20.000"},
           {&TColorControl::SetSharpness, 11, 10, "Value 11 out of range. Value must bee between 0 -> 10"},
           {&TColorControl::SetGamma, 0, 1, "Value 0 out of range. Value must bee between 1 -> 500"},
       }) {
    try {
      (c.*k.set)(k.bad);
      // Reached only if the setter accepted the bad value; the message then names the range that
      // was not enforced.
      ADD_FAILURE() << k.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    (c.*k.set)(k.good);
  }
  // Each of these is a limit of its range, so the limits themselves have to be accepted.
  EXPECT_EQ(c.GetBrightness(), 10000);
  EXPECT_EQ(c.GetContrast(), 20000);
  EXPECT_EQ(c.GetHue(), -180);
  EXPECT_EQ(c.GetSaturation(), 0);
  EXPECT_EQ(c.GetSharpness(), 10);
  EXPECT_EQ(c.GetGamma(), 1);
  TDSVideoWindowEx2Caps& caps = *window->GetCaps();
  EXPECT_FALSE(caps.GetCanOverlay());
  // Before an overlay has been asked, every control counts as available, although there is no
  // overlay yet.
  EXPECT_TRUE(caps.GetCanControlBrigtness() && caps.GetCanControlContrast() && caps.GetCanControlHue() &&
              caps.GetCanControlSaturation() && caps.GetCanControlSharpness() && caps.GetCanControlGamma() &&
              caps.GetCanControlUtilizedColor());
}

TEST(OverlayWindowStreaming, AFormWithTheWindowReadsBackIdentically) {
  // The reader creates components by the class name in the stream, so the class has to be known
  // before reading.
  RegisterClasses({TDSVideoWindowEx2::StaticClass()});
  TForm from(nullptr), into(nullptr);
  from.SetName("FormFrom");
  // Both forms carry the same name, so the name cannot make a difference when one is read from
  // what the other wrote.
  into.SetName("FormFrom");
  auto* a = new TDSVideoWindowEx2(&from);
  a->SetName("Overlay1");
  a->SetParent(&from);
  // Several of these properties are read back under another name: the aspect mode with
  // GetAspectRatio, the zoom with GetDigitalZoom and the top-most flag with GetFullScreenTopMost.
  a->SetAspectMode(rmCrop);
  a->SetAutoHideCursor(1500);
  a->SetZoom(30);
  a->SetTopMost(true);
  a->SetNoScreenSaver(true);
  a->GetColorControl()->SetBrightness(2000);
  a->GetColorControl()->SetHue(-20);
  a->GetColorControl()->SetUtilColor(false);
  a->SetColor(clBtnFace);
  ReadBack(&from, &into);
  // Found by its name in the second form. The cast gives null if the component is missing or has
  // another class, and the ASSERT then stops the test before it is used.
  auto* b = dynamic_cast<TDSVideoWindowEx2*>(into.FindComponent("Overlay1"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAspectRatio(), rmCrop);
  EXPECT_EQ(b->GetAutoHideCursor(), 1500);
  EXPECT_EQ(b->GetDigitalZoom(), 30);
  EXPECT_TRUE(b->GetFullScreenTopMost());
  EXPECT_TRUE(b->GetNoScreenSaver());
  EXPECT_EQ(b->GetColorControl()->GetBrightness(), 2000);
  EXPECT_EQ(b->GetColorControl()->GetHue(), -20);
  EXPECT_FALSE(b->GetColorControl()->GetUtilColor());
  // The system colour has to come back as its symbolic constant and not as the RGB value it stood
  // for when it was written.
  EXPECT_EQ(b->GetColor(), clBtnFace);
}

}  // namespace
}  // namespace components_test
