// Graph events through the real graph's queue: events are injected with
// IMediaEventSink::Notify and reach the component through its notify window. The dispatch
// table (DVD events included), the order receivers / OnDSEvent / callback, draining several
// queued events, receivers detaching during a broadcast, a throwing callback, and the
// language lookup of DVD stream events through a stand-in navigator interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "TestComponents.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Evcode.h"
#include "vcl/Forms.h"

namespace components_test {
namespace {

// Prints a 32-bit value as eight upper-case hex digits. The cast to unsigned keeps a negative
// HRESULT in that form: E_FAIL becomes "80004005". Sixteen characters leave room for the eight
// digits and the NUL.
std::string Hex(LONG v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(v));
  return buffer;
}

// Holds one active graph per test. dispatched collects every event code that OnDSEvent sees, while
// log is filled by the callbacks that a test installs itself, so the two can be compared
// separately.
class GraphEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = std::make_unique<TFilterGraph>(nullptr);
    // Inject waits on the entries this handler adds. A test that replaces OnDSEvent has to go on
    // pushing into dispatched, or Inject runs into its timeout.
    graph->OnDSEvent = [this](TComponent* sender, LONG event, LONG_PTR, LONG_PTR) {
      EXPECT_EQ(sender, graph.get());
      dispatched.push_back(event);
    };
    graph->SetActive(true);
    // The sink is fetched from the already active graph. A failed ASSERT here keeps the test body
    // from running with a null sink.
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, sink.AsOut()), S_OK);
  }

  // Queues one event and handles messages until it has been dispatched.
  void Inject(LONG event, LONG_PTR param1, LONG_PTR param2) {
    // The wait is for growth beyond this count, not for a fixed size, so that Inject can be called
    // repeatedly in one test while dispatched keeps its older entries.
    const size_t before = dispatched.size();
    ASSERT_EQ(sink->Notify(event, param1, param2), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return dispatched.size() > before; }));
  }

  std::unique_ptr<TFilterGraph> graph;
  // Declared after graph, so this reference is released before the graph component is destroyed.
  ComPtr<IMediaEventSink> sink;
  std::vector<LONG> dispatched;
  std::vector<std::string> log;
};

// The end-of-segment event carries the address of this value, not the value, so it must still
// exist when the event is dispatched. In units of 100 ns it is about 12.35 s.
REFERENCE_TIME segmentTime = 123456789;

// One row of the dispatch table. An empty expected list means that OnDSEvent still sees the event,
// but none of the installed callbacks may run.
struct DispatchCase {
  LONG event;
  LONG_PTR param1, param2;
  std::vector<std::string> expected;
};

