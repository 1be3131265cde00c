// The file source: loading, registration of its file types, and its IAsyncReader.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "MediaUtil.h"
#include "dshow/Errors.h"
#include "dshow/RegKey.h"

namespace media_test {
namespace {

using kinetra::RegKey;

// Keeps the filter and its pin referenced beside the reader, with the file's bytes read separately
// as the expected data.
struct Reader {
  ComPtr<IBaseFilter> source;
  ComPtr<IPin> pin;
  ComPtr<IAsyncReader> reader;
  std::vector<BYTE> bytes;
};

// When the source does not load, reader stays null, so each test asserts r.reader before it uses
// the rest.
Reader OpenReader(Fixture f) {
  Reader r;
  const std::string path = FixturePath(f);
  r.source = LoadedSource(path);
  if (!r.source) return r;
  r.pin = PinsOf(r.source.Get(), PINDIR_OUTPUT).at(0);
  Query(r.pin.Get(), std::addressof(r.reader));
  r.bytes = FileBytes(path);
  return r;
}

ComPtr<IMemAllocator> Allocator(IAsyncReader* reader, LONG align, LONG size, LONG count) {
  // The structure's order is count, size, alignment, prefix, which differs from the order of this
  // function's parameters.
  ALLOCATOR_PROPERTIES props{count, size, align, 0};
  ComPtr<IMemAllocator> allocator;
  if (FAILED(reader->RequestAllocator(nullptr, &props, &allocator))) return {};
  // GetBuffer fails on an allocator that is not committed, so this must come before the first
  // SampleFor.
  allocator->Commit();
  return allocator;
}

// A sample's times tell the reader which bytes to fetch. GetBuffer waits while no buffer is free,
// so a test must not hold more samples than the allocator's count.
ComPtr<IMediaSample> SampleFor(IMemAllocator* allocator, LONGLONG position, LONGLONG length) {
  ComPtr<IMediaSample> sample;
  if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return {};
  // IAsyncReader takes byte positions scaled by 10,000,000: bytes 4096 to 8192 become the times
  // 40,960,000,000 and 81,920,000,000.
  REFERENCE_TIME start = position * 10000000, stop = (position + length) * 10000000;
  sample->SetTime(&start, &stop);
  return sample;
}

TEST(FileSource, RegistersFileTypesAndServer) {
  ASSERT_EQ(kinetra::EnsureSystemFilters(), S_OK);
  RegKey server;
  std::u16string module;
  ASSERT_EQ(server.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + kinetra::GuidToWString(CLSID_AsyncReader) + u"\\InprocServer32"),
            ERROR_SUCCESS);
  ASSERT_TRUE(server.ReadString(u"", &module));
  // The registered server must be the module under test, not another one that offers the same
  // class.
  EXPECT_EQ(module, Utf8ToUtf16(KINETRA_FILTERS_PATH));
  for (const char16_t* ext : {u".mp4", u".avi", u".mkv", u".wav", u".mp3"}) {
    RegKey key;
    std::u16string source;
    ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, std::u16string(u"Media Type\\Extensions\\") + ext), ERROR_SUCCESS)
        << Utf16ToUtf8(ext);
    ASSERT_TRUE(key.ReadString(u"Source Filter", &source));
    EXPECT_EQ(source, kinetra::GuidToWString(CLSID_AsyncReader));
  }
  // A second call does the work once only and answers the same.
  EXPECT_EQ(kinetra::EnsureSystemFilters(), S_OK);
}

