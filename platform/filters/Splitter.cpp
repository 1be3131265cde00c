// The media splitter on libavformat (see Splitter.h).
#include "filters/Splitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "filters/CodecTypes.h"
#include "filters/FFmpegLog.h"
#include "win32/Log.h"

namespace kinetra::filters {
namespace {

// Media time counts units of 100 ns, so one second is 10,000,000.
constexpr AVRational kMediaTime = {1, 10000000};
constexpr int kIoBufferSize = 65536;
// Stands for "no stop position" when the duration is unknown.
constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFF;
// A seek looks this far back first, then twice as far each time, for a key frame at or
// before its target; each look reads at most so many packets.
constexpr REFERENCE_TIME kKeyFrameSearchStep = 5000000;
// Packets of all streams count towards this, not just those of the video stream.
constexpr int kKeyFrameSearchPackets = 4096;
// The worker reads on while a stream has fewer packets queued than this, and the queues
// hold fewer bytes than that.
constexpr size_t kQueueLow = 16;
// 32 MiB summed over all output pins. It is tested before a packet is added, so the total may pass
// it by that packet.
constexpr size_t kQueueBytes = 32 << 20;
// A demuxer that asks to be called again gets so many more calls, this far apart.
constexpr int kReadRetries = 100;
// With 100 retries this gives a demuxer about half a second before the stream is ended.
constexpr std::chrono::milliseconds kReadRetryWait{5};


const REGPINTYPES kInputTypes = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
// The output is marked as possibly many, since Open makes one pin for each stream it can describe.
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
  // libavformat only gets EIO from Read, so the reader's own code is kept here for StreamPackets
  // to report.
  HRESULT failure = S_OK;
  AVIOContext* context = nullptr;

  ~IoState() {
    if (context) {
      // The buffer is freed through the context, not through the pointer Open allocated, because
      // libavformat may have replaced it. The context does not free it itself.
      av_freep(&context->buffer);
      avio_context_free(&context);
    }
  }

  // Reads are cut to the bytes left: with 100,000 in all and the position at 65,536, a request for
  // 65,536 becomes 34,464 and the next one returns end of file. A failing Length counts as an
  // empty file. The position moves only after a successful read.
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

  // Only moves the position; nothing is read here. A place past the end is accepted, and the next
  // Read then returns end of file. A negative result leaves the position as it was.
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<IoState*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(io->reader->Length(&total, &available))) return -1;
    switch (whence & ~AVSEEK_FORCE) {
      // A question about the size, which must not move the position.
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

// The upstream pin must offer IAsyncReader, since this filter pulls its data. The reader found
// here is the one CompleteConnect opens, and BreakConnect drops it.
HRESULT TSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = TBCBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> reader;
  if (FAILED(Query(pin, std::addressof(reader))) || !reader) return VFW_E_NO_TRANSPORT;
  FReader = std::move(reader);
  return S_OK;
}

// Opening the stream is part of connecting: the output pins exist once this succeeds, and a stream
// that cannot be opened makes it fail.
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

// The pin owns the contents of the type passed to its constructor, which is why Open does not free
// them after creating the pin.
TSplitterOutputPin::~TSplitterOutputPin() { FreeMediaTypeContents(FType); }

HRESULT TSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the exact type derived from the stream is accepted, as the packets are passed on without
// conversion.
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
  return SetBuffersAtLeast(allocator, request, FBufferCount, FBufferSize);
}

// The answer depends on the open stream: duration and seeking are offered only when Open found
// them usable.
HRESULT TSplitterOutputPin::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD caps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
  if (FSplitter->Duration() > 0) caps |= AM_SEEKING_CanGetDuration;
  if (FSplitter->CanSeek()) caps |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
  *capabilities = caps;
  return S_OK;
}

// Narrows the request to what is supported. S_OK means all of it (also for an empty request),
// S_FALSE a part, E_FAIL none.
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

