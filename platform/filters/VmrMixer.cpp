/*
 * Turns video frames and one GDI bitmap into a single 32-bit picture on the CPU. A media type is
 * first checked into a stream format; SetFormat sizes that stream's buffer from it, and SetPicture
 * converts each frame into the buffer. Compose then draws the buffers and the bitmap into FOutput,
 * which WithOutput and WithScaledOutput hand to a visitor. Row blending works on plain pixel
 * arrays and checks no bounds, so the rectangles must be clipped or validated before they reach
 * Draw. The stream slots, the bitmap and both output images are shared under FLock.
 */
#include "VmrMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

extern "C" {
#include <libswscale/swscale.h>
}

#include "dshow/Errors.h"

namespace kinetra {
namespace {

constexpr LONG kMaxSide = 16384;

// Holds only for subtypes that VmrStreamFormatOf accepts: whatever is not one of the two RGB types
// counts as YUV here and gets a swscale converter.
bool IsYuv(const GUID& subtype) { return subtype != MEDIASUBTYPE_RGB32 && subtype != MEDIASUBTYPE_ARGB32; }

AVPixelFormat PixelFormatOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  if (subtype == MEDIASUBTYPE_NV12) return AV_PIX_FMT_NV12;
  return AV_PIX_FMT_YUV420P;  // I420, IYUV
}

// A normalised rectangle in pixels of a width x height output, clipped to it.
RECT ToPixels(const VMR9NormalizedRect& r, LONG width, LONG height) {
  // Rounds to the nearest pixel edge and then clamps, so 0.25 of 1920 gives 480 and 1.2 of 1920
  // gives 1920. Two rectangles sharing an edge value meet without a gap or overlap, since both
  // round it the same way. A narrow rectangle can round to zero width, which Draw skips.
  auto at = [](float v, LONG size) {
    return static_cast<LONG>(std::clamp(std::lround(static_cast<double>(v) * size), 0L, static_cast<long>(size)));
  };
  return RECT{at(r.left, width), at(r.top, height), at(r.right, width), at(r.bottom, height)};
}

// A BGRX pixel of a COLORREF (0x00BBGGRR).
uint32_t PixelOf(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// Two pixels as bytes, as 16-bit lanes, and as pixels: the blend runs on two pixels at a
// time in the vector registers (the compilers' vector extensions; no per-pixel branch).
using TBytes = uint8_t __attribute__((vector_size(8)));
using TWords = uint16_t __attribute__((vector_size(16)));
using TPixels = uint32_t __attribute__((vector_size(8)));

// Blends n source pixels over d: each colour byte (s * alpha + d * (256 - alpha)) / 256,
// alpha in 1/256 (256: a copy, the fourth byte kept; otherwise it is cleared); with
// keyed, pixels whose colour is key stay as they were.
void BlendRow(uint32_t* d, const uint32_t* s, size_t n, unsigned alpha, bool keyed, uint32_t key) {
  // Adding a scalar to a zero vector copies it into every lane. The two weights sum to 256, so a
  // lane reaches at most 255 * 256 = 65280 and fits 16 bits; an alpha above 256 would break this.
  const TWords a = TWords{} + static_cast<uint16_t>(alpha), inverse = TWords{} + static_cast<uint16_t>(256 - alpha);
  const TPixels keep = TPixels{} + (alpha == 256 ? 0xFFFFFFFFu : 0x00FFFFFFu);
  const TPixels colour = TPixels{} + 0x00FFFFFFu, keyed2 = TPixels{} + key;
  size_t x = 0;
  for (; x + 2 <= n; x += 2) {
    TPixels p, q;
    std::memcpy(&p, s + x, sizeof p);
    std::memcpy(&q, d + x, sizeof q);
    // Each byte is widened to 16 bits, weighted and shifted back. With source 200, destination 100
    // and alpha 64 the sum is 12800 + 19200 = 32000, and 32000 >> 8 = 125.
    const TWords mixed = (__builtin_convertvector(reinterpret_cast<TBytes>(p), TWords) * a +
                          __builtin_convertvector(reinterpret_cast<TBytes>(q), TWords) * inverse) >> 8;
    TPixels out = reinterpret_cast<TPixels>(__builtin_convertvector(mixed, TBytes)) & keep;
    if (keyed) {
      // The comparison yields all ones in a lane that matches and zero otherwise, so the next line
      // picks the old or the new pixel by masking. The fourth byte is masked out of p only, so key
      // must arrive with its top byte clear, as PixelOf returns it.
      const TPixels isKey = reinterpret_cast<TPixels>((p & colour) == keyed2);
      out = (q & isKey) | (out & ~isKey);
    }
    std::memcpy(d + x, &out, sizeof out);
  }
  // Takes the last pixel of an odd width, which the pair loop leaves over. Its result must match
  // the vector path, or the right-hand column would look different.
  for (; x < n; ++x) {
    const uint32_t p = s[x], q = d[x];
    if (keyed && (p & 0xFFFFFF) == key) continue;
    // Red and blue share one 32-bit word with an empty byte above each. A weighted sum needs at
    // most 16 bits per colour, so blue cannot carry into red; the final mask drops the fraction
    // bits that red shifts down.
    const uint32_t rb = (((p & 0xFF00FF) * alpha + (q & 0xFF00FF) * (256 - alpha)) >> 8) & 0xFF00FF;
    const uint32_t g = (((p & 0xFF00) * alpha + (q & 0xFF00) * (256 - alpha)) >> 8) & 0xFF00;
    d[x] = alpha == 256 ? p : rb | g;
  }
}

// Blends n source pixels over d by each pixel's own alpha (0..255 as 0..256) times alpha;
// the result's fourth byte is cleared. With keyed, pixels whose colour is key stay as they were.
void BlendRowByPixelAlpha(uint32_t* d, const uint32_t* s, size_t n, unsigned alpha, bool keyed, uint32_t key) {
  for (size_t x = 0; x < n; ++x) {
    const uint32_t p = s[x];
    if (keyed && (p & 0xFFFFFF) == key) continue;
    // Adding the top bit stretches 0..255 to 0..256, so that 255 becomes exactly 256 and opaque
    // pixels copy unchanged. For pixel alpha 128 and stream alpha 128: (128 + 1) * 128 >> 8 = 64,
    // a quarter.
    const unsigned a = ((p >> 24) + (p >> 31)) * alpha >> 8;
    if (a == 0) continue;
    if (a == 256) {
      d[x] = p & 0xFFFFFF;
      continue;
    }
    const uint32_t q = d[x];
    // Red and blue together, then green.
    const uint32_t rb = (((p & 0xFF00FF) * a + (q & 0xFF00FF) * (256 - a)) >> 8) & 0xFF00FF;
    const uint32_t g = (((p & 0xFF00) * a + (q & 0xFF00) * (256 - a)) >> 8) & 0xFF00;
    d[x] = rb | g;
  }
}

// Scales src's srcRect into dst's dstRect (nearest pixel), blending with alpha in 1/256
// (256: a copy); with keyed, source pixels equal to key (low 24 bits) are left out. A
// scaled row is gathered first, so that every row blends from contiguous pixels.
void Draw(const TVmrImage& src, const RECT& srcRect, TVmrImage& dst, const RECT& dstRect, unsigned alpha,
          bool keyed, uint32_t key, bool pixelAlpha) {
  const LONG dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  const LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  // Empty rectangles and zero alpha draw nothing, which also keeps the divisions by dw and dh
  // below from dividing by zero. Neither rectangle is compared with its image here: the caller
  // must pass ones that lie inside.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || alpha == 0) return;
  const size_t width = static_cast<size_t>(dw);
  const bool sameWidth = sw == dw;
  std::vector<LONG> columns;
  std::vector<uint32_t> gathered;
  // The source column of each destination column is worked out once and reused for all rows.
  // Scaling 4 columns to 8 gives 0, 0, 1, 1, 2, 2, 3, 3; as x stays below dw, the result stays
  // below srcRect.right.
  if (!sameWidth) {
    columns.resize(width);
    gathered.resize(width);
    for (LONG x = 0; x < dw; ++x)
      columns[static_cast<size_t>(x)] = srcRect.left + static_cast<LONG>((static_cast<int64_t>(x) * sw) / dw);
  }
  for (LONG y = 0; y < dh; ++y) {
    const LONG sy = srcRect.top + static_cast<LONG>((static_cast<int64_t>(y) * sh) / dh);
    const uint32_t* s = src.pixels.data() + static_cast<size_t>(sy) * static_cast<size_t>(src.width);
    uint32_t* d = dst.pixels.data() + static_cast<size_t>(dstRect.top + y) * static_cast<size_t>(dst.width) +
                  dstRect.left;
    if (sameWidth) {
      s += srcRect.left;
    } else {
      for (size_t x = 0; x < width; ++x) gathered[x] = s[columns[x]];
      s = gathered.data();
    }
    if (pixelAlpha)
      BlendRowByPixelAlpha(d, s, width, alpha, keyed, key);
    else if (alpha == 256 && !keyed)
      std::memcpy(d, s, width * sizeof(uint32_t));
    else
      BlendRow(d, s, width, alpha, keyed, key);
  }
}

// Rejects NaN, infinities and empty or inverted rectangles. Values outside 0..1 pass, because
// ToPixels clips them when the picture is drawn.
bool ValidRect(const VMR9NormalizedRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom) &&
         r.left < r.right && r.top < r.bottom;
}

}  // namespace

