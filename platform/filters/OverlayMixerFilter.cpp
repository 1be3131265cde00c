// The Overlay Mixer (CLSID_OverlayMixer, and CLSID_OverlayMixer2 on the same code): the
// main video input ("Input0", RGB32 in FORMAT_VideoInfo), the pin "Output" to the Video
// Renderer (dshow/OverlayMixer.h) and further inputs ("Input1", ...) for pictures laid
// over the video, such as a line-21 decoder's captions. Every main frame is copied
// top-down into the output sample and given the colour controls (OverlayColor.h); then
// the latest picture of each further input is laid over it (OverlayLayers.h). The
// renderer shows the result on the screen's overlay behind its key-coloured video area.
// Pin order: Input0, Output, Input1, Input2, ...; once the main input and every further
// input are connected a new unconnected one is added (up to kMaxLayers), so a graph
// always finds a free input.
//
// Threads and locks: the transform filter's locks, plus FSettingsLock (a leaf lock) over
// the colour key, aspect mode, colour controls, the callback and the renderer's
// IOverlayTarget. The streaming thread copies the colour controls under it once per
// frame. The callback and the renderer are called after the lock is released. The
// further inputs' pictures are in FLayers (its own leaf lock); their pins are added under
// the filter lock and FPinCreationLock, and never removed before the filter goes.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/Transform.h"
#include "OverlayColor.h"
#include "OverlayLayers.h"
#include "VideoInfoType.h"
#include "com/Unknown.h"
#include "dshow/Errors.h"
#include "dshow/OverlayMixer.h"
#include "dshow/Uuids.h"

namespace {

constexpr COLORREF kDefaultKey = RGB(16, 0, 16);
constexpr LONG kMaxSide = 16384;
constexpr size_t kMaxLayers = 8;

const DDCOLORCONTROL kNeutralControls{sizeof(DDCOLORCONTROL), DDCOLOR_ALL, 750, 10000, 0, 10000, 5, 1, 1, 0};

// The picture header of a type an input takes: 32-bit RGB32 video, or also ARGB32 for
// the further inputs (withAlpha).
const BITMAPINFOHEADER* PictureHeader(const AM_MEDIA_TYPE* mt, bool withAlpha) {
  if (!mt || mt->majortype != MEDIATYPE_Video ||
      (mt->subtype != MEDIASUBTYPE_RGB32 && !(withAlpha && mt->subtype == MEDIASUBTYPE_ARGB32)) ||
      mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return nullptr;
  const BITMAPINFOHEADER* h = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (h->biCompression != BI_RGB || h->biBitCount != 32 || h->biWidth <= 0 || h->biWidth > kMaxSide ||
      h->biHeight == 0 || std::labs(h->biHeight) > kMaxSide)
    return nullptr;
  return h;
}

const BITMAPINFOHEADER* InputHeader(const AM_MEDIA_TYPE* mt) { return PictureHeader(mt, false); }
const BITMAPINFOHEADER* LayerHeader(const AM_MEDIA_TYPE* mt) { return PictureHeader(mt, true); }

bool ControlsValid(const DDCOLORCONTROL& c) {
  const DWORD f = c.dwFlags;
  return (!(f & DDCOLOR_BRIGHTNESS) || (c.lBrightness >= 0 && c.lBrightness <= 10000)) &&
         (!(f & DDCOLOR_CONTRAST) || (c.lContrast >= 0 && c.lContrast <= 20000)) &&
         (!(f & DDCOLOR_HUE) || (c.lHue >= -180 && c.lHue <= 180)) &&
         (!(f & DDCOLOR_SATURATION) || (c.lSaturation >= 0 && c.lSaturation <= 20000)) &&
         (!(f & DDCOLOR_SHARPNESS) || (c.lSharpness >= 0 && c.lSharpness <= 10)) &&
         (!(f & DDCOLOR_GAMMA) || (c.lGamma >= 1 && c.lGamma <= 500)) &&
         (!(f & DDCOLOR_COLORENABLE) || c.lColorEnable == 0 || c.lColorEnable == 1);
}

class TOverlayMixerFilter;

// IMixerPinConfig2 on a mixer input: every setting is the mixer's (TOverlayMixerFilter
// forwards these after its definition).
template <class TPinBase>
class TMixerPin : public TPinBase, public IMixerPinConfig2 {
 public:
  TBC_DELEGATING_UNKNOWN

  template <class... TArgs>
  explicit TMixerPin(TOverlayMixerFilter* mixer, TArgs&&... args) : TPinBase(std::forward<TArgs>(args)...), FMixer(mixer) {}

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMixerPinConfig || riid == IID_IMixerPinConfig2)
      return this->GetInterface(static_cast<IMixerPinConfig2*>(this), ppv);
    return TPinBase::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetColorKey(COLORKEY* colorKey) override;
  HRESULT GetColorKey(COLORKEY* colorKey, DWORD* color) override;
  HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) override;
  HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) override;
  HRESULT SetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) override;
  HRESULT GetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) override;

 protected:
  TOverlayMixerFilter* const FMixer;
};

