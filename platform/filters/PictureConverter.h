// Writes decoded pictures into the layout of an output buffer: a plain copy of the planes
// when the pixel format and the size are the picture's own, else a libswscale conversion.
// A conversion at the picture's own size whose rows come out as they would in the whole
// picture (into RGB, or between layouts of one vertical chroma subsampling) runs in
// horizontal bands, one per core the process may use (at most eight, each at least 64
// rows; rows a multiple of 16 so that chroma rows never straddle two bands): the first
// band on the caller's thread, the others on worker threads of the converter, each band
// with a scaler of its own. Other conversions (a change of size, 4:2:0 into YUY2) run
// whole on the caller's thread. The scalers write straight into the buffer
// when every plane's rows are unpadded and 64-byte aligned; otherwise into a frame of the
// converter's (aligned and padded as they need) whose rows are then copied, so nothing is
// written outside the buffer's planes, whatever their width.
//
// Threads: one caller at a time (the video decoder's streaming thread, under its receive
// lock); Convert returns when every band is done. The workers start with the first banded
// conversion and end in Reset or the destructor. Where no thread can be started, the
// conversion runs whole on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kinetra::filters {

// A picture's planes: each plane's first row (the last row in memory for bottom-up RGB,
// with a negative stride) and its stride in bytes.
struct TPicturePlanes {
  uint8_t* data[4] = {};
  int strides[4] = {};
};

// A picture to convert, read while Convert runs.
struct TPictureSource {
  const uint8_t* data[4] = {};
  int strides[4] = {};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
};

class TPictureConverter {
 public:
  TPictureConverter() = default;
  ~TPictureConverter();
  TPictureConverter(const TPictureConverter&) = delete;
  TPictureConverter& operator=(const TPictureConverter&) = delete;

  // Writes picture as width x height pixels of format into out. False when the
  // conversion cannot be set up or memory ran out.
  bool Convert(const TPictureSource& picture, AVPixelFormat format, int width, int height, const TPicturePlanes& out);
  // Ends the workers and frees the scalers and the frame (streaming stopped).
  void Reset();

 private:
  struct Band {
    SwsContext* scaler = nullptr;
    int top = 0;   // first row
    int rows = 0;  // 0: the whole picture, scaled
  };

  bool Prepare(const TPictureSource& picture, AVPixelFormat format, int width, int height);
  // Replaces the bands by count new ones and their workers; false (and no bands) when a
  // scaler or a thread could not be made.
  bool MakeBands(const TPictureSource& picture, AVPixelFormat format, int width, int height, int count);
  // Converts band i of the current job; false when its scaler failed.
  bool ConvertBand(size_t i);
  void Work(size_t band, uint64_t seen);
  void StopWorkers();

  std::vector<Band> FBands;
  // The conversion the bands were made for.
  int FFromWidth = 0, FFromHeight = 0, FToWidth = 0, FToHeight = 0;
  AVPixelFormat FFrom = AV_PIX_FMT_NONE, FTo = AV_PIX_FMT_NONE;
  AVFrame* FScaled = nullptr;  // the scalers' output for buffers they cannot write straight

  // The current job: set by the caller before it wakes the workers, read by them until
  // they count themselves done. FLock guards the generation, the count and the failure.
  TPictureSource FJobSource;
  TPicturePlanes FJobTarget;
  std::mutex FLock;
  std::condition_variable FWake;  // a new generation, or stopping
  std::condition_variable FDone;  // FPending reached 0
  uint64_t FGeneration = 0;
  size_t FPending = 0;
  bool FFailed = false;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;  // worker i converts band i + 1
};

}  // namespace kinetra::filters
