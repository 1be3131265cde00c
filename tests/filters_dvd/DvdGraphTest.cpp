// The DVD graph builder and the navigator over the test volume: the graph it renders and
// the status it reports, navigation (titles, chapters, time, menu buttons) and the events
// that follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DvdGraph.h"
#include "DvdVolume.h"
#include "WindowTestSupport.h"

namespace dvd_test {
namespace {

size_t CountFilters(IFilterGraph* graph) {
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e))) return 0;
  size_t n = 0;
  ComPtr<IBaseFilter> f;
  while (e->Next(1, &f, nullptr) == S_OK) {
    ++n;
    f = nullptr;
  }
  return n;
}

int Seconds(LONG_PTR hmsf) {
  DVD_HMSF_TIMECODE t;
  const auto v = static_cast<uint32_t>(hmsf);
  std::memcpy(&t, &v, sizeof t);
  return t.bHours * 3600 + t.bMinutes * 60 + t.bSeconds;
}

std::string LanguageName(LCID lcid) {
  char name[260] = {};
  GetLocaleInfoA(lcid, LOCALE_SENGLANGUAGE, name, sizeof name);
  return name;
}

// Starts the graph and waits in the menu (the first play lands there).
void StartInMenu(DvdGraph& g) {
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.WaitForCode(EC_DVD_DOMAIN_CHANGE, DVD_DOMAIN_VideoManagerMenu));
}

TEST(DvdGraphBuilder, RendersTheVolumeAndReportsTheStreamsThatDidNotRender) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  // Video and audio render; no filter here takes the subpicture stream.
  EXPECT_EQ(g.Render(VolumePath(), true), S_FALSE);
  EXPECT_EQ(g.status.iNumStreams, 3);
  EXPECT_EQ(g.status.iNumStreamsFailed, 1);
  EXPECT_EQ(g.status.dwFailedStreamsFlag, AM_DVD_STREAM_SUBPIC);
  EXPECT_FALSE(g.status.bDvdVolInvalid);
  EXPECT_FALSE(g.status.bDvdVolUnknown);
  EXPECT_TRUE(g.status.bNoLine21In);
  ASSERT_TRUE(g.dvd && g.info);
  ComPtr<IVideoWindow> window;
  EXPECT_EQ(g.builder->GetDvdInterface(IID_PPV_ARGS(&window)), S_OK);
  ComPtr<IFileSinkFilter> sink;
  EXPECT_EQ(g.builder->GetDvdInterface(IID_PPV_ARGS(&sink)), E_NOINTERFACE);
  ULONG titles = 0, chapters = 0;
  EXPECT_EQ(g.info->GetNumberOfTitles(&titles), S_OK);
  EXPECT_EQ(titles, 2u);
  EXPECT_EQ(g.info->GetNumberOfChapters(2, &chapters), S_OK);
  EXPECT_EQ(chapters, 3u);
  // Rendering twice is refused.
  EXPECT_EQ(g.builder->RenderDvdVideoVolume(nullptr, 0, nullptr), VFW_E_DVD_GRAPHNOTREADY);
}

TEST(DvdGraphBuilder, AcceptsTheVideoTsFolderItself) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  EXPECT_TRUE(SUCCEEDED(g.Render(VolumePath() + "/VIDEO_TS/", true)));
}

TEST(DvdGraphBuilder, AFolderWithoutAVolumeFailsAndLeavesTheGraphEmpty) {
  DVD_NEED_VOLUME();
  for (const std::string& path : {NotADvdFolder(), TempPath("missing")}) {
    DvdGraph g;
    EXPECT_EQ(g.Render(path, true), VFW_E_DVD_INVALID_DISC) << path;
    EXPECT_TRUE(g.status.bDvdVolInvalid);
    EXPECT_EQ(CountFilters(g.graph.Get()), 0u);
    ComPtr<IDvdInfo2> info;
    EXPECT_EQ(g.builder->GetDvdInterface(IID_PPV_ARGS(&info)), E_NOINTERFACE);
  }
}

TEST(DvdGraphBuilder, RefusesFlagsItCannotHonour) {
  DVD_NEED_VOLUME();
  for (const auto& [flags, expected] : {std::pair<DWORD, HRESULT>{AM_DVD_HWDEC_ONLY, VFW_E_DVD_DECNOTENOUGH},
                                        {AM_DVD_EVR_ONLY, E_INVALIDARG},
                                        {0x10000, E_INVALIDARG}}) {
    DvdGraph g;
    EXPECT_EQ(g.Render(VolumePath(), true, flags), expected) << flags;
  }
}

