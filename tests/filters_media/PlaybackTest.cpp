// Graphs of file source, splitter, decoder and a test sink: decoded frames and audio with
// increasing times, known pixels, seeking while running, a truncated file, non-media.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <iostream>

#include "Fixtures.h"
#include "MediaUtil.h"
#include "MemorySource.h"
#include "TestSink.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "dshow/Qedit.h"

namespace media_test {
namespace {

// Reference times count units of 100 ns, so one second is ten million of them.
constexpr REFERENCE_TIME kSecond = 10000000;

// The destructor stops the graph before the members release their references, so a test that
// leaves early through an ASSERT still ends streaming while the sink exists.
struct Playback {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source, splitter;
  ComPtr<IBaseFilter> sinkFilter;
  TTestSink* sink = nullptr;  // owned through sinkFilter
  // Result of the last connection Build tried; the tests judge it themselves, since one of them
  // expects a failure.
  HRESULT built = E_FAIL;

  ~Playback() {
    // The graph is null when Build gave up before creating it.
    if (graph) {
      ComPtr<IMediaControl> control;
      if (SUCCEEDED(Query(graph.Get(), std::addressof(control)))) control->Stop();
    }
  }
};

// Builds source -> splitter -> (decoder by intelligent connect) -> sink for the first
// stream of the sink's kind, without a clock.
void Build(Playback& p, Fixture f, bool video, REFGUID videoSubtype = MEDIASUBTYPE_RGB32) {
  const std::string path = FixturePath(f);
  // A failed ASSERT only returns from this function, so callers wrap Build in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, p.graph.AsOut()),
            S_OK);
  ASSERT_EQ(p.graph->AddSourceFilter(Utf8ToUtf16(path).c_str(), u"Source", &p.source), S_OK);
  CLSID clsid{};
  p.source->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_AsyncReader);
  p.splitter = Create(CLSID_Splitter);
  ASSERT_TRUE(p.splitter);
  ASSERT_EQ(p.graph->AddFilter(p.splitter.Get(), u"Splitter"), S_OK);
  // Connected directly, so that no other filter can come between source and splitter. The result
  // is kept rather than asserted: a file the splitter refuses shows up here, and Build then
  // returns with no sink made.
  p.built = p.graph->ConnectDirect(PinsOf(p.source.Get(), PINDIR_OUTPUT).at(0).Get(),
                                   PinsOf(p.splitter.Get(), PINDIR_INPUT).at(0).Get(), nullptr);
  if (FAILED(p.built)) return;
  p.sink = new TTestSink(video, videoSubtype);
  // This query gives sinkFilter the reference that keeps the new sink alive; p.sink is a plain
  // pointer for the test's own calls and is valid only as long as sinkFilter holds on.
  ASSERT_EQ(p.sink->NonDelegatingQueryInterface(IID_IBaseFilter, p.sinkFilter.AsOut()), S_OK);
  ASSERT_EQ(p.graph->AddFilter(p.sinkFilter.Get(), u"Sink"), S_OK);
  ComPtr<IMediaFilter> timing;
  ASSERT_EQ(Query(p.graph.Get(), std::addressof(timing)), S_OK);
  // Without a clock no filter has a time to wait for, so a clip runs as fast as it is read and
  // decoded.
  ASSERT_EQ(timing->SetSyncSource(nullptr), S_OK);
  // Replaces the success left by the first connection, so that a file with no stream of the wanted
  // kind counts as a failure.
  p.built = VFW_E_CANNOT_CONNECT;
  for (const ComPtr<IPin>& out : PinsOf(p.splitter.Get(), PINDIR_OUTPUT)) {
    AM_MEDIA_TYPE mt = FirstType(out.Get());
    const bool match = mt.majortype == (video ? MEDIATYPE_Video : MEDIATYPE_Audio);
    // The type's format block belongs to the caller and must be freed on both paths, hence before
    // the continue.
    FreeMediaTypeContents(mt);
    if (!match) continue;
    // Connect may insert a decoder, which ConnectDirect would not. Only the first stream of the
    // kind is tried, and its result is final.
    p.built = p.graph->Connect(out.Get(), PinsOf(p.sinkFilter.Get(), PINDIR_INPUT).at(0).Get());
    return;
  }
}

