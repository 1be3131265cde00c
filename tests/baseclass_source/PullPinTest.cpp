// The pull pin over the memory reader: pieces and their times, alignment, the range,
// failures in the middle of a stream, seeking and stopping while reads are outstanding.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "Kinetra/BaseClass/PullPin.h"
#include "MemoryReader.h"

namespace kinetra::test {
namespace {

// One second in reference time units of 100 ns. The expected times treat one byte as one second,
// so byte offset 512 is written as 512 * kUnits and a 1000-byte stream lasts 1000 * kUnits.
constexpr LONGLONG kUnits = 10000000;

// Holds its own copy of the bytes, because the buffer of a media sample may be filled again once
// the sample is released.
struct Piece {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool discontinuity;
  std::vector<BYTE> bytes;
};

// A pull pin that records what it is handed.
class RecordingPullPin final : public TBCPullPin {
 public:
  // Disconnects in this destructor, while the overrides and the recording members still exist. By
  // the time the base destructor runs, both are gone.
  ~RecordingPullPin() override { Disconnect(); }

  // Runs on the pulling thread. The bytes are copied before the lock is taken, so a waiting test
  // is held up only for the push. The piece is recorded first and the answer chosen afterwards, so
  // a refused piece still shows in Pieces(). With failDeliveryAt at 0 no delivery fails, since the
  // size is at least 1 by then.
  HRESULT DeliverPulledSample(IMediaSample* sample) override {
    Piece piece{};
    sample->GetTime(&piece.start, &piece.stop);
    piece.discontinuity = sample->IsDiscontinuity() == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    piece.bytes.assign(data, data + sample->GetActualDataLength());
    std::lock_guard lock(lock_);
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return pieces_.size() == failDeliveryAt ? deliveryFailure : S_OK;
  }
  void PulledEndOfStream() override {
    std::lock_guard lock(lock_);
    ++endOfStreams_;
    changed_.notify_all();
  }
  void PulledError(HRESULT hr) override {
    std::lock_guard lock(lock_);
    errors_.push_back(hr);
    changed_.notify_all();
  }
  // The flush counters are changed without the lock. That holds only while the flush calls come
  // from the thread that calls Seek and reads the counters.
  HRESULT PulledBeginFlush() override {
    ++beginFlushes;
    return S_OK;
  }
  HRESULT PulledEndFlush() override {
    ++endFlushes;
    return S_OK;
  }

  using TBCPullPin::StopThread;

