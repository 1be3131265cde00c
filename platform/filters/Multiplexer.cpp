// The multiplexers on libavformat: AVI Mux (CLSID_AviDest) and the Kinetra Matroska and
// MP4 muxes (WriterClasses.h). Each has input pins "Input 01", "Input 02", ... (one more appears whenever
// all are connected) and one output "AVI Out"/"Out" of MEDIATYPE_Stream, which writes
// through the IStream of the downstream pin (the File Writer's), seeking back where the
// container needs it (headers, sizes, index).
//
// Inputs take uncompressed video (RGB24, RGB32 bottom-up, YUY2), 8/16-bit PCM, and the
// compressed types of CodecTypes.h, as far as the container holds the codec. The file
// starts when the filter pauses from stopped (every connected input becomes a stream) and
// is finished, with its index or trailer, when every input has ended or at Stop.
// Time stamps: AVI video counts frames at the type's frame rate; audio counts samples;
// other video keeps the samples' start times (100 ns).
//
// Threads and locks: connection and state changes run on the control thread under the
// filter lock. Receive and EndOfStream run on each input's streaming thread and take only
// FMuxLock, which guards the format context and the streams' counters; Stop takes it
// under the filter lock to finish the file. The output's IStream is called only under
// FMuxLock.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "CodecTypes.h"
#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "WriterClasses.h"
#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

// REFERENCE_TIME counts steps of 100 ns, so this is one second; frame intervals and time bases are
// set against it.
constexpr REFERENCE_TIME kUnits = 10000000;
constexpr int kIoBufferSize = 64 * 1024;

// What differs between the three muxes. The format string does more than pick the muxer: AddStream
// compares it with "avi" to decide whether video is numbered by frame or stamped by time.
struct TContainer {
  const char* format;  // libavformat's muxer name
  const char16_t* outputName;
  const GUID* subtype;  // of the output stream
};

class TMuxFilter;

// An input keeps no stream state of its own. It checks types and passes samples and end of stream
// to the filter, which finds the matching TMuxStream by the pin's address.
class TMuxInputPin final : public TBCBaseInputPin {
 public:
  TMuxInputPin(TMuxFilter* filter, HRESULT* hr, std::u16string name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  TMuxFilter* const FMux;
};

// No media samples leave through this pin. The file's bytes go to the peer's IStream, and the
// filter uses the pin itself for the connection and for passing on the end of stream.
class TMuxOutputPin final : public TBCBaseOutputPin {
 public:
  TMuxOutputPin(TMuxFilter* filter, HRESULT* hr, const char16_t* name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // The peer must offer IStream: the file is written through it.
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;

  // Null while unconnected, which OpenFile uses as its test. The pin holds the reference; callers
  // just borrow the pointer.
  IStream* Stream() const { return FStream.Get(); }

 private:
  TMuxFilter* const FMux;
  ComPtr<IStream> FStream;
};

// One input's stream in the running file (FMuxLock).
struct TMuxStream {
  TMuxInputPin* pin = nullptr;
  // Belongs to FContext and dies with it, which is why CloseFile clears these records together
  // with the context.
  AVStream* stream = nullptr;
  bool countFrames = false;   // pts = frame number
  int sampleBytes = 0;        // PCM: pts = bytes / sampleBytes
  int64_t next = 0;           // the next counted pts
  // The last pts given to the muxer. AV_NOPTS_VALUE marks "none yet", since 0 is a valid first
  // pts.
  int64_t last = AV_NOPTS_VALUE;
  bool ended = false;
};

// A file's life runs through OpenFile, Write for the samples, FinishLocked once, then CloseFile.
// FWriting is true between header and trailer and decides whether samples are accepted. FContext
// outlives it, because the context is freed later than the trailer is written.
class TMuxFilter final : public TBCBaseFilter {
 public:
  TMuxFilter(TBCClassFactory* factory, IUnknown* controller, const TContainer& container)
      : TBCBaseFilter(factory, controller), FContainer(container) {
    HRESULT hr = S_OK;
    FOutput = std::make_unique<TMuxOutputPin>(this, &hr, container.outputName);
    AddInput();
  }
  ~TMuxFilter() override {
    // The context goes before the pins, because its I/O callbacks reach the output pin through
    // this object.
    CloseFile();
    FInputs.clear();
    FOutput.reset();
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> lock(FPinsLock);
    return int(FInputs.size()) + 1;
  }
  // The output comes after the inputs, so its index moves as inputs are added: 1 with one input, 2
  // with two. AddInput raises the pin version because of such changes.
  TBCBasePin* GetPin(int index) override {
    std::lock_guard<std::mutex> lock(FPinsLock);
    if (index >= 0 && index < int(FInputs.size())) return FInputs[size_t(index)].get();
    return index == int(FInputs.size()) ? FOutput.get() : nullptr;
  }