// Run may answer S_FALSE while filters are still changing state, so callers test with SUCCEEDED
// and not for S_OK.
HRESULT Play(Playback& p) {
  ComPtr<IMediaControl> control;
  const HRESULT hr = Query(p.graph.Get(), std::addressof(control));
  return FAILED(hr) ? hr : control->Run();
}

// Starts must grow strictly, so a repeated time fails too. A sample's stop may lie beyond the next
// start; only its own start has to come before it. An untimed sample ends the check, since its
// times would mean nothing.
void ExpectIncreasing(const std::vector<SampleRecord>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(samples[i].timed) << i;
    EXPECT_LT(samples[i].start, samples[i].stop) << i;
    if (i > 0) {
      EXPECT_GT(samples[i].start, samples[i - 1].start) << i;
    }
  }
}

TEST(Playback, DecodesVideoOfEveryContainer) {
  for (Fixture f : {Fixture::Mp4, Fixture::Avi, Fixture::Mkv}) {
    SCOPED_TRACE(FixturePath(f));
    Playback p;
    ASSERT_NO_FATAL_FAILURE(Build(p, f, true));
    ASSERT_EQ(p.built, S_OK);
    ASSERT_TRUE(SUCCEEDED(Play(p)));
    ASSERT_TRUE(p.sink->WaitForEnd(60));
    const std::vector<SampleRecord> frames = p.sink->Samples();
    // The bounds fit 2 s at 25 frames a second: 50 frames, give or take two, the last of them
    // starting at 49 x 0.04 = 1.96 s.
    EXPECT_GE(frames.size(), 48u);
    EXPECT_LE(frames.size(), 52u);
    ExpectIncreasing(frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.front().start, kSecond / 10);
    EXPECT_NEAR(double(frames.back().start), 1.96 * kSecond, 0.1 * kSecond);
    for (const SampleRecord& r : frames) {
      // RGB32 takes four bytes a pixel, so each frame has 307200 bytes.
      EXPECT_EQ(r.length, 320 * 240 * 4);
    }
  }
}

TEST(Playback, DecodesAudioOfEveryContainer) {
  for (Fixture f : {Fixture::Mp4, Fixture::Avi, Fixture::Wav, Fixture::Mkv, Fixture::Mp3}) {
    SCOPED_TRACE(FixturePath(f));
    Playback p;
    ASSERT_NO_FATAL_FAILURE(Build(p, f, false));
    ASSERT_EQ(p.built, S_OK);
    ASSERT_TRUE(SUCCEEDED(Play(p)));
    ASSERT_TRUE(p.sink->WaitForEnd(60));
    const std::vector<SampleRecord> blocks = p.sink->Samples();
    ASSERT_FALSE(blocks.empty());
    ExpectIncreasing(blocks);
    LONGLONG bytes = 0;
    // Block sizes differ between decoders, so only their sum is compared. One second is 44100 x 4
    // = 176400 bytes, which lets totals from 335160 to 370440 pass.
    for (const SampleRecord& r : blocks) bytes += r.length;
    // 2 s of 44.1 kHz stereo 16-bit, give or take the encoders' padding.
    EXPECT_NEAR(double(bytes) / (44100 * 4), 2.0, 0.1);
  }
}