  // Waits until the run has ended, by end of stream or by an error.
  bool WaitForEnd(int count = 1) {
    // Counts both ways a run can end, so a test that expects an error does not sit out the
    // timeout. The totals are kept since the last Forget(), so a run that ended before this call
    // is seen at once. Returns false after ten seconds.
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return endOfStreams_ + static_cast<int>(errors_.size()) >= count; });
  }
  bool WaitForPieces(size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pieces_.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can look through it while the pulling thread
  // goes on adding pieces.
  std::vector<Piece> Pieces() {
    std::lock_guard lock(lock_);
    return pieces_;
  }
  int EndOfStreams() {
    std::lock_guard lock(lock_);
    return endOfStreams_;
  }
  std::vector<HRESULT> Errors() {
    std::lock_guard lock(lock_);
    return errors_;
  }
  // Needed between two runs of one pin: without it the end of the first run would satisfy
  // WaitForEnd() for the second. The flush counters and the scripted failure stay as they are.
  void Forget() {
    std::lock_guard lock(lock_);
    pieces_.clear();
    endOfStreams_ = 0;
    errors_.clear();
  }

  size_t failDeliveryAt = 0;  // 1-based piece whose delivery answers deliveryFailure
  HRESULT deliveryFailure = S_OK;
  int beginFlushes = 0;  // control thread only
  int endFlushes = 0;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  int endOfStreams_ = 0;
  std::vector<HRESULT> errors_;
};

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, with byte 36 at 255 and byte 37
// wrapping to 6. Neighbouring bytes differ, so a piece shifted by a few bytes does not compare
// equal.
std::vector<BYTE> Bytes(size_t count) {
  std::vector<BYTE> data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
  return data;
}

// Connects pin to reader with buffers of `size` bytes (count of them).
HRESULT ConnectWith(RecordingPullPin& pin, MemoryReader* reader, bool sync, LONG count, LONG size) {
  HRESULT hr = pin.Connect(reader, nullptr, sync);
  if (FAILED(hr)) return hr;
  // The fields are buffer count, buffer size, alignment and prefix. An alignment of 1 leaves the
  // requested size as it is, so the tests can work out piece boundaries directly from it.
  ALLOCATOR_PROPERTIES props{count, size, 1, 0};
  return pin.DecideAllocator(nullptr, &props);
}

// The name becomes the suffix of the test name, so it must be unique and made of characters
// googletest accepts there. The flag is passed on as the last argument of Connect.
struct Mode {
  const char* name;
  bool sync;
  LONG buffers;
};

// Carries no state of its own; it exists so that each TEST_P below runs once for each Mode listed
// in the instantiation.
class PullPinModes : public ::testing::TestWithParam<Mode> {};

TEST_P(PullPinModes, ReadsTheStreamInPiecesStampedByByteOffset) {
  const Mode mode = GetParam();
  const std::vector<BYTE> data = Bytes(1000);
  auto reader = MakeComObject<MemoryReader>(data, 1);
  RecordingPullPin pin;
  // With 512-byte buffers the 1000 bytes split into 512 and 488, which gives the boundaries 0, 512
  // and 1000 checked below.
  ASSERT_EQ(ConnectWith(pin, reader.Get(), mode.sync, mode.buffers, 512), S_OK);
  REFERENCE_TIME duration = 0;
  EXPECT_EQ(pin.Duration(&duration), S_OK);
  EXPECT_EQ(duration, 1000 * kUnits);

  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  const std::vector<Piece> pieces = pin.Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].start, 0);
  EXPECT_EQ(pieces[0].stop, 512 * kUnits);
  EXPECT_EQ(pieces[1].start, 512 * kUnits);
  EXPECT_EQ(pieces[1].stop, 1000 * kUnits);
  // Only the first piece of a run is marked as a discontinuity; the second follows on from it
  // directly.
  EXPECT_TRUE(pieces[0].discontinuity);
  EXPECT_FALSE(pieces[1].discontinuity);
  std::vector<BYTE> joined = pieces[0].bytes;
  joined.insert(joined.end(), pieces[1].bytes.begin(), pieces[1].bytes.end());
  EXPECT_EQ(joined, data);
  EXPECT_EQ(pin.EndOfStreams(), 1);
  EXPECT_TRUE(pin.Errors().empty());

  EXPECT_EQ(pin.Inactive(), S_OK);
  // Inactive() has already ended the thread, so there is none left to stop and the answer is
  // S_FALSE rather than an error.
  EXPECT_EQ(pin.StopThread(), S_FALSE);
  EXPECT_EQ(reader->Outstanding(), 0u);
}

TEST_P(PullPinModes, AReadFailingMidStreamIsReportedOnceWithoutEndOfStream) {
  const Mode mode = GetParam();
  auto reader = MakeComObject<MemoryReader>(Bytes(1000), 1);
  // In 256-byte pieces the reads cover 0..256, 256..512 and 512..768. Offset 600 lies in the
  // third, so exactly two pieces arrive and the second stops at 512.
  reader->FailAt(600, E_ACCESSDENIED);
  RecordingPullPin pin;
  ASSERT_EQ(ConnectWith(pin, reader.Get(), mode.sync, mode.buffers, 256), S_OK);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  EXPECT_EQ(pin.Inactive(), S_OK);
  EXPECT_EQ(pin.Errors(), std::vector<HRESULT>{E_ACCESSDENIED});
  EXPECT_EQ(pin.EndOfStreams(), 0);
  // The pieces before the failing one arrived (with queued reads, those completed
  // before the failure was collected).
  const std::vector<Piece> pieces = pin.Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].stop, 512 * kUnits);
  EXPECT_EQ(reader->Outstanding(), 0u);
}

TEST_P(PullPinModes, ADeliveryFailureEndsTheRunThroughPulledError) {
  const Mode mode = GetParam();
  auto reader = MakeComObject<MemoryReader>(Bytes(4096), 1);
  RecordingPullPin pin;
  // The stream would make eight pieces of 512 bytes. The second is recorded and then refused, so
  // two are seen and neither a third piece nor an end of stream may follow.
  pin.failDeliveryAt = 2;
  pin.deliveryFailure = VFW_E_RUNTIME_ERROR;
  ASSERT_EQ(ConnectWith(pin, reader.Get(), mode.sync, mode.buffers, 512), S_OK);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  EXPECT_EQ(pin.Inactive(), S_OK);
  EXPECT_EQ(pin.Errors(), std::vector<HRESULT>{VFW_E_RUNTIME_ERROR});
  EXPECT_EQ(pin.Pieces().size(), 2u);
  EXPECT_EQ(pin.EndOfStreams(), 0);
}

