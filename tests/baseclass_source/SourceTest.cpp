// Push sources: streaming to a sink with times and end of stream, stream numbering and
// types, stopping a thread that waits for a buffer, a failed thread start followed by a
// good one, deliveries answered S_FALSE, fill failures, pacing, and many state changes in
// a row.
#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <set>
#include <string>

#include "../baseclass/Fixture.h"
#include "ExampleSources.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

using kinetra::examples::TTestPatternSource;
using kinetra::examples::TToneSource;

// A stream whose hooks the test scripts. Samples carry times n*10..n*10+10.
class TScriptedStream final : public TBCSourceStream {
 public:
  // Passing the source to the base constructor is what puts the stream into the source's
  // FStreamList, where TScriptedSource::Stream() finds it.
  TScriptedStream(TBCSource* source, std::u16string name)
      : TBCSourceStream("Scripted stream", nullptr, source, std::move(name)) {}

  // Frees what the caller's type holds before writing to it, as the old format block would leak
  // otherwise. The OwnedType is a temporary that dies at the end of the statement, so its contents
  // have to be copied, not just pointed at.
  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    FreeMediaType(mt);
    CopyMediaType(mt, OwnedType(MEDIATYPE_Video, SUBTYPE_A).get());
    return S_OK;
  }
  using TBCSourceStream::GetMediaType;
  // Ignores the proposed properties and asks for `buffers` buffers of 64 bytes. This takes place
  // while the pins connect, so a later change to `buffers` has no effect on that connection.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{buffers, 64, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    return allocator->SetProperties(&want, &got);
  }
  // Restarts the sample numbers for each new thread, so a second run begins at time 0 again. The
  // call is counted even when it is scripted to fail; each failure uses up one of failCreates.
  HRESULT OnThreadCreate() override {
    ++created;
    filled = 0;
    if (failCreates > 0) {
      --failCreates;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT OnThreadDestroy() override {
    ++destroyed;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    ++startPlays;
    return S_OK;
  }
  // Refuses `holdPaces` times before each sample; negative: always, waiting for a command.
  HRESULT PaceSample() override {
    // With holdPaces at 2, calls 1 and 2 are refused and call 3 is let through, then the pattern
    // repeats. With 0 the remainder is always 0 and no call is refused.
    ++paces;
    if (holdPaces < 0) {
      // Only waits for a command to arrive and does not answer it. Returning S_FALSE afterwards
      // gives control back to the base loop with the command still pending.
      WaitForSingleObject(FWorker->GetRequestHandle(), INFINITE);
      return S_FALSE;
    }
    return paces % (holdPaces + 1) == 0 ? S_OK : S_FALSE;
  }
  HRESULT FillSampleData(IMediaSample* sample) override {
    // The number goes up on the calls that fail or end the stream too. With count at 3 the fills
    // give 0..10, 10..20 and 20..30, the fourth answers S_FALSE, and filled ends at 4.
    const int n = filled++;
    if (n == failFillAt) return E_ACCESSDENIED;
    if (count >= 0 && n >= count) return S_FALSE;
    REFERENCE_TIME start = n * 10;
    REFERENCE_TIME stop = start + 10;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(8);
    return S_OK;
  }

  // Runs the base loop unchanged and counts it only once it has returned, so whatever the loop
  // sends at its end has been sent before a waiting test wakes.
  HRESULT DoBufferProcessingLoop() override {
    const HRESULT hr = TBCSourceStream::DoBufferProcessingLoop();
    {
      std::lock_guard lock(loopLock_);
      ++loopsEnded_;
    }
    loopEnded_.notify_all();
    return hr;
  }
  // Waits until `count` processing loops have returned.
  bool WaitForLoopsEnded(int count) {
    // Needed where a loop ends without any graph event to wait for, as after a refused delivery.
    // Gives up after ten seconds.
    std::unique_lock lock(loopLock_);
    return loopEnded_.wait_for(lock, std::chrono::seconds(10), [&] { return loopsEnded_ >= count; });
  }

  // Set before the stream is active; read by the stream thread.
  LONG buffers = 2;
  int count = 3;  // samples before S_FALSE; negative: endless
  // The zero-based number of the fill that fails; -1 matches none.
  int failFillAt = -1;
  int failCreates = 0;
  int holdPaces = 0;
  // Stream thread only, read by the test after the thread has been joined.
  int filled = 0;
  int paces = 0;
  // Atomic because tests read these counts while the stream thread may still be alive, unlike the
  // two plain counters above.
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> startPlays{0};

 private:
  std::mutex loopLock_;
  std::condition_variable loopEnded_;
  int loopsEnded_ = 0;
};

inline constexpr GUID CLSID_ScriptedSource = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0B101}");

