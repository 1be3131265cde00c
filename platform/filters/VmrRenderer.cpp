// The mixing renderer (CLSID_VideoMixingRenderer9, and the first-generation
// CLSID_VideoMixingRenderer on the same code and interfaces) on TBCBaseVideoRenderer: its first
// input ("In") is scheduled against the graph's clock with the video renderer's quality
// management; the further inputs ("In1" .. "In15", made by SetNumberOfStreams) keep
// their latest picture, which is composed into each frame of the first. The composition
// (TVmrMixer) is presented by mode: windowless into the client area of the clipping
// window, renderless to the application's allocator and presenter, windowed in the
// renderer's own window with IVideoWindow and IBasicVideo2 (RendererWindowParts.h, shared
// with the classic renderer; answered only in windowed mode).
//
// Threads and locks: as TBCBaseVideoRenderer. The configuration, the window state and
// the allocator are guarded by FStateLock, a leaf lock below the filter lock, never held
// while the application's allocator or a window function is called. The streaming
// thread composes and presents inside RenderSampleData (filter and sample locks held); a
// mixer bitmap changed while not running is composed and presented by the calling thread
// under the filter lock. RepaintVideo and GetCurrentImage read the last composition
// through the mixer's lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "RendererWindowParts.h"
#include "VmrMixer.h"
#include "VmrSurface.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"
#include "dshow/Vmr9.h"

namespace {

using kinetra::TVmrImage;
using kinetra::TVmrMixer;
using kinetra::TVmrStreamFormat;

class TVmr9Filter;

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

std::u16string PinName(DWORD stream) {
  const std::string digits = std::to_string(stream);
  return u"In" + std::u16string(digits.begin(), digits.end());
}

// A further input stream: its pictures go to the mixer as they come.
class TVmrStreamPin final : public TBCBaseInputPin {
 public:
  TVmrStreamPin(TVmr9Filter* filter, DWORD stream, HRESULT* hr);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT BreakConnect() override;
  // Streaming thread of this input; no lock but the mixer's.
  HRESULT Receive(IMediaSample* sample) override;

 private:
  TVmr9Filter* const FVmr;
  const DWORD FStream;
};

// IVMRSurfaceAllocatorNotify9, a part of the filter (its NotifyEvent would hide the
// filter's own).
class TAllocatorNotifyPart final : public IVMRSurfaceAllocatorNotify9 {
 public:
  explicit TAllocatorNotifyPart(TVmr9Filter* filter) : FVmr(filter) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT AdviseSurfaceAllocator(DWORD_PTR userId, IVMRSurfaceAllocator9* allocator) override;
  HRESULT AllocateSurfaceHelper(VMR9AllocationInfo* info, DWORD* buffers, IVMRSurface9** surfaces) override;
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  TVmr9Filter* const FVmr;
};

class TVmr9Filter final : public kinetra::TWindowedRenderer,
                          public IVMRFilterConfig9,
                          public IVMRWindowlessControl9,
                          public IVMRAspectRatioControl9,
                          public IVMRMixerControl9,
                          public IVMRMixerBitmap9 {
 public:
  TBC_DELEGATING_UNKNOWN

  TVmr9Filter(TBCClassFactory* factory, IUnknown* controller)
      : TWindowedRenderer(factory->FClassID, factory->FName, controller, &FConstructResult) {
    FWindow.OnClose = [this] { NotifyEvent(EC_USERABORT, 0, 0); };
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVMRFilterConfig9) return GetInterface(static_cast<IVMRFilterConfig9*>(this), ppv);
    if (riid == IID_IVMRWindowlessControl9) return GetInterface(static_cast<IVMRWindowlessControl9*>(this), ppv);
    if (riid == IID_IVMRAspectRatioControl9) return GetInterface(static_cast<IVMRAspectRatioControl9*>(this), ppv);
    if (riid == IID_IVMRMixerControl9) return GetInterface(static_cast<IVMRMixerControl9*>(this), ppv);
    if (riid == IID_IVMRMixerBitmap9) return GetInterface(static_cast<IVMRMixerBitmap9*>(this), ppv);
    if (riid == IID_IVMRSurfaceAllocatorNotify9)
      return GetInterface(static_cast<IVMRSurfaceAllocatorNotify9*>(&FAllocatorNotify), ppv);
    // The window's interfaces only in windowed mode.
    if ((riid == IID_IVideoWindow || riid == IID_IBasicVideo || riid == IID_IBasicVideo2) &&
        Mode() == VMR9Mode_Windowed) {
      if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(&FVideoWindow), ppv);
      return GetInterface(static_cast<IBasicVideo2*>(&FBasicVideo), ppv);
    }
    return TBCBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- pins ----