TEST(Playback, DecodedPictureHasTheSourceColours) {
  Playback p;
  ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Red, true));
  ASSERT_EQ(p.built, S_OK);
  const AM_MEDIA_TYPE mt = p.sink->ConnectedType();
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  ASSERT_EQ(vih->bmiHeader.biWidth, 320);
  ASSERT_EQ(vih->bmiHeader.biHeight, 240);  // bottom-up RGB32
  ASSERT_TRUE(SUCCEEDED(Play(p)));
  ASSERT_TRUE(p.sink->WaitForEnd(60));
  const std::vector<BYTE> frame = p.sink->FirstSample();
  ASSERT_EQ(frame.size(), size_t(320 * 240 * 4));
  // Samples the corners, the middles of the edges and the centre. The picture is one flat colour,
  // so the order of the rows does not matter here.
  for (size_t y : {0u, 120u, 239u}) {
    for (size_t x : {0u, 160u, 319u}) {
      // Rows follow each other without padding, as 320 x 4 is a multiple of four; the centre pixel
      // starts at (120 x 320 + 160) x 4 = 154240.
      const BYTE* px = &frame[(y * 320 + x) * 4];
      EXPECT_NEAR(px[2], 255, 12) << x << "," << y;  // red
      EXPECT_LE(px[1], 12) << x << "," << y;         // green
      EXPECT_LE(px[0], 12) << x << "," << y;         // blue
    }
  }
}

TEST(Playback, DecoderConvertsToEveryOutputFormat) {
  struct Format {
    const GUID* subtype;
    const char* name;
    int bytesPerPixel;
    // The pixel at the frame's centre of a red picture, as the format stores it.
    std::vector<int> red;
  };
  const Format formats[] = {
      {&MEDIASUBTYPE_RGB24, "RGB24", 3, {0, 0, 255}},           // B, G, R
      {&MEDIASUBTYPE_RGB555, "RGB555", 2, {0x00, 0x7C}},        // 0x7C00, little-endian
      {&MEDIASUBTYPE_RGB565, "RGB565", 2, {0x00, 0xF8}},        // 0xF800
      {&MEDIASUBTYPE_YUY2, "YUY2", 2, {81, 90, 81, 240}},       // Y0 U Y1 V of BT.601 red
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    Playback p;
    // The subtype goes to the sink, so the decoder has to convert to it for the connection to
    // succeed.
    ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Red, true, *f.subtype));
    ASSERT_EQ(p.built, S_OK);
    ASSERT_TRUE(SUCCEEDED(Play(p)));
    ASSERT_TRUE(p.sink->WaitForEnd(60));
    const std::vector<BYTE> frame = p.sink->FirstSample();
    // Rows of 960 or 640 bytes are already multiples of four, so no format here adds padding and
    // the size is exact.
    ASSERT_EQ(frame.size(), size_t(320 * 240 * f.bytesPerPixel));
    // Column 160 is even, so in YUY2 this offset is the start of a Y0 U Y1 V group; an odd column
    // would begin at Y1 and the expected bytes would not line up.
    const size_t centre = (120 * 320 + 160) * size_t(f.bytesPerPixel);
    for (size_t i = 0; i < f.red.size(); ++i) {
      // 5-bit channels lose the low bits; the others come within the codec's tolerance.
      const int tolerance = f.bytesPerPixel == 2 && f.red.size() == 2 ? (i == 0 ? 0x21 : 4) : 10;
      EXPECT_NEAR(frame[centre + i], f.red[i], tolerance) << i;
    }
  }
}

TEST(Playback, TestPictureIsUprightInBottomUpFrames) {
  // testsrc has its colour bars across the top and a gradient/black band at the bottom;
  // a bottom-up RGB32 frame stores the bottom row first. Compare with the tool's own
  // decode of the first frame, flipped.
  Playback p;
  ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Mp4, true));
  ASSERT_EQ(p.built, S_OK);
  ASSERT_TRUE(SUCCEEDED(Play(p)));
  ASSERT_TRUE(p.sink->WaitForEnd(60));
  const std::vector<BYTE> frame = p.sink->FirstSample();
  ASSERT_EQ(frame.size(), size_t(320 * 240 * 4));
  const std::string reference = FixturePath(Fixture::Mp4) + ".bgra";
  // The bgra layout has the byte order of RGB32, so the two frames compare byte by byte. The -y
  // option overwrites the reference file left by an earlier run, where ffmpeg would otherwise
  // refuse.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + FixturePath(Fixture::Mp4) +
                              "' -frames:v 1 -f rawvideo -pix_fmt bgra '" + reference + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<BYTE> expected = FileBytes(reference);
  ASSERT_EQ(expected.size(), frame.size());
  long long diff = 0, count = 0;
  for (size_t y = 0; y < 240; ++y)
    for (size_t x = 0; x < 320 * 4; ++x) {
      // The fourth byte is skipped: it is alpha in the reference but unused in RGB32, so it may
      // differ without meaning anything.
      if (x % 4 == 3) continue;
      // Row 0 of the reference, its top, is compared with row 239 of the frame, the last one
      // stored.
      diff += std::abs(int(frame[(239 - y) * 320 * 4 + x]) - int(expected[y * 320 * 4 + x]));
      ++count;
    }
  // The mean runs over 320 x 240 x 3 = 230400 values; it leaves room for two decoders rounding
  // colours differently.
  EXPECT_LT(double(diff) / double(count), 6.0);  // mean error per channel
}

