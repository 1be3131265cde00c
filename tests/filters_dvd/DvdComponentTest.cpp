// The graph component in DVD mode over the test volume: rendering with its control
// events, the DVD callbacks in order with their values, and bookmarks as compound files
// that another tool reads and that bring the navigator back to the saved place.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DvdVolume.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/VideoWindow.h"
#include "Pictures.h"
#include "WindowTestSupport.h"
#include "vcl/Forms.h"
#include "win32/Unicode.h"

namespace dvd_test {
namespace {

using kinetra::test::PumpUntil;

std::u16string Wide(const std::string& s) { return kinetra::Utf8ToUtf16(s); }

// Runs a command and gives its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

class DvdComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    DVD_NEED_VOLUME();
    graph = std::make_unique<TFilterGraph>(nullptr);
    graph->SetGraphMode(gmDVD);
    graph->SetActive(true);
    graph->OnDVDDomainVideoManagerMenu = [this](TObject*) { log.push_back("menu"); };
    graph->OnDVDDomainTitle = [this](TObject*) { log.push_back("domain title"); };
    graph->OnDVDDomainStop = [this](TObject*) { log.push_back("domain stop"); };
    graph->OnDVDTitleChange = [this](TObject*, LONG title) { log.push_back("title " + std::to_string(title)); };
    graph->OnDVDChapterStart = [this](TObject*, LONG chapter) {
      log.push_back("chapter " + std::to_string(chapter));
    };
    graph->OnDVDCurrentTime = [this](TObject*, LONG h, LONG m, LONG s, LONG f, LONG rate) {
      seconds.push_back(static_cast<int>(h * 3600 + m * 60 + s));
      frames = static_cast<int>(f);
      frameRate = static_cast<int>(rate);
    };
    graph->OnDVDPlaybackStopped = [this](TObject*) { log.push_back("stopped"); };
    graph->OnDVDAudioStreamChange = [this](TObject*, LONG stream, LONG, const std::string& lang) {
      log.push_back("audio " + std::to_string(stream) + " " + lang);
    };
  }
  void TearDown() override {
    if (graph) graph->Stop();
  }

  void RenderAndEnterMenu(bool clock = true) {
    AM_DVD_RENDERSTATUS status{};
    ASSERT_TRUE(SUCCEEDED(graph->RenderDVD(status, Wide(VolumePath()), 0)));
    if (!clock) {
      ComPtr<IMediaFilter> filter;
      ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, filter.AsOut()), S_OK);
      filter->SetSyncSource(nullptr);
    }
    ASSERT_EQ(graph->QueryInterface(IID_IDvdControl2, control.AsOut()), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IDvdInfo2, info.AsOut()), S_OK);
    ASSERT_TRUE(graph->Play());
    ASSERT_TRUE(PumpUntil([&] { return Has("menu"); }, 20000));
  }
  bool Has(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
  DVD_PLAYBACK_LOCATION2 Location() const {
    DVD_PLAYBACK_LOCATION2 where{};
    info->GetCurrentLocation(&where);
    return where;
  }

  std::unique_ptr<TFilterGraph> graph;
  ComPtr<IDvdControl2> control;
  ComPtr<IDvdInfo2> info;
  std::vector<std::string> log;
  std::vector<int> seconds;
  int frames = -1, frameRate = -1;
};

TEST_F(DvdComponent, RenderDvdBuildsTheGraphAndTheCallbacksFollowTheTitle) {
  RenderAndEnterMenu(false);
  log.clear();
  seconds.clear();
  ASSERT_EQ(control->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Has("domain stop"); }, 20000));
  const std::vector<std::string> expected = {"domain title", "title 1",   "chapter 1",  "chapter 2",
                                             "chapter 3",    "stopped",   "domain stop"};
  std::vector<std::string> order;
  for (const std::string& entry : log)
    if (entry.rfind("audio", 0) != 0) order.push_back(entry);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(seconds, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(frameRate, 25);
  EXPECT_GE(frames, 0);
  EXPECT_LT(frames, 25);
}