  int GetPinCount() override {
    kinetra::TBCAutoLock lock(Lock());
    return 1 + static_cast<int>(FExtraPins.size());
  }

  TBCBasePin* GetPin(int index) override {
    if (index == 0) return TBCBaseVideoRenderer::GetPin(0);
    kinetra::TBCAutoLock lock(Lock());
    if (index < 1 || index > static_cast<int>(FExtraPins.size())) return nullptr;
    return FExtraPins[static_cast<size_t>(index - 1)].get();
  }

  HRESULT FindPin(LPCWSTR id, IPin** pin) override {
    if (!id || !pin) return E_POINTER;
    {
      kinetra::TBCAutoLock lock(Lock());
      for (const auto& p : FExtraPins)
        if (p->Name() == id) return p->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin));
    }
    return TBCBaseVideoRenderer::FindPin(id, pin);
  }

  // ---- connection of the first stream (filter lock held) ----

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TVmrStreamFormat format;
    return kinetra::VmrStreamFormatOf(mediaType, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TVmrStreamFormat format;
    if (!kinetra::VmrStreamFormatOf(mediaType, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    FMixer.SetFormat(0, format);
    if (mediaType->formattype == FORMAT_VideoInfo) {
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, mediaType->pbFormat, sizeof vih);
      FAvgTimePerFrame = vih.AvgTimePerFrame;
    }
    return S_OK;
  }

  HRESULT CompleteConnect(IPin* receivePin) override {
    HRESULT hr = TBCBaseVideoRenderer::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    hr = ConnectPresenter();
    if (FAILED(hr)) return hr;
    // Windowed: the window takes the video's size when it has no owner.
    const SIZE size = FMixer.NativeSize();
    if (Mode() == VMR9Mode_Windowed) FitWindowTo(size.cx, size.cy);
    NotifyEvent(EC_VMR_RENDERDEVICE_SET, VMR_RENDER_DEVICE_SYSMEM, 0);
    return S_OK;
  }

  // The composed video as the connection's video of the window's interfaces.
  bool ConnectedVideo(VIDEOINFOHEADER* vih) override {
    kinetra::TBCAutoLock lock(Lock());
    const SIZE size = FMixer.NativeSize();
    if (size.cx == 0) return false;
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = FAvgTimePerFrame;
    vih->bmiHeader = kinetra::Rgb32Header(size.cx, -size.cy);
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(size.cx) * 4 * static_cast<DWORD>(size.cy);
    return true;
  }

  HRESULT BreakConnect() override {
    DisconnectPresenter();
    FMixer.ClearFormat(0);
    return TBCBaseVideoRenderer::BreakConnect();
  }

  HRESULT OnStartStreaming() override {
    if (const auto [presenter, id] = Presenter(); presenter) presenter->StartPresenting(id);
    return TBCBaseVideoRenderer::OnStartStreaming();
  }

  HRESULT OnStopStreaming() override {
    if (const auto [presenter, id] = Presenter(); presenter) presenter->StopPresenting(id);
    return TBCBaseVideoRenderer::OnStopStreaming();
  }

  // A pause shows its first picture at once (streaming thread, both locks held).
  HRESULT OnReceiveFirstSample(IMediaSample* sample) override { return RenderSampleData(sample); }

  // Streaming thread, filter and sample locks held.
  HRESULT RenderSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    if (!FMixer.SetPicture(0, data, length)) return S_OK;  // a short sample is not a picture
    if (FMixer.Compose()) Present(sample);
    return S_OK;
  }

  // Further pins: a picture of stream k (k >= 1).
  void StreamPicture(DWORD stream, const BYTE* data, size_t length) { FMixer.SetPicture(stream, data, length); }
  TVmrMixer& Mixer() { return FMixer; }

  // ---- IVMRFilterConfig9 ----

  HRESULT SetImageCompositor(IUnknown*) override { return E_NOTIMPL; }

  HRESULT SetNumberOfStreams(DWORD maxStreams) override {
    if (maxStreams < 1 || maxStreams > VMR9_MAX_STREAMS) return E_INVALIDARG;
    kinetra::TBCAutoLock lock(Lock());
    if (FMixing || AnyPinConnected()) return VFW_E_WRONG_STATE;
    std::vector<std::unique_ptr<TVmrStreamPin>> pins;
    for (DWORD k = 1; k < maxStreams; ++k) {
      HRESULT hr = S_OK;
      auto pin = std::make_unique<TVmrStreamPin>(this, k, &hr);
      if (FAILED(hr)) return hr;
      pins.push_back(std::move(pin));
    }
    FExtraPins = std::move(pins);
    FMixing = true;
    IncrementPinVersion();
    return S_OK;
  }

  HRESULT GetNumberOfStreams(DWORD* maxStreams) override {
    if (!maxStreams) return E_POINTER;
    kinetra::TBCAutoLock lock(Lock());
    if (!FMixing) return VFW_E_VMR_NOT_IN_MIXER_MODE;
    *maxStreams = 1 + static_cast<DWORD>(FExtraPins.size());
    return S_OK;
  }

  HRESULT SetRenderingPrefs(DWORD flags) override {
    if (flags & ~RenderPrefs9_Mask) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FStateLock);
    FPrefs = flags;
    return S_OK;
  }

  HRESULT GetRenderingPrefs(DWORD* flags) override {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *flags = FPrefs;
    return S_OK;
  }

  HRESULT SetRenderingMode(DWORD mode) override {
    if (mode != VMR9Mode_Windowed && mode != VMR9Mode_Windowless && mode != VMR9Mode_Renderless) return E_INVALIDARG;
    kinetra::TBCAutoLock filterLock(Lock());
    if (AnyPinConnected()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> lock(FStateLock);
    if (mode == FMode) return S_OK;
    if (FMode != VMR9Mode_Windowed) return VFW_E_WRONG_STATE;  // chosen once
    FMode = mode;
    return S_OK;
  }

  HRESULT GetRenderingMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = Mode();
    return S_OK;
  }

  // ---- IVMRWindowlessControl9 and IVMRAspectRatioControl9 ----

  HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) override {
    if ((!width) != (!height) || (!arWidth) != (!arHeight)) return E_POINTER;
    const SIZE size = FMixer.NativeSize();
    if (size.cx == 0) return VFW_E_NOT_CONNECTED;
    if (width) *width = size.cx, *height = size.cy;
    if (arWidth) *arWidth = size.cx, *arHeight = size.cy;  // square pixels
    return S_OK;
  }

  HRESULT GetMinIdealVideoSize(LONG* width, LONG* height) override {
    if (!width || !height) return E_POINTER;
    return GetNativeVideoSize(width, height, nullptr, nullptr);
  }

  HRESULT GetMaxIdealVideoSize(LONG* width, LONG* height) override { return GetMinIdealVideoSize(width, height); }

  HRESULT SetVideoPosition(const RECT* source, const RECT* dest) override {
    if (!source && !dest) return E_POINTER;
    auto bad = [](const RECT* r) { return r && (r->right < r->left || r->bottom < r->top); };
    if (bad(source) || bad(dest) || (source && (source->left < 0 || source->top < 0))) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      if (source) FSource = *source;
      if (dest) FDest = *dest;
    }
    Repaint();
    return S_OK;
  }

  HRESULT GetVideoPosition(RECT* source, RECT* dest) override {
    if (!source && !dest) return E_POINTER;
    const SIZE size = FMixer.NativeSize();
    std::lock_guard<std::mutex> lock(FStateLock);
    if (source) *source = Empty(FSource) ? RECT{0, 0, size.cx, size.cy} : FSource;
    if (dest) *dest = FDest;
    return S_OK;
  }

  HRESULT GetAspectRatioMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *mode = FAspectMode;
    return S_OK;
  }

  HRESULT SetAspectRatioMode(DWORD mode) override {
    if (mode != VMR9ARMode_None && mode != VMR9ARMode_LetterBox) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      FAspectMode = mode;
    }
    Repaint();
    return S_OK;
  }

  HRESULT SetVideoClippingWindow(HWND window) override {
    if (window && !IsWindow(window)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FMode != VMR9Mode_Windowless) return VFW_E_WRONG_STATE;
    FClipWindow = window;
    return S_OK;
  }

  HRESULT RepaintVideo(HWND window, HDC dc) override {
    if (!window || !dc) return E_POINTER;
    if (Mode() != VMR9Mode_Windowless) return VFW_E_WRONG_STATE;
    return PaintInto(window, dc) ? S_OK : S_FALSE;
  }

  HRESULT DisplayModeChanged() override { return S_OK; }

  HRESULT GetCurrentImage(BYTE** dib) override {
    if (!dib) return E_POINTER;
    *dib = nullptr;
    HRESULT hr = E_UNEXPECTED;
    FMixer.WithOutput([&](const TVmrImage& image) {
      const size_t stride = static_cast<size_t>(image.width) * 4;
      const size_t bits = stride * static_cast<size_t>(image.height);
      BYTE* out = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + bits));
      if (!out) {
        hr = E_OUTOFMEMORY;
        return;
      }
      BITMAPINFOHEADER header = kinetra::Rgb32Header(image.width, image.height);  // bottom-up
      header.biSizeImage = static_cast<DWORD>(bits);
      std::memcpy(out, &header, sizeof header);
      // Rows bottom-up, each pixel's fourth byte 0xFF: the composition's X bytes differ by
      // source (a blended bitmap's are 0, decoded video's 0xFF), and readers of 32-bit
      // bitmaps take a mix of them for transparency.
      auto* rows = reinterpret_cast<uint32_t*>(out + sizeof header);
      for (LONG y = 0; y < image.height; ++y) {
        const uint32_t* from = image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        uint32_t* to = rows + static_cast<size_t>(image.height - 1 - y) * static_cast<size_t>(image.width);
        for (LONG x = 0; x < image.width; ++x) to[x] = from[x] | 0xFF000000u;
      }
      *dib = out;
      hr = S_OK;
    });
    return hr;
  }

  HRESULT SetBorderColor(COLORREF color) override {
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      FBorder = color;
    }
    Repaint();
    return S_OK;
  }

  HRESULT GetBorderColor(COLORREF* color) override {
    if (!color) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *color = FBorder;
    return S_OK;
  }

  // ---- IVMRMixerControl9 ----

  HRESULT SetAlpha(DWORD stream, float alpha) override {
    return StreamExists(stream) ? FMixer.SetAlpha(stream, alpha) : E_INVALIDARG;
  }
  HRESULT GetAlpha(DWORD stream, float* alpha) override {
    return StreamExists(stream) ? FMixer.GetAlpha(stream, alpha) : E_INVALIDARG;
  }
  HRESULT SetZOrder(DWORD stream, DWORD z) override {
    return StreamExists(stream) ? FMixer.SetZOrder(stream, z) : E_INVALIDARG;
  }
  HRESULT GetZOrder(DWORD stream, DWORD* z) override {
    return StreamExists(stream) ? FMixer.GetZOrder(stream, z) : E_INVALIDARG;
  }
  HRESULT SetOutputRect(DWORD stream, const VMR9NormalizedRect* rect) override {
    return StreamExists(stream) ? FMixer.SetOutputRect(stream, rect) : E_INVALIDARG;
  }
  HRESULT GetOutputRect(DWORD stream, VMR9NormalizedRect* rect) override {
    return StreamExists(stream) ? FMixer.GetOutputRect(stream, rect) : E_INVALIDARG;
  }
  HRESULT SetBackgroundClr(COLORREF color) override {
    FMixer.SetBackground(color);
    return S_OK;
  }
  HRESULT GetBackgroundClr(COLORREF* color) override {
    if (!color) return E_POINTER;
    *color = FMixer.Background();
    return S_OK;
  }

  // ---- IVMRMixerBitmap9 ----

  HRESULT SetAlphaBitmap(const VMR9AlphaBitmap* bitmap) override { return ShowBitmapChange(FMixer.SetBitmap(bitmap)); }
  HRESULT UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* bitmap) override {
    return ShowBitmapChange(FMixer.UpdateBitmap(bitmap));
  }
  HRESULT GetAlphaBitmapParameters(VMR9AlphaBitmap* bitmap) override { return FMixer.GetBitmap(bitmap); }

  // ---- renderless mode, through TAllocatorNotifyPart ----

  HRESULT AdviseAllocator(DWORD_PTR userId, IVMRSurfaceAllocator9* allocator) {
    kinetra::TBCAutoLock filterLock(Lock());
    if (AnyPinConnected()) return VFW_E_WRONG_STATE;
    ComPtr<IVMRImagePresenter9> presenter;
    if (allocator && FAILED(allocator->QueryInterface(IID_IVMRImagePresenter9, presenter.AsOut())))
      return E_NOINTERFACE;
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FMode != VMR9Mode_Renderless) return E_FAIL;
    FAllocator = allocator;
    FPresenter = std::move(presenter);
    FUserId = userId;
    return S_OK;
  }

  HRESULT ForwardEvent(LONG code, LONG_PTR param1, LONG_PTR param2) { return NotifyEvent(code, param1, param2); }

 private:
  DWORD Mode() {
    std::lock_guard<std::mutex> lock(FStateLock);
    return FMode;
  }

  HWND ClippingWindow() {
    std::lock_guard<std::mutex> lock(FStateLock);
    return FClipWindow;
  }

  bool StreamExists(DWORD stream) {
    kinetra::TBCAutoLock lock(Lock());
    return stream < 1 + FExtraPins.size();
  }

  // Under the filter lock.
  bool AnyPinConnected() {
    TBCBasePin* first = TBCBaseVideoRenderer::GetPin(0);
    if (first && first->IsConnected()) return true;
    return std::any_of(FExtraPins.begin(), FExtraPins.end(), [](const auto& p) { return p->IsConnected(); });
  }

  std::pair<ComPtr<IVMRImagePresenter9>, DWORD_PTR> Presenter() {
    std::lock_guard<std::mutex> lock(FStateLock);
    return {FPresenter, FUserId};
  }

  // The composition by mode; sample (null for a repaint) gives the presentation's times.
  // Under the filter lock: the streaming thread, or a repaint of the control thread.
  void Present(IMediaSample* sample) {
    switch (Mode()) {
      case VMR9Mode_Windowless:
        if (const HWND clip = ClippingWindow()) PaintInto(clip, nullptr);
        break;
      case VMR9Mode_Renderless:
        PresentToAllocator(sample);
        break;
      default:
        PresentInWindow();
        break;
    }
  }

  // A bitmap changed while the video does not run shows at once over the current pictures
  // (running, the next frame shows it). The filter lock keeps the streaming thread's
  // presentation out meanwhile.
  HRESULT ShowBitmapChange(HRESULT hr) {
    if (FAILED(hr)) return hr;
    kinetra::TBCAutoLock lock(Lock());
    if (GetRealState() != State_Running && FMixer.Compose()) Present(nullptr);
    return hr;
  }

  // Renderless: the allocator makes its surfaces for the connected size.
  HRESULT ConnectPresenter() {
    ComPtr<IVMRSurfaceAllocator9> allocator;
    DWORD_PTR id = 0;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      if (FMode != VMR9Mode_Renderless) return S_OK;
      allocator = FAllocator;
      id = FUserId;
    }
    if (!allocator) return VFW_E_VMR_NO_AP_SUPPLIED;
    const SIZE size = FMixer.NativeSize();
    VMR9AllocationInfo info{};
    info.dwWidth = static_cast<DWORD>(size.cx);
    info.dwHeight = static_cast<DWORD>(size.cy);
    info.Format = VMR9Format_X8R8G8B8;
    info.MinBuffers = 1;
    info.szAspectRatio = size;
    info.szNativeSize = size;
    DWORD buffers = 1;
    const HRESULT hr = allocator->InitializeDevice(id, &info, &buffers);
    if (SUCCEEDED(hr)) FDeviceReady = true;
    return hr;
  }

  void DisconnectPresenter() {
    if (!FDeviceReady) return;
    FDeviceReady = false;
    ComPtr<IVMRSurfaceAllocator9> allocator;
    DWORD_PTR id = 0;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      allocator = FAllocator;
      id = FUserId;
    }
    if (allocator) allocator->TerminateDevice(id);
  }

  void PresentToAllocator(IMediaSample* sample) {
    ComPtr<IVMRSurfaceAllocator9> allocator;
    ComPtr<IVMRImagePresenter9> presenter;
    DWORD_PTR id = 0;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      allocator = FAllocator;
      presenter = FPresenter;
      id = FUserId;
    }
    if (!allocator || !presenter || !FDeviceReady) return;
    ComPtr<IVMRSurface9> surface;
    if (FAILED(allocator->GetSurface(id, 0, 0, &surface)) || !surface) return;
    VMR9SurfaceDesc desc{};
    VMR9LockedRect locked{};
    if (FAILED(surface->GetDesc(&desc)) || desc.Format != VMR9Format_X8R8G8B8) return;
    if (FAILED(surface->LockRect(&locked, nullptr, 0))) return;
    RECT shown{};
    FMixer.WithOutput([&](const TVmrImage& image) {
      const LONG w = std::min<LONG>(image.width, static_cast<LONG>(desc.Width));
      const LONG h = std::min<LONG>(image.height, static_cast<LONG>(desc.Height));
      for (LONG y = 0; y < h; ++y)
        std::memcpy(static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(locked.Pitch) * y,
                    image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width),
                    static_cast<size_t>(w) * 4);
      shown = RECT{0, 0, w, h};
    });
    surface->UnlockRect();
    VMR9PresentationInfo info{};
    info.lpSurf = surface.Get();
    if (sample && sample->GetTime(&info.rtStart, &info.rtEnd) == S_OK) info.dwFlags |= VMR9Sample_TimeValid;
    info.szAspectRatio = SIZE{shown.right, shown.bottom};
    info.rcSrc = info.rcDst = shown;
    presenter->PresentImage(id, &info);
  }

  // Windowless: the composition into the destination of window (dc: a device context of
  // it, or null to take one), letterboxed when asked, the rest of the destination in the
  // border colour. False when there is nothing to paint.
  bool PaintInto(HWND window, HDC dc) {
    RECT source, dest;
    DWORD aspect, prefs;
    COLORREF border;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      source = FSource;
      dest = FDest;
      aspect = FAspectMode;
      prefs = FPrefs;
      border = FBorder;
    }
    if (Empty(dest)) GetClientRect(window, &dest);
    const HDC target = dc ? dc : GetDC(window);
    if (!target) return false;
    const SIZE native = FMixer.NativeSize();
    RECT src = source;
    if (Empty(src)) src = RECT{0, 0, native.cx, native.cy};
    src.right = std::min(src.right, native.cx);
    src.bottom = std::min(src.bottom, native.cy);
    RECT picture = dest;
    const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    const LONG sw = src.right - src.left, sh = src.bottom - src.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
      if (!dc) ReleaseDC(window, target);
      return false;
    }
    if (aspect == VMR9ARMode_LetterBox) {
      if (static_cast<int64_t>(dw) * sh > static_cast<int64_t>(dh) * sw) {
        const LONG w = static_cast<LONG>(static_cast<int64_t>(dh) * sw / sh);
        picture.left = dest.left + (dw - w) / 2;
        picture.right = picture.left + w;
      } else {
        const LONG h = static_cast<LONG>(static_cast<int64_t>(dw) * sh / sw);
        picture.top = dest.top + (dh - h) / 2;
        picture.bottom = picture.top + h;
      }
      if (!(prefs & RenderPrefs9_DoNotRenderBorder)) {
        kinetra::FillOutside(target, dest, picture, border);
      }
    }
    const LONG pw = picture.right - picture.left, ph = picture.bottom - picture.top;
    // Scaled by the mixer (a better filter than the device context's), drawn 1:1.
    const bool painted = FMixer.WithScaledOutput(src, pw, ph, [&](const TVmrImage& image) {
      BITMAPINFO bi{};
      bi.bmiHeader = kinetra::Rgb32Header(image.width, -image.height);
      StretchDIBits(target, picture.left, picture.top, pw, ph, 0, 0, pw, ph, image.pixels.data(), &bi, DIB_RGB_COLORS,
                    SRCCOPY);
    });
    if (!dc) ReleaseDC(window, target);
    return painted;
  }

  // Windowed, with a composed video.
  bool ShowsVideo() override { return Mode() == VMR9Mode_Windowed && FMixer.NativeSize().cx != 0; }

  // Windowed: the composition in the renderer's own window.
  void PresentInWindow() {
    FMixer.WithOutput([&](const TVmrImage& image) {
      kinetra::TPictureFormat format;
      format.header = kinetra::Rgb32Header(image.width, -image.height);
      if (FWindowFormat.biWidth != image.width || FWindowFormat.biHeight != -image.height) {
        FWindow.SetFormat(format);
        FWindowFormat = format.header;
      }
      FWindow.SetPicture(reinterpret_cast<const BYTE*>(image.pixels.data()), image.pixels.size() * 4);
    });
    FWindow.Draw();
  }

  // A change of position or border shows at once in windowless mode.
  void Repaint() {
    if (Mode() != VMR9Mode_Windowless) return;
    if (const HWND clip = ClippingWindow()) PaintInto(clip, nullptr);
  }

  HRESULT FConstructResult = S_OK;
  TVmrMixer FMixer{VMR9_MAX_STREAMS};
  TAllocatorNotifyPart FAllocatorNotify{this};
  // Under the filter lock.
  std::vector<std::unique_ptr<TVmrStreamPin>> FExtraPins;
  bool FMixing = false;
  bool FDeviceReady = false;
  REFERENCE_TIME FAvgTimePerFrame = 0;
  // Under FStateLock.
  std::mutex FStateLock;
  DWORD FMode = VMR9Mode_Windowed;
  DWORD FPrefs = 0;
  HWND FClipWindow = nullptr;
  RECT FSource{};
  RECT FDest{};
  DWORD FAspectMode = VMR9ARMode_None;
  COLORREF FBorder = 0;
  ComPtr<IVMRSurfaceAllocator9> FAllocator;
  ComPtr<IVMRImagePresenter9> FPresenter;
  DWORD_PTR FUserId = 0;
  // Windowed mode, under the filter lock (the streaming thread, or a bitmap repaint).
  BITMAPINFOHEADER FWindowFormat{};
  kinetra::TVideoWindowPart FVideoWindow{this, this};
  kinetra::TBasicVideoPart FBasicVideo{this, this};
};