// Injects the events one at a time and compares the whole log after each, so a second callback
// running for the same event fails the row just as a missing one does.
TEST_F(GraphEventsTest, EachEventReachesItsOwnCallbackWithItsArguments) {
  // The callbacks below hold this lambda by reference, so the events they are meant for must be
  // dispatched before the test body ends.
  auto note = [this](std::string text) { log.push_back(std::move(text)); };
  // Both sizes are packed into param1, width in the low word: 0x01E00280 splits into 0x0280 = 640
  // and 0x01E0 = 480.
  graph->OnGraphVideoSizeChanged = [&](TObject*, WORD w, WORD h) {
    note("size " + std::to_string(w) + "x" + std::to_string(h));
  };
  // The event carries the rate times 10000, so 20000 arrives as 2.0; std::to_string prints a float
  // with six decimals, hence "2.000000".
  graph->OnDVDPlaybackRateChange = [&](TObject*, float rate) { note("rate " + std::to_string(rate)); };
  // The time is packed as decimal digits in nibbles, from the top down and with the units before
  // the tens: 1, 2 gives 21 hours and 3, 4 gives 43 minutes. The lowest nibble is shared: 9 is
  // binary 1001, frame tens 2 and rate code 1, and A is 1010, tens 2 and code 2.
  graph->OnDVDCurrentTime = [&](TObject*, LONG h, LONG m, LONG s, LONG f, LONG rate) {
    note("time " + std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + "." + std::to_string(f) +
         "@" + std::to_string(rate));
  };
  // param1 holds one field per byte with the hours lowest, so 0x04030201 reads 1:2:3.4. param2 is
  // a packed timecode whose top nibble is Hours1, here 1.
  graph->OnDVDCurrentHMSFTime = [&](TObject*, const DVD_HMSF_TIMECODE& t, const tagDVD_TIMECODE& c) {
    note("hmsf " + std::to_string(t.bHours) + ":" + std::to_string(t.bMinutes) + ":" + std::to_string(t.bSeconds) +
         "." + std::to_string(t.bFrames) + " h1=" + std::to_string(c.Hours1));
  };
  // The domain number picks the callback: 4 the title domain, 1 first play. The row with 0 matches
  // neither and must stay silent.
  graph->OnDVDDomainTitle = [&](TObject*) { note("domain title"); };
  graph->OnDVDDomainFirstPlay = [&](TObject*) { note("domain first play"); };
  // Error codes are spread over callbacks in the same way: 7 comes here and 1 goes to the
  // unexpected error, while 9 has no callback to call.
  graph->OnDVDErrorIncompatibleSystemAndDecoderRegions = [&](TObject*) { note("error regions"); };
  graph->OnDVDErrorUnexpected = [&](TObject*) { note("error unexpected"); };
  graph->OnDVDWarningRead = [&](TObject*) { note("warning read"); };
  // param1 is a pointer to the time. The row with a null pointer must report time 0 and still pass
  // on its count of 4.
  graph->OnGraphEndOfSegment = [&](TObject*, REFERENCE_TIME t, ULONG n) {
    note("segment " + std::to_string(t) + " " + std::to_string(n));
  };
  // Only the value 1 counts as opening: the row with 2 reports false, unlike the karaoke event,
  // where 2 reports true.
  graph->OnGraphOpeningFile = [&](TObject*, bool opening) { note(opening ? "opening" : "not opening"); };
  graph->OnGraphErrorAbort = [&](TObject*, HRESULT hr) { note("abort " + Hex(hr)); };
  graph->OnDVDStillOn = [&](TObject*, bool noButton, LONG seconds) {
    note("still " + std::to_string(noButton) + " " + std::to_string(seconds));
  };
  graph->OnDVDChapterStart = [&](TObject*, LONG chapter) { note("chapter " + std::to_string(chapter)); };
  // param1 is the total and param2 the current button, so swapped arguments would print "2/6".
  graph->OnDVDButtonChange = [&](TObject*, LONG total, LONG current) {
    note("buttons " + std::to_string(total) + "/" + std::to_string(current));
  };
  graph->OnDVDKaraokeMode = [&](TObject*, bool played) { note(played ? "karaoke" : "no karaoke"); };
  graph->OnGraphSNDDevOutError = [&](TObject*, _tagSND_DEVICE_ERROR when, ULONG code) {
    note("sound out " + std::to_string(when) + " " + std::to_string(code));
  };
  graph->OnGraphClockChanged = [&](TObject*) { note("clock changed"); };

  // The rows cover each decoding at least once, and the codes without a callback next to those
  // that have one, so that a lookup that runs on into a neighbouring case is noticed.
  const DispatchCase cases[] = {
      {EC_VIDEO_SIZE_CHANGED, 0x01E00280, 0, {"size 640x480"}},
      {EC_DVD_PLAYBACK_RATE_CHANGE, 20000, 0, {"rate 2.000000"}},
      // 21 h, 43 min, 65 s, frames 7 + 10 * 2, frame rate code 1 (25/s) ...
      {EC_DVD_CURRENT_TIME, 0x12345679, 0, {"time 21:43:65.27@25"}},
      // ... and code 2, which names no rate.
      {EC_DVD_CURRENT_TIME, 0x1234567A, 0, {"time 21:43:65.27@0"}},
      {EC_DVD_CURRENT_HMSF_TIME, 0x04030201, 0x12345679, {"hmsf 1:2:3.4 h1=1"}},
      {EC_DVD_DOMAIN_CHANGE, 4, 0, {"domain title"}},
      {EC_DVD_DOMAIN_CHANGE, 1, 0, {"domain first play"}},
      {EC_DVD_DOMAIN_CHANGE, 0, 0, {}},
      {EC_DVD_ERROR, 7, 0, {"error regions"}},
      {EC_DVD_ERROR, 1, 0, {"error unexpected"}},
      {EC_DVD_ERROR, 9, 0, {}},
      {EC_DVD_WARNING, 6, 0, {"warning read"}},
      {EC_DVD_WARNING, 7, 0, {}},
      {EC_END_OF_SEGMENT, reinterpret_cast<LONG_PTR>(&segmentTime), 3, {"segment 123456789 3"}},
      {EC_END_OF_SEGMENT, 0, 4, {"segment 0 4"}},
      {EC_OPENING_FILE, 1, 0, {"opening"}},
      {EC_OPENING_FILE, 2, 0, {"not opening"}},
      {EC_ERRORABORT, static_cast<LONG>(0x80004005), 0, {"abort 80004005"}},
      {EC_DVD_STILL_ON, 1, 5, {"still 1 5"}},
      {EC_DVD_CHAPTER_START, 12, 0, {"chapter 12"}},
      {EC_DVD_BUTTON_CHANGE, 6, 2, {"buttons 6/2"}},
      {EC_DVD_KARAOKE_MODE, 2, 0, {"karaoke"}},
      {EC_SNDDEV_OUT_ERROR, SNDDEV_ERROR_Write, 77, {"sound out 9 77"}},
      {EC_CLOCK_CHANGED, 0, 0, {"clock changed"}},
      {EC_TIME, 1, 2, {}},
  };
  for (const DispatchCase& c : cases) {
    // Only log is emptied for each row; dispatched keeps growing, which is why the newest entry is
    // read with back().
    log.clear();
    Inject(c.event, c.param1, c.param2);
    EXPECT_EQ(dispatched.back(), c.event);
    EXPECT_EQ(log, c.expected) << "event 0x" << Hex(c.event) << " param1 " << c.param1;
  }
}

