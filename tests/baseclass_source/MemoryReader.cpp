/*
 * Serves byte ranges of a buffer in memory as an asynchronous reader. The range travels in the
 * sample's times: start and stop divided by kUnits give the first byte and the end. Request checks
 * the range and either reads at once into done_ or parks the sample in pending_ until SetGate
 * opens, and WaitForNext hands samples back from the front of these queues. BeginFlush makes
 * Request refuse work and lets WaitForNext drain pending samples unread, until EndFlush. Read
 * relies on its callers holding lock_.
 */
#include "MemoryReader.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/BaseClass/OutputPin.h"

namespace kinetra::test {

namespace {

// One second in 100-nanosecond units, the scale of sample times. Byte 512 is thus written as
// 5120000000.
constexpr LONGLONG kUnits = 10000000;

// A memory allocator that reports an alignment of 0, as some allocators do.
class ZeroAlignAllocator final : public ComObject<IMemAllocator> {
 public:
  explicit ZeroAlignAllocator(ComPtr<IMemAllocator> inner) : inner_(std::move(inner)) {}
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    const HRESULT hr = inner_->SetProperties(request, actual);
    // Only the reported figure changes; the inner allocator has already applied the real
    // alignment.
    if (SUCCEEDED(hr)) actual->cbAlign = 0;
    return hr;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override {
    const HRESULT hr = inner_->GetProperties(props);
    if (SUCCEEDED(hr)) props->cbAlign = 0;
    return hr;
  }
  HRESULT Commit() override { return inner_->Commit(); }
  HRESULT Decommit() override { return inner_->Decommit(); }
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    return inner_->GetBuffer(sample, start, stop, flags);
  }
  HRESULT ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

 private:
  ComPtr<IMemAllocator> inner_;
};

}  // namespace

MemoryReader::MemoryReader(std::vector<BYTE> data, LONG alignment) : data_(std::move(data)), alignment_(alignment) {}

MemoryReader::~MemoryReader() {
  // The queues own a reference for each sample not yet collected, so these are given back here.
  for (Entry& e : pending_) e.sample->Release();
  for (Entry& e : done_) e.sample->Release();
}

HRESULT MemoryReader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                       IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ComPtr<IMemAllocator> allocator(preferred);
  if (!allocator) {
    const HRESULT hr = CreateMemoryAllocator(&allocator);
    if (FAILED(hr)) return hr;
  }
  // Works on a copy, so the caller's props stay unchanged. With a reader alignment of 512, a
  // request for 1 becomes 512 and one for 4096 stays.
  ALLOCATOR_PROPERTIES request = *props;
  request.cbAlign = std::max(request.cbAlign, alignment_);
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = allocator->SetProperties(&request, &got);
  if (FAILED(hr)) return hr;
  if (zeroAlignment_) allocator = MakeComObject<ZeroAlignAllocator>(std::move(allocator));
  *actual = allocator.Detach();
  return S_OK;
}

// With an alignment of 512, bytes 512 to 1536 pass if the sample holds at least 1024. An empty
// range, or a sample without times, is refused.
bool MemoryReader::Aligned(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return false;
  const LONGLONG first = start / kUnits;
  const LONGLONG length = stop / kUnits - first;
  return first % alignment_ == 0 && length % alignment_ == 0 && length > 0 && length <= sample->GetSize();
}

HRESULT MemoryReader::Read(IMediaSample* sample) {
  ++reads_;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  sample->GetTime(&start, &stop);
  const LONGLONG first = start / kUnits;
  const LONGLONG last = stop / kUnits;
  // A failing read leaves the buffer and its data length untouched, but has already been counted.
  if (failAt_ >= first && failAt_ < last) return failure_;
  const auto size = static_cast<LONGLONG>(data_.size());
  // Cuts the range at the end of the data. With 1000 bytes, the range 512 to 1024 yields 488 and
  // S_FALSE; a range wholly past the end yields 0 instead of a negative count.
  const LONGLONG count = std::max<LONGLONG>(0, std::min(last, size) - first);
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  if (count > 0) std::memcpy(buffer, data_.data() + first, static_cast<size_t>(count));
  sample->SetActualDataLength(static_cast<LONG>(count));
  return count == last - first ? S_OK : S_FALSE;
}