TEST(Playback, SeekWhileRunningRestartsFromThePosition) {
  Playback p;
  ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Mp4, true));
  ASSERT_EQ(p.built, S_OK);
  ASSERT_TRUE(SUCCEEDED(Play(p)));
  // Waiting for three frames makes sure the seek meets a stream already under way, so that it has
  // something to flush.
  ASSERT_TRUE(p.sink->WaitForSamples(3, 60));
  ComPtr<IMediaSeeking> seeking;
  // The seek is asked of the sink and not of the graph, so it has to travel up through the decoder
  // to the splitter.
  ASSERT_EQ(Query(p.sinkFilter.Get(), std::addressof(seeking)), S_OK);
  LONGLONG target = kSecond;
  // Only the start moves; AM_SEEKING_NoPositioning leaves the stop position as it was.
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(p.sink->WaitForEnd(60));
  EXPECT_GE(p.sink->Flushes(), 1);
  EXPECT_EQ(p.sink->SegmentStart(), kSecond);
  // The checks below need the records from before the flush to be gone: three old frames would
  // break the increasing order and push the count over 26.
  const std::vector<SampleRecord> frames = p.sink->Samples();
  ASSERT_FALSE(frames.empty());
  ExpectIncreasing(frames);
  // Frames from 1.0 s on (times relative to the segment), none of the lead-in.
  EXPECT_GE(frames.front().start, 0);
  EXPECT_LT(frames.front().start, kSecond / 10);
  // One second is left of the clip, about 25 frames.
  EXPECT_GE(frames.size(), 23u);
  EXPECT_LE(frames.size(), 26u);
}

TEST(Playback, GraphSeekOfBothStreamsSeeksTheFileOnce) {
  Playback p;
  ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Mp4, true));
  ASSERT_EQ(p.built, S_OK);
  // A second sink on the audio stream.
  auto* audio = new TTestSink(false);
  ComPtr<IBaseFilter> audioFilter;
  ASSERT_EQ(audio->NonDelegatingQueryInterface(IID_IBaseFilter, audioFilter.AsOut()), S_OK);
  ASSERT_EQ(p.graph->AddFilter(audioFilter.Get(), u"Audio sink"), S_OK);
  // Output 1 is taken to be the audio stream; if it were not, the connection to an audio sink
  // would fail here.
  ASSERT_EQ(p.graph->Connect(PinsOf(p.splitter.Get(), PINDIR_OUTPUT).at(1).Get(),
                             PinsOf(audioFilter.Get(), PINDIR_INPUT).at(0).Get()),
            S_OK);
  ASSERT_TRUE(SUCCEEDED(Play(p)));
  // Both streams must be flowing before the seek, or a sink could miss the flush that is counted
  // below.
  ASSERT_TRUE(p.sink->WaitForSamples(3, 60));
  ASSERT_TRUE(audio->WaitForSamples(3, 60));
  ComPtr<IMediaSeeking> seeking;
  // The graph hands a seek to its renderers, so the same request reaches the splitter once through
  // each stream.
  ASSERT_EQ(Query(p.graph.Get(), std::addressof(seeking)), S_OK);
  LONGLONG target = kSecond / 2;
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(p.sink->WaitForEnd(60));
  ASSERT_TRUE(audio->WaitForEnd(60));
  // Exactly one flush for each sink shows that the second request did not restart the streams
  // again.
  EXPECT_EQ(p.sink->Flushes(), 1);
  EXPECT_EQ(audio->Flushes(), 1);
  EXPECT_EQ(p.sink->SegmentStart(), kSecond / 2);
  EXPECT_EQ(audio->SegmentStart(), kSecond / 2);
  const std::vector<SampleRecord> frames = p.sink->Samples();
  // At 0.04 s a frame, 0.5 s falls between frames 12 and 13 counted from zero, which leaves 37 or
  // 38 of the 50; the bounds add one either way.
  EXPECT_GE(frames.size(), 36u);
  EXPECT_LE(frames.size(), 39u);
  LONGLONG bytes = 0;
  for (const SampleRecord& r : audio->Samples()) bytes += r.length;
  // The remaining 1.5 s of audio is 264600 bytes.
  EXPECT_NEAR(double(bytes) / (44100 * 4), 1.5, 0.1);
}