// ---- further input pins --------------------------------------------------------------

TVmrStreamPin::TVmrStreamPin(TVmr9Filter* filter, DWORD stream, HRESULT* hr)
    : TBCBaseInputPin("VMR input", filter, filter->Lock(), hr, PinName(stream)),
      FVmr(filter),
      FStream(stream) {}

HRESULT TVmrStreamPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  TVmrStreamFormat format;
  return kinetra::VmrStreamFormatOf(mediaType, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TVmrStreamPin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  TVmrStreamFormat format;
  if (!kinetra::VmrStreamFormatOf(mediaType, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  const HRESULT hr = TBCBaseInputPin::SetMediaType(mediaType);
  if (SUCCEEDED(hr)) FVmr->Mixer().SetFormat(FStream, format);
  return hr;
}

HRESULT TVmrStreamPin::BreakConnect() {
  FVmr->Mixer().ClearFormat(FStream);
  return TBCBaseInputPin::BreakConnect();
}

HRESULT TVmrStreamPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)))
    FVmr->StreamPicture(FStream, data, static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)));
  return S_OK;
}

// ---- IVMRSurfaceAllocatorNotify9 -----------------------------------------------------

HRESULT TAllocatorNotifyPart::QueryInterface(REFIID riid, void** ppv) { return FVmr->QueryInterface(riid, ppv); }
ULONG TAllocatorNotifyPart::AddRef() { return FVmr->AddRef(); }
ULONG TAllocatorNotifyPart::Release() { return FVmr->Release(); }

