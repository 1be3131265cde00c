/*
 * Checks the helpers that copy, free and build AM_MEDIA_TYPE records, and those that derive FOURCC
 * codes, bitmap sizes, subtypes and rectangles from formats. The record tests share a fixture that
 * compares the number of live CoTaskMem blocks before and after, so they must free what they fill.
 * CountingUnknown shows which references a record takes and drops, and FailGuard makes a chosen
 * allocation fail. Further down, tables of headers drive the calculations, with some blocks
 * allocated at their exact length so that a sanitizer build notices a read past the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Uuids.h"

namespace {

// An IUnknown that counts its references and is never destroyed by them.
struct CountingUnknown : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Starts at 1 for the test's own hold, so the count is back at 1 once all records have let go.
  std::atomic<ULONG> refs{1};
};

// Ends allocation failure injection however the test leaves.
struct FailGuard {
  // skip is the number of allocations that still succeed: 0 fails the first one, 1 lets a record
  // through and fails its format block.
  explicit FailGuard(size_t skip) { CoTaskMemFailAfter(skip); }
  ~FailGuard() { CoTaskMemFailClear(); }
};

// Uses the COM task allocator because the records made from these blocks are released by
// FreeMediaType, and because the fixture counts its blocks.
BYTE* Block(const void* data, size_t size) {
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc(size));
  std::memcpy(p, data, size);
  return p;
}

// Builds a record that owns a format block and, if unk is given, a reference of its own. The
// caller has to free it with FreeMediaType or the fixture reports a leak.
AM_MEDIA_TYPE VideoType(IUnknown* unk) {
  VIDEOINFOHEADER vih{};
  vih.rcSource = {1, 2, 3, 4};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 320;
  vih.bmiHeader.biHeight = 240;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  // True, but not the usual 1, so a copy that normalised the flag would be noticed.
  mt.bFixedSizeSamples = -1;
  mt.lSampleSize = 320 * 240 * 3;
  mt.formattype = FORMAT_VideoInfo;
  mt.cbFormat = sizeof vih;
  mt.pbFormat = Block(&vih, sizeof vih);
  mt.pUnk = unk;
  if (unk) unk->AddRef();
  return mt;
}

class MediaTypeRecords : public ::testing::Test {
 protected:
  // Fails a test that leaves a block behind or frees one too many.
  void TearDown() override { EXPECT_EQ(CoTaskMemLiveBlocks(), baseline_); }
  // Taken when the fixture is constructed, before the test body, so blocks that were already alive
  // do not count.
  size_t baseline_ = CoTaskMemLiveBlocks();
};

TEST_F(MediaTypeRecords, CopyDuplicatesFormatAndReferencesUnknown) {
  CountingUnknown unk;
  AM_MEDIA_TYPE source = VideoType(&unk);
  ASSERT_EQ(unk.refs, 2u);
  AM_MEDIA_TYPE target;
  // Fills the target with garbage pointers: the copy must overwrite them without freeing or
  // releasing anything. A target that owns something therefore has to be freed before it is copied
  // into.
  std::memset(&target, 0xCD, sizeof target);
  CopyMediaType(&target, &source);
  EXPECT_EQ(unk.refs, 3u);  // both records hold one
  EXPECT_EQ(target.majortype, source.majortype);
  EXPECT_EQ(target.subtype, source.subtype);
  EXPECT_EQ(target.bFixedSizeSamples, source.bFixedSizeSamples);
  EXPECT_EQ(target.lSampleSize, source.lSampleSize);
  EXPECT_EQ(target.formattype, source.formattype);
  EXPECT_EQ(target.pUnk, &unk);
  ASSERT_EQ(target.cbFormat, source.cbFormat);
  // The copy needs a block of its own; a shared one would be freed twice.
  ASSERT_NE(target.pbFormat, source.pbFormat);
  EXPECT_EQ(std::memcmp(target.pbFormat, source.pbFormat, source.cbFormat), 0);
  FreeMediaType(&target);
  EXPECT_EQ(unk.refs, 2u);
  // The freed record is left with no length and null pointers, so it no longer refers to what it
  // gave up.
  EXPECT_EQ(target.pUnk, nullptr);
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
  UtilFreeMediaType(&source);
  EXPECT_EQ(unk.refs, 1u);
}

TEST_F(MediaTypeRecords, RecordWithoutFormatLengthOwnsNothing) {
  BYTE notOwned[4] = {1, 2, 3, 4};
  AM_MEDIA_TYPE source{};
  // A stack array with cbFormat 0. The length decides ownership, so freeing by the pointer alone
  // would hand stack memory to the allocator.
  source.pbFormat = notOwned;
  AM_MEDIA_TYPE target{};
  CopyMediaType(&target, &source);
  EXPECT_EQ(target.pbFormat, notOwned);  // bytewise copy, nothing allocated
  FreeMediaType(&target);
  EXPECT_EQ(target.pbFormat, notOwned);  // nothing freed, pointer left as it was
  EXPECT_EQ(target.cbFormat, 0u);
}

TEST_F(MediaTypeRecords, CopyWhoseFormatCannotBeAllocatedHasEmptyFormat) {
  CountingUnknown unk;
  AM_MEDIA_TYPE source = VideoType(&unk);
  AM_MEDIA_TYPE target{};
  {
    // The guard covers just the copy, so allocation works again for the rest of the test.
    FailGuard fail(0);
    CopyMediaType(&target, &source);
  }
  // CopyMediaType returns nothing, so an empty format is the sign of failure. The other fields are
  // copied and the reference is taken, so the target still has to be freed.
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(target.pUnk, &unk);
  EXPECT_EQ(unk.refs, 3u);
  FreeMediaType(&target);
  FreeMediaType(&source);
  EXPECT_EQ(unk.refs, 1u);
}

TEST_F(MediaTypeRecords, CreateAndDelete) {
  CountingUnknown unk;
  AM_MEDIA_TYPE source = VideoType(&unk);
  // Counted after the source was built, so its format block is not part of the difference.
  const size_t before = CoTaskMemLiveBlocks();
  AM_MEDIA_TYPE* copy = CreateMediaType(&source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 2);  // record and format block
  EXPECT_EQ(unk.refs, 3u);
  EXPECT_EQ(std::memcmp(copy->pbFormat, source.pbFormat, source.cbFormat), 0);
  DeleteMediaType(copy);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
  copy = CreateMediaType(&source);
  UtilDeleteMediaType(copy);
  EXPECT_EQ(unk.refs, 2u);
  FreeMediaType(&source);
}

TEST_F(MediaTypeRecords, CreateFailures) {
  CountingUnknown unk;
  AM_MEDIA_TYPE source = VideoType(&unk);
  {
    FailGuard fail(0);  // the record itself
    EXPECT_EQ(CreateMediaType(&source), nullptr);
  }
  // Without a record there is nothing to hold a reference, so the count stays at one for the test
  // and one for the source.
  EXPECT_EQ(unk.refs, 2u);
  AM_MEDIA_TYPE* copy;
  {
    FailGuard fail(1);  // the format block
    copy = CreateMediaType(&source);
  }
  // A failed format block still yields a record. A caller that needs the format must check
  // cbFormat as well as the pointer.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cbFormat, 0u);
  EXPECT_EQ(copy->pbFormat, nullptr);
  EXPECT_EQ(copy->majortype, MEDIATYPE_Video);
  EXPECT_EQ(unk.refs, 3u);
  DeleteMediaType(copy);
  FreeMediaType(&source);
  EXPECT_EQ(unk.refs, 1u);
}

TEST_F(MediaTypeRecords, NullAndSelfArguments) {
  // Deleting null does nothing, while the copy, create and free calls below treat null as a broken
  // precondition and throw.
  EXPECT_NO_THROW(DeleteMediaType(nullptr));
  EXPECT_NO_THROW(UtilDeleteMediaType(nullptr));
  AM_MEDIA_TYPE mt = VideoType(nullptr);
  EXPECT_THROW(CopyMediaType(&mt, &mt), EAssertionFailed);
  EXPECT_THROW(CopyMediaType(nullptr, &mt), EAssertionFailed);
  EXPECT_THROW(CreateMediaType(nullptr), EAssertionFailed);
  EXPECT_THROW(FreeMediaType(nullptr), EAssertionFailed);
  AM_MEDIA_TYPE broken{};
  broken.cbFormat = 8;  // claims a block it does not have
  AM_MEDIA_TYPE target{};
  EXPECT_THROW(CopyMediaType(&target, &broken), EAssertionFailed);
  // The refused self-copy left the record as it was, so its block is still there to free.
  FreeMediaType(&mt);
}

TEST(MediaTypeRecord, LayoutOnThisBuild) {
  // These are 64-bit numbers. The fields up to formattype take 60 bytes, padding brings pUnk to
  // 64, and the 4-byte cbFormat at 72 is padded again so that pbFormat lies at 80.
  EXPECT_EQ(sizeof(AM_MEDIA_TYPE), 88u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pUnk), 64u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, cbFormat), 72u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), 80u);
}

// --- CreateAudioMediaType ------------------------------------------------------------

WAVEFORMATEX Pcm(WORD cbSize) {
  // Two channels of 16 bits make 4 bytes per frame, and 44100 frames make 176400 bytes per second.
  return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, cbSize};
}

#pragma pack(push, 1)
// Packing rules out padding, so the size is 18 + 12 = 30, just what a cbSize of 12 announces.
struct Mp3Format {  // WAVEFORMATEX + 12 bytes of layer 3 data
  WAVEFORMATEX wfx;
  BYTE extra[12];
};
#pragma pack(pop)

class AudioMediaType : public MediaTypeRecords {};

TEST_F(AudioMediaType, PcmBlockIsAlways18BytesWithZeroCbSize) {
  // The extra size of a PCM format is ignored. Honouring 0xFFFF would read 65535 bytes past the
  // record.
  for (WORD cbSize : {0, 7, 0xFFFF}) {
    SCOPED_TRACE(cbSize);
    const WAVEFORMATEX wfx = Pcm(cbSize);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, true), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(mt.bFixedSizeSamples, -1);
    EXPECT_EQ(mt.bTemporalCompression, 0);
    EXPECT_EQ(mt.lSampleSize, 4u);
    ASSERT_EQ(mt.cbFormat, 18u);
    // The first 16 bytes are copied as they are; the last two are cbSize, written as zero whatever
    // the source held.
    EXPECT_EQ(std::memcmp(mt.pbFormat, &wfx, 16), 0);
    EXPECT_EQ(mt.pbFormat[16], 0);
    EXPECT_EQ(mt.pbFormat[17], 0);
    FreeMediaType(&mt);
  }
}

TEST_F(AudioMediaType, PcmReadsOnly16Bytes) {
  // A 16-byte PCM record without cbSize: the sanitizer build fails on any read past it.
  const WAVEFORMATEX full = Pcm(0);
  // A heap block of exactly 16 bytes, because a stack record would have readable cbSize bytes
  // behind it.
  std::vector<BYTE> exact(16);
  std::memcpy(exact.data(), &full, 16);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(CreateAudioMediaType(reinterpret_cast<const WAVEFORMATEX*>(exact.data()), &mt, true), S_OK);
  EXPECT_EQ(mt.cbFormat, 18u);
  FreeMediaType(&mt);
}

TEST_F(AudioMediaType, SubtypeFromTagOrSubFormat) {
  Mp3Format mp3{{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(CreateAudioMediaType(&mp3.wfx, &mt, true), S_OK);
  // The tag 0x55 becomes the first field of the GUID; the rest is the fixed base shared by such
  // subtypes.
  EXPECT_EQ(mt.subtype, MakeGuid("{00000055-0000-0010-8000-00AA00389B71}"));
  ASSERT_EQ(mt.cbFormat, sizeof mp3);
  EXPECT_EQ(std::memcmp(mt.pbFormat, &mp3, sizeof mp3), 0);
  FreeMediaType(&mt);

  WAVEFORMATEXTENSIBLE ext{};
  // The 22 is what follows the 18-byte WAVEFORMATEX in the 40-byte extensible record. With this
  // tag the subtype comes from SubFormat instead of the tag.
  ext.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
  ext.Samples.wValidBitsPerSample = 32;
  ext.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  ext.SubFormat = MEDIASUBTYPE_IEEE_FLOAT;
  ASSERT_EQ(CreateAudioMediaType(&ext.Format, &mt, true), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(mt.lSampleSize, 8u);
  ASSERT_EQ(mt.cbFormat, sizeof ext);
  EXPECT_EQ(std::memcmp(mt.pbFormat, &ext, sizeof ext), 0);
  FreeMediaType(&mt);
}

TEST_F(AudioMediaType, WithoutFormatLeavesBlockAndReleasesUnknown) {
  CountingUnknown unk;
  // This second reference belongs to the record, and the call below has to drop it.
  unk.AddRef();
  BYTE notOwned[2];
  AM_MEDIA_TYPE mt{};
  mt.pbFormat = notOwned;
  mt.pUnk = &unk;
  const WAVEFORMATEX wfx = Pcm(0);
  ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, false), S_OK);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(unk.refs, 1u);
  // With cbFormat 0 the record does not own the block, so the pointer is neither freed nor
  // changed.
  EXPECT_EQ(mt.pbFormat, notOwned);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
}

TEST_F(AudioMediaType, ReplacesAndFreesTheBlockItOwned) {
  const WAVEFORMATEX wfx = Pcm(0);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, true), S_OK);
  const size_t afterFirst = CoTaskMemLiveBlocks();
  ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, true), S_OK);
  // The first block was freed when the second replaced it, so the number of live blocks does not
  // grow.
  EXPECT_EQ(CoTaskMemLiveBlocks(), afterFirst);
  // The record's own block as the source format.
  ASSERT_EQ(CreateAudioMediaType(reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat), &mt, true), S_OK);
  // The source lay inside the block being replaced, so its bytes have to be copied before that
  // block is freed.
  EXPECT_EQ(CoTaskMemLiveBlocks(), afterFirst);
  EXPECT_EQ(std::memcmp(mt.pbFormat, &wfx, 16), 0);
  FreeMediaType(&mt);
}

TEST_F(AudioMediaType, AllocationFailureLeavesAnEmptyFormat) {
  const WAVEFORMATEX wfx = Pcm(0);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, true), S_OK);
  {
    FailGuard fail(0);
    EXPECT_EQ(CreateAudioMediaType(&wfx, &mt, true), E_OUTOFMEMORY);
  }
  // The old block is gone as well, so the record owns nothing and needs no freeing, while its
  // other fields already describe the new format.
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
}

TEST_F(AudioMediaType, RefusesFormatsLongerThanTheirBuffer) {
  // cbSize 12 claims 18 + 12 = 30 bytes; the first case below offers just 18 of them.
  Mp3Format mp3{{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12}, {}};
  WAVEFORMATEXTENSIBLE shortExt{};
  shortExt.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 0};  // no room for SubFormat
  const WAVEFORMATEX pcm = Pcm(0);
  const struct {
    const char* name;
    const WAVEFORMATEX* format;
    size_t size;  // 0: the caller vouches for the size
  } cases[] = {
      {"cbSize beyond the buffer", &mp3.wfx, sizeof(WAVEFORMATEX)},
      {"buffer shorter than the record", &mp3.wfx, 10},
      {"pcm shorter than 16 bytes", &pcm, 15},
      {"extensible without SubFormat", &shortExt.Format, 0},
      {"extensible without SubFormat, bounded", &shortExt.Format, sizeof shortExt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingUnknown unk;
    AM_MEDIA_TYPE mt{};
    mt.pUnk = &unk;
    unk.AddRef();
    // A plain snapshot for the byte comparison. It holds no reference of its own and must not be
    // freed.
    const AM_MEDIA_TYPE before = mt;
    // Size 0 selects the overload without a bound, which can check only what the format says about
    // itself.
    const HRESULT hr = c.size ? CreateAudioMediaType(c.format, c.size, &mt, true)
                              : CreateAudioMediaType(c.format, &mt, true);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(std::memcmp(&mt, &before, sizeof mt), 0);  // untouched
    // A refused call must not drop the reference the record had: one for the test, one for the
    // record.
    EXPECT_EQ(unk.refs, 2u);
  }
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(CreateAudioMediaType(&mp3.wfx, sizeof mp3, &mt, true), S_OK);
  EXPECT_EQ(mt.cbFormat, sizeof mp3);
  FreeMediaType(&mt);
  // Without a format block only the record's fields are read.
  EXPECT_EQ(CreateAudioMediaType(&mp3.wfx, sizeof(WAVEFORMATEX), &mt, false), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MP3);
  EXPECT_EQ(mt.cbFormat, 0u);
  // Leaving out the format block does not help here, because the subtype itself has to be read
  // from SubFormat.
  EXPECT_EQ(CreateAudioMediaType(&shortExt.Format, sizeof shortExt, &mt, false), E_INVALIDARG);
}

// --- FOURCC codes ----------------------------------------------------------------------

TEST(Fourcc, MakeAndMap) {
  // The first character lands in the lowest byte: 'Y' is 0x59 at the bottom and '2' is 0x32 at the
  // top.
  static_assert(MAKEFOURCC('Y', 'U', 'Y', '2') == 0x32595559);
  static_assert(FOURCCMap(MAKEFOURCC('Y', 'U', 'Y', '2')) == MEDIASUBTYPE_YUY2);
  EXPECT_EQ(FOURCCMap(0x55), MakeGuid("{00000055-0000-0010-8000-00AA00389B71}"));
  EXPECT_EQ(FOURCCMap(WAVE_FORMAT_PCM), MEDIASUBTYPE_PCM);
  // Characters above 0x7F are negative where char is signed; each must fill just its own byte and
  // not spread ones into the higher ones.
  EXPECT_EQ(MAKEFOURCC('\xFF', 0, 0, '\x80'), 0x800000FFu);
}

TEST(Fourcc, FccReadsTheFirstFourBytes) {
  const struct {
    const char* text;
    DWORD code;
  } cases[] = {{"YUY2", 0x32595559}, {"MJPGextra", MAKEFOURCC('M', 'J', 'P', 'G')}, {"dvsd", 0x64737664}};
  for (const auto& c : cases) EXPECT_EQ(FCC(c.text), c.code) << c.text;
  EXPECT_EQ(FOURCCMap(FCC("dvsd")), MEDIASUBTYPE_dvsd);
  // Four bytes are read, so a shorter text breaks the precondition; characters after the fourth
  // are ignored.
  EXPECT_THROW(FCC("abc"), EAssertionFailed);
  EXPECT_THROW(FCC(""), EAssertionFailed);
}

TEST(Fourcc, GetFourccText) {
  // Codes 0 to 3 are the BI_ compression values and have names. Others are read from the low byte
  // up to the first zero byte: 0x00410041 gives "A", and 0x41424300 starts with zero and gives an
  // empty text.
  const struct {
    DWORD code;
    std::string text;
  } cases[] = {
      {0, "RGB"},        {1, "RLE8"},         {2, "RLE4"},       {3, "BITFIELDS"},
      {0x32595559, "YUY2"}, {0x41, "A"},      {0x00410041, "A"}, {0x30323449, "I420"},
      {4, "\x04"},       {0x41424300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFOURCC(c.code), c.text) << c.code;
}

// --- Bitmaps ---------------------------------------------------------------------------

BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB, DWORD clrUsed = 0) {
  // biSizeImage stays 0, so a size has to be computed from the dimensions.
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = compression;
  h.biClrUsed = clrUsed;
  return h;
}

TEST(GetBitmapSize, RowsPaddedTo32Bits) {
  // A row is width times bits rounded up to 32 bits: 33 pixels of 1 bit take 64 bits, or 8 bytes.
  // The height counts by its magnitude, so the most negative one means 2^31 rows and saturates.
  const struct {
    LONG width, height;
    WORD bits;
    DWORD size;
  } cases[] = {
      {3, 2, 24, 24},  // 72 bits per row rounded up to 96
      {3, -2, 24, 24}, // top-down: same size
      {1, 1, 1, 4},
      {33, 1, 1, 8},
      {640, 480, 32, 640 * 480 * 4},
      {0, 100, 24, 0},
      {-2, 2, 24, 0},                            // invalid width
      {0x7FFFFFFF, 0x7FFFFFFF, 32, 0xFFFFFFFF},  // beyond 32 bits: saturated, not wrapped
      {0x10000, 0x10000, 8, 0xFFFFFFFF},         // exactly 2^32
      {1, std::numeric_limits<LONG>::min(), 32, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    const auto h = Header(c.width, c.height, c.bits);
    EXPECT_EQ(GetBitmapSize(&h), c.size);
  }
}

TEST(GetBitmapFormatSize, VideoInfoBlockSizes) {
  auto v5 = Header(1, 1, 24);
  // A longer header variant: the size must follow biSize and not the 40 bytes of the struct.
  v5.biSize = 124;
  // The sum is 48 bytes before bmiHeader, the header itself, then 4 bytes per palette entry or 12
  // for three masks. With biClrUsed 0, 8 bits mean 256 entries, or 1024 bytes, and 1 bit means 2
  // entries, or 8 bytes.
  const struct {
    BITMAPINFOHEADER header;
    LONG size;
  } cases[] = {
      {Header(1, 1, 8), 48 + 40 + 1024},
      {Header(1, 1, 32, BI_BITFIELDS), 48 + 40 + 12},
      {Header(1, 1, 16, BI_BITFIELDS), 100},
      {Header(1, 1, 24), 88},
      {Header(1, 1, 4, BI_RGB, 3), 88 + 12},
      {Header(1, 1, 1), 88 + 8},
      {Header(1, 1, 8, BI_RLE8, 256), 88 + 1024},
      {v5, 48 + 124},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(GetBitmapFormatSize(c.header), c.size);
  }
}

TEST(GetBitmapFormatSize, Preconditions) {
  auto small = Header(1, 1, 24);
  // One byte less than the smallest header accepted.
  small.biSize = 39;
  EXPECT_THROW(GetBitmapFormatSize(small), EAssertionFailed);
  EXPECT_THROW(GetBitmapFormatSize(Header(1, 1, 24, BI_RGB, 5)), EAssertionFailed);
  auto huge = Header(1, 1, 24);
  huge.biSize = 0xFFFFFFFF;  // would not fit the signed result
  EXPECT_THROW(GetBitmapFormatSize(huge), EAssertionFailed);
  // At 4 bytes an entry this palette needs 2^32 bytes, which would wrap to 0 in 32 bits.
  EXPECT_THROW(GetBitmapFormatSize(Header(1, 1, 8, BI_RGB, 0x40000000)), EAssertionFailed);
}

// The masks directly follow the 40-byte header, so they end at byte 52.
struct BitfieldsHeader {
  BITMAPINFOHEADER h;
  DWORD masks[3];
};

BitfieldsHeader Bitfields(WORD bits, DWORD r, DWORD g, DWORD b, DWORD compression = BI_BITFIELDS) {
  return BitfieldsHeader{Header(4, 4, bits, compression), {r, g, b}};
}

TEST(GetTrueColorType, ByCompressionAndMasks) {
  // Plain BI_RGB means 555 whatever the masks hold; with BI_BITFIELDS all three masks must match a
  // known set. Anything else gives GUID_NULL.
  const struct {
    const char* name;
    BitfieldsHeader header;
    GUID subtype;
  } cases[] = {
      {"rgb", Bitfields(16, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB555},
      {"555", Bitfields(16, 0x7C00, 0x03E0, 0x001F), MEDIASUBTYPE_RGB555},
      {"565", Bitfields(16, 0xF800, 0x07E0, 0x001F), MEDIASUBTYPE_RGB565},
      {"888", Bitfields(16, 0xFF0000, 0xFF00, 0xFF), GUID_NULL},
      {"other compression", Bitfields(16, 0xF800, 0x07E0, 0x001F, BI_RLE8), GUID_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetTrueColorType(&c.header.h), c.subtype);
    // With all 52 bytes available the bounded overload must agree with the unbounded one.
    EXPECT_EQ(GetTrueColorType(&c.header.h, sizeof c.header), c.subtype);
  }
  const auto masks888 = Bitfields(16, bits888[0], bits888[1], bits888[2]);
  EXPECT_EQ(GetTrueColorType(&masks888.h), GUID_NULL);
  const auto h24 = Header(4, 4, 24);
  // A depth other than 16 bits is a broken precondition here, not an unknown type.
  EXPECT_THROW(GetTrueColorType(&h24), EAssertionFailed);
  EXPECT_THROW(GetTrueColorType(nullptr), EAssertionFailed);
}

TEST(GetTrueColorType, BoundedReadNeverPassesTheBuffer) {
  // A BI_BITFIELDS header alone in a 40-byte allocation: the masks are not there.
  auto* h = static_cast<BITMAPINFOHEADER*>(::operator new(sizeof(BITMAPINFOHEADER)));
  *h = Header(4, 4, 16, BI_BITFIELDS);
  EXPECT_EQ(GetTrueColorType(h, sizeof *h), GUID_NULL);
  EXPECT_EQ(GetBitmapSubtype(h, sizeof *h), GUID_NULL);
  // One byte short of the 52 that the masks need. Since only 40 bytes are allocated, even a
  // partial mask read would show in a sanitizer build.
  EXPECT_EQ(GetTrueColorType(h, 51), GUID_NULL);
  *h = Header(4, 4, 16, BI_RGB);
  // BI_RGB needs no masks, so the header alone is enough.
  EXPECT_EQ(GetTrueColorType(h, sizeof *h), MEDIASUBTYPE_RGB555);
  ::operator delete(h);
}

TEST(GetBitmapSubtype, ByCompressionAndBitCount) {
  // BI_RGB goes by bit count and unknown counts give GUID_NULL. Compressions other than BI_RGB and
  // BI_BITFIELDS are mapped as codes, so BI_RLE8 gives FOURCCMap(1) at 8 bits.
  const struct {
    BitfieldsHeader header;
    GUID subtype;
  } cases[] = {
      {Bitfields(1, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB1},
      {Bitfields(4, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB4},
      {Bitfields(8, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB8},
      {Bitfields(16, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB555},
      {Bitfields(16, 0xF800, 0x07E0, 0x001F), MEDIASUBTYPE_RGB565},
      {Bitfields(24, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB24},
      {Bitfields(32, 0, 0, 0, BI_RGB), MEDIASUBTYPE_RGB32},
      {Bitfields(32, 1, 2, 3), MEDIASUBTYPE_RGB32},  // 32-bit masks are not examined
      {Bitfields(2, 0, 0, 0, BI_RGB), GUID_NULL},
      {Bitfields(0, 0, 0, 0, BI_RGB), GUID_NULL},
      {Bitfields(8, 0, 0, 0, BI_RLE8), FOURCCMap(1)},
      {Bitfields(4, 0, 0, 0, BI_RLE4), FOURCCMap(2)},
      {Bitfields(16, 0, 0, 0, MAKEFOURCC('Y', 'U', 'Y', '2')), MEDIASUBTYPE_YUY2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.header.h.biBitCount << " bits, compression " << c.header.h.biCompression);
    EXPECT_EQ(GetBitmapSubtype(&c.header.h), c.subtype);
  }
  EXPECT_THROW(GetBitmapSubtype(nullptr), EAssertionFailed);
}

// --- Source rectangles -------------------------------------------------------------------

struct SourceRectCase {
  // One format block to build and the rectangle expected from it; source goes to the start of the
  // block, width and height into its bitmap header.
  const char* name;
  GUID formattype;
  RECT source;
  LONG width, height;
  ULONG cbFormat;  // 0: the record's size
  RECT expected;
};

TEST(GetSourceRectFromMediaType, FromRecordOrBitmap) {
  // An empty or inverted source falls back to the bitmap size with positive sides; the most
  // negative height has no positive counterpart and becomes the maximum. The lengths 87 and 111
  // are each one byte short of the 88 and 112 byte records.
  const SourceRectCase cases[] = {
      {"vih source", FORMAT_VideoInfo, {10, 20, 330, 260}, 640, 480, 0, {10, 20, 330, 260}},
      {"vih empty source", FORMAT_VideoInfo, {0, 0, 0, 0}, 320, -240, 0, {0, 0, 320, 240}},
      {"vih inverted source", FORMAT_VideoInfo, {50, 50, 10, 60}, -320, 240, 0, {0, 0, 320, 240}},
      {"vih most negative height", FORMAT_VideoInfo, {0, 0, 0, 0}, 16, std::numeric_limits<LONG>::min(), 0,
       {0, 0, 16, std::numeric_limits<LONG>::max()}},
      {"vih too short", FORMAT_VideoInfo, {10, 20, 330, 260}, 320, 240, 87, {0, 0, 0, 0}},
      {"vih2 source", FORMAT_VideoInfo2, {1, 2, 3, 4}, 640, 480, 0, {1, 2, 3, 4}},
      {"vih2 empty source", FORMAT_VideoInfo2, {0, 0, 0, 0}, 640, 480, 0, {0, 0, 640, 480}},
      {"vih2 too short", FORMAT_VideoInfo2, {1, 2, 3, 4}, 640, 480, 111, {0, 0, 0, 0}},
      {"other format", FORMAT_WaveFormatEx, {1, 2, 3, 4}, 640, 480, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool v2 = c.formattype == FORMAT_VideoInfo2;
    const size_t size = v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    // An allocation of exactly cbFormat bytes: reading past it fails the sanitizer build.
    const size_t cb = c.cbFormat ? c.cbFormat : size;
    std::vector<BYTE> block(size);
    BITMAPINFOHEADER h = Header(c.width, c.height, 24);
    // Both records begin with the source rectangle, so one copy serves both; just the offset of
    // the bitmap header differs.
    std::memcpy(block.data(), &c.source, sizeof(RECT));
    std::memcpy(block.data() + (v2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader)),
                &h, sizeof h);
    // The full record is built first and cut afterwards, so the copies above stay within their
    // block.
    std::vector<BYTE> exact(block.begin(), block.begin() + cb);
    AM_MEDIA_TYPE mt{};
    mt.formattype = c.formattype;
    mt.cbFormat = static_cast<ULONG>(cb);
    // Borrowed from the vector, so this record must not go through FreeMediaType.
    mt.pbFormat = exact.data();
    EXPECT_EQ(GetSourceRectFromMediaType(mt), c.expected);
  }
  AM_MEDIA_TYPE none{};
  none.formattype = FORMAT_VideoInfo;
  // Claims a full record while pbFormat is null, so the length alone must not lead to a read.
  none.cbFormat = sizeof(VIDEOINFOHEADER);
  EXPECT_EQ(GetSourceRectFromMediaType(none), (RECT{0, 0, 0, 0}));
}

TEST(StretchRect, FitsImageProportionsCentred) {
  // In the first case the area is 800 by 400 and the image 4:3, so the height gives a width of
  // 533. The 267 spare pixels put the left edge at 10 + 133 = 143 and the right at 676.
  const struct {
    RECT area, image, expected;
  } cases[] = {
      {{10, 10, 810, 410}, {0, 0, 400, 300}, {143, 10, 676, 410}},  // height limits
      {{0, 0, 400, 600}, {0, 0, 400, 300}, {0, 150, 400, 450}},     // width limits
      {{0, 0, 800, 600}, {0, 0, 4, 3}, {0, 0, 800, 600}},           // same proportions
      {{0, 0, 100, 100}, {5, 5, 15, 25}, {25, 0, 75, 100}},         // image offset does not matter
      {{0, 0, 101, 51}, {0, 0, 2, 1}, {0, 0, 101, 51}},
  };
  for (const auto& c : cases) EXPECT_EQ(StretchRect(c.area, c.image), c.expected);
}

TEST(StretchRect, EmptyImageGivesEmptyRectangleAtTheCentre) {
  // The centre is (10 + 110) / 2 = 60 and (20 + 70) / 2 = 45. An image without width or height has
  // no proportions, so the result must not depend on dividing by them.
  const RECT area{10, 20, 110, 70};
  for (const RECT& image : {RECT{0, 0, 0, 10}, RECT{0, 0, 10, 0}, RECT{0, 0, 0, 0}, RECT{5, 5, 5, 5}})
    EXPECT_EQ(StretchRect(area, image), (RECT{60, 45, 60, 45}));
}

TEST(Constants, TrueColourMasksAndSubtypes) {
  // The mask arrays run red, green, blue, so index 0 is red and index 1 is green.
  EXPECT_EQ(bits555[0], 0x7C00u);
  EXPECT_EQ(bits565[1], 0x07E0u);
  EXPECT_EQ(bits888[0], 0xFF0000u);
  EXPECT_EQ(MEDIASUBTYPE_MP42, FOURCCMap(FCC("MP42")));
  EXPECT_EQ(MEDIASUBTYPE_DIVX, FOURCCMap(FCC("DIVX")));
  EXPECT_EQ(MEDIASUBTYPE_VOXWARE, FOURCCMap(WAVE_FORMAT_VOXWARE));
}

}  // namespace
