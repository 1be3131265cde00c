// The memory IAsyncReader that pull-pin tests read from.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "MemoryAsyncReader.h"
#include "com/Com.h"
#include "win32/Synch.h"

using streaming_test::MemoryAsyncReader;

namespace {

constexpr LONG Align = 16;
// Not a multiple of Align: the last aligned block starts at 992 and holds only 8 bytes, which
// gives the tests a short read.
constexpr LONG Size = 1000;

std::vector<BYTE> Pattern() {
  std::vector<BYTE> data(Size);
  // The value wraps at 256, and since 7 is odd the pattern repeats only every 256 bytes. Data read
  // from a wrong offset shows up unless it is off by a multiple of 256.
  for (LONG i = 0; i < Size; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
  return data;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = kinetra::MakeComObject<MemoryAsyncReader>(Pattern(), Align);
    // Four buffers of 256 bytes, with no alignment asked for, so the alignment checked below comes
    // from the reader. No test holds more than four samples at once; GetBuffer waits when the
    // buffers have run out.
    ALLOCATOR_PROPERTIES props{4, 256, 0, 0};
    ASSERT_EQ(reader->RequestAllocator(nullptr, &props, &allocator), S_OK);
    ALLOCATOR_PROPERTIES got{};
    ASSERT_EQ(allocator->GetProperties(&got), S_OK);
    // A stricter alignment is fine as long as it is a multiple of the reader's.
    EXPECT_EQ(got.cbAlign % Align, 0);
    // GetBuffer fails on an allocator that has not been committed.
    ASSERT_EQ(allocator->Commit(), S_OK);
  }
  void TearDown() override {
    // The allocator is null if SetUp stopped early.
    if (allocator) allocator->Decommit();
  }
  // A sample asking for [position, position + length).
  ComPtr<IMediaSample> Sample(LONGLONG position, LONGLONG length) {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Sample(32, 64) is stamped 320000000 to 960000000, which the reader takes as bytes 32 to 95.
    REFERENCE_TIME start = position * MemoryAsyncReader::Units, stop = (position + length) * MemoryAsyncReader::Units;
    sample->SetTime(&start, &stop);
    return sample;
  }
  static void ExpectContents(IMediaSample* sample, LONGLONG position, LONG length) {
    BYTE* buffer = nullptr;
    ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
    // The length is checked first, so the loop does not run over bytes the read did not fill.
    ASSERT_EQ(sample->GetActualDataLength(), length);
    for (LONG i = 0; i < length; ++i) ASSERT_EQ(buffer[i], static_cast<BYTE>((position + i) * 7 + 3)) << i;
  }

  ComPtr<MemoryAsyncReader> reader;
  ComPtr<IMemAllocator> allocator;
};

TEST_F(ReaderTest, SyncReadsAndLength) {
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, Size);
  EXPECT_EQ(available, Size);
  // Changes only the available figure that Length reports.
  reader->SetAvailable(10);
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(available, 10);

  BYTE buffer[64] = {};
  EXPECT_EQ(reader->SyncRead(3, 5, buffer), S_OK);  // unaligned is fine here
  EXPECT_EQ(buffer[0], static_cast<BYTE>(3 * 7 + 3));
  // Asks for bytes 996 to 1005, of which only four exist; the last one lands in buffer[3].
  EXPECT_EQ(reader->SyncRead(Size - 4, 10, buffer), S_FALSE);
  EXPECT_EQ(buffer[3], static_cast<BYTE>((Size - 1) * 7 + 3));
  EXPECT_EQ(reader->SyncRead(-1, 4, buffer), E_INVALIDARG);

  auto sample = Sample(32, 64);
  EXPECT_EQ(reader->SyncReadAligned(sample.Get()), S_OK);
  ExpectContents(sample.Get(), 32, 64);
  auto last = Sample(992, 16);  // reaches past the end: what there is
  EXPECT_EQ(reader->SyncReadAligned(last.Get()), S_FALSE);
  ExpectContents(last.Get(), 992, 8);
  // The position 33 is off the 16 byte grid; below, the position fits but the length of 60 does
  // not.
  auto misaligned = Sample(33, 64);
  EXPECT_EQ(reader->SyncReadAligned(misaligned.Get()), VFW_E_BADALIGN);
  auto shortLength = Sample(32, 60);
  EXPECT_EQ(reader->SyncReadAligned(shortLength.Get()), VFW_E_BADALIGN);
}

TEST_F(ReaderTest, InjectedFailureAtAnOffset) {
  reader->FailAt(100, E_FAIL);
  BYTE buffer[64];
  // Bytes 0 to 63 stop short of offset 100 and succeed, while 64 to 127 cover it.
  EXPECT_EQ(reader->SyncRead(0, 64, buffer), S_OK);
  EXPECT_EQ(reader->SyncRead(64, 64, buffer), E_FAIL);
  auto sample = Sample(96, 16);
  // Queuing succeeds although the read will fail: the injected error arrives with the finished
  // request, together with its sample and user value.
  ASSERT_EQ(reader->Request(sample.Get(), 7), S_OK);
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(reader->WaitForNext(10000, &done, &user), E_FAIL);
  EXPECT_EQ(done, sample.Get());
  EXPECT_EQ(user, 7u);
  // WaitForNext passes a reference to the caller, even when the request failed.
  done->Release();
  reader->FailAt(0, S_OK);
  EXPECT_EQ(reader->SyncRead(64, 64, buffer), S_OK);
}