  const AVOutputFormat* Format() const { return av_guess_format(FContainer.format, nullptr, nullptr); }
  const TContainer& Container() const { return FContainer; }

  // Control thread, filter lock held: one free input stays available.
  void InputConnected() {
    // Inputs() returns a copy and lets go of FPinsLock; AddInput takes the same non-recursive
    // mutex and would deadlock if it were still held. Disconnecting removes no pin, so the list
    // grows until the filter is destroyed.
    std::vector<TMuxInputPin*> pins = Inputs();
    if (std::all_of(pins.begin(), pins.end(), [](TMuxInputPin* p) { return p->IsConnected(); })) AddInput();
  }

  HRESULT Pause() override {
    TBCAutoLock lock(Lock());
    // Pausing a running filter carries on with the open file. From stopped, the header is written
    // before the base class changes state, so the streams exist when the first sample arrives, and
    // a failure leaves the filter stopped.
    if (IsStopped())
      if (HRESULT hr = OpenFile(); FAILED(hr)) return hr;
    return TBCBaseFilter::Pause();
  }
  HRESULT Stop() override {
    TBCAutoLock lock(Lock());
    // The trailer is written while the output is still active, the context freed after the base
    // class has stopped. FMuxLock is released in between, so a streaming thread waiting in Write
    // can get it, find FWriting false and return.
    FinishFile();
    const HRESULT hr = TBCBaseFilter::Stop();
    CloseFile();
    return hr;
  }

  // Streaming threads.
  HRESULT Write(TMuxInputPin* pin, IMediaSample* sample);
  void Ended(TMuxInputPin* pin);

 private:
  std::vector<TMuxInputPin*> Inputs() {
    std::lock_guard<std::mutex> lock(FPinsLock);
    std::vector<TMuxInputPin*> pins;
    for (const auto& p : FInputs) pins.push_back(p.get());
    return pins;
  }
  void AddInput() {
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> lock(FPinsLock);
    char name[16];
    // Numbering starts at 1: an empty list gives "Input 01". The width of two is a minimum, so the
    // hundredth pin would be "Input 100".
    std::snprintf(name, sizeof name, "Input %02zu", FInputs.size() + 1);
    FInputs.push_back(std::make_unique<TMuxInputPin>(this, &hr, std::u16string(name, name + std::strlen(name))));
    IncrementPinVersion();
  }

  // Control thread, filter lock held.
  HRESULT OpenFile();
  HRESULT AddStream(TMuxInputPin* pin);
  // FMuxLock held: writes the trailer once; later samples are refused.
  void FinishLocked();
  void FinishFile() {
    std::lock_guard<std::mutex> lock(FMuxLock);
    FinishLocked();
  }
  void CloseFile();

  // libavformat calls these two from inside the header, packet, trailer and flush calls, which are
  // made with FMuxLock held. They must not take that lock themselves.
  static int WritePacket(void* opaque, uint8_t* buf, int size);
  static int64_t SeekStream(void* opaque, int64_t offset, int whence);

  const TContainer& FContainer;
  std::mutex FPinsLock;
  std::vector<std::unique_ptr<TMuxInputPin>> FInputs;
  std::unique_ptr<TMuxOutputPin> FOutput;

