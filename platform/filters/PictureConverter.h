// Writes decoded pictures into the layout of an output buffer: a plain copy of the planes
// when the pixel format and the size are the picture's own, else a libswscale conversion
// spread over a slice thread per core the process may use. The scaler writes straight
// into the buffer when every plane's rows are unpadded and 64-byte aligned; otherwise
// into a frame of its own (aligned and padded as it needs) whose rows are then copied,
// so nothing is written outside the buffer's planes, whatever their width.
//
// Threads: one caller at a time (the video decoder's streaming thread, under its receive
// lock); the scaler's own threads live inside Convert.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kinetra::filters {

// An output buffer's planes: each plane's first row (the last row in memory for
// bottom-up RGB, with a negative stride) and its stride in bytes.
struct TPicturePlanes {
  uint8_t* data[4] = {};
  int strides[4] = {};
};

// Makes *frame (allocated when null; the caller frees it) a reference-counted frame over
// planes in memory that owner (a media sample's buffer) keeps: libswscale holds references
// to the frames it reads and writes, and releasing this one frees nothing. The caller
// unreferences it before the memory goes. False when memory ran out.
bool BorrowFrame(const uint8_t* const data[4], const int strides[4], AVPixelFormat format, int width, int height,
                 const uint8_t* owner, AVFrame** frame);

class TPictureConverter {
 public:
  TPictureConverter() = default;
  ~TPictureConverter();
  TPictureConverter(const TPictureConverter&) = delete;
  TPictureConverter& operator=(const TPictureConverter&) = delete;

  // Writes picture (a reference-counted frame) as width x height pixels of format into
  // out. False when the conversion cannot be set up or memory ran out.
  bool Convert(const AVFrame& picture, AVPixelFormat format, int width, int height, const TPicturePlanes& out);
  // Frees the scaler and its frame (streaming stopped).
  void Reset();

 private:
  bool PrepareScaler(const AVFrame& picture, AVPixelFormat format, int width, int height);

  SwsContext* FScaler = nullptr;
  // The conversion FScaler was made for.
  int FFromWidth = 0, FFromHeight = 0, FToWidth = 0, FToHeight = 0;
  AVPixelFormat FFrom = AV_PIX_FMT_NONE, FTo = AV_PIX_FMT_NONE;
  AVFrame* FScaled = nullptr;  // the scaler's output for buffers it cannot write straight
  AVFrame* FTarget = nullptr;  // a borrowed output buffer, between calls empty
};

}  // namespace kinetra::filters
