// The audio decoder on libavcodec and libswresample (see AudioDecoder.h).
#include "filters/AudioDecoder.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "Kinetra/BaseClass/ClassFactory.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"
#include "filters/CodecTypes.h"

namespace kinetra::filters {
namespace {

constexpr REFERENCE_TIME kUnits = 10000000;

// The pointer returned points into mt's own format block, so it is usable only while that media
// type keeps the block. The size check makes every WAVEFORMATEX field readable; bytes that follow
// the structure are not vouched for.
const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

const REGPINTYPES kInputTypes = {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL};
const REGPINTYPES kOutputTypes = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kInputTypes},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kOutputTypes},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TAudioDecoderFilter>, "Kinetra Audio Decoder", CLSID_KinetraAudioDecoder,
                        CLSID_LegacyAmFilterCategory, MERIT_NORMAL, static_cast<ULONG>(std::size(kPins)), kPins);

}  // namespace

// The callback ties the two halves together: frames that FCore decodes, while decoding or
// draining, come back through DeliverFrame on the thread that made the call.
TAudioDecoderFilter::TAudioDecoderFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransformFilter(factory, controller), FCore([this](const AVFrame& frame) { return DeliverFrame(frame); }) {}

TAudioDecoderFilter::~TAudioDecoderFilter() { CloseCodec(); }

// Freeing the resampler also sets FResampler to null, which DeliverFrame takes as the signal to
// build a new one from the next frame's format.
void TAudioDecoderFilter::CloseCodec() {
  FCore.Close();
  swr_free(&FResampler);
}

HRESULT TAudioDecoderFilter::CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  const WAVEFORMATEX* wfx = WaveOf(*mediaType);
  // The channel and rate limits equal those CheckTransform puts on the output, so the type
  // GetMediaType derives from an accepted input passes there as well.
  if (mediaType->majortype != MEDIATYPE_Audio || !wfx || wfx->nChannels < 1 || wfx->nChannels > 8 ||
      wfx->nSamplesPerSec < 1 || wfx->nSamplesPerSec > 768000)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodecID id = CodecIdForMediaType(*mediaType);
  if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// The input needs only a readable wave format here. The block align test matters to DeliverFrame,
// which counts bytes as channels * 2 but turns them into frames by dividing by nBlockAlign; the
// two must agree.
HRESULT TAudioDecoderFilter::CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) {
  if (!inType || !outType) return E_POINTER;
  const WAVEFORMATEX* in = WaveOf(*inType);
  const WAVEFORMATEX* out = WaveOf(*outType);
  // Any channels and rate: the resampler converts the stream to them (a stream whose
  // coding changes in mid-stream keeps the output it was connected with).
  if (!in || !out || outType->majortype != MEDIATYPE_Audio || outType->subtype != MEDIASUBTYPE_PCM ||
      out->wFormatTag != WAVE_FORMAT_PCM || out->wBitsPerSample != 16 || out->nChannels < 1 || out->nChannels > 8 ||
      out->nSamplesPerSec < 1 || out->nSamplesPerSec > 768000 || out->nBlockAlign != 2 * out->nChannels)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Offers one type, at position 0, built from the connected input. The format block comes from
// CoTaskMemAlloc because the caller takes it over and frees it with the media type.
HRESULT TAudioDecoderFilter::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const WAVEFORMATEX* in = WaveOf(*InputPin()->GetCurrentMediaType());
  if (!in) return E_UNEXPECTED;
  auto* wfx = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  *wfx = WAVEFORMATEX{};
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = in->nChannels;
  wfx->nSamplesPerSec = in->nSamplesPerSec;
  wfx->wBitsPerSample = 16;
  wfx->nBlockAlign = static_cast<WORD>(2 * in->nChannels);
  // Six channels at 48000 Hz give a block align of 12 and 576000 bytes per second.
  // DecideBufferSize works from this rate.
  wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
  *mediaType = AM_MEDIA_TYPE{};
  mediaType->majortype = MEDIATYPE_Audio;
  mediaType->subtype = MEDIASUBTYPE_PCM;
  mediaType->bFixedSizeSamples = TRUE;
  mediaType->lSampleSize = wfx->nBlockAlign;
  mediaType->formattype = FORMAT_WaveFormatEx;
  mediaType->cbFormat = sizeof(WAVEFORMATEX);
  mediaType->pbFormat = reinterpret_cast<BYTE*>(wfx);
  return S_OK;
}

// Stereo at 48000 Hz gives 192000 / 10 / 4 = 4800 frames, or 19200 bytes. Mono at 8000 Hz gives
// 800 frames, raised to the minimum of 1024, or 2048 bytes. Larger values already in the request
// are kept.
HRESULT TAudioDecoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const WAVEFORMATEX* out = WaveOf(*OutputPin()->GetCurrentMediaType());
  if (!out) return E_UNEXPECTED;
  // A tenth of a second per buffer, whole sample frames.
  const LONG size = static_cast<LONG>(std::max<DWORD>(out->nAvgBytesPerSec / 10 / out->nBlockAlign, 1024) *
                                      out->nBlockAlign);
  if (request->cBuffers < 8) request->cBuffers = 8;
  if (request->cbBuffer < size) request->cbBuffer = size;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // A smaller grant than requested will do, since DeliverFrame splits its data, but a buffer must
  // hold at least one whole sample frame or nothing could be copied.
  return actual.cbBuffer < out->nBlockAlign ? E_FAIL : S_OK;
}

// An open codec is left as it is, with its times. Otherwise the first frame is marked as a
// discontinuity and, if it has no timestamp, starts at 0.
HRESULT TAudioDecoderFilter::StartStreaming() {
  if (FCore.IsOpen()) return S_OK;
  if (!FCore.Open(*InputPin()->GetCurrentMediaType())) return VFW_E_TYPE_NOT_ACCEPTED;
  FNextTime = 0;
  FDiscontinuity = true;
  return S_OK;
}

