// IAsyncReader over a memory buffer, for tests of pins that pull their data: byte
// positions travel as sample times multiplied by 10^7, requests are served in order by a
// reader thread, and a flush makes pending and new requests fail with VFW_E_WRONG_STATE
// until it ends. Requests and aligned reads must be aligned (position, length and buffer)
// to the reader's alignment; a read that covers the injected failure offset fails with the
// injected result; a read reaching past the end reads what there is and answers S_FALSE.
//
// Threads: any thread calls every method; the reader thread serves queued requests. One
// mutex guards the queues; it is not held while data is copied or samples are called.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "com/ComObject.h"
#include "dshow/Strmif.h"

namespace streaming_test {

class MemoryAsyncReader final : public kinetra::ComObject<IAsyncReader> {
 public:
  static constexpr LONGLONG Units = 10000000;  // sample time per byte position

  explicit MemoryAsyncReader(std::vector<BYTE> data, LONG alignment = 1);
  ~MemoryAsyncReader() override;

  // Reads covering byte `offset` fail with hr (S_OK: no failure).
  void FailAt(LONGLONG offset, HRESULT hr);
  // While held, queued requests stay pending (not served).
  void Hold(bool hold);
  // What Length reports as available (the whole buffer by default).
  void SetAvailable(LONGLONG available);
  // Requests queued and not yet served.
  size_t Pending();

  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD millisecondsTimeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  struct Item {
    IMediaSample* sample;  // one reference
    DWORD_PTR user;
    LONGLONG position;
    LONG length;
    HRESULT result;
  };

  // The byte range of a sample, checked against the alignment.
  HRESULT RangeOf(IMediaSample* sample, LONGLONG* position, LONG* length);
  // Copies up to length bytes from position; S_FALSE when fewer were there.
  HRESULT Read(LONGLONG position, LONG length, BYTE* buffer, LONG* read);
  // Serves a request into its sample.
  HRESULT Serve(Item& item);
  void ServeLoop();

  const std::vector<BYTE> data_;
  const LONG alignment_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> queued_;
  std::deque<Item> done_;
  bool serving_ = false;  // the reader thread is serving a request
  bool flushing_ = false;
  bool hold_ = false;
  bool stop_ = false;
  LONGLONG failAt_ = -1;
  HRESULT failure_ = S_OK;
  LONGLONG available_;
  std::thread reader_;  // last: starts once everything above is set up
};

}  // namespace streaming_test