class TScriptedSource final : public TBCSource {
 public:
  explicit TScriptedSource(int streams) : TBCSource("Scripted source", nullptr, CLSID_ScriptedSource) {
    // The pointers are not kept here because each stream enters itself into FStreamList through
    // its constructor. The names run OutA, OutB and so on, while the pin ids are numbers starting
    // at 1.
    for (int i = 0; i < streams; ++i) new TScriptedStream(this, u"Out" + std::u16string(1, u'A' + i));
  }
  // The cast holds because the constructor adds nothing but TScriptedStream objects. An index out
  // of range throws from at().
  TScriptedStream* Stream(int i) { return static_cast<TScriptedStream*>(FStreamList.at(i)); }
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
};

// Keeps one sink with a single input ready for each test and, where the test wants it, a scripted
// source. Tests that need settings in place before the pins connect create the source themselves
// and call ConnectToSink afterwards.
class Source : public BaseClassTest {
 protected:
  // The graph lets go of the filters first, then the fixture drops its own references, and the
  // base teardown comes last so that it no longer meets any of them.
  void TearDown() override {
    graph->Clear();
    scripted.Reset();
    sink.Reset();
    BaseClassTest::TearDown();
  }
  // Adds filter and the sink to the graph and connects filter's first pin to the sink.
  void ConnectToSink(IBaseFilter* filter) {
    // Both filters must be in the graph before their pins are connected through it. The ASSERT
    // macros below return from this helper only, not from the test that called it.
    graph->AddFilter(filter, u"Source");
    graph->AddFilter(sink->AsFilter(), u"Sink");
    const std::vector<ComPtr<IPin>> pins = PinsOf(filter);
    ASSERT_FALSE(pins.empty());
    ASSERT_EQ(graph->ConnectDirect(pins[0].Get(), in(), nullptr), S_OK);
  }
  // Connects at once, so the buffer count is settled on return. The other script fields can still
  // be set until the graph is paused or run.
  void UseScripted(int streams = 1) {
    scripted = Hold(new TScriptedSource(streams));
    ConnectToSink(scripted->AsFilter());
  }
  TTestInputPin* in() { return sink->In(0); }
  TScriptedStream* stream() { return scripted->Stream(0); }

  ComPtr<TScriptedSource> scripted;
  ComPtr<TTestFilter> sink = Hold(new TTestFilter(1, 0, "Sink"));
};

