// The libavcodec half that the video and audio decoders share: the codec opened from the
// input pin's type (CodecTypes.h's OpenDecoder), each media sample sent as one packet
// (padded as decoders need, times in 100 ns units, the key-frame flag), the send/receive
// loop that hands every decoded frame to the filter, draining at end of stream, flushing,
// and the count of samples with data and of pictures or frames that came of them.
//
// Threads and locks: the owning filter calls every method under its receive lock, or on
// the control thread with both of its locks while the streaming thread is not in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AvPacket.h"
#include "dshow/MediaTypes.h"
#include "dshow/Strmif.h"

namespace kinetra::filters {

class TDecoderCore {
 public:
  // Called with each decoded frame, which is unreferenced when the call returns; a
  // failure stops the loop and is returned by Decode or Drain.
  using FrameHandler = std::function<HRESULT(const AVFrame& frame)>;

  explicit TDecoderCore(FrameHandler handler);

  // Opens the codec of mt (prepare as OpenDecoder's) and resets the counts; false when mt
  // names no decodable codec or memory ran out (the core stays closed).
  bool Open(const AM_MEDIA_TYPE& mt, const std::function<void(AVCodecContext*)>& prepare = {});
  void Close();
  bool IsOpen() const { return FCodec != nullptr; }

  // Sends the sample's data to the codec and hands on the frames that are ready. A packet
  // the codec refuses (damaged data) costs that packet only: *refused tells the caller.
  // S_OK, E_OUTOFMEMORY, or the handler's failure.
  HRESULT Decode(IMediaSample* sample, bool* refused);
  // End of stream: hands on the frames the codec still holds, then readies it for a new
  // stream.
  HRESULT Drain();
  // Discards the frames the codec holds and resets the counts (after a flush).
  void Flush();

  // The counts since Open or the last Flush. Uncompressed input, which has no codec,
  // counts its samples and pictures through CountInput and CountOutput.
  void CountInput() { ++FInputs; }
  void CountOutput() { ++FOutputs; }
  // True when samples with data came but not one picture or frame came of them.
  bool DecodedNothing() const { return FInputs > 0 && FOutputs == 0; }

 private:
  struct FreeContext {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  };
  struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };

  HRESULT ReceiveFrames();

  const FrameHandler FHandler;
  std::unique_ptr<AVCodecContext, FreeContext> FCodec;
  TPacket FPacket;
  std::unique_ptr<AVFrame, FreeFrame> FFrame;
  int64_t FInputs = 0;
  int64_t FOutputs = 0;
};

}  // namespace kinetra::filters