  std::mutex FMuxLock;
  AVFormatContext* FContext = nullptr;
  std::vector<TMuxStream> FStreams;
  bool FWriting = false;  // header written, trailer not yet
  // Set by WritePacket, so that a failed libavformat call can be told apart: STG_E_WRITEFAULT when
  // the IStream failed, E_FAIL otherwise.
  bool FIoFailed = false;
};

// ---- Types --------------------------------------------------------------------------

// The raw picture formats of the inputs.
AVPixelFormat RawPixelFormat(const AM_MEDIA_TYPE& mt, const BITMAPINFOHEADER& bih) {
  if (mt.subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  // YUY2 is tested before this line, so it is accepted with either sign of the height.
  if (bih.biHeight <= 0) return AV_PIX_FMT_NONE;  // AVI's RGB is bottom-up
  if (mt.subtype == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGRA;
  if (mt.subtype == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
  return AV_PIX_FMT_NONE;
}

const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& mt) {
  // The size test comes before the cast, so the fields up to cbSize can be read. It also turns
  // down the shorter 16-byte PCMWAVEFORMAT. The result points into mt and lasts no longer than its
  // format block.
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// Fills par from the type; false when the type is not one the inputs take.
bool ParametersOf(const AM_MEDIA_TYPE& mt, AVCodecParameters& par) {
  // Used by CheckMediaType and again by AddStream, so a type accepted at connection maps to the
  // same codec when the file opens. On false, par may be partly filled and should be thrown away.
  if (mt.majortype == MEDIATYPE_Video) {
    const BITMAPINFOHEADER* bih = BitmapHeaderOf(mt);
    if (!bih || bih->biWidth <= 0 || bih->biHeight == 0) return false;
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.width = bih->biWidth;
    par.height = std::abs(bih->biHeight);
    const AVPixelFormat raw = RawPixelFormat(mt, *bih);
    if (raw != AV_PIX_FMT_NONE) {
      par.codec_id = AV_CODEC_ID_RAWVIDEO;
      par.format = raw;
      par.bits_per_coded_sample = bih->biBitCount;
      par.codec_tag = mt.subtype == MEDIASUBTYPE_YUY2 ? MKTAG('Y', 'U', 'Y', '2') : 0;
      return true;
    }
    par.codec_id = CodecIdForMediaType(mt);
    return par.codec_id != AV_CODEC_ID_NONE;
  }
  if (mt.majortype == MEDIATYPE_Audio) {
    const WAVEFORMATEX* wfx = WaveOf(mt);
    if (!wfx || wfx->nChannels == 0 || wfx->nSamplesPerSec == 0) return false;
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.sample_rate = int(wfx->nSamplesPerSec);
    av_channel_layout_default(&par.ch_layout, wfx->nChannels);
    par.block_align = wfx->nBlockAlign;
    // Bytes to bits per second: 176400 bytes (44.1 kHz, stereo, 16 bits) become 1411200. The
    // widening comes first, so the product cannot overflow 32 bits.
    par.bit_rate = int64_t(wfx->nAvgBytesPerSec) * 8;
    if (mt.subtype == MEDIASUBTYPE_PCM && wfx->wBitsPerSample == 16) {
      par.codec_id = AV_CODEC_ID_PCM_S16LE;
    } else if (mt.subtype == MEDIASUBTYPE_PCM && wfx->wBitsPerSample == 8) {
      par.codec_id = AV_CODEC_ID_PCM_U8;
    } else {
      // PCM of other widths, such as 24 bits, lands here too and is accepted only if the lookup
      // knows it.
      par.codec_id = CodecIdForMediaType(mt);
    }
    par.bits_per_coded_sample = wfx->wBitsPerSample;
    return par.codec_id != AV_CODEC_ID_NONE;
  }
  return false;
}

// ---- Input --------------------------------------------------------------------------

TMuxInputPin::TMuxInputPin(TMuxFilter* filter, HRESULT* hr, std::u16string name)
    : TBCBaseInputPin("Mux input", filter, filter->Lock(), hr, std::move(name)), FMux(filter) {}

HRESULT TMuxInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  // AVCodecParameters has to come from libavcodec's allocator, as its size is not part of the
  // library's ABI. The codec id is copied out below because freeing also resets the pointer.
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (!par) return E_OUTOFMEMORY;
  const bool known = ParametersOf(*mediaType, *par);
  const AVCodecID id = par->codec_id;
  avcodec_parameters_free(&par);
  if (!known) return VFW_E_TYPE_NOT_ACCEPTED;
  // The query gives 1 for a codec the container can hold, 0 for one it cannot, and a negative
  // value when the muxer cannot tell. Comparing with 1 refuses the last case as well.
  return avformat_query_codec(FMux->Format(), id, FF_COMPLIANCE_NORMAL) == 1 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TMuxInputPin::CompleteConnect(IPin* receivePin) {
  if (HRESULT hr = TBCBaseInputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  // Reached only when the base class has accepted the connection, so a failed attempt adds no pin.
  FMux->InputConnected();
  return S_OK;
}

HRESULT TMuxInputPin::Receive(IMediaSample* sample) {
  // S_FALSE from the base class also ends the call here and goes back upstream unwritten, hence
  // the test against S_OK and not FAILED.
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  return FMux->Write(this, sample);
}

HRESULT TMuxInputPin::EndOfStream() {
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  FMux->Ended(this);
  return S_OK;
}

// ---- Output -------------------------------------------------------------------------

TMuxOutputPin::TMuxOutputPin(TMuxFilter* filter, HRESULT* hr, const char16_t* name)
    : TBCBaseOutputPin("Mux output", filter, filter->Lock(), hr, name), FMux(filter) {}

HRESULT TMuxOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  return mediaType->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TMuxOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mediaType = AM_MEDIA_TYPE{};
  mediaType->majortype = MEDIATYPE_Stream;
  mediaType->subtype = *FMux->Container().subtype;
  mediaType->bFixedSizeSamples = TRUE;
  mediaType->lSampleSize = 1;
  mediaType->formattype = FORMAT_None;
  return S_OK;
}

// The file goes through IStream; the allocator only completes the connection.
HRESULT TMuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Raises the peer's wishes to usable minimums and keeps larger ones: a request for 0 buffers of
  // 100 bytes becomes 1 buffer of 4096.
  request->cBuffers = std::max<LONG>(request->cBuffers, 1);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
  request->cbAlign = std::max<LONG>(request->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT TMuxOutputPin::CompleteConnect(IPin* receivePin) {
  ComPtr<IStream> stream;
  // Asked for before the base class completes, so a peer without IStream is refused with nothing
  // to undo. FStream is set last and therefore stays unset when the base call fails.
  if (FAILED(receivePin->QueryInterface(IID_PPV_ARGS(&stream)))) return E_NOINTERFACE;
  if (HRESULT hr = TBCBaseOutputPin::CompleteConnect(receivePin); FAILED(hr)) return hr;
  FStream = std::move(stream);
  return S_OK;
}

HRESULT TMuxOutputPin::BreakConnect() {
  FStream.Reset();
  return TBCBaseOutputPin::BreakConnect();
}

// ---- File ---------------------------------------------------------------------------

int TMuxFilter::WritePacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<TMuxFilter*>(opaque);
  ULONG written = 0;
  // A short write counts as a failure too: libavformat takes the whole block as written once this
  // returns size.
  if (FAILED(self->FOutput->Stream()->Write(buf, ULONG(size), &written)) || written != ULONG(size)) {
    self->FIoFailed = true;
    return AVERROR(EIO);
  }
  return size;
}

int64_t TMuxFilter::SeekStream(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TMuxFilter*>(opaque);
  IStream* stream = self->FOutput->Stream();
  // AVSEEK_SIZE is a question about the length, not a move, so it is answered from Stat and the
  // position stays where it was.
  if (whence & AVSEEK_SIZE) {
    STATSTG st{};
    return SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) ? int64_t(st.cbSize.QuadPart) : AVERROR(ENOSYS);
  }
  // whence may carry AVSEEK_FORCE as a further flag; the mask leaves the two bits that name the
  // origin.
  const DWORD origin = (whence & 3) == SEEK_CUR ? STREAM_SEEK_CUR : (whence & 3) == SEEK_END ? STREAM_SEEK_END
                                                                                               : STREAM_SEEK_SET;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER position{};
  if (FAILED(stream->Seek(move, origin, &position))) return AVERROR(EIO);
  return int64_t(position.QuadPart);
}

HRESULT TMuxFilter::OpenFile() {
  if (!FOutput->Stream()) return VFW_E_NOT_CONNECTED;
  // Must come before the lock, since CloseFile takes FMuxLock itself. It also clears what an
  // earlier OpenFile left behind: the error returns below keep the half-built context in FContext
  // for the next CloseFile to free.
  CloseFile();
  std::lock_guard<std::mutex> lock(FMuxLock);
  if (avformat_alloc_output_context2(&FContext, Format(), nullptr, nullptr) < 0 || !FContext) return E_OUTOFMEMORY;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  FContext->pb = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WritePacket, &SeekStream)
                        : nullptr;
  // Without an I/O context nobody else owns the buffer, so it is freed here; av_free accepts null
  // if the allocation was what failed.
  if (!FContext->pb) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  FContext->pb->seekable = AVIO_SEEKABLE_NORMAL;
  // Streams are created in pin order and unconnected inputs are skipped. With 01 and 03 connected,
  // input 03 becomes stream index 1.
  for (TMuxInputPin* pin : Inputs())
    if (pin->IsConnected())
      if (HRESULT hr = AddStream(pin); FAILED(hr)) return hr;
  if (FStreams.empty()) return VFW_E_NOT_CONNECTED;
  // Cleared before the header, which may be the first thing to reach WritePacket, so a failure
  // from an earlier file cannot colour this result.
  FIoFailed = false;
  if (avformat_write_header(FContext, nullptr) < 0) return FIoFailed ? STG_E_WRITEFAULT : E_FAIL;
  FWriting = true;
  return S_OK;
}

HRESULT TMuxFilter::AddStream(TMuxInputPin* pin) {
  const AM_MEDIA_TYPE& mt = *pin->GetCurrentMediaType();
  AVStream* st = avformat_new_stream(FContext, nullptr);
  if (!st) return E_OUTOFMEMORY;
  if (!ParametersOf(mt, *st->codecpar)) return VFW_E_TYPE_NOT_ACCEPTED;
  const std::span<const uint8_t> extra = ExtradataOf(mt);
  if (!extra.empty()) {
    // libavcodec's readers may run past the end of extradata, so the block needs zeroed padding
    // behind it. It must come from av_malloc's family because codecpar owns it and
    // avformat_free_context releases it.
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) return E_OUTOFMEMORY;
    std::memcpy(st->codecpar->extradata, extra.data(), extra.size());
    st->codecpar->extradata_size = int(extra.size());
  }
  TMuxStream s;
  s.pin = pin;
  s.stream = st;
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    st->time_base = AVRational{1, st->codecpar->sample_rate};
    const bool pcm = st->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE || st->codecpar->codec_id == AV_CODEC_ID_PCM_U8;
    // A non-zero value selects counting in Write. The max keeps a block_align of 0 from becoming a
    // division by zero there and from turning off counting for PCM.
    s.sampleBytes = pcm ? std::max(1, st->codecpar->block_align) : 0;
  } else {
    // Stays 0 when the type has no complete VIDEOINFOHEADER, which the branches below treat as an
    // unknown frame rate.
    REFERENCE_TIME interval = 0;
    if (const VIDEOINFOHEADER* vih = mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)
                                         ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
                                         : nullptr)
      interval = vih->AvgTimePerFrame;
    s.countFrames = std::strcmp(FContainer.format, "avi") == 0;
    if (s.countFrames) {
      // The time base is one frame long, so an interval is required; without one, 333333 units
      // (about 30 frames a second) are assumed. An interval of 400000 reduces to 1/25, and the
      // inverse gives a rate of 25/1.
      if (interval <= 0) interval = kUnits / 30;
      av_reduce(&st->time_base.num, &st->time_base.den, interval, kUnits, INT_MAX);
      st->avg_frame_rate = av_inv_q(st->time_base);
    } else {
      // The time base is a request that the muxer may replace while writing the header. The
      // average rate is left unset when the interval is unknown.
      st->time_base = AVRational{1, int(kUnits)};
      if (interval > 0) av_reduce(&st->avg_frame_rate.num, &st->avg_frame_rate.den, kUnits, interval, INT_MAX);
    }
  }
  FStreams.push_back(s);
  return S_OK;
}

