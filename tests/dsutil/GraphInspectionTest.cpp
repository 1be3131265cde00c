// The filter and pin lists and the graph inspection functions on real graphs that the
// graph manager builds with RenderFile from clips made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "dshow/SystemFilters.h"
#include "dshow/Uuids.h"
#include "vcl/SysUtils.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

// Registers the shared media clips during static initialization, ahead of the tests that need
// them.
const bool kEnvironment = MediaFiles::Register();

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
  return graph;
}

ComPtr<IGraphBuilder> Rendered(const std::string& path) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  // Tests for failure only, so a partial render, which is a success code, still yields a graph.
  // Callers must check for null.
  if (graph && FAILED(graph->RenderFile(Utf8ToUtf16(path).c_str(), nullptr))) graph = nullptr;
  return graph;
}

ComPtr<IBaseFilter> AddNew(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK);
  if (filter) {
    // A refused AddFilter is recorded as a test failure, but the filter is still returned; null
    // means that it could not be created.
    EXPECT_EQ(graph->AddFilter(filter.Get(), name), S_OK);
  }
  return filter;
}

CLSID ClassOf(IBaseFilter* filter) {
  // Stays GUID_NULL if the filter doesn't report its class, so it then matches none of the real
  // class ids searched for.
  CLSID clsid = GUID_NULL;
  filter->GetClassID(&clsid);
  return clsid;
}

// The first filter of the list with that class, or null.
ComPtr<IBaseFilter> OfClass(const TFilterList& filters, REFCLSID clsid) {
  for (int i = 0; i < filters.GetCount(); ++i)
    if (ClassOf(filters.GetFilter(i).Get()) == clsid) return filters.GetFilter(i);
  return nullptr;
}

// Collects the command's text output with its line ends, which the callers count or compare.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The number of streams ffprobe finds in the file.
int ProbeStreams(const std::string& path) {
  const std::string out = Output("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path + "'");
  int lines = 0;
  // ffprobe prints one stream index per line, so "0\n1\n" counts as two streams.
  for (char c : out) lines += c == '\n';
  return lines;
}

TEST(FilterList, HoldsTheFiltersOfARenderedFile) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  TFilterList filters(graph.Get());
  // Source, splitter, a decoder and a renderer for each of the file's streams.
  const int streams = ProbeStreams(MediaFiles::Get().mp4);
  ASSERT_EQ(streams, 2);
  // With two streams this is 2 + 2 * 2 = 6: source and splitter once, decoder and renderer per
  // stream.
  EXPECT_EQ(filters.GetCount(), 2 + 2 * streams);
  EXPECT_TRUE(OfClass(filters, CLSID_VideoRenderer));
  EXPECT_TRUE(OfClass(filters, CLSID_DSoundRender));
  for (int i = 0; i < filters.GetCount(); ++i) {
    FILTER_INFO info = filters.GetFilterInfo(i);
    EXPECT_NE(info.achName[0], 0) << i;
    EXPECT_TRUE(IsEqualObject(info.pGraph, graph.Get())) << i;
    // The info carries a counted reference to the graph, which the caller has to release.
    if (info.pGraph) info.pGraph->Release();
    // Finding each filter at its own index also shows that none is listed twice.
    EXPECT_EQ(filters.IndexOf(filters.GetFilter(i).Get()), i);
  }
  EXPECT_TRUE(IsEqualObject(filters.First().Get(), filters.GetFilter(0).Get()));
  EXPECT_TRUE(IsEqualObject(filters.Last().Get(), filters.GetFilter(filters.GetCount() - 1).Get()));

  const int once = filters.GetCount();
  filters.Update();
  // Update adds the graph's filters to those already held, taking 6 to 12. Assign starts afresh
  // and brings the count back to 6.
  EXPECT_EQ(filters.GetCount(), 2 * once);
  filters.Assign(graph.Get());
  EXPECT_EQ(filters.GetCount(), once);

  // Keeps its own reference, so the filter can be removed from the list and inserted again by
  // pointer.
  const ComPtr<IBaseFilter> first = filters.First();
  EXPECT_EQ(filters.Remove(first.Get()), 0);
  EXPECT_EQ(filters.IndexOf(first.Get()), -1);
  filters.Insert(0, first.Get());
  EXPECT_EQ(filters.IndexOf(first.Get()), 0);
  // The list accepts a null entry and returns its index. After the removal and the insertion it
  // holds 6 filters again, so the new index is 6.
  EXPECT_EQ(filters.Add(nullptr), once);
  EXPECT_FALSE(filters.GetFilter(once));
  // A null entry yields an empty name and no graph, so nothing has to be released.
  const FILTER_INFO none = filters.GetFilterInfo(once);
  EXPECT_EQ(none.achName[0], 0);
  EXPECT_EQ(none.pGraph, nullptr);
}

