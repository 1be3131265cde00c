// The memory allocator (CLSID_MemoryAllocator) and its samples.
//
// The allocator owns a fixed set of samples over one block of memory. Commit allocates
// the block (when it is not still there), GetBuffer hands out free samples, a sample's
// last Release returns it (ReleaseBuffer), Decommit refuses further GetBuffer calls and
// wakes every waiter; the memory goes once the allocator is decommitted and every
// sample is back. Every handed-out sample holds a reference on its allocator, so the
// allocator outlives its samples.
//
// Layout of each buffer: cbPrefix bytes, then the data at an address that is a multiple
// of cbAlign; the size reported is cbBuffer rounded up to cbAlign.
//
// Locking: one mutex per allocator guards the properties, the commit state, the free list
// and the memory. GetBuffer waits on a condition variable under it; ReleaseBuffer and
// Decommit signal it. The notify callback is called without the lock. A sample's own
// properties are not locked: a sample belongs to one holder at a time, and the hand-over
// through the allocator's free list orders the accesses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "dshow/Strmif.h"

namespace kinetra {

class MemAllocator;

// The property record of a sample of this platform's allocators, read directly (no
// QueryInterface, no reference): true when the sample is one of them. Any thread holding
// the sample. Other samples: false, and the caller asks IMediaSample2 or IMediaSample.
bool ReadPlatformSampleProperties(IMediaSample* sample, AM_SAMPLE2_PROPERTIES* record);

// Points a sample of this platform's allocators at a buffer lent by its holder instead of
// its own, so that a picture made elsewhere travels without a copy: GetPointer, GetSize
// and the property record give data and size (the data length becomes size) until the
// sample's last Release, when the allocator calls release(context) without its lock and
// the sample has its own buffer again. The holder calls it before handing the sample on.
// E_INVALIDARG for other samples, a sample already lent, a null buffer or release, or a
// negative size; release is not called then.
HRESULT LendSampleBuffer(IMediaSample* sample, BYTE* data, LONG size, void (*release)(void*), void* context);

class MediaSample final : public IMediaSample2 {
 public:
  MediaSample(MemAllocator* allocator, BYTE* buffer, LONG size);
  ~MediaSample();
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // The last Release hands the sample back to its allocator.
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL syncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** pmt) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  HRESULT GetProperties(DWORD size, BYTE* properties) override;
  HRESULT SetProperties(DWORD size, const BYTE* properties) override;

  // Allocator side, under the allocator's lock: the reference count of a sample on the
  // free list is 0; TakeFirstReference makes it 1 when the sample is handed out.
  void TakeFirstReference() { refs_.store(1, std::memory_order_relaxed); }
  ULONG References() const { return refs_.load(std::memory_order_acquire); }
  bool BelongsTo(const MemAllocator* allocator) const { return allocator_ == allocator; }
  // Whether the sample is on its allocator's free list (true when made).
  bool OnFreeList() const { return onFreeList_; }
  void SetOnFreeList(bool on) { onFreeList_ = on; }
  // Holder side, see LendSampleBuffer.
  HRESULT Lend(BYTE* data, LONG size, void (*release)(void*), void* context);
  // A lent buffer's release, handed back by Reset to be called without the allocator lock.
  struct LentRelease {
    void (*release)(void*) = nullptr;
    void* context = nullptr;
    void operator()() const {
      if (release) release(context);
    }
  };
  // Back to the state of a fresh sample: its own buffer, no times, flags or type; data
  // length = size. Returns the release of a buffer that was lent.
  LentRelease Reset();
  // The whole property record, as GetProperties(sizeof record) gives it; the type pointer
  // is the sample's own (valid while the caller holds the sample).
  void ReadProperties(AM_SAMPLE2_PROPERTIES* record) const;

 private:
  void SetFlag(DWORD flag, bool on) { flags_ = on ? flags_ | flag : flags_ & ~flag; }
  void ClearMediaType();

  MemAllocator* const allocator_;
  BYTE* const ownBuffer_;
  const LONG ownSize_;
  BYTE* buffer_;  // ownBuffer_, or the lent buffer
  LONG size_;
  LentRelease lent_;
  bool onFreeList_ = true;  // under the allocator's lock
  std::atomic<ULONG> refs_{0};

  DWORD flags_ = 0;  // AM_SAMPLE_* bits
  DWORD typeSpecificFlags_ = 0;
  DWORD streamId_ = AM_STREAM_MEDIA;
  LONG actual_;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool mediaTimeValid_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  bool hasType_ = false;  // type_ owns its contents exactly when set
  AM_MEDIA_TYPE type_{};
};

class MemAllocator final : public IMemAllocatorCallbackTemp {
 public:
  MemAllocator() = default;
  ~MemAllocator();
  MemAllocator(const MemAllocator&) = delete;
  MemAllocator& operator=(const MemAllocator&) = delete;

  // The creation function of the built-in class.
  static HRESULT Create(REFIID riid, void** ppv);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Alignment 0 counts as 1; other alignments must be powers of two (VFW_E_BADALIGN).
  // Refused while committed (VFW_E_ALREADY_COMMITTED) or while samples are still out
  // (VFW_E_BUFFERS_OUTSTANDING).
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  // VFW_E_SIZENOTSET before a buffer count and size were set; S_OK when already committed;
  // E_OUTOFMEMORY when the buffers cannot be had (more than 16 GiB are never taken).
  HRESULT Commit() override;
  // S_OK also when not committed.
  HRESULT Decommit() override;
  // Any thread. Blocks until a sample is free or the allocator is decommitted
  // (VFW_E_NOT_COMMITTED); with AM_GBF_NOWAIT, VFW_E_TIMEOUT instead of waiting.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  // Takes back one of this allocator's samples whose references are all released.
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  HRESULT SetNotify(IMemAllocatorNotifyCallbackTemp* notify) override;
  HRESULT GetFreeCount(LONG* buffersFree) override;

 private:
  struct AlignedFree {
    size_t align;
    void operator()(BYTE* p) const;
  };

  // Both under lock_.
  HRESULT Allocate();
  void FreeMemory();

  std::atomic<ULONG> refs_{1};

  std::mutex lock_;
  std::condition_variable freed_;  // a sample came back, or the allocator was decommitted
  int waiters_ = 0;                 // threads waiting on freed_ in GetBuffer
  ALLOCATOR_PROPERTIES props_{};   // as reported: cbAlign >= 1 once set, cbBuffer rounded
  bool committed_ = false;
  std::unique_ptr<BYTE[], AlignedFree> memory_{nullptr, AlignedFree{1}};
  std::vector<std::unique_ptr<MediaSample>> samples_;
  std::vector<MediaSample*> free_;
  ComPtr<IMemAllocatorNotifyCallbackTemp> notify_;
};

}  // namespace kinetra
