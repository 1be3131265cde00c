// TBCPullPin: pulls data for a parsing filter's input pin from an upstream IAsyncReader.
//
// The pin is a worker thread that reads the upstream stream from a start to a stop
// position in allocator-sized pieces aligned to the allocator's alignment, either with
// synchronous aligned reads or with queued requests (one kept in flight ahead of the one
// being delivered when the allocator has more than one buffer). Each piece is stamped
// with its byte range as reference times (byte offset x 10^7, relative to the aligned
// start of the run) and handed to the owner through DeliverPulledSample; a run ends with
// PulledEndOfStream, or PulledError on a read or delivery failure. The owner's input pin
// forwards connection, activation and seeking to it.
//
// Threads and locks:
//  - The control thread calls Connect, Disconnect, Active, Inactive, Seek and the thread
//    control operations; they hold FPinLock (recursive). The pull thread never takes it:
//    control operations wait for its reply through CallWorker while holding it.
//  - The pull thread runs ThreadProc and Process and calls the owner's Pulled*/Deliver*
//    operations without any lock of this class; it sees commands between pieces, and a
//    reader flush makes its outstanding reads fail so that it sees them quickly.
//  - A command in progress (pause, exit) is announced before the flush; the reads that the
//    flush cancels are then not reported as errors.
//  - The owner makes the pin inactive (or disconnects it) before destroying it: the thread
//    calls the owner's virtuals.
#pragma once

#include <atomic>

#include "Kinetra/BaseClass/AMThread.h"
#include "dshow/Strmif.h"

// Commands of the pull thread; the same values record the requested state.
enum TThreadMsg : DWORD { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };

class TBCPullPin : public TBCAMThread {
 public:
  TBCPullPin();
  // Disconnect (stops a thread that still runs).
  ~TBCPullPin() override;

  // Control thread, FPinLock. Takes the reader's IAsyncReader, agrees an allocator with
  // it (alloc the preferred one, may be null) and reads its length; VFW_E_ALREADY_CONNECTED
  // when connected. The range becomes the whole stream.
  HRESULT Connect(IUnknown* reader, IMemAllocator* alloc, bool sync);
  // The reader's RequestAllocator with props, or 3 buffers of 65536 bytes when null.
  virtual HRESULT DecideAllocator(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props);
  // Stops the thread, releases reader and allocator; S_OK.
  HRESULT Disconnect();
  // Starts the thread and a run from the start position.
  HRESULT Active();
  // Stops and joins the thread, decommits the allocator; S_OK.
  HRESULT Inactive();
  // Moves the range (byte offsets x 10^7). While running: PulledBeginFlush, pause,
  // PulledEndFlush, then a new run from the new start.
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT Duration(REFERENCE_TIME* duration);
  // The reader with a new reference (null when not connected).
  IAsyncReader* GetReader();

  // Align is a power of two; an alignment of 0 counts as 1.
  static LONGLONG AlignDown(LONGLONG value, LONG align);
  static LONGLONG AlignUp(LONGLONG value, LONG align);

  // Pull thread, no lock held. Consume one filled sample: S_OK goes on, another success
  // ends the run silently, a failure ends it through PulledError.
  virtual HRESULT DeliverPulledSample(IMediaSample* sample) = 0;
  // The run reached its stop position.
  virtual void PulledEndOfStream() = 0;
  // A read, request or delivery failed with hr; the run has ended.
  virtual void PulledError(HRESULT hr) = 0;
  // Control thread, FPinLock held: bracket a seek while running.
  virtual HRESULT PulledBeginFlush() = 0;
  virtual HRESULT PulledEndFlush() = 0;

 protected:
  DWORD ThreadProc() override;

  // FPinLock held. StartThread: commits the allocator and starts the thread when none
  // exists, then TM_Start (E_UNEXPECTED without reader or allocator). PauseThread:
  // TM_Pause (E_UNEXPECTED without a thread). StopThread: TM_Exit, join, decommit
  // (S_FALSE without a thread).
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();

  IAsyncReader* FReader = nullptr;
  REFERENCE_TIME FPullStart = 0;
  REFERENCE_TIME FPullStop = 0;
  REFERENCE_TIME FDuration = 0;
  bool FSync = false;
  std::atomic<TThreadMsg> FRequestedState{TM_Exit};
  IMemAllocator* FAlloc = nullptr;
  TBCCritSec FPinLock;

 private:
  // Pull thread.
  void Process();
  HRESULT QueueSample(REFERENCE_TIME& current, REFERENCE_TIME alignedStop, bool discontinuity);
  HRESULT CollectAndDeliver(REFERENCE_TIME runStart, REFERENCE_TIME runStop);
  HRESULT DeliverSample(IMediaSample* sample, REFERENCE_TIME runStart, REFERENCE_TIME runStop);
  void CleanupCancelled();
  // PulledError, unless a pause or exit is in progress (its flush made the read fail).
  void ReportError(HRESULT hr);
};
