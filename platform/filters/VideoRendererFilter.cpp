// The Video Renderer (CLSID_VideoRenderer): presents RGB32, RGB24, RGB565, RGB555, RGB8
// (palettised) and YUY2 video (FORMAT_VideoInfo) in its own window (TRendererWindow),
// scaled to the window, against the graph's clock with the quality management of
// TBCBaseVideoRenderer, with IVideoWindow and IBasicVideo2 of RendererWindowParts.h.
// YUY2 and RGB8 pictures are kept and shown as RGB32. A connection or type change to RGB8
// whose palette differs from the current one sends EC_PALETTE_CHANGED. Fed by the overlay
// mixer (MEDIASUBTYPE_Overlay, 32-bit top-down pictures) it shows the video on the screen's
// overlay behind a key-coloured video area (IOverlayTarget, dshow/OverlayMixer.h).
//
// Threads and locks: as TBCBaseVideoRenderer and RendererWindowParts.h. The connection
// format is set under the filter lock and read by the streaming thread inside Render
// (which holds the filter lock) and by IBasicVideo under the filter lock.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "RendererWindowParts.h"
#include "filters/FilterPages.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "com/Variant.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/OverlayMixer.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TPictureFormat;
using kinetra::TBasicVideoPart;
using kinetra::TRendererWindow;
using kinetra::TVideoWindowPart;

constexpr DWORD kYuy2 = 0x32595559;

bool IsYuy2(const GUID& subtype) { return subtype == MEDIASUBTYPE_YUY2; }

// The colour table of an 8-bit type: biClrUsed entries (256 when 0) after the header.
using TPalette = std::array<RGBQUAD, 256>;

// The picture format of an acceptable connection type (YUY2 and RGB8 shown as RGB32), and
// for RGB8 its colour table (unused entries zero).
bool PictureFormatOf(const AM_MEDIA_TYPE* mt, TPictureFormat* picture, VIDEOINFOHEADER* vihOut,
                     TPalette* paletteOut = nullptr) {
  VIDEOINFOHEADER vih;
  if (!kinetra::VideoInfoOf(mt, &vih)) return false;
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  TPictureFormat p;
  p.header = h;
  p.header.biSize = sizeof(BITMAPINFOHEADER);
  p.header.biPlanes = 1;
  p.header.biClrUsed = p.header.biClrImportant = 0;
  if (mt->subtype == MEDIASUBTYPE_Overlay) {
    if (h.biCompression != BI_RGB || h.biBitCount != 32 || h.biHeight > 0) return false;
  } else if (mt->subtype == MEDIASUBTYPE_RGB32 || mt->subtype == MEDIASUBTYPE_RGB24) {
    if (h.biCompression != BI_RGB || h.biBitCount != (mt->subtype == MEDIASUBTYPE_RGB32 ? 32 : 24)) return false;
  } else if (mt->subtype == MEDIASUBTYPE_RGB555) {
    if (h.biCompression != BI_RGB || h.biBitCount != 16) return false;
  } else if (mt->subtype == MEDIASUBTYPE_RGB565) {
    if ((h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) || h.biBitCount != 16) return false;
    p.header.biCompression = BI_BITFIELDS;
    p.masks[0] = 0xF800;
    p.masks[1] = 0x07E0;
    p.masks[2] = 0x001F;
  } else if (IsYuy2(mt->subtype)) {
    if (h.biCompression != kYuy2 || h.biBitCount != 16 || h.biHeight < 0 || h.biWidth % 2 != 0) return false;
    // Shown top-down as RGB32.
    p.header.biBitCount = 32;
    p.header.biCompression = BI_RGB;
    p.header.biHeight = -h.biHeight;
  } else if (mt->subtype == MEDIASUBTYPE_RGB8) {
    const DWORD entries = h.biClrUsed ? h.biClrUsed : 256;
    if (h.biCompression != BI_RGB || h.biBitCount != 8 || entries > 256 ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER) + entries * sizeof(RGBQUAD))
      return false;
    // Shown as RGB32 in the same row order.
    p.header.biBitCount = 32;
    if (paletteOut) {
      *paletteOut = TPalette{};
      std::memcpy(paletteOut->data(), mt->pbFormat + sizeof(VIDEOINFOHEADER), entries * sizeof(RGBQUAD));
    }
  } else {
    return false;
  }
  p.header.biSizeImage = static_cast<DWORD>(kinetra::PictureImageSize(p.header));
  *picture = p;
  if (vihOut) *vihOut = vih;
  return true;
}

