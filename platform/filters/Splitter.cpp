// The media splitter on libavformat (see Splitter.h).
#include "filters/Splitter.h"

#include <cstdio>
#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "filters/CodecTypes.h"

namespace kinetra::filters {
namespace {

constexpr AVRational kMediaTime = {1, 10000000};
constexpr int kIoBufferSize = 65536;
constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFF;

const REGPINTYPES kInputTypes = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kInputTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 2, kOutputTypes},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TSplitterFilter>, "Kinetra Media Splitter", CLSID_KinetraSplitter,
                        CLSID_LegacyAmFilterCategory, MERIT_NORMAL, static_cast<ULONG>(std::size(kPins)), kPins);

}  // namespace

// The I/O context's view of the reader: a position and the failure of the last read.
struct TSplitterFilter::IoState {
  ComPtr<IAsyncReader> reader;
  LONGLONG position = 0;
  HRESULT failure = S_OK;
  AVIOContext* context = nullptr;

  ~IoState() {
    if (context) {
      av_freep(&context->buffer);
      avio_context_free(&context);
    }
  }

  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<IoState*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(io->reader->Length(&total, &available))) total = 0;
    const LONGLONG left = total - io->position;
    if (left <= 0 || size <= 0) return AVERROR_EOF;
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(size, left));
    const HRESULT hr = io->reader->SyncRead(io->position, n, buffer);
    if (FAILED(hr)) {
      io->failure = hr;
      return AVERROR(EIO);
    }
    io->position += n;
    return n;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<IoState*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(io->reader->Length(&total, &available))) return -1;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return total;
      case SEEK_SET: break;
      case SEEK_CUR: offset += io->position; break;
      case SEEK_END: offset += total; break;
      default: return -1;
    }
    if (offset < 0) return -1;
    io->position = offset;
    return offset;
  }
};

// ---- TSplitterInputPin ---------------------------------------------------------------------

TSplitterInputPin::TSplitterInputPin(TSplitterFilter* filter, TBCCritSec* lock)
    : TBCBasePin("Splitter input pin", filter, lock, nullptr, u"Input", PINDIR_INPUT), FSplitter(filter) {}

HRESULT TSplitterInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  return mediaType->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = TBCBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> reader;
  if (FAILED(Query(pin, std::addressof(reader))) || !reader) return VFW_E_NO_TRANSPORT;
  FReader = std::move(reader);
  return S_OK;
}

HRESULT TSplitterInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = TBCBasePin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  return FSplitter->Open(FReader.Get());
}

HRESULT TSplitterInputPin::BreakConnect() {
  FSplitter->Close();
  FReader = nullptr;
  return S_OK;
}

// ---- TSplitterOutputPin ----------------------------------------------------------------------

TSplitterOutputPin::TSplitterOutputPin(TSplitterFilter* filter, TBCCritSec* lock, std::u16string name,
                                       int streamIndex, AM_MEDIA_TYPE type, LONG bufferSize, LONG bufferCount)
    : TBCBaseOutputPin("Splitter output pin", filter, lock, nullptr, std::move(name)),
      FSplitter(filter),
      FStreamIndex(streamIndex),
      FType(type),
      FBufferSize(bufferSize),
      FBufferCount(bufferCount) {}

TSplitterOutputPin::~TSplitterOutputPin() { FreeMediaTypeContents(FType); }

HRESULT TSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TSplitterOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  TBCMediaType own{&FType};
  return own.Equal(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TSplitterOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaTypeInto(mediaType, FType);
}

HRESULT TSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (request->cBuffers < FBufferCount) request->cBuffers = FBufferCount;
  if (request->cbBuffer < FBufferSize) request->cbBuffer = FBufferSize;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < FBufferSize || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT TSplitterOutputPin::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD caps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
  if (FSplitter->Duration() > 0) caps |= AM_SEEKING_CanGetDuration;
  if (FSplitter->CanSeek()) caps |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
  *capabilities = caps;
  return S_OK;
}

HRESULT TSplitterOutputPin::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD ours = 0;
  GetCapabilities(&ours);
  const DWORD asked = *capabilities;
  *capabilities = asked & ours;
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT TSplitterOutputPin::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT TSplitterOutputPin::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT TSplitterOutputPin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT TSplitterOutputPin::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT TSplitterOutputPin::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME || *format == TIME_FORMAT_NONE ? S_OK : E_INVALIDARG;
}

HRESULT TSplitterOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = FSplitter->Duration();
  return *duration > 0 ? S_OK : E_NOTIMPL;
}