TEST(Playback, TruncatedFilePlaysWhatItHasAndEnds) {
  for (bool video : {true, false}) {
    Playback p;
    ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Truncated, video));
    ASSERT_EQ(p.built, S_OK);
    ASSERT_TRUE(SUCCEEDED(Play(p)));
    ASSERT_TRUE(p.sink->WaitForEnd(60));
    const std::vector<SampleRecord> samples = p.sink->Samples();
    EXPECT_FALSE(samples.empty());
    ExpectIncreasing(samples);
    // No error event: the end of the data is a normal end.
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(Query(p.graph.Get(), std::addressof(events)), S_OK);
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    // A timeout of 0 takes only the events already queued and ends the loop when there are none.
    // Each event's parameters are freed after use, as some codes carry allocated ones.
    while (events->GetEvent(&code, &a, &b, 0) == S_OK) {
      EXPECT_NE(code, EC_ERRORABORT);
      events->FreeEventParams(code, a, b);
    }
  }
}

TEST(Playback, RenderFileBuildsSourceSplitterDecodersAndRenderers) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()), S_OK);
  ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(FixturePath(Fixture::Mp4)).c_str(), nullptr), S_OK);
  std::vector<CLSID> classes;
  const TFilterList filters(graph.Get());
  for (int i = 0; i < filters.GetCount(); ++i) {
    CLSID clsid{};
    filters.GetFilter(i)->GetClassID(&clsid);
    classes.push_back(clsid);
  }
  auto has = [&](REFCLSID c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
  EXPECT_TRUE(has(CLSID_AsyncReader));
  EXPECT_TRUE(has(CLSID_Splitter));
  EXPECT_TRUE(has(CLSID_VideoDecoder));
  EXPECT_TRUE(has(CLSID_AudioDecoder));
  // The count catches extra filters that the four checks above would let through.
  EXPECT_EQ(classes.size(), 6u);  // and a video and an audio renderer

  // It plays to the end on the graph's clock.
  EXPECT_EQ(PlayToCompletion(graph.Get()), EC_COMPLETE);

  // Runs on the same graph, now stopped, so the failure has to be reported even though working
  // filters are already in place.
  EXPECT_TRUE(FAILED(graph->RenderFile(Utf8ToUtf16(FixturePath(Fixture::Random)).c_str(), nullptr)));
}

