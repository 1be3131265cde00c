// Decoding into buffers of an output sample's layout (see FramePool.h).
#include "filters/FramePool.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
}

#include "dshow/MemAllocator.h"

namespace kinetra::filters {
namespace {

// Room after the last plane: the rows a vector routine reads past a plane's end, and a
// vector's width.
size_t TailOf(const TBufferLayout& layout) { return 2 * size_t(layout.strides[0]) + 64; }

// av_frame_free clears the pointer it is given, so it gets the address of this local copy.
void FreeFrame(void* frame) {
  auto* f = static_cast<AVFrame*>(frame);
  av_frame_free(&f);
}

}  // namespace

// Judges the numbers alone, so it needs no codec or pool. With an alignment of 32, a stride of
// 1280 passes (40 * 32), while 180 leaves 20 over and the layout is refused.
bool TFramePool::Suits(const TBufferLayout& layout) {
  const ptrdiff_t align = static_cast<ptrdiff_t>(av_cpu_max_align());
  if (layout.planes <= 0 || layout.planes > 4 || layout.width <= 0 || layout.height <= 0 || layout.size == 0)
    return false;
  for (int i = 0; i < layout.planes; ++i)
    if (layout.strides[i] <= 0 || layout.strides[i] % align != 0 || layout.offsets[i] < 0 ||
        layout.offsets[i] % align != 0 || size_t(layout.offsets[i]) >= layout.size)
      return false;
  return true;
}

bool TFramePool::Start(const TBufferLayout& layout) {
  Reset();
  if (!Suits(layout)) return false;
  FLayout = layout;
  // Each buffer is larger than FLayout.size by the tail: a first stride of 1280 adds 2 * 1280 + 64
  // = 2624 bytes. FLayout.size stays without it, and that is the size Lend passes on.
  FPool = av_buffer_pool_init2(layout.size + TailOf(layout), this, &TFramePool::Allocate, nullptr);
  return FPool != nullptr;
}

void TFramePool::Reset() {
  // Buffers still out (in samples or frames) keep the pool's memory until they come back.
  av_buffer_pool_uninit(&FPool);
  FLayout = TBufferLayout{};
  std::lock_guard lock(FBuffersLock);
  FBuffers.clear();
}

AVBufferRef* TFramePool::Allocate(void* pool, size_t size) {
  auto* self = static_cast<TFramePool*>(pool);
  std::lock_guard lock(self->FBuffersLock);
  try {
    // The entry is reserved before the buffer is made, so push_back below cannot throw; a throw
    // there would leak the buffer and run through libavutil's C code.
    self->FBuffers.reserve(self->FBuffers.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  AVBufferRef* buffer = av_buffer_alloc(size);
  if (buffer) self->FBuffers.push_back(buffer->data);
  return buffer;
}

void TFramePool::Attach(AVCodecContext* codec) {
  if (!FPool) return;
  codec->opaque = this;
  codec->get_buffer2 = &TFramePool::GetBuffer;
}

int TFramePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  const auto* self = static_cast<const TFramePool*>(codec->opaque);
  const TBufferLayout& layout = self->FLayout;
  if (!(codec->codec->capabilities & AV_CODEC_CAP_DR1) || frame->format != layout.format ||
      frame->width > layout.width || frame->height > layout.height)
    return avcodec_default_get_buffer2(codec, frame, flags);
  frame->buf[0] = av_buffer_pool_get(self->FPool);
  if (!frame->buf[0]) return AVERROR(ENOMEM);
  // The planes share the one buffer in buf[0], so dropping its last reference returns the whole
  // picture to the pool.
  for (int i = 0; i < layout.planes; ++i) {
    frame->data[i] = frame->buf[0]->data + layout.offsets[i];
    frame->linesize[i] = layout.strides[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

bool TFramePool::Holds(const AVFrame& frame) {
  // A second buffer means the planes do not share one block, as those placed by GetBuffer do.
  if (!FPool || !frame.buf[0] || frame.buf[1] || frame.format != FLayout.format || frame.buf[0]->size < FLayout.size)
    return false;
  for (int i = 0; i < FLayout.planes; ++i)
    if (frame.data[i] != frame.buf[0]->data + FLayout.offsets[i] || frame.linesize[i] != FLayout.strides[i])
      return false;
  // Matching offsets and strides do not prove where a buffer came from, so its start is looked up
  // among those Allocate recorded. The codec's threads may be adding entries meanwhile.
  std::lock_guard lock(FBuffersLock);
  return std::find(FBuffers.begin(), FBuffers.end(), frame.buf[0]->data) != FBuffers.end();
}

HRESULT TFramePool::Lend(const AVFrame& frame, IMediaSample* sample) const {
  AVFrame* reference = av_frame_clone(&frame);
  if (!reference) return E_OUTOFMEMORY;
  const HRESULT hr =
      LendSampleBuffer(sample, frame.buf[0]->data, static_cast<LONG>(FLayout.size), &FreeFrame, reference);
  // On success the sample's side owns the reference and FreeFrame drops it later; on failure it is
  // still ours to free.
  if (FAILED(hr)) av_frame_free(&reference);
  return hr;
}

}  // namespace kinetra::filters