// TIME_FORMAT_NONE is accepted but changes nothing: positions stay in media time.
HRESULT TSplitterOutputPin::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME || *format == TIME_FORMAT_NONE ? S_OK : E_INVALIDARG;
}

// An unknown duration is stored as 0 and answered with E_NOTIMPL.
HRESULT TSplitterOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = FSplitter->Duration();
  return *duration > 0 ? S_OK : E_NOTIMPL;
}

HRESULT TSplitterOutputPin::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  // The filter fills in both positions at once, so the one not asked for needs a place to go.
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
  // A null format means the current one, which is always media time here, so a conversion is a
  // plain copy.
  auto isMediaTime = [](const GUID* f) { return !f || *f == TIME_FORMAT_MEDIA_TIME; };
  if (!isMediaTime(targetFormat) || !isMediaTime(sourceFormat)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT TSplitterOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  // The pin passes itself along so that the filter can tell one seek repeated on several pins from
  // several seeks.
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
  // The threads use the demuxer and the pins, so they must have ended before Close frees either.
  StopWorker(false);
  JoinLeftovers();
  Close();
}

int TSplitterFilter::GetPinCount() { return 1 + static_cast<int>(FOutputs.size()); }

// Index 0 is the input and index 1 the first entry of FOutputs. Pins retired by Close are no
// longer reachable here.
TBCBasePin* TSplitterFilter::GetPin(int index) {
  if (index == 0) return &FInput;
  if (index < 0 || index > static_cast<int>(FOutputs.size())) return nullptr;
  return FOutputs[size_t(index - 1)].get();
}

