// Picture copies and banded conversions into output buffers (see PictureConverter.h).
#include "filters/PictureConverter.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace kinetra::filters {
namespace {

// The alignment of the scalers' rows: their vector code writes whole blocks.
constexpr int kAlign = 64;
constexpr int kMaxBands = 8;
constexpr int kMinBandRows = 64;
constexpr int kBandRowMultiple = 16;

// True when the scalers can write straight into out: each plane's rows unpadded and aligned.
bool WritableInPlace(AVPixelFormat format, int width, const TPicturePlanes& out) {
  int rows[4] = {};
  if (av_image_fill_linesizes(rows, format, width) < 0) return false;
  const int planes = av_pix_fmt_count_planes(format);
  for (int i = 0; i < planes; ++i) {
    const int stride = std::abs(out.strides[i]);
    if (!out.data[i] || stride != rows[i] || stride % kAlign != 0 ||
        reinterpret_cast<uintptr_t>(out.data[i]) % kAlign != 0)
      return false;
  }
  return true;
}

void CopyPlanes(const uint8_t* const data[4], const int strides[4], AVPixelFormat format, int width, int height,
                const TPicturePlanes& out) {
  uint8_t* to[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
  int toStrides[4] = {out.strides[0], out.strides[1], out.strides[2], out.strides[3]};
  const uint8_t* from[4] = {data[0], data[1], data[2], data[3]};
  const int fromStrides[4] = {strides[0], strides[1], strides[2], strides[3]};
  av_image_copy(to, toStrides, from, fromStrides, format, width, height);
}

// The planes of format at row top: chroma planes of a vertically subsampled format start
// at the matching chroma row.
template <class Byte>
void PlanesAt(Byte* const data[4], const int strides[4], AVPixelFormat format, int top, Byte* at[4]) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  for (int i = 0; i < 4; ++i) {
    const int shift = (i == 1 || i == 2) && desc ? desc->log2_chroma_h : 0;
    at[i] = data[i] ? data[i] + ptrdiff_t(top >> shift) * strides[i] : nullptr;
  }
}

// True when a conversion between the formats at one size treats every band of rows (even
// heights, tops a multiple of 16) as it would treat them inside the whole picture: into
// RGB (chroma taken per row), or between layouts of the same vertical chroma subsampling.
// Others (4:2:0 into 4:2:2) interpolate chroma across rows and are converted whole.
bool Bandable(AVPixelFormat from, AVPixelFormat to, int height) {
  const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(from);
  const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(to);
  if (!in || !out || height % 2 != 0) return false;
  return (out->flags & AV_PIX_FMT_FLAG_RGB) != 0 || in->log2_chroma_h == out->log2_chroma_h;
}

}  // namespace

TPictureConverter::~TPictureConverter() { Reset(); }

void TPictureConverter::StopWorkers() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  for (std::thread& t : FWorkers) t.join();
  FWorkers.clear();
  std::lock_guard lock(FLock);
  FStopping = false;
}

void TPictureConverter::Reset() {
  StopWorkers();
  for (Band& b : FBands) sws_freeContext(b.scaler);
  FBands.clear();
  FFrom = FTo = AV_PIX_FMT_NONE;
  av_frame_free(&FScaled);
}

