// A renderer for the tests: accepts video of one uncompressed subtype (RGB32 unless told
// otherwise) or 16-bit PCM audio, renders at once
// (the graphs run without a clock) and records each sample's times, the first sample's
// bytes (every sample's when asked), the segment start, flushes and end of stream.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Kinetra/BaseClass/Renderer.h"
#include "dshow/Uuids.h"

namespace media_test {

inline constexpr GUID CLSID_TestSink = MakeGuid("{5C0D7A61-3E2B-4F19-9A8D-6E4B2C1F0A77}");

struct SampleRecord {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false;
  LONG length = 0;
  const BYTE* data = nullptr;  // the sample's buffer
  bool readOnly = false;       // the input's allocator was given read-only
};

class TTestSink final : public TBCBaseRenderer {
 public:
  explicit TTestSink(bool video, REFGUID videoSubtype = MEDIASUBTYPE_RGB32, bool keepEverySample = false);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT RenderSampleData(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;

  // Waits until end of stream arrived (true) or the time-out passed.
  bool WaitForEnd(int seconds);
  // Waits until at least count samples were rendered since the last flush.
  bool WaitForSamples(size_t count, int seconds);
  std::vector<SampleRecord> Samples();
  std::vector<BYTE> FirstSample();
  // The bytes of every sample since the last flush (kept when the sink was made so).
  std::vector<std::vector<BYTE>> EverySample();
  AM_MEDIA_TYPE ConnectedType();  // shallow copy: the format block stays the pin's
  REFERENCE_TIME SegmentStart();
  int Flushes();

 private:
  const bool FVideo;
  const GUID FVideoSubtype;
  const bool FKeepEvery;
  std::mutex FLockRecords;
  std::condition_variable FChanged;
  std::vector<SampleRecord> FSamples;
  std::vector<BYTE> FFirst;
  std::vector<std::vector<BYTE>> FEvery;
  bool FEnded = false;
  int FFlushes = 0;
};

}  // namespace media_test
