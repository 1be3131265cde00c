// Copy, in-place and video transforms between a test source and a test sink or renderer.
#include <cstddef>
#include <cstring>

#include "Common.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

using examples::TCopyFilter;
using examples::TInvertFilter;
using examples::TNullRenderer;
using examples::TVideoCopyFilter;

// Builds small filter graphs of a test source, one filter under test and a test sink or renderer,
// then checks what reaches the far end. Connections are made from the source down, because a
// transform's output has no type to offer until its input is connected. The tests then pause and
// run the graph, push samples whose first byte serves as a marker, and compare object identity,
// data, times and event counts. Local filters with a scripted answer or a bare rendered pin stand
// in where the example filters cannot show dropped samples, failures or end-of-stream handling.
BYTE FirstByte(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  return data[0];
}

class TransformTest : public RenderTest {};

TEST_F(TransformTest, CopyTransformPinsConnectInputFirst) {
  auto source = Hold(new TTestSource);
  auto copy = Hold(new TCopyFilter);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(copy.Get(), u"copy");
  Add(sink->AsFilter(), u"sink");

  ComPtr<IPin> in, out;
  ASSERT_EQ(copy->FindPin(u"In", &in), S_OK);
  ASSERT_EQ(copy->FindPin(u"Out", &out), S_OK);
  ComPtr<IPin> missing;
  // Pins are looked up by identifier, here "In" and "Out"; any other string must fail and leave
  // the out pointer null.
  EXPECT_EQ(copy->FindPin(u"XForm In", &missing), VFW_E_NOT_FOUND);
  EXPECT_EQ(missing.Get(), nullptr);

  // The output offers nothing and connects to nothing before the input is connected.
  EXPECT_EQ(Connect(out.Get(), AsPin(sink->In(0))), VFW_E_NO_ACCEPTABLE_TYPES);
  // Calling the pin directly with a concrete type skips type enumeration, so this covers a second
  // refusal path with its own error code.
  EXPECT_EQ(out->Connect(AsPin(sink->In(0)), source->Pin()->type.get()), E_UNEXPECTED);
  // Neither refused attempt may leave the output half connected, or the real connection below
  // would fail.
  EXPECT_FALSE(copy->OutputPin()->IsConnected());
  ASSERT_EQ(Connect(AsPin(source->Pin()), in.Get()), S_OK);
  ASSERT_EQ(Connect(out.Get(), AsPin(sink->In(0))), S_OK);
  // The type set on the source side must come through the copy filter unchanged, since the
  // output's type derives from the input's.
  EXPECT_TRUE(TBCMediaType{sink->In(0)->GetCurrentMediaType()}.Equal(source->Pin()->type.get()));
}

// One running graph is taken through a normal delivery, a flush and an end of stream in turn, so
// the counters checked at the end cover the whole sequence.
TEST_F(TransformTest, CopyTransformDeliversCopiesAndStreamControl) {
  auto source = Hold(new TTestSource);
  auto copy = Hold(new TCopyFilter);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(copy.Get(), u"copy");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(copy->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(copy->OutputPin()), AsPin(sink->In(0))), S_OK);

  // Stopped: refused before the transform runs.
  EXPECT_EQ(copy->InputPin()->CheckStreaming(), VFW_E_WRONG_STATE);

  // Keeps a reference to the sample that reached the sink, so that it can be inspected after Push
  // has returned.
  ComPtr<IMediaSample> received;
  sink->In(0)->onReceive = [&](IMediaSample* s) {
    received = s;
    return S_OK;
  };
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  ComPtr<IMediaSample> delivered;
  // Sends a sync-point sample for 2 s to 2.04 s with first byte 0x33; `delivered` receives the
  // source's own sample for comparison with the sink's.
  ASSERT_EQ(source->Pin()->Push(2 * kSecond, 2 * kSecond + 40 * kMs, true, 0x33, &delivered), S_OK);
  ASSERT_NE(received.Get(), nullptr);
  // Two distinct objects with equal content prove a real copy; the length, both times and the sync
  // flag have to be carried over along with the bytes.
  EXPECT_FALSE(IsSameObject(received.Get(), delivered.Get()));
  EXPECT_EQ(FirstByte(received.Get()), 0x33);
  EXPECT_EQ(received->GetActualDataLength(), delivered->GetActualDataLength());
  REFERENCE_TIME start = 0, stop = 0;
  ASSERT_EQ(received->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 2 * kSecond);
  EXPECT_EQ(stop, 2 * kSecond + 40 * kMs);
  EXPECT_EQ(received->IsSyncPoint(), S_OK);

  // Flushing: passed downstream, samples answered S_FALSE, then cleared downstream first.
  ASSERT_EQ(copy->InputPin()->BeginFlush(), S_OK);
  EXPECT_TRUE(sink->In(0)->IsFlushing());
  // S_FALSE tells upstream to stop sending without reporting an error.
  EXPECT_EQ(source->Pin()->Push(0, 1), S_FALSE);
  ASSERT_EQ(copy->InputPin()->EndFlush(), S_OK);
  EXPECT_FALSE(sink->In(0)->IsFlushing());
  EXPECT_FALSE(copy->InputPin()->IsFlushing());

  EXPECT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(sink->In(0)->endOfStreams, 1);
  // Still one: the sample pushed during the flush did not reach the sink.
  EXPECT_EQ(sink->In(0)->received, 1);
  received.Reset();
}