// Builds the demuxer on the reader and one output pin for each usable stream. FFormat and FIo are
// set only once at least one pin exists; every earlier failure leaves the filter closed.
HRESULT TSplitterFilter::Open(IAsyncReader* reader) {
  RouteFFmpegLog();
  Close();
  auto io = std::make_unique<IoState>();
  io->reader = reader;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  io->context = avio_alloc_context(buffer, kIoBufferSize, 0, io.get(), &IoState::Read, nullptr, &IoState::Seek);
  if (!io->context) {
    // No context owns the buffer yet, so IoState's destructor would not free it.
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return E_OUTOFMEMORY;
  format->pb = io->context;
  // Tells libavformat that the I/O context is not its own, so closing the demuxer leaves it to
  // IoState.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the format context itself; only the I/O state is left,
  // and it goes with the local pointer.
  if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
  // Stream analysis may fail late (a read error further on): the streams it found stay
  // usable, and streaming reports the error when it gets there.
  if (avformat_find_stream_info(format, nullptr) < 0 && format->nb_streams == 0) {
    // The demuxer still points to the I/O context, so it is closed before the return destroys the
    // I/O state.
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
      // The demuxer may skip these packets altogether. The stream keeps its index, so pins store
      // the libavformat index rather than their own place in FOutputs.
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    const bool video = type.majortype == MEDIATYPE_Video;
    // Video and audio are numbered apart, and only from the second on: "Audio", "Audio 2", "Audio
    // 3".
    const int number = video ? ++videos : ++audios;
    std::u16string name = video ? u"Video" : u"Audio";
    if (number > 1) {
      const std::string n = std::to_string(number);
      name += u" " + std::u16string(n.begin(), n.end());
    }
    const AVCodecParameters& par = *stream->codecpar;
    // Room for an uncompressed 32-bit picture plus 64 KiB, at most 64 MiB: 1920 x 1080 gives
    // 8,294,400 + 65,536 = 8,359,936 bytes. The product is taken in 64 bits so that large pictures
    // do not overflow. DeliverPacket drops packets that do not fit.
    const LONG size = video ? static_cast<LONG>(std::min<int64_t>(int64_t(par.width) * par.height * 4 + 65536, 64 << 20))
                            : 256 * 1024;
    // Ownership of the type's contents passes to the pin here.
    FOutputs.push_back(std::make_unique<TSplitterOutputPin>(this, Lock(), std::move(name), int(i), type, size,
                                                            video ? 4 : 16));
  }
  if (FOutputs.empty()) {
    avformat_close_input(&format);
    return VFW_E_UNSUPPORTED_STREAM;
  }
  FFormat = format;
  FIo = std::move(io);
  // libavformat gives the duration in microseconds: 10 s arrive as 10,000,000 and become
  // 100,000,000. Zero stands for unknown.
  FDuration = format->duration > 0 ? av_rescale_q(format->duration, AV_TIME_BASE_Q, kMediaTime) : 0;
  FCanSeek = (format->pb->seekable & AVIO_SEEKABLE_NORMAL) && FDuration > 0;
  {
    std::lock_guard guard(FSegmentLock);
    FSegmentStart = FCurrent = 0;
    FSegmentStop = FDuration > 0 ? FDuration : kMaxTime;
    FRate = 1.0;
  }
  // A newly opened demuxer is already at the beginning, so the first run need not seek.
  FNeedSeek = false;
  // SetPositions never lets a target fall below 0, so -1 matches none and the first seek is always
  // carried out.
  FSeekTarget = -1;
  FSeekVoters.clear();
  // Lets pin enumerators notice that the set of pins has changed.
  IncrementPinVersion();
  return S_OK;
}

// Drops the demuxer and the output pins. No streaming thread may be using them any more.
void TSplitterFilter::Close() {
  for (auto& pin : FOutputs) {
    // A pin that is connected or still referenced from outside cannot be deleted yet, so it is
    // moved to FRetired and kept alive there.
    if (pin->IsConnected() || pin->FRef > 0)
      FRetired.push_back(std::move(pin));
  }
  // Retired pins leave empty entries behind, so this still sees that there were pins.
  if (!FOutputs.empty()) IncrementPinVersion();
  FOutputs.clear();
  // The demuxer goes before FIo, because it uses the I/O context that FIo owns.
  if (FFormat) avformat_close_input(&FFormat);
  FIo.reset();
  FDuration = 0;
  FCanSeek = false;
}

// Returns null for streams without a pin; QueuePacket then drops their packets.
TSplitterOutputPin* TSplitterFilter::PinOfStream(int index) const {
  for (const auto& pin : FOutputs)
    if (pin->StreamIndex() == index) return pin.get();
  return nullptr;
}

HRESULT TSplitterFilter::Pause() {
  TBCAutoLock lock(Lock());
  // Read before the base class changes the state: only the step from stopped starts a run, while
  // pausing a running graph leaves the threads alone.
  const bool wasStopped = IsStopped();
  const HRESULT hr = TBCBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped && FFormat) StartWorker();
  return hr;
}

HRESULT TSplitterFilter::Stop() {
  TBCAutoLock lock(Lock());
  // Set before the base class stops, so that a read or delivery failing from then on is taken as
  // the halt and leads to no error event or end of stream.
  FStopping = true;
  const HRESULT hr = TBCBaseFilter::Stop();
  StopWorker(false);
  return hr;
}

// Starts a new run, unless the reader of the last one has not been joined yet. The caller holds
// the filter lock.
void TSplitterFilter::StartWorker() {
  if (FWorker.joinable()) return;
  for (auto& pin : FOutputs) {
    // The first sample of a run does not follow on from the last one delivered, and a failure in
    // an earlier run must not block this one.
    pin->FDiscontinuity = true;
    pin->FFailed = false;
  }
  FStopping = false;
  // Clearing FStopping would revive threads left over from the last run. The number prevents that:
  // a thread of run 3 sees that FGeneration is now 4 and halts.
  const unsigned generation = ++FGeneration;
  // Threads of a run stopped from one of its delivery threads may still be on their way
  // out, the caller among them: the new reader waits for them before it touches the
  // demuxer or the queues.
  FWorker = std::thread([this, generation, previous = std::move(FLeftovers)]() mutable {
    // Joined here and not in StartWorker, whose caller may be one of these threads and would wait
    // for itself.
    for (std::thread& thread : previous) thread.join();
    StreamPackets(generation);
  });
  FLeftovers.clear();
}

