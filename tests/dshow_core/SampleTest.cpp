// Media sample properties as the framework's pins read and write them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "com/Com.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

// Each test works on one sample taken from a committed allocator with a single 1000-byte buffer,
// seen through both IMediaSample and IMediaSample2. The two interfaces share one state, so values
// set through the first are checked in the property record of the second, and records written
// through the second are checked with the getters of the first. SetUp has to size the allocator,
// then commit it, then get the buffer. TearDown releases both pointers before it compares
// task-memory block counts, so a media type the sample fails to free breaks the test.
class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               allocator_.AsOut()),
              S_OK);
    ALLOCATOR_PROPERTIES request{1, 1000, 4, 0}, actual{};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    ASSERT_EQ(allocator_->GetBuffer(&sample_, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(sample_.As(std::addressof(sample2_)), S_OK);
    liveBlocks_ = CoTaskMemLiveBlocks();
  }
  void TearDown() override {
    sample2_.Reset();
    sample_.Reset();
    // Returning the sample freed the type it carried.
    EXPECT_LE(CoTaskMemLiveBlocks(), liveBlocks_);
  }

  AM_SAMPLE2_PROPERTIES Props() {
    AM_SAMPLE2_PROPERTIES p{};
    EXPECT_EQ(sample2_->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)), S_OK);
    return p;
  }

  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMediaSample> sample_;
  ComPtr<IMediaSample2> sample2_;
  size_t liveBlocks_ = 0;
};

TEST_F(SampleTest, TimeSemantics) {
  REFERENCE_TIME start = -1, stop = -1;
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  // One SetTime call and its outcome: get is the expected GetTime result, and flags the expected
  // state of the two time bits in the property record.
  struct Case {
    bool setStart, setStop;
    REFERENCE_TIME start, stop;
    HRESULT get;
    REFERENCE_TIME wantStart, wantStop;
    DWORD flags;
  };
  // All rows run on the same sample, so the two rows without a start time also show that the times
  // of the row before are cleared. A start without a stop reads back as a stop one unit later: 300
  // gives 301.
  const Case cases[] = {
      {true, true, 100, 200, S_OK, 100, 200, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID},
      {true, false, 300, 0, VFW_S_NO_STOP_TIME, 300, 301, AM_SAMPLE_TIMEVALID},
      {true, true, -50, -10, S_OK, -50, -10, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID},
      {false, false, 0, 0, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0, 0},
      {false, true, 0, 5, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0, 0},  // a stop time alone is no time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.stop);
    REFERENCE_TIME s = c.start, e = c.stop;
    ASSERT_EQ(sample_->SetTime(c.setStart ? &s : nullptr, c.setStop ? &e : nullptr), S_OK);
    start = stop = 0;
    EXPECT_EQ(sample_->GetTime(&start, &stop), c.get);
    // VFW_S_NO_STOP_TIME is a success code, so the start-only row still has its times compared.
    if (SUCCEEDED(c.get)) {
      EXPECT_EQ(start, c.wantStart);
      EXPECT_EQ(stop, c.wantStop);
    }
    EXPECT_EQ(Props().dwSampleFlags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID), c.flags);
  }
}