TEST_F(DvdComponent, AudioStreamChangesNameTheLanguage) {
  RenderAndEnterMenu();
  ASSERT_EQ(control->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Has("title 1"); }, 20000));
  ASSERT_EQ(control->SelectAudioStream(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Has("audio 1 French"); }, 5000));
  ULONG available = 0, current = 0;
  EXPECT_EQ(info->GetCurrentAudio(&available, &current), S_OK);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(control->SelectAudioStream(2, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
}

TEST_F(DvdComponent, ABookmarkSavedInChapterTwoIsACompoundFileAndResumesThere) {
  RenderAndEnterMenu();
  ASSERT_EQ(control->PlayChapterInTitle(1, 2, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !seconds.empty() && seconds.back() >= 2; }, 20000));
  const std::string file = TempPath("chapter2.bmk");
  graph->DVDSaveBookmark(Wide(file));
  const DVD_PLAYBACK_LOCATION2 saved = Location();
  ASSERT_EQ(saved.TitleNum, 1u);
  ASSERT_EQ(saved.ChapterNum, 2u);

  // Another tool reads the file: a stream "BookMark" holding the state's class and data.
  const std::string fields = Output(
      "/usr/bin/python3 -c \"import olefile,struct,uuid,sys; f=olefile.OleFileIO(sys.argv[1]); "
      "print(f.listdir()); d=f.openstream('BookMark').read(); print(uuid.UUID(bytes_le=d[:16])); "
      "print(*struct.unpack('<IQIIIqIII', d[16:60]))\" '" + file + "' 2>&1");
  std::istringstream lines(fields);
  std::string streams, clsid;
  std::getline(lines, streams);
  std::getline(lines, clsid);
  EXPECT_EQ(streams, "[['BookMark']]") << fields;
  EXPECT_EQ(clsid, "5b1f3c2e-8d4a-4e6b-9c71-2a8e4d6f1b03");
  unsigned version = 0, level = 0, title = 0, chapter = 0, angle = 0, audio = 9, sub = 9;
  unsigned long long disc = 0;
  long long time90k = -1;
  lines >> version >> disc >> level >> title >> chapter >> time90k >> angle >> audio >> sub;
  EXPECT_EQ(version, 1u);
  EXPECT_NE(disc, 0u);
  EXPECT_EQ(title, 1u);
  EXPECT_EQ(chapter, 2u);
  // In chapter 2 (1.5 s to 3 s of the title); the state holds the start of the navigation
  // unit being shown, up to a unit (about 0.6 s) before the time reached.
  EXPECT_GE(time90k, 90000 * 9 / 10);
  EXPECT_LE(time90k, 90000 * 3);
  EXPECT_EQ(angle, 1u);
  EXPECT_EQ(audio, 0u);

  // Elsewhere on the disc, restoring comes back to chapter 2 at the saved time.
  ASSERT_EQ(control->PlayTitle(2, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Location().TitleNum == 2; }, 20000));
  log.clear();
  graph->DVDRestoreBookmark(Wide(file));
  const DVD_PLAYBACK_LOCATION2 back = Location();
  EXPECT_EQ(back.TitleNum, 1u);
  EXPECT_EQ(back.ChapterNum, 2u);
  const int savedMs = (saved.TimeCode.bSeconds * 25 + saved.TimeCode.bFrames) * 40;
  const int backMs = (back.TimeCode.bSeconds * 25 + back.TimeCode.bFrames) * 40;
  // The search lands on the unit holding the time: at most a unit (about 0.6 s) before.
  EXPECT_LE(backMs, savedMs + 100);
  EXPECT_GE(backMs, savedMs - 700);
  EXPECT_TRUE(PumpUntil([&] { return Has("title 1"); }, 5000));
}