// Ends the current run and makes the next one reposition the demuxer. With flush, the connected
// pins are flushed around the wait.
void TSplitterFilter::StopWorker(bool flush) {
  const bool fromStreaming = CalledFromStreaming();
  if (!FWorker.joinable()) {
    if (!fromStreaming) JoinLeftovers();
    return;
  }
  {
    // Set under the queue lock, so that a thread which has just tested its wait condition cannot
    // miss the wake-up below.
    std::lock_guard guard(FQueueLock);
    FStopping = true;
  }
  FQueueChanged.notify_all();
  if (flush)
    for (auto& pin : FOutputs)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
  if (fromStreaming) {
    // A callback (downstream of a delivery, or upstream of a read) stopped or sought the
    // graph on one of this filter's own threads. That thread cannot be waited for, nor the
    // reader, which may itself be waiting for it (a run started from the same callback):
    // both end on their own once the call returns, and the next run's reader or the next
    // stop from another thread joins them. The other delivery threads are released by the
    // stop.
    for (auto& pin : FOutputs) {
      if (!pin->FDelivery.joinable()) continue;
      if (pin->FDelivery.get_id() == std::this_thread::get_id())
        FLeftovers.push_back(std::move(pin->FDelivery));
      else
        pin->FDelivery.join();
    }
    FLeftovers.push_back(std::move(FWorker));
  } else {
    // The reader goes first, since it is the one that starts the delivery threads; after it none
    // can appear. The queues are cleared once nobody uses them.
    FWorker.join();
    for (auto& pin : FOutputs)
      if (pin->FDelivery.joinable()) pin->FDelivery.join();
    JoinLeftovers();
    ClearQueues();
  }
  // Ended only after the joins above, so that no old sample follows the flush.
  if (flush)
    for (auto& pin : FOutputs)
      if (pin->IsConnected()) pin->DeliverEndFlush();
  // The demuxer has read ahead of what was delivered, so the next run must seek back to the
  // segment start.
  FNeedSeek = true;
}

// True on the reader or on a delivery thread while it may be calling out. StopWorker must not join
// the calling thread.
bool TSplitterFilter::CalledFromStreaming() const {
  const std::thread::id self = std::this_thread::get_id();
  return FReaderThread == self ||
         std::any_of(FOutputs.begin(), FOutputs.end(), [&](const auto& pin) { return pin->FDeliveryThread == self; });
}

// The caller must not be one of these threads.
void TSplitterFilter::JoinLeftovers() {
  for (std::thread& thread : FLeftovers) thread.join();
  FLeftovers.clear();
}

void TSplitterFilter::ClearQueues() {
  std::lock_guard guard(FQueueLock);
  for (auto& pin : FOutputs) {
    pin->FQueue.clear();
    pin->FQueueBytes = 0;
  }
}

// True for a thread whose run was stopped, or replaced by a newer one even though FStopping is
// clear again.
bool TSplitterFilter::Halted(unsigned generation) const { return FStopping || generation != FGeneration; }

