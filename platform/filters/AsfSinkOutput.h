// TAsfSinkOutput: the ASF stream that the ASF writer hands to its sinks (IWMWriterSink).
// A second libavformat asf muxer, writing into memory, takes the same encoded packets as
// the file. Its output is cut into the header (header object and the data object's own
// header), given to OnHeader once, and the fixed-size data packets, each given to
// OnDataUnit in one shared buffer (TNSSBuffer). The header says "broadcast": file size,
// packet count and durations are zero, for clients join a stream of no known end.
//
// Threads: not locked; the writer calls it under its write lock.
#pragma once

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dshow/Wmf.h"

namespace kinetra::filters {

class TAsfSinkOutput {
 public:
  explicit TAsfSinkOutput(std::vector<ComPtr<IWMWriterSink>> sinks) : FSinks(std::move(sinks)) {}
  ~TAsfSinkOutput();
  TAsfSinkOutput(const TAsfSinkOutput&) = delete;
  TAsfSinkOutput& operator=(const TAsfSinkOutput&) = delete;

  // Before Start: a stream encoded by codec, with the ASF stream number id.
  HRESULT AddStream(const AVCodecContext* codec, int id);
  // Writes the header and hands it to the sinks.
  HRESULT Start();
  // A packet of stream index (in AddStream order), times on base.
  HRESULT Write(const AVPacket& packet, int index, AVRational base);
  // Writes what the muxer holds and tells the sinks the run ended.
  void Finish();

 private:
  static int Take(void* opaque, uint8_t* bytes, int size);
  // Hands out every whole packet gathered.
  HRESULT Deliver();

  std::vector<ComPtr<IWMWriterSink>> FSinks;
  AVFormatContext* FContext = nullptr;
  std::vector<uint8_t> FPending;  // bytes written by the muxer, not yet handed out
  DWORD FPacketSize = 0;          // 0 until the header is out
  bool FFinished = false;
};

}  // namespace kinetra::filters
