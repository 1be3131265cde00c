/*
 * Tests the IStream objects made by CreateStreamOnMemory and CreateStreamOnFile. Both kinds go
 * through ExerciseStream, one long sequence in which each step relies on the position and bytes
 * left by the step before, so its steps cannot be reordered freely. It needs a new, empty stream
 * and leaves ten bytes behind, which the file test then checks on disk. The remaining tests cover
 * what differs: size limits and threads for memory streams, open modes and error codes for files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/Com.h"
#include "win32/Unicode.h"

namespace {

LARGE_INTEGER Li(LONGLONG v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}
ULARGE_INTEGER Uli(ULONGLONG v) {
  ULARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

// A zero move from the current position reports it without changing it.
ULONGLONG Position(IStream* s) {
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
  return pos.QuadPart;
}

// Because the name is suppressed, pwcsName must be null and there is nothing to free.
ULONGLONG SizeOf(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  return st.cbSize.QuadPart;
}

// Rewinds first and leaves the position at the end of the stream, so callers that care about the
// position must seek again afterwards.
std::string ReadAll(IStream* s) {
  EXPECT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string out(static_cast<size_t>(SizeOf(s)), '\0');
  ULONG got = 0;
  EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
  EXPECT_EQ(got, out.size());
  return out;
}

// Behaviour every IStream here shares, run over memory and file streams alike.
void ExerciseStream(IStream* s) {
  ULONG n = 0;
  // A failed ASSERT here returns only from ExerciseStream; the calling test carries on.
  ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(Position(s), 11u);
  EXPECT_EQ(SizeOf(s), 11u);

  ULARGE_INTEGER pos{};
  // 11 - 5 = 6, the start of "world". The read below asks for 16 bytes, gets the remaining 5 and
  // still returns S_OK.
  EXPECT_EQ(s->Seek(Li(-5), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 6u);
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  // Reading at the end succeeds with nothing read.
  EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 0u);

  // Seeking before the start fails and leaves the position alone.
  EXPECT_EQ(s->Seek(Li(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  // The end is at 11, so -12 would land on -1. The next call passes 7, which is no valid seek
  // origin.
  EXPECT_EQ(s->Seek(Li(-12), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(Li(0), 7, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(Position(s), 11u);

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(s->Seek(Li(4), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(s->Write("!", 1, nullptr), S_OK);
  // The seek went to 11 + 4 = 15, so the "!" makes 16 bytes. The explicit length is needed because
  // the literal contains null characters.
  EXPECT_EQ(ReadAll(s), std::string("hello world\0\0\0\0!", 16));

  // SetSize shrinks and grows; the position is kept.
  EXPECT_EQ(s->SetSize(Uli(5)), S_OK);
  EXPECT_EQ(SizeOf(s), 5u);
  // ReadAll left the position at 16, and it stays there although the stream now ends at 5.
  EXPECT_EQ(Position(s), 16u);
  EXPECT_EQ(s->SetSize(Uli(8)), S_OK);
  // The three regrown bytes must read as zero, not as the " wo" that was there before the shrink.
  EXPECT_EQ(ReadAll(s), std::string("hello\0\0\0", 8));

  // A clone shares the bytes and starts at the same position, then moves on its own.
  EXPECT_EQ(s->Seek(Li(1), STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  EXPECT_EQ(Position(clone.Get()), 1u);
  // Overwrites bytes 1 and 2 through the clone; s sees the new bytes while its own position stays
  // at 1.
  EXPECT_EQ(clone->Write("EL", 2, nullptr), S_OK);
  EXPECT_EQ(Position(s), 1u);
  EXPECT_EQ(ReadAll(s).substr(0, 5), "hELlo");

  // CopyTo copies from the position, moving both streams; a short source stops early.
  ComPtr<IStream> target;
  ASSERT_EQ(CreateStreamOnMemory(nullptr, 0, &target), S_OK);
  EXPECT_EQ(s->Seek(Li(1), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER r{}, w{};
  // Copies bytes 1 to 3, "ELl", and leaves s at 4. The next call asks for 1000 but only 8 - 4 = 4
  // bytes remain, so the target ends up with 7.
  EXPECT_EQ(s->CopyTo(target.Get(), Uli(3), &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, 3u);
  EXPECT_EQ(w.QuadPart, 3u);
  EXPECT_EQ(Position(s), 4u);
  EXPECT_EQ(s->CopyTo(target.Get(), Uli(1000), &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, 4u);
  EXPECT_EQ(ReadAll(target.Get()), std::string("ELlo\0\0\0", 7));

  // Copying a stream into a clone of itself works (no self-deadlock).
  EXPECT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(clone->Seek(Li(0), STREAM_SEEK_END, nullptr), S_OK);
  // Source and target share the same bytes: "hE" from the start is appended at 8, giving a size of
  // 10.
  EXPECT_EQ(s->CopyTo(clone.Get(), Uli(2), &r, &w), S_OK);
  EXPECT_EQ(SizeOf(s), 10u);

  EXPECT_EQ(s->Read(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Write(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
}

TEST(MemoryStream, BehavesAsAStream) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnMemory(nullptr, 0, &s), S_OK);
  ExerciseStream(s.Get());
  EXPECT_EQ(s->LockRegion(Uli(0), Uli(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

TEST(MemoryStream, CopiesInitialDataAndQueriesInterfaces) {
  std::string data = "abc";
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnMemory(data.data(), 3, &s), S_OK);
  // Changing the caller's buffer after creation shows that the stream holds its own copy.
  data[0] = 'X';
  EXPECT_EQ(ReadAll(s.Get()), "abc");
  // A null pointer is accepted only with size 0, which gives an empty stream.
  EXPECT_EQ(CreateStreamOnMemory(nullptr, 3, &s), E_POINTER);
  ASSERT_EQ(CreateStreamOnMemory("abc", 3, &s), S_OK);
  ComPtr<ISequentialStream> seq = s.As<ISequentialStream>();
  EXPECT_TRUE(seq);
  EXPECT_FALSE(s.As<IStorage>());
  EXPECT_TRUE(IsSameObject(seq.Get(), s.Get()));
}

TEST(MemoryStream, RefusesSizesBeyondItsLimit) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnMemory("x", 1, &s), S_OK);
  EXPECT_EQ(s->SetSize(Uli(1ull << 40)), STG_E_MEDIUMFULL);
  EXPECT_EQ(s->Seek(Li(1ll << 40), STREAM_SEEK_SET, nullptr), S_OK);
  ULONG n = 7;
  // Seeking past the limit is allowed; it is the write that fails. It must also reset n from 7 to
  // 0 and leave the size at 1.
  EXPECT_EQ(s->Write("y", 1, &n), STG_E_MEDIUMFULL);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SizeOf(s.Get()), 1u);
  // Seeking beyond the 64-bit range fails.
  EXPECT_EQ(s->Seek(Li(INT64_MAX), STREAM_SEEK_SET, nullptr), S_OK);
  // Positions are unsigned 64-bit: twice INT64_MAX is 2^64 - 2, which still fits, while 2 more
  // would reach 2^64 and overflow.
  EXPECT_EQ(s->Seek(Li(INT64_MAX), STREAM_SEEK_CUR, nullptr), S_OK);
  EXPECT_EQ(s->Seek(Li(2), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
}

TEST(MemoryStream, ClonesWorkFromSeveralThreads) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnMemory(nullptr, 0, &s), S_OK);
  constexpr int kThreads = 4, kBlocks = 200, kBlock = 64;
  std::vector<std::thread> threads;
  std::vector<HRESULT> results(kThreads, E_FAIL);
  for (int t = 0; t < kThreads; ++t) {
    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(&clone), S_OK);
    // The clone is captured by value, so each thread keeps its own reference and its own position;
    // a shared position could move between Seek and Write. Each thread stores into its own slot of
    // results, so no lock is needed there.
    threads.emplace_back([clone, t, &results] {
      HRESULT hr = S_OK;
      std::string block(kBlock, static_cast<char>('a' + t));
      for (int b = 0; SUCCEEDED(hr) && b < kBlocks; ++b) {
        // Threads write interleaved blocks that never overlap: thread 2, block 3 goes to (3 * 4 +
        // 2) * 64 = 896. A block may land past the current end, and the zero-filled gap must later
        // take the other threads' data.
        hr = clone->Seek(Li(static_cast<LONGLONG>(b * kThreads + t) * kBlock), STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr)) hr = clone->Write(block.data(), kBlock, nullptr);
      }
      results[t] = hr;
    });
  }
  for (auto& th : threads) th.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  std::string all = ReadAll(s.Get());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kBlocks * kBlock));
  // Maps an offset back to its writer: 896 / 64 = 14, and 14 % 4 = 2, so the byte must be 'c'.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 'a' + static_cast<int>((i / kBlock) % kThreads)) << i;
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kinetra-stream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) { return kinetra::Utf8ToUtf16(dir_ + "/" + name); }
  std::string dir_;
};

TEST_F(FileStreamTest, BehavesAsAStream) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnFile(Path("a.bin").c_str(), STGM_READWRITE | STGM_CREATE, &s), S_OK);
  ExerciseStream(s.Get());
  STATSTG st{};
  // STATFLAG_DEFAULT asks for the name, here the full path passed at creation, which the caller
  // must free.
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), Path("a.bin"));
  EXPECT_EQ(st.cbSize.QuadPart, 10u);
  CoTaskMemFree(st.pwcsName);
  s.Reset();
  // Reads the file without going through IStream, after s has been released. The extra parentheses
  // below keep the declaration of contents from being parsed as a function.
  std::ifstream in(dir_ + "/a.bin", std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, std::string("hELlo\0\0\0hE", 10));
}

TEST_F(FileStreamTest, ModesAndErrors) {
  auto path = Path("m.bin");
  ComPtr<IStream> s;
  // Must come before the file is created below, as it relies on m.bin not existing yet.
  EXPECT_EQ(CreateStreamOnFile(path.c_str(), STGM_READ, &s), STG_E_FILENOTFOUND);
  EXPECT_EQ(CreateStreamOnFile(Path("no/such/dir").c_str(), STGM_WRITE | STGM_CREATE, &s), STG_E_PATHNOTFOUND);
  EXPECT_EQ(CreateStreamOnFile(path.c_str(), STGM_READ | STGM_CREATE, &s), STG_E_INVALIDFLAG);
  // The path names a directory, which is reported as access denied rather than as not found.
  EXPECT_EQ(CreateStreamOnFile(kinetra::Utf8ToUtf16(dir_).c_str(), STGM_READ, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(CreateStreamOnFile(u"", STGM_READ, &s), STG_E_INVALIDNAME);

  ASSERT_EQ(CreateStreamOnFile(path.c_str(), STGM_WRITE | STGM_CREATE, &s), S_OK);
  EXPECT_EQ(s->Write("1234", 4, nullptr), S_OK);
  char c;
  ULONG n = 9;
  // s is write-only, so the read is refused, and n must be cleared from 9 to 0.
  EXPECT_EQ(s->Read(&c, 1, &n), STG_E_ACCESSDENIED);
  EXPECT_EQ(n, 0u);

  ComPtr<IStream> r;
  // Opens the same file again while s is still open. r stays open to the end to show that changes
  // made through other streams are visible to it.
  ASSERT_EQ(CreateStreamOnFile(path.c_str(), STGM_READ, &r), S_OK);
  EXPECT_EQ(SizeOf(r.Get()), 4u);
  EXPECT_EQ(r->Write("x", 1, &n), STG_E_ACCESSDENIED);
  EXPECT_EQ(r->SetSize(Uli(0)), STG_E_ACCESSDENIED);
  EXPECT_EQ(ReadAll(r.Get()), "1234");

  // Opening an existing file without STGM_CREATE keeps its contents.
  ComPtr<IStream> rw;
  ASSERT_EQ(CreateStreamOnFile(path.c_str(), STGM_READWRITE, &rw), S_OK);
  EXPECT_EQ(rw->Seek(Li(0), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(rw->Write("5", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(r.Get()), "12345");
  // STGM_CREATE truncates.
  ComPtr<IStream> t;
  ASSERT_EQ(CreateStreamOnFile(path.c_str(), STGM_READWRITE | STGM_CREATE, &t), S_OK);
  // r was opened before the truncation, yet must report the new size of 0.
  EXPECT_EQ(SizeOf(r.Get()), 0u);
}

}  // namespace
