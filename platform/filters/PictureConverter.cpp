// Picture copies and threaded conversions into output buffers (see PictureConverter.h).
#include "filters/PictureConverter.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kinetra::filters {
namespace {

// The alignment of the scaler's rows: its vector code writes whole blocks.
constexpr int kAlign = 64;

// The memory of a borrowed frame belongs to a media sample: releasing it frees nothing.
void KeepBuffer(void*, uint8_t*) {}

// True when the scaler can write straight into out: each plane's rows unpadded and aligned.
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

}  // namespace

TPictureConverter::~TPictureConverter() { Reset(); }

void TPictureConverter::Reset() {
  sws_freeContext(FScaler);
  FScaler = nullptr;
  FFrom = FTo = AV_PIX_FMT_NONE;
  av_frame_free(&FScaled);
  av_frame_free(&FTarget);
}

bool BorrowFrame(const uint8_t* const data[4], const int strides[4], AVPixelFormat format, int width, int height,
                 const uint8_t* owner, AVFrame** frame) {
  if (!*frame) *frame = av_frame_alloc();
  if (!*frame) return false;
  AVFrame* f = *frame;
  av_frame_unref(f);
  f->format = format;
  f->width = width;
  f->height = height;
  for (int i = 0; i < 4; ++i) {
    f->data[i] = const_cast<uint8_t*>(data[i]);
    f->linesize[i] = strides[i];
  }
  f->buf[0] = av_buffer_create(const_cast<uint8_t*>(owner), 1, KeepBuffer, nullptr, 0);
  return f->buf[0] != nullptr;
}

bool TPictureConverter::Convert(const AVFrame& picture, AVPixelFormat format, int width, int height,
                                const TPicturePlanes& out) {
  if (picture.format == format && picture.width == width && picture.height == height) {
    CopyPlanes(picture.data, picture.linesize, format, width, height, out);
    return true;
  }
  if (!PrepareScaler(picture, format, width, height)) return false;
  if (WritableInPlace(format, width, out)) {
    if (!BorrowFrame(out.data, out.strides, format, width, height, out.data[0], &FTarget)) return false;
    const bool scaled = sws_scale_frame(FScaler, FTarget, &picture) >= 0;
    av_frame_unref(FTarget);
    return scaled;
  }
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
  if (sws_scale_frame(FScaler, FScaled, &picture) < 0) return false;
  CopyPlanes(FScaled->data, FScaled->linesize, format, width, height, out);
  return true;
}

bool TPictureConverter::PrepareScaler(const AVFrame& picture, AVPixelFormat format, int width, int height) {
  const auto from = static_cast<AVPixelFormat>(picture.format);
  if (FScaler && FFromWidth == picture.width && FFromHeight == picture.height && FFrom == from &&
      FToWidth == width && FToHeight == height && FTo == format)
    return true;
  sws_freeContext(FScaler);
  FScaler = sws_alloc_context();
  FFrom = FTo = AV_PIX_FMT_NONE;
  if (!FScaler) return false;
  // Thread count 0: a slice thread per core this process may run on.
  if (av_opt_set_int(FScaler, "srcw", picture.width, 0) < 0 || av_opt_set_int(FScaler, "srch", picture.height, 0) < 0 ||
      av_opt_set_int(FScaler, "src_format", from, 0) < 0 || av_opt_set_int(FScaler, "dstw", width, 0) < 0 ||
      av_opt_set_int(FScaler, "dsth", height, 0) < 0 || av_opt_set_int(FScaler, "dst_format", format, 0) < 0 ||
      av_opt_set_int(FScaler, "sws_flags", SWS_BICUBIC, 0) < 0 || av_opt_set_int(FScaler, "threads", 0, 0) < 0 ||
      sws_init_context(FScaler, nullptr, nullptr) < 0) {
    sws_freeContext(FScaler);
    FScaler = nullptr;
    return false;
  }
  FFromWidth = picture.width;
  FFromHeight = picture.height;
  FFrom = from;
  FToWidth = width;
  FToHeight = height;
  FTo = format;
  return true;
}

}  // namespace kinetra::filters
