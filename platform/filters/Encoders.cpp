// The compressors on libavcodec, listed by the device enumerator in their categories:
// video (CLSID_VideoCompressorCategory) MJPEG, MPEG-4 Part 2 and H.264 (libx264); audio
// (CLSID_AudioCompressorCategory) PCM, MP3 (libmp3lame) and AAC.
//
// The encoding is TStreamEncoder's, at the input's size, frame rate, sample rate and
// channels: one packet per picture, so a capture graph stopped at any moment loses no
// picture inside the encoder. The output type carries the codec's configuration bytes
// (CodecTypes.h), made when the input connects by opening the codec once; output times
// are the packets' times in 100 ns.
//
// Threads and locks: as TBCTransformFilter. Receive and EndOfStream run on the streaming
// thread under the receive lock and own the codec state; StartStreaming and StopStreaming
// open and close it on the control thread with both locks held; the output type is made
// under the filter lock at connection.
#include <algorithm>
#include <cstring>

#include "CodecTypes.h"
#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/Transform.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "StreamEncoder.h"
#include "WriterClasses.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

// Turns each codec, described by one TEncoderKind row, into a filter class factory, all sharing
// the single class TEncoderFilter. Connecting the input opens the codec for a trial and derives
// FOutType, which then answers the output pin's type questions. StartStreaming opens the lasting
// codec in FEncoder; Receive and EndOfStream feed it, and the packets come back through
// DeliverPacket, which copies them into output samples. FOutType must therefore be made before the
// output can connect, and FEncoder must be open before a sample arrives.
constexpr int64_t kUnits = 10000000;

// Filters keep a reference to their row and factories keep pointers from it, so a row must live as
// long as the module; the ones below are namespace constants.
struct TEncoderKind {
  const char* name;
  const GUID* classId;
  TEncoderTarget target;
};

const TEncoderKind kMjpeg = {"Kinetra MJPEG Compressor", &CLSID_KinetraMjpegCompressor,
                             {"mjpeg", TEncoderTuning::Mjpeg}};
const TEncoderKind kMpeg4 = {"Kinetra MPEG-4 Compressor", &CLSID_KinetraMpeg4Compressor,
                             {"mpeg4", TEncoderTuning::Mpeg4}};
const TEncoderKind kH264 = {"Kinetra H.264 Compressor", &CLSID_KinetraH264Compressor,
                            {"libx264", TEncoderTuning::H264}};
const TEncoderKind kPcm = {"Kinetra PCM Compressor", &CLSID_KinetraPcmCompressor,
                           {"pcm_s16le", TEncoderTuning::Audio}};
const TEncoderKind kMp3 = {"Kinetra MP3 Compressor", &CLSID_KinetraMp3Compressor,
                           {"libmp3lame", TEncoderTuning::Audio}};
const TEncoderKind kAac = {"Kinetra AAC Compressor", &CLSID_KinetraAacCompressor, {"aac", TEncoderTuning::Audio}};

class TEncoderFilter final : public TBCTransformFilter {
 public:
  TEncoderFilter(TBCClassFactory* factory, IUnknown* controller, const TEncoderKind& kind)
      : TBCTransformFilter(factory, controller), FKind(kind) {}
  ~TEncoderFilter() override { FreeMediaTypeContents(FOutType); }

