/*
 * Runs a worker thread that pulls a byte range from an upstream async reader and hands it to the
 * owner as time-stamped samples. Connect obtains the reader and an allocator and sets the range;
 * StartThread, PauseThread and StopThread then steer the thread through CallWorker, which waits
 * for its reply. The thread loops in ThreadProc and makes one pass of Process for a start command,
 * reading either synchronously or through queued requests. FRequestedState links both sides: it
 * tells the thread whether a failed read is a real error or the result of a flush.
 */
#include "Kinetra/BaseClass/PullPin.h"

#include <algorithm>

#include "Kinetra/BaseClass/BCAssert.h"

using kinetra::TBCAutoLock;

namespace {

// One byte counts as one second of reference time: byte 65536 is position 655360000000, and
// dividing by this constant gives the byte offset back.
constexpr LONGLONG kUnits = 10000000;  // reference time units per byte

}  // namespace

TBCPullPin::TBCPullPin() = default;

TBCPullPin::~TBCPullPin() { Disconnect(); }

HRESULT TBCPullPin::Connect(IUnknown* reader, IMemAllocator* alloc, bool sync) {
  if (!reader) return E_POINTER;
  TBCAutoLock lock(&FPinLock);
  // A non-null FReader is the mark of a connected pin, which is why the failure paths set it back
  // to null.
  if (FReader) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = reader->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&FReader));
  if (FAILED(hr)) {
    FReader = nullptr;
    return hr;
  }
  hr = DecideAllocator(alloc, nullptr);
  LONGLONG total = 0;
  LONGLONG available = 0;
  if (SUCCEEDED(hr)) hr = FReader->Length(&total, &available);
  if (FAILED(hr)) {
    // Disconnect takes FPinLock a second time, which a recursive lock allows. It gives back the
    // reader and an allocator obtained so far, so that Connect can be tried again.
    Disconnect();
    return hr;
  }
  // The length comes in bytes: a stream of 1000 bytes gives a duration of 10000000000.
  FDuration = total * kUnits;
  FPullStop = FDuration;
  FPullStart = 0;
  FSync = sync;
  return S_OK;
}

HRESULT TBCPullPin::DecideAllocator(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES defaults{3, 65536, 0, 0};
  if (!props) props = &defaults;
  // The allocator of an earlier agreement is given up first, because the request below overwrites
  // the pointer and its reference would be lost.
  if (FAlloc) {
    FAlloc->Release();
    FAlloc = nullptr;
  }
  const HRESULT hr = FReader->RequestAllocator(alloc, props, &FAlloc);
  if (FAILED(hr)) FAlloc = nullptr;
  return hr;
}

HRESULT TBCPullPin::Disconnect() {
  TBCAutoLock lock(&FPinLock);
  // The thread goes first: it uses FReader and FAlloc without taking FPinLock.
  StopThread();
  if (FReader) {
    FReader->Release();
    FReader = nullptr;
  }
  if (FAlloc) {
    FAlloc->Release();
    FAlloc = nullptr;
  }
  return S_OK;
}

HRESULT TBCPullPin::Active() {
  TBCAutoLock lock(&FPinLock);
  BCAssert(!ThreadExists(), "pull thread already running");
  return StartThread();
}

HRESULT TBCPullPin::Inactive() {
  TBCAutoLock lock(&FPinLock);
  StopThread();
  return S_OK;
}

HRESULT TBCPullPin::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  TBCAutoLock lock(&FPinLock);
  // The requested state stays TM_Start after a run has reached its end, so a seek after the end of
  // the stream also starts a new run.
  const bool running = FRequestedState == TM_Start;
  if (running) {
    // The owner's flush begins before the pause because the thread may be inside
    // DeliverPulledSample, and PauseThread waits until it has come back from there.
    PulledBeginFlush();
    PauseThread();
    PulledEndFlush();
  }
  // Process reads both positions without a lock, so they change after the pause and before the
  // next start command.
  FPullStart = start;
  FPullStop = stop;
  return running ? StartThread() : S_OK;
}

HRESULT TBCPullPin::Duration(REFERENCE_TIME* duration) {
  if (!duration) return E_POINTER;
  TBCAutoLock lock(&FPinLock);
  *duration = FDuration;
  return S_OK;
}

IAsyncReader* TBCPullPin::GetReader() {
  TBCAutoLock lock(&FPinLock);
  // The reference is added under the lock, so that a Disconnect on another thread cannot release
  // the reader between the test and the AddRef.
  if (FReader) FReader->AddRef();
  return FReader;
}