// Lists built on null are empty and can be updated, but asking for an item that isn't there throws
// EListError.
TEST(FilterList, WithoutAGraphIsEmpty) {
  TFilterList filters(nullptr);
  EXPECT_EQ(filters.GetCount(), 0);
  filters.Update();
  EXPECT_EQ(filters.GetCount(), 0);
  TPinList pins(nullptr);
  EXPECT_EQ(pins.GetCount(), 0);
  EXPECT_THROW(pins.GetPin(0), EListError);
}

TEST(PinList, AgreesWithThePinCountsAndConnections) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  const TFilterList filters(graph.Get());
  ASSERT_GT(filters.GetCount(), 0);
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    TPinList pins(filter.Get());
    // Starting from 99 shows that the calls really write their results, including a count of zero.
    ULONG inputs = 99, outputs = 99, total = 99;
    EXPECT_EQ(CountFilterPins(filter.Get(), &inputs, &outputs), S_OK);
    EXPECT_EQ(CountTotalFilterPins(filter.Get(), &total), S_OK);
    EXPECT_EQ(ULONG(pins.GetCount()), total);
    EXPECT_EQ(inputs + outputs, total);
    ULONG seenInputs = 0;
    for (int p = 0; p < pins.GetCount(); ++p) {
      PIN_INFO info = pins.GetPinInfo(p);
      EXPECT_TRUE(IsEqualObject(info.pFilter, filter.Get()));
      // As with the filter info, the reference to the owning filter must be released by the
      // caller.
      if (info.pFilter) info.pFilter->Release();
      if (info.dir == PINDIR_INPUT) {
        // Every input of a rendered file's graph is connected, and GetPin finds it by
        // its index among the inputs.
        EXPECT_TRUE(pins.GetConnected(p));
        // seenInputs is the zero-based index among the inputs, so it is raised only after the
        // lookup. This works because the list and GetPin go through the pins in the same order.
        EXPECT_TRUE(IsEqualObject(GetInPin(filter.Get(), LONG(seenInputs)).Get(), pins.GetPin(p).Get()));
        ++seenInputs;
      }
    }
    EXPECT_EQ(seenInputs, inputs);
    ComPtr<IPin> beyond;
    // An index equal to the number of outputs is one past the last; it must fail and leave the
    // result null.
    EXPECT_EQ(GetPin(filter.Get(), PINDIR_OUTPUT, LONG(outputs), &beyond), E_FAIL);
    EXPECT_FALSE(beyond);
  }
  // The splitter: one input, the file's two streams as outputs.
  const ComPtr<IBaseFilter> source = OfClass(filters, CLSID_AsyncReader);
  ASSERT_TRUE(source);
  ComPtr<IPin> sourceOut = GetOutPin(source.Get(), 0), splitterIn;
  ASSERT_TRUE(sourceOut);
  // Follows the connection from the source's only needed output to the pin on its other end, which
  // belongs to the splitter.
  ASSERT_EQ(sourceOut->ConnectedTo(&splitterIn), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(splitterIn->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> splitter;
  // Attach takes over the reference that QueryPinInfo returned, so no Release follows here.
  splitter.Attach(info.pFilter);
  ULONG inputs = 0, outputs = 0;
  EXPECT_EQ(CountFilterPins(splitter.Get(), &inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 2u);
  TPinList pins(splitter.Get());
  // Assigning null empties the list, and assigning the splitter fills it with one input and two
  // outputs.
  pins.Assign(nullptr);
  EXPECT_EQ(pins.GetCount(), 0);
  pins.Assign(splitter.Get());
  EXPECT_EQ(pins.GetCount(), 3);
  // Unlike the filter list, a pin list doesn't grow on Update: the count stays at 3.
  pins.Update();
  EXPECT_EQ(pins.GetCount(), 3);
}

TEST(GraphInspection, FindsTheRenderersOfEachMediaType) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> video, audio, text;
  EXPECT_EQ(FindVideoRenderer(graph.Get(), &video), S_OK);
  ASSERT_TRUE(video);
  EXPECT_EQ(ClassOf(video.Get()), CLSID_VideoRenderer);
  EXPECT_EQ(FindAudioRenderer(graph.Get(), &audio), S_OK);
  ASSERT_TRUE(audio);
  EXPECT_EQ(ClassOf(audio.Get()), CLSID_DSoundRender);
  // Finding no renderer for a type is a success with a null result, so callers have to look at the
  // pointer as well as the code.
  EXPECT_TRUE(SUCCEEDED(FindRenderer(graph.Get(), &MEDIATYPE_Text, &text)));
  EXPECT_FALSE(text);
  // video held the renderer found above; after the failed call it must be null and not the old
  // filter.
  EXPECT_EQ(FindRenderer(nullptr, &MEDIATYPE_Video, &video), E_NOINTERFACE);
  EXPECT_FALSE(video);
  EXPECT_EQ(FindRenderer(graph.Get(), nullptr, &video), E_POINTER);
}

// A renderer whose input is unconnected has no media type to compare. The search returns that
// error and does not go on to other filters.
TEST(GraphInspection, AnUnconnectedRendererEndsTheSearch) {
  const ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  AddNew(graph.Get(), CLSID_VideoRenderer, u"Video Renderer");
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(FindVideoRenderer(graph.Get(), &found), VFW_E_NOT_CONNECTED);
  EXPECT_FALSE(found);
}

TEST(GraphInspection, FindsTheSplitterPinOfAStreamUpstream) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> video;
  ASSERT_EQ(FindVideoRenderer(graph.Get(), &video), S_OK);
  const ComPtr<IPin> input = GetInPin(video.Get(), 0);
  ASSERT_TRUE(input);
  // Upstream of the video renderer, the first output offering audio is the splitter's.
  ComPtr<IPin> audioOut;
  // The count of 1 asks for the first matching output on the way upstream.
  ASSERT_EQ(FindOtherSplitterPin(input.Get(), MEDIATYPE_Audio, 1, &audioOut), S_OK);
  ASSERT_TRUE(audioOut);
  ComPtr<IPin> peer;
  // From here the test walks downstream again: splitter output, decoder input, decoder, decoder
  // output, renderer input. Ending at the audio renderer proves that the pin found belongs to the
  // audio stream.
  ASSERT_EQ(audioOut->ConnectedTo(&peer), S_OK);
  ComPtr<IBaseFilter> audio;
  ASSERT_EQ(FindAudioRenderer(graph.Get(), &audio), S_OK);
  // The audio output leads to the audio decoder, whose output is the audio renderer's.
  PIN_INFO decoderInfo{};
  ASSERT_EQ(peer->QueryPinInfo(&decoderInfo), S_OK);
  ComPtr<IBaseFilter> decoder;
  decoder.Attach(decoderInfo.pFilter);
  ComPtr<IPin> decoded;
  ASSERT_EQ(GetOutPin(decoder.Get(), 0)->ConnectedTo(&decoded), S_OK);
  EXPECT_TRUE(IsEqualObject(decoded.Get(), GetInPin(audio.Get(), 0).Get()));
  // No third video stream anywhere upstream.
  ComPtr<IPin> none;
  EXPECT_EQ(FindOtherSplitterPin(input.Get(), MEDIATYPE_Video, 3, &none), E_FAIL);
  EXPECT_FALSE(none);
  // The pointer for the result is required, and a null one is refused with E_POINTER.
  EXPECT_EQ(FindOtherSplitterPin(input.Get(), MEDIATYPE_Video, 1, nullptr), E_POINTER);
}