HRESULT TSplitterOutputPin::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  LONGLONG current;
  FSplitter->GetPositions(&current, stop);
  return S_OK;
}

HRESULT TSplitterOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  LONGLONG stop;
  FSplitter->GetPositions(current, &stop);
  return S_OK;
}

HRESULT TSplitterOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                              const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  auto isMediaTime = [](const GUID* f) { return !f || *f == TIME_FORMAT_MEDIA_TIME; };
  if (!isMediaTime(targetFormat) || !isMediaTime(sourceFormat)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT TSplitterOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  return FSplitter->SetPositions(this, current, currentFlags, stop, stopFlags);
}

HRESULT TSplitterOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (!current || !stop) return E_POINTER;
  FSplitter->GetPositions(current, stop);
  return S_OK;
}

HRESULT TSplitterOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = FSplitter->Duration();
  return S_OK;
}

HRESULT TSplitterOutputPin::SetRate(double rate) { return FSplitter->SetRate(rate); }

HRESULT TSplitterOutputPin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = FSplitter->Rate();
  return S_OK;
}

HRESULT TSplitterOutputPin::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- TSplitterFilter --------------------------------------------------------------------------

TSplitterFilter::TSplitterFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseFilter(factory, controller), FInput(this, Lock()) {}

TSplitterFilter::~TSplitterFilter() {
  StopWorker(false);
  Close();
}

int TSplitterFilter::GetPinCount() { return 1 + static_cast<int>(FOutputs.size()); }

TBCBasePin* TSplitterFilter::GetPin(int index) {
  if (index == 0) return &FInput;
  if (index < 0 || index > static_cast<int>(FOutputs.size())) return nullptr;
  return FOutputs[size_t(index - 1)].get();
}

HRESULT TSplitterFilter::Open(IAsyncReader* reader) {
  // Damaged or cut-off data is handled (the stream ends where the data does); the
  // libraries' own complaints about it would only clutter the application's output.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  Close();
  auto io = std::make_unique<IoState>();
  io->reader = reader;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  io->context = avio_alloc_context(buffer, kIoBufferSize, 0, io.get(), &IoState::Read, nullptr, &IoState::Seek);
  if (!io->context) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return E_OUTOFMEMORY;
  format->pb = io->context;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
  // Stream analysis may fail late (a read error further on): the streams it found stay
  // usable, and streaming reports the error when it gets there.
  if (avformat_find_stream_info(format, nullptr) < 0 && format->nb_streams == 0) {
    avformat_close_input(&format);
    return VFW_E_UNSUPPORTED_STREAM;
  }
  int videos = 0, audios = 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    AM_MEDIA_TYPE type;
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    if (!MediaTypeForStream(*stream->codecpar, rate, &type)) {
      FreeMediaTypeContents(type);
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    const bool video = type.majortype == MEDIATYPE_Video;
    const int number = video ? ++videos : ++audios;
    std::u16string name = video ? u"Video" : u"Audio";
    if (number > 1) {
      const std::string n = std::to_string(number);
      name += u" " + std::u16string(n.begin(), n.end());
    }
    const AVCodecParameters& par = *stream->codecpar;
    const LONG size = video ? static_cast<LONG>(std::min<int64_t>(int64_t(par.width) * par.height * 4 + 65536, 64 << 20))
                            : 256 * 1024;
    FOutputs.push_back(std::make_unique<TSplitterOutputPin>(this, Lock(), std::move(name), int(i), type, size,
                                                            video ? 4 : 16));
  }
  if (FOutputs.empty()) {
    avformat_close_input(&format);
    return VFW_E_UNSUPPORTED_STREAM;
  }
  FFormat = format;
  FIo = std::move(io);
  FDuration = format->duration > 0 ? av_rescale_q(format->duration, AV_TIME_BASE_Q, kMediaTime) : 0;
  FCanSeek = (format->pb->seekable & AVIO_SEEKABLE_NORMAL) && FDuration > 0;
  {
    std::lock_guard guard(FSegmentLock);
    FSegmentStart = FCurrent = 0;
    FSegmentStop = FDuration > 0 ? FDuration : kMaxTime;
    FRate = 1.0;
  }
  FNeedSeek = false;
  FSeekTarget = -1;
  FSeekVoters.clear();
  IncrementPinVersion();
  return S_OK;
}

