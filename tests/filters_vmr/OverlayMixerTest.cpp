// The overlay mixer between a decoder and the Video Renderer, over clips made by ffmpeg:
// a screen grab shows the video only inside the renderer's letter-boxed key-coloured
// area, pixel for pixel as ffmpeg decodes it; the colour controls change the grabbed
// pixels; the exclusive-mode callback hears of size and colour key; further inputs lay
// pictures and line-21 captions over the video.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Line21PairSource.h"
#include "RawFrameSource.h"
#include "VmrFixtures.h"
#include "com/Variant.h"
#include "dshow/Errors.h"
#include "dshow/Line21.h"
#include "dshow/OverlayMixer.h"
#include "win32/QtBridge.h"

namespace kinetra::test {
namespace {

// Records the callbacks of the mixer (called on the test's thread here).
class TRecordingOverlayCallback final : public IDDrawExclModeVideoCallback {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDDrawExclModeVideoCallback) {
      *ppv = static_cast<IDDrawExclModeVideoCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count is for checking and does not control lifetime: Release deletes nothing, because the
  // tests keep this object on the stack. It starts at 0, so a final 0 means that each reference
  // taken has been given back.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnUpdateOverlay(BOOL before, DWORD, BOOL, const RECT*, const RECT*, BOOL, const RECT*, const RECT*) override {
    overlayUpdates.push_back(before);
    return S_OK;
  }
  HRESULT OnUpdateColorKey(const COLORKEY* key, DWORD color) override {
    // A null key is recorded as 0, so the entry stays in step with the one in colors.
    keys.push_back(key ? key->HighColorValue : 0);
    colors.push_back(color);
    return S_OK;
  }
  HRESULT OnUpdateSize(DWORD width, DWORD height, DWORD aspectX, DWORD aspectY) override {
    sizes.push_back({width, height, aspectX, aspectY});
    return S_OK;
  }

  ULONG refs = 0;
  std::vector<BOOL> overlayUpdates;
  std::vector<COLORREF> keys;
  std::vector<DWORD> colors;
  std::vector<std::vector<DWORD>> sizes;
};

// A file rendered to the Video Renderer, then an Overlay Mixer added and the graph rewired
// decoder -> Overlay Mixer -> renderer, with the renderer's window at a chosen client size.
struct TOverlayGraph {
  // Setup can stop at several points, and a constructor has no result to return. The interfaces
  // not yet reached then stay null, which is why the tests assert config or exclusive before they
  // use the graph.
  TOverlayGraph(const std::string& clip, REFCLSID mixerClass, IDDrawExclModeVideoCallback* callback = nullptr) {
    graph = NewGraph();
    if (!graph) return;
    // The renderer is added before the file is rendered so that RenderFile can use this instance;
    // the pin lookup below depends on the clip ending there.
    renderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Video Renderer");
    if (!renderer) return;
    const std::u16string name(clip.begin(), clip.end());
    EXPECT_TRUE(SUCCEEDED(graph->RenderFile(name.c_str(), nullptr)));
    ComPtr<IPin> rendererIn = GetInPin(renderer.Get(), 0);
    ComPtr<IPin> upstream;
    if (!rendererIn || FAILED(rendererIn->ConnectedTo(&upstream))) {
      ADD_FAILURE() << "the clip was not rendered to the Video Renderer";
      return;
    }
    mixer = AddNew(graph.Get(), mixerClass, u"Overlay Mixer");
    if (!mixer) return;
    EXPECT_EQ(Query(mixer.Get(), std::addressof(exclusive)), S_OK);
    // The callback is set while the mixer is still unconnected, so it is in place to hear the size
    // that connecting brings.
    if (exclusive && callback) {
      EXPECT_EQ(exclusive->SetCallbackInterface(callback, 0), S_OK);
    }
    // Disconnect on the graph breaks one side of a connection, so both pins need their own call
    // before either can be connected again.
    EXPECT_EQ(graph->Disconnect(rendererIn.Get()), S_OK);
    EXPECT_EQ(graph->Disconnect(upstream.Get()), S_OK);
    mixerIn = PinNamed(mixer.Get(), u"Input0");
    ComPtr<IPin> mixerOut = PinNamed(mixer.Get(), u"Output");
    EXPECT_TRUE(mixerIn && mixerOut);
    if (!mixerIn || !mixerOut) return;
    EXPECT_EQ(graph->Connect(upstream.Get(), mixerIn.Get()), S_OK);
    EXPECT_EQ(graph->Connect(mixerOut.Get(), rendererIn.Get()), S_OK);
    // The aspect mode, colour key and colour controls are reached through the input pin, while the
    // exclusive-mode interface above comes from the filter itself.
    EXPECT_EQ(Query(mixerIn.Get(), std::addressof(config)), S_OK);
    EXPECT_EQ(Query(renderer.Get(), std::addressof(window)), S_OK);
    EXPECT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  }
  ~TOverlayGraph() {
    // Streaming stops first, then the callback is withdrawn. Clearing it lets the mixer drop its
    // reference while the callback object still exists, so a test must declare the callback
    // outside the scope of the graph.
    if (control) control->Stop();
    if (exclusive) exclusive->SetCallbackInterface(nullptr, 0);
  }