TEST_F(SampleTest, MediaTimeSemantics) {
  LONGLONG start = 0, stop = 0;
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG s = 7, e = 9;
  // Media times come as a pair: a start alone is refused, unlike in SetTime, while two null
  // pointers clear them.
  EXPECT_EQ(sample_->SetMediaTime(&s, nullptr), E_POINTER);
  EXPECT_EQ(sample_->SetMediaTime(&s, &e), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(stop, 9);
  EXPECT_EQ(sample_->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(SampleTest, FlagSemantics) {
  // Member pointers let one loop drive the three setter and getter pairs, each matched with its
  // bit in the property record.
  struct Flag {
    HRESULT (IMediaSample::*set)(BOOL);
    HRESULT (IMediaSample::*is)();
    DWORD bit;
  };
  const Flag flags[] = {
      {&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint, AM_SAMPLE_SPLICEPOINT},
      {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll, AM_SAMPLE_PREROLL},
      {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity, AM_SAMPLE_DATADISCONTINUITY},
  };
  IMediaSample* s = sample_.Get();
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.bit);
    // S_FALSE also counts as success, so the getters are compared with exact codes instead of
    // SUCCEEDED.
    EXPECT_EQ((s->*f.is)(), S_FALSE);
    EXPECT_EQ((s->*f.set)(-1), S_OK);  // the platform's TRUE
    EXPECT_EQ((s->*f.is)(), S_OK);
    EXPECT_EQ(Props().dwSampleFlags & f.bit, f.bit);
    EXPECT_EQ((s->*f.set)(2), S_OK);  // any non-zero value is true
    EXPECT_EQ((s->*f.is)(), S_OK);
    EXPECT_EQ((s->*f.set)(FALSE), S_OK);
    EXPECT_EQ((s->*f.is)(), S_FALSE);
    EXPECT_EQ(Props().dwSampleFlags & f.bit, 0u);
  }
}

TEST_F(SampleTest, ActualDataLengthBoundedBySize) {
  const LONG size = sample_->GetSize();
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(sample_->SetActualDataLength(0), S_OK);
  EXPECT_EQ(sample_->GetActualDataLength(), 0);
  EXPECT_EQ(sample_->SetActualDataLength(size), S_OK);
  // Valid lengths run from 0 to the buffer size. Here 1001 and -1 fail with different codes, and
  // the last check shows that neither refused call replaced the stored 1000.
  EXPECT_EQ(sample_->SetActualDataLength(size + 1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample_->SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(sample_->GetActualDataLength(), size);
}

TEST_F(SampleTest, MediaTypeIsCopiedBothWays) {
  // Starting from a non-null junk pointer proves that GetMediaType itself writes null when there
  // is no type.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(sample_->GetMediaType(nullptr), E_POINTER);

  BYTE format[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.lSampleSize = 4;
  mt.cbFormat = sizeof format;
  mt.pbFormat = format;
  ASSERT_EQ(sample_->SetMediaType(&mt), S_OK);
  format[0] = 99;  // the sample holds its own copy
  EXPECT_EQ(Props().dwSampleFlags & AM_SAMPLE_TYPECHANGED, static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));

  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(got->lSampleSize, 4u);
  ASSERT_EQ(got->cbFormat, sizeof format);
  EXPECT_NE(got->pbFormat, format);
  EXPECT_EQ(got->pbFormat[0], 1);
  EXPECT_EQ(got->pbFormat[11], 12);
  // The caller owns both blocks. The format block goes first, because its address is stored in the
  // structure freed next.
  CoTaskMemFree(got->pbFormat);
  CoTaskMemFree(got);

  // A null type removes the stored one and clears the type-changed flag with it.
  ASSERT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(Props().dwSampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
}

TEST_F(SampleTest, GetMediaTypeReportsAllocationFailure) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  ASSERT_EQ(sample_->SetMediaType(&mt), S_OK);
  // Failure is switched on only after SetMediaType has made its copy, and off again before the
  // checks end, so that just GetMediaType meets it.
  CoTaskMemFailAfter(0);
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample_->GetMediaType(&got), E_OUTOFMEMORY);
  CoTaskMemFailClear();
  EXPECT_EQ(got, nullptr);
}

TEST_F(SampleTest, PropertiesRecordUsesThisBuildsLayout) {
  REFERENCE_TIME start = 5, stop = 6;
  sample_->SetTime(&start, &stop);
  sample_->SetActualDataLength(33);
  const AM_SAMPLE2_PROPERTIES p = Props();
  EXPECT_EQ(p.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
  EXPECT_EQ(p.lActual, 33);
  EXPECT_EQ(p.tStart, 5);
  EXPECT_EQ(p.tStop, 6);
  EXPECT_EQ(p.dwStreamId, AM_STREAM_MEDIA);
  EXPECT_EQ(p.pMediaType, nullptr);
  BYTE* buffer = nullptr;
  sample_->GetPointer(&buffer);
  EXPECT_EQ(p.pbBuffer, buffer);
  EXPECT_EQ(p.cbBuffer, sample_->GetSize());

  // A partial read covers only the leading fields and says how much it wrote.
  AM_SAMPLE2_PROPERTIES head;
  // The 0xEE fill makes bytes that the call leaves alone recognisable afterwards.
  std::memset(&head, 0xEE, sizeof head);
  // The offset of tStart equals the size of all fields before it, so lActual is still covered and
  // tStart is the first one left out.
  const DWORD headSize = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
  ASSERT_EQ(sample2_->GetProperties(headSize, reinterpret_cast<BYTE*>(&head)), S_OK);
  EXPECT_EQ(head.cbData, headSize);
  EXPECT_EQ(head.lActual, 33);
  EXPECT_EQ(head.tStart, static_cast<REFERENCE_TIME>(0xEEEEEEEEEEEEEEEEull));  // untouched
  EXPECT_EQ(sample2_->GetProperties(sizeof head + 1, reinterpret_cast<BYTE*>(&head)), E_INVALIDARG);
  EXPECT_EQ(sample2_->GetProperties(sizeof head, nullptr), E_POINTER);
}

TEST_F(SampleTest, SetPropertiesAppliesCoveredFields) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  AM_SAMPLE2_PROPERTIES p = Props();
  p.dwTypeSpecificFlags = 0x1234;
  p.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED;
  p.lActual = 10;
  p.tStart = 1000;
  p.tStop = 2000;
  // Goes with AM_SAMPLE_TYPECHANGED above: that flag with a null type is refused with E_POINTER.
  p.pMediaType = &mt;
  // Everything up to the type: the framework's copy of an input sample's properties.
  ASSERT_EQ(sample2_->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<BYTE*>(&p)), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample_->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(stop, 2000);
  EXPECT_EQ(sample_->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample_->GetActualDataLength(), 10);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  EXPECT_EQ(got->majortype, MEDIATYPE_Video);
  // The type was set without a format block, so freeing the structure is enough.
  CoTaskMemFree(got);

  // Reading the record back and writing it again keeps the sample's own type.
  AM_SAMPLE2_PROPERTIES back = Props();
  EXPECT_EQ(back.dwTypeSpecificFlags, 0x1234u);
  ASSERT_NE(back.pMediaType, nullptr);
  // The record passes the sample the type it already holds, so replacing the type must not lose
  // it.
  ASSERT_EQ(sample2_->SetProperties(sizeof back, reinterpret_cast<BYTE*>(&back)), S_OK);
  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  EXPECT_EQ(got->majortype, MEDIATYPE_Video);
  CoTaskMemFree(got);

  // Only the flags: times that the record does not carry are dropped with their flags.
  AM_SAMPLE2_PROPERTIES flagsOnly{};
  flagsOnly.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_PREROLL;
  // The size ends just before lActual, so the record claims a valid time without carrying one. The
  // missing type-changed flag likewise drops the stored type.
  ASSERT_EQ(sample2_->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, lActual), reinterpret_cast<BYTE*>(&flagsOnly)),
            S_OK);
  EXPECT_EQ(sample_->IsPreroll(), S_OK);
  EXPECT_EQ(sample_->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(sample_->GetActualDataLength(), 10);  // not covered: unchanged
}

TEST_F(SampleTest, SetPropertiesRefusesBadRecordsWithoutChanges) {
  // A length of 7 differs from every length in the table, so a partly applied record would show.
  sample_->SetActualDataLength(7);
  const AM_SAMPLE2_PROPERTIES good = Props();
  // The edit turns a good record into a bad one, size is the length passed to SetProperties, and
  // hr is the expected refusal.
  struct Case {
    const char* what;
    DWORD size;
    void (*edit)(AM_SAMPLE2_PROPERTIES&);
    HRESULT hr;
  };
  const Case cases[] = {
      {"too short for the flags", offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), [](AM_SAMPLE2_PROPERTIES&) {},
       E_INVALIDARG},
      {"longer than the record", sizeof(AM_SAMPLE2_PROPERTIES) + 4, [](AM_SAMPLE2_PROPERTIES&) {}, E_INVALIDARG},
      {"length beyond the buffer", sizeof(AM_SAMPLE2_PROPERTIES), [](AM_SAMPLE2_PROPERTIES& p) { p.lActual = 1001; },
       VFW_E_BUFFER_OVERFLOW},
      {"negative length", sizeof(AM_SAMPLE2_PROPERTIES), [](AM_SAMPLE2_PROPERTIES& p) { p.lActual = -2; },
       E_INVALIDARG},
      {"another buffer", sizeof(AM_SAMPLE2_PROPERTIES), [](AM_SAMPLE2_PROPERTIES& p) { p.pbBuffer += 1; },
       E_INVALIDARG},
      {"another size", sizeof(AM_SAMPLE2_PROPERTIES), [](AM_SAMPLE2_PROPERTIES& p) { p.cbBuffer = 5; }, E_INVALIDARG},
      {"type change without a type", sizeof(AM_SAMPLE2_PROPERTIES),
       [](AM_SAMPLE2_PROPERTIES& p) {
         p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
         p.pMediaType = nullptr;
       },
       E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AM_SAMPLE2_PROPERTIES p = good;
    // Preroll is off in the sample and on in every record, so finding it still off proves that the
    // flags were not applied before the refusal.
    p.dwSampleFlags |= AM_SAMPLE_PREROLL;
    c.edit(p);
    // Eight spare bytes keep the case that claims sizeof + 4 within the allocation.
    std::vector<BYTE> bytes(sizeof p + 8);
    std::memcpy(bytes.data(), &p, sizeof p);
    EXPECT_EQ(sample2_->SetProperties(c.size, bytes.data()), c.hr);
    EXPECT_EQ(sample_->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample_->GetActualDataLength(), 7);
  }
}

}  // namespace