BITMAPINFOHEADER Rgb32Header(LONG width, LONG height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  return h;
}

// Writes *format only on success, so a refused type leaves the caller's value as it was. The
// imageSize worked out here is what SetPicture later demands of each buffer, and Convert reads
// exactly that many bytes.
bool VmrStreamFormatOf(const AM_MEDIA_TYPE* mt, TVmrStreamFormat* format) {
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return false;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  // The height is limited on both sides before std::abs is applied further down, since the lowest
  // LONG has no positive counterpart.
  if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  // The mixer shows whole pictures: a type whose rcSource is a part of its picture (a
  // decoder's padded layout) is refused, and the decoder offers its whole-picture one.
  const RECT& r = vih.rcSource;
  const bool empty = r.right <= r.left || r.bottom <= r.top;
  if (!empty && (r.left != 0 || r.top != 0 || r.right != h.biWidth || r.bottom != std::abs(h.biHeight))) return false;
  TVmrStreamFormat f;
  f.subtype = mt->subtype;
  f.width = h.biWidth;
  f.height = std::abs(h.biHeight);
  const size_t w = static_cast<size_t>(f.width), rows = static_cast<size_t>(f.height);
  if (mt->subtype == MEDIASUBTYPE_RGB32 || mt->subtype == MEDIASUBTYPE_ARGB32) {
    if (h.biCompression != BI_RGB || h.biBitCount != 32) return false;
    // Only the RGB types may be bottom-up; the YUV branches refuse a negative height and treat a
    // positive one as top-down.
    f.bottomUp = h.biHeight > 0;
    f.imageSize = w * 4 * rows;
  } else if (mt->subtype == MEDIASUBTYPE_YUY2) {
    if (h.biCompression != 0x32595559 || h.biBitCount != 16 || h.biHeight < 0 || w % 2) return false;
    f.imageSize = w * 2 * rows;
  } else if (mt->subtype == MEDIASUBTYPE_I420 || mt->subtype == MEDIASUBTYPE_IYUV ||
             mt->subtype == MEDIASUBTYPE_NV12) {
    // Both sides must be even because the chroma planes have half the width and half the rows. A
    // 640 x 480 picture takes 307200 luma bytes and 153600 chroma bytes, 460800 in all.
    if (h.biBitCount != 12 || h.biHeight < 0 || w % 2 || rows % 2) return false;
    f.imageSize = w * rows * 3 / 2;
  } else {
    return false;
  }
  *format = f;
  return true;
}

