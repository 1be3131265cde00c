/*
 * Serves reads from a byte vector through the asynchronous reader interface, with switches to
 * delay or fail them. Request checks a sample's range and queues it, one thread runs ServeLoop to
 * copy the bytes, and WaitForNext hands finished samples back. lock_ guards the queues and flags,
 * and changed_ announces their changes. A queued sample carries one reference, which passes to the
 * caller of WaitForNext or is released by the destructor.
 */
#include "MemoryAsyncReader.h"

#include <algorithm>
#include <cstring>

#include "com/Com.h"
#include "win32/Synch.h"

namespace streaming_test {

// The thread starts while members are being initialised, so the class must declare reader_ after
// everything ServeLoop uses, and data_ before available_. An alignment of 0 or less becomes 1
// because it is used as a divisor.
MemoryAsyncReader::MemoryAsyncReader(std::vector<BYTE> data, LONG alignment)
    : data_(std::move(data)),
      alignment_(alignment > 0 ? alignment : 1),
      available_(static_cast<LONGLONG>(data_.size())),
      reader_([this] { ServeLoop(); }) {}

MemoryAsyncReader::~MemoryAsyncReader() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  // Joined before the queues are emptied, since the thread may still be moving an item from one to
  // the other.
  reader_.join();
  for (Item& item : queued_) item.sample->Release();
  for (Item& item : done_) item.sample->Release();
}

void MemoryAsyncReader::FailAt(LONGLONG offset, HRESULT hr) {
  std::lock_guard guard(lock_);
  // A success code switches the failure off: Read refuses negative positions, so -1 never falls in
  // a range it serves.
  failAt_ = SUCCEEDED(hr) ? -1 : offset;
  failure_ = hr;
}

void MemoryAsyncReader::Hold(bool hold) {
  {
    std::lock_guard guard(lock_);
    hold_ = hold;
  }
  changed_.notify_all();
}

// Changes what Length reports; Read does not look at it.
void MemoryAsyncReader::SetAvailable(LONGLONG available) {
  std::lock_guard guard(lock_);
  available_ = available;
}

size_t MemoryAsyncReader::Pending() {
  std::lock_guard guard(lock_);
  // Counts the item being copied too, as it is in neither queue at that moment.
  return queued_.size() + (serving_ ? 1 : 0);
}

HRESULT MemoryAsyncReader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                            IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES wanted = *props;
  // With an alignment of 512, a request for 100 becomes 512 while 1024 is kept.
  if (wanted.cbAlign < alignment_ || wanted.cbAlign % alignment_ != 0) wanted.cbAlign = alignment_;
  auto fits = [&](IMemAllocator* allocator) {
    ALLOCATOR_PROPERTIES got{};
    return SUCCEEDED(allocator->SetProperties(&wanted, &got)) && got.cbAlign % alignment_ == 0;
  };
  if (preferred && fits(preferred)) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  ComPtr<IMemAllocator> own;
  HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, own.AsOut());
  if (FAILED(hr)) return hr;
  if (!fits(own.Get())) return E_FAIL;
  *actual = own.Detach();
  return S_OK;
}

// Sample times carry byte offsets multiplied by Units: a start of 512 * Units and a stop of 1536 *
// Units mean 1024 bytes from position 512.
HRESULT MemoryAsyncReader::RangeOf(IMediaSample* sample, LONGLONG* position, LONG* length) {
  REFERENCE_TIME start = 0, stop = 0;
  if (const HRESULT hr = sample->GetTime(&start, &stop); FAILED(hr)) return hr;
  *position = start / Units;
  const LONGLONG bytes = stop / Units - *position;
  if (*position < 0 || bytes < 0 || bytes > sample->GetSize()) return E_INVALIDARG;
  *length = static_cast<LONG>(bytes);
  BYTE* buffer = nullptr;
  if (const HRESULT hr = sample->GetPointer(&buffer); FAILED(hr)) return hr;
  // The last read may have an odd length. With 1000 bytes and an alignment of 512, reading 488
  // bytes from 512 is accepted.
  const bool reachesEnd = *position + bytes >= static_cast<LONGLONG>(data_.size());
  if (*position % alignment_ || (!reachesEnd && bytes % alignment_) ||
      reinterpret_cast<uintptr_t>(buffer) % static_cast<uintptr_t>(alignment_))
    return VFW_E_BADALIGN;
  return S_OK;
}