// Two receivers, OnDSEvent and the specific callback write into one log, so the order of its
// entries is the order of the calls; receivers are called in the order of their registration.
TEST_F(GraphEventsTest, ReceiversHearFirstThenOnDSEventThenTheCallback) {
  TEventRecorder first(nullptr), second(nullptr);
  first.onGraphEvent = [&](LONG) { log.push_back("first"); };
  second.onGraphEvent = [&](LONG) { log.push_back("second"); };
  graph->InsertEventNotifier(&first);
  graph->InsertEventNotifier(&second);
  // Replaces the fixture's handler and therefore also records the event, which Inject waits for.
  graph->OnDSEvent = [&](TComponent*, LONG event, LONG_PTR, LONG_PTR) {
    log.push_back("ds");
    dispatched.push_back(event);
  };
  graph->OnGraphPaused = [&](TObject*, HRESULT) { log.push_back("paused"); };
  Inject(EC_PAUSED, S_OK, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "ds", "paused"}));
  // Both receivers are locals that die before the fixture's graph does, so they are taken out
  // while they still exist.
  graph->RemoveEventNotifier(&first);
  graph->RemoveEventNotifier(&second);
}

TEST_F(GraphEventsTest, OneMessageDrainsEveryQueuedEventInOrder) {
  // A copy of dispatched made inside the first event's callback. If it holds one code, the first
  // event went through OnDSEvent and its own callback before the second was taken from the queue.
  std::vector<LONG> seenAtFirst;
  graph->OnGraphPaletteChanged = [&](TObject*) { seenAtFirst = dispatched; };
  // All three events are queued before any message is handled, so the first message finds them
  // together.
  ASSERT_EQ(sink->Notify(EC_PALETTE_CHANGED, 0, 0), S_OK);
  ASSERT_EQ(sink->Notify(EC_QUALITY_CHANGE, 0, 0), S_OK);
  ASSERT_EQ(sink->Notify(EC_STEP_COMPLETE, 0, 0), S_OK);
  // The first message takes all three: the two others find the queue empty.
  ASSERT_TRUE(PumpUntil([&] { return dispatched.size() >= 3; }));
  EXPECT_EQ(dispatched, (std::vector<LONG>{EC_PALETTE_CHANGED, EC_QUALITY_CHANGE, EC_STEP_COMPLETE}));
  EXPECT_EQ(seenAtFirst, std::vector<LONG>{EC_PALETTE_CHANGED});
  // Handles the messages left over from the second and third event; the count must stay at 3.
  Application->ProcessMessages();
  EXPECT_EQ(dispatched.size(), 3u);
}

