// The decoders' shared libavcodec loop (see DecoderCore.h).
#include "filters/DecoderCore.h"

#include "filters/CodecTypes.h"

namespace kinetra::filters {

// Feeds media samples to an FFmpeg decoder and passes the decoded frames to the handler given at
// construction. Open must succeed before Decode, which sends one packet and then collects finished
// frames, so one sample may yield none or several. Drain delivers the frames still held, Flush
// discards them, and both leave the decoder open for further input.
TDecoderCore::TDecoderCore(FrameHandler handler) : FHandler(std::move(handler)) {}

bool TDecoderCore::Open(const AM_MEDIA_TYPE& mt, const std::function<void(AVCodecContext*)>& prepare) {
  Close();
  FCodec.reset(OpenDecoder(mt, prepare));
  FPacket = NewPacket();
  FFrame.reset(av_frame_alloc());
  if (!FCodec || !FPacket || !FFrame) {
    Close();
    return false;
  }
  FInputs = FOutputs = 0;
  return true;
}

void TDecoderCore::Close() {
  FCodec.reset();
  FPacket.reset();
  FFrame.reset();
}

HRESULT TDecoderCore::Decode(IMediaSample* sample, bool* refused) {
  *refused = false;
  if (!FCodec) return E_UNEXPECTED;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  if (length > 0) ++FInputs;
  if (!CopyToPacket(data, length, FPacket.get())) return E_OUTOFMEMORY;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  FPacket->pts = SUCCEEDED(times) ? start : AV_NOPTS_VALUE;
  // GetTime can succeed with a start time only, so the duration needs S_OK exactly.
  FPacket->duration = times == S_OK && stop > start ? stop - start : 0;
  if (sample->IsSyncPoint() == S_OK) FPacket->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(FCodec.get(), FPacket.get());
  if (r == AVERROR(EAGAIN)) {
    // The codec holds frames it wants taken first.
    if (const HRESULT hr = ReceiveFrames(); FAILED(hr)) {
      av_packet_unref(FPacket.get());
      return hr;
    }
    r = avcodec_send_packet(FCodec.get(), FPacket.get());
  }
  av_packet_unref(FPacket.get());
  *refused = r < 0;
  return ReceiveFrames();
}

HRESULT TDecoderCore::ReceiveFrames() {
  for (;;) {
    // Needing more input, reaching the end and a decoding error all end the loop alike; only a
    // handler failure is returned.
    if (avcodec_receive_frame(FCodec.get(), FFrame.get()) < 0) return S_OK;
    ++FOutputs;
    const HRESULT hr = FHandler(*FFrame);
    av_frame_unref(FFrame.get());
    if (FAILED(hr)) return hr;
  }
}

HRESULT TDecoderCore::Drain() {
  if (!FCodec) return S_OK;
  avcodec_send_packet(FCodec.get(), nullptr);
  const HRESULT hr = ReceiveFrames();
  // After the null packet the codec accepts no input until it is flushed.
  avcodec_flush_buffers(FCodec.get());
  return hr;
}

void TDecoderCore::Flush() {
  if (FCodec) avcodec_flush_buffers(FCodec.get());
  FInputs = FOutputs = 0;
}

}  // namespace kinetra::filters