HRESULT TMuxFilter::Write(TMuxInputPin* pin, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG size = sample->GetActualDataLength();
  std::lock_guard<std::mutex> lock(FMuxLock);
  // Covers samples that arrive after the trailer, whether from Stop, from the end of the other
  // inputs or after a write error.
  if (!FWriting) return VFW_E_WRONG_STATE;
  auto it = std::find_if(FStreams.begin(), FStreams.end(), [&](const TMuxStream& s) { return s.pin == pin; });
  // S_FALSE asks the upstream filter to send no more, without raising an error. It answers a pin
  // that has no stream in this file or has already ended.
  if (it == FStreams.end() || it->ended) return S_FALSE;
  // Returns before the counters are touched, so an empty sample uses up no frame number.
  if (size <= 0) return S_OK;
  TMuxStream& s = *it;

  int64_t pts;
  int64_t duration = 0;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  if (s.countFrames) {
    pts = s.next++;
    duration = 1;
  } else if (s.sampleBytes) {
    // A sample of 17640 bytes with sampleBytes 4 gets a duration of 4410 and moves next from, say,
    // 4410 to 8820. The sample's own time stamps are not used.
    pts = s.next;
    duration = size / s.sampleBytes;
    s.next += duration;
  } else if (SUCCEEDED(timed)) {
    // The time base is read from the stream, not taken as 100 ns, because avformat_write_header
    // may have changed it. In a base of 1/1000, a start of 5000000 becomes 500.
    pts = av_rescale_q(start, AVRational{1, int(kUnits)}, s.stream->time_base);
    // S_OK means both times are valid; other success codes, such as VFW_S_NO_STOP_TIME, leave the
    // duration at 0, meaning unknown.
    if (timed == S_OK && stop > start)
      duration = av_rescale_q(stop - start, AVRational{1, int(kUnits)}, s.stream->time_base);
  } else {
    pts = s.last == AV_NOPTS_VALUE ? 0 : s.last + 1;
  }
  // dts is set equal to pts below, and libavformat refuses a dts that goes backwards. A sample
  // that maps to 480 after one at 500 is therefore written at 501.
  if (s.last != AV_NOPTS_VALUE && pts <= s.last) pts = s.last + 1;
  s.last = pts;

  AVPacket* packet = av_packet_alloc();
  if (!packet) return E_OUTOFMEMORY;
  // The packet gets its own reference-counted copy, since libavformat may hold it for interleaving
  // long after the upstream allocator has reused the sample's buffer.
  if (av_new_packet(packet, size) < 0) {
    av_packet_free(&packet);
    return E_OUTOFMEMORY;
  }
  std::memcpy(packet->data, data, size_t(size));
  packet->stream_index = s.stream->index;
  packet->pts = packet->dts = pts;
  packet->duration = duration;
  packet->time_base = s.stream->time_base;
  if (s.stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || sample->IsSyncPoint() == S_OK)
    packet->flags |= AV_PKT_FLAG_KEY;
  // Packets are queued until they can be written in time order across the streams, so an error
  // here may belong to an earlier packet of another input. The call takes over the packet's data;
  // av_packet_free then releases the empty shell.
  const int result = av_interleaved_write_frame(FContext, packet);
  av_packet_free(&packet);
  if (result < 0) {
    // FinishLocked clears FWriting, so later samples stop at the check above and the graph gets
    // this event once per file.
    NotifyEvent(EC_ERRORABORT, FIoFailed ? STG_E_WRITEFAULT : E_FAIL, 0);
    FinishLocked();
    return E_FAIL;
  }
  return S_OK;
}