HRESULT TAllocatorNotifyPart::AdviseSurfaceAllocator(DWORD_PTR userId, IVMRSurfaceAllocator9* allocator) {
  return FVmr->AdviseAllocator(userId, allocator);
}

HRESULT TAllocatorNotifyPart::AllocateSurfaceHelper(VMR9AllocationInfo* info, DWORD* buffers,
                                                    IVMRSurface9** surfaces) {
  if (!info || !buffers || !surfaces) return E_POINTER;
  if (info->Format != VMR9Format_X8R8G8B8 || *buffers == 0 || *buffers > 64) return E_INVALIDARG;
  for (DWORD i = 0; i < *buffers; ++i) {
    surfaces[i] = kinetra::TVmrImageSurface::Create(info->dwWidth, info->dwHeight);
    if (!surfaces[i]) {
      for (DWORD k = 0; k < i; ++k) {
        surfaces[k]->Release();
        surfaces[k] = nullptr;
      }
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

HRESULT TAllocatorNotifyPart::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  return FVmr->ForwardEvent(code, param1, param2);
}

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};

// Not chosen by intelligent connect: an application adds it on purpose.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TVmr9Filter>, "Video Mixing Renderer 9", CLSID_VideoMixingRenderer9,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);
const TBCClassFactory* const kFactory7 =
    new TBCClassFactory(CreateFromFactory<TVmr9Filter>, "Video Mixing Renderer", CLSID_VideoMixingRenderer,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