  // The codec itself decides: a type is accepted if a trial open with it succeeds. The trial
  // context is dropped at once, and avcodec_free_context accepts the null left by a failed open.
  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    AVCodecContext* c = OpenEncoder(FKind.target, *mt);
    const bool ok = c != nullptr;
    avcodec_free_context(&c);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The output type follows from the input alone, so setting the output's type needs no work here.
  // For the input, the codec is opened once to learn its parameters and closed again.
  HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* mt) override {
    if (direction != PINDIR_INPUT) return S_OK;
    AVCodecContext* c = OpenEncoder(FKind.target, *mt);
    if (!c) return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecParameters* par = avcodec_parameters_alloc();
    AM_MEDIA_TYPE out{};
    const bool made =
        par && avcodec_parameters_from_context(par, c) >= 0 && MediaTypeForStream(*par, c->framerate, &out);
    // One tick of the time base stands for one picture: a base of 1/25 gives 400000 units, and
    // 1001/30000 gives 333667 after rounding.
    if (made && out.majortype == MEDIATYPE_Video && out.formattype == FORMAT_VideoInfo)
      reinterpret_cast<VIDEOINFOHEADER*>(out.pbFormat)->AvgTimePerFrame =
          av_rescale_q(1, c->time_base, AVRational{1, int(kUnits)});
    avcodec_parameters_free(&par);
    avcodec_free_context(&c);
    if (!made) return E_FAIL;
    // The old type is freed once the new one is complete, so a failed attempt leaves FOutType as
    // it was. The assignment hands over the format block without copying it, so out must not be
    // freed.
    FreeMediaTypeContents(FOutType);
    FOutType = out;
    return S_OK;
  }
  // Compares major type and subtype; a differing format block is not a reason to refuse.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
    if (!in || !out) return E_POINTER;
    if (!FInput || !FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    return out->majortype == FOutType.majortype && out->subtype == FOutType.subtype ? S_OK
                                                                                     : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (!FInput || !FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaTypeInto(mt, FOutType);
  }
  // Reserves four bytes per pixel, with a floor of 256 KiB that also serves input without a bitmap
  // header. A 1920x1080 picture gets 8294400 bytes, while 160x120 would need 76800 and gets
  // 262144. The height may be negative for top-down pictures, hence abs. DeliverPacket fails on a
  // packet larger than the buffer.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    LONG size = 256 * 1024;
    if (const BITMAPINFOHEADER* bih = BitmapHeaderOf(*FInput->GetCurrentMediaType()))
      size = std::max<LONG>(size, bih->biWidth * std::abs(bih->biHeight) * 4);
    return SetBuffersAtLeast(allocator, request, 4, size);
  }

  HRESULT StartStreaming() override { return FEncoder.Open(FKind.target, *FInput->GetCurrentMediaType()); }
  HRESULT StopStreaming() override {
    FEncoder.Close();
    return S_OK;
  }

  // The codec exists between StartStreaming and StopStreaming, so a sample outside that span is
  // refused. Samples of another stream id are not media to encode and go on unchanged.
  HRESULT Receive(IMediaSample* sample) override {
    if (!FEncoder.Codec()) return E_UNEXPECTED;
    if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
    return FEncoder.Encode(sample, [this](const AVPacket& p) { return DeliverPacket(p); });
  }
  HRESULT EndOfStream() override {
    {
      // Finish delivers the packets still held in the codec, so it must run before the base class
      // announces the end downstream. The inner scope gives up the receive lock before that call.
      TBCAutoLock lock(ReceiveLock());
      FEncoder.Finish([this](const AVPacket& p) { return DeliverPacket(p); });
    }
    return TBCTransformFilter::EndOfStream();
  }

 private:
  // Copies one packet into a sample from the output's allocator; GetDeliveryBuffer may wait until
  // downstream returns one. Each path after it succeeds releases the sample once, and a receiver
  // that keeps it holds its own reference.
  HRESULT DeliverPacket(const AVPacket& packet) {
    IMediaSample* out = nullptr;
    if (HRESULT hr = FOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0); FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    if (out->GetSize() < packet.size) {
      out->Release();
      return E_FAIL;
    }
    std::memcpy(buffer, packet.data, size_t(packet.size));
    out->SetActualDataLength(packet.size);
    const AVRational base = FEncoder.Codec()->time_base, units{1, int(kUnits)};
    // With a base of 1/25, pts 3 and duration 1 give 1200000 to 1600000. A packet without a
    // duration counts as one tick, so that its stop does not equal its start.
    REFERENCE_TIME start = av_rescale_q(packet.pts, base, units);
    REFERENCE_TIME stop = av_rescale_q(packet.pts + std::max<int64_t>(packet.duration, 1), base, units);
    out->SetTime(&start, &stop);
    // Key packets become sync points, where decoding can begin. All the flags are set explicitly
    // because the allocator reuses its samples.
    out->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    out->SetDiscontinuity(FALSE);
    out->SetPreroll(FALSE);
    const HRESULT hr = FOutput->Deliver(out);
    out->Release();
    return hr;
  }

  const TEncoderKind& FKind;
  // Owns its format block, which the destructor frees. It is empty until an input type has been
  // set.
  AM_MEDIA_TYPE FOutType{};
  TStreamEncoder FEncoder;
};

// The row is a template argument because the factory takes a plain creation function, which has no
// parameter to carry it.
template <const TEncoderKind& K>
TBCUnknown* CreateEncoder(TBCClassFactory* factory, IUnknown* controller) {
  return new TEncoderFilter(factory, controller, K);
}

// The null subtype registers the pins for any subtype; the real choice is made in
// CheckInputMediaType.
const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};
const REGFILTERPINS kVideoPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};
const REGFILTERPINS kAudioPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from inserting a compressor; an application has
// to choose it. The 2 is the number of entries in the pin table.
template <const TEncoderKind& K>
TBCClassFactory* Factory(REFCLSID category, const REGFILTERPINS* pins) {
  return new TBCClassFactory(CreateEncoder<K>, K.name, *K.classId, category, MERIT_DO_NOT_USE, 2, pins);
}

const TBCClassFactory* const kFactories[] = {
    Factory<kMjpeg>(CLSID_VideoCompressorCategory, kVideoPins), Factory<kMpeg4>(CLSID_VideoCompressorCategory, kVideoPins),
    Factory<kH264>(CLSID_VideoCompressorCategory, kVideoPins),  Factory<kPcm>(CLSID_AudioCompressorCategory, kAudioPins),
    Factory<kMp3>(CLSID_AudioCompressorCategory, kAudioPins),   Factory<kAac>(CLSID_AudioCompressorCategory, kAudioPins),
};

}  // namespace
}  // namespace kinetra::filters