TEST_F(Source, TestPatternStreamsTimedFramesThatDifferAndEnds) {
  auto source = Hold(new TTestPatternSource(nullptr));
  ComPtr<IKinetraVideoPatternConfig> config;
  ASSERT_EQ(source->QueryInterface(IID_IKinetraVideoPatternConfig, config.AsOut()), S_OK);
  // A width of zero is refused; the valid call that follows shows that the refusal leaves the
  // source usable.
  EXPECT_EQ(config->SetVideoFormat(0, 10, 25, 1, 5), E_INVALIDARG);
  ASSERT_EQ(config->SetVideoFormat(64, 48, 30000, 1001, 6), S_OK);

  std::set<std::string> frames;
  // Collects the raw bytes of each frame in a set. Equal frames would collapse into one entry, so
  // six entries at the end mean six different pictures.
  in()->onReceive = [&](IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    frames.emplace(reinterpret_cast<const char*>(data), sample->GetActualDataLength());
    return S_OK;
  };
  ConnectToSink(static_cast<IBaseFilter*>(source.Get()));
  // The format was agreed on at connection and may no longer change under the sink.
  EXPECT_EQ(config->SetVideoFormat(32, 32, 25, 1, 5), VFW_E_ALREADY_CONNECTED);

  const AM_MEDIA_TYPE* mt = in()->GetCurrentMediaType();
  ASSERT_EQ(mt->formattype, FORMAT_VideoInfo);
  ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(info->bmiHeader.biWidth, 64);
  EXPECT_EQ(info->bmiHeader.biHeight, 48);
  EXPECT_EQ(info->bmiHeader.biBitCount, 32);
  // 10000000 * 1001 / 30000 is 333666.67, cut to a whole number.
  EXPECT_EQ(info->AvgTimePerFrame, 333666);

  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  ASSERT_EQ(graph->Stop(), S_OK);

  ASSERT_EQ(in()->props.size(), 6u);
  EXPECT_EQ(in()->endOfStreams, 1);
  for (size_t n = 0; n < in()->props.size(); ++n) {
    const AM_SAMPLE2_PROPERTIES& p = in()->props[n];
    ASSERT_TRUE(p.dwSampleFlags & AM_SAMPLE_TIMEVALID);
    // Each time is computed from the frame number, so the rounding does not add up: frame 3 starts
    // at 1001000, while three times the rounded frame length would give only 1000998.
    EXPECT_EQ(p.tStart, static_cast<REFERENCE_TIME>(n) * 10000000 * 1001 / 30000);
    EXPECT_EQ(p.tStop, static_cast<REFERENCE_TIME>(n + 1) * 10000000 * 1001 / 30000);
    EXPECT_EQ(p.lActual, 64 * 48 * 4);
    EXPECT_EQ((p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0, n == 0);
  }
  EXPECT_EQ(frames.size(), 6u) << "every frame differs from the others";
}

TEST_F(Source, ToneDeliversTimedBuffersOfASineWave) {
  auto source = Hold(new TToneSource(nullptr));
  ComPtr<IKinetraToneConfig> config;
  ASSERT_EQ(source->QueryInterface(IID_IKinetraToneConfig, config.AsOut()), S_OK);
  // A 5000 Hz tone lies above half the sample rate of 8000 Hz, so it cannot be represented and is
  // refused.
  EXPECT_EQ(config->SetToneFormat(8000, 1, 5000, 10), E_INVALIDARG);
  ASSERT_EQ(config->SetToneFormat(8000, 2, 1000, 2000), S_OK);
  std::vector<int16_t> first;
  in()->onReceive = [&](IMediaSample* sample) {
    // Keeps only the first buffer, where the phase of the wave is known to start at zero.
    if (first.empty()) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      const auto* values = reinterpret_cast<const int16_t*>(data);
      first.assign(values, values + sample->GetActualDataLength() / 2);
    }
    return S_OK;
  };
  ConnectToSink(static_cast<IBaseFilter*>(source.Get()));
  const AM_MEDIA_TYPE* mt = in()->GetCurrentMediaType();
  ASSERT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave->nChannels, 2);
  EXPECT_EQ(wave->nSamplesPerSec, 8000u);
  EXPECT_EQ(wave->wBitsPerSample, 16);
  EXPECT_EQ(wave->nBlockAlign, 4);

  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  ASSERT_EQ(graph->Stop(), S_OK);

  // 2000 frames in buffers of a tenth of a second: 800, 800, 400.
  ASSERT_EQ(in()->props.size(), 3u);
  // 800 frames at 8000 Hz last a tenth of a second, 1000000 units, and the last 400 frames half of
  // that. A frame is two channels of 16 bits, 4 bytes, so 800 frames make 3200 bytes.
  const REFERENCE_TIME bounds[] = {0, 1000000, 2000000, 2500000};
  const LONG lengths[] = {3200, 3200, 1600};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(in()->props[n].tStart, bounds[n]);
    EXPECT_EQ(in()->props[n].tStop, bounds[n + 1]);
    EXPECT_EQ(in()->props[n].lActual, lengths[n]);
  }
  // A quarter period is 2 frames at 1 kHz: 0, peak, 0, trough; both channels alike.
  ASSERT_GE(first.size(), 16u);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], 0);
  // The values alternate between the channels, so frame n sits at indexes 2n and 2n + 1. Frame 2
  // is the peak at 4 and 5, frame 6 the trough at 12. The peak is half of 32767, cut to a whole
  // number.
  EXPECT_EQ(first[4], 16383);
  EXPECT_EQ(first[5], 16383);
  EXPECT_EQ(first[12], -16383);
}