// RGB8 (rows of the DIB's stride) to RGB32 through the palette, row order kept.
void Rgb8ToRgb32(const BYTE* src, const TPalette& palette, BYTE* dst, LONG width, LONG height) {
  const size_t srcStride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  for (LONG y = 0; y < height; ++y) {
    const BYTE* s = src + srcStride * static_cast<size_t>(y);
    BYTE* d = dst + static_cast<size_t>(width) * 4 * static_cast<size_t>(y);
    for (LONG x = 0; x < width; ++x, d += 4) {
      const RGBQUAD& c = palette[s[x]];
      d[0] = c.rgbBlue;
      d[1] = c.rgbGreen;
      d[2] = c.rgbRed;
      d[3] = 0;
    }
  }
}

BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// YUY2 (top-down) to RGB32 (top-down), BT.601 studio range.
void Yuy2ToRgb32(const BYTE* src, size_t srcStride, BYTE* dst, LONG width, LONG height) {
  const size_t dstStride = static_cast<size_t>(width) * 4;
  for (LONG y = 0; y < height; ++y) {
    const BYTE* s = src + srcStride * static_cast<size_t>(y);
    BYTE* d = dst + dstStride * static_cast<size_t>(y);
    for (LONG x = 0; x < width; x += 2, s += 4, d += 8) {
      const int u = s[1] - 128, v = s[3] - 128;
      for (int k = 0; k < 2; ++k) {
        const int c = 298 * (s[k * 2] - 16);
        BYTE* p = d + k * 4;
        p[0] = Clamp((c + 516 * u + 128) >> 8);
        p[1] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
        p[2] = Clamp((c + 409 * v + 128) >> 8);
        p[3] = 0;
      }
    }
  }
}