HRESULT MemoryReader::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  std::lock_guard lock(lock_);
  if (flushing_) return VFW_E_WRONG_STATE;
  if (!Aligned(sample)) return VFW_E_BADALIGN;
  if (gateOpen_) {
    // A read error is stored with the entry and comes out of WaitForNext; Request itself still
    // returns S_OK. The sample is queued without AddRef, so on success the caller's reference
    // passes to the queue.
    done_.push_back({sample, user, Read(sample)});
  } else {
    pending_.push_back({sample, user, S_OK});
  }
  changed_.notify_all();
  return S_OK;
}

HRESULT MemoryReader::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock lock(lock_);
  // A pending request alone does not end the wait. So if done_ is empty further down, a flush must
  // be on, and pending entries may be cancelled.
  const auto ready = [&] { return !done_.empty() || flushing_; };
  if (timeout == INFINITE) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  Entry e{};
  // Completed reads keep their own result even during a flush. A null sample with
  // VFW_E_WRONG_STATE tells the caller that both queues are empty.
  if (!done_.empty()) {
    e = done_.front();
    done_.pop_front();
  } else if (!pending_.empty()) {
    e = pending_.front();
    pending_.pop_front();
    e.result = VFW_E_WRONG_STATE;
    ++cancelled_;
  } else {
    return VFW_E_WRONG_STATE;  // flushing, nothing outstanding
  }
  *sample = e.sample;
  *user = e.user;
  return e.result;
}

// Ignores the gate and the flush, and the caller keeps its reference to the sample.
HRESULT MemoryReader::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  std::lock_guard lock(lock_);
  if (!Aligned(sample)) return VFW_E_BADALIGN;
  return Read(sample);
}

HRESULT MemoryReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  std::lock_guard lock(lock_);
  const auto size = static_cast<LONGLONG>(data_.size());
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (failAt_ >= position && failAt_ < position + length) return failure_;
  // With 1000 bytes, 200 bytes from position 900 copy 100 and return S_FALSE.
  const LONGLONG count = std::max<LONGLONG>(0, std::min(position + length, size) - position);
  if (count > 0) std::memcpy(buffer, data_.data() + position, static_cast<size_t>(count));
  return count == length ? S_OK : S_FALSE;
}

HRESULT MemoryReader::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = *available = static_cast<LONGLONG>(data_.size());
  return S_OK;
}

// Cancels nothing itself; it wakes waiters, and each WaitForNext call then takes one entry.
HRESULT MemoryReader::BeginFlush() {
  std::lock_guard lock(lock_);
  flushing_ = true;
  changed_.notify_all();
  return S_OK;
}

HRESULT MemoryReader::EndFlush() {
  std::lock_guard lock(lock_);
  flushing_ = false;
  return S_OK;
}

void MemoryReader::SetGate(bool open) {
  std::lock_guard lock(lock_);
  gateOpen_ = open;
  if (!open) return;
  // Reads from the front, so completion keeps the order of the requests. The lock is held
  // throughout, so no new request can slip in between.
  while (!pending_.empty()) {
    Entry e = pending_.front();
    pending_.pop_front();
    e.result = Read(e.sample);
    done_.push_back(e);
  }
  changed_.notify_all();
}

void MemoryReader::FailAt(LONGLONG offset, HRESULT failure) {
  std::lock_guard lock(lock_);
  failAt_ = offset;
  failure_ = failure;
}

bool MemoryReader::WaitForPending(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // Woken by the notification in Request; returns false if the count is not reached in time.
  return changed_.wait_for(lock, timeout, [&] { return pending_.size() >= count; });
}

int MemoryReader::Reads() {
  std::lock_guard lock(lock_);
  return reads_;
}

int MemoryReader::Cancelled() {
  std::lock_guard lock(lock_);
  return cancelled_;
}

size_t MemoryReader::Outstanding() {
  std::lock_guard lock(lock_);
  return pending_.size() + done_.size();
}

}  // namespace kinetra::test