void TSplitterFilter::Close() {
  for (auto& pin : FOutputs) {
    if (pin->IsConnected() || pin->FRef > 0)
      FRetired.push_back(std::move(pin));
  }
  if (!FOutputs.empty()) IncrementPinVersion();
  FOutputs.clear();
  if (FFormat) avformat_close_input(&FFormat);
  FIo.reset();
  FDuration = 0;
  FCanSeek = false;
}

TSplitterOutputPin* TSplitterFilter::PinOfStream(int index) const {
  for (const auto& pin : FOutputs)
    if (pin->StreamIndex() == index) return pin.get();
  return nullptr;
}

HRESULT TSplitterFilter::Pause() {
  TBCAutoLock lock(Lock());
  const bool wasStopped = IsStopped();
  const HRESULT hr = TBCBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped && FFormat) StartWorker();
  return hr;
}

HRESULT TSplitterFilter::Stop() {
  TBCAutoLock lock(Lock());
  FStopping = true;
  const HRESULT hr = TBCBaseFilter::Stop();
  StopWorker(false);
  return hr;
}

void TSplitterFilter::StartWorker() {
  if (FWorker.joinable() && !FStopping) return;
  for (auto& pin : FOutputs) {
    pin->FDiscontinuity = true;
    pin->FFailed = false;
  }
  FStopping = false;
  const unsigned generation = ++FGeneration;
  // A worker told to stop from its own thread may still be on its way out (even be the
  // caller): the new one waits for it before it touches the demuxer.
  FWorker = std::thread([this, generation, previous = std::move(FWorker)]() mutable {
    if (previous.joinable()) previous.join();
    StreamPackets(generation);
  });
}

void TSplitterFilter::StopWorker(bool flush) {
  if (!FWorker.joinable()) return;
  FStopping = true;
  if (flush)
    for (auto& pin : FOutputs)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
  // Stopped from its own thread (a stop or seek asked for by a callback downstream), the
  // worker cannot be waited for: it ends when the delivery it is in returns, and is
  // joined by the next worker or the next stop from another thread.
  if (FWorker.get_id() != std::this_thread::get_id()) FWorker.join();
  if (flush)
    for (auto& pin : FOutputs)
      if (pin->IsConnected()) pin->DeliverEndFlush();
  FNeedSeek = true;
}

bool TSplitterFilter::Halted(unsigned generation) const { return FStopping || generation != FGeneration; }

void TSplitterFilter::StreamPackets(unsigned generation) {
  REFERENCE_TIME start, stop;
  double rate;
  {
    std::lock_guard guard(FSegmentLock);
    start = FSegmentStart;
    stop = FSegmentStop;
    rate = FRate;
    FCurrent = start;
  }
  if (FNeedSeek) {
    const int64_t target = av_rescale_q(start, kMediaTime, AV_TIME_BASE_Q) +
                           (FFormat->start_time != AV_NOPTS_VALUE ? FFormat->start_time : 0);
    if (avformat_seek_file(FFormat, -1, INT64_MIN, target, target, 0) < 0 && start == 0) {
      avio_seek(FFormat->pb, 0, SEEK_SET);
    }
  }
  for (auto& pin : FOutputs)
    if (pin->IsConnected()) pin->DeliverNewSegment(start, stop, rate);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  bool ended = false;
  while (!Halted(generation)) {
    const int r = av_read_frame(FFormat, packet);
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) {
      if (FIo->failure != S_OK && !Halted(generation)) NotifyEvent(EC_ERRORABORT, FIo->failure, 0);
      ended = true;
      break;
    }
    const bool more = DeliverPacket(*packet, start, rate, generation);
    av_packet_unref(packet);
    if (!more) {
      ended = true;
      break;
    }
  }
  av_packet_free(&packet);
  if (ended && !Halted(generation))
    for (auto& pin : FOutputs)
      if (pin->IsConnected() && !pin->FFailed) pin->DeliverEndOfStream();
}

