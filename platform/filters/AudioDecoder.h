// The audio decoder: compressed (or non-16-bit PCM) audio in, decoded by libavcodec and
// converted by libswresample to 16-bit interleaved PCM of the stream's channels and rate.
// Output samples carry times from the packets (each frame's best-effort time, else
// continuing from the previous frame); a frame larger than an output buffer is split.
// Frames ending before the segment start (lead-in after a seek) are not delivered. End of
// stream drains the decoder; a flush discards its state. A sample carrying a new input
// type (another coding, channels or rate) drains the codec and opens one for the new
// type; the output keeps its connection format, to which the new stream is converted
// (so the output accepts 16-bit PCM of any channels and rate, offering the input's).
//
// Threads and locks: as the video decoder: Receive and EndOfStream on the upstream
// streaming thread under the receive lock, EndFlush takes the receive lock, streaming
// start and stop on the control thread with both locks.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "Kinetra/BaseClass/Transform.h"
#include "filters/DecoderCore.h"

namespace kinetra::filters {

inline constexpr GUID CLSID_KinetraAudioDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A13}");

class TAudioDecoderFilter final : public TBCTransformFilter {
 public:
  TAudioDecoderFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TAudioDecoderFilter() override;

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 private:
  // Receive lock held: each decoded frame, resampled and split into output samples.
  HRESULT DeliverFrame(const AVFrame& frame);
  void CloseCodec();

  TDecoderCore FCore;
  SwrContext* FResampler = nullptr;
  REFERENCE_TIME FNextTime = 0;
  bool FDiscontinuity = true;
};

}  // namespace kinetra::filters