  // Sizes the window's client area, pauses and grabs the client area from the screen
  // once the overlay shows in it: the centre pixel lies within the colours around the
  // centre of the renderer's current picture (every aspect mode keeps the centre; scaling
  // blends its neighbours).
  TPicture PauseAndGrab(LONG width, LONG height) {
    // An early return hands back this empty picture, so callers check the width or the pixels
    // before they crop or compare.
    TPicture picture;
    if (!window || !control) return picture;
    // The window is found again by class and this title, so just one graph with such a window
    // should be alive at a time; the tests that loop build and destroy a graph on each pass.
    BSTR caption = SysAllocString(u"Overlay mixer test");
    EXPECT_EQ(window->put_Caption(caption), S_OK);
    SysFreeString(caption);
    const HWND hwnd = FindWindowEx(nullptr, nullptr, u"VideoRenderer", u"Overlay mixer test");
    EXPECT_NE(hwnd, nullptr);
    if (!hwnd) return picture;
    RECT frame, client;
    GetWindowRect(hwnd, &frame);
    GetClientRect(hwnd, &client);
    // SetWindowPosition takes the outer size, so the frame's share is added. With an outer width
    // of 216 and a client width of 200, a wanted client width of 230 gives 230 + 216 - 200 = 246.
    EXPECT_EQ(window->SetWindowPosition(0, 0, width + (frame.right - frame.left) - client.right,
                                        height + (frame.bottom - frame.top) - client.bottom),
              S_OK);
    // Pausing may finish later and then returns S_FALSE, which also counts as success here; the
    // wait below covers the time until a picture is there.
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
    ComPtr<IBasicVideo2> video;
    EXPECT_EQ(Query(renderer.Get(), std::addressof(video)), S_OK);
    LONG size = 0;
    // With a null buffer the call just reports the size needed, and it succeeds once the renderer
    // holds a picture. The second call then fills a buffer of that size.
    EXPECT_TRUE(WaitUntil([&] { return video && video->GetCurrentImage(&size, nullptr) == S_OK; }));
    std::vector<BYTE> packed(static_cast<size_t>(size));
    EXPECT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(packed.data())), S_OK);
    const TPicture current = FromPackedDib(packed.data());
    if (current.pixels.empty()) return picture;
    // The bounds start reversed so that the first pixel sets both. For a 160 x 120 picture the
    // loops cover columns 79 to 81 and rows 59 to 61, giving a lowest and highest value for each
    // colour channel.
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (LONG y = current.height / 2 - 1; y <= current.height / 2 + 1; ++y)
      for (LONG x = current.width / 2 - 1; x <= current.width / 2 + 1; ++x)
        for (int c = 0; c < 3; ++c) {
          low[c] = std::min(low[c], Channel(current.At(x, y), c));
          high[c] = std::max(high[c], Channel(current.At(x, y), c));
        }
    POINT origin{0, 0};
    QImage grab;
    QImage previous;
    POINT previousOrigin{-1, -1};
    int stableGrabs = 0;
    EXPECT_TRUE(WaitUntil([&] {
      // Where Qt shows the client area (a framed window's frame is Qt's own, placed by Qt
      // after the window shows), once Qt has the new size; the same place and pixels in
      // three grabs in a row.
      QWidget* widget = WidgetOf(hwnd);
      if (!widget || widget->width() != width || widget->height() != height) return false;
      const QPoint shown = widget->mapToGlobal(QPoint(0, 0));
      origin = POINT{shown.x(), shown.y()};
      grab = GrabScreen(RECT{origin.x, origin.y, origin.x + width, origin.y + height});
      if (grab.isNull()) return false;
      // The first grab differs from the null image and counts 0, an equal second one gives 1 and
      // an equal third gives 2, which meets the test at the end. Any change of place or pixels
      // starts again at 0. The count is kept before the colour check, so it also grows while the
      // centre still has the wrong colour.
      stableGrabs = grab == previous && origin.x == previousOrigin.x && origin.y == previousOrigin.y ? stableGrabs + 1 : 0;
      previous = grab;
      previousOrigin = origin;
      const QRgb seen = grab.pixel(width / 2, height / 2);
      // Each channel may lie 8 outside the range found in the renderer's picture, which leaves
      // room for rounding in scaling and colour conversion.
      for (int c = 0; c < 3; ++c)
        if (Channel(seen, c) < low[c] - 8 || Channel(seen, c) > high[c] + 8) return false;
      return stableGrabs >= 2;
    }));
    // After a timeout the failure is already recorded, and the last grab, if there is one, is
    // still returned so that the caller's comparisons can show more.
    if (grab.isNull()) return picture;
    grab = grab.convertToFormat(QImage::Format_RGB32);
    picture.width = grab.width();
    picture.height = grab.height();
    // Pixels are stored row by row from the top with the alpha byte masked off, so black is
    // exactly 0, as AllBlack expects.
    for (int y = 0; y < grab.height(); ++y)
      for (int x = 0; x < grab.width(); ++x) picture.pixels.push_back(grab.pixel(x, y) & 0xFFFFFF);
    return picture;
  }

  // Members are released in reverse order, so the graph goes last, after the interfaces taken from
  // it and its filters.
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> renderer, mixer;
  ComPtr<IPin> mixerIn;
  ComPtr<IMixerPinConfig2> config;
  ComPtr<IDDrawExclModeVideo> exclusive;
  ComPtr<IVideoWindow> window;
  ComPtr<IMediaControl> control;
};