class TVideoRendererFilter final : public kinetra::TWindowedRenderer,
                                   public kinetra::filters::TFilterPages,
                                   public IOverlayTarget {
 public:
  TBC_DELEGATING_UNKNOWN

  TVideoRendererFilter(TBCClassFactory* factory, IUnknown* controller)
      : TWindowedRenderer(CLSID_VideoRenderer, factory->FName, controller, &FConstructResult),
        TFilterPages({kinetra::filters::CLSID_KinetraVideoWindowPage}) {
    FWindow.OnClose = [this] { NotifyEvent(EC_USERABORT, 0, 0); };
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IOverlayTarget) return GetInterface(static_cast<IOverlayTarget*>(this), ppv);
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(&FVideoWindow), ppv);
    if (riid == IID_IBasicVideo || riid == IID_IBasicVideo2)
      return GetInterface(static_cast<IBasicVideo2*>(&FBasicVideo), ppv);
    if (HRESULT hr; AnswerPages(riid, ppv, &hr)) return hr;
    return TBCBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TPictureFormat picture;
    return PictureFormatOf(mediaType, &picture, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Filter lock held (connection, or a type change in Receive). A palette that differs
  // from the current one is announced (EC_PALETTE_CHANGED).
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TPictureFormat picture;
    VIDEOINFOHEADER vih;
    TPalette palette;
    if (!PictureFormatOf(mediaType, &picture, &vih, &palette)) return VFW_E_TYPE_NOT_ACCEPTED;
    FVideo = vih;
    FSourceIsYuy2 = IsYuy2(mediaType->subtype);
    const bool paletted = mediaType->subtype == MEDIASUBTYPE_RGB8;
    const size_t width = static_cast<size_t>(vih.bmiHeader.biWidth), height = std::abs(vih.bmiHeader.biHeight);
    FInputImageSize = FSourceIsYuy2 ? width * 2 * height
                      : paletted    ? ((width + 3) & ~size_t{3}) * height
                                    : picture.header.biSizeImage;
    const bool paletteChanged = paletted && (!FPaletted || std::memcmp(&palette, &FPalette, sizeof palette) != 0);
    FPaletted = paletted;
    if (paletted) FPalette = palette;
    FConnected = true;
    FWindow.SetFormat(picture);
    FOverlayInput = mediaType->subtype == MEDIASUBTYPE_Overlay;
    FWindow.SetOverlayMode(FOverlayInput, FKey, FAspectMode);
    if (paletteChanged) NotifyEvent(EC_PALETTE_CHANGED, 0, 0);
    return S_OK;
  }

  // IOverlayTarget (any thread; the filter lock orders it against connections).
  HRESULT SetOverlayLayout(COLORREF key, AM_ASPECT_RATIO_MODE mode) override {
    kinetra::TBCAutoLock lock(Lock());
    FKey = key;
    FAspectMode = mode;
    if (FOverlayInput) FWindow.SetOverlayMode(true, key, mode);
    return S_OK;
  }

  // The window takes the video's size when it has no owner.
  HRESULT CompleteConnect(IPin* receivePin) override {
    const HRESULT hr = TBCBaseVideoRenderer::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    FitWindowTo(FVideo.bmiHeader.biWidth, std::abs(FVideo.bmiHeader.biHeight));
    return hr;
  }

  HRESULT BreakConnect() override {
    FConnected = false;
    if (FOverlayInput) FWindow.SetOverlayMode(false, FKey, FAspectMode);
    FOverlayInput = false;
    FPaletted = false;
    return TBCBaseVideoRenderer::BreakConnect();
  }

  // A pause shows its first picture at once (streaming thread, both locks held).
  HRESULT OnReceiveFirstSample(IMediaSample* sample) override { return RenderSampleData(sample); }

  // Streaming thread, filter and sample locks held.
  HRESULT RenderSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    if (length < FInputImageSize) return S_OK;  // a short sample is not a picture
    if (FSourceIsYuy2 || FPaletted) {
      const LONG width = FVideo.bmiHeader.biWidth, height = std::abs(FVideo.bmiHeader.biHeight);
      FConverted.resize(static_cast<size_t>(width) * 4 * height);
      if (FSourceIsYuy2)
        Yuy2ToRgb32(data, static_cast<size_t>(width) * 2, FConverted.data(), width, height);
      else
        Rgb8ToRgb32(data, FPalette, FConverted.data(), width, height);
      FWindow.SetPicture(FConverted.data(), FConverted.size());
    } else {
      FWindow.SetPicture(data, length);
    }
    FWindow.Draw();
    return S_OK;
  }

  bool ShowsVideo() override { return InputPin() && InputPin()->IsConnected(); }

  // Under the filter lock: the connection's video.
  bool ConnectedVideo(VIDEOINFOHEADER* vih) override {
    kinetra::TBCAutoLock lock(Lock());
    if (!FConnected) return false;
    *vih = FVideo;
    return true;
  }


 private:
  HRESULT FConstructResult = S_OK;
  bool FConnected = false;
  VIDEOINFOHEADER FVideo{};
  bool FSourceIsYuy2 = false;
  bool FPaletted = false;
  TPalette FPalette{};  // the current RGB8 colour table while FPaletted
  // Overlay connection and its layout; under the filter lock.
  bool FOverlayInput = false;
  COLORREF FKey = RGB(16, 0, 16);
  AM_ASPECT_RATIO_MODE FAspectMode = AM_ARMODE_LETTER_BOX;
  size_t FInputImageSize = 0;
  std::vector<BYTE> FConverted;  // streaming thread
  TVideoWindowPart FVideoWindow{this, this};
  TBasicVideoPart FBasicVideo{this, this};
};

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TVideoRendererFilter>, "Video Renderer", CLSID_VideoRenderer,
                        CLSID_LegacyAmFilterCategory, MERIT_PREFERRED, 1, kPins);

}  // namespace