// Both read modes run with three buffers and with a single one. With one buffer no second read can
// be queued beside the first, which exercises the loop without any overlap.
INSTANTIATE_TEST_SUITE_P(Modes, PullPinModes,
                         ::testing::Values(Mode{"Sync", true, 3}, Mode{"SyncOneBuffer", true, 1},
                                           Mode{"Queued", false, 3}, Mode{"QueuedOneBuffer", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PullPin, AlignedStartTimesAreRelativeToTheAlignedStart) {
  const std::vector<BYTE> data = Bytes(2000);
  auto reader = MakeComObject<MemoryReader>(data, 512);
  RecordingPullPin pin;
  // ConnectWith is skipped on purpose: no buffer size is asked for, and the pin keeps the
  // allocator it settles on while connecting. The reader asks for 512-byte alignment.
  ASSERT_EQ(pin.Connect(reader.Get(), nullptr, false), S_OK);
  // Not running: the range is only stored.
  EXPECT_EQ(pin.Seek(100 * kUnits, 1500 * kUnits), S_OK);
  // No flush may be sent while nothing is streaming; compare the seek on a running pin further
  // down.
  EXPECT_EQ(pin.beginFlushes, 0);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  const std::vector<Piece> pieces = pin.Pieces();
  ASSERT_EQ(pieces.size(), 1u);  // one 64 KiB buffer holds the aligned range 0..1536
  EXPECT_EQ(pieces[0].start, 0);
  // AlignDown(100, 512) is 0 and AlignUp(1500, 512) is 1536. The data covers the whole aligned
  // range, but the stop time stays at the requested 1500.
  EXPECT_EQ(pieces[0].stop, 1500 * kUnits);
  EXPECT_TRUE(pieces[0].discontinuity);
  ASSERT_EQ(pieces[0].bytes.size(), 1536u);
  EXPECT_TRUE(std::equal(pieces[0].bytes.begin(), pieces[0].bytes.end(), data.begin()));
  EXPECT_EQ(pin.EndOfStreams(), 1);
  pin.Inactive();
}

// An alignment of zero must neither divide by zero nor lose data. The 700 bytes come in buffers of
// 300 as 300, 300 and 100, hence three pieces in both modes.
TEST(PullPin, AnAllocatorReportingAlignmentZeroStillReadsEverything) {
  const std::vector<BYTE> data = Bytes(700);
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "queued");
    auto reader = MakeComObject<MemoryReader>(data, 1);
    reader->ReportZeroAlignment();
    RecordingPullPin pin;
    ASSERT_EQ(ConnectWith(pin, reader.Get(), sync, 2, 300), S_OK);
    ASSERT_EQ(pin.Active(), S_OK);
    ASSERT_TRUE(pin.WaitForEnd());
    pin.Inactive();
    std::vector<BYTE> joined;
    for (const Piece& p : pin.Pieces()) joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(joined, data);
    EXPECT_EQ(pin.Pieces().size(), 3u);
    EXPECT_TRUE(pin.Errors().empty());
  }
}

TEST(PullPin, RangeLimits) {
  auto reader = MakeComObject<MemoryReader>(Bytes(1000), 1);
  RecordingPullPin pin;
  // A 4096-byte buffer is larger than the whole stream, so a full run is a single piece.
  ASSERT_EQ(ConnectWith(pin, reader.Get(), true, 2, 4096), S_OK);
  // The refused second Connect must leave the first connection intact, since the runs below still
  // use it.
  EXPECT_EQ(pin.Connect(reader.Get(), nullptr, true), VFW_E_ALREADY_CONNECTED);

  // A stop beyond the length is cut to the length.
  pin.Seek(0, 5000 * kUnits);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  ASSERT_EQ(pin.Pieces().size(), 1u);
  EXPECT_EQ(pin.Pieces()[0].stop, 1000 * kUnits);
  pin.Inactive();

  // An empty range ends at once without reading.
  pin.Forget();
  // The reader's count goes on across runs, so the value before the empty run is kept for
  // comparison.
  const int reads = reader->Reads();
  pin.Seek(600 * kUnits, 600 * kUnits);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(pin.WaitForEnd());
  EXPECT_EQ(pin.EndOfStreams(), 1);
  EXPECT_TRUE(pin.Pieces().empty());
  EXPECT_EQ(reader->Reads(), reads);
  pin.Inactive();
}