TEST_F(DvdComponent, ABookmarkThatCannotBeWrittenOrReadIsReportedAndTheNavigatorStays) {
  RenderAndEnterMenu();
  ASSERT_EQ(control->PlayTitle(2, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Location().TitleNum == 2; }, 20000));
  EXPECT_THROW(graph->DVDSaveBookmark(Wide(TempPath("missing-folder/x.bmk"))), EDirectShowException);

  const std::string text = TempPath("text.bmk");
  std::ofstream(text) << "not a compound file";
  const std::string other = TempPath("other.bmk");
  {
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(Wide(other).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, &storage),
              S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"Other", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &stream), S_OK);
  }
  for (const std::string& bad : {TempPath("missing.bmk"), text, other}) {
    EXPECT_THROW(graph->DVDRestoreBookmark(Wide(bad)), EDirectShowException) << bad;
    EXPECT_EQ(Location().TitleNum, 2u) << bad;
  }
}

// A video window attached to the graph in DVD mode shows the menu, its first button
// highlighted, at the volume's own size: its renderer takes the video when it is in the
// graph; when it is not (taken out before the rendering), the window adopts the renderer
// that the DVD graph builder put in (ceDVDRendered) and places that one on the form.
TEST(DvdVideoWindow, ShowsTheMenuThroughItsOwnOrTheAdoptedRenderer) {
  DVD_NEED_VOLUME();
  for (const bool removeOwn : {false, true}) {
    SCOPED_TRACE(removeOwn ? "adopted" : "own");
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 420, 340);
    auto* graph = new TFilterGraph(form.get());
    auto* video = new TVideoWindow(form.get());
    video->SetParent(form.get());
    video->SetBounds(20, 10, 352, 288);
    video->SetFilterGraph(graph);
    form->Show();
    graph->SetGraphMode(gmDVD);
    graph->SetActive(true);
    const ComPtr<IBaseFilter> own = video->GetFilter();
    if (removeOwn) {
      ComPtr<IFilterGraph> filters;
      ASSERT_EQ(graph->QueryInterface(IID_IFilterGraph, filters.AsOut()), S_OK);
      ASSERT_EQ(filters->RemoveFilter(own.Get()), S_OK);
    }
    AM_DVD_RENDERSTATUS status{};
    ASSERT_EQ(graph->RenderDVD(status, Wide(VolumePath()), 0), S_OK);
    // The window's renderer is the one in the DVD graph.
    const ComPtr<IBaseFilter> renderer = video->GetFilter();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer.Get() == own.Get(), !removeOwn);
    FILTER_INFO filterInfo{};
    ASSERT_EQ(renderer->QueryFilterInfo(&filterInfo), S_OK);
    ASSERT_NE(filterInfo.pGraph, nullptr);
    filterInfo.pGraph->Release();
    EXPECT_TRUE(video->CheckInputPinsConnected());
    ASSERT_TRUE(graph->Play());
    HWND window = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (window = FindWindowExA(form->GetHandle(), nullptr, "VideoRenderer", nullptr)); }));
    // Blue around red (the selected button) and white (the other one).
    const auto isColour = [](uint32_t pixel, int r, int g, int b) {
      using kinetra::test::Channel;
      return std::abs(Channel(pixel, 2) - r) < 60 && std::abs(Channel(pixel, 1) - g) < 60 &&
             std::abs(Channel(pixel, 0) - b) < 60;
    };
    kinetra::test::TPicture shown;
    EXPECT_TRUE(PumpUntil([&] {
      shown = kinetra::test::GrabWindow(window, RECT{0, 0, 352, 288});
      return shown.width == 352 && isColour(shown.At(90, 140), 255, 0, 0) &&
             isColour(shown.At(250, 140), 235, 235, 235) && isColour(shown.At(10, 10), 0, 0, 235);
    }));
    graph->Stop();
  }
}

}  // namespace
}  // namespace dvd_test