bool TSplitterFilter::DeliverPacket(const AVPacket& packet, REFERENCE_TIME segmentStart, double rate,
                                    unsigned generation) {
  TSplitterOutputPin* pin = PinOfStream(packet.stream_index);
  if (!pin || !pin->IsConnected() || pin->FFailed) return true;
  const AVStream* stream = FFormat->streams[packet.stream_index];
  const int64_t origin = FFormat->start_time != AV_NOPTS_VALUE
                             ? av_rescale_q(FFormat->start_time, AV_TIME_BASE_Q, stream->time_base)
                             : 0;
  const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  bool timed = pts != AV_NOPTS_VALUE;
  REFERENCE_TIME tStart = 0, tStop = 0;
  if (timed) {
    const REFERENCE_TIME absolute = av_rescale_q(pts - origin, stream->time_base, kMediaTime);
    {
      // The stop position may move while streaming.
      std::lock_guard guard(FSegmentLock);
      if (absolute >= FSegmentStop) return false;
      if (absolute > FCurrent) FCurrent = absolute;
    }
    const REFERENCE_TIME length = packet.duration > 0 ? av_rescale_q(packet.duration, stream->time_base, kMediaTime) : 1;
    tStart = static_cast<REFERENCE_TIME>((absolute - segmentStart) / rate);
    tStop = tStart + std::max<REFERENCE_TIME>(1, static_cast<REFERENCE_TIME>(length / rate));
  }
  IMediaSample* sample = nullptr;
  HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr) || !sample) {
    pin->FFailed = true;
    return !Halted(generation);
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (packet.size > sample->GetSize()) {
    std::fprintf(stderr, "kinetra splitter: a packet of %d bytes exceeds the %d-byte buffers; dropped\n",
                 packet.size, static_cast<int>(sample->GetSize()));
    sample->Release();
    return true;
  }
  std::memcpy(data, packet.data, size_t(packet.size));
  sample->SetActualDataLength(packet.size);
  if (timed) sample->SetTime(&tStart, &tStop);
  sample->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
  sample->SetDiscontinuity(pin->FDiscontinuity ? TRUE : FALSE);
  sample->SetPreroll(timed && tStop <= 0 ? TRUE : FALSE);
  pin->FDiscontinuity = false;
  hr = pin->Deliver(sample);
  sample->Release();
  // The delivery may have stopped or restarted streaming from this thread.
  if (Halted(generation)) return false;
  if (FAILED(hr)) pin->FFailed = true;
  for (const auto& p : FOutputs)
    if (p->IsConnected() && !p->FFailed) return true;
  return false;
}

HRESULT TSplitterFilter::SetPositions(TSplitterOutputPin* pin, LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                      DWORD stopFlags) {
  TBCAutoLock lock(Lock());
  if (!FFormat) return VFW_E_NOT_CONNECTED;
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((currentMode && !current) || (stopMode && !stop)) return E_POINTER;
  REFERENCE_TIME newStart, newStop;
  {
    std::lock_guard guard(FSegmentLock);
    newStart = FSegmentStart;
    newStop = FSegmentStop;
  }
  if (currentMode == AM_SEEKING_AbsolutePositioning) newStart = *current;
  else if (currentMode == AM_SEEKING_RelativePositioning) newStart += *current;
  else if (currentMode == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  if (stopMode == AM_SEEKING_AbsolutePositioning) newStop = *stop;
  else if (stopMode == AM_SEEKING_RelativePositioning) newStop += *stop;
  else if (stopMode == AM_SEEKING_IncrementalPositioning) newStop = newStart + *stop;
  if (newStart < 0) newStart = 0;
  if (FDuration > 0 && newStart > FDuration) newStart = FDuration;
  if (currentMode && !FCanSeek && newStart != 0) return E_FAIL;
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = newStart;
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = newStop;
  const bool seek = currentMode != AM_SEEKING_NoPositioning;
  if (seek && newStart == FSeekTarget && FSeekVoters.insert(pin).second) {
    // Another stream's share of the seek just done.
    std::lock_guard guard(FSegmentLock);
    FSegmentStop = newStop;
    return S_OK;
  }
  if (seek) {
    FSeekTarget = newStart;
    FSeekVoters = {pin};
  }
  const bool streaming = FWorker.joinable();
  if (seek) StopWorker(streaming && !(currentFlags & AM_SEEKING_NoFlush));
  {
    std::lock_guard guard(FSegmentLock);
    if (seek) FSegmentStart = FCurrent = newStart;
    FSegmentStop = newStop;
  }
  if (seek) {
    FNeedSeek = true;
    if (!IsStopped()) StartWorker();
  }
  return S_OK;
}

void TSplitterFilter::GetPositions(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard guard(FSegmentLock);
  *current = FCurrent;
  *stop = FSegmentStop;
}

HRESULT TSplitterFilter::SetRate(double rate) {
  if (!(rate > 0)) return E_INVALIDARG;
  std::lock_guard guard(FSegmentLock);
  FRate = rate;
  return S_OK;
}

double TSplitterFilter::Rate() {
  std::lock_guard guard(FSegmentLock);
  return FRate;
}

}  // namespace kinetra::filters