// The right and bottom edges are exclusive, so {0, 0, 35, 120} covers columns 0 to 34. A rectangle
// without pixels counts as black.
bool AllBlack(const TPicture& p, const RECT& r) {
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x)
      if (p.At(x, y) != 0) return false;
  return true;
}

TEST(OverlayMixer, TheVideoShowsOnlyInsideTheLetterBoxedKeyArea) {
  const std::string clip = MakeClip("overlay", "testsrc2=size=160x120");
  ASSERT_FALSE(clip.empty());
  for (const GUID* mixerClass : {&CLSID_OverlayMixer, &CLSID_OverlayMixer2}) {
    TOverlayGraph g(clip, *mixerClass);
    ASSERT_TRUE(g.config);
    // 230 x 120: the video fills the height, centred, with bars of 35 on both sides.
    const TPicture grab = g.PauseAndGrab(230, 120);
    // Stops here if no grab was made, since the crops below need a picture of the full size.
    ASSERT_EQ(grab.width, 230);
    EXPECT_GE(Psnr(Crop(grab, {35, 0, 195, 120}), DecodeFirstFrame(clip)), 35.0);
    EXPECT_TRUE(AllBlack(grab, {0, 0, 35, 120}));
    EXPECT_TRUE(AllBlack(grab, {195, 0, 230, 120}));
  }
}

