// The media splitter: a container file read by libavformat, one output pin per stream.
//
// The input pin takes MEDIATYPE_Stream from a pin with IAsyncReader. Connecting it opens
// the container through an I/O context whose reads are the reader's SyncRead (the
// splitter never opens a file itself), probes the format and makes one output pin per
// video or audio stream whose codec has a media type (CodecTypes.h); a stream that
// yields no pin is skipped, a container without any fails the connection with
// VFW_E_UNSUPPORTED_STREAM.
//
// While paused or running, one worker thread reads packets and queues each for its
// stream's pin; every connected pin has a delivery thread of its own that delivers them:
// times in 100 ns relative to the current segment's start (the container's start time is
// 0), sync points for key frames, a discontinuity first after each new segment. So one
// stream waiting downstream (a paused renderer holding its first sample, a renderer
// waiting for a sample's time) never holds back another one, whose decoder may need
// several packets before its first picture. The reader goes on while a stream has few
// packets queued, and waits while every one has enough or the queues hold too many bytes.
// At the end of the file (or a truncated one) every pin delivers EndOfStream, and a pin
// whose stream reaches the stop position ends there; a read failure of the reader also
// reports EC_ERRORABORT. A stop position at the duration or later plays to the end of the
// data, also past a duration that libavformat only estimated (from the bit rate, as for
// ADTS or MP3 without a header giving the length).
//
// Seeking: each output pin has IMediaSeeking (TIME_FORMAT_MEDIA_TIME), all reporting the
// filter's positions. A seek through any pin acts, except that the other pins asking for
// the position just sought (once each) only join it: a graph that seeks every stream
// seeks the file once.
// A seek while streaming flushes downstream, stops the worker, moves the demuxer to the
// key frame at or before the new start (in formats without an index, such as MPEG
// transport and program streams, found by reading) and starts the worker again with a new
// segment; what lies before the start goes out with negative times, to be decoded and
// dropped.
//
// Threads and locks: the control thread calls connection, state and seeking methods;
// they hold the filter lock. The worker and the delivery threads take no filter lock;
// they read the segment under FSegmentLock and pass packets under FQueueLock (a leaf
// lock). The control thread stops them (and waits for them) with the filter lock held, so
// nothing they call may take it, except that a callback may stop or seek the graph from
// the worker's or a delivery thread: that thread and the worker are then not waited for but
// end on their own once the delivery returns (each run has a generation, and the threads
// of a run that is no longer current touch nothing), and the next run's worker or the
// next stop from another thread waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AvPacket.h"
#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/OutputPin.h"

namespace kinetra::filters {

inline constexpr GUID CLSID_KinetraSplitter = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A11}");

class TSplitterFilter;

class TSplitterInputPin final : public TBCBasePin {
 public:
  TSplitterInputPin(TSplitterFilter* filter, TBCCritSec* lock);
  // MEDIATYPE_Stream of any subtype.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // The base check, then the peer's IAsyncReader.
  HRESULT CheckConnect(IPin* pin) override;
  // Opens the container (filter lock held).
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  // Nothing is pushed into a pull pin: these are accepted and ignored.
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  TSplitterFilter* const FSplitter;
  ComPtr<IAsyncReader> FReader;
};

class TSplitterOutputPin final : public TBCBaseOutputPin, public IMediaSeeking {
 public:
  TBC_DELEGATING_UNKNOWN
  // type: the stream's media type, owned by the pin from now on.
  TSplitterOutputPin(TSplitterFilter* filter, TBCCritSec* lock, std::u16string name, int streamIndex,
                     AM_MEDIA_TYPE type, LONG bufferSize, LONG bufferCount);
  ~TSplitterOutputPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The stream's one type (compared as TBCMediaType::Equal does, sample fields aside).
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking, forwarded to the filter.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  int StreamIndex() const { return FStreamIndex; }
  // Delivery thread: the pin's first sample after a new segment is a discontinuity; a
  // pin whose downstream failed gets nothing more in this run.
  bool FDiscontinuity = true;
  bool FFailed = false;
  // The stream's packets on their way from the worker to the delivery thread, their
  // bytes, whether the end of the stream is queued behind them, and whether the delivery
  // thread takes nothing more in this run (the splitter's FQueueLock).
  std::deque<TPacket> FQueue;
  size_t FQueueBytes = 0;
  bool FQueueEnded = false;
  bool FDone = false;
  std::thread FDelivery;
  // The thread delivering for this pin while it may call downstream (a delivery thread of
  // the current run, or of a run stopped from it that has not returned yet), else none.
  std::atomic<std::thread::id> FDeliveryThread{};

 private:
  TSplitterFilter* const FSplitter;
  const int FStreamIndex;
  AM_MEDIA_TYPE FType;
  const LONG FBufferSize;
  const LONG FBufferCount;
};

class TSplitterFilter final : public TBCBaseFilter {
 public:
  TSplitterFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TSplitterFilter() override;