HRESULT MemoryAsyncReader::Read(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  {
    std::lock_guard guard(lock_);
    // The end is exclusive: a failure at 100 misses a read of 100 bytes from 0 but hits one
    // starting at 100.
    if (failAt_ >= position && failAt_ < position + length) return failure_;
  }
  const LONGLONG size = static_cast<LONGLONG>(data_.size());
  // With 1000 bytes, reading 200 from 900 copies 100 and returns S_FALSE; a position at or past
  // the end copies none.
  const LONG count = position >= size ? 0 : static_cast<LONG>(std::min<LONGLONG>(length, size - position));
  if (count > 0) std::memcpy(buffer, data_.data() + position, static_cast<size_t>(count));
  *read = count;
  return count == length ? S_OK : S_FALSE;
}

HRESULT MemoryAsyncReader::Serve(Item& item) {
  BYTE* buffer = nullptr;
  if (const HRESULT hr = item.sample->GetPointer(&buffer); FAILED(hr)) return hr;
  LONG read = 0;
  const HRESULT hr = Read(item.position, item.length, buffer, &read);
  if (SUCCEEDED(hr)) item.sample->SetActualDataLength(read);
  return hr;
}

HRESULT MemoryAsyncReader::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  Item item{sample, user, 0, 0, S_OK};
  if (const HRESULT hr = RangeOf(sample, &item.position, &item.length); FAILED(hr)) return hr;
  {
    std::lock_guard guard(lock_);
    if (flushing_) return VFW_E_WRONG_STATE;
    // Taken before the item is queued, so the thread cannot meet a sample without its reference.
    sample->AddRef();
    queued_.push_back(item);
  }
  changed_.notify_all();
  return S_OK;
}

void MemoryAsyncReader::ServeLoop() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stop_ || (!hold_ && !queued_.empty()); });
    if (stop_) return;
    Item item = queued_.front();
    queued_.pop_front();
    serving_ = true;
    // The lock is let go during the copy, because Read takes it itself; serving_ marks the item
    // meanwhile.
    guard.unlock();
    item.result = Serve(item);
    guard.lock();
    serving_ = false;
    done_.push_back(item);
    changed_.notify_all();
  }
}

HRESULT MemoryAsyncReader::WaitForNext(DWORD millisecondsTimeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock guard(lock_);
  // Finished items are delivered even during a flush. A flush with nothing left also ends the
  // wait, with VFW_E_WRONG_STATE and a null sample.
  auto ready = [&] { return !done_.empty() || (flushing_ && queued_.empty() && !serving_); };
  if (millisecondsTimeout == INFINITE) {
    changed_.wait(guard, ready);
  } else if (!changed_.wait_for(guard, std::chrono::milliseconds(millisecondsTimeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  if (done_.empty()) return VFW_E_WRONG_STATE;
  const Item item = done_.front();
  done_.pop_front();
  *sample = item.sample;
  *user = item.user;
  // A failed read still hands over its sample, so the caller must release it whatever the code.
  return item.result;
}

HRESULT MemoryAsyncReader::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  Item item{sample, 0, 0, 0, S_OK};
  if (const HRESULT hr = RangeOf(sample, &item.position, &item.length); FAILED(hr)) return hr;
  // Runs on the caller's thread without the queue, so Hold and flushing do not affect it.
  return Serve(item);
}

HRESULT MemoryAsyncReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer && length > 0) return E_POINTER;
  LONG read = 0;
  return Read(position, length, buffer, &read);
}

HRESULT MemoryAsyncReader::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  std::lock_guard guard(lock_);
  *total = static_cast<LONGLONG>(data_.size());
  *available = available_;
  return S_OK;
}

HRESULT MemoryAsyncReader::BeginFlush() {
  {
    std::lock_guard guard(lock_);
    flushing_ = true;
    // Unserved items move to done_ with an error, so their samples still return through
    // WaitForNext.
    for (Item& item : queued_) {
      item.result = VFW_E_WRONG_STATE;
      done_.push_back(item);
    }
    queued_.clear();
  }
  changed_.notify_all();
  return S_OK;
}

HRESULT MemoryAsyncReader::EndFlush() {
  std::lock_guard guard(lock_);
  flushing_ = false;
  return S_OK;
}

}  // namespace streaming_test