TEST(OverlayMixer, ScaledVideoMatchesFfmpegsScaling) {
  const std::string clip = MakeClip("overlay_scaled", "testsrc2=size=160x120");
  ASSERT_FALSE(clip.empty());
  TOverlayGraph g(clip, CLSID_OverlayMixer);
  ASSERT_TRUE(g.config);
  // 301 x 200: letter-boxed to 266 x 200 at x 17.
  const TPicture grab = g.PauseAndGrab(301, 200);
  ASSERT_EQ(grab.width, 301);
  // Filling 200 rows needs 200 * 160 / 120 = 266.67 columns, cut to 266. The 35 columns left over
  // split into 17 on the left and 18 on the right, so the video covers columns 17 to 282.
  EXPECT_GE(Psnr(Crop(grab, {17, 0, 283, 200}), DecodeFirstFrame(clip, 266, 200)), 35.0);
  EXPECT_TRUE(AllBlack(grab, {0, 0, 17, 200}));
}

TEST(OverlayMixer, StretchAndCropFillTheWindow) {
  const std::string clip = MakeClip("overlay_modes", "testsrc2=size=160x120");
  ASSERT_FALSE(clip.empty());
  for (const AM_ASPECT_RATIO_MODE mode : {AM_ARMODE_STRETCHED, AM_ARMODE_CROP}) {
    TOverlayGraph g(clip, CLSID_OverlayMixer);
    ASSERT_TRUE(g.config);
    // The mode is set while the graph is still stopped, so the first picture shown already uses
    // it.
    ASSERT_EQ(g.config->SetAspectRatioMode(mode), S_OK);
    AM_ASPECT_RATIO_MODE read{};
    ASSERT_EQ(g.config->GetAspectRatioMode(&read), S_OK);
    EXPECT_EQ(read, mode);
    const TPicture grab = g.PauseAndGrab(320, 120);
    ASSERT_EQ(grab.width, 320);
    // The 80 by 120 middle column of the crop is the middle 40 x 60 of the picture
    // doubled; stretched, the picture's full width is squeezed in.
    const TPicture expected = mode == AM_ARMODE_STRETCHED ? DecodeFirstFrame(clip, 320, 120)
                                                          : [&] {
                                                              // For the crop, filling 320 columns doubles the
                                                              // picture to 320 x 240. The window shows 120 of
                                                              // those rows, so 60 are cut above and 60 below,
                                                              // leaving rows 60 to 179.
                                                              const TPicture whole = DecodeFirstFrame(clip, 320, 240);
                                                              return Crop(whole, {0, 60, 320, 180});
                                                            }();
    EXPECT_GE(Psnr(grab, expected), 30.0) << mode;
  }
  TOverlayGraph g(clip, CLSID_OverlayMixer);
  ASSERT_TRUE(g.config);
  // The cast makes a value that names no mode, and the mixer must refuse it instead of storing it.
  EXPECT_EQ(g.config->SetAspectRatioMode(static_cast<AM_ASPECT_RATIO_MODE>(7)), E_INVALIDARG);
}