// The list is a, b, c, b. In the first broadcast a hears and leaves, b hears and removes c before
// its turn, and b's second entry hears again: 1, 2 and 0 calls.
TEST_F(GraphEventsTest, ReceiversMayDetachDuringABroadcast) {
  TEventRecorder a(nullptr), b(nullptr), c(nullptr);
  a.onGraphEvent = [&](LONG) { graph->RemoveEventNotifier(&a); };  // itself
  b.onGraphEvent = [&](LONG) { graph->RemoveEventNotifier(&c); };  // one not yet called
  graph->InsertEventNotifier(&a);
  graph->InsertEventNotifier(&b);
  graph->InsertEventNotifier(&c);
  graph->InsertEventNotifier(&b);  // twice: hears everything twice
  Inject(EC_USERABORT, 0, 0);
  EXPECT_EQ(a.graphEvents.size(), 1u);
  EXPECT_EQ(b.graphEvents.size(), 2u);
  EXPECT_TRUE(c.graphEvents.empty());
  // The list is now b, b, so b goes from 2 to 4. Its handler removes c once more, which must do no
  // harm although c is no longer registered.
  Inject(EC_USERABORT, 0, 0);
  EXPECT_EQ(a.graphEvents.size(), 1u);
  EXPECT_EQ(b.graphEvents.size(), 4u);
  // Takes out one of b's two registrations, not both: the next event raises its count by one, to
  // 5.
  graph->RemoveEventNotifier(&b);
  Inject(EC_USERABORT, 0, 0);
  EXPECT_EQ(b.graphEvents.size(), 5u);
  graph->RemoveEventNotifier(&b);
}

TEST_F(GraphEventsTest, AThrowingCallbackGoesToTheApplicationAndTheParametersAreFreed) {
  std::vector<std::string> handled;
  TObject* handledSender = nullptr;
  // Application is shared by the tests in this process, and the handler set below refers to locals
  // of this one, so the old handler is kept to be put back.
  auto saved = Application->OnException;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    handledSender = sender;
    handled.push_back(e.what());
  };
  std::u16string first, second;
  // Copies both strings before throwing, so that the test can check the arguments even though the
  // callback does not return normally.
  graph->OnGraphOleEvent = [&](TObject*, const std::u16string& a, const std::u16string& b) {
    first = a;
    second = b;
    throw std::runtime_error("callback failed");
  };
  bool pausedSeen = false;
  graph->OnGraphPaused = [&](TObject*, HRESULT) { pausedSeen = true; };
  // Taken before the event's strings are allocated. They are handed over with Notify, so the count
  // is back at this value only if the graph frees them although the callback threw.
  const size_t live = CoTaskMemLiveBlocks();
  ASSERT_EQ(sink->Notify(EC_OLE_EVENT, reinterpret_cast<LONG_PTR>(SysAllocString(u"verb")),
                         reinterpret_cast<LONG_PTR>(SysAllocString(u"argument"))),
            S_OK);
  ASSERT_EQ(sink->Notify(EC_PAUSED, S_OK, 0), S_OK);
  // The event after the failing one is still dispatched by the same message.
  EXPECT_TRUE(PumpUntil([&] { return pausedSeen; }));
  // The wait above uses EXPECT, not ASSERT, so the handler is put back even when the second event
  // does not arrive.
  Application->OnException = saved;
  EXPECT_EQ(first, u"verb");
  EXPECT_EQ(second, u"argument");
  EXPECT_EQ(handled, std::vector<std::string>{"callback failed"});
  EXPECT_EQ(handledSender, graph.get());
  EXPECT_EQ(CoTaskMemLiveBlocks(), live);
}

