// TBCSource, the base of push source filters, and TBCSourceStream, its output pins.
//
// A source has no input pins and any number of streams. Each stream owns a worker thread
// that, while the filter is paused or running, gets an empty sample, has the descendant
// fill it (FillSampleData) and delivers it downstream, until the descendant reports the
// end of its data, delivery fails, or the filter stops. A concrete source derives its
// filter from TBCSource (creating its streams) and its streams from TBCSourceStream
// (FillSampleData and the one media type it offers).
//
// Threads and locks:
//  - FSourceLock is the filter lock and the lock of every stream. The control thread
//    takes it in the state changes (Active, Inactive), the pin lookups and the media type
//    operations.
//  - The stream thread is driven by the request/reply channel of TBCAMThread with the
//    commands of TThreadCommand: Active sends CMD_INIT and CMD_PAUSE, Inactive CMD_STOP
//    and CMD_EXIT and joins the thread. Active and Inactive hold FSourceLock while they
//    wait for the reply, so the stream thread never takes FSourceLock: not in the hooks
//    OnThreadCreate/OnThreadDestroy/OnThreadStartPlay, not in FillSampleData.
//  - The stream thread looks for commands between samples. When it waits for a free
//    buffer or in a downstream Receive, Inactive's decommit of the allocator (and the
//    downstream filter's own stop) releases it.
//  - A filter is stopped before its last release (the graph stops filters before it
//    removes them): a stream's thread calls the descendant's virtuals.
#pragma once

#include <memory>
#include <vector>

#include "Kinetra/BaseClass/AMThread.h"
#include "Kinetra/BaseClass/OutputPin.h"

// Commands of a stream thread.
enum TThreadCommand : DWORD { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

class TBCSourceStream;

class TBCSource : public TBCBaseFilter {
 public:
  // A new FSourceLock becomes the filter lock (the base filter owns it). hr is passed to
  // the base filter.
  TBCSource(std::string name, IUnknown* unk, REFCLSID classId, HRESULT* hr);
  TBCSource(std::string name, IUnknown* unk, REFCLSID classId);
  // Frees the streams, the last one first.
  ~TBCSource() override;

  // Control thread. AddPin appends under FSourceLock; RemovePin takes no lock (a
  // stream's destructor calls it) and gives S_FALSE for a stream not in the list.
  HRESULT AddPin(TBCSourceStream* stream);
  HRESULT RemovePin(TBCSourceStream* stream);
  int GetPinCount() override;
  TBCBasePin* GetPin(int index) override;
  // The index of the stream whose IPin is pin, or -1. No lock.
  int FindPinNumber(IPin* pin);
  // An id of decimal digits names the stream by its 1-based number; any other id goes to
  // the base filter's lookup by pin name.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;

  int FStreamCount = 0;
  std::vector<TBCSourceStream*> FStreamList;
  TBCCritSec* const FSourceLock;
};

class TBCSourceStream : public TBCBaseOutputPin {
 public:
  // Joins source (hr receives AddPin's result). The thread callback is bound here but
  // no thread starts before Active.
  TBCSourceStream(std::string objectName, HRESULT* hr, TBCSource* source, std::u16string name);
  // Leaves the source; the worker (joined if still running) goes last.
  ~TBCSourceStream() override;

  // The stream's 1-based number as text; VFW_E_NOT_FOUND when it left its source.
  HRESULT QueryId(LPWSTR* id) override;
  // Position 0 is GetMediaType(mediaType); above 0 VFW_S_NO_MORE_ITEMS; below, E_INVALIDARG.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  // The one type this stream offers. Base: E_UNEXPECTED.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType);
  // S_OK exactly for the stream's own type, else E_FAIL.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // Control thread, FSourceLock held. Active commits the allocator, starts the thread and
  // sends CMD_INIT then CMD_PAUSE; S_FALSE when the filter is already active, S_OK and no
  // thread when not connected. When initialisation fails the thread is joined and the
  // allocator decommitted, so that a later pause starts afresh. Inactive decommits, then
  // sends CMD_STOP and CMD_EXIT and joins the thread.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // The commands, each answered by the thread (E_FAIL without a thread).
  HRESULT Init() { return static_cast<HRESULT>(FWorker->CallWorker(CMD_INIT)); }
  HRESULT Pause() { return static_cast<HRESULT>(FWorker->CallWorker(CMD_PAUSE)); }
  HRESULT Run() { return static_cast<HRESULT>(FWorker->CallWorker(CMD_RUN)); }
  HRESULT Stop() { return static_cast<HRESULT>(FWorker->CallWorker(CMD_STOP)); }
  HRESULT Exit_() { return static_cast<HRESULT>(FWorker->CallWorker(CMD_EXIT)); }
  using TBCBaseOutputPin::Run;

  // Stream thread: the blocking and the polling read of the next command.
  TThreadCommand GetRequest() { return static_cast<TThreadCommand>(FWorker->GetRequest()); }
  bool CheckRequest(TThreadCommand* command);

  // Stream thread. Fill the sample's buffer and set its times and length: S_OK delivers
  // it, S_FALSE ends the stream (end of stream downstream), a failure ends it with an
  // error (end of stream, then EC_ERRORABORT with the failure).
  virtual HRESULT FillSampleData(IMediaSample* sample) = 0;
  // Stream thread hooks: after CMD_INIT, at the thread's end (also after a failed
  // OnThreadCreate), at the start of every processing loop. Base: S_OK.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Stream thread, before each sample is requested from the allocator: S_OK produces the
  // next sample now; S_FALSE looks for commands first and asks again. A paced source (a
  // live device) waits here for its next sample, on the request handle or with a short
  // time-out, so that a command ends the wait. Base: S_OK.
  virtual HRESULT PaceSample() { return S_OK; }
  // The thread body: initialisation, then commands until CMD_EXIT.
  virtual DWORD ThreadProc();
  // Paces, fills and delivers samples until CMD_STOP is posted (S_FALSE, the request left
  // for ThreadProc), the data ends (S_OK), delivery fails (S_OK) or filling fails (the
  // failure). A delivery answered S_FALSE (downstream flushing) drops the sample and
  // streaming goes on.
  virtual HRESULT DoBufferProcessingLoop();

  const std::unique_ptr<TBCAMThread> FWorker;
  TBCSource* const FSource;
};