class TMixerInputPin final : public TMixerPin<TBCTransformInputPin> {
 public:
  TMixerInputPin(TOverlayMixerFilter* mixer, HRESULT* hr);
  HRESULT QueryId(LPWSTR* id) override { return AMGetWideString(u"Input0", id); }
  // The free further input appears once the main one is connected.
  HRESULT CompleteConnect(IPin* receivePin) override;
};

// A further input: its pictures (RGB32 keyed by the mixer's colour key, or ARGB32 with
// alpha) are kept and laid over every main frame. Streaming thread: Receive, without a
// lock but the layers' own.
class TMixerLayerPin final : public TMixerPin<TBCBaseInputPin> {
 public:
  TMixerLayerPin(TOverlayMixerFilter* mixer, size_t layer, HRESULT* hr);

  HRESULT QueryId(LPWSTR* id) override { return AMGetWideString(FId.c_str(), id); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  const std::u16string& Id() const { return FId; }

 private:
  const size_t FLayer;
  const std::u16string FId;
};

class TMixerOutputPin final : public TBCTransformOutputPin {
 public:
  TMixerOutputPin(TBCTransformFilter* mixer, HRESULT* hr)
      : TBCTransformOutputPin("Overlay mixer output", mixer, hr, u"Output") {}
  HRESULT QueryId(LPWSTR* id) override { return AMGetWideString(u"Output", id); }
};

class TOverlayMixerFilter final : public TBCTransformFilter, public IDDrawExclModeVideo {
 public:
  TBC_DELEGATING_UNKNOWN