// 500 Pause/Run/Stop cycles with seeks, on the real system graph while it streams: every
// call returns, and a watchdog fails the test instead of letting a deadlock hang it.
TEST(Playback, StateChangesAndSeeksWhileStreamingEndWithoutAHang) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()), S_OK);
  ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(FixturePath(Fixture::Mp4)).c_str(), nullptr), S_OK);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
  constexpr int kCycles = 500;
  // The cycles run on their own thread so that this one can time them. The result is the index of
  // the first cycle with a failing call, or kCycles, so a failed comparison names the cycle.
  auto cycles = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCycles; ++i) {
      if (FAILED(control->Pause())) return i;
      // Seeks go from 0 to 1.8 s in steps of 0.1 s: cycle 25 gives 25 % 19 = 6, thus 0.6 s.
      REFERENCE_TIME position = (i % 19) * kSecond / 10;
      if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning)))
        return i;
      // Odd cycles stay paused, so Stop is tried from both states.
      if (i % 2 == 0 && FAILED(control->Run())) return i;
      // A second seek in every third cycle, between 0 and 1.2 s, meets a running graph when i is a
      // multiple of six and a paused one otherwise.
      if (i % 3 == 0) {
        position = (i % 7) * kSecond / 5;
        if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning)))
          return i;
      }
      if (FAILED(control->Stop())) return i;
    }
    return kCycles;
  });
  if (cycles.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
    std::cerr << "state changes and seeks hung: watchdog ends the test\n";
    // Leaving the test would not end a hang: the future from std::async waits for its thread in
    // its destructor. Only ending the process gets out.
    std::abort();
  }
  EXPECT_EQ(cycles.get(), kCycles);
  // The graph still plays to its end afterwards.
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  REFERENCE_TIME start = 0;
  // The last cycle, i = 499, left the position at 0.5 s (499 % 19 = 5), so the graph is sent back
  // to the start first.
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
}

// memory source -> splitter -> test sink, the sink taking the splitter's first stream
// (through a decoder when needed).
struct MemoryPlayback {
  ComPtr<IGraphBuilder> graph;
  TMemorySource* memory = nullptr;  // owned through source
  ComPtr<IBaseFilter> source, splitter, sinkFilter;
  TTestSink* sink = nullptr;  // owned through sinkFilter
};

// Takes the splitter's first output without looking at its type, so the bytes must begin with a
// stream of the kind that video names. Both connections are asserted, so a failAt within the part
// read while connecting ends the test here. A negative failAt means no read fails.
void BuildFromMemory(MemoryPlayback& p, std::vector<BYTE> bytes, LONGLONG failAt, bool video) {
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, p.graph.AsOut()),
            S_OK);
  p.memory = new TMemorySource(std::move(bytes), failAt);
  ASSERT_EQ(p.memory->NonDelegatingQueryInterface(IID_IBaseFilter, p.source.AsOut()), S_OK);
  p.splitter = Create(CLSID_Splitter);
  p.sink = new TTestSink(video);
  ASSERT_EQ(p.sink->NonDelegatingQueryInterface(IID_IBaseFilter, p.sinkFilter.AsOut()), S_OK);
  ASSERT_EQ(p.graph->AddFilter(p.source.Get(), u"Memory"), S_OK);
  ASSERT_EQ(p.graph->AddFilter(p.splitter.Get(), u"Splitter"), S_OK);
  ASSERT_EQ(p.graph->AddFilter(p.sinkFilter.Get(), u"Sink"), S_OK);
  ASSERT_EQ(p.graph->ConnectDirect(PinsOf(p.source.Get(), PINDIR_OUTPUT).at(0).Get(),
                                   PinsOf(p.splitter.Get(), PINDIR_INPUT).at(0).Get(), nullptr),
            S_OK);
  ASSERT_EQ(p.graph->Connect(PinsOf(p.splitter.Get(), PINDIR_OUTPUT).at(0).Get(),
                             PinsOf(p.sinkFilter.Get(), PINDIR_INPUT).at(0).Get()),
            S_OK);
}