// The reader thread: positions the demuxer, starts one delivery thread per connected pin, then
// reads packets into the queues until the data ends, the run is halted or no pin takes more.
void TSplitterFilter::StreamPackets(unsigned generation) {
  // Marks this thread as the reader for as long as it may call out (upstream reads).
  struct Marker {
    std::atomic<std::thread::id>& reader;
    explicit Marker(std::atomic<std::thread::id>& r) : reader(r) { reader = std::this_thread::get_id(); }
    // Cleared on every way out, because a later thread may be given the same id.
    ~Marker() { reader = std::thread::id(); }
  } marker(FReaderThread);
  // What a run stopped from one of its own threads left queued.
  ClearQueues();
  REFERENCE_TIME start, stop;
  double rate;
  {
    std::lock_guard guard(FSegmentLock);
    // One snapshot for the whole run, so that all streams share the same start and rate. Only the
    // stop position is read anew for each packet, in DeliverPacket.
    start = FSegmentStart;
    stop = FSegmentStop;
    rate = FRate;
    FCurrent = start;
  }
  if (FNeedSeek) SeekTo(start, generation);
  {
    std::lock_guard guard(FQueueLock);
    // Tested under the lock that StopWorker takes to set FStopping, so no delivery thread is
    // started after a stop.
    if (Halted(generation)) return;
    for (auto& pin : FOutputs) {
      pin->FQueueEnded = false;
      // Unconnected pins count as finished from the start: their packets are dropped and they
      // never make the reader read on.
      pin->FDone = !pin->IsConnected();
      if (!pin->FDone)
        pin->FDelivery =
            std::thread([this, p = pin.get(), start, stop, rate, generation] { DeliverStream(p, start, stop, rate, generation); });
    }
  }
  bool ended = false;
  while (!Halted(generation)) {
    TPacket packet = NewPacket();
    if (!packet) break;
    const int r = ReadFrame(packet.get(), generation);
    if (r < 0) {
      // Tells a failed read from a plain end of the data. Either way, what is already queued is
      // still delivered.
      if (FIo->failure != S_OK && !Halted(generation)) NotifyEvent(EC_ERRORABORT, FIo->failure, 0);
      ended = true;
      break;
    }
    ToMediaTime(packet.get());
    TSplitterOutputPin* const pin = PinOfStream(packet->stream_index);
    if (!QueuePacket(pin, std::move(packet), generation)) break;
  }
  if (!ended) return;
  {
    std::lock_guard guard(FQueueLock);
    if (Halted(generation)) return;
    // Set only when the data has ended. The delivery threads empty their queues first and then
    // send the end of stream.
    for (auto& pin : FOutputs) pin->FQueueEnded = true;
  }
  FQueueChanged.notify_all();
}

// The caller holds FQueueLock. One short queue is enough to read on: with 40 video packets and 3
// audio packets queued, reading continues for the audio, as long as the total stays below the byte
// limit.
bool TSplitterFilter::MayReadLocked() const {
  size_t bytes = 0;
  bool hungry = false, anyone = false;
  for (const auto& pin : FOutputs) {
    bytes += pin->FQueueBytes;
    anyone = anyone || !pin->FDone;
    if (!pin->FDone && pin->FQueue.size() < kQueueLow) hungry = true;
  }
  // With no stream left to take packets the worker goes on only to learn that.
  return !anyone || (hungry && bytes < kQueueBytes);
}

// Blocks until there is room, which keeps the reader from running far ahead. A packet without a
// pin, or for a finished one, is dropped. Returns false when the run is halted or no pin takes
// packets any more, which ends the reader.
bool TSplitterFilter::QueuePacket(TSplitterOutputPin* pin, TPacket packet, unsigned generation) {
  std::unique_lock guard(FQueueLock);
  FQueueChanged.wait(guard, [&] { return Halted(generation) || MayReadLocked(); });
  const bool anyone = std::any_of(FOutputs.begin(), FOutputs.end(), [](const auto& p) { return !p->FDone; });
  if (Halted(generation) || !pin || pin->FDone) return !Halted(generation) && anyone;
  // Counted before the packet is moved into the queue, as it is empty afterwards.
  pin->FQueueBytes += size_t(packet->size);
  pin->FQueue.push_back(std::move(packet));
  guard.unlock();
  FQueueChanged.notify_all();
  return true;
}