// A count of 0 becomes 1 and a large one is cut to VMR9_MAX_STREAMS. The vector keeps this size
// for the mixer's life, which is why Streams can read it without the lock.
TVmrMixer::TVmrMixer(DWORD streams) : FStreams(std::clamp<DWORD>(streams, 1, VMR9_MAX_STREAMS)) {
  // As Compose draws the highest Z first, these defaults put stream 0 in front and each later
  // stream behind the one before it.
  for (DWORD i = 0; i < FStreams.size(); ++i) FStreams[i].z = i;
}

TVmrMixer::~TVmrMixer() {
  for (TStream& s : FStreams) ResetConverter(s);
  sws_freeContext(FScaler);
}

// The slot owns its context. Clearing the pointer lets this run repeatedly on one slot, as when
// ClearFormat is followed by the destructor; sws_freeContext accepts null.
void TVmrMixer::ResetConverter(TStream& s) {
  sws_freeContext(s.converter);
  s.converter = nullptr;
}

// Replaces the buffer and the converter, but leaves alpha, Z and the output rectangle alone, so
// settings made before connecting or between connections stay in force. The stream is left out of
// Compose until SetPicture delivers a frame in the new format.
void TVmrMixer::SetFormat(DWORD stream, const TVmrStreamFormat& format) {
  std::lock_guard<std::mutex> lock(FLock);
  if (stream >= FStreams.size()) return;
  TStream& s = FStreams[stream];
  ResetConverter(s);
  s.format = format;
  s.connected = true;
  s.havePicture = false;
  s.picture.width = format.width;
  s.picture.height = format.height;
  // A row more than the picture: the converter's vector code writes a little past the
  // end of the last row at widths that are not a multiple of its vector size.
  s.picture.pixels.assign(static_cast<size_t>(format.width) * static_cast<size_t>(format.height + 1), 0);
  if (IsYuv(format.subtype))
    s.converter = sws_getContext(format.width, format.height, PixelFormatOf(format.subtype), format.width,
                                 format.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
}

void TVmrMixer::ClearFormat(DWORD stream) {
  std::lock_guard<std::mutex> lock(FLock);
  if (stream >= FStreams.size()) return;
  TStream& s = FStreams[stream];
  ResetConverter(s);
  s.connected = false;
  s.havePicture = false;
  s.picture = TVmrImage{};
}

// Runs under the caller's lock and trusts that data holds at least imageSize bytes, which
// SetPicture has checked. RGB rows are copied with their fourth byte, because Compose needs it as
// the pixel alpha of ARGB32.
void TVmrMixer::Convert(TStream& s, const BYTE* data) {
  const TVmrStreamFormat& f = s.format;
  const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
  BYTE* out = reinterpret_cast<BYTE*>(s.picture.pixels.data());
  if (!IsYuv(f.subtype)) {
    if (!f.bottomUp) {
      std::memcpy(out, data, w * h * 4);
      return;
    }
    // Flips a bottom-up picture: output row 0 comes from the last stored row, h - 1.
    for (size_t y = 0; y < h; ++y) std::memcpy(out + y * w * 4, data + (h - 1 - y) * w * 4, w * 4);
    return;
  }
  const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(w), 0, 0, 0};
  if (f.subtype == MEDIASUBTYPE_YUY2) {
    strides[0] = static_cast<int>(w * 2);
  } else if (f.subtype == MEDIASUBTYPE_NV12) {
    planes[1] = data + w * h;
    strides[1] = static_cast<int>(w);
  } else {
    // The planes follow each other without padding. At 640 x 480 the second starts at byte 307200
    // and the third at 384000, and the data ends at 460800, equal to imageSize.
    planes[1] = data + w * h;
    planes[2] = planes[1] + w * h / 4;
    strides[1] = strides[2] = static_cast<int>(w / 2);
  }
  uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(w * 4), 0, 0, 0};
  if (s.converter) sws_scale(s.converter, planes, strides, 0, static_cast<int>(h), dst, dstStrides);
}

