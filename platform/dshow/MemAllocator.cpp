/*
 * Implements a pooled sample allocator: one aligned block is cut into equal slots, and a sample
 * object stands for each slot. A buffer's round trip is GetBuffer, use by the holder, the sample's
 * last Release, then ReleaseBuffer, which resets the sample and puts it back on the free list. The
 * memory is released from whichever of Decommit and ReleaseBuffer first finds the allocator
 * decommitted with every sample home. Sizes must be set through SetProperties before Commit, and
 * Commit must succeed before GetBuffer. Samples also expose their state as one flat record that
 * may be read or written up to a given byte size.
 */
#include "dshow/MemAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "dshow/BuiltinClass.h"
#include "dshow/MediaTypeCopy.h"

namespace kinetra {

namespace {

// The constructor of this namespace-scope object runs during static initialisation; nothing else
// here refers to it by name.
const BuiltinClassRegistration registration(CLSID_MemoryAllocator, &BuiltinClassObject<&MemAllocator::Create>);

// Clearing the lowest set bit of a power of two leaves 0: 16 & 15 is 0, while 12 & 11 is 8. The
// test for a positive value comes first because 0 would pass the bit test.
constexpr bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }
// Needs v >= 0 and align >= 1; 1000 with align 16 gives 1015 / 16 * 16 = 1008. The 64-bit type
// keeps the addition from overflowing for values near the top of a LONG.
constexpr int64_t RoundUp(int64_t v, int64_t align) { return (v + align - 1) / align * align; }

// The largest memory an allocator takes, and what each sample costs besides its buffer.
constexpr int64_t kMaxTotal = int64_t{1} << 34;
// Enters only the limit check in Allocate and is not added to the block. It bounds the sample
// count when buffers are tiny: with 1-byte slots the limit falls near 66.8 million samples instead
// of 17 billion.
constexpr int64_t kSampleOverhead = 256;

// Byte ranges of the sample property record.
constexpr DWORD kFlagsEnd = offsetof(AM_SAMPLE2_PROPERTIES, lActual);
// Each limit is the offset of the field that follows, so any padding before that field belongs to
// the size a caller must give.
constexpr DWORD kActualEnd = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
constexpr DWORD kTimesEnd = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
constexpr DWORD kStreamIdEnd = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
constexpr DWORD kTypeEnd = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
constexpr DWORD kBufferEnd = offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer);
constexpr DWORD kRecordEnd = sizeof(AM_SAMPLE2_PROPERTIES);

// A field is taken into account when the given size covers all of it.
constexpr bool Covers(DWORD size, size_t fieldEnd) { return size >= fieldEnd; }

}  // namespace

// ---- MediaSample ----------------------------------------------------------------------

MediaSample::MediaSample(MemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), ownBuffer_(buffer), ownSize_(size), buffer_(buffer), size_(size), actual_(size) {}

// The buffer is not freed here: it is a part of the allocator's block, or was lent.
MediaSample::~MediaSample() { ClearMediaType(); }

HRESULT MediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaSample::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG MediaSample::Release() {
  // The acquire-release order makes writes by earlier holders visible to the thread that takes the
  // count to 0 and resets the sample. The result is kept in a local so that it can be returned
  // after the sample is gone.
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The allocator may free this sample (and itself) inside ReleaseBuffer: no member
  // access after it.
  if (left == 0) allocator_->ReleaseBuffer(this);
  return left;
}

void MediaSample::ClearMediaType() {
  // Without a type the record is already empty: the common case costs a test.
  if (!hasType_) return;
  FreeMediaTypeContents(type_);
  hasType_ = false;
  type_ = AM_MEDIA_TYPE{};
}

HRESULT MediaSample::Lend(BYTE* data, LONG size, void (*release)(void*), void* context) {
  // A set lent_.release is what marks a sample as lent, so a null release cannot be accepted: the
  // loan would go unnoticed and could be overwritten by a second one.
  if (!data || !release || size < 0 || lent_.release) return E_INVALIDARG;
  buffer_ = data;
  size_ = actual_ = size;
  lent_ = LentRelease{release, context};
  return S_OK;
}