HRESULT TAudioDecoderFilter::StopStreaming() {
  CloseCodec();
  return S_OK;
}

HRESULT TAudioDecoderFilter::Receive(IMediaSample* sample) {
  if (!FCore.IsOpen()) return E_UNEXPECTED;
  // Data of other streams is not for the codec and goes downstream unchanged.
  if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
  // A sample of another coding (the input pin accepted its type): what the old codec holds
  // goes out first, then a codec for the new coding; the output keeps its format, the
  // resampler converting the new stream's channels and rate to it.
  if (const AM_MEDIA_TYPE* changed = FInput->SampleProps()->pMediaType) {
    // Draining must come first, because the last frames of the old coding still need the old
    // resampler that CloseCodec frees. FNextTime is kept, so new frames without a timestamp
    // continue from the old stream.
    FCore.Drain();
    CloseCodec();
    if (!FCore.Open(*changed)) return VFW_E_INVALIDMEDIATYPE;
  }
  // A damaged packet costs its frame only.
  bool refused = false;
  return FCore.Decode(sample, &refused);
}

// Converts the whole frame into one temporary buffer, then copies it into as many output samples
// as it needs. A failure, or S_FALSE from downstream, ends the frame early and is returned to
// FCore.
HRESULT TAudioDecoderFilter::DeliverFrame(const AVFrame& frame) {
  const WAVEFORMATEX* out = WaveOf(*OutputPin()->GetCurrentMediaType());
  if (!out || frame.nb_samples <= 0 || frame.sample_rate <= 0) return S_OK;
  const int channels = out->nChannels;
  const int rate = static_cast<int>(out->nSamplesPerSec);
  REFERENCE_TIME start = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : FNextTime;
  // Built only now because the sample format, rate and layout are taken from a decoded frame, not
  // from the input media type.
  if (!FResampler) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVChannelLayout inLayout;
    if (frame.ch_layout.nb_channels == channels)
      av_channel_layout_copy(&inLayout, &frame.ch_layout);
    else
      av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels);
    const int r = swr_alloc_set_opts2(&FResampler, &layout, AV_SAMPLE_FMT_S16, rate, &inLayout,
                                      static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&layout);
    if (r < 0 || swr_init(FResampler) < 0) {
      // Leaves the pointer null, so a half-made resampler is not used and the next frame tries
      // again.
      swr_free(&FResampler);
      return E_FAIL;
    }
  }
  // This is an upper bound that includes samples held back inside the resampler; swr_convert
  // reports the number really produced.
  const int capacity = swr_get_out_samples(FResampler, frame.nb_samples);
  if (capacity <= 0) return S_OK;
  std::vector<uint8_t> pcm(size_t(capacity) * size_t(channels) * 2);
  // Interleaved output uses a single plane, whatever the number of channels.
  uint8_t* outPlanes[1] = {pcm.data()};
  const int produced = swr_convert(FResampler, outPlanes, capacity, const_cast<const uint8_t**>(frame.extended_data),
                                   frame.nb_samples);
  if (produced <= 0) return S_OK;
  const REFERENCE_TIME length = REFERENCE_TIME(produced) * kUnits / rate;
  // Set before the test below, so that frames dropped ahead of the segment still move the time on
  // for later frames without a timestamp. For example, 1024 frames at 48000 Hz add 213333 units.
  FNextTime = start + length;
  if (start + length <= 0) return S_OK;
  const size_t bytes = size_t(produced) * size_t(channels) * 2;
  size_t offset = 0;
  while (offset < bytes) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = FOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // Rounded down to whole sample frames so that no frame is cut between two buffers. With
    // 19200-byte stereo buffers, 8192 frames (32768 bytes) go out as 19200 and 13568 bytes.
    const size_t room = size_t(sample->GetSize()) / out->nBlockAlign * out->nBlockAlign;
    const size_t n = std::min(room, bytes - offset);
    if (n == 0) return E_FAIL;
    std::memcpy(buffer, pcm.data() + offset, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    // Both times are worked out from the offset within the frame, not added up piece by piece, so
    // rounding does not build up and each piece starts exactly where the last ended. At 48000 Hz
    // stereo, offset 19200 is frame 4800, or start + 1000000.
    REFERENCE_TIME s = start + REFERENCE_TIME(offset / out->nBlockAlign) * kUnits / rate;
    REFERENCE_TIME e = start + REFERENCE_TIME((offset + n) / out->nBlockAlign) * kUnits / rate;
    sample->SetTime(&s, &e);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(FDiscontinuity ? TRUE : FALSE);
    // Only the first sample after a start or flush carries the mark, even when its frame is split.
    FDiscontinuity = false;
    hr = FOutput->Deliver(sample.Get());
    if (hr != S_OK) return hr;
    offset += n;
  }
  return S_OK;
}

HRESULT TAudioDecoderFilter::EndOfStream() {
  {
    TBCAutoLock lock(ReceiveLock());
    // The frames still in the codec go through DeliverFrame before the base class handles the end
    // of the stream, so they are not delivered after it.
    FCore.Drain();
  }
  return TBCTransformFilter::EndOfStream();
}

HRESULT TAudioDecoderFilter::EndFlush() {
  {
    TBCAutoLock lock(ReceiveLock());
    FCore.Flush();
    // Initialising the existing context again drops the samples it holds from before the flush and
    // keeps its settings. It is null if no frame has been decoded yet.
    if (FResampler) swr_init(FResampler);
    FDiscontinuity = true;
    FNextTime = 0;
  }
  return TBCTransformFilter::EndFlush();
}

}  // namespace kinetra::filters