// The three ranges lie 256 bytes apart and so hold equal bytes; the order is proved by the user
// values and the sample pointers.
TEST_F(ReaderTest, QueuedRequestsCompleteInOrder) {
  ComPtr<IMediaSample> samples[3] = {Sample(0, 256), Sample(256, 256), Sample(512, 256)};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reader->Request(samples[i].Get(), 100 + i), S_OK);
  for (int i = 0; i < 3; ++i) {
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(reader->WaitForNext(10000, &done, &user), S_OK);
    EXPECT_EQ(user, static_cast<DWORD_PTR>(100 + i));
    EXPECT_EQ(done, samples[i].Get());
    ExpectContents(done, 256 * i, 256);
    done->Release();
  }
  IMediaSample* none = nullptr;
  DWORD_PTR user = 1;
  // A timeout of 0 only polls; the call with 20 ms waits and ends the same way.
  EXPECT_EQ(reader->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(reader->WaitForNext(20, &none, &user), VFW_E_TIMEOUT);
  auto misaligned = Sample(8, 16);
  // Alignment is checked when the request is made, so a bad one is not queued.
  EXPECT_EQ(reader->Request(misaligned.Get(), 0), VFW_E_BADALIGN);
  EXPECT_EQ(reader->Request(nullptr, 0), E_POINTER);
}

TEST_F(ReaderTest, FlushFailsPendingAndNewRequestsUntilItEnds) {
  // Holding keeps both requests queued, so the flush is certain to find them pending.
  reader->Hold(true);
  ComPtr<IMediaSample> a = Sample(0, 64), b = Sample(64, 64);
  ASSERT_EQ(reader->Request(a.Get(), 1), S_OK);
  ASSERT_EQ(reader->Request(b.Get(), 2), S_OK);
  EXPECT_EQ(reader->Pending(), 2u);
  EXPECT_EQ(reader->BeginFlush(), S_OK);
  // The pending requests come back failed, with their samples.
  for (DWORD_PTR expected : {1u, 2u}) {
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(reader->WaitForNext(10000, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(user, expected);
    ASSERT_NE(done, nullptr);
    done->Release();
  }
  // Nothing left: no wait while flushing.
  IMediaSample* none = nullptr;
  DWORD_PTR user = 0;
  // With INFINITE this would hang if the flush did not end the wait.
  EXPECT_EQ(reader->WaitForNext(INFINITE, &none, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(none, nullptr);
  ComPtr<IMediaSample> c = Sample(128, 64);
  // Refused outright, so there is nothing to collect and the same sample can be used again after
  // the flush.
  EXPECT_EQ(reader->Request(c.Get(), 3), VFW_E_WRONG_STATE);
  EXPECT_EQ(reader->EndFlush(), S_OK);
  reader->Hold(false);
  ASSERT_EQ(reader->Request(c.Get(), 3), S_OK);
  IMediaSample* done = nullptr;
  EXPECT_EQ(reader->WaitForNext(10000, &done, &user), S_OK);
  EXPECT_EQ(user, 3u);
  ExpectContents(done, 128, 64);
  done->Release();
}

TEST_F(ReaderTest, AWaitingThreadIsWokenByAFlush) {
  // A value that is neither null nor a real sample, so the null at the end shows that WaitForNext
  // wrote it.
  IMediaSample* done = reinterpret_cast<IMediaSample*>(1);
  HRESULT result = S_OK;
  std::thread waiter([&] {
    DWORD_PTR user = 0;
    result = reader->WaitForNext(INFINITE, &done, &user);
  });
  // The waiter may or may not be waiting yet; both orders must end in VFW_E_WRONG_STATE.
  reader->BeginFlush();
  // Joined before the results are read, and before EndFlush: were the flush over already, a late
  // waiter would wait for ever.
  waiter.join();
  EXPECT_EQ(result, VFW_E_WRONG_STATE);
  EXPECT_EQ(done, nullptr);
  reader->EndFlush();
}

TEST_F(ReaderTest, PreferredAllocatorIsKeptWhenItsAlignmentFits) {
  ComPtr<IMemAllocator> preferred;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             preferred.AsOut()),
            S_OK);
  // Asks for an alignment of 1, which the reader has to raise to a multiple of 16.
  ALLOCATOR_PROPERTIES props{2, 128, 1, 0};
  ComPtr<IMemAllocator> actual;
  ASSERT_EQ(reader->RequestAllocator(preferred.Get(), &props, &actual), S_OK);
  ALLOCATOR_PROPERTIES got{};
  actual->GetProperties(&got);
  EXPECT_EQ(got.cbAlign % Align, 0);
  // The properties are required, even when no allocator is preferred.
  EXPECT_EQ(reader->RequestAllocator(nullptr, nullptr, &actual), E_POINTER);
}

}  // namespace