TEST_F(Source, StreamsAreNumberedAndOfferOneType) {
  scripted = Hold(new TScriptedSource(2));
  ComPtr<IPin> pin;
  ASSERT_EQ(scripted->FindPin(u"2", &pin), S_OK);
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(scripted->Stream(1)));
  // An unknown id must also clear the pointer, which still held the pin found just before.
  EXPECT_EQ(scripted->FindPin(u"3", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin.Get(), nullptr);
  EXPECT_EQ(scripted->FindPin(u"0", &pin), VFW_E_NOT_FOUND);
  ASSERT_EQ(scripted->FindPin(u"OutA", &pin), S_OK);  // not a number: by name
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(scripted->Stream(0)));
  // A leading space is not skipped, and no pin has that name either.
  EXPECT_EQ(scripted->FindPin(u" 1", &pin), VFW_E_NOT_FOUND);

  LPWSTR id = nullptr;
  ASSERT_EQ(scripted->Stream(0)->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"1");
  // The id string is allocated for the caller, who has to free it with CoTaskMemFree.
  CoTaskMemFree(id);
  ASSERT_EQ(scripted->Stream(1)->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"2");
  CoTaskMemFree(id);

  OwnedType mt(GUID_NULL, GUID_NULL, GUID_NULL, {});
  // Past the last type the answer is a success code, so a caller that tests only for failure would
  // not notice the end. A negative position is a real error.
  EXPECT_EQ(stream()->GetMediaType(1, mt.get()), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(stream()->GetMediaType(-1, mt.get()), E_INVALIDARG);
  ASSERT_EQ(stream()->GetMediaType(0, mt.get()), S_OK);
  EXPECT_EQ(stream()->CheckMediaType(mt.get()), S_OK);
  OwnedType other(MEDIATYPE_Video, SUBTYPE_B);
  EXPECT_EQ(stream()->CheckMediaType(other.get()), E_FAIL);
  EXPECT_EQ(scripted->GetPinCount(), 2);
  EXPECT_EQ(scripted->GetPin(2), nullptr);
  // Pin numbers count from 0 while the ids count from 1: the second stream is number 1 here but
  // was found as "2" above.
  EXPECT_EQ(scripted->FindPinNumber(static_cast<IPin*>(scripted->Stream(1))), 1);
  EXPECT_EQ(scripted->FindPinNumber(nullptr), -1);
  EXPECT_EQ(scripted->RemovePin(nullptr), S_FALSE);
}

TEST_F(Source, CommandsInTheWrongPhaseAreRefused) {
  UseScripted();
  EXPECT_EQ(stream()->Init(), E_FAIL);  // no thread yet
  // An endless stream keeps the thread in its loop while the commands below are sent.
  stream()->count = -1;
  ASSERT_EQ(graph->Run(0), S_OK);
  // While streaming: CMD_INIT is out of place, CMD_RUN and CMD_PAUSE keep streaming.
  EXPECT_EQ(stream()->Init(), E_UNEXPECTED);
  EXPECT_EQ(stream()->Run(), S_OK);
  EXPECT_EQ(stream()->Pause(), S_OK);
  // Stopped streaming, the thread idles: a repeated CMD_INIT and an unknown command.
  EXPECT_EQ(stream()->Stop(), S_OK);
  // The same command gets a different answer depending on the phase: E_UNEXPECTED while streaming,
  // E_NOTIMPL once the thread idles after being initialised.
  EXPECT_EQ(stream()->Init(), E_NOTIMPL);
  EXPECT_EQ(static_cast<HRESULT>(stream()->FWorker->CallWorker(99)), E_NOTIMPL);
  // The repeated Run and Pause did not start a second loop.
  EXPECT_EQ(stream()->startPlays, 1);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_FALSE(stream()->FWorker->ThreadExists());
}