HRESULT LendSampleBuffer(IMediaSample* sample, BYTE* data, LONG size, void (*release)(void*), void* context) {
  if (!sample || typeid(*sample) != typeid(MediaSample)) return E_INVALIDARG;
  return static_cast<MediaSample*>(sample)->Lend(data, size, release, context);
}

MediaSample::LentRelease MediaSample::Reset() {
  const LentRelease lent = lent_;
  lent_ = LentRelease{};
  buffer_ = ownBuffer_;
  size_ = ownSize_;
  flags_ = 0;
  typeSpecificFlags_ = 0;
  streamId_ = AM_STREAM_MEDIA;
  // Must follow the restoring of size_: after a loan of 100 bytes on a 4096-byte sample, the
  // length has to become 4096, not 100.
  actual_ = size_;
  start_ = stop_ = 0;
  mediaTimeValid_ = false;
  mediaStart_ = mediaStop_ = 0;
  ClearMediaType();
  return lent;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG MediaSample::GetSize() { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // Tested before the pointers, so an untimed sample gives this result even when a pointer is
  // null.
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (!start || !stop) return E_POINTER;
  *start = start_;
  // With only a start time the stop is made up as one unit later, so the interval is not empty:
  // start 400000 gives stop 400001. The distinct success code tells the caller that the stop was
  // not set.
  if (!(flags_ & AM_SAMPLE_STOPVALID)) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start) {
    flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  start_ = *start;
  flags_ |= AM_SAMPLE_TIMEVALID;
  // A start without a stop also withdraws an earlier stop; stop_ keeps its old value, but GetTime
  // no longer reports it.
  SetFlag(AM_SAMPLE_STOPVALID, stop != nullptr);
  if (stop) stop_ = *stop;
  return S_OK;
}

// Both results are success codes, so callers must compare with S_OK; SUCCEEDED is true for either.
// The other Is methods answer the same way.
HRESULT MediaSample::IsSyncPoint() { return flags_ & AM_SAMPLE_SPLICEPOINT ? S_OK : S_FALSE; }

HRESULT MediaSample::SetSyncPoint(BOOL syncPoint) {
  SetFlag(AM_SAMPLE_SPLICEPOINT, syncPoint != 0);
  return S_OK;
}

HRESULT MediaSample::IsPreroll() { return flags_ & AM_SAMPLE_PREROLL ? S_OK : S_FALSE; }

HRESULT MediaSample::SetPreroll(BOOL preroll) {
  SetFlag(AM_SAMPLE_PREROLL, preroll != 0);
  return S_OK;
}

LONG MediaSample::GetActualDataLength() { return actual_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
  if (length < 0) return E_INVALIDARG;
  // size_ is the size of the buffer in use, so during a loan the lent size is the limit.
  if (length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  *pmt = nullptr;
  if (!hasType_) return S_FALSE;
  // The caller receives a copy of its own and must free both its contents and the record itself;
  // the sample's type can then change without affecting it.
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!copy) return E_OUTOFMEMORY;
  if (HRESULT hr = CopyMediaTypeInto(copy, type_); FAILED(hr)) {
    CoTaskMemFree(copy);
    return hr;
  }
  *pmt = copy;
  return S_OK;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) {
    ClearMediaType();
    flags_ &= ~AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  AM_MEDIA_TYPE copy;
  // The copy is made before the old type is cleared: a failure leaves the sample unchanged, and
  // pmt may point at the sample's own type, as handed out by ReadProperties.
  if (HRESULT hr = CopyMediaTypeInto(&copy, *pmt); FAILED(hr)) return hr;
  ClearMediaType();
  // Plain assignment moves the ownership: the local record has no destructor, so its contents are
  // not freed at return.
  type_ = copy;
  hasType_ = true;
  flags_ |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() { return flags_ & AM_SAMPLE_DATADISCONTINUITY ? S_OK : S_FALSE; }

HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) {
  SetFlag(AM_SAMPLE_DATADISCONTINUITY, discontinuity != 0);
  return S_OK;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

// Media times have their own validity flag and are not part of the property record. Unlike
// SetTime, a start without a stop is refused.
HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  if (!stop) return E_POINTER;
  mediaStart_ = *start;
  mediaStop_ = *stop;
  mediaTimeValid_ = true;
  return S_OK;
}

void MediaSample::ReadProperties(AM_SAMPLE2_PROPERTIES* record) const {
  record->cbData = sizeof(AM_SAMPLE2_PROPERTIES);
  record->dwTypeSpecificFlags = typeSpecificFlags_;
  record->dwSampleFlags = flags_;
  record->lActual = actual_;
  record->tStart = start_;
  record->tStop = stop_;
  record->dwStreamId = streamId_;
  // Points into the sample rather than at a copy, so the receiver must not free it. SetProperties
  // recognises this address when the record is written back.
  record->pMediaType = hasType_ ? const_cast<AM_MEDIA_TYPE*>(&type_) : nullptr;
  record->pbBuffer = buffer_;
  record->cbBuffer = size_;
}

bool ReadPlatformSampleProperties(IMediaSample* sample, AM_SAMPLE2_PROPERTIES* record) {
  // The class is final: its own samples are exactly those of this dynamic type.
  if (!sample || typeid(*sample) != typeid(MediaSample)) return false;
  static_cast<const MediaSample*>(sample)->ReadProperties(record);
  return true;
}

HRESULT MediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return E_POINTER;
  if (size > kRecordEnd) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES record{};
  ReadProperties(&record);
  // Overwrites the full size so that the record states how much of it was filled. The copy below
  // may end anywhere: 12 bytes carry cbData and the two flag fields.
  record.cbData = size;
  std::memcpy(properties, &record, size);
  return S_OK;
}

