// Buffers for libavcodec's pictures laid out as an output sample's media type lays out a
// picture, so that a decoded frame can travel downstream in a sample without a copy
// (MemAllocator.h's LendSampleBuffer). The codec asks the pool for each picture
// (get_buffer2); pictures it cannot place there (another pixel format, larger than the
// layout, a codec that takes no such buffers) come from libavcodec's own buffers and are
// copied as before. Each buffer has room after the layout's last plane for the rows the
// codec's vector code reads past a plane.
//
// Threads: Start and Reset run while no codec uses the pool (before avcodec_open2, after
// the codec is freed); the codec's threads call GetBuffer at any time in between, which
// reads the layout and takes buffers from a thread-safe AVBufferPool. Holds and Lend run
// on the decoder's streaming thread; the list of the pool's buffers is shared between
// them under FBuffersLock. Buffers lent to samples outlive the pool.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dshow/Strmif.h"

namespace kinetra::filters {

// Where the planes of a picture of format, width x height pixels at most, lie in one
// buffer of size bytes: each plane's offset from the buffer's start and its stride.
struct TBufferLayout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  int planes = 0;
  ptrdiff_t offsets[4] = {};
  int strides[4] = {};
  size_t size = 0;
};

class TFramePool {
 public:
  TFramePool() = default;
  ~TFramePool() { Reset(); }
  TFramePool(const TFramePool&) = delete;
  TFramePool& operator=(const TFramePool&) = delete;

  // True when libavcodec can decode into the layout: every plane's offset and stride a
  // multiple of the alignment its vector code needs (av_cpu_max_align) and positive.
  static bool Suits(const TBufferLayout& layout);
  // Starts handing out buffers of the layout (after Reset); false when it does not suit
  // libavcodec or memory ran out.
  bool Start(const TBufferLayout& layout);
  void Reset();
  bool Started() const { return FPool != nullptr; }
  // Lets the codec (not yet opened) take its pictures from this pool.
  void Attach(AVCodecContext* codec);
  // True when frame's planes lie in one of this pool's buffers as the layout places them.
  bool Holds(const AVFrame& frame);
  // Points sample at frame's buffer (the layout's size); the sample holds a reference on
  // the frame until it comes back to its allocator. LendSampleBuffer's failures.
  HRESULT Lend(const AVFrame& frame, IMediaSample* sample) const;

 private:
  static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  static AVBufferRef* Allocate(void* pool, size_t size);

  TBufferLayout FLayout;
  AVBufferPool* FPool = nullptr;
  // The data of every buffer the pool made (a pool keeps its buffers until it is freed).
  std::mutex FBuffersLock;
  std::vector<const uint8_t*> FBuffers;
};

}  // namespace kinetra::filters