TEST(OverlayMixer, ColourControlsChangeTheShownPixels) {
  const std::string clip = MakeClip("overlay_colour", "testsrc2=size=160x120");
  ASSERT_FALSE(clip.empty());
  struct Case {
    DWORD flags;
    LONG brightness, saturation, colorEnable;
  };
  const RECT video{35, 0, 195, 120};
  double neutralLuma = 0;
  // The order matters: the first case sets no flag and supplies the mean luma that the later cases
  // are measured against. A new graph for each case keeps one case's controls from reaching the
  // next.
  for (const Case c : {Case{0, 0, 0, 0}, Case{DDCOLOR_BRIGHTNESS, 3000, 0, 0}, Case{DDCOLOR_SATURATION, 0, 0, 0},
                       Case{DDCOLOR_COLORENABLE, 0, 0, 0}}) {
    TOverlayGraph g(clip, CLSID_OverlayMixer);
    ASSERT_TRUE(g.config);
    DDCOLORCONTROL controls{};
    controls.dwSize = sizeof controls;
    // The flags choose which fields count. The neutral case passes zero in each value field, yet
    // the brightness read back must still be 750 because its flag is not set.
    controls.dwFlags = c.flags;
    controls.lBrightness = c.brightness;
    controls.lSaturation = c.saturation;
    controls.lColorEnable = c.colorEnable;
    ASSERT_EQ(g.config->SetOverlaySurfaceColorControls(&controls), S_OK);
    DDCOLORCONTROL read{};
    read.dwSize = sizeof read;
    ASSERT_EQ(g.config->GetOverlaySurfaceColorControls(&read), S_OK);
    // Reading reports all controls as valid, whichever flags were used to set them.
    EXPECT_EQ(read.dwFlags, DDCOLOR_ALL);
    EXPECT_EQ(read.lBrightness, c.flags == DDCOLOR_BRIGHTNESS ? 3000 : 750);
    const TPicture shown = Crop(g.PauseAndGrab(230, 120), video);
    ASSERT_FALSE(shown.pixels.empty());
    if (c.flags == 0) {
      neutralLuma = MeanLuma(shown);
      EXPECT_GE(Psnr(shown, DecodeFirstFrame(clip)), 35.0);
    } else if (c.flags == DDCOLOR_BRIGHTNESS) {
      EXPECT_GT(MeanLuma(shown), neutralLuma + 30);
    } else {
      // Zero saturation and disabled colour must both give grey at an unchanged brightness. A
      // pixel counts as coloured when neighbouring channels differ by more than 2, so 100, 102,
      // 104 still passes as grey.
      int coloured = 0;
      for (uint32_t v : shown.pixels)
        if (std::abs(Channel(v, 0) - Channel(v, 1)) > 2 || std::abs(Channel(v, 1) - Channel(v, 2)) > 2) ++coloured;
      EXPECT_EQ(coloured, 0) << c.flags;
      EXPECT_NEAR(MeanLuma(shown), neutralLuma, 4.0) << c.flags;
    }
  }
}

TEST(OverlayMixer, RefusesColourControlsOutOfRange) {
  const std::string clip = MakeClip("overlay_range", "testsrc2=size=64x48");
  ASSERT_FALSE(clip.empty());
  TOverlayGraph g(clip, CLSID_OverlayMixer);
  ASSERT_TRUE(g.config);
  struct Case {
    DWORD flag;
    LONG value;
  };
  for (const Case c : {Case{DDCOLOR_BRIGHTNESS, 10001}, Case{DDCOLOR_CONTRAST, -1}, Case{DDCOLOR_HUE, 181},
                       Case{DDCOLOR_SATURATION, 20001}, Case{DDCOLOR_SHARPNESS, 11}, Case{DDCOLOR_GAMMA, 0}}) {
    DDCOLORCONTROL controls{};
    controls.dwSize = sizeof controls;
    controls.dwFlags = c.flag;
    // The same value goes into six fields, but the flag selects one, so the refusal is tied to
    // that control. Unselected fields are not range-checked: the neutral case of the colour test
    // passes a gamma of 0 and succeeds.
    controls.lBrightness = controls.lContrast = controls.lHue = controls.lSaturation = controls.lSharpness =
        controls.lGamma = c.value;
    EXPECT_EQ(g.config->SetOverlaySurfaceColorControls(&controls), E_INVALIDARG) << c.flag;
  }
  DDCOLORCONTROL read{};
  read.dwSize = sizeof read;
  ASSERT_EQ(g.config->GetOverlaySurfaceColorControls(&read), S_OK);
  // After six refused calls the starting values must still be there, which shows that a refused
  // call stores nothing.
  EXPECT_EQ(std::vector<LONG>({read.lBrightness, read.lContrast, read.lHue, read.lSaturation, read.lSharpness,
                               read.lGamma, read.lColorEnable}),
            std::vector<LONG>({750, 10000, 0, 10000, 5, 1, 1}));
  // A size smaller than the structure must be refused, so dwSize has to be set before reading as
  // well as before writing.
  read.dwSize = 20;
  EXPECT_EQ(g.config->GetOverlaySurfaceColorControls(&read), E_INVALIDARG);
}