  TOverlayMixerFilter(TBCClassFactory* factory, IUnknown* controller) : TBCTransformFilter(factory, controller) {}

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDDrawExclModeVideo) return GetInterface(static_cast<IDDrawExclModeVideo*>(this), ppv);
    return TBCTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    return 2 + static_cast<int>(FLayerPins.size());
  }

  TBCBasePin* GetPin(int index) override {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    if (!FPinsCreated.load(std::memory_order_relaxed)) {
      HRESULT hr = S_OK;
      FInput = std::make_unique<TMixerInputPin>(this, &hr);
      FOutput = std::make_unique<TMixerOutputPin>(this, &hr);
      FPinsCreated.store(true, std::memory_order_release);
    }
    if (index == 0) return FInput.get();
    if (index == 1) return FOutput.get();
    if (index >= 2 && static_cast<size_t>(index - 2) < FLayerPins.size())
      return FLayerPins[static_cast<size_t>(index - 2)].get();
    return nullptr;
  }

  HRESULT FindPin(LPCWSTR id, IPin** pin) override {
    if (!pin || !id) return E_POINTER;
    const std::u16string_view wanted(id);
    TBCBasePin* found = nullptr;
    if (wanted == u"Input0" || wanted == u"Output") {
      found = GetPin(wanted == u"Output" ? 1 : 0);
    } else {
      std::lock_guard<std::mutex> lock(FPinCreationLock);
      for (const auto& layer : FLayerPins)
        if (layer->Id() == wanted) found = layer.get();
    }
    if (!found) return TBCTransformFilter::FindPin(id, pin);
    found->AddRef();
    *pin = static_cast<IPin*>(found);
    return S_OK;
  }

  // Control thread: the further inputs stop with the main one.
  HRESULT Stop() override {
    kinetra::TBCAutoLock lock(FcsFilter);
    const HRESULT hr = TBCTransformFilter::Stop();
    std::vector<TMixerLayerPin*> layers;
    {
      std::lock_guard<std::mutex> pinLock(FPinCreationLock);
      for (const auto& layer : FLayerPins) layers.push_back(layer.get());
    }
    for (TMixerLayerPin* layer : layers)
      if (layer->IsConnected()) layer->Inactive();
    return hr;
  }

  // Filter lock held (a pin just connected): adds an input when none is left free.
  void AddFreeInputIfNeeded() {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    for (const auto& layer : FLayerPins)
      if (!layer->IsConnected()) return;
    if (FLayerPins.size() >= kMaxLayers) return;
    HRESULT hr = S_OK;
    FLayerPins.push_back(std::make_unique<TMixerLayerPin>(this, FLayerPins.size(), &hr));
    IncrementPinVersion();
  }

  kinetra::TOverlayLayers& Layers() { return FLayers; }

  // ---- connections (filter lock held) ----

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override {
    return InputHeader(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) override {
    const BITMAPINFOHEADER* in = InputHeader(inType);
    if (!in || !outType || outType->majortype != MEDIATYPE_Video || outType->subtype != MEDIASUBTYPE_Overlay ||
        outType->formattype != FORMAT_VideoInfo || outType->cbFormat < sizeof(VIDEOINFOHEADER) || !outType->pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& out = reinterpret_cast<const VIDEOINFOHEADER*>(outType->pbFormat)->bmiHeader;
    return out.biWidth == in->biWidth && out.biHeight == -std::labs(in->biHeight) && out.biBitCount == 32 &&
                   out.biCompression == BI_RGB
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // One type: the input's size, 32-bit top-down, subtype MEDIASUBTYPE_Overlay.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override {
    if (!mediaType) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
    const BITMAPINFOHEADER* in = InputHeader(inType);
    if (!in) return E_UNEXPECTED;
    VIDEOINFOHEADER vih = *reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat);
    vih.bmiHeader.biHeight = -std::labs(in->biHeight);
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(in->biWidth * 4 * std::labs(in->biHeight));
    return kinetra::MakeVideoInfoType(MEDIASUBTYPE_Overlay, vih, mediaType);
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const BITMAPINFOHEADER* in = InputHeader(InputPin()->GetCurrentMediaType());
    if (!in) return E_UNEXPECTED;
    const LONG size = in->biWidth * 4 * static_cast<LONG>(std::labs(in->biHeight));
    if (request->cBuffers < 1) request->cBuffers = 1;
    if (request->cbBuffer < size) request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size ? E_FAIL : S_OK;
  }

  // The input's size is announced (OnUpdateSize); the renderer learns the layout.
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override {
    if (direction == PINDIR_INPUT) {
      const BITMAPINFOHEADER* in = InputHeader(InputPin()->GetCurrentMediaType());
      if (!in) return E_UNEXPECTED;
      ComPtr<IDDrawExclModeVideoCallback> callback;
      {
        std::lock_guard<std::mutex> lock(FSettingsLock);
        FWidth = static_cast<DWORD>(in->biWidth);
        FHeight = static_cast<DWORD>(std::labs(in->biHeight));
        callback = FCallback;
      }
      if (callback) callback->OnUpdateSize(FWidth, FHeight, FWidth, FHeight);
      return S_OK;
    }
    PIN_INFO info{};
    ComPtr<IOverlayTarget> target;
    if (SUCCEEDED(receivePin->QueryPinInfo(&info)) && info.pFilter) {
      info.pFilter->QueryInterface(IID_IOverlayTarget, target.AsOut());
      info.pFilter->Release();
    }
    // Only the Video Renderer shows the overlay's pictures.
    if (!target) return VFW_E_TYPE_NOT_ACCEPTED;
    COLORREF key;
    AM_ASPECT_RATIO_MODE mode;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      FTarget = target;
      key = FKey;
      mode = FMode;
    }
    return target->SetOverlayLayout(key, mode);
  }

  HRESULT BreakConnect(PIN_DIRECTION direction) override {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (direction == PINDIR_OUTPUT)
      FTarget.Reset();
    else
      FWidth = FHeight = 0;
    return S_OK;
  }

  // Streaming thread, receive lock held.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    const BITMAPINFOHEADER* h = InputHeader(InputPin()->GetCurrentMediaType());
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (!h || FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
    const LONG width = h->biWidth, height = static_cast<LONG>(std::labs(h->biHeight));
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t size = stride * static_cast<size_t>(height);
    if (static_cast<size_t>(std::max<LONG>(in->GetActualDataLength(), 0)) < size ||
        static_cast<size_t>(out->GetSize()) < size)
      return S_FALSE;  // a short sample is not a picture
    for (LONG y = 0; y < height; ++y) {
      const LONG row = h->biHeight > 0 ? height - 1 - y : y;
      std::memcpy(dst + stride * static_cast<size_t>(y), src + stride * static_cast<size_t>(row), stride);
    }
    DDCOLORCONTROL controls;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      controls = FControls;
    }
    kinetra::ApplyColorControls(dst, width, height, stride, controls);
    FLayers.Compose(dst, width, height, stride);
    out->SetActualDataLength(static_cast<LONG>(size));
    return S_OK;
  }

  // ---- settings (any thread) ----

  HRESULT SetColorKey(const COLORKEY* key) {
    if (!key) return E_POINTER;
    if (!(key->KeyType & CK_RGB) || (key->KeyType & CK_INDEX)) return E_INVALIDARG;
    const COLORREF color = key->LowColorValue & 0xFFFFFF;
    const ComPtr<IDDrawExclModeVideoCallback> callback = ChangeLayout(&color, nullptr);
    if (callback) {
      const COLORKEY announced{CK_RGB, 0, color, color};
      callback->OnUpdateColorKey(&announced, color);
    }
    return S_OK;
  }

  HRESULT GetColorKey(COLORKEY* key, DWORD* color) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (key) *key = COLORKEY{CK_RGB, 0, FKey, FKey};
    if (color) *color = FKey;
    return S_OK;
  }

  HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) {
    if (mode != AM_ARMODE_STRETCHED && mode != AM_ARMODE_LETTER_BOX && mode != AM_ARMODE_CROP) return E_INVALIDARG;
    ComPtr<IDDrawExclModeVideoCallback> callback;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      callback = FCallback;
    }
    if (callback) callback->OnUpdateOverlay(TRUE, 0, TRUE, nullptr, nullptr, TRUE, nullptr, nullptr);
    callback = ChangeLayout(nullptr, &mode);
    if (callback) callback->OnUpdateOverlay(FALSE, 0, TRUE, nullptr, nullptr, TRUE, nullptr, nullptr);
    return S_OK;
  }

  HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    *mode = FMode;
    return S_OK;
  }

  HRESULT SetColorControls(const DDCOLORCONTROL* c) {
    if (!c) return E_POINTER;
    if (c->dwSize != sizeof(DDCOLORCONTROL) || !ControlsValid(*c)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    const DWORD f = c->dwFlags;
    if (f & DDCOLOR_BRIGHTNESS) FControls.lBrightness = c->lBrightness;
    if (f & DDCOLOR_CONTRAST) FControls.lContrast = c->lContrast;
    if (f & DDCOLOR_HUE) FControls.lHue = c->lHue;
    if (f & DDCOLOR_SATURATION) FControls.lSaturation = c->lSaturation;
    if (f & DDCOLOR_SHARPNESS) FControls.lSharpness = c->lSharpness;
    if (f & DDCOLOR_GAMMA) FControls.lGamma = c->lGamma;
    if (f & DDCOLOR_COLORENABLE) FControls.lColorEnable = c->lColorEnable;
    return S_OK;
  }

  HRESULT GetColorControls(DDCOLORCONTROL* c) {
    if (!c) return E_POINTER;
    if (c->dwSize != sizeof(DDCOLORCONTROL)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    *c = FControls;
    return S_OK;
  }

  // ---- IDDrawExclModeVideo ----

  HRESULT GetNativeVideoProps(DWORD* width, DWORD* height, DWORD* aspectX, DWORD* aspectY) override {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (!FWidth || !FHeight) return VFW_E_NOT_CONNECTED;
    if (width) *width = FWidth;
    if (height) *height = FHeight;
    if (aspectX) *aspectX = FWidth;
    if (aspectY) *aspectY = FHeight;
    return S_OK;
  }

  // A callback set while the input is connected hears the colour key and the size at
  // once, as one set before the connection does when it connects.
  HRESULT SetCallbackInterface(IDDrawExclModeVideoCallback* callback, DWORD flags) override {
    if (flags != 0) return E_INVALIDARG;
    ComPtr<IDDrawExclModeVideoCallback> old;
    const ComPtr<IDDrawExclModeVideoCallback> installed(callback);
    DWORD width, height;
    COLORREF key;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      old = std::exchange(FCallback, installed);
      width = FWidth;
      height = FHeight;
      key = FKey;
    }
    if (installed && width && height) {
      const COLORKEY announced{CK_RGB, 0, key, key};
      installed->OnUpdateColorKey(&announced, key);
      installed->OnUpdateSize(width, height, width, height);
    }
    return S_OK;  // the old callback is released here, outside the lock
  }

  COLORREF Key() {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FKey;
  }

 private:
  // Stores a new key or mode (null: unchanged), tells the renderer (no lock held) and
  // returns the callback to announce the change to.
  ComPtr<IDDrawExclModeVideoCallback> ChangeLayout(const COLORREF* key, const AM_ASPECT_RATIO_MODE* mode) {
    ComPtr<IDDrawExclModeVideoCallback> callback;
    ComPtr<IOverlayTarget> target;
    COLORREF newKey;
    AM_ASPECT_RATIO_MODE newMode;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      if (key) FKey = *key;
      if (mode) FMode = *mode;
      newKey = FKey;
      newMode = FMode;
      callback = FCallback;
      target = FTarget;
    }
    if (target) target->SetOverlayLayout(newKey, newMode);
    return callback;
  }

  std::mutex FSettingsLock;
  COLORREF FKey = kDefaultKey;
  AM_ASPECT_RATIO_MODE FMode = AM_ARMODE_LETTER_BOX;
  DDCOLORCONTROL FControls = kNeutralControls;
  DWORD FWidth = 0, FHeight = 0;  // of the connected input
  ComPtr<IDDrawExclModeVideoCallback> FCallback;
  ComPtr<IOverlayTarget> FTarget;
  kinetra::TOverlayLayers FLayers;
  std::vector<std::unique_ptr<TMixerLayerPin>> FLayerPins;  // under FPinCreationLock
};