TEST(GraphInspection, AnOutputOfferingNoTypeIsPassedOver) {
  // An unconnected decoder's output has nothing to offer yet.
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  const ComPtr<IGraphBuilder> rendered = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(rendered);
  ComPtr<IBaseFilter> renderer;
  // Works back from the video renderer to learn which decoder the graph manager chose, so no
  // decoder class is fixed in the test.
  ASSERT_EQ(FindVideoRenderer(rendered.Get(), &renderer), S_OK);
  ComPtr<IPin> decoderOut;
  ASSERT_EQ(GetInPin(renderer.Get(), 0)->ConnectedTo(&decoderOut), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(decoderOut->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> decoder;
  decoder.Attach(info.pFilter);
  // Creates a second decoder of that class in the empty graph, where nothing is connected to it.
  const ComPtr<IBaseFilter> lone = AddNew(graph.Get(), ClassOf(decoder.Get()), u"Decoder");
  ASSERT_TRUE(lone);
  ComPtr<IEnumMediaTypes> types;
  const ComPtr<IPin> loneOut = GetOutPin(lone.Get(), 0);
  ASSERT_TRUE(loneOut);
  if (SUCCEEDED(loneOut->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* mt = nullptr;
    // Confirms the condition the test depends on: if the lone decoder did offer a type, the search
    // below would prove nothing.
    ASSERT_NE(types->Next(1, &mt, nullptr), S_OK) << "the unconnected decoder offers a type";
  }
  ComPtr<IPin> found;
  // With no type offered and nothing connected upstream, the search must end in E_FAIL instead of
  // trying to read a missing type.
  EXPECT_EQ(FindOtherSplitterPin(GetInPin(lone.Get(), 0).Get(), MEDIATYPE_Video, 1, &found), E_FAIL);
  EXPECT_FALSE(found);
}

// A seeking interface that can use frames (the graph's seeking knows only media time):
// records the positions set and the time format in use.
class FrameSeeking final : public ComObject<IMediaSeeking> {
 public:
  GUID format = TIME_FORMAT_MEDIA_TIME;
  bool frames = true;
  // lastSet starts at -1, a value no seek here produces, so a test can tell that SetPositions was
  // called. position is returned as it stands, in whichever unit the test means.
  LONGLONG position = 0, duration = 0, lastSet = -1;

  HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID* f) override {
    // S_FALSE is itself a success code, so callers must compare with S_OK and not use SUCCEEDED.
    return *f == TIME_FORMAT_MEDIA_TIME || (frames && *f == TIME_FORMAT_FRAME) ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override {
    *f = format;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return *f == format ? S_OK : S_FALSE; }
  HRESULT SetTimeFormat(const GUID* f) override {
    // A refused format leaves the current one in place.
    if (IsFormatSupported(f) != S_OK) return E_INVALIDARG;
    format = *f;
    return S_OK;
  }
  // In frame format a frame lasts 400,000 units of 100 ns, which is 40 ms or 25 frames per second,
  // so 20,000,000 is reported as 50.
  HRESULT GetDuration(LONGLONG* d) override {
    *d = format == TIME_FORMAT_FRAME ? duration / 400000 : duration;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    *p = position;
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) override {
    // Stores the target in the unit of the time format set at that moment; the flags and the stop
    // position are ignored.
    lastSet = *current;
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
};

TEST(GraphInspection, SeekNextFrameKeepsTheTimeFormat) {
  const auto seeking = MakeComObject<FrameSeeking>();
  seeking->position = 41;
  // Frame 41 is current, so the seek must go to 42 in frame units, and the media time format has
  // to be back in place afterwards.
  EXPECT_EQ(SeekNextFrame(seeking.Get(), 25, 0), S_OK);
  EXPECT_EQ(seeking->lastSet, 42);
  EXPECT_EQ(seeking->format, TIME_FORMAT_MEDIA_TIME);
  // Durations read afterwards are still in media time.
  seeking->duration = 20000000;
  std::u16string text;
  EXPECT_EQ(GetFileDurationString(seeking.Get(), &text), S_OK);
  // 20,000,000 units are 2 seconds. Read in frame format, the same duration would come back as 50
  // and give a wrong text.
  EXPECT_EQ(text, u"0m:2.000s");
}

TEST(GraphInspection, SeekNextFrameWithoutFramesSeeksToTheMiddleOfTheFrame) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
  // Makes sure that this graph can't count in frames, so the calculation in media time is what
  // gets tested.
  ASSERT_NE(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(SeekNextFrame(seeking.Get(), 25, 10), S_OK);
  LONGLONG position = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  // At 25 frames per second a frame lasts 10,000,000 / 25 = 400,000 units, so frame 10 starts at
  // 4,000,000. Half a frame more lands in its middle, where a small rounding error can't reach a
  // neighbouring frame.
  EXPECT_EQ(position, 4000000 + 200000);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // A rate of 0 gives no frame length to calculate with and is refused.
  EXPECT_EQ(SeekNextFrame(seeking.Get(), 0, 10), E_INVALIDARG);
  EXPECT_EQ(SeekNextFrame(nullptr, 25, 10), E_POINTER);
}

TEST(GraphInspection, DurationStringOfAFileHasThreeDigitMilliseconds) {
  KINETRA_NEED_MEDIA();
  // 61.005 s of 8 kHz PCM: exactly 488040 samples, as ffprobe confirms.
  const std::string path = MediaFiles::Get().Dir() + "/61005ms.wav";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=sample_rate=8000 -t 61.005 -ac 1 "
                         "-c:a pcm_u8 '" + path + "'").c_str()),
            0);
  // Checks the clip itself first, so a wrong text below can't be due to ffmpeg having made a
  // different length.
  ASSERT_EQ(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"), "61.005000\n");
  const ComPtr<IGraphBuilder> graph = Rendered(path);
  ASSERT_TRUE(graph);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
  std::u16string text;
  EXPECT_EQ(GetFileDurationString(seeking.Get(), &text), S_OK);
  // 61.005 s is one minute, one second and 5 ms; the milliseconds are padded to 005, since "1.5s"
  // would read as half a second.
  EXPECT_EQ(text, u"1m:1.005s");
}

TEST(GraphInspection, DurationStringCases) {
  struct Case {
    LONGLONG duration;
    const char16_t* text;
  };
  // 834,560,000 units are 83.456 s, or 1 minute and 23.456 s. Two hours stay 120 minutes, as there
  // is no hours field. 9,999 units are just under a millisecond and are cut off to 0.000, not
  // rounded up.
  for (const Case& c : {Case{834560000, u"1m:23.456s"}, Case{610050000, u"1m:1.005s"},
                        Case{72000000000, u"120m:0.000s"}, Case{0, u"0m:0.000s"}, Case{9999, u"0m:0.000s"}}) {
    const auto seeking = MakeComObject<FrameSeeking>();
    seeking->duration = c.duration;
    // Starts in frame format, so the function has to switch to media time for reading and put the
    // caller's format back.
    seeking->format = TIME_FORMAT_FRAME;
    std::u16string text;
    EXPECT_EQ(GetFileDurationString(seeking.Get(), &text), S_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(seeking->format, TIME_FORMAT_FRAME);
  }
  const auto noMediaTime = MakeComObject<FrameSeeking>();
  noMediaTime->duration = 10000000;
  // Old content shows that the text is cleared even when the call fails.
  std::u16string text = u"stale";
  EXPECT_EQ(GetFileDurationString(nullptr, &text), E_NOINTERFACE);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(GetFileDurationString(noMediaTime.Get(), nullptr), E_POINTER);
}

TEST(GraphInspection, CanFrameStepAsksTheGraph) {
  KINETRA_NEED_MEDIA();
  const ComPtr<IGraphBuilder> graph = Rendered(MediaFiles::Get().mp4);
  ASSERT_TRUE(graph);
  ComPtr<IVideoFrameStep> step;
  ASSERT_EQ(Query(graph.Get(), std::addressof(step)), S_OK);
  // Compares with the graph's own answer, so the test holds whether or not the renderer can step.
  EXPECT_EQ(CanFrameStep(graph.Get()), step->CanStep(0, nullptr) == S_OK);
  EXPECT_FALSE(CanFrameStep(nullptr));
}

TEST(GraphInspection, ServerFileOfAClass) {
  // The graph manager registers the system filters on its first creation.
  ASSERT_TRUE(NewGraph());
  // The class must be registered before its server file can be looked up.
  ASSERT_EQ(EnsureSystemFilters(), S_OK);
  std::u16string file;
  ShowFilenameByCLSID(CLSID_AsyncReader, &file);
  EXPECT_EQ(file, SystemFiltersPath());
  // The same string is passed again, so the path from the first lookup must be replaced by the
  // placeholder for an unregistered class.
  ShowFilenameByCLSID(MakeGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"), &file);
  EXPECT_EQ(file, u"<Unknown>");
}

TEST(GraphInspection, IsEqualObjectComparesIdentities) {
  const ComPtr<IGraphBuilder> graph = NewGraph(), other = NewGraph();
  ASSERT_TRUE(graph && other);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  // Two interfaces of one object may have different addresses. COM identity is decided by the
  // IUnknown that each returns, so the graph and its control interface count as equal.
  EXPECT_TRUE(IsEqualObject(graph.Get(), control.Get()));
  EXPECT_FALSE(IsEqualObject(other.Get(), control.Get()));
  EXPECT_TRUE(IsEqualObject(nullptr, nullptr));
  // Two nulls are equal, but a single null is treated as a caller's mistake and raises an
  // assertion instead of returning false.
  EXPECT_THROW(IsEqualObject(graph.Get(), nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace kinetra::test