LONGLONG TBCPullPin::AlignDown(LONGLONG value, LONG align) {
  const LONGLONG a = align > 0 ? align : 1;
  // Clearing the low bits works for powers of two: with align 512, value 1000 becomes 512, and
  // 1024 stays 1024.
  return value & ~(a - 1);
}

LONGLONG TBCPullPin::AlignUp(LONGLONG value, LONG align) {
  const LONGLONG a = align > 0 ? align : 1;
  // Adding align - 1 first carries a partial block into the next one: with align 512, 1000 becomes
  // 1511 and then 1024, while 1024 stays 1024.
  return (value + a - 1) & ~(a - 1);
}

HRESULT TBCPullPin::StartThread() {
  TBCAutoLock lock(&FPinLock);
  if (!FReader || !FAlloc) return E_UNEXPECTED;
  if (!ThreadExists()) {
    // The allocator is committed before the thread exists, since GetBuffer fails on a decommitted
    // allocator.
    const HRESULT hr = FAlloc->Commit();
    if (FAILED(hr)) return hr;
    if (!Create_()) return E_FAIL;
  }
  // Set before the command is sent, because ReportError drops errors in any other state. The reply
  // returned below says that the command was accepted; how the run ends is told later through the
  // owner's virtuals.
  FRequestedState = TM_Start;
  return static_cast<HRESULT>(CallWorker(TM_Start));
}