  int GetPinCount() override;
  TBCBasePin* GetPin(int index) override;

  // Stop ends the worker after the pins are inactive; Pause from stopped starts it.
  HRESULT Stop() override;
  HRESULT Pause() override;

  // Filter lock held (input pin connection). Open fails with VFW_E_UNSUPPORTED_STREAM
  // for data that is no container with a usable stream.
  HRESULT Open(IAsyncReader* reader);
  void Close();

  // Seeking on behalf of pin (filter lock taken inside).
  HRESULT SetPositions(TSplitterOutputPin* pin, LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags);
  void GetPositions(LONGLONG* current, LONGLONG* stop);
  LONGLONG Duration() const { return FDuration; }
  bool CanSeek() const { return FCanSeek; }
  HRESULT SetRate(double rate);
  double Rate();

 private:
  struct IoState;

  // Filter lock held.
  void StartWorker();
  void StopWorker(bool flush);
  // Filter lock held: the caller is this filter's reader or one of its delivery threads.
  bool CalledFromStreaming() const;
  // Filter lock held, not on a delivery thread: waits for the threads of runs stopped from
  // a delivery thread.
  void JoinLeftovers();
  // Frees the queued packets (no delivery thread of the current run may be running).
  void ClearQueues();
  // The run `generation` is over (stopped, or another run started).
  bool Halted(unsigned generation) const;
  // Worker thread of run `generation` (each StartWorker begins a new one).
  void StreamPackets(unsigned generation);
  // Worker thread: waits for room, then queues packet (taken) for pin, or frees it when
  // the pin takes nothing more; false when the run is over or no pin takes anything more.
  bool QueuePacket(TSplitterOutputPin* pin, TPacket packet, unsigned generation);
  // Under FQueueLock: the worker may read on.
  bool MayReadLocked() const;
  // Delivery thread of pin: the new segment, the queued packets, the end of the stream.
  void DeliverStream(TSplitterOutputPin* pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate,
                     unsigned generation);
  // Worker thread: the packet's times become media time from the start of the file (pts,
  // AV_NOPTS_VALUE when untimed, and duration), so that the delivery threads never read
  // the demuxer's context, which the worker changes as it reads.
  void ToMediaTime(AVPacket* packet) const;
  // Delivery thread of pin: delivers one packet of media time; false when the pin's
  // stream ends here (stop position reached, or downstream failed).
  bool DeliverPacket(TSplitterOutputPin* pin, const AVPacket& packet, REFERENCE_TIME segmentStart, double rate);
  // Worker thread: places the demuxer so that the first video frame delivered from there
  // on that ends after position is the one showing at position (a key frame at or before
  // it is read first); position is media time from the start of the file.
  void SeekTo(REFERENCE_TIME position, unsigned generation);
  // Worker thread: reads on to the first key frame of the stream and gives its media
  // time; false when none comes within a bounded number of packets.
  bool FirstKeyFrame(int streamIndex, REFERENCE_TIME* time, unsigned generation);
  // Worker thread: the next packet. A demuxer that asks to try again is asked a bounded
  // number of times more, a short wait apart (cut short by a stop); then its answer
  // stands as a failure, so no loop over it can spin.
  int ReadFrame(AVPacket* packet, unsigned generation);
  // The packet's start in media time from the start of the file; false when untimed.
  bool MediaTimeOf(const AVPacket& packet, REFERENCE_TIME* time) const;
  TSplitterOutputPin* PinOfStream(int index) const;

  TSplitterInputPin FInput;
  std::vector<std::unique_ptr<TSplitterOutputPin>> FOutputs;
  // Pins of an earlier connection that were still referenced when it ended.
  std::vector<std::unique_ptr<TSplitterOutputPin>> FRetired;
  std::unique_ptr<IoState> FIo;
  AVFormatContext* FFormat = nullptr;
  LONGLONG FDuration = 0;
  bool FCanSeek = false;

  std::thread FWorker;
  // Threads of runs stopped from a delivery thread, not yet waited for (filter lock).
  std::vector<std::thread> FLeftovers;
  std::atomic<bool> FStopping{false};
  std::atomic<unsigned> FGeneration{0};
  // The reader while it may call out (upstream reads), else none.
  std::atomic<std::thread::id> FReaderThread{};
  std::mutex FQueueLock;
  std::condition_variable FQueueChanged;
  bool FNeedSeek = false;  // the demuxer is not at the segment start (filter lock)
  // The last seek's position and the pins that asked for it (filter lock).
  REFERENCE_TIME FSeekTarget = -1;
  std::set<TSplitterOutputPin*> FSeekVoters;

  std::mutex FSegmentLock;  // guards the segment below and FCurrent
  REFERENCE_TIME FSegmentStart = 0;
  REFERENCE_TIME FSegmentStop = 0;
  REFERENCE_TIME FCurrent = 0;
  double FRate = 1.0;
};

}  // namespace kinetra::filters
