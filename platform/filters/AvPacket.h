// An FFmpeg packet held by an owning pointer: freed, with its data, when the holder goes.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kinetra::filters {

struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using TPacket = std::unique_ptr<AVPacket, TPacketFree>;

// A new empty packet; null when memory ran out.
inline TPacket NewPacket() { return TPacket(av_packet_alloc()); }

}  // namespace kinetra::filters