// Answers the navigator's information interface in place of a DVD navigator: stream 1 has
// no language, stream 2 is German.
class TStubNavigatorInfo final : public IDvdInfo2 {
 public:
  // Hands out the object without counting a reference, which fits the fixed results of AddRef and
  // Release.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDvdInfo2) {
      *ppv = static_cast<IDvdInfo2*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The stub is a member of the graph that uses it and lives as long as that graph. The counts are
  // constants, so no Release can bring it to zero.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Clears the result before failing, so a caller does not go on with an uninitialised pointer.
  HRESULT GetState(IDvdState** state) override {
    *state = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetAudioLanguage(ULONG stream, LCID* language) override { return Language(stream, language); }
  HRESULT GetSubpictureLanguage(ULONG stream, LCID* language) override { return Language(stream, language); }
  HRESULT GetCurrentDomain(DVD_DOMAIN*) override { return E_NOTIMPL; }
  HRESULT GetCurrentLocation(DVD_PLAYBACK_LOCATION2*) override { return E_NOTIMPL; }
  HRESULT GetTotalTitleTime(DVD_HMSF_TIMECODE*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetNumberOfTitles(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetNumberOfChapters(ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentAngle(ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentAudio(ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentSubpicture(ULONG*, ULONG*, BOOL*) override { return E_NOTIMPL; }
  HRESULT GetCurrentButton(ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetDiscID(LPCWSTR, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetDVDDirectory(LPWSTR, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetPlayerParentalLevel(ULONG*, BYTE*) override { return E_NOTIMPL; }

 private:
  // Shared by audio and subpicture streams. On failure the output is left untouched. For stream 2
  // the primary language 0x07 with the default sublanguage gives 0x0407, which the test prints as
  // 00000407.
  static HRESULT Language(ULONG stream, LCID* language) {
    if (stream != 2) return E_FAIL;
    *language = MAKELCID(MAKELANGID(0x07, SUBLANG_DEFAULT), SORT_DEFAULT);
    return S_OK;
  }
};

// Answers the query for the navigator's information interface with its own stub and leaves other
// interfaces to the real graph, so the lookup works without a DVD in the graph.
class TNavigatorGraph : public TFilterGraph {
 public:
  using TFilterGraph::TFilterGraph;
  HRESULT QueryInterface(REFIID iid, void** obj) override {
    if (obj && iid == IID_IDvdInfo2) return info.QueryInterface(iid, obj);
    return TFilterGraph::QueryInterface(iid, obj);
  }
  TStubNavigatorInfo info;
};

// Four events give four log lines. For stream 1 the lookup fails, yet the callback must still run,
// with identifier 0 and an empty name; this is why its expected lines end in a blank.
TEST(DvdStreamEvents, AStreamWithoutALanguageIsReportedWithAnEmptyName) {
  TNavigatorGraph graph(nullptr);
  std::vector<std::string> log;
  graph.OnDVDAudioStreamChange = [&](TObject*, LONG stream, LONG lcid, const std::string& lang) {
    log.push_back("audio " + std::to_string(stream) + " " + Hex(lcid) + " " + lang);
  };
  graph.OnDVDSubpictureStreamChange = [&](TObject*, LONG stream, LONG lcid, const std::string& lang) {
    log.push_back("sub " + std::to_string(stream) + " " + Hex(lcid) + " " + lang);
  };
  graph.SetActive(true);
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph.QueryInterface(IID_IMediaEventSink, sink.AsOut()), S_OK);
  sink->Notify(EC_DVD_AUDIO_STREAM_CHANGE, 1, 0);
  sink->Notify(EC_DVD_AUDIO_STREAM_CHANGE, 2, 0);
  sink->Notify(EC_DVD_SUBPICTURE_STREAM_CHANGE, 1, 0);
  sink->Notify(EC_DVD_SUBPICTURE_STREAM_CHANGE, 2, 0);
  ASSERT_TRUE(PumpUntil([&] { return log.size() >= 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"audio 1 00000000 ", "audio 2 00000407 German", "sub 1 00000000 ",
                                           "sub 2 00000407 German"}));
}

// The counterpart to the stub: the plain graph has no navigator to ask. Stream 2 would have a
// language in the stub, so silence here comes from the missing interface and not from the stream
// number.
TEST(DvdStreamEvents, WithoutANavigatorTheStreamCallbacksAreNotCalled) {
  TFilterGraph graph(nullptr);
  int calls = 0, events = 0;
  graph.OnDVDAudioStreamChange = [&](TObject*, LONG, LONG, const std::string&) { ++calls; };
  // Counts the events that were dispatched. Without it, zero calls of the stream callback could
  // also mean that the event had not arrived yet.
  graph.OnDSEvent = [&](TComponent*, LONG, LONG_PTR, LONG_PTR) { ++events; };
  graph.SetActive(true);
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph.QueryInterface(IID_IMediaEventSink, sink.AsOut()), S_OK);
  sink->Notify(EC_DVD_AUDIO_STREAM_CHANGE, 2, 0);
  ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace components_test