bool TVmrMixer::SetPicture(DWORD stream, const BYTE* data, size_t length) {
  std::lock_guard<std::mutex> lock(FLock);
  if (stream >= FStreams.size() || !data) return false;
  TStream& s = FStreams[stream];
  if (!s.connected || length < s.format.imageSize) return false;
  Convert(s, data);
  s.havePicture = true;
  return true;
}

// The connected stream with the lowest index decides, whether or not it has a picture yet. Compose
// picks its output size by the same rule, so the two must change together.
SIZE TVmrMixer::NativeSize() {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TStream& s : FStreams)
    if (s.connected) return SIZE{s.format.width, s.format.height};
  return SIZE{0, 0};
}

// Returns from the method that uses it, and expects that method's parameter to be called stream.
// Being a bare if, it must stand as a statement of its own.
#define KINETRA_CHECK_STREAM \
  if (stream >= FStreams.size()) return E_INVALIDARG

HRESULT TVmrMixer::SetAlpha(DWORD stream, float alpha) {
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(alpha >= 0.0f && alpha <= 1.0f)) return E_INVALIDARG;
  FStreams[stream].alpha = alpha;
  return S_OK;
}

HRESULT TVmrMixer::GetAlpha(DWORD stream, float* alpha) {
  if (!alpha) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  *alpha = FStreams[stream].alpha;
  return S_OK;
}