TEST(DvdNavigator, PlaysATitleToItsEndWithDomainTitleChapterAndTimeEvents) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), false)));
  StartInMenu(g);
  const size_t start = g.Events().size();
  ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_COMPLETE, S_OK));

  std::vector<LONG> order;
  for (size_t i = start; i < g.Events().size(); ++i) {
    const Event& e = g.Events()[i];
    if (e.code == EC_DVD_DOMAIN_CHANGE || e.code == EC_DVD_TITLE_CHANGE || e.code == EC_DVD_CHAPTER_START ||
        e.code == EC_DVD_PLAYBACK_STOPPED || e.code == EC_COMPLETE)
      order.push_back(e.code * 100 + static_cast<LONG>(e.param1));
  }
  const std::vector<LONG> expected = {EC_DVD_DOMAIN_CHANGE * 100 + DVD_DOMAIN_Title, EC_DVD_TITLE_CHANGE * 100 + 1,
                                      EC_DVD_CHAPTER_START * 100 + 1,                EC_DVD_CHAPTER_START * 100 + 2,
                                      EC_DVD_CHAPTER_START * 100 + 3,                EC_DVD_PLAYBACK_STOPPED * 100,
                                      EC_DVD_DOMAIN_CHANGE * 100 + DVD_DOMAIN_Stop,  EC_COMPLETE * 100};
  EXPECT_EQ(order, expected);

  // One time event per second of the title, in both forms, 25 frames per second.
  std::vector<int> seconds;
  for (const Event& e : g.Of(EC_DVD_CURRENT_HMSF_TIME, start)) {
    seconds.push_back(Seconds(e.param1));
    EXPECT_EQ(e.param2, static_cast<LONG_PTR>(DVD_TC_FLAG_25fps));
  }
  EXPECT_EQ(seconds, (std::vector<int>{0, 1, 2, 3, 4}));
  const std::vector<Event> times = g.Of(EC_DVD_CURRENT_TIME, start);
  ASSERT_EQ(times.size(), 5u);
  // The packed code: seconds' units in bits 12-15, the frame-rate code 1 (25/s) in bits 0-1.
  EXPECT_EQ((static_cast<uint32_t>(times[3].param1) >> 12) & 0xF, 3u);
  EXPECT_EQ(static_cast<uint32_t>(times[3].param1) & 3, 1u);
  DVD_DOMAIN domain{};
  EXPECT_EQ(g.info->GetCurrentDomain(&domain), S_OK);
  EXPECT_EQ(domain, DVD_DOMAIN_Stop);
}

TEST(DvdNavigator, TheMenuHasTwoButtonsAndTheSecondPlaysTitleTwo) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), false)));
  StartInMenu(g);
  ASSERT_TRUE(g.WaitFor([](const Event& e) { return e.code == EC_DVD_BUTTON_CHANGE; }));
  EXPECT_EQ(g.Of(EC_DVD_BUTTON_CHANGE).back().param1, 2);
  ULONG available = 0, current = 0;
  EXPECT_EQ(g.info->GetCurrentButton(&available, &current), S_OK);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(g.dvd->SelectButton(2), S_OK);
  EXPECT_EQ(g.info->GetCurrentButton(&available, &current), S_OK);
  EXPECT_EQ(current, 2u);
  EXPECT_EQ(g.dvd->ActivateButton(), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, 2));
  EXPECT_TRUE(g.Of(EC_DVD_TITLE_CHANGE).size() == 1);
}

TEST(DvdNavigator, ChapterSkipAndTimeSearchLandWhereAsked) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartInMenu(g);
  ComPtr<IDvdCmd> cmd;
  ASSERT_EQ(g.dvd->PlayChapterInTitle(1, 2, DVD_CMD_FLAG_None, &cmd), S_OK);
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_CHAPTER_START, 2));
  EXPECT_EQ(cmd->WaitForEnd(), S_OK);
  // Chapter 2 starts at about 1.5 s: the first time event reports second 1.
  ASSERT_TRUE(g.WaitFor([](const Event& e) { return e.code == EC_DVD_CURRENT_HMSF_TIME; }));
  EXPECT_EQ(Seconds(g.Of(EC_DVD_CURRENT_HMSF_TIME).front().param1), 1);
  EXPECT_EQ(g.Of(EC_DVD_CHAPTER_START).size(), 1u);

  // The search lands on the video object unit holding the time (units of about half a
  // second here), inside chapter 3, which starts at about 3 s.
  DVD_HMSF_TIMECODE at{0, 0, 4, 0};
  ASSERT_EQ(g.dvd->PlayAtTimeInTitle(2, &at, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, 2));
  const size_t mark = g.Events().size();
  ASSERT_TRUE(g.WaitFor([](const Event& e) { return e.code == EC_DVD_CURRENT_HMSF_TIME; }));
  const std::vector<Event> chapters = g.Of(EC_DVD_CHAPTER_START, mark);
  ASSERT_FALSE(chapters.empty());
  EXPECT_EQ(chapters.front().param1, 3);
  EXPECT_EQ(Seconds(g.Of(EC_DVD_CURRENT_HMSF_TIME, mark).front().param1), 3);
  // The location is that of the video delivered downstream, which follows the events.
  DVD_PLAYBACK_LOCATION2 where{};
  EXPECT_TRUE(kinetra::test::PumpUntil(
      [&] { return SUCCEEDED(g.info->GetCurrentLocation(&where)) && where.TitleNum == 2; }, 5000));
  EXPECT_EQ(where.ChapterNum, 3u);
}

TEST(DvdNavigator, ReportsTheLanguagesOfItsStreams) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartInMenu(g);
  ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, 1));
  LCID en = 0, fr = 0, de = 0, none = 1;
  EXPECT_EQ(g.info->GetAudioLanguage(0, &en), S_OK);
  EXPECT_EQ(g.info->GetAudioLanguage(1, &fr), S_OK);
  EXPECT_EQ(g.info->GetSubpictureLanguage(0, &de), S_OK);
  EXPECT_EQ(g.info->GetAudioLanguage(5, &none), S_OK);
  EXPECT_EQ(LanguageName(en), "English");
  EXPECT_EQ(LanguageName(fr), "French");
  EXPECT_EQ(LanguageName(de), "German");
  EXPECT_EQ(none, 0u);
  ULONG available = 0, current = 9;
  EXPECT_EQ(g.info->GetCurrentAudio(&available, &current), S_OK);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(current, 0u);
}

}  // namespace
}  // namespace dvd_test