TEST_F(Source, OnlyConnectedStreamsStartAThreadAndAnEndedStreamWaitsForStop) {
  scripted = Hold(new TScriptedSource(2));
  ConnectToSink(scripted->AsFilter());
  // Pausing alone is enough to start the stream. It runs to its end here without the graph ever
  // having been run.
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  EXPECT_TRUE(scripted->Stream(0)->FWorker->ThreadExists());
  EXPECT_FALSE(scripted->Stream(1)->FWorker->ThreadExists());
  // S_FALSE on the fourth fill: three samples, then one end of stream; the thread stays.
  EXPECT_EQ(in()->received, 3);
  EXPECT_EQ(in()->endOfStreams, 1);
  // Going from paused to running must not start the ended stream again; startPlays is still 1 at
  // the end.
  ASSERT_EQ(graph->Run(0), S_OK);
  EXPECT_TRUE(stream()->FWorker->ThreadExists());
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_FALSE(stream()->FWorker->ThreadExists());
  EXPECT_EQ(stream()->created, 1);
  EXPECT_EQ(stream()->destroyed, 1);
  EXPECT_EQ(stream()->startPlays, 1);
  for (size_t n = 0; n < in()->props.size(); ++n) EXPECT_EQ(in()->props[n].tStart, static_cast<LONGLONG>(n) * 10);
}