// A delivery thread: sends the packets of one pin in order, so that a stream blocked downstream
// does not hold up the others directly.
void TSplitterFilter::DeliverStream(TSplitterOutputPin* pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate,
                                    unsigned generation) {
  // Marks this thread as the pin's deliverer for as long as it may call downstream.
  struct Marker {
    TSplitterOutputPin* pin;
    explicit Marker(TSplitterOutputPin* p) : pin(p) { pin->FDeliveryThread = std::this_thread::get_id(); }
    ~Marker() { pin->FDeliveryThread = std::thread::id(); }
  } marker(pin);
  // The segment must be announced before the first sample, whose times count from its start.
  pin->DeliverNewSegment(start, stop, rate);
  for (;;) {
    TPacket packet;
    {
      std::unique_lock guard(FQueueLock);
      FQueueChanged.wait(guard, [&] { return Halted(generation) || !pin->FQueue.empty() || pin->FQueueEnded; });
      if (Halted(generation)) return;
      // Waking with an empty queue means the data has ended; packets queued before the end have
      // all been taken by then.
      if (pin->FQueue.empty()) {
        pin->FDone = true;
        break;
      }
      packet = std::move(pin->FQueue.front());
      pin->FQueue.pop_front();
      pin->FQueueBytes -= size_t(packet->size);
    }
    // There may be room again, so the reader is woken.
    FQueueChanged.notify_all();
    // Called without the queue lock, since downstream may block for long or call back into the
    // filter.
    const bool more = DeliverPacket(pin, *packet, start, rate);
    // The delivery may have stopped or restarted streaming from this thread: then nothing
    // of this run may be touched any more.
    if (Halted(generation)) return;
    // The stop position was reached or the delivery failed. Being done makes the reader drop
    // further packets of this pin.
    if (!more) {
      std::lock_guard guard(FQueueLock);
      pin->FDone = true;
      break;
    }
  }
  // The reader may be waiting for room; it must learn that this pin no longer takes packets, and
  // that perhaps none does.
  FQueueChanged.notify_all();
  // Sent at the end of the data and at the stop position, but not after a failure or a halt.
  if (!Halted(generation) && !pin->FFailed) pin->DeliverEndOfStream();
}

// Times count from the start of the file. With a start time of 1,400,000 microseconds and a time
// base of 1/90000 the origin is 126,000, so a time stamp of 216,000 becomes 90,000 ticks, or
// 10,000,000. Returns false and leaves the time alone if the packet has no time stamp.
bool TSplitterFilter::MediaTimeOf(const AVPacket& packet, REFERENCE_TIME* time) const {
  const AVStream* stream = FFormat->streams[packet.stream_index];
  const int64_t origin = FFormat->start_time != AV_NOPTS_VALUE
                             ? av_rescale_q(FFormat->start_time, AV_TIME_BASE_Q, stream->time_base)
                             : 0;
  // Without a presentation time the decoding time stands in.
  const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (pts == AV_NOPTS_VALUE) return false;
  *time = av_rescale_q(pts - origin, stream->time_base, kMediaTime);
  return true;
}

int TSplitterFilter::ReadFrame(AVPacket* packet, unsigned generation) {
  int r = av_read_frame(FFormat, packet);
  for (int retry = 0; r == AVERROR(EAGAIN) && retry < kReadRetries; ++retry) {
    {
      std::unique_lock guard(FQueueLock);
      // Serves as the pause between tries, but ends at once when the run is halted.
      if (FQueueChanged.wait_for(guard, kReadRetryWait, [&] { return Halted(generation); })) break;
    }
    r = av_read_frame(FFormat, packet);
  }
  if (r == AVERROR(EAGAIN))
    LogWrite(LogCategory("splitter"), LogLevel::Warning, "the demuxer gave no packet after %d tries", kReadRetries + 1);
  return r;
}

// Finds the first timed key frame of the stream from the current place on. It uses up the packets
// it reads, so the caller has to seek again afterwards.
bool TSplitterFilter::FirstKeyFrame(int streamIndex, REFERENCE_TIME* time, unsigned generation) {
  const TPacket packet = NewPacket();
  if (!packet) return false;
  bool found = false;
  for (int read = 0; !found && read < kKeyFrameSearchPackets && !Halted(generation);) {
    if (ReadFrame(packet.get(), generation) < 0) break;
    ++read;
    found = packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_KEY) && MediaTimeOf(*packet, time);
    // The same packet is used for every read, so its data is released each time.
    av_packet_unref(packet.get());
  }
  return found;
}