bool TPictureConverter::Convert(const TPictureSource& picture, AVPixelFormat format, int width, int height,
                                const TPicturePlanes& out) {
  if (picture.format == format && picture.width == width && picture.height == height) {
    CopyPlanes(picture.data, picture.strides, format, width, height, out);
    return true;
  }
  if (!Prepare(picture, format, width, height)) return false;
  const bool direct = WritableInPlace(format, width, out);
  if (!direct) {
    if (!FScaled) FScaled = av_frame_alloc();
    if (!FScaled) return false;
    if (FScaled->width != width || FScaled->height != height || FScaled->format != format) {
      av_frame_unref(FScaled);
      FScaled->width = width;
      FScaled->height = height;
      FScaled->format = format;
      if (av_frame_get_buffer(FScaled, kAlign) < 0) {
        av_frame_unref(FScaled);
        return false;
      }
    }
  }
  FJobSource = picture;
  FJobTarget = TPicturePlanes{};
  for (int i = 0; i < 4; ++i) {
    FJobTarget.data[i] = direct ? out.data[i] : FScaled->data[i];
    FJobTarget.strides[i] = direct ? out.strides[i] : FScaled->linesize[i];
  }
  bool converted = true;
  if (FWorkers.empty()) {
    converted = ConvertBand(0);
  } else {
    {
      std::lock_guard lock(FLock);
      FPending = FWorkers.size();
      FFailed = false;
      ++FGeneration;
    }
    FWake.notify_all();
    converted = ConvertBand(0);
    std::unique_lock lock(FLock);
    FDone.wait(lock, [this] { return FPending == 0; });
    converted = converted && !FFailed;
  }
  if (!converted) return false;
  if (!direct) CopyPlanes(FScaled->data, FScaled->linesize, format, width, height, out);
  return true;
}

bool TPictureConverter::Prepare(const TPictureSource& picture, AVPixelFormat format, int width, int height) {
  if (!FBands.empty() && FFromWidth == picture.width && FFromHeight == picture.height && FFrom == picture.format &&
      FToWidth == width && FToHeight == height && FTo == format)
    return true;
  // Bands at the picture's own size; a change of size is scaled whole. Without threads to
  // be had, one band does it all.
  int count = 1;
  if (picture.width == width && picture.height == height && Bandable(picture.format, format, height))
    count = std::clamp(std::min(av_cpu_count(), height / kMinBandRows), 1, kMaxBands);
  if (MakeBands(picture, format, width, height, count)) return true;
  return count > 1 && MakeBands(picture, format, width, height, 1);
}

bool TPictureConverter::MakeBands(const TPictureSource& picture, AVPixelFormat format, int width, int height,
                                  int count) {
  Reset();
  const int rows = count == 1 ? height : (height / count + kBandRowMultiple - 1) / kBandRowMultiple * kBandRowMultiple;
  for (int top = 0; top < height; top += rows) {
    Band b;
    b.top = top;
    b.rows = count == 1 ? 0 : std::min(rows, height - top);
    const int fromHeight = b.rows ? b.rows : picture.height, toHeight = b.rows ? b.rows : height;
    b.scaler = sws_getContext(picture.width, fromHeight, picture.format, width, toHeight, format, SWS_BICUBIC, nullptr,
                              nullptr, nullptr);
    FBands.push_back(b);
    if (!b.scaler) {
      Reset();
      return false;
    }
  }
  FFromWidth = picture.width;
  FFromHeight = picture.height;
  FFrom = picture.format;
  FToWidth = width;
  FToHeight = height;
  FTo = format;
  try {
    for (size_t i = 1; i < FBands.size(); ++i) FWorkers.emplace_back(&TPictureConverter::Work, this, i, FGeneration);
  } catch (const std::system_error&) {
    Reset();
    return false;
  }
  return true;
}

bool TPictureConverter::ConvertBand(size_t i) {
  const Band& b = FBands[i];
  const uint8_t* from[4];
  uint8_t* to[4];
  PlanesAt(FJobSource.data, FJobSource.strides, FJobSource.format, b.top, from);
  PlanesAt(FJobTarget.data, FJobTarget.strides, FTo, b.top, to);
  return sws_scale(b.scaler, from, FJobSource.strides, 0, b.rows ? b.rows : FJobSource.height, to,
                   FJobTarget.strides) > 0;
}

void TPictureConverter::Work(size_t band, uint64_t seen) {
  for (;;) {
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [&] { return FStopping || FGeneration != seen; });
      if (FStopping) return;
      seen = FGeneration;
    }
    const bool converted = ConvertBand(band);
    std::lock_guard lock(FLock);
    FFailed = FFailed || !converted;
    if (--FPending == 0) FDone.notify_one();
  }
}

}  // namespace kinetra::filters
