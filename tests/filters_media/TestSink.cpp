/*
 * Records what a stream delivers and lets a test wait for it. CheckMediaType decides what may
 * connect; after that each rendered sample adds a record, the end of the stream sets a flag, and a
 * flush clears all but the flush count. FLockRecords guards this state between the delivering
 * thread and the test, and FChanged wakes the waiting calls. The records and bytes are returned as
 * copies, so a test can read them while samples still arrive.
 */
#include "TestSink.h"

#include <chrono>

#include "dshow/Uuids.h"

namespace media_test {

TTestSink::TTestSink(bool video, REFGUID videoSubtype, bool keepEverySample)
    : TBCBaseRenderer(CLSID_TestSink, "Test sink", nullptr, nullptr),
      FVideo(video),
      FVideoSubtype(videoSubtype),
      FKeepEvery(keepEverySample) {}

HRESULT TTestSink::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (FVideo)
    return mt->majortype == MEDIATYPE_Video && mt->subtype == FVideoSubtype && mt->formattype == FORMAT_VideoInfo &&
                   mt->cbFormat >= sizeof(VIDEOINFOHEADER)
               ? S_OK
               : E_FAIL;
  // The size test stands before the cast, so that wBitsPerSample is not read from a block too
  // short to hold it.
  return mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM && mt->formattype == FORMAT_WaveFormatEx &&
                 mt->cbFormat >= sizeof(WAVEFORMATEX) &&
                 reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->wBitsPerSample == 16
             ? S_OK
             : E_FAIL;
}

HRESULT TTestSink::SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }

HRESULT TTestSink::RenderSampleData(IMediaSample* sample) {
  SampleRecord r;
  r.timed = SUCCEEDED(sample->GetTime(&r.start, &r.stop));
  r.length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // Good only for comparing buffer addresses: the buffer may be reused once the sample is
  // released, so bytes to be read later are copied below.
  r.data = data;
  r.readOnly = InputPin()->IsReadOnly();
  std::lock_guard guard(FLockRecords);
  // Must come before the push_back, since an empty list is what marks the first sample after the
  // start or a flush.
  if (FSamples.empty()) FFirst.assign(data, data + r.length);
  if (FKeepEvery) FEvery.emplace_back(data, data + r.length);
  FSamples.push_back(r);
  FChanged.notify_all();
  return S_OK;
}

HRESULT TTestSink::EndOfStream() {
  {
    // The block ends the lock before the base class is called, so its code does not run under
    // FLockRecords.
    std::lock_guard guard(FLockRecords);
    FEnded = true;
  }
  FChanged.notify_all();
  return TBCBaseRenderer::EndOfStream();
}

HRESULT TTestSink::BeginFlush() {
  {
    std::lock_guard guard(FLockRecords);
    FSamples.clear();
    FFirst.clear();
    FEvery.clear();
    FEnded = false;
    ++FFlushes;
  }
  return TBCBaseRenderer::BeginFlush();
}

bool TTestSink::WaitForEnd(int seconds) {
  std::unique_lock guard(FLockRecords);
  // The condition is tested before sleeping, so an end that has already arrived returns at once.
  return FChanged.wait_for(guard, std::chrono::seconds(seconds), [&] { return FEnded; });
}

bool TTestSink::WaitForSamples(size_t count, int seconds) {
  std::unique_lock guard(FLockRecords);
  return FChanged.wait_for(guard, std::chrono::seconds(seconds), [&] { return FSamples.size() >= count; });
}

std::vector<SampleRecord> TTestSink::Samples() {
  std::lock_guard guard(FLockRecords);
  return FSamples;
}

std::vector<BYTE> TTestSink::FirstSample() {
  std::lock_guard guard(FLockRecords);
  return FFirst;
}

std::vector<std::vector<BYTE>> TTestSink::EverySample() {
  std::lock_guard guard(FLockRecords);
  return FEvery;
}

AM_MEDIA_TYPE TTestSink::ConnectedType() { return *GetPin(0)->GetCurrentMediaType(); }

REFERENCE_TIME TTestSink::SegmentStart() { return GetPin(0)->FStart; }

int TTestSink::Flushes() {
  std::lock_guard guard(FLockRecords);
  return FFlushes;
}

}  // namespace media_test