TEST(OverlayMixer, TheCallbackHearsOfSizeAndColourKey) {
  const std::string clip = MakeClip("overlay_callback", "testsrc2=size=96x64");
  ASSERT_FALSE(clip.empty());
  // Declared outside the block so that it outlives the graph, whose destructor still calls into
  // the mixer to clear it.
  TRecordingOverlayCallback callback;
  {
    TOverlayGraph g(clip, CLSID_OverlayMixer, &callback);
    ASSERT_TRUE(g.config);
    // Connecting both pins must announce the size once, not once for each pin.
    ASSERT_EQ(callback.sizes.size(), 1u);
    EXPECT_EQ(callback.sizes[0], std::vector<DWORD>({96, 64, 96, 64}));
    DWORD w = 0, h = 0, ax = 0, ay = 0;
    ASSERT_EQ(g.exclusive->GetNativeVideoProps(&w, &h, &ax, &ay), S_OK);
    EXPECT_EQ(std::vector<DWORD>({w, h, ax, ay}), std::vector<DWORD>({96, 64, 96, 64}));
    COLORKEY key{};
    DWORD color = 0;
    ASSERT_EQ(g.config->GetColorKey(&key, &color), S_OK);
    EXPECT_EQ(key.KeyType, CK_RGB);
    // Red 16, green 0 and blue 16; swapping red and blue gives the same number, so the byte order
    // of the colour does not matter here.
    EXPECT_EQ(key.HighColorValue, 0x100010u);
    // A new key is announced and the renderer paints it: the video still shows.
    COLORKEY green{CK_RGB, 0, RGB(0, 255, 0), RGB(0, 255, 0)};
    ASSERT_EQ(g.config->SetColorKey(&green), S_OK);
    // Green is the single entry: a callback set before connecting is not told the starting key.
    // One set afterwards is, as the late-callback test expects.
    EXPECT_EQ(callback.keys, std::vector<COLORREF>({RGB(0, 255, 0)}));
    EXPECT_EQ(callback.colors, std::vector<DWORD>({RGB(0, 255, 0)}));
    // A palette index is no RGB colour, so this kind of key must be refused.
    COLORKEY index{CK_INDEX, 3, 0, 0};
    EXPECT_EQ(g.config->SetColorKey(&index), E_INVALIDARG);
    const TPicture grab = g.PauseAndGrab(96, 64);
    // The client area has the clip's own size, so there are no bars and the whole grab is
    // compared. Any of the green key left showing would lower the result.
    EXPECT_GE(Psnr(grab, DecodeFirstFrame(clip)), 35.0);
    ASSERT_EQ(g.config->SetAspectRatioMode(AM_ARMODE_STRETCHED), S_OK);
    // Changing the mode is reported as a pair, before and then after. As the list covers the whole
    // test, it also shows that the earlier steps sent no such update.
    EXPECT_EQ(callback.overlayUpdates, std::vector<BOOL>({TRUE, FALSE}));
    EXPECT_EQ(g.exclusive->SetCallbackInterface(&callback, 1), E_INVALIDARG);
  }
  // The graph is gone by now, so each reference the mixer took must have been returned.
  EXPECT_EQ(callback.refs, 0u);
}

TEST(OverlayMixer, TheOutputOnlyConnectsToTheVideoRenderer) {
  const std::string clip = MakeClip("overlay_refuse", "testsrc2=size=64x48");
  ASSERT_FALSE(clip.empty());
  TOverlayGraph g(clip, CLSID_OverlayMixer);
  ASSERT_TRUE(g.config);
  ComPtr<IPin> out = PinNamed(g.mixer.Get(), u"Output");
  ASSERT_TRUE(out);
  // Frees the output first; otherwise the refusal below could come from the pin already being
  // connected and would say nothing about the VMR.
  ASSERT_EQ(g.graph->Disconnect(out.Get()), S_OK);
  ComPtr<IBaseFilter> vmr = AddNew(g.graph.Get(), CLSID_VideoMixingRenderer9, u"VMR9");
  ASSERT_TRUE(vmr);
  // ConnectDirect puts no other filters in between, so the result depends on these two pins alone.
  EXPECT_TRUE(FAILED(g.graph->ConnectDirect(out.Get(), GetInPin(vmr.Get(), 0).Get(), nullptr)));
}

