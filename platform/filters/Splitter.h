// The media splitter: a container file read by libavformat, one output pin per stream.
//
// The input pin takes MEDIATYPE_Stream from a pin with IAsyncReader. Connecting it opens
// the container through an I/O context whose reads are the reader's SyncRead (the
// splitter never opens a file itself), probes the format and makes one output pin per
// video or audio stream whose codec has a media type (CodecTypes.h); a stream that
// yields no pin is skipped, a container without any fails the connection with
// VFW_E_UNSUPPORTED_STREAM.
//
// While paused or running, one worker thread reads packets and delivers each to its
// stream's pin: times in 100 ns relative to the current segment's start (the container's
// start time is 0), sync points for key frames, a discontinuity first after each new
// segment. At the end of the file (or a truncated one, or the stop position) every pin
// delivers EndOfStream; a read failure of the reader also reports EC_ERRORABORT.
//
// Seeking: each output pin has IMediaSeeking (TIME_FORMAT_MEDIA_TIME), all reporting the
// filter's positions. A seek through any pin acts, except that the other pins asking for
// the position just sought (once each) only join it: a graph that seeks every stream
// seeks the file once.
// A seek while streaming flushes downstream, stops the worker, moves the demuxer to the
// key frame before the new start and starts the worker again with a new segment.
//
// Threads and locks: the control thread calls connection, state and seeking methods;
// they hold the filter lock. The worker takes no filter lock; it reads the segment under
// FSegmentLock. The control thread stops the worker (and waits for it) with the filter
// lock held, so nothing the worker calls may take it, except that a callback downstream
// may stop or seek the graph from the worker's own thread: the worker is then not
// waited for but ends once that delivery returns, and a worker started meanwhile waits
// for it before reading.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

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
  // Worker thread: the pin's first sample after a new segment is a discontinuity; a pin
  // whose downstream failed gets nothing more in this run.
  bool FDiscontinuity = true;
  bool FFailed = false;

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
  // Worker thread.
  // The worker of run `generation` (each StartWorker begins a new one).
  void StreamPackets(unsigned generation);
  // Delivers one packet; false when the run should end (stop position reached, no pin
  // takes data any more, or the worker was stopped or replaced meanwhile).
  bool DeliverPacket(const AVPacket& packet, REFERENCE_TIME segmentStart, double rate, unsigned generation);
  bool Halted(unsigned generation) const;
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
  std::atomic<bool> FStopping{false};
  std::atomic<unsigned> FGeneration{0};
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