HRESULT TVmrMixer::SetZOrder(DWORD stream, DWORD z) {
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  FStreams[stream].z = z;
  return S_OK;
}

HRESULT TVmrMixer::GetZOrder(DWORD stream, DWORD* z) {
  if (!z) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  *z = FStreams[stream].z;
  return S_OK;
}

HRESULT TVmrMixer::SetOutputRect(DWORD stream, const VMR9NormalizedRect* rect) {
  if (!rect) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  if (!ValidRect(*rect)) return E_INVALIDARG;
  FStreams[stream].rect = *rect;
  return S_OK;
}

HRESULT TVmrMixer::GetOutputRect(DWORD stream, VMR9NormalizedRect* rect) {
  if (!rect) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  KINETRA_CHECK_STREAM;
  *rect = FStreams[stream].rect;
  return S_OK;
}

#undef KINETRA_CHECK_STREAM

void TVmrMixer::SetBackground(COLORREF color) {
  std::lock_guard<std::mutex> lock(FLock);
  FBackground = color;
}

COLORREF TVmrMixer::Background() {
  std::lock_guard<std::mutex> lock(FLock);
  return FBackground;
}

// The bitmap selected into dc, read through a 32-bit top-down DIB section of its size.
bool TVmrMixer::ReadBitmap(HDC dc, TVmrImage* image) {
  const HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP info{};
  if (!bitmap || GetObject(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight == 0 ||
      info.bmWidth > kMaxSide || std::abs(info.bmHeight) > kMaxSide)
    return false;
  const LONG width = info.bmWidth, height = std::abs(info.bmHeight);
  BITMAPINFO bi{};
  // The negative height makes the section top-down, matching the row order of TVmrImage, so the
  // pixels can be copied in one run.
  bi.bmiHeader = Rgb32Header(width, -height);
  void* bits = nullptr;
  const HBITMAP section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) return false;
  const HDC copy = CreateCompatibleDC(dc);
  bool ok = false;
  if (copy) {
    const HGDIOBJ old = SelectObject(copy, section);
    ok = BitBlt(copy, 0, 0, width, height, dc, 0, 0, SRCCOPY) != FALSE;
    // GDI may batch drawing calls; flushing makes sure the blit has reached the section before its
    // memory is read directly.
    GdiFlush();
    if (ok) {
      image->width = width;
      image->height = height;
      image->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
      const auto* p = static_cast<const uint32_t*>(bits);
      // The fourth byte after a blit carries no dependable value, so it is cleared. The bitmap is
      // therefore blended with fAlpha and the colour key only, never with per-pixel alpha.
      std::transform(p, p + image->pixels.size(), image->pixels.begin(), [](uint32_t v) { return v & 0xFFFFFF; });
    }
    // The section has to be deselected before it is deleted, as GDI does not delete a bitmap that
    // is still selected into a device context.
    SelectObject(copy, old);
    DeleteDC(copy);
  }
  DeleteObject(section);
  return ok;
}