TEST(OverlayMixer, ACallbackSetAfterConnectingHearsTheSizeAtOnce) {
  const std::string clip = MakeClip("overlay_late_callback", "testsrc2=size=96x64");
  ASSERT_FALSE(clip.empty());
  TRecordingOverlayCallback callback;
  {
    TOverlayGraph g(clip, CLSID_OverlayMixer);
    ASSERT_TRUE(g.exclusive);
    ASSERT_EQ(g.exclusive->SetCallbackInterface(&callback, 0), S_OK);
    EXPECT_EQ(callback.sizes, std::vector<std::vector<DWORD>>({{96, 64, 96, 64}}));
    // A callback set on a connected mixer is told both the size and the current key by the call
    // that sets it.
    EXPECT_EQ(callback.keys, std::vector<COLORREF>({0x100010}));
  }
  EXPECT_EQ(callback.refs, 0u);
}

// Lists the pins in the filter's own order, with their connection states in the same order, so a
// test can compare names, positions and states at once. The state list is cleared first and can be
// reused between calls.
std::vector<std::u16string> PinIds(IBaseFilter* filter, std::vector<bool>* connected) {
  std::vector<std::u16string> ids;
  connected->clear();
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return ids;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    LPWSTR id = nullptr;
    if (SUCCEEDED(pin->QueryId(&id))) ids.emplace_back(id);
    // QueryId allocates the string for the caller, so it is freed after the copy; after a failure
    // the pointer is still null, which CoTaskMemFree accepts.
    CoTaskMemFree(id);
    ComPtr<IPin> peer;
    connected->push_back(SUCCEEDED(pin->ConnectedTo(&peer)));
    // Next hands out a counted reference in a raw pointer, so it has to be given back on each
    // pass.
    pin->Release();
  }
  return ids;
}

// The screen's picture of the renderer's window once the graph has run to its end.
TPicture RunAndGrab(TOverlayGraph& g, LONG width, LONG height) {
  // The full run lets the further input deliver all its samples before the grab. Captions need
  // this: the pop-on text appears at EOC, the very last pair.
  EXPECT_TRUE(RunToCompletion(g.graph.Get()));
  return g.PauseAndGrab(width, height);
}

// A picture on the second input covers the left half of the video on the screen: with
// its alpha (ARGB32), or opaque but for the colour key (RGB32). A free input appears
// each time.
TEST(OverlayMixer, ASecondInputIsLaidOverTheVideo) {
  const std::string clip = MakeClip("overlay_layer", "smptebars=size=160x120");
  ASSERT_FALSE(clip.empty());
  // The bars do not move, so the first decoded frame can stand for whichever frame is on screen
  // after the run.
  const TPicture video = DecodeFirstFrame(clip);
  for (const bool withAlpha : {true, false}) {
    SCOPED_TRACE(withAlpha ? "ARGB32" : "RGB32");
    TOverlayGraph g(clip, CLSID_OverlayMixer);
    ASSERT_TRUE(g.config);
    std::vector<bool> connected;
    EXPECT_EQ(PinIds(g.mixer.Get(), &connected), std::vector<std::u16string>({u"Input0", u"Output", u"Input1"}));
    EXPECT_EQ(connected, std::vector<bool>({true, true, false}));
    // 80 x 60, top-down: the left half red, the right half transparent.
    const uint32_t clear = withAlpha ? 0x00FFFFFF : 0x00100010;  // the key 0x100010 as pixels
    std::vector<BYTE> picture;
    for (LONG y = 0; y < 60; ++y)
      for (LONG x = 0; x < 80; ++x) {
        const uint32_t p = x < 40 ? 0xFFFF0000 : clear;
        // Bytes go in from the lowest up, giving blue, green, red, alpha: opaque red 0xFFFF0000
        // becomes 00 00 FF FF.
        picture.insert(picture.end(), {BYTE(p), BYTE(p >> 8), BYTE(p >> 16), BYTE(p >> 24)});
      }
    // The negative height marks the rows as top-down, matching the order in which they were
    // filled.
    const TRawFormat format{withAlpha ? MEDIASUBTYPE_ARGB32 : MEDIASUBTYPE_RGB32, 32, BI_RGB, 80, -60};
    ComPtr<TRawFrameSource> source(new TRawFrameSource(format, picture, 3));
    ASSERT_EQ(g.graph->AddFilter(source.Get(), u"Layer"), S_OK);
    // Connecting directly rules out a converter in between, so the mixer itself must accept this
    // subtype.
    ASSERT_EQ(g.graph->ConnectDirect(GetOutPin(source.Get(), 0).Get(), PinNamed(g.mixer.Get(), u"Input1").Get(),
                                     nullptr),
              S_OK);
    EXPECT_EQ(PinIds(g.mixer.Get(), &connected),
              std::vector<std::u16string>({u"Input0", u"Output", u"Input1", u"Input2"}));
    EXPECT_EQ(connected, std::vector<bool>({true, true, true, false}));
    const TPicture shown = RunAndGrab(g, 160, 120);
    ASSERT_EQ(shown.width, 160);
    // The 80 x 60 layer is doubled to fill 160 x 120, which puts its border at column 80. Columns
    // 78 to 81 are left out of both checks because scaling may blend the two sides there.
    int red = 0;
    for (LONG y = 0; y < 120; ++y)
      for (LONG x = 0; x < 78; ++x)
        if (Channel(shown.At(x, y), 2) > 230 && Channel(shown.At(x, y), 1) < 25 && Channel(shown.At(x, y), 0) < 25)
          ++red;
    EXPECT_EQ(red, 78 * 120);
    EXPECT_GE(Psnr(Crop(shown, {82, 0, 160, 120}), Crop(video, {82, 0, 160, 120})), 35.0);
  }
}