// Seeks enter at the renderer, the downstream end, and travel upstream through the copy filter to
// the source, which answers them; the flush a seek causes comes back the other way.
TEST_F(TransformTest, SeekThroughTransformReachesSourceAndFlushesDownstream) {
  auto source = Hold(new TTestSource);
  auto copy = Hold(new TCopyFilter);
  auto renderer = Hold(new TNullRenderer);
  Add(source->AsFilter(), u"source");
  Add(copy.Get(), u"copy");
  Add(renderer.Get(), u"renderer");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(copy->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(copy->OutputPin()), AsPin(renderer->InputPin())), S_OK);
  ASSERT_EQ(renderer->SetSyncSource(clock.Get()), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);

  // The transform's output pin seeks as part of the pin's identity.
  ComPtr<IMediaSeeking> pinSeeking;
  ASSERT_EQ(copy->OutputPin()->QueryInterface(IID_IMediaSeeking, pinSeeking.AsOut()), S_OK);
  ComPtr<IPin> back;
  ASSERT_EQ(pinSeeking->QueryInterface(IID_IPin, back.AsOut()), S_OK);
  // COM requires one identity across QueryInterface, so going from the seeking interface back to
  // IPin must yield the same pin.
  EXPECT_TRUE(IsSameObject(back.Get(), AsPin(copy->OutputPin())));

  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(renderer->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, source->Pin()->duration);
  // Moves the start to an absolute 5 s; AM_SEEKING_NoPositioning leaves the stop position alone,
  // which is why its pointer may be null.
  LONGLONG position = 5 * kSecond;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(source->Pin()->seeks, 1);
  EXPECT_EQ(source->Pin()->position, 5 * kSecond);
  // Exactly one flush has passed through the transform to the renderer, and the next check shows
  // that its end arrived as well, so the pin can take samples again.
  EXPECT_EQ(renderer->flushes, 1);
  EXPECT_FALSE(renderer->InputPin()->IsFlushing());

  // Leaving the graph does not pull the pass-through from under a caller that holds it.
  ASSERT_EQ(renderer->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
}

TEST_F(TransformTest, InPlacePassThroughSharesOneAllocator) {
  auto source = Hold(new TTestSource);
  // With false the filter leaves the data alone, which lets one buffer serve both connections.
  auto pass = Hold(new TInvertFilter(false));
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(pass.Get(), u"pass");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(pass->InputPin())), S_OK);
  // The input enumerates downstream's types: none before the output is connected.
  ComPtr<IEnumMediaTypes> types;
  EXPECT_EQ(pass->InputPin()->EnumMediaTypes(&types), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(Connect(AsPin(pass->OutputPin()), AsPin(sink->In(0))), S_OK);
  // Completing the output asks the graph to reconnect the input, so that upstream can
  // take downstream's allocator.
  ASSERT_EQ(graph->Requested(), 1u);
  // The request is only queued when the output connects; it has to be carried out here before the
  // allocators can match.
  ASSERT_EQ(graph->Reconnect(), S_OK);
  EXPECT_TRUE(IsSameObject(source->Pin()->FAllocator, sink->In(0)->FAllocator));
  EXPECT_FALSE(pass->UsingDifferentAllocators());

  ComPtr<IMediaSample> received;
  sink->In(0)->onReceive = [&](IMediaSample* s) {
    received = s;
    return S_OK;
  };
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  ComPtr<IMediaSample> delivered;
  ASSERT_EQ(source->Pin()->Push(0, 40 * kMs, true, 0x42, &delivered), S_OK);
  EXPECT_TRUE(IsSameObject(received.Get(), delivered.Get())) << "the sample travels without a copy";
  EXPECT_EQ(FirstByte(received.Get()), 0x42);
  // The transform still ran once, although the sample object and its 0x42 byte are unchanged.
  EXPECT_EQ(pass->transformed, 1);
  received.Reset();
}