void TMuxFilter::Ended(TMuxInputPin* pin) {
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(FMuxLock);
    for (TMuxStream& s : FStreams)
      if (s.pin == pin) s.ended = true;
    // FWriting keeps this to one time per file, since FinishLocked clears it. With video ended and
    // audio still running, the file stays open.
    if (FWriting && std::all_of(FStreams.begin(), FStreams.end(), [](const TMuxStream& s) { return s.ended; })) {
      FinishLocked();
      finished = true;
    }
  }
  // Delivered after FMuxLock is released, so the downstream filter is not called with the lock
  // held.
  if (finished) FOutput->DeliverEndOfStream();
}

void TMuxFilter::FinishLocked() {
  // av_write_trailer may be called only after a successful header, and once. The flag covers both,
  // so Stop can come after a normal end or a failed start.
  if (!FWriting) return;
  FWriting = false;
  av_write_trailer(FContext);
  // Pushes out what still sits in the 64 KB I/O buffer; CloseFile frees that buffer without
  // writing it.
  avio_flush(FContext->pb);
}

void TMuxFilter::CloseFile() {
  std::lock_guard<std::mutex> lock(FMuxLock);
  if (FContext) {
    if (FContext->pb) {
      // libavformat may have replaced the buffer allocated in OpenFile, so the current one is
      // freed through pb. avio_context_free does not release it.
      av_freep(&FContext->pb->buffer);
      avio_context_free(&FContext->pb);
    }
    avformat_free_context(FContext);
    FContext = nullptr;
  }
  FStreams.clear();
  FWriting = false;
}

