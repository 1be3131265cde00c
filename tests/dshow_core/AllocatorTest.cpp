// The memory allocator and its samples, reached through CoCreateInstance as filters
// reach them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "com/Com.h"
#include "dshow/MemAllocator.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

using namespace std::chrono_literals;

// The tests follow a memory allocator through its life: properties set, buffers committed, samples
// handed out and returned by their last Release, buffers decommitted. NewAllocator gives an
// uncommitted allocator, Committed takes one through SetProperties and Commit in the order the
// allocator demands, and FreeCount reads the number of free buffers through a second interface.
// Lender, CountingNotify and CallingBackNotify are callbacks that record a return or a release as
// it happens. The MemAllocatorThreads tests add waiting and waking, with the results shared
// between threads kept under a mutex of the test or in atomics.
ComPtr<IMemAllocator> NewAllocator() {
  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             allocator.AsOut()),
            S_OK);
  return allocator;
}

ComPtr<IMemAllocator> Committed(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request{buffers, size, align, prefix}, actual{};
  // EXPECT is used because the ASSERT macros need a function that returns void; a failure here is
  // reported and the caller still receives the allocator.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  return allocator;
}

LONG FreeCount(IMemAllocator* allocator) {
  ComPtr<IMemAllocatorCallbackTemp> callback;
  EXPECT_EQ(Query(allocator, std::addressof(callback)), S_OK);
  // Starts at -1 so that a call that fails without writing the count is not mistaken for an
  // allocator with no free buffer.
  LONG count = -1;
  EXPECT_EQ(callback->GetFreeCount(&count), S_OK);
  return count;
}

// Waits, with a generous limit, until `done` holds; re-checked whenever `cv` is signalled.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred done) {
  // The predicate runs with m held, so what it reads has to be written under m. It is tested
  // before the first wait as well, so a signal sent earlier is not lost.
  std::unique_lock lock(m);
  return cv.wait_for(lock, 30s, done);
}

TEST(MemAllocator, CreatedAsBuiltinClassNotAggregatable) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ASSERT_TRUE(allocator);
  ComPtr<IMemAllocatorCallbackTemp> callback;
  EXPECT_EQ(allocator.As(std::addressof(callback)), S_OK);

  // The outer object lives on the stack, so its counts are constants and nothing deletes it.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
}

TEST(MemAllocator, SetPropertiesValidatesAndRounds) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 0);
  // A new allocator reports zero buffers, and Commit refuses to run until SetProperties has given
  // it a size.
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);

  // The expected properties are compared only in rows whose result is S_OK; refused rows leave
  // them zero.
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT hr;
    ALLOCATOR_PROPERTIES actual;
  };
  // The size is rounded up to a multiple of the alignment and the prefix is not counted in: 100
  // with alignment 16 becomes 112, whether or not 8 prefix bytes are asked for. An alignment of 3
  // is no power of two. In the last row 0x7FFFFFF0 rounded up to a multiple of 64 would be
  // 0x80000000, one more than a LONG can hold.
  const Case cases[] = {
      {{2, 100, 1, 0}, S_OK, {2, 100, 1, 0}},
      {{2, 100, 0, 0}, S_OK, {2, 100, 1, 0}},  // alignment 0 means byte alignment
      {{3, 100, 16, 8}, S_OK, {3, 112, 16, 8}},
      {{1, 4096, 4096, 0}, S_OK, {1, 4096, 4096, 0}},
      {{2, 100, 3, 0}, VFW_E_BADALIGN, {}},
      {{2, 100, -4, 0}, VFW_E_BADALIGN, {}},
      {{-1, 100, 1, 0}, E_INVALIDARG, {}},
      {{1, -100, 1, 0}, E_INVALIDARG, {}},
      {{1, 100, 1, -1}, E_INVALIDARG, {}},
      {{1, 0x7FFFFFF0, 64, 0}, E_INVALIDARG, {}},  // rounding would leave the LONG range
  };
  for (const Case& c : cases) {
    ALLOCATOR_PROPERTIES request = c.request, got{};
    SCOPED_TRACE(::testing::Message() << c.request.cBuffers << "x" << c.request.cbBuffer << " align "
                                      << c.request.cbAlign << " prefix " << c.request.cbPrefix);
    ASSERT_EQ(allocator->SetProperties(&request, &got), c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_EQ(got.cBuffers, c.actual.cBuffers);
    EXPECT_EQ(got.cbBuffer, c.actual.cbBuffer);
    EXPECT_EQ(got.cbAlign, c.actual.cbAlign);
    EXPECT_EQ(got.cbPrefix, c.actual.cbPrefix);
    ALLOCATOR_PROPERTIES read{};
    EXPECT_EQ(allocator->GetProperties(&read), S_OK);
    // ALLOCATOR_PROPERTIES is four LONGs with no padding, so comparing bytes compares the fields.
    // GetProperties must report the rounded values and not the request.
    EXPECT_EQ(std::memcmp(&read, &got, sizeof read), 0);
  }
  ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
  EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
  EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);
}