TEST_F(TransformTest, InPlaceModifierCopiesOutOfReadOnlyBuffers) {
  auto source = Hold(new TTestSource);
  // Set before connecting, because the read-only flag reaches the input pin together with the
  // allocator.
  source->Pin()->readOnly = true;
  auto invert = Hold(new TInvertFilter(true));
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(invert.Get(), u"invert");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(invert->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(invert->OutputPin()), AsPin(sink->In(0))), S_OK);
  ASSERT_EQ(graph->Reconnect(), S_OK);
  ASSERT_TRUE(invert->InputPin()->FAllocatorReadOnly);
  // A modifying filter needs writable memory for its result, so upstream keeps its read-only
  // allocator and the output uses another.
  EXPECT_FALSE(IsSameObject(source->Pin()->FAllocator, sink->In(0)->FAllocator));
  EXPECT_TRUE(invert->UsingDifferentAllocators());

  // Read-only, the very allocator the output already uses cannot be written in place.
  EXPECT_EQ(invert->InputPin()->NotifyAllocator(invert->OutputPin()->FAllocator, TRUE), E_FAIL);

  ComPtr<IMediaSample> received;
  sink->In(0)->onReceive = [&](IMediaSample* s) {
    received = s;
    return S_OK;
  };
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  ComPtr<IMediaSample> delivered;
  ASSERT_EQ(source->Pin()->Push(3 * kSecond, 3 * kSecond + 40 * kMs, true, 0x0F, &delivered), S_OK);
  ASSERT_NE(received.Get(), nullptr);
  EXPECT_FALSE(IsSameObject(received.Get(), delivered.Get()));
  EXPECT_EQ(FirstByte(delivered.Get()), 0x0F) << "the read-only buffer is untouched";
  // Inverting 0x0F within a byte gives 0xF0; the change shows only in the sink's copy.
  EXPECT_EQ(FirstByte(received.Get()), 0xF0);
  EXPECT_EQ(received->GetActualDataLength(), delivered->GetActualDataLength());
  REFERENCE_TIME start = 0, stop = 0;
  // The fresh output sample starts without the source's properties, so times and sync flag must be
  // copied across too.
  ASSERT_EQ(received->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 3 * kSecond);
  EXPECT_EQ(stop, 3 * kSecond + 40 * kMs);
  EXPECT_EQ(received->IsSyncPoint(), S_OK);
  received.Reset();
}