// Compose uses rSrc without clipping it, so this check is what keeps Draw inside the bitmap. It
// must be made against the very image that the parameters will be stored with.
HRESULT TVmrMixer::CheckParams(const VMR9AlphaBitmap& params, const TVmrImage& image) {
  if (params.pDDS || (params.dwFlags & VMR9AlphaBitmap_EntireDDS)) return E_INVALIDARG;
  if (!(params.fAlpha >= 0.0f && params.fAlpha <= 1.0f) || !ValidRect(params.rDest)) return E_INVALIDARG;
  if (params.dwFlags & VMR9AlphaBitmap_SrcRect) {
    const RECT& r = params.rSrc;
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > image.width ||
        r.bottom > image.height)
      return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT TVmrMixer::SetBitmap(const VMR9AlphaBitmap* bitmap) {
  if (!bitmap) return E_POINTER;
  // Disabling hides the bitmap but keeps its pixels, so a later UpdateBitmap can show it again
  // without a device context.
  if (bitmap->dwFlags & VMR9AlphaBitmap_Disable) {
    std::lock_guard<std::mutex> lock(FLock);
    FBitmap.present = false;
    FBitmap.params = *bitmap;
    FBitmap.params.hdc = nullptr;
    return S_OK;
  }
  if (!(bitmap->dwFlags & VMR9AlphaBitmap_hDC) || !bitmap->hdc) return E_INVALIDARG;
  // The bitmap is read and checked in a local image before FLock is taken. GDI work thus does not
  // hold up other threads, and a failure leaves the earlier bitmap and its parameters untouched.
  TVmrImage image;
  if (!ReadBitmap(bitmap->hdc, &image)) return E_INVALIDARG;
  if (const HRESULT hr = CheckParams(*bitmap, image); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(FLock);
  FBitmap.image = std::move(image);
  FBitmap.params = *bitmap;
  // The device context belongs to the caller and its pixels are already copied, so the handle is
  // not kept or returned by GetBitmap.
  FBitmap.params.hdc = nullptr;
  FBitmap.present = true;
  return S_OK;
}

HRESULT TVmrMixer::UpdateBitmap(const VMR9AlphaBitmap* bitmap) {
  if (!bitmap) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  if (bitmap->dwFlags & VMR9AlphaBitmap_Disable) {
    FBitmap.present = false;
    return S_OK;
  }
  if (FBitmap.image.pixels.empty()) return E_INVALIDARG;  // no picture was given
  if (const HRESULT hr = CheckParams(*bitmap, FBitmap.image); FAILED(hr)) return hr;
  // The parameters are replaced as a whole, not merged: without the SrcRect flag in the new set,
  // the whole bitmap is shown again.
  FBitmap.params = *bitmap;
  FBitmap.params.hdc = nullptr;
  FBitmap.present = true;
  return S_OK;
}

HRESULT TVmrMixer::GetBitmap(VMR9AlphaBitmap* bitmap) {
  if (!bitmap) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  *bitmap = FBitmap.params;
  return S_OK;
}

void TVmrMixer::Blend(const TVmrImage& src, const RECT& srcRect, const VMR9NormalizedRect& dest, float alpha,
                      bool keyed, uint32_t key, bool pixelAlpha) {
  const RECT d = ToPixels(dest, FOutput.width, FOutput.height);
  // Maps 0..1 to 0..256, so 0.5 becomes 128 and 1.0 becomes 256, the value the row functions treat
  // as a copy. Alphas below about 0.002 round to 0 and draw nothing.
  const unsigned a = static_cast<unsigned>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 256.0f));
  Draw(src, srcRect, FOutput, d, a, keyed, key, pixelAlpha);
}