void TSplitterFilter::SeekTo(REFERENCE_TIME position, unsigned generation) {
  // In microseconds, the unit avformat_seek_file expects when no stream is named.
  const int64_t origin = FFormat->start_time != AV_NOPTS_VALUE ? FFormat->start_time : 0;
  auto seekBefore = [&](REFERENCE_TIME at) {
    const int64_t target = av_rescale_q(at, kMediaTime, AV_TIME_BASE_Q) + origin;
    // The target is also the upper limit, so the demuxer is asked for a place at or before it.
    return avformat_seek_file(FFormat, -1, INT64_MIN, target, target, 0) >= 0;
  };
  // The beginning: the first byte where the format allows it (a search by time stamps
  // may pass the first key frame, whose decoding time lies before the first start time).
  auto seekToStart = [&] {
    // Seeks by bytes only in formats that allow it and whose time stamps may jump. Otherwise, or
    // if that fails, time 0 is tried, and as a last resort the I/O position is rewound.
    if ((FFormat->iformat->flags & AVFMT_NO_BYTE_SEEK) || !(FFormat->iformat->flags & AVFMT_TS_DISCONT) ||
        avformat_seek_file(FFormat, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
      if (!seekBefore(0)) avio_seek(FFormat->pb, 0, SEEK_SET);
    }
  };
  // The first connected video stream guides the search. Without one the first place that can be
  // sought is taken.
  int video = -1;
  for (const auto& pin : FOutputs)
    if (video < 0 && pin->IsConnected() &&
        FFormat->streams[pin->StreamIndex()]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = pin->StreamIndex();
  // Formats without an index land anywhere near the target: the place is moved back
  // until the first video key frame read from it lies at or before the target (none read
  // means the place is past the last one), so that decoding forward from there reaches
  // the target's own frame.
  for (REFERENCE_TIME back = 0;; back = back ? 2 * back : kKeyFrameSearchStep) {
    // For a target of 3 s the places tried are 3, 2.5, 2 and 1 s; the next step back would be 4 s,
    // so the beginning is used.
    if (position - back <= 0) return seekToStart();
    if (!seekBefore(position - back)) return position == 0 ? seekToStart() : void();
    REFERENCE_TIME key = 0;
    if (video < 0 || (FirstKeyFrame(video, &key, generation) && key <= position)) {
      // The search has read past this place, so it is sought once more.
      seekBefore(position - back);
      return;
    }
  }
}

// Rewrites the packet's times to media time, so that the delivery threads need not touch the
// demuxer. A duration of 1024 at 1/48000 becomes 213,333.
void TSplitterFilter::ToMediaTime(AVPacket* packet) const {
  REFERENCE_TIME time = 0;
  const bool timed = MediaTimeOf(*packet, &time);
  const AVStream* stream = FFormat->streams[packet->stream_index];
  packet->duration = packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, kMediaTime) : 0;
  packet->pts = timed ? time : AV_NOPTS_VALUE;
  // MediaTimeOf has already used it where needed; samples carry presentation times only.
  packet->dts = AV_NOPTS_VALUE;
  packet->time_base = kMediaTime;
}

// Copies one packet into a sample and sends it. Returns false when the pin is to get no more: at
// the stop position or after a failure.
bool TSplitterFilter::DeliverPacket(TSplitterOutputPin* pin, const AVPacket& packet, REFERENCE_TIME segmentStart,
                                    double rate) {
  if (pin->FFailed) return false;
  const REFERENCE_TIME absolute = packet.pts;
  const bool timed = absolute != AV_NOPTS_VALUE;
  REFERENCE_TIME tStart = 0, tStop = 0;
  if (timed) {
    {
      // The stop position may move while streaming. A stop at the duration or later is
      // the end of the data: the duration may be only an estimate (from the bit rate of
      // the first packets), and the data goes on to its real end.
      std::lock_guard guard(FSegmentLock);
      const bool toTheEnd = FDuration > 0 && FSegmentStop >= FDuration;
      if (absolute >= FSegmentStop && !toTheEnd) return false;
      // Only moves forward: presentation times may step back between packets, and all pins share
      // this position.
      if (absolute > FCurrent) FCurrent = absolute;
    }
    // Without a known duration the shortest one is used, so that a sample always ends after it
    // starts.
    const REFERENCE_TIME length = packet.duration > 0 ? packet.duration : 1;
    // Sample times count from the segment start and shrink with the rate. From 20,000,000 at rate
    // 2, a packet at 30,000,000 lasting 400,000 runs from 5,000,000 to 5,200,000.
    tStart = static_cast<REFERENCE_TIME>((absolute - segmentStart) / rate);
    tStop = tStart + std::max<REFERENCE_TIME>(1, static_cast<REFERENCE_TIME>(length / rate));
  }
  ComPtr<IMediaSample> sample;
  HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr) || !sample) {
    pin->FFailed = true;
    return false;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (packet.size > sample->GetSize()) {
    LogWrite(LogCategory("splitter"), LogLevel::Warning, "a packet of %d bytes exceeds the %d-byte buffers; dropped",
             packet.size, static_cast<int>(sample->GetSize()));
    // Only this packet is lost; the stream goes on.
    return true;
  }
  std::memcpy(data, packet.data, size_t(packet.size));
  sample->SetActualDataLength(packet.size);
  if (timed) sample->SetTime(&tStart, &tStop);
  sample->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
  sample->SetDiscontinuity(pin->FDiscontinuity ? TRUE : FALSE);
  // Packets between the key frame and the sought position are needed for decoding but not shown.
  // With a start of 20,000,000, one ending at 18,000,000 gets a stop time of -2,000,000 at rate 1.
  sample->SetPreroll(timed && tStop <= 0 ? TRUE : FALSE);
  pin->FDiscontinuity = false;
  hr = pin->Deliver(sample.Get());
  // FFailed ends this pin alone and keeps DeliverStream from sending an end of stream.
  if (FAILED(hr)) pin->FFailed = true;
  return !pin->FFailed;
}

