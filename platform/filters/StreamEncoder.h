// TStreamEncoder: one stream's libavcodec encoder fed with the samples of an input pin,
// shared by the compressors and the ASF writer. Video comes in as RGB32, RGB24 (either
// row order) or YUY2 and is scaled to the target's size; audio as 8/16-bit PCM,
// resampled to the target's rate and channels and cut into the codec's frames.
//
// Video is encoded one packet per picture: no B-frames, no look-ahead, slice threads
// only, so stopping at any moment leaves no picture inside the encoder. Picture times are
// the samples' start times on the codec's clock (the target's frame rate); a picture
// that falls on the time of the previous one is dropped when the target asks for it (a
// lower frame rate), else moved one tick on. Audio is timed by the samples counted.
//
// Threads: not locked; the owner calls it from one thread at a time (its receive lock).
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "dshow/Strmif.h"

namespace kinetra::filters {

enum class TEncoderTuning { Mjpeg, Mpeg4, H264, Wmv, Audio };

struct TEncoderTarget {
  const char* encoder;  // libavcodec's encoder name
  TEncoderTuning tuning;
  int width = 0, height = 0;        // 0: the input's
  REFERENCE_TIME frameInterval = 0;  // 0: the input's
  bool dropToRate = false;          // drop pictures instead of retiming them
  int64_t bitRate = 0;              // 0: the tuning's default
  int sampleRate = 0, channels = 0;  // 0: the input's
  int keyFrameSeconds = 0;          // seconds between key pictures; 0: the tuning's
};

// An opened encoder for the input type, null when the type or the codec does not fit.
AVCodecContext* OpenEncoder(const TEncoderTarget& target, const AM_MEDIA_TYPE& in);

class TStreamEncoder {
 public:
  // Takes each encoded packet (times on the codec's time base).
  using TPacketSink = std::function<HRESULT(const AVPacket& packet)>;

  TStreamEncoder() = default;
  TStreamEncoder(const TStreamEncoder&) = delete;
  TStreamEncoder& operator=(const TStreamEncoder&) = delete;
  ~TStreamEncoder() { Close(); }

  HRESULT Open(const TEncoderTarget& target, const AM_MEDIA_TYPE& in);
  void Close();
  AVCodecContext* Codec() const { return FCodec; }

  HRESULT Encode(IMediaSample* sample, const TPacketSink& sink);
  // Encodes what is left (the audio remainder) and drains the codec.
  HRESULT Finish(const TPacketSink& sink);

 private:
  HRESULT EncodePicture(IMediaSample* sample, const BYTE* data, LONG size, const TPacketSink& sink);
  HRESULT EncodeSound(const BYTE* data, LONG size, const TPacketSink& sink);
  HRESULT SendAudio(int count, const TPacketSink& sink);
  HRESULT Drain(const TPacketSink& sink);

  AM_MEDIA_TYPE FIn{};
  bool FDropToRate = false;
  AVCodecContext* FCodec = nullptr;
  AVFrame* FFrame = nullptr;
  AVPacket* FPacket = nullptr;
  SwsContext* FScaler = nullptr;
  SwrContext* FResampler = nullptr;
  AVAudioFifo* FFifo = nullptr;
  int64_t FNextPts = 0;
  int64_t FLastPts = AV_NOPTS_VALUE;
};

}  // namespace kinetra::filters
