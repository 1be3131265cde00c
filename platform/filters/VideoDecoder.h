// The video decoder: compressed video (the splitter's types, CodecTypes.h) in, decoded by
// libavcodec (DecoderCore.h), or uncompressed video of a standard subtype (RGB32, RGB24,
// YUY2, UYVY, I420, IYUV, YV12, NV12; CodecTypes.h's RawVideoFormat) read as it stands.
// Out, in this order of preference: the 4:2:0 layouts libavcodec decodes to (I420, IYUV,
// YV12, NV12, P010; offered for pictures of even width and height), then RGB32, RGB24,
// RGB555, RGB565 and YUY2. A picture already in the output's pixel format is copied plane
// by plane; any other is converted by libswscale in bands on a thread per core
// (PictureConverter.h). An RGB output with a positive biHeight is bottom-up and written
// so; a negative biHeight, YUY2 and the 4:2:0 layouts are top-down (4:2:0: the chroma
// planes follow the luma plane at half its stride, NV12 and P010 one interleaved plane at
// its stride). biWidth may exceed the picture width (a wider stride). An output buffer
// carrying a media type (the renderer changed the layout) switches the output to that
// type when it is one of these.
//
// Compressed pictures whose size is no whole number of macroblocks (1080 rows, widths
// that are no multiple of 16) are offered first in a padded I420 layout: biWidth the
// stride (whole 64-byte chroma rows), biHeight whole pairs of macroblock rows, rcSource
// and rcTarget the picture in its top-left corner. Where the connected layout is I420,
// IYUV or YV12, holds the whole decoded picture and suits libavcodec (FramePool.h), the
// output pin gives the downstream pin buffers of its own marked read-only, libavcodec
// decodes into buffers of that layout and each output sample carries the decoded frame
// itself (no copy; the frame stays referenced until the sample comes back). Otherwise
// pictures are copied or converted into the samples.
//
// Decoding uses a thread per core; frames come out in presentation order, each stamped
// with its best-effort time (from the packets' times), one frame length when the packet
// gave none. Frames that end before the segment start (the lead-in from the key frame
// before a seek target) are decoded but not delivered. End of stream drains the decoder
// first; a flush discards what it holds. A stream that brought data but of which not one
// picture could be decoded ends with EC_ERRORABORT (VFW_E_UNSUPPORTED_VIDEO) before its
// end of stream goes on. Frames are dropped (up to the next key frame) when the renderer
// reports it is too late, as TBCVideoTransformFilter decides.
//
// Threads and locks: the upstream streaming thread calls Receive and EndOfStream with the
// receive lock held; EndFlush takes it to reset the decoder; StartStreaming and
// StopStreaming run on the control thread with both locks held. The codec state and the
// converter are used only under the receive lock.
#pragma once

#include "Kinetra/BaseClass/VideoTransform.h"
#include "filters/CodecTypes.h"
#include "filters/DecoderCore.h"
#include "filters/FilterPages.h"
#include "filters/FramePool.h"
#include "filters/PictureConverter.h"

namespace kinetra::filters {

inline constexpr GUID CLSID_KinetraVideoDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A12}");

class TVideoDecoderFilter final : public TBCVideoTransformFilter, public TFilterPages {
 public:
  TBC_DELEGATING_UNKNOWN
  // ISpecifyPropertyPages (the Output page) besides the transform's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr;
    return ppv && AnswerPages(riid, ppv, &hr) ? hr : TBCVideoTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  TVideoDecoderFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TVideoDecoderFilter() override;

  // The transform's pins, the output one deciding read-only buffers for lent pictures.
  TBCBasePin* GetPin(int index) override;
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
  HRESULT DeliverFrame(const AVFrame& frame);
  HRESULT ReceiveRaw(IMediaSample* sample);
  // Writes one picture into an output sample and delivers it (times already final).
  // lend: the frame of the picture when its buffer can go downstream as it is.
  HRESULT DeliverPicture(const TPictureSource& picture, REFERENCE_TIME start, REFERENCE_TIME stop,
                         const AVFrame* lend);
  void CloseCodec();
  // Control thread, filter lock held: the layout of the connected output type when its
  // samples can carry decoded frames, else a layout of no planes.
  TBufferLayout LendingLayout();

  class TOutputPin;

  TDecoderCore FCore;  // closed for uncompressed input
  const RawVideoFormat* FRaw = nullptr;  // the layout of uncompressed input
  TPictureConverter FConverter;
  TFramePool FFrames;              // started while frames are lent to the output samples
  bool FReadOnlyOutput = false;    // the output pin's samples are read-only downstream
  bool FLendFrames = false;        // the connected output type is still the pool's layout
  REFERENCE_TIME FNextTime = 0;
  REFERENCE_TIME FFrameLength = 400000;
  bool FDiscontinuity = true;
};

}  // namespace kinetra::filters