TEST(Playback, ReadFailureAbortsWithAnErrorAndEnds) {
  // Far enough into the file that the container opens; then reads fail for good.
  std::vector<BYTE> bytes = FileBytes(FixturePath(Fixture::Large));
  ASSERT_GT(bytes.size(), 200000u);
  // Worked out before the bytes are moved away, which would leave the vector without its size. Of
  // 1000000 bytes, reads ending beyond 700000 fail.
  const LONGLONG failAt = LONGLONG(bytes.size() * 7 / 10);
  MemoryPlayback p;
  ASSERT_NO_FATAL_FAILURE(BuildFromMemory(p, std::move(bytes), failAt, true));
  ComPtr<IGraphBuilder>& graph = p.graph;
  ComPtr<IMediaFilter> timing;
  ASSERT_EQ(Query(graph.Get(), std::addressof(timing)), S_OK);
  timing->SetSyncSource(nullptr);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The error must not leave the sink waiting: it still gets an end of stream, after the frames
  // decoded before the failure.
  ASSERT_TRUE(p.sink->WaitForEnd(60));
  EXPECT_FALSE(p.sink->Samples().empty());
  LONG code = 0;
  // WaitForCompletion returns S_OK for an abort too; only the code tells it from a normal end.
  EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  control->Stop();
}

// The splitter stopped from its own streaming thread (here by its reader, called on that
// thread) cannot wait for the thread: the stop succeeds, streaming ends after the read,
// and the next run streams again to the end.
TEST(Playback, SplitterStoppedFromItsOwnStreamingThread) {
  MemoryPlayback p;
  ASSERT_NO_FATAL_FAILURE(BuildFromMemory(p, FileBytes(FixturePath(Fixture::Wav)), -1, false));
  ComPtr<IGraphBuilder>& graph = p.graph;
  ComPtr<IBaseFilter>& splitter = p.splitter;
  TMemorySource* memory = p.memory;
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  std::promise<HRESULT> stopped;
  std::future<HRESULT> result = stopped.get_future();
  std::atomic<bool> armed{true};
  // Set after the graph is connected, so the reads made while the splitter opens the file do not
  // trigger the stop.
  memory->Pin().OnSyncRead = [&] {
    // The exchange lets only the first read stop the splitter; a second set_value on the promise
    // would throw.
    if (armed.exchange(false)) stopped.set_value(splitter->Stop());
  };
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // A Stop that waited for its own thread would not return, and the promise would stay unset; the
  // limit turns that into a failure.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), S_OK);
  // Starts with the wrong value, so a GetState that wrote nothing would be noticed.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // Only the splitter has stopped so far; the graph has to stop the other filters before it can
  // run them all again.
  ASSERT_EQ(control->Stop(), S_OK);
  // The hook may be changed only while the graph is stopped, so it is cleared between the two
  // runs.
  memory->Pin().OnSyncRead = nullptr;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(p.sink->WaitForEnd(30));
  control->Stop();
}

// A sample grabber callback that, at the third frame, stops or seeks the graph it runs in
// (on the splitter's streaming thread, as the graph allows any call from any thread).
class TSteeringCallback final : public ISampleGrabberCB {
 public:
  explicit TSteeringCallback(std::function<HRESULT()> act) : FAct(std::move(act)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISampleGrabberCB) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  // The counts are fixed because the object lives on the test's stack and references do not keep
  // it alive. The grabber must therefore let go of it before the test's scope ends.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double time, IMediaSample*) override {
    // The lock stays held while FAct runs, so Result and Times wait until the call has returned;
    // FAct itself must not use them.
    std::lock_guard<std::mutex> lock(FLock);
    FTimes.push_back(time);
    // The list only grows, so its size is 3 once: the action runs a single time and the promise is
    // set once.
    if (FTimes.size() == 3) {
      FActed = FAct();
      FDone.set_value();
    }
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  std::future<void> Acted() { return FDone.get_future(); }
  HRESULT Result() {
    std::lock_guard<std::mutex> lock(FLock);
    return FActed;
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTimes;
  }

 private:
  std::function<HRESULT()> FAct;
  std::mutex FLock;
  std::vector<double> FTimes;
  // Stays E_PENDING until the third frame's action has returned.
  HRESULT FActed = E_PENDING;
  std::promise<void> FDone;
};