TEST(FileSource, LoadsAndReportsTheFile) {
  const std::string path = FixturePath(Fixture::Avi);
  ASSERT_FALSE(path.empty());
  ComPtr<IBaseFilter> source = LoadedSource(path);
  ASSERT_TRUE(source);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(Query(source.Get(), std::addressof(file)), S_OK);
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(file->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(Utf16ToUtf8(name), path);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Avi);
  // GetCurFile hands over a name and a format block that the caller has to free.
  CoTaskMemFree(name);
  FreeMediaTypeContents(mt);
  // A filter that already has a file refuses a second one, even the same file.
  EXPECT_EQ(file->Load(Utf8ToUtf16(path).c_str(), nullptr), E_UNEXPECTED);

  HRESULT hr = S_OK;
  EXPECT_FALSE(LoadedSource("/nonexistent/file.mp4", &hr));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(FileSource, SyncReadGivesTheFileBytes) {
  Reader r = OpenReader(Fixture::Mp4);
  ASSERT_TRUE(r.reader);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(r.reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, LONGLONG(r.bytes.size()));
  // The whole file is on disk, so all of it is available from the start.
  EXPECT_EQ(available, total);
  struct Case {
    LONGLONG position;
    LONG length;
    HRESULT result;
    LONG valid;
  };
  const Case cases[] = {
      {0, 16, S_OK, 16},
      {1234, 4000, S_OK, 4000},
      {total - 10, 10, S_OK, 10},
      {total - 10, 100, S_FALSE, 10},  // past the end: the short count, S_FALSE
      {total + 5, 8, S_FALSE, 0},
  };
  for (const Case& c : cases) {
    // The filler makes a byte that SyncRead left unwritten show up as a mismatch, unless the file
    // happens to hold the same value there.
    std::vector<BYTE> buffer(size_t(c.length), 0xCD);
    EXPECT_EQ(r.reader->SyncRead(c.position, c.length, buffer.data()), c.result) << c.position;
    for (LONG i = 0; i < c.valid; ++i)
      ASSERT_EQ(buffer[size_t(i)], r.bytes[size_t(c.position + i)]) << c.position << "+" << i;
  }
}

TEST(FileSource, QueuedRequestsCompleteInOrderWithAlignment) {
  Reader r = OpenReader(Fixture::Mp4);
  ASSERT_TRUE(r.reader);
  ComPtr<IMemAllocator> allocator = Allocator(r.reader.Get(), 512, 4096, 4);
  ASSERT_TRUE(allocator);
  ALLOCATOR_PROPERTIES actual{};
  allocator->GetProperties(&actual);
  // The allocator may choose a stricter alignment than the one asked for, hence no test for
  // equality.
  EXPECT_GE(actual.cbAlign, 512);

  // Three of the four buffers are queued. The local reference ends with each pass, so the reader's
  // own must keep a sample alive until WaitForNext returns it.
  for (DWORD_PTR i = 0; i < 3; ++i) {
    ComPtr<IMediaSample> sample = SampleFor(allocator.Get(), LONGLONG(i) * 4096, 4096);
    ASSERT_TRUE(sample);
    ASSERT_EQ(r.reader->Request(sample.Get(), i + 10), S_OK);
  }
  for (DWORD_PTR i = 0; i < 3; ++i) {
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(r.reader->WaitForNext(5000, &done, &user), S_OK);
    // The tokens 10, 11 and 12 must come back in that order, and none of them equals the initial 0
    // of user.
    EXPECT_EQ(user, i + 10);
    BYTE* data = nullptr;
    done->GetPointer(&data);
    EXPECT_EQ(done->GetActualDataLength(), 4096);
    EXPECT_EQ(std::memcmp(data, r.bytes.data() + i * 4096, 4096), 0);
    // WaitForNext passes its reference to the caller, and the buffer returns to the allocator only
    // when it is released.
    done->Release();
  }
  // Nothing left: a short wait times out.
  IMediaSample* none = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(r.reader->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);

  // Misaligned position or length is refused.
  ComPtr<IMediaSample> odd = SampleFor(allocator.Get(), 100, 512);
  EXPECT_EQ(r.reader->Request(odd.Get(), 0), VFW_E_BADALIGN);
  odd = SampleFor(allocator.Get(), 512, 100);
  EXPECT_EQ(r.reader->SyncReadAligned(odd.Get()), VFW_E_BADALIGN);

  // An aligned read across the end reads what is there.
  const LONGLONG size = LONGLONG(r.bytes.size());
  // Rounds down to the last aligned position: a file of 100,000 bytes gives 99,840, so the read of
  // 4096 finds 160 bytes.
  const LONGLONG last = size / 512 * 512;
  ComPtr<IMediaSample> tail = SampleFor(allocator.Get(), last, 4096);
  EXPECT_EQ(r.reader->SyncReadAligned(tail.Get()), S_FALSE);
  EXPECT_EQ(tail->GetActualDataLength(), LONG(size - last));
  allocator->Decommit();
}

TEST(FileSource, FlushRefusesRequestsAndReleasesWaiters) {
  Reader r = OpenReader(Fixture::Wav);
  ASSERT_TRUE(r.reader);
  ComPtr<IMemAllocator> allocator = Allocator(r.reader.Get(), 1, 1000, 2);
  ASSERT_TRUE(allocator);
  ComPtr<IMediaSample> sample = SampleFor(allocator.Get(), 0, 1000);
  ASSERT_EQ(r.reader->Request(sample.Get(), 7), S_OK);
  ASSERT_EQ(r.reader->BeginFlush(), S_OK);
  // The request made before the flush comes back as cancelled; then waiting ends at once.
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  // The infinite timeout is deliberate: the call can return only because the flush ends the wait.
  EXPECT_EQ(r.reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  // The error code comes together with a sample here, so a caller must look at the pointer and
  // release it even on failure.
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(user, 7u);
  done->Release();
  done = nullptr;
  // With the cancelled request already handed back, the flushing state alone ends this wait, and
  // no sample comes with it.
  EXPECT_EQ(r.reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(done, nullptr);
  EXPECT_EQ(r.reader->Request(sample.Get(), 8), VFW_E_WRONG_STATE);
  ASSERT_EQ(r.reader->EndFlush(), S_OK);
  // The same sample with the same times is accepted again, which shows that the flush left neither
  // the reader nor the sample unusable.
  EXPECT_EQ(r.reader->Request(sample.Get(), 9), S_OK);
  ASSERT_EQ(r.reader->WaitForNext(5000, &done, &user), S_OK);
  EXPECT_EQ(user, 9u);
  done->Release();
  allocator->Decommit();
}

}  // namespace
}  // namespace media_test