// decoder -> mixer input 0, caption pairs -> Line 21 Decoder -> mixer input 1: the
// screen shows the video with the caption's box and glyphs in row 14 only.
TEST(OverlayMixer, Line21CaptionsShowOverTheVideo) {
  const std::string clip = MakeClip("overlay_line21", "smptebars=size=160x120");
  ASSERT_FALSE(clip.empty());
  const TPicture video = DecodeFirstFrame(clip);
  TOverlayGraph g(clip, CLSID_OverlayMixer);
  ASSERT_TRUE(g.config);
  ComPtr<TLine21PairSource> source(new TLine21PairSource(MEDIASUBTYPE_Line21_BytePair, PairSamples(PopOnPairs())));
  ASSERT_EQ(g.graph->AddFilter(source.Get(), u"Pairs"), S_OK);
  ComPtr<IBaseFilter> decoder = AddNew(g.graph.Get(), CLSID_Line21Decoder, u"Line21 Decoder");
  ASSERT_TRUE(decoder);
  ASSERT_EQ(ConnectFilters(g.graph.Get(), source.Get(), decoder.Get()), S_OK);
  // Connect, unlike ConnectDirect, may add filters between the decoder and the mixer if they share
  // no format.
  ASSERT_EQ(g.graph->Connect(GetOutPin(decoder.Get(), 0).Get(), PinNamed(g.mixer.Get(), u"Input1").Get()), S_OK);
  const TPicture shown = RunAndGrab(g, 160, 120);
  ASSERT_EQ(shown.width, 160);
  // Row 14 of the 320 x 240 caption picture is y 202..216 there: 101..108 here.
  const std::set<LONG> changedRows = RowsThatDiffer(shown, video);
  ASSERT_FALSE(changedRows.empty());
  // The limits allow one row of blending on either side of 101 to 108, and at least six changed
  // rows are needed so that a stray line cannot pass for a caption.
  EXPECT_GE(*changedRows.begin(), 100);
  EXPECT_LE(*changedRows.rbegin(), 109);
  EXPECT_GE(changedRows.size(), 6u);
  // The rows above the caption must still match the plain video, so an opaque caption picture over
  // the whole frame would fail here.
  EXPECT_GE(Psnr(Crop(shown, {0, 0, 160, 99}), Crop(video, {0, 0, 160, 99})), 35.0);
}

}  // namespace
}  // namespace kinetra::test