// Works out the new positions, answers repeated seeks from other pins without seeking again, and
// otherwise stops the run, stores the segment and starts a new run unless the filter is stopped.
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
  // A stream that cannot seek still accepts a return to the beginning.
  if (currentMode && !FCanSeek && newStart != 0) return E_FAIL;
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = newStart;
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = newStop;
  const bool seek = currentMode != AM_SEEKING_NoPositioning;
  // The same seek may arrive once per output pin. If video seeks to 50,000,000, the same target
  // from audio only adds a voter; a second one from video finds its vote already cast and seeks
  // anew.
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
  // The flush is needed only if a run is on and the caller did not ask to go without it.
  if (seek) StopWorker(streaming && !(currentFlags & AM_SEEKING_NoFlush));
  {
    std::lock_guard guard(FSegmentLock);
    // Stored after the stop, so that deliveries of the old run do not move the current position
    // away from the new start.
    if (seek) FSegmentStart = FCurrent = newStart;
    // A new stop position alone needs no restart, since DeliverPacket reads it for each packet.
    FSegmentStop = newStop;
  }
  if (seek) {
    // StopWorker does not set this when there was no run to stop.
    FNeedSeek = true;
    // If the filter is stopped, the next Pause starts the run from here.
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
  // Written this way round to reject NaN as well as zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  std::lock_guard guard(FSegmentLock);
  // A run already under way keeps the rate it started with; the next one picks this up.
  FRate = rate;
  return S_OK;
}

double TSplitterFilter::Rate() {
  std::lock_guard guard(FSegmentLock);
  return FRate;
}

}  // namespace kinetra::filters