// Follows the video transform's lateness budget: a quality message fills it, each dropped frame
// pays back its own duration, and a key frame ends the dropping.
TEST_F(TransformTest, QualityMessagesMakeVideoTransformDropFramesUntilItCatchesUp) {
  auto source = Hold(new TTestSource);
  auto video = Hold(new TVideoCopyFilter);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(video.Get(), u"video");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(video->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(video->OutputPin()), AsPin(sink->In(0))), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);

  const REFERENCE_TIME frame = 40 * kMs;
  int next = 0;
  // Pushes the next frame of a gapless stream: call n, counted from 0, covers n * 40 ms to (n + 1)
  // * 40 ms.
  auto push = [&](bool key) {
    const REFERENCE_TIME start = next * frame;
    // Advances whatever Push answers, so dropped frames still use up their stream time.
    ++next;
    return source->Pin()->Push(start, start + frame, key);
  };
  // Key frames ten frames apart, nobody late: everything is delivered.
  ASSERT_EQ(push(true), S_OK);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(push(false), S_OK);
  ASSERT_EQ(push(true), S_OK);
  EXPECT_EQ(sink->In(0)->received, 11);
  // The period is the distance from key frame 0 to key frame 10, learned from the stream itself;
  // the transform needs it to judge how far off the next key frame is.
  EXPECT_EQ(video->FKeyFramePeriod, 10);

  // The renderer says it is half a second late. The message stays with the transform.
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(video->OutputPin()->QueryInterface(IID_IQualityControl, quality.AsOut()), S_OK);
  Quality late{Famine, 500, 5000000, 0};
  // E_FAIL does not mean that the message was ignored: the lateness has been recorded, as the
  // drops below show.
  EXPECT_EQ(quality->Notify(video.Get(), late), E_FAIL);

  // The nine frames up to the next key frame take less than that: all dropped.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(push(false), S_OK);
  // Push still answered S_OK for all nine, so upstream sees a drop as success; the count stays at
  // 11.
  EXPECT_EQ(sink->In(0)->received, 11);
  // Nine drops in a row raise a single event.
  EXPECT_EQ(Events().CountEvents(EC_QUALITY_CHANGE), 1u);
  // Nine frames of 40 ms pay back 3,600,000 of the 5,000,000 units of 100 ns, leaving 1,400,000,
  // or 140 ms.
  EXPECT_EQ(video->FLate, 5000000 - 9 * frame);
  // Caught up: the key frame and what follows are delivered again.
  ASSERT_EQ(push(true), S_OK);
  ASSERT_EQ(push(false), S_OK);
  EXPECT_EQ(sink->In(0)->received, 13);
  // Equals the sink's count, 11 + 2, so dropped frames were skipped before the transform did any
  // work on them.
  EXPECT_EQ(video->transformed, 13);

  // A flush forgets the lateness and re-arms the quality event.
  ASSERT_EQ(quality->Notify(video.Get(), late), E_FAIL);
  ASSERT_EQ(video->InputPin()->BeginFlush(), S_OK);
  ASSERT_EQ(video->InputPin()->EndFlush(), S_OK);
  EXPECT_EQ(video->FLate, 0);
  // With the flag cleared, the next drop can raise EC_QUALITY_CHANGE again.
  EXPECT_FALSE(video->FQualityNotified);
  // Lateness beyond 30 s is kept as 30 s.
  Quality veryLate{Famine, 500, 45 * kSecond, 0};
  // 45 s is 450,000,000 units, which is cut to 300,000,000.
  EXPECT_EQ(quality->Notify(video.Get(), veryLate), E_FAIL);
  EXPECT_EQ(video->FLate, 300000000);
}

// The control case for the test above: without a quality message no lateness builds up, so frames
// pass whether they are key frames or not.
TEST_F(TransformTest, VideoTransformNeverDropsWithoutQualityMessages) {
  auto source = Hold(new TTestSource);
  auto video = Hold(new TVideoCopyFilter);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(video.Get(), u"video");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(video->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(video->OutputPin()), AsPin(sink->In(0))), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  // Frame i covers i * 40 ms to (i + 1) * 40 ms, the last one 1160 ms to 1200 ms; every fifth is a
  // key frame.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(source->Pin()->Push(i * 40 * kMs, (i + 1) * 40 * kMs, i % 5 == 0), S_OK);
  EXPECT_EQ(sink->In(0)->received, 30);
  EXPECT_EQ(Events().CountEvents(EC_QUALITY_CHANGE), 0u);
}

}  // namespace
}  // namespace kinetra::test

namespace kinetra::test {
namespace {

// A copy transform whose Transform answers what the test says.
class TScriptedTransform final : public TBCTransformFilter {
 public:
  TScriptedTransform() : TBCTransformFilter("Scripted transform", nullptr, CLSID_TestFilter) {}
  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override { return S_OK; }
  // Offers a single type, the one the input is connected with, so it relies on the input being
  // connected first.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    CopyMediaType(mediaType, InputPin()->GetCurrentMediaType());
    return S_OK;
  }
  // Overwrites the count, size and alignment asked for with two buffers of 4096 bytes, then lets
  // the allocator's answer decide.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = 4096;
    request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  // Counts before looking at `result`, so dropped and failed samples are included. Data is copied
  // only for S_OK; S_FALSE asks the base class to drop the sample, and an error is passed back to
  // it.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    ++calls;
    return result == S_OK ? examples::CopySampleData(in, out) : result;
  }
  // Counts how often the base class opens a streaming period; StopStreaming counts the matching
  // ends.
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
  // The answer for the next Transform calls; tests change it between pushes.
  HRESULT result = S_OK;
  int calls = 0;
  int starts = 0;
  int stops = 0;
};