HRESULT MediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  // The two flag fields are the least a record may carry, because they are applied unconditionally
  // below.
  if (size < kFlagsEnd || size > kRecordEnd) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES record{};
  // Fields beyond size stay zero, and the size argument, not the record's cbData, decides which
  // ones count.
  std::memcpy(&record, properties, size);

  // Check everything before changing anything.
  if (Covers(size, kActualEnd) && record.lActual < 0) return E_INVALIDARG;
  if (Covers(size, kActualEnd) && record.lActual > size_) return VFW_E_BUFFER_OVERFLOW;
  // Buffer and size can be echoed back but not changed here; another buffer comes in only through
  // Lend.
  if (Covers(size, kBufferEnd) && record.pbBuffer != buffer_) return E_INVALIDARG;
  if (Covers(size, kRecordEnd) && record.cbBuffer != size_) return E_INVALIDARG;
  const bool typeChanged = (record.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  if (typeChanged && !Covers(size, kTypeEnd)) return E_INVALIDARG;
  if (typeChanged && !record.pMediaType) return E_POINTER;
  // A record read back from GetProperties points at this sample's own type: keep it.
  const bool keepType = typeChanged && hasType_ && record.pMediaType == &type_;
  AM_MEDIA_TYPE copy{};
  if (typeChanged && !keepType) {
    if (HRESULT hr = CopyMediaTypeInto(&copy, *record.pMediaType); FAILED(hr)) return hr;
  }

  typeSpecificFlags_ = record.dwTypeSpecificFlags;
  flags_ = record.dwSampleFlags;
  // A stop time only counts with a start time.
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) flags_ &= ~AM_SAMPLE_STOPVALID;
  if (Covers(size, kActualEnd)) actual_ = record.lActual;
  // A 16-byte record ends where tStart begins, so it sets the data length but leaves the sample
  // without valid times.
  if (Covers(size, kTimesEnd)) {
    start_ = record.tStart;
    stop_ = record.tStop;
  } else {
    // Flags claiming times that the record does not carry cannot be honoured.
    flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  }
  if (Covers(size, kStreamIdEnd)) streamId_ = record.dwStreamId;
  // Without the type-changed flag the stored type is dropped, whatever pMediaType holds. With it,
  // the copy made above replaces the old type, and nothing from here on can fail.
  if (!keepType) {
    ClearMediaType();
    if (typeChanged) {
      type_ = copy;
      hasType_ = true;
    }
  }
  return S_OK;
}