// ---- Registration -------------------------------------------------------------------

const TContainer kAvi = {"avi", u"AVI Out", &MEDIASUBTYPE_Avi};
const TContainer kMatroska = {"matroska", u"Out", &MEDIASUBTYPE_NULL};
const TContainer kMp4 = {"mp4", u"Out", &MEDIASUBTYPE_NULL};

// The container is a template argument, so each instance is a plain function with the signature
// the class factory takes. The filter keeps a reference to it, which is why the containers are
// namespace-scope constants.
template <const TContainer& C>
TBCUnknown* CreateMux(TBCClassFactory* factory, IUnknown* controller) {
  return new TMuxFilter(factory, controller, C);
}

// GUID_NULL stands for any type in registration data; what an input really takes is decided by
// CheckMediaType.
const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGPINTYPES kStreamType = {&MEDIATYPE_Stream, &GUID_NULL};
// Shared by the three classes. The last TRUE in the input's row is bMany, which announces that a
// filter can have several such pins.
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input 01"), FALSE, FALSE, FALSE, TRUE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from choosing a mux; an application has to add
// it by name or class id.
const TBCClassFactory* const kAviFactory = new TBCClassFactory(
    CreateMux<kAvi>, "AVI Mux", CLSID_AviDest, CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kPins);
const TBCClassFactory* const kMatroskaFactory =
    new TBCClassFactory(CreateMux<kMatroska>, "Kinetra Matroska Mux", CLSID_KinetraMatroskaMux,
                        CLSID_MediaMultiplexerCategory, MERIT_DO_NOT_USE, 2, kPins);
const TBCClassFactory* const kMp4Factory =
    new TBCClassFactory(CreateMux<kMp4>, "Kinetra MP4 Mux", CLSID_KinetraMp4Mux, CLSID_MediaMultiplexerCategory,
                        MERIT_DO_NOT_USE, 2, kPins);

}  // namespace
}  // namespace kinetra::filters