template <class TPinBase>
HRESULT TMixerPin<TPinBase>::SetColorKey(COLORKEY* colorKey) {
  return FMixer->SetColorKey(colorKey);
}
template <class TPinBase>
HRESULT TMixerPin<TPinBase>::GetColorKey(COLORKEY* colorKey, DWORD* color) {
  return FMixer->GetColorKey(colorKey, color);
}
template <class TPinBase>
HRESULT TMixerPin<TPinBase>::SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) {
  return FMixer->SetAspectRatioMode(mode);
}
template <class TPinBase>
HRESULT TMixerPin<TPinBase>::GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) {
  return FMixer->GetAspectRatioMode(mode);
}
template <class TPinBase>
HRESULT TMixerPin<TPinBase>::SetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) {
  return FMixer->SetColorControls(c);
}
template <class TPinBase>
HRESULT TMixerPin<TPinBase>::GetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) {
  return FMixer->GetColorControls(c);
}

TMixerInputPin::TMixerInputPin(TOverlayMixerFilter* mixer, HRESULT* hr)
    : TMixerPin(mixer, "Overlay mixer input", mixer, hr, u"Input0") {}

HRESULT TMixerInputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = TBCTransformInputPin::CompleteConnect(receivePin);
  if (SUCCEEDED(hr)) FMixer->AddFreeInputIfNeeded();
  return hr;
}