HRESULT TBCPullPin::PauseThread() {
  TBCAutoLock lock(&FPinLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  // Announced before the flush, so that the reads it cancels are not taken for errors.
  const TThreadMsg previous = FRequestedState.exchange(TM_Pause);
  const HRESULT flushed = FReader->BeginFlush();
  if (FAILED(flushed)) {
    FRequestedState = previous;
    return flushed;
  }
  const HRESULT hr = static_cast<HRESULT>(CallWorker(TM_Pause));
  // The flush lasts until the worker has replied; lifted earlier, the old run could issue new
  // reads.
  FReader->EndFlush();
  return hr;
}

HRESULT TBCPullPin::StopThread() {
  TBCAutoLock lock(&FPinLock);
  if (!ThreadExists()) return S_FALSE;
  const TThreadMsg previous = FRequestedState.exchange(TM_Exit);
  const HRESULT flushed = FReader->BeginFlush();
  if (FAILED(flushed)) {
    FRequestedState = previous;
    return flushed;
  }
  CallWorker(TM_Exit);
  FReader->EndFlush();
  // Close comes after the exit reply, and the allocator is decommitted after that, when the thread
  // takes no more buffers from it.
  Close();
  if (FAlloc) FAlloc->Decommit();
  return S_OK;
}

DWORD TBCPullPin::ThreadProc() {
  for (;;) {
    const DWORD command = GetRequest();
    switch (command) {
      case TM_Exit:
        Reply(S_OK);
        return 0;
      case TM_Pause:
        Reply(S_OK);
        break;
      case TM_Start:
        // The reply goes out before the run, otherwise the caller would hold FPinLock for the
        // whole stream. A command that arrives meanwhile makes Process return unanswered, and
        // GetRequest above then picks it up.
        Reply(S_OK);
        Process();
        break;
      default:
        // Every request gets an answer: the caller waits without a time limit.
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
    // Collect whatever requests the run left outstanding.
    FReader->BeginFlush();
    // The flush makes the reader give back queued samples, so draining without waiting can reach
    // them before the next run.
    CleanupCancelled();
    FReader->EndFlush();
  }
}

void TBCPullPin::ReportError(HRESULT hr) {
  if (FRequestedState != TM_Start) return;
  PulledError(hr);
}

void TBCPullPin::Process() {
  if (FPullStop <= FPullStart) {
    PulledEndOfStream();
    return;
  }
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = FAlloc->GetProperties(&actual);
  if (FAILED(hr)) {
    ReportError(hr);
    return;
  }
  const LONG align = actual.cbAlign > 0 ? actual.cbAlign : 1;

  // Both ends widen to the alignment. With align 512, a range from byte 1000 to 3000 is read from
  // 512 to 3072, so the owner also receives the 488 bytes before its start position.
  const REFERENCE_TIME runStart = AlignDown(FPullStart / kUnits, align) * kUnits;
  const REFERENCE_TIME runStop = std::min(FPullStop, FDuration);
  const REFERENCE_TIME alignedStop = AlignUp(runStop / kUnits, align) * kUnits;
  REFERENCE_TIME current = runStart;

  if (FSync) {
    bool first = true;
    while (current < alignedStop) {
      if (CheckRequest(nullptr)) return;
      IMediaSample* sample = nullptr;
      hr = FAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        ReportError(hr);
        return;
      }
      const LONG size = sample->GetSize();
      if (size <= 0) {
        sample->Release();
        ReportError(E_UNEXPECTED);
        return;
      }
      // The last piece is cut at the aligned stop: with 65536-byte buffers and a stop at byte
      // 100000, the pieces are 0 to 65536 and 65536 to 100000.
      REFERENCE_TIME pieceStop = std::min(current + size * kUnits, alignedStop);
      sample->SetTime(&current, &pieceStop);
      current = pieceStop;
      if (first) {
        sample->SetDiscontinuity(TRUE);
        first = false;
      }
      hr = FReader->SyncReadAligned(sample);
      if (FAILED(hr)) {
        sample->Release();
        ReportError(hr);
        return;
      }
      hr = DeliverSample(sample, runStart, runStop);
      sample->Release();
      if (FAILED(hr)) {
        ReportError(hr);
        return;
      }
      if (hr != S_OK) return;
    }
    PulledEndOfStream();
    return;
  }

  // With several buffers one request is queued before the loop, so each pass queues piece n+1 and
  // then collects piece n. With a single buffer this would block, as GetBuffer would wait for the
  // buffer already in flight.
  const bool ahead = actual.cBuffers > 1;
  bool first = true;
  if (ahead) {
    if (CheckRequest(nullptr)) return;
    if (FAILED(QueueSample(current, alignedStop, true))) return;
    first = false;
  }
  while (current < alignedStop) {
    if (CheckRequest(nullptr)) return;
    if (FAILED(QueueSample(current, alignedStop, first))) return;
    first = false;
    if (CollectAndDeliver(runStart, runStop) != S_OK) return;
  }
  // The loop collects one piece fewer than was queued when reading ahead; this takes the last one.
  if (ahead && FAILED(CollectAndDeliver(runStart, runStop))) return;
  PulledEndOfStream();
}

HRESULT TBCPullPin::QueueSample(REFERENCE_TIME& current, REFERENCE_TIME alignedStop, bool discontinuity) {
  IMediaSample* sample = nullptr;
  HRESULT hr = FAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  const LONG size = sample->GetSize();
  if (size <= 0) {
    sample->Release();
    ReportError(E_UNEXPECTED);
    return E_UNEXPECTED;
  }
  REFERENCE_TIME pieceStop = std::min(current + size * kUnits, alignedStop);
  sample->SetTime(&current, &pieceStop);
  current = pieceStop;
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  // The reader keeps the sample's reference until WaitForNext hands it back.
  hr = FReader->Request(sample, 0);
  if (FAILED(hr)) {
    // A refused request leaves the reference here, so it is released here; requests that have
    // already completed are collected as well.
    sample->Release();
    CleanupCancelled();
    ReportError(hr);
  }
  return hr;
}

HRESULT TBCPullPin::CollectAndDeliver(REFERENCE_TIME runStart, REFERENCE_TIME runStop) {
  IMediaSample* sample = nullptr;
  DWORD_PTR user = 0;
  HRESULT hr = FReader->WaitForNext(INFINITE, &sample, &user);
  if (SUCCEEDED(hr)) {
    hr = DeliverSample(sample, runStart, runStop);
    sample->Release();
  } else if (sample) {
    sample->Release();
  }
  if (FAILED(hr)) {
    CleanupCancelled();
    ReportError(hr);
  }
  return hr;
}

HRESULT TBCPullPin::DeliverSample(IMediaSample* sample, REFERENCE_TIME runStart, REFERENCE_TIME runStop) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // The stamp still holds the absolute byte range that the reader needed, so it is rebased here,
  // after the read. In a run from byte 512 to 3000, a piece from 2560 to 3072 is clipped to 3000
  // and stamped 2048 to 2488, each times 10^7.
  sample->GetTime(&start, &stop);
  if (stop > runStop) stop = runStop;
  start -= runStart;
  stop -= runStart;
  sample->SetTime(&start, &stop);
  return DeliverPulledSample(sample);
}

void TBCPullPin::CleanupCancelled() {
  for (;;) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    // The result is ignored because a cancelled read reports failure and still returns its sample;
    // a null sample is what ends the loop.
    FReader->WaitForNext(0, &sample, &user);
    if (!sample) return;
    sample->Release();
  }
}