TEST(Playback, StopOrSeekFromTheStreamingThreadCompletes) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "SetPositions");
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()),
              S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
    ComPtr<IBaseFilter> source, splitter = Create(CLSID_Splitter), grabberFilter = Create(CLSID_SampleGrabber),
                                null = Create(CLSID_NullRenderer);
    ASSERT_TRUE(splitter && grabberFilter && null);
    ASSERT_EQ(graph->AddSourceFilter(Utf8ToUtf16(FixturePath(Fixture::Mp4)).c_str(), u"Source", &source), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), u"Splitter"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(null.Get(), u"Null"), S_OK);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    // Asking for RGB32 forces a decoder in front of the grabber, so the callback sees decoded
    // frames.
    want.subtype = MEDIASUBTYPE_RGB32;
    ASSERT_EQ(grabber->SetMediaType(&want), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinsOf(source.Get(), PINDIR_OUTPUT).at(0).Get(),
                                   PinsOf(splitter.Get(), PINDIR_INPUT).at(0).Get(), nullptr),
              S_OK);
    bool videoConnected = false;
    // Tries the outputs in turn until one connects; the audio stream cannot meet the grabber's
    // video type, so the pin order does not matter.
    for (const ComPtr<IPin>& out : PinsOf(splitter.Get(), PINDIR_OUTPUT))
      if (!videoConnected && SUCCEEDED(graph->Connect(out.Get(), PinsOf(grabberFilter.Get(), PINDIR_INPUT).at(0).Get())))
        videoConnected = true;
    ASSERT_TRUE(videoConnected);
    ASSERT_EQ(graph->Connect(PinsOf(grabberFilter.Get(), PINDIR_OUTPUT).at(0).Get(),
                             PinsOf(null.Get(), PINDIR_INPUT).at(0).Get()),
              S_OK);
    TSteeringCallback callback([&]() -> HRESULT {
      if (stop) return control->Stop();
      LONGLONG zero = 0;
      return seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    });
    // Mode 0 selects SampleCB, the method that counts frames; 1 would select BufferCB.
    ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
    std::future<void> acted = callback.Acted();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // The wait has a limit because a call that blocked on its own streaming thread would not
    // return.
    ASSERT_EQ(acted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Handed to the graph's own thread: done once the callback has returned.
    EXPECT_EQ(callback.Result(), S_FALSE);
    LONG code = 0;
    if (stop) {
      // The state is the truth: stopped, and a new run streams and ends.
      OAFilterState state = State_Running;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The stop is carried out on another thread, so the state is polled, for ten seconds at
      // most.
      while (SUCCEEDED(control->GetState(100, &state)) && state != State_Stopped &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      EXPECT_EQ(state, State_Stopped);
      // A stopped graph has nothing to complete and refuses the wait at once; a normal completion
      // here would mean that the clip had ended instead.
      EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
      ASSERT_TRUE(SUCCEEDED(control->Run()));
    } else {
      // The seek is done once the graph runs again and frames come.
      OAFilterState state = State_Paused;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The third frame made the call, so a fourth time shows that streaming goes on after it. The
      // running state is needed too, as the seek may pause the graph for a while.
      while ((callback.Times().size() <= 3 || FAILED(control->GetState(0, &state)) || state != State_Running) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    // The callback is destroyed before the graph and the grabber, being declared after them, so it
    // has to be taken out here.
    grabber->SetCallback(nullptr, 0);
    // Both ways the clip's frames come again from the start after the call.
    const std::vector<double> times = callback.Times();
    ASSERT_GT(times.size(), 3u);
    // The first three times came before the call. Frames already on their way may still follow it,
    // so the smallest later time is checked and not simply the fourth: after 0, 0.04 and 0.08 a
    // time near 0 must come again.
    EXPECT_LT(*std::min_element(times.begin() + 3, times.end()), 0.1);
    // A full replay gives 50 frames on top of the first three.
    EXPECT_GE(times.size(), 50u);
  }
}

TEST(Playback, NonMediaFailsToConnectWithAClearError) {
  Playback p;
  ASSERT_NO_FATAL_FAILURE(Build(p, Fixture::Random, true));
  // The error comes from connecting source and splitter, where Build returned early.
  EXPECT_EQ(p.built, VFW_E_UNSUPPORTED_STREAM);
}

}  // namespace
}  // namespace media_test