// "Input1" for the first further input (at most kMaxLayers of them, one digit).
std::u16string LayerPinName(size_t layer) { return u"Input" + std::u16string(1, static_cast<char16_t>(u'1' + layer)); }

TMixerLayerPin::TMixerLayerPin(TOverlayMixerFilter* mixer, size_t layer, HRESULT* hr)
    : TMixerPin(mixer, "Overlay mixer further input", mixer, mixer->FcsFilter, hr, LayerPinName(layer)),
      FLayer(layer),
      FId(LayerPinName(layer)) {}

HRESULT TMixerLayerPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  return LayerHeader(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TMixerLayerPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = TBCBaseInputPin::CompleteConnect(receivePin);
  if (SUCCEEDED(hr)) FMixer->AddFreeInputIfNeeded();
  return hr;
}

HRESULT TMixerLayerPin::BreakConnect() {
  FMixer->Layers().Clear(FLayer);
  return TBCBaseInputPin::BreakConnect();
}

HRESULT TMixerLayerPin::Receive(IMediaSample* sample) {
  HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  if (SampleProps()->dwStreamId != AM_STREAM_MEDIA) return S_OK;
  const BITMAPINFOHEADER* h = LayerHeader(GetCurrentMediaType());
  BYTE* data = nullptr;
  if (!h || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  const LONG width = h->biWidth, height = static_cast<LONG>(std::labs(h->biHeight));
  const size_t size = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)) < size) return S_OK;  // not a picture
  FMixer->Layers().Store(FLayer, reinterpret_cast<const uint32_t*>(data), width, height, h->biHeight > 0,
                         GetCurrentMediaType()->subtype == MEDIASUBTYPE_ARGB32, FMixer->Key());
  return S_OK;
}

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kOverlayType = {&MEDIATYPE_Video, &MEDIASUBTYPE_Overlay};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input0"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kOverlayType},
};

// Never picked by intelligent connection: applications insert the mixer themselves.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TOverlayMixerFilter>, "Overlay Mixer", CLSID_OverlayMixer,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kPins);
const TBCClassFactory* const kFactory2 =
    new TBCClassFactory(CreateFromFactory<TOverlayMixerFilter>, "Overlay Mixer2", CLSID_OverlayMixer2,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kPins);

}  // namespace