TEST_F(Source, StopEndsAThreadWaitingForABufferTheTestHolds) {
  scripted = Hold(new TScriptedSource(1));
  // Set before ConnectToSink because the allocator is sized during the connection. With a single
  // buffer, one held sample is enough to block the next fill.
  stream()->buffers = 1;
  stream()->count = -1;
  ComPtr<IMediaSample> held;  // written by the stream thread before `arrived` is set
  std::promise<void> arrived;
  in()->onReceive = [&](IMediaSample* sample) {
    // Only the first sample is kept. The check also guards the promise, whose value may be set
    // just once.
    if (!held) {
      held = ComPtr<IMediaSample>(sample);  // keeps the only buffer
      arrived.set_value();
    }
    return S_OK;
  };
  ConnectToSink(scripted->AsFilter());
  ASSERT_EQ(graph->Run(0), S_OK);
  // The sample arrives; the thread then waits for the buffer the test keeps.
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(in()->received, 1);
  // Stop runs on a second thread so that this one can notice when it does not return.
  auto stopped = std::async(std::launch::async, [&] { return graph->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop deadlocked";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_FALSE(stream()->FWorker->ThreadExists());
  EXPECT_EQ(in()->received, 1);
  // Released only after the stop has been checked, which shows that Stop ended the wait by itself
  // and not because the buffer came back.
  held.Reset();
}

TEST_F(Source, AFailedThreadStartLeavesNothingBehindAndALaterPauseWorks) {
  UseScripted();
  stream()->failCreates = 1;
  // The error from OnThreadCreate travels through the worker's start back to the caller of Pause.
  EXPECT_EQ(graph->Pause(), E_OUTOFMEMORY);
  FILTER_STATE state;
  scripted->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(stream()->FWorker->ThreadExists());
  // OnThreadDestroy is called even after a failed OnThreadCreate, so the two counts stay in step:
  // 1 and 1 here, 2 and 2 after the good start.
  EXPECT_EQ(stream()->destroyed, 1);
  ASSERT_EQ(graph->Stop(), S_OK);

  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  EXPECT_EQ(in()->received, 3);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(stream()->created, 2);
  EXPECT_EQ(stream()->destroyed, 2);
}

TEST_F(Source, ADeliveryAnsweredSFalseDoesNotEndStreaming) {
  UseScripted();
  stream()->count = 6;
  // The sink counts a sample before it calls this hook, so the value 2 means the second sample
  // itself.
  in()->onReceive = [&](IMediaSample*) { return in()->received == 2 ? S_FALSE : S_OK; };
  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(in()->received, 6);
  EXPECT_EQ(in()->endOfStreams, 1);
}

TEST_F(Source, APacedStreamFillsOnlyWhenItsPaceAllowsAndAlwaysStops) {
  UseScripted();
  stream()->holdPaces = 2;
  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  ASSERT_EQ(graph->Stop(), S_OK);
  // Three samples and the fill that ended the stream, each after two refusals.
  EXPECT_EQ(in()->received, 3);
  EXPECT_EQ(stream()->filled, 4);
  // Four fills, each costing two refusals and one go-ahead, make 4 * 3 = 12 calls.
  EXPECT_EQ(stream()->paces, 12);

  // Changed only while no thread exists, since the stream thread reads it without a lock. In this
  // second run the pace never allows a fill, so Stop has to reach the thread inside PaceSample.
  stream()->holdPaces = -1;
  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(stream()->filled, 0);
  // Still the three samples of the first run; the second added none.
  EXPECT_EQ(in()->received, 3);
}

TEST_F(Source, ADeliveryFailureEndsTheLoopWithoutEndOfStream) {
  UseScripted();
  stream()->count = 6;
  in()->onReceive = [&](IMediaSample*) { return in()->received == 2 ? E_FAIL : S_OK; };
  ASSERT_EQ(graph->Run(0), S_OK);
  // The loop ends after the refused sample; the thread stays idle until the stop.
  ASSERT_TRUE(stream()->WaitForLoopsEnded(1));
  EXPECT_TRUE(stream()->FWorker->ThreadExists());
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(in()->received, 2);
  EXPECT_EQ(in()->endOfStreams, 0);
  // No third fill was tried after the refusal, although the script would allow six samples.
  EXPECT_EQ(stream()->filled, 2);
}

TEST_F(Source, AFillFailureEndsTheStreamAndAbortsTheGraph) {
  UseScripted();
  // Fills 0 and 1 succeed and are delivered; the third, number 2, fails. The sink still gets its
  // end of stream, so it is not left waiting for data.
  stream()->failFillAt = 2;
  ASSERT_EQ(graph->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitForEvents(EC_ERRORABORT, 1));
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(in()->received, 2);
  EXPECT_EQ(in()->endOfStreams, 1);
  const std::vector<RecordedEvent> events = graph->Events();
  const auto abort = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == EC_ERRORABORT; });
  ASSERT_NE(abort, events.end());
  // The abort event carries the error of the fill itself.
  EXPECT_EQ(abort->param1, E_ACCESSDENIED);
  // The end of stream reached the sink before the abort was sent.
  const auto complete = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == EC_COMPLETE; });
  EXPECT_LT(complete - events.begin(), abort - events.begin());
}

TEST_F(Source, ManyStateChangesWhileStreamingEndWithoutAHang) {
  UseScripted();
  stream()->count = -1;
  constexpr int kCycles = 250;
  // Answers the index of the cycle that failed, or kCycles when all went well. The remainders vary
  // the path: cycle 0 pauses, runs, pauses and stops, cycle 1 only pauses and stops, and cycle 2
  // runs in between.
  auto cycles = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCycles; ++i) {
      if (FAILED(graph->Pause())) return i;
      if (i % 2 == 0 && FAILED(graph->Run(0))) return i;
      if (i % 3 == 0 && FAILED(graph->Pause())) return i;
      if (FAILED(graph->Stop())) return i;
    }
    return kCycles;
  });
  if (cycles.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::cerr << "state changes hung: watchdog ends the test\n";
    // Returning from the test would not help: the future from std::async waits in its destructor
    // for the hung thread. Ending the process is the only way out.
    std::abort();
  }
  EXPECT_EQ(cycles.get(), kCycles);
  // Each cycle creates exactly one thread and ends it, however often the state changed in between.
  EXPECT_EQ(stream()->created, kCycles);
  EXPECT_EQ(stream()->destroyed, kCycles);
  EXPECT_FALSE(stream()->FWorker->ThreadExists());
}

}  // namespace
}  // namespace kinetra::test
