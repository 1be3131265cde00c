// An IAsyncReader over a memory buffer for the pull pin tests: requests must be aligned to
// the reader's alignment, queued requests complete in order (at once, or when the test
// opens the gate), a flush cancels what is pending, and a read touching a chosen byte
// fails with a chosen code.
//
// Threads: any thread; one mutex guards the queues and settings, a condition variable
// wakes WaitForNext.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "com/ComObject.h"
#include "dshow/Strmif.h"
#include "win32/Synch.h"

namespace kinetra::test {

class MemoryReader final : public ComObject<IAsyncReader> {
 public:
  // alignment: a power of two the reads must keep (start and length of every piece).
  MemoryReader(std::vector<BYTE> data, LONG alignment);
  ~MemoryReader() override;

  // The preferred allocator when given, else a new memory allocator, with the request's
  // alignment raised to the reader's.
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  // VFW_E_WRONG_STATE while flushing, VFW_E_BADALIGN for a misaligned piece.
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  // The oldest completed request, or while flushing the oldest pending one cancelled
  // (VFW_E_WRONG_STATE); VFW_E_TIMEOUT when none came in time.
  HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Closed: queued requests stay pending until the gate opens (or a flush cancels them).
  void SetGate(bool open);
  // A read that covers byte `offset` fails with `failure`.
  void FailAt(LONGLONG offset, HRESULT failure);
  // The allocator handed out reports an alignment of 0.
  void ReportZeroAlignment() { zeroAlignment_ = true; }
  // Waits until at least `count` requests are pending behind the closed gate.
  bool WaitForPending(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  int Reads();          // pieces read, synchronous or queued
  int Cancelled();      // requests a flush cancelled
  size_t Outstanding();  // requests not yet collected

 private:
  struct Entry {
    IMediaSample* sample;  // the requester's reference, handed back by WaitForNext
    DWORD_PTR user;
    HRESULT result;
  };
  // Reads the sample's byte range into it; lock_ held.
  HRESULT Read(IMediaSample* sample);
  bool Aligned(IMediaSample* sample);

  const std::vector<BYTE> data_;
  const LONG alignment_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Entry> pending_;
  std::deque<Entry> done_;
  bool flushing_ = false;
  bool gateOpen_ = true;
  bool zeroAlignment_ = false;
  LONGLONG failAt_ = -1;
  HRESULT failure_ = S_OK;
  int reads_ = 0;
  int cancelled_ = 0;
};

}  // namespace kinetra::test