// Switches the scripted answer between drop, success and failure in one graph, and checks what
// upstream, downstream and the event queue see of each.
TEST_F(TransformTest, DroppedSampleIsNoErrorAndReportsQualityOncePerPause) {
  auto source = Hold(new TTestSource);
  auto scripted = Hold(new TScriptedTransform);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(scripted.Get(), u"scripted");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(scripted->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(scripted->OutputPin()), AsPin(sink->In(0))), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  // Streaming starts on the pause, before Run, because samples may already arrive while paused.
  EXPECT_EQ(scripted->starts, 1);
  ASSERT_EQ(Events().Run(kStart), S_OK);

  scripted->result = S_FALSE;
  // Upstream gets S_OK for a dropped sample; S_FALSE would tell it to stop sending.
  EXPECT_EQ(source->Pin()->Push(0, 1), S_OK);
  EXPECT_EQ(source->Pin()->Push(1, 2), S_OK);
  EXPECT_EQ(sink->In(0)->received, 0);
  EXPECT_TRUE(scripted->FSampleSkipped);
  // Two samples were dropped, but only the first raised the event.
  EXPECT_EQ(Events().CountEvents(EC_QUALITY_CHANGE), 1u);
  scripted->result = S_OK;
  EXPECT_EQ(source->Pin()->Push(2, 3), S_OK);
  EXPECT_EQ(sink->In(0)->received, 1);
  // A delivered sample clears the skipped mark.
  EXPECT_FALSE(scripted->FSampleSkipped);

  // A new pause re-arms the quality event; a failing transform goes back upstream.
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  scripted->result = S_FALSE;
  EXPECT_EQ(source->Pin()->Push(3, 4), S_OK);
  // The count is cumulative: one event from before the pause and one after it.
  EXPECT_EQ(Events().CountEvents(EC_QUALITY_CHANGE), 2u);
  scripted->result = E_OUTOFMEMORY;
  EXPECT_EQ(source->Pin()->Push(4, 5), E_OUTOFMEMORY);
  // Five pushes, five calls: three dropped, one copied and one failed.
  EXPECT_EQ(scripted->calls, 5);

  ASSERT_EQ(Events().Stop(), S_OK);
  // Pausing a running graph does not end streaming; only the stop does, hence a single call.
  EXPECT_EQ(scripted->stops, 1);
  EXPECT_EQ(scripted->InputPin()->CheckStreaming(), VFW_E_WRONG_STATE);
}

TEST_F(TransformTest, PausedWithoutInputEndsTheStreamDownstreamOnce) {
  auto scripted = Hold(new TScriptedTransform);
  auto source = Hold(new TTestSource);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(scripted.Get(), u"scripted");
  Add(sink->AsFilter(), u"sink");
  // Only the output stays connected (it connects only after the input).
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(scripted->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(scripted->OutputPin()), AsPin(sink->In(0))), S_OK);
  // Each pin gives up only its own side of a connection, so both ends have to be disconnected.
  ASSERT_EQ(AsPin(source->Pin())->Disconnect(), S_OK);
  ASSERT_EQ(AsPin(scripted->InputPin())->Disconnect(), S_OK);

  ASSERT_EQ(Events().Pause(), S_OK);
  EXPECT_EQ(sink->In(0)->endOfStreams, 1) << "nothing will come: downstream hears so at once";
  ASSERT_EQ(Events().Run(kStart), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  EXPECT_EQ(sink->In(0)->endOfStreams, 1) << "once until a stop";
  ASSERT_EQ(Events().Stop(), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  // The stop re-armed the notice, so the next pause sends a second end of stream.
  EXPECT_EQ(sink->In(0)->endOfStreams, 2);
  EXPECT_EQ(scripted->starts, 0) << "no streaming without an input";
}

// A filter that consumes its stream without the base renderer.
class TConsumer final : public TBCBaseFilter {
 public:
  // The pin is created in the body because it takes the filter's lock, which is available only
  // once the base class has been constructed.
  TConsumer() : TBCBaseFilter("Consumer", nullptr, new TBCCritSec, CLSID_TestFilter) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<Pin>(this, &hr);
  }
  int GetPinCount() override { return 1; }
  // Returns a borrowed pointer, null for any index but 0; `pin_` keeps ownership.
  TBCBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }
  TBCRenderedInputPin* Input() const { return pin_.get(); }

 private:
  // Accepts any type and overrides nothing else, so the completion behaviour tested comes from
  // TBCRenderedInputPin itself.
  struct Pin final : TBCRenderedInputPin {
    Pin(TConsumer* filter, HRESULT* hr) : TBCRenderedInputPin("Consumer pin", filter, filter->Lock(), hr, u"In") {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  };
  std::unique_ptr<Pin> pin_;
};

