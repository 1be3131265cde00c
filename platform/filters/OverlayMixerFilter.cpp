// The Overlay Mixer (CLSID_OverlayMixer, and CLSID_OverlayMixer2 on the same code): one
// video input ("Input0", RGB32 in FORMAT_VideoInfo) with IMixerPinConfig2, and the pin
// "Output" to the Video Renderer (dshow/OverlayMixer.h). Every frame is copied top-down
// into the output sample and given the colour controls (OverlayColor.h); the renderer
// shows it on the screen's overlay behind its key-coloured video area.
//
// Threads and locks: the transform filter's locks, plus FSettingsLock (a leaf lock) over
// the colour key, aspect mode, colour controls, the callback and the renderer's
// IOverlayTarget. The streaming thread copies the colour controls under it once per
// frame. The callback and the renderer are called after the lock is released.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Kinetra/BaseClass/Transform.h"
#include "OverlayColor.h"
#include "com/Unknown.h"
#include "dshow/Errors.h"
#include "dshow/OverlayMixer.h"
#include "dshow/Uuids.h"

namespace {

constexpr COLORREF kDefaultKey = RGB(16, 0, 16);
constexpr LONG kMaxSide = 16384;

const DDCOLORCONTROL kNeutralControls{sizeof(DDCOLORCONTROL), DDCOLOR_ALL, 750, 10000, 0, 10000, 5, 1, 1, 0};

// The input's picture header when the type is RGB32 video the mixer takes.
const BITMAPINFOHEADER* InputHeader(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_RGB32 ||
      mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return nullptr;
  const BITMAPINFOHEADER* h = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (h->biCompression != BI_RGB || h->biBitCount != 32 || h->biWidth <= 0 || h->biWidth > kMaxSide ||
      h->biHeight == 0 || std::labs(h->biHeight) > kMaxSide)
    return nullptr;
  return h;
}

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

class TMixerInputPin final : public TBCTransformInputPin, public IMixerPinConfig2 {
 public:
  TBC_DELEGATING_UNKNOWN

  TMixerInputPin(TOverlayMixerFilter* mixer, HRESULT* hr);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMixerPinConfig || riid == IID_IMixerPinConfig2)
      return GetInterface(static_cast<IMixerPinConfig2*>(this), ppv);
    return TBCTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT QueryId(LPWSTR* id) override { return AMGetWideString(u"Input0", id); }

  HRESULT SetColorKey(COLORKEY* colorKey) override;
  HRESULT GetColorKey(COLORKEY* colorKey, DWORD* color) override;
  HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) override;
  HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) override;
  HRESULT SetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) override;
  HRESULT GetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) override;

 private:
  TOverlayMixerFilter* const FMixer;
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

  TBCBasePin* GetPin(int index) override {
    if (!FPinsCreated.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(FPinCreationLock);
      if (!FPinsCreated.load(std::memory_order_relaxed)) {
        HRESULT hr = S_OK;
        FInput = std::make_unique<TMixerInputPin>(this, &hr);
        FOutput = std::make_unique<TMixerOutputPin>(this, &hr);
        FPinsCreated.store(true, std::memory_order_release);
      }
    }
    if (index == 0) return FInput.get();
    if (index == 1) return FOutput.get();
    return nullptr;
  }

  HRESULT FindPin(LPCWSTR id, IPin** pin) override {
    if (!pin || !id) return E_POINTER;
    const std::u16string_view wanted(id);
    if (wanted == u"Input0" || wanted == u"Output") {
      TBCBasePin* found = GetPin(wanted == u"Output" ? 1 : 0);
      found->AddRef();
      *pin = static_cast<IPin*>(found);
      return S_OK;
    }
    return TBCTransformFilter::FindPin(id, pin);
  }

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
    auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    *vih = *reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat);
    vih->bmiHeader.biHeight = -std::labs(in->biHeight);
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(in->biWidth * 4 * std::labs(in->biHeight));
    *mediaType = AM_MEDIA_TYPE{};
    mediaType->majortype = MEDIATYPE_Video;
    mediaType->subtype = MEDIASUBTYPE_Overlay;
    mediaType->bFixedSizeSamples = TRUE;
    mediaType->lSampleSize = vih->bmiHeader.biSizeImage;
    mediaType->formattype = FORMAT_VideoInfo;
    mediaType->cbFormat = sizeof(VIDEOINFOHEADER);
    mediaType->pbFormat = reinterpret_cast<BYTE*>(vih);
    return S_OK;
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

  HRESULT SetCallbackInterface(IDDrawExclModeVideoCallback* callback, DWORD flags) override {
    if (flags != 0) return E_INVALIDARG;
    ComPtr<IDDrawExclModeVideoCallback> old;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      old = std::exchange(FCallback, ComPtr<IDDrawExclModeVideoCallback>(callback));
    }
    return S_OK;  // the old callback is released here, outside the lock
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
};

TMixerInputPin::TMixerInputPin(TOverlayMixerFilter* mixer, HRESULT* hr)
    : TBCTransformInputPin("Overlay mixer input", mixer, hr, u"Input0"), FMixer(mixer) {}

HRESULT TMixerInputPin::SetColorKey(COLORKEY* colorKey) { return FMixer->SetColorKey(colorKey); }
HRESULT TMixerInputPin::GetColorKey(COLORKEY* colorKey, DWORD* color) { return FMixer->GetColorKey(colorKey, color); }
HRESULT TMixerInputPin::SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) { return FMixer->SetAspectRatioMode(mode); }
HRESULT TMixerInputPin::GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) { return FMixer->GetAspectRatioMode(mode); }
HRESULT TMixerInputPin::SetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) { return FMixer->SetColorControls(c); }
HRESULT TMixerInputPin::GetOverlaySurfaceColorControls(LPDDCOLORCONTROL c) { return FMixer->GetColorControls(c); }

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