TEST(MemAllocator, PropertiesFixedWhileCommittedOrSamplesOut) {
  ComPtr<IMemAllocator> allocator = Committed(1, 64);
  ALLOCATOR_PROPERTIES request{2, 128, 1, 0}, actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Decommit succeeds while a sample is still out, but the allocator is not idle yet: the next
  // SetProperties is refused for another reason than the first, and works once the sample is back.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample.Reset();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST(MemAllocator, CommitRefusesAbsurdSizesAndStaysUsable) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  // Each number is a valid LONG, so SetProperties accepts both requests. Only their product, about
  // 4.6e18 bytes in the first, or the count of over two thousand million samples in the second,
  // makes Commit fail.
  const ALLOCATOR_PROPERTIES absurd[] = {{0x7FFFFFFF, 0x7FFF0000, 1, 0}, {0x7FFFFFFF, 1, 1, 0}};
  for (ALLOCATOR_PROPERTIES request : absurd) {
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
    ComPtr<IMediaSample> sample;
    // A failed Commit has to leave the allocator uncommitted. GetBuffer then answers at once; in a
    // half-committed state it could wait for a buffer that never comes.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  }
  ALLOCATOR_PROPERTIES request{2, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
}

TEST(MemAllocator, CommitAndDecommitRepeated) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  EXPECT_EQ(allocator->Decommit(), S_OK);  // never committed
  ALLOCATOR_PROPERTIES request{2, 256, 8, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(allocator->Commit(), S_OK);
    // Commits are not counted: a second one succeeds and changes nothing, and a single Decommit
    // below undoes both.
    EXPECT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> a, b, c;
    EXPECT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    EXPECT_NE(a.Get(), b.Get());
    // Both buffers are held by this same thread, so a call without AM_GBF_NOWAIT would wait
    // forever. The flag turns the wait into VFW_E_TIMEOUT.
    EXPECT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(c.Get(), nullptr);
    a.Reset();
    b.Reset();
    EXPECT_EQ(FreeCount(allocator.Get()), 2);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(FreeCount(allocator.Get()), 0);  // the buffers are gone
    EXPECT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  }
}

TEST(MemAllocator, AlignmentAndPrefixHonoured) {
  const LONG aligns[] = {1, 2, 16, 64, 4096};
  const LONG prefixes[] = {0, 1, 7, 64};
  for (LONG align : aligns) {
    for (LONG prefix : prefixes) {
      SCOPED_TRACE(::testing::Message() << "align " << align << " prefix " << prefix);
      ComPtr<IMemAllocator> allocator = Committed(3, 100, align, prefix);
      // All three samples stay out together, since buffers can be compared for overlap only while
      // none of them has been handed back and reused.
      std::vector<ComPtr<IMediaSample>> samples(3);
      std::vector<BYTE*> data;
      for (auto& s : samples) {
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(s->GetPointer(&p), S_OK);
        // It is the data pointer that must be aligned, not the start of the block: the prefix lies
        // directly before it and may start at an unaligned address.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(align), 0u);
        EXPECT_GE(s->GetSize(), 100);
        // The prefix bytes before the data and the whole data area are this sample's.
        std::memset(p - prefix, 0xA5, static_cast<size_t>(prefix + s->GetSize()));
        data.push_back(p);
      }
      for (size_t i = 0; i < data.size(); ++i)
        for (size_t j = 0; j < data.size(); ++j)
          if (i != j) {
            // A sample owns the bytes from its data minus the prefix up to its data plus its size.
            // Two samples are apart when one range ends before the other begins: with prefix 7,
            // size 100 and data at 1000, the next data pointer can be 1107 at the lowest.
            const bool apart = data[i] + samples[i]->GetSize() <= data[j] - prefix ||
                               data[j] + samples[j]->GetSize() <= data[i] - prefix;
            EXPECT_TRUE(apart) << "buffers " << i << " and " << j << " overlap";
          }
    }
  }
}

TEST(MemAllocator, LastReleaseReturnsBufferAndResetsSample) {
  ComPtr<IMemAllocator> allocator = Committed(1, 32);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(FreeCount(allocator.Get()), 0);
  // Kept without a reference. It may be used after the return because the sample object belongs to
  // the allocator, which stays committed and hands out the same one again.
  IMediaSample* first = sample.Get();

  REFERENCE_TIME start = 10, stop = 20;
  ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
  ASSERT_EQ(sample->SetSyncPoint(TRUE), S_OK);
  ASSERT_EQ(sample->SetActualDataLength(5), S_OK);
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  ASSERT_EQ(sample->SetMediaType(&mt), S_OK);

  // An extra reference keeps the sample out; only the last Release returns it.
  sample->AddRef();
  // AddRef took the count to 2, and this Release brings it back to 1, so the buffer must not be
  // counted as free yet.
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(FreeCount(allocator.Get()), 0);
  EXPECT_EQ(allocator->ReleaseBuffer(sample.Get()), E_UNEXPECTED);  // still referenced
  sample.Reset();
  EXPECT_EQ(FreeCount(allocator.Get()), 1);
  EXPECT_EQ(allocator->ReleaseBuffer(first), E_UNEXPECTED);  // already back
  EXPECT_EQ(FreeCount(allocator.Get()), 1);

  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // With one buffer the same object comes back, so what was set above, the times, the sync point,
  // the length 5 and the media type, would still show if the return had not reset it.
  EXPECT_EQ(sample.Get(), first);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  // A recycled sample reports its full size as the actual length, not zero and not the 5 set
  // before.
  EXPECT_EQ(sample->GetActualDataLength(), sample->GetSize());
  // Starts as a non-null dummy pointer, so the null found afterwards must have been written by
  // GetMediaType.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
}

// A buffer lent to a sample: what its release saw.
struct Lender {
  IMemAllocator* allocator = nullptr;
  int releases = 0;
  LONG freeAtRelease = -1;
  // A static function with a context pointer is the form LendSampleBuffer takes, so the Lender is
  // passed as the context and has to outlive the loan.
  static void Release(void* context) {
    auto* self = static_cast<Lender*>(context);
    ++self->releases;
    // Called without the allocator's lock: the allocator answers from inside.
    self->freeAtRelease = FreeCount(self->allocator);
  }
};

TEST(MemAllocator, LentBufferTravelsUntilTheSampleComesBack) {
  ComPtr<IMemAllocator> allocator = Committed(1, 32);
  Lender lender{allocator.Get()};
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* own = nullptr;
  ASSERT_EQ(sample->GetPointer(&own), S_OK);
  BYTE lent[100] = {};
  // A null buffer and a negative size are each refused on their own; the sample keeps its own
  // memory and can still take the valid loan further down.
  for (const auto& [data, size] : {std::pair<BYTE*, LONG>{nullptr, 10}, {lent, -1}})
    EXPECT_EQ(kinetra::LendSampleBuffer(sample.Get(), data, size, &Lender::Release, &lender), E_INVALIDARG);
  EXPECT_EQ(kinetra::LendSampleBuffer(nullptr, lent, 100, &Lender::Release, &lender), E_INVALIDARG);
  EXPECT_EQ(kinetra::LendSampleBuffer(sample.Get(), lent, 100, nullptr, &lender), E_INVALIDARG);

  // A length of 7 is set first to show that a loan replaces it: the length below is 100, the full
  // lent size.
  ASSERT_EQ(sample->SetActualDataLength(7), S_OK);
  ASSERT_EQ(kinetra::LendSampleBuffer(sample.Get(), lent, 100, &Lender::Release, &lender), S_OK);
  // A sample carries one loan at a time. A second would overwrite the first callback, and its
  // lender would never hear of the release.
  EXPECT_EQ(kinetra::LendSampleBuffer(sample.Get(), lent, 100, &Lender::Release, &lender), E_INVALIDARG);
  BYTE* p = nullptr;
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  EXPECT_EQ(p, lent);
  EXPECT_EQ(sample->GetSize(), 100);
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  // The limit follows the lent size, so 101 is one too many, although the sample's own buffer
  // holds only 32.
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(Query(sample.Get(), std::addressof(sample2)), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  // The property block is a second way to reach the buffer and has to name the lent memory too.
  EXPECT_EQ(props.pbBuffer, lent);
  EXPECT_EQ(props.cbBuffer, 100);
  // sample2 holds a reference to the same sample. It has to go first, or the Reset below would not
  // be the last release.
  sample2.Reset();
  EXPECT_EQ(lender.releases, 0);

  sample.Reset();
  EXPECT_EQ(lender.releases, 1);
  // The count is already 1 when the callback runs, so the buffer is back in the free list before
  // the lender is told.
  EXPECT_EQ(lender.freeAtRelease, 1);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  // Ending the loan restores the sample's own pointer and its size of 32.
  EXPECT_EQ(p, own);
  EXPECT_EQ(sample->GetSize(), 32);
  sample.Reset();
  // The callback is forgotten once it has run: this return of the same sample does not call it
  // again.
  EXPECT_EQ(lender.releases, 1);
}

TEST(MemAllocator, SampleKeepsAllocatorAlive) {
  ComPtr<IMediaSample> sample;
  {
    // The test's only allocator pointer goes out of scope at the closing brace, with the sample
    // still out and the allocator decommitted.
    ComPtr<IMemAllocator> allocator = Committed(1, 16);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
  }
  BYTE* p = nullptr;
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  std::memset(p, 1, 16);  // still valid memory: the allocator waits for its sample
  sample.Reset();
}

TEST(MemAllocator, ReleaseBufferRefusesForeignSamples) {
  ComPtr<IMemAllocator> a = Committed(1, 16), b = Committed(1, 16);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(b->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // The sample is still referenced, yet the answer is E_INVALIDARG and not E_UNEXPECTED, so
  // ownership is checked before the reference count.
  EXPECT_EQ(a->ReleaseBuffer(sample.Get()), E_INVALIDARG);
  EXPECT_EQ(a->ReleaseBuffer(nullptr), E_POINTER);
}

// Release counts down without deleting, because the tests keep these objects on the stack or in a
// shared_ptr and read the counters after the last release.
class CountingNotify : public IMemAllocatorNotifyCallbackTemp {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMemAllocatorNotifyCallbackTemp) {
      *ppv = static_cast<IMemAllocatorNotifyCallbackTemp*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT NotifyRelease() override {
    ++released;
    return S_OK;
  }
  // Starts at 1 for the creator's own reference. A final value of 1 therefore means that the
  // allocator gave back the one it took.
  std::atomic<ULONG> refs{1};
  std::atomic<int> released{0};
};

TEST(MemAllocator, NotifyCallbackHearsEachReturn) {
  ComPtr<IMemAllocator> allocator = Committed(2, 16);
  ComPtr<IMemAllocatorCallbackTemp> callback;
  ASSERT_EQ(allocator.As(std::addressof(callback)), S_OK);
  CountingNotify notify;
  ASSERT_EQ(callback->SetNotify(&notify), S_OK);
  ComPtr<IMediaSample> a, b;
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
  a.Reset();
  b.Reset();
  EXPECT_EQ(notify.released, 2);
  ASSERT_EQ(callback->SetNotify(nullptr), S_OK);
  // SetNotify took a second reference and replacing the callback dropped it, so the count is 1
  // again before the stack object goes away.
  EXPECT_EQ(notify.refs, 1u);
}

// A callback whose last reference going asks the allocator something, as a pin that
// tidies up in its destructor would.
class CallingBackNotify final : public CountingNotify {
 public:
  explicit CallingBackNotify(IMemAllocator* allocator) : allocator_(allocator) {}
  // At zero it asks for the free count. If SetNotify released the old callback while holding the
  // allocator's lock, this call would wait for that same lock.
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) {
      ComPtr<IMemAllocatorCallbackTemp> callback;
      if (allocator_.As(std::addressof(callback)) == S_OK) callback->GetFreeCount(&freeOnLastRelease);
    }
    return left;
  }
  LONG freeOnLastRelease = -1;

 private:
  // While registered, the callback and the allocator hold each other; SetNotify(nullptr) is what
  // breaks the circle.
  ComPtr<IMemAllocator> allocator_;
};

TEST(MemAllocatorThreads, ReplacedNotifyCallbackIsReleasedOutsideTheLock) {
  ComPtr<IMemAllocator> allocator = Committed(2, 16);
  ComPtr<IMemAllocatorCallbackTemp> callback;
  ASSERT_EQ(allocator.As(std::addressof(callback)), S_OK);
  // The shared_ptr rules the memory and the COM count only records references, so refs can be read
  // after it has dropped to 0.
  auto notify = std::make_shared<CallingBackNotify>(allocator.Get());
  ASSERT_EQ(callback->SetNotify(notify.get()), S_OK);
  notify->Release();  // the allocator's reference is now the last one

  // Replacing the callback releases it; its Release calls back into the allocator. On
  // another thread, so that a self-deadlock shows as a failure, not a hang.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread replacer([&, callback] {
    callback->SetNotify(nullptr);
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  const bool finished = cv.wait_for(lock, 20s, [&] { return done; });
  // Released before the join, since the other thread takes m to set done.
  lock.unlock();
  if (!finished) {
    replacer.detach();
    FAIL() << "SetNotify deadlocked releasing the previous callback";
  }
  replacer.join();
  EXPECT_EQ(notify->refs, 0u);
  // The value 2 shows that the call was answered, with both buffers free; without the last release
  // it would still be -1.
  EXPECT_EQ(notify->freeOnLastRelease, 2);
}

TEST(MemAllocatorThreads, GetBufferWaitsForReleaseOnAnotherThread) {
  ComPtr<IMemAllocator> allocator = Committed(1, 64);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  // Used for comparison only: the pointer tells that the waiter got the very buffer released here.
  IMediaSample* expected = held.Get();

  std::mutex m;
  std::condition_variable cv;
  bool waiting = false;
  // E_PENDING marks "no answer yet"; GetBuffer is not expected to return it, so the waits below
  // can test for it.
  HRESULT result = E_PENDING;
  IMediaSample* got = nullptr;
  std::thread waiter([&] {
    {
      std::lock_guard lock(m);
      // Set before GetBuffer, so it says that the thread has started, not that it is already
      // waiting. The test holds in both cases, since a later call finds the released buffer.
      waiting = true;
    }
    cv.notify_all();
    ComPtr<IMediaSample> sample;
    const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    // Declared after sample and so destroyed before it: m is free again by the time the sample
    // returns to the allocator.
    std::lock_guard lock(m);
    result = hr;
    got = sample.Get();
    cv.notify_all();
  });
  ASSERT_TRUE(WaitFor(m, cv, [&] { return waiting; }));
  {
    // The only buffer is out: the waiter cannot have one yet.
    std::lock_guard lock(m);
    EXPECT_EQ(result, E_PENDING);
  }
  held.Reset();
  EXPECT_TRUE(WaitFor(m, cv, [&] { return result != E_PENDING; }));
  waiter.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(got, expected);
}

TEST(MemAllocatorThreads, DecommitWakesEveryWaiterAtOnce) {
  ComPtr<IMemAllocator> allocator = Committed(1, 64);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  constexpr int kWaiters = 4;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  // One slot per thread, all starting as E_PENDING, so the wait can tell when the last one has
  // answered.
  std::vector<HRESULT> results(kWaiters, E_PENDING);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.emplace_back([&, i] {
      {
        std::lock_guard lock(m);
        ++started;
      }
      cv.notify_all();
      ComPtr<IMediaSample> sample;
      const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
      std::lock_guard lock(m);
      results[i] = hr;
      cv.notify_all();
    });
  ASSERT_TRUE(WaitFor(m, cv, [&] { return started == kWaiters; }));
  // Waiters that have not reached the wait yet see the decommitted state straight away.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_TRUE(WaitFor(m, cv, [&] {
    for (HRESULT hr : results)
      if (hr == E_PENDING) return false;
    return true;
  }));
  for (auto& t : threads) t.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  // The held sample still works and its return frees the memory.
  BYTE* p = nullptr;
  EXPECT_EQ(held->GetPointer(&p), S_OK);
  // Decommit had to leave this buffer alone. Its return must free it and not put it on the free
  // list, so the count stays 0 instead of becoming 1.
  held.Reset();
  EXPECT_EQ(FreeCount(allocator.Get()), 0);
}

TEST(MemAllocatorThreads, ManyThreadsShareFewBuffers) {
  ComPtr<IMemAllocator> allocator = Committed(2, 128);
  // Four threads with 200 rounds each make 800 requests for two buffers, so threads often have to
  // wait for each other.
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> inUse{0}, maxInUse{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ComPtr<IMediaSample> sample;
        // Failures are counted and checked after the join; the loop goes on, so one failure does
        // not hide how many there were.
        if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          continue;
        }
        const int now = ++inUse;
        int seen = maxInUse.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so a thread with now
        // = 2 that finds another has just stored 2 leaves the loop instead of writing again.
        while (now > seen && !maxInUse.compare_exchange_weak(seen, now)) {
        }
        // Gives each round of each thread its own start time, such as 605 for thread 3 in round 5.
        REFERENCE_TIME start = t * kRounds + i;
        sample->SetTime(&start, nullptr);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memset(p, t, 128);
        // Counted down before the sample is released at the end of the round. In the other order
        // another thread could take the buffer first, and inUse would reach 3 with nothing wrong.
        --inUse;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(maxInUse, 2);
  EXPECT_EQ(FreeCount(allocator.Get()), 2);
}

}  // namespace