// Counts EC_COMPLETE cumulatively across pauses, runs and a flush, to show that the event depends
// on both having seen the end of the stream and running.
TEST_F(TransformTest, RenderedInputPinCompletesWhenRunningAtTheEnd) {
  auto source = Hold(new TTestSource);
  auto consumer = Hold(new TConsumer);
  Add(source->AsFilter(), u"source");
  Add(consumer.Get(), u"consumer");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(consumer->Input())), S_OK);

  // End of stream while paused sends nothing; the following run does.
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  // The end is only remembered here; completing while paused would tell the application that
  // playback is over before it has run.
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 0u);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
  // A second end of stream in the same stream adds nothing; running again re-sends.
  EXPECT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 2u);
  // A flush forgets the end.
  ASSERT_EQ(AsPin(consumer->Input())->BeginFlush(), S_OK);
  ASSERT_EQ(AsPin(consumer->Input())->EndFlush(), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  // Still 2: with the remembered end flushed away, this run has nothing to announce.
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 2u);
}

}  // namespace
}  // namespace kinetra::test

namespace kinetra::test {
namespace {

// Sends a sample marked as belonging to the control stream, which carries no media data to
// transform, so it must be handed on as it is.
TEST_F(TransformTest, ControlStreamSamplesPassUntransformed) {
  auto source = Hold(new TTestSource);
  auto scripted = Hold(new TScriptedTransform);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(scripted.Get(), u"scripted");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(scripted->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(scripted->OutputPin()), AsPin(sink->In(0))), S_OK);
  ComPtr<IMediaSample> received;
  sink->In(0)->onReceive = [&](IMediaSample* s) {
    received = s;
    return S_OK;
  };
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);

  ComPtr<IMediaSample> sample;
  ASSERT_EQ(source->Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, sample2.AsOut()), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  // Reads the current properties first, so that writing them back changes nothing except the
  // stream id.
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  props.dwStreamId = AM_STREAM_CONTROL;
  // The size passed stops just short of pMediaType, so the stream id is written while the media
  // type and buffer fields behind it are left out.
  ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), reinterpret_cast<BYTE*>(&props)),
            S_OK);
  ASSERT_EQ(source->Pin()->Deliver(sample.Get()), S_OK);
  // The very same object arrives and Transform is not called.
  EXPECT_TRUE(IsSameObject(received.Get(), sample.Get()));
  EXPECT_EQ(scripted->calls, 0);
  received.Reset();
}

// A sample can bring its own media type in mid-stream; the first half sends an acceptable change,
// the second one that must be refused.
TEST_F(TransformTest, VideoTransformFollowsTypeCarriedBySample) {
  auto source = Hold(new TTestSource);
  auto video = Hold(new TVideoCopyFilter);
  auto sink = Hold(new TTestFilter(1, 0, "sink"));
  Add(source->AsFilter(), u"source");
  Add(video.Get(), u"video");
  Add(sink->AsFilter(), u"sink");
  ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(video->InputPin())), S_OK);
  ASSERT_EQ(Connect(AsPin(video->OutputPin()), AsPin(sink->In(0))), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(kStart), S_OK);

  // Same picture, a new frame rate: the input's connection type becomes the sample's.
  OwnedType changed = Rgb32Type(4, 4, 333333);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(source->Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // One 4 x 4 picture at 4 bytes per pixel takes 64 bytes.
  sample->SetActualDataLength(64);
  ASSERT_EQ(sample->SetMediaType(changed.get()), S_OK);
  ASSERT_EQ(source->Pin()->Deliver(sample.Get()), S_OK);
  EXPECT_TRUE(TBCMediaType{video->InputPin()->GetCurrentMediaType()}.Equal(changed.get()));
  EXPECT_EQ(sink->In(0)->received, 1);
  // Gives the buffer back before the next one is requested, as GetDeliveryBuffer may wait for a
  // free one.
  sample.Reset();

  // A type the transform cannot take ends the stream with an error.
  OwnedType wider = Rgb32Type(8, 4);
  ComPtr<IMediaSample> refused;
  ASSERT_EQ(source->Pin()->GetDeliveryBuffer(&refused, nullptr, nullptr, 0), S_OK);
  // The width grows from 4 to 8, which this transform does not accept, unlike the change of frame
  // rate above.
  ASSERT_EQ(refused->SetMediaType(wider.get()), S_OK);
  EXPECT_EQ(source->Pin()->Deliver(refused.Get()), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 1u);
  EXPECT_EQ(sink->In(0)->endOfStreams, 1) << "end of stream still reaches downstream";
  refused.Reset();
  // The error lasts: even an ordinary sample without a type of its own is now refused.
  EXPECT_EQ(source->Pin()->Push(0, 1), VFW_E_RUNTIME_ERROR);
}

}  // namespace
}  // namespace kinetra::test
