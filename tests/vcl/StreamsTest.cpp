/*
 * Tests the stream classes and the two bridges between them and COM. TStreamAdapter shows a
 * TStream as an IStream and turns exceptions into result codes; TOleStream goes the other way and
 * turns failed results into exceptions. Many checks depend on the position left by the call
 * before, so the order of the steps matters. The file tests close streams by leaving a block,
 * which ends their sharing locks before the next block opens the same path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "vcl/StreamAdapter.h"

namespace {

// Makes a directory on construction and deletes it with everything inside on destruction. Declare
// it before the streams that use it, so that they are closed first.
class TempDir {
 public:
  // The process id keeps test programs that run at the same time out of each other's files.
  TempDir() : path_(std::filesystem::temp_directory_path() / ("kinetra_vcl_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(MemoryStream, ReadWriteSeekAndErrors) {
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.GetSize(), 11);
  EXPECT_EQ(m.GetPosition(), 11);
  m.SetPosition(6);
  char buf[8] = {};
  // From position 6 of 11 only 5 bytes are left, so Read returns a short count where ReadBuffer
  // would throw.
  EXPECT_EQ(m.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(m.Read(buf, 8), 0);
  // Lands on 11 - 5 = 6, one byte short of the 6 that ReadBuffer asks for next.
  m.Seek(-5, soEnd);
  try {
    m.ReadBuffer(buf, 6);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, "Stream read error");
  }
  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
  // Writing past the end fills the gap with zeros.
  m.SetPosition(13);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.GetSize(), 14);
  EXPECT_EQ(m.Bytes()[11], 0);
  // Shrinking also pulls the position back from 14 to the new end.
  m.SetSize(5);
  EXPECT_EQ(m.GetPosition(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.GetMemory()), 5), "hello");

  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(m, 0), 5);  // the whole source
  m.SetPosition(1);
  // Takes "ell" from positions 1 to 3 and appends it, because the copy's own position stayed at
  // its end.
  EXPECT_EQ(copy.CopyFrom(m, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.GetMemory()), 8), "helloell");
  m.SetPosition(4);
  EXPECT_THROW(copy.CopyFrom(m, 2), EReadError);
}

TEST(MemoryStream, WritingWhereTheEndWouldPassTheLargestPositionWritesNothing) {
  TMemoryStream memory;
  TStringStream text;
  for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&text)}) {
    // Seeking far past the end is allowed; the write is what fails, since 10 more bytes would
    // carry the end beyond INT64_MAX.
    stream->Seek(INT64_MAX - 4, soBeginning);
    EXPECT_EQ(stream->Write("0123456789", 10), 0);
    EXPECT_THROW(stream->WriteBuffer("0123456789", 10), EWriteError);
    EXPECT_EQ(stream->GetSize(), 0);
  }
  // The same through the stream's COM face, whose caller chooses the position.
  ComPtr<IStream> s = TStreamAdapter::Create(&memory);
  LARGE_INTEGER move;
  move.QuadPart = INT64_MAX - 4;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  // Starts at 1 so that the zero checked below must have come from the adapter.
  ULONG written = 1;
  EXPECT_EQ(s->Write("0123456789", 10, &written), STG_E_CANTSAVE);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(memory.GetSize(), 0);
}

TEST(FileStream, CreateReopenAndErrors) {
  TempDir dir;
  const std::string path = dir.File("data.bin");
  {
    TFileStream f(path, fmCreate);
    EXPECT_GE(f.GetHandle(), 0);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.GetSize(), 10);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    char buf[4];
    f.Seek(6, soBeginning);
    f.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // opened for reading
    // Readers may share; an exclusive opener may not join.
    TFileStream g(path, fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(TFileStream(path, fmOpenReadWrite | fmShareExclusive), EFOpenError);
    // Creating is refused too, while the two readers above still hold the file.
    EXPECT_THROW(TFileStream(path, fmCreate), EFCreateError);
  }
  {
    TFileStream f(path, fmOpenReadWrite | fmShareExclusive);
    EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
    // The size is checked again on disk after the block closes the stream.
    f.SetSize(3);
    EXPECT_EQ(f.GetSize(), 3);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  try {
    TFileStream f(dir.File("missing"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // Searches for the text instead of comparing the whole message, which leaves room for more
    // words around it.
    EXPECT_NE(e.Message.find("Cannot open file \"" + dir.File("missing") + "\""), std::string::npos) << e.Message;
  }
  EXPECT_THROW(TFileStream(dir.File("no/such/dir"), fmCreate), EFCreateError);

  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SaveToFile(dir.File("m.bin"));
  TMemoryStream back;
  back.LoadFromFile(dir.File("m.bin"));
  EXPECT_EQ(back.Bytes(), m.Bytes());
}

TEST(StreamAdapter, PresentsATStreamAsIStream) {
  TMemoryStream m;
  // Without soOwned the adapter leaves m to the test, which is needed here because m is on the
  // stack.
  ComPtr<IStream> s = TStreamAdapter::Create(&m);
  ULONG n = 0;
  ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  LARGE_INTEGER move;
  move.QuadPart = 2;
  ULARGE_INTEGER pos{};
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 2u);
  char buf[8] = {};
  ASSERT_EQ(s->Read(buf, 8, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  move.QuadPart = -100;
  // The position is 6, so this would go to -94, where the memory stream throws; the adapter must
  // return a failure code instead.
  EXPECT_NE(s->Seek(move, STREAM_SEEK_CUR, &pos), S_OK);  // no exception crosses
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, 6u);
  ULARGE_INTEGER size;
  size.QuadPart = 3;
  EXPECT_EQ(s->SetSize(size), S_OK);
  EXPECT_EQ(m.GetSize(), 3);
  ComPtr<ISequentialStream> seq = s.As<ISequentialStream>();
  EXPECT_TRUE(seq);

  // Copying to another adapter.
  TMemoryStream target;
  ComPtr<IStream> t = TStreamAdapter::Create(&target);
  // The position is still 6 while the size is now 3, so the copy needs a rewind to find any data.
  move.QuadPart = 0;
  s->Seek(move, STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER cb, read, written;
  // Asks for more than there is; CopyTo stops at the end of the source and still succeeds.
  cb.QuadPart = 100;
  ASSERT_EQ(s->CopyTo(t.Get(), cb, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(written.QuadPart, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.GetMemory()), 3), "abc");
}

TEST(StreamAdapter, OwnedStreamGoesWithTheLastReference) {
  // Allocated with new because the adapter takes ownership and deletes it.
  auto* m = new TMemoryStream;
  ComPtr<IStream> s = TStreamAdapter::Create(m, soOwned);
  // This second reference keeps the adapter and its stream alive after s is cleared, so the write
  // below still works.
  ComPtr<IStream> copy = s;
  s = nullptr;
  ULONG n;
  EXPECT_EQ(copy->Write("x", 1, &n), S_OK);
  copy = nullptr;  // the address sanitizer reports a leak otherwise
}

TEST(OleStream, ReadsAnIStreamAsTStreamAndRoundTrips) {
  TMemoryStream m;
  ComPtr<IStream> s = TStreamAdapter::Create(&m);
  // Stacks both bridges: each call passes through TOleStream and the adapter down to m.
  TOleStream ole(s.Get());
  ole.WriteBuffer("payload", 7);
  EXPECT_EQ(ole.GetSize(), 7);
  ole.SetPosition(3);
  char buf[4];
  ole.ReadBuffer(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "load");
  EXPECT_THROW(ole.ReadBuffer(buf, 1), EReadError);
  ole.SetSize(2);
  EXPECT_EQ(m.GetSize(), 2);
}

// An IStream whose every call fails.
class FailingStream final : public IStream {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts do for an object on the stack, as nothing here deletes on a count of zero.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_READFAULT; }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_WRITEFAULT; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT Commit(DWORD) override { return E_FAIL; }
  HRESULT Revert() override { return E_FAIL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_FAIL; }
  HRESULT Clone(IStream**) override { return E_FAIL; }
};

TEST(OleStream, FailuresBecomeExceptions) {
  FailingStream failing;
  TOleStream ole(&failing);
  char buf[1];
  // A failed result throws even from Read, unlike the end of the data, which gives a short count.
  EXPECT_THROW(ole.Read(buf, 1), EReadError);
  EXPECT_THROW(ole.Write(buf, 1), EWriteError);
  EXPECT_THROW(ole.Seek(0, soBeginning), EStreamError);
  EXPECT_THROW(ole.SetSize(1), EStreamError);
}

}  // namespace