// When it returns false, FOutput and FHaveOutput stay as they were, so the visitors still get the
// last composition, even after the streams have disconnected.
bool TVmrMixer::Compose() {
  std::lock_guard<std::mutex> lock(FLock);
  const TStream* first = nullptr;
  for (const TStream& s : FStreams)
    if (s.connected) {
      first = &s;
      break;
    }
  if (!first) return false;
  std::vector<size_t> order(FStreams.size());
  std::iota(order.begin(), order.end(), size_t{0});
  order.erase(std::remove_if(order.begin(), order.end(), [&](size_t i) { return !FStreams[i].havePicture; }),
              order.end());
  if (order.empty()) return false;
  // Back to front: the highest Z first; the later stream of equal Z is in front.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return FStreams[a].z > FStreams[b].z; });
  FOutput.width = first->format.width;
  FOutput.height = first->format.height;
  const size_t count = static_cast<size_t>(FOutput.width) * static_cast<size_t>(FOutput.height);
  const TStream& back = FStreams[order.front()];
  // Skips the background fill when the rearmost picture overwrites every pixel anyway. ARGB32 is
  // excluded because its own alpha can let the background through.
  const bool covered = back.alpha >= 1.0f && back.format.subtype != MEDIASUBTYPE_ARGB32 && back.rect.left <= 0.0f && back.rect.top <= 0.0f &&
                       back.rect.right >= 1.0f && back.rect.bottom >= 1.0f;
  // FOutput holds exactly width x height pixels, with no spare row; PresentInWindow relies on this
  // when it derives the byte length from pixels.size().
  if (!covered) FOutput.pixels.assign(count, PixelOf(FBackground));
  else FOutput.pixels.resize(count);
  for (const size_t i : order) {
    const TStream& s = FStreams[i];
    Blend(s.picture, RECT{0, 0, s.picture.width, s.picture.height}, s.rect, s.alpha, false, 0,
          s.format.subtype == MEDIASUBTYPE_ARGB32);
  }
  // Drawn after the streams, so the bitmap lies in front of them whatever their Z order. Its
  // destination is relative to the whole output, not to a stream's rectangle.
  if (FBitmap.present) {
    const VMR9AlphaBitmap& p = FBitmap.params;
    const RECT src = (p.dwFlags & VMR9AlphaBitmap_SrcRect) ? p.rSrc
                                                            : RECT{0, 0, FBitmap.image.width, FBitmap.image.height};
    Blend(FBitmap.image, src, p.rDest, p.fAlpha, (p.dwFlags & VMR9AlphaBitmap_SrcColorKey) != 0,
          PixelOf(p.clrSrcKey), false);
  }
  FHaveOutput = true;
  return true;
}

// The image is valid only during the call: the next Compose overwrites the same buffer.
bool TVmrMixer::WithOutput(const std::function<void(const TVmrImage&)>& visit) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FHaveOutput) return false;
  visit(FOutput);
  return true;
}

bool TVmrMixer::WithScaledOutput(RECT source, LONG width, LONG height,
                                 const std::function<void(const TVmrImage&)>& visit) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FHaveOutput || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  source.left = std::max<LONG>(source.left, 0);
  source.top = std::max<LONG>(source.top, 0);
  source.right = std::min(source.right, FOutput.width);
  source.bottom = std::min(source.bottom, FOutput.height);
  const LONG sw = source.right - source.left, sh = source.bottom - source.top;
  if (sw <= 0 || sh <= 0) return false;
  // With the whole output at its own size there is nothing to scale, so FOutput goes to the
  // visitor directly and FScaled is left alone.
  if (sw == FOutput.width && sh == FOutput.height && width == sw && height == sh) {
    visit(FOutput);
    return true;
  }
  // Returns the same context while sizes and formats are unchanged; otherwise it frees the old one
  // and makes another. The result must therefore always be stored back in FScaler, also when it is
  // null.
  FScaler = sws_getCachedContext(FScaler, sw, sh, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
  if (!FScaler) return false;
  FScaled.width = width;
  FScaled.height = height;
  // A row more than the picture: the scaler may write a little past the last row.
  FScaled.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height + 1));
  // Points at the first pixel of the clipped part, while the stride stays that of a full output
  // row, so the scaler steps over the pixels outside the part.
  const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(FOutput.pixels.data() +
                                                             static_cast<size_t>(source.top) * FOutput.width +
                                                             source.left),
                           nullptr, nullptr, nullptr};
  const int srcStrides[4] = {static_cast<int>(FOutput.width * 4), 0, 0, 0};
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(FScaled.pixels.data()), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(width * 4), 0, 0, 0};
  sws_scale(FScaler, src, srcStrides, 0, sh, dst, dstStrides);
  visit(FScaled);
  return true;
}

}  // namespace kinetra