TEST(PullPin, StoppingWithReadsInFlightReportsNoError) {
  auto reader = MakeComObject<MemoryReader>(Bytes(8192), 1);
  // With the gate closed the reads stay pending, which holds the pin at a known point instead of
  // racing it.
  reader->SetGate(false);
  RecordingPullPin pin;
  ASSERT_EQ(ConnectWith(pin, reader.Get(), false, 3, 512), S_OK);
  ASSERT_EQ(pin.Active(), S_OK);
  // Stopping before any read was queued would prove nothing, so the test waits until at least two
  // are in flight.
  ASSERT_TRUE(reader->WaitForPending(2));
  EXPECT_EQ(pin.Inactive(), S_OK);
  EXPECT_FALSE(pin.ThreadExists());
  EXPECT_TRUE(pin.Errors().empty());
  EXPECT_EQ(pin.EndOfStreams(), 0);
  // There are three buffers but only two reads were waited for. The third may or may not have been
  // queued by the time of the stop, so this is a lower bound.
  EXPECT_GE(reader->Cancelled(), 2);
  EXPECT_EQ(reader->Outstanding(), 0u);
}

TEST(PullPin, SeekWhileRunningFlushesAndRestartsFromTheNewStart) {
  const std::vector<BYTE> data = Bytes(4096);
  auto reader = MakeComObject<MemoryReader>(data, 1);
  reader->SetGate(false);
  RecordingPullPin pin;
  ASSERT_EQ(ConnectWith(pin, reader.Get(), false, 2, 1024), S_OK);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_TRUE(reader->WaitForPending(2));

  // The seek cancels the reads in flight; the new run's reads wait behind the gate.
  ASSERT_EQ(pin.Seek(3072 * kUnits, 4096 * kUnits), S_OK);
  EXPECT_EQ(pin.beginFlushes, 1);
  EXPECT_EQ(pin.endFlushes, 1);
  EXPECT_GE(reader->Cancelled(), 2);
  // Opened only after the seek, so that no piece of the first run can have been delivered. That is
  // why exactly one piece is expected in total.
  reader->SetGate(true);
  ASSERT_TRUE(pin.WaitForEnd());
  EXPECT_TRUE(pin.Errors().empty());
  const std::vector<Piece> pieces = pin.Pieces();
  ASSERT_EQ(pieces.size(), 1u);
  // Times count from the new start: the range 3072..4096 is stamped 0..1024.
  EXPECT_EQ(pieces[0].start, 0);
  EXPECT_EQ(pieces[0].stop, 1024 * kUnits);
  EXPECT_TRUE(pieces[0].discontinuity);
  EXPECT_TRUE(std::equal(pieces[0].bytes.begin(), pieces[0].bytes.end(), data.begin() + 3072));
  EXPECT_EQ(pin.Inactive(), S_OK);
}

TEST(PullPin, ThreadControlResults) {
  auto reader = MakeComObject<MemoryReader>(Bytes(100), 1);
  RecordingPullPin pin;
  // Not connected: nothing to start from.
  EXPECT_EQ(pin.Active(), E_UNEXPECTED);
  EXPECT_EQ(pin.StopThread(), S_FALSE);
  EXPECT_EQ(pin.GetReader(), nullptr);
  ASSERT_EQ(pin.Connect(reader.Get(), nullptr, true), S_OK);
  ComPtr<IAsyncReader> got;
  // GetReader hands out a reference that the caller owns. Attach takes it over without adding
  // another, so it is released exactly once.
  got.Attach(pin.GetReader());
  EXPECT_TRUE(IsSameObject(got.Get(), reader.Get()));
  ASSERT_EQ(pin.Active(), S_OK);
  // The run is over, but its thread stays until Inactive() and can still answer the command sent
  // next.
  ASSERT_TRUE(pin.WaitForEnd());
  // A command the thread does not know is answered, not left waiting.
  EXPECT_EQ(static_cast<HRESULT>(pin.CallWorker(77)), E_UNEXPECTED);
  EXPECT_EQ(pin.Inactive(), S_OK);
  EXPECT_EQ(pin.Disconnect(), S_OK);
  EXPECT_EQ(pin.GetReader(), nullptr);
}

// 1000 lies between 512 and 1024. A value already aligned stays put when rounded up, and an
// alignment of 0 returns the value unchanged, the case a reader reporting zero alignment relies
// on.
TEST(PullPin, AlignHelpers) {
  EXPECT_EQ(TBCPullPin::AlignDown(1000, 512), 512);
  EXPECT_EQ(TBCPullPin::AlignUp(1000, 512), 1024);
  EXPECT_EQ(TBCPullPin::AlignUp(1024, 512), 1024);
  EXPECT_EQ(TBCPullPin::AlignUp(1000, 0), 1000);
  EXPECT_EQ(TBCPullPin::AlignDown(1000, 0), 1000);
}

}  // namespace
}  // namespace kinetra::test