// ---- MemAllocator ---------------------------------------------------------------------

void MemAllocator::AlignedFree::operator()(BYTE* p) const { ::operator delete[](p, std::align_val_t(align)); }

HRESULT MemAllocator::Create(REFIID riid, void** ppv) {
  auto* allocator = new (std::nothrow) MemAllocator;
  if (!allocator) return E_OUTOFMEMORY;
  // The count starts at 1. A successful query makes it 2 and the Release below leaves the caller's
  // 1; after a failed query that Release destroys the object.
  const HRESULT hr = allocator->QueryInterface(riid, ppv);
  allocator->Release();
  return hr;
}

MemAllocator::~MemAllocator() = default;

HRESULT MemAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMemAllocator || riid == IID_IMemAllocatorCallbackTemp) {
    *ppv = static_cast<IMemAllocatorCallbackTemp*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MemAllocator::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG MemAllocator::Release() {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
  if (!IsPowerOfTwo(align)) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  // The rounded size is what gets stored and reported: a request for 1000 bytes at alignment 16
  // yields 1008. The prefix is stored as given and rounded in Allocate.
  const int64_t size = RoundUp(request->cbBuffer, align);
  // Each buffer with its prefix must stay addressable by a LONG.
  if (size + RoundUp(request->cbPrefix, align) > std::numeric_limits<LONG>::max()) return E_INVALIDARG;

  std::lock_guard lock(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // While decommitted, the block remains only as long as a sample is out. Its slots were cut with
  // the current properties, so they must not change under it.
  if (memory_) return VFW_E_BUFFERS_OUTSTANDING;
  props_ = ALLOCATOR_PROPERTIES{request->cBuffers, static_cast<LONG>(size), align, request->cbPrefix};
  *actual = props_;
  return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(lock_);
  *props = props_;
  return S_OK;
}

HRESULT MemAllocator::Allocate() {
  const int64_t align = props_.cbAlign;
  const int64_t prefix = RoundUp(props_.cbPrefix, align);
  // Both parts are multiples of align, so every slot starts aligned. Three buffers of 1008 with
  // prefix 4 and alignment 16 give prefix 16, slot 1024 and total 3072, with data at offsets 16,
  // 1040 and 2064. SetProperties keeps a slot within a LONG, so the products here fit in 64 bits.
  const int64_t slot = prefix + props_.cbBuffer;
  const int64_t total = slot * props_.cBuffers;
  // Requests beyond any real use (counting each sample's own bookkeeping) are refused
  // before anything is allocated.
  if (props_.cBuffers * (slot + kSampleOverhead) > kMaxTotal) return E_OUTOFMEMORY;
  auto* block = static_cast<BYTE*>(::operator new[](static_cast<size_t>(total), std::align_val_t(align), std::nothrow));
  if (!block) return E_OUTOFMEMORY;
  // The deleter carries the alignment because aligned memory must be freed with the same alignment
  // it was allocated with. Storing the block before the samples are made lets the failure path
  // below free it.
  memory_ = std::unique_ptr<BYTE[], AlignedFree>(block, AlignedFree{static_cast<size_t>(align)});
  // The buffer count comes from the caller: running out of memory for the samples is a
  // result, not an exception.
  try {
    samples_.reserve(props_.cBuffers);
    // The free list never holds more than all the samples, so this capacity lets ReleaseBuffer
    // push a sample back without allocating.
    free_.reserve(props_.cBuffers);
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      samples_.push_back(std::make_unique<MediaSample>(this, block + i * slot + prefix, props_.cbBuffer));
      free_.push_back(samples_.back().get());
    }
  } catch (const std::bad_alloc&) {
    FreeMemory();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void MemAllocator::FreeMemory() {
  // Callers make sure that no sample is out. The order goes from users to owners: raw pointers
  // first, then the samples they point to, then the memory under the samples.
  free_.clear();
  samples_.clear();
  memory_.reset();
}

HRESULT MemAllocator::Commit() {
  std::lock_guard lock(lock_);
  if (committed_) return S_OK;
  if (props_.cBuffers == 0 || props_.cbBuffer == 0) return VFW_E_SIZENOTSET;
  // After a Decommit with samples still out the memory is still there: reuse it.
  if (!memory_) {
    if (HRESULT hr = Allocate(); FAILED(hr)) return hr;
  }
  // Set last, so a failed allocation leaves the allocator decommitted and Commit can be tried
  // again.
  committed_ = true;
  return S_OK;
}

HRESULT MemAllocator::Decommit() {
  {
    std::lock_guard lock(lock_);
    if (!committed_) return S_OK;
    committed_ = false;
    // Equal counts mean that nothing is out. With 2 of 3 samples home the block stays, and the
    // ReleaseBuffer of the third frees it.
    if (free_.size() == samples_.size()) FreeMemory();
  }
  // All waiters are woken, since each has to see the changed state and return; one notification
  // would leave the others blocked.
  freed_.notify_all();
  return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  std::unique_lock lock(lock_);
  // The state is tested again after every wait: a wakeup may be spurious, or another thread may
  // have taken the returned sample first.
  for (;;) {
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_.empty()) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    // Counted under the lock that wait gives up, so a ReleaseBuffer that gets the lock afterwards
    // sees this waiter and signals.
    ++waiters_;
    freed_.wait(lock);
    --waiters_;
  }
  // The sample returned last goes out first.
  MediaSample* s = free_.back();
  free_.pop_back();
  s->SetOnFreeList(false);
  s->TakeFirstReference();
  AddRef();  // held for the sample until it comes back
  *sample = s;
  return S_OK;
}

HRESULT MemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  ComPtr<IMemAllocatorNotifyCallbackTemp> notify;
  bool wake = false;
  MediaSample::LentRelease lent;
  // Only this allocator's own samples are taken: a sample knows its allocator.
  if (typeid(*sample) != typeid(MediaSample)) return E_INVALIDARG;
  MediaSample* s = static_cast<MediaSample*>(sample);
  if (!s->BelongsTo(this)) return E_INVALIDARG;
  {
    std::lock_guard lock(lock_);
    // A sample still referenced, or already back, is not taken (again).
    if (s->References() != 0 || s->OnFreeList()) return E_UNEXPECTED;
    // Resetting before the sample is listed again means that the next holder finds no times,
    // flags, type or loan from the previous one.
    lent = s->Reset();
    s->SetOnFreeList(true);
    free_.push_back(s);
    // May destroy s, so only the copied release in lent is used after this.
    if (!committed_ && free_.size() == samples_.size()) FreeMemory();
    // The copy holds its own reference, so the callback survives a SetNotify that replaces it once
    // the lock is left.
    if (notify_) notify = notify_;
    // Signalled only for a waiting thread: the common case, nobody waiting, costs no call.
    wake = waiters_ > 0;
  }
  // This and the calls below run without the lock, because they may enter code that calls back
  // into this allocator.
  lent();
  if (wake) freed_.notify_one();
  if (notify) notify->NotifyRelease();
  Release();  // the reference the sample held; may destroy this allocator
  return S_OK;
}

HRESULT MemAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* notify) {
  // The previous callback is released after the lock is left: its last Release may call
  // back into this allocator.
  ComPtr<IMemAllocatorNotifyCallbackTemp> previous(notify);
  {
    std::lock_guard lock(lock_);
    // Afterwards previous holds the old callback and releases it on return; passing null just
    // removes the callback.
    previous.Swap(notify_);
  }
  return S_OK;
}

// The count is a snapshot that other threads may change at once. It is 0 before the first Commit
// and after the memory is freed, as well as when all samples are out.
HRESULT MemAllocator::GetFreeCount(LONG* buffersFree) {
  if (!buffersFree) return E_POINTER;
  std::lock_guard lock(lock_);
  *buffersFree = static_cast<LONG>(free_.size());
  return S_OK;
}

}  // namespace kinetra
