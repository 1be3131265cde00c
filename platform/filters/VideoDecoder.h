// The video decoder: compressed video (the splitter's types, CodecTypes.h) in, decoded by
// libavcodec and converted by libswscale to RGB32, RGB24, RGB555, RGB565 or YUY2 out,
// offered in that order. An RGB output with a positive biHeight is bottom-up and written
// so; a negative biHeight and YUY2 are top-down. biWidth may exceed the picture width
// (a wider stride). An output buffer carrying a media type (the renderer changed the
// layout) switches the output to that type when it is one of these.
//
// Decoding uses a thread per core; frames come out in presentation order, each stamped
// with its best-effort time (from the packets' times), one frame length when the packet
// gave none. Frames that end before the segment start (the lead-in from the key frame
// before a seek target) are decoded but not delivered. End of stream drains the decoder
// first; a flush discards what it holds. Frames are dropped (up to the next key frame)
// when the renderer reports it is too late, as TBCVideoTransformFilter decides.
//
// Threads and locks: the upstream streaming thread calls Receive and EndOfStream with the
// receive lock held; EndFlush takes it to reset the decoder; StartStreaming and
// StopStreaming run on the control thread with both locks held. The codec state is used
// only under the receive lock.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "Kinetra/BaseClass/VideoTransform.h"

namespace kinetra::filters {

inline constexpr GUID CLSID_KinetraVideoDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A12}");

class TVideoDecoderFilter final : public TBCVideoTransformFilter {
 public:
  TVideoDecoderFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TVideoDecoderFilter() override;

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
  // Receive lock held.
  HRESULT DeliverFrames();
  HRESULT DeliverFrame(const AVFrame& frame);
  void CloseCodec();

  AVCodecContext* FCodec = nullptr;
  SwsContext* FScaler = nullptr;
  std::vector<BYTE> FRowCopy;  // streaming thread: one row while a picture is turned over
  AVPacket* FPacket = nullptr;
  AVFrame* FFrame = nullptr;
  REFERENCE_TIME FNextTime = 0;
  REFERENCE_TIME FFrameLength = 400000;
  bool FDiscontinuity = true;
};

}  // namespace kinetra::filters
