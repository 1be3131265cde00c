// The DVD graph builder and the navigator over the test volume: the graph it renders and
// the status it reports, navigation (titles, chapters, time, menu buttons) and the events
// that follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "DvdGraph.h"
#include "DvdVolume.h"
#include "dshow/MediaTypeCopy.h"
#include "win32/Log.h"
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

// Starts the graph and plays the title from the menu, waiting for its start.
void StartTitle(DvdGraph& g, ULONG title) {
  StartInMenu(g);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(g.dvd->PlayTitle(title, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, static_cast<LONG_PTR>(title)));
}

TEST(DvdGraphBuilder, RendersTheVolumeAndReportsTheStreamsThatDidNotRender) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  // Video, audio and subpictures (through the subpicture mixer) render.
  EXPECT_EQ(g.Render(VolumePath(), true), S_OK);
  EXPECT_EQ(g.status.iNumStreams, 3);
  EXPECT_EQ(g.status.iNumStreamsFailed, 0);
  EXPECT_EQ(g.status.dwFailedStreamsFlag, 0u);
  ComPtr<IBaseFilter> mixer;
  EXPECT_EQ(g.graph->FindFilterByName(u"DVD Subpicture Mixer", &mixer), S_OK);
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

TEST(DvdGraphBuilder, WithoutAPathAndWithoutADriveItFailsWithAnUnknownVolume) {
  for (const char* drive : {"/dev/dvd", "/dev/sr0", "/dev/sr1", "/dev/sr2", "/dev/sr3"})
    if (std::filesystem::exists(drive)) GTEST_SKIP() << "this machine has a drive: " << drive;
  DvdGraph g;
  EXPECT_EQ(g.Render("", true), VFW_E_DVD_INVALID_DISC);
  EXPECT_TRUE(g.status.bDvdVolUnknown);
  EXPECT_FALSE(g.status.bDvdVolInvalid);
  EXPECT_EQ(CountFilters(g.graph.Get()), 0u);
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
  // One angle of one (no angle block), and the operations the disc prohibits.
  const std::vector<Event> angles = g.Of(EC_DVD_ANGLE_CHANGE, start);
  ASSERT_EQ(angles.size(), 1u);
  EXPECT_EQ(angles[0].param1, 1);
  EXPECT_EQ(angles[0].param2, 1);
  ASSERT_EQ(g.Of(EC_DVD_ANGLES_AVAILABLE, start).size(), 1u);
  EXPECT_EQ(g.Of(EC_DVD_ANGLES_AVAILABLE, start)[0].param1, 0);
  EXPECT_FALSE(g.Of(EC_DVD_VALID_UOPS_CHANGE).empty());
  DVD_DOMAIN domain{};
  EXPECT_EQ(g.info->GetCurrentDomain(&domain), S_OK);
  EXPECT_EQ(domain, DVD_DOMAIN_Stop);

  // After the end a command starts the navigator again.
  ComPtr<IDvdCmd> cmd;
  ASSERT_EQ(g.dvd->PlayTitle(2, DVD_CMD_FLAG_None, &cmd), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, 2));
  EXPECT_EQ(cmd->WaitForEnd(), S_OK);
}

TEST(DvdNavigator, TheLibrariesMessagesGoToThePlatformsLog) {
  DVD_NEED_VOLUME();
  std::mutex lock;
  std::vector<std::string> categories;
  kinetra::LogSetSink([&](const std::string& category, kinetra::LogLevel, std::string_view) {
    std::lock_guard hold(lock);
    categories.push_back(category);
  });
  kinetra::LogConfigure("libdvdnav:5");
  {
    DvdGraph g;
    EXPECT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  }
  const size_t asked = categories.size();
  kinetra::LogConfigure("");
  {
    DvdGraph g;
    EXPECT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  }
  kinetra::LogSetSink(nullptr);
  // With the category asked for, libdvdread's and libdvdnav's messages come in it; by
  // default they are not written.
  EXPECT_GT(asked, 0u);
  EXPECT_TRUE(std::all_of(categories.begin(), categories.begin() + static_cast<std::ptrdiff_t>(asked),
                          [](const std::string& c) { return c == "libdvdnav"; }));
  EXPECT_EQ(std::count(categories.begin() + static_cast<std::ptrdiff_t>(asked), categories.end(), "libdvdnav"), 0);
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
  StartTitle(g, 1);
  if (HasFatalFailure()) return;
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

namespace dvd_test {
namespace {

// Channel 0 of the 16-bit PCM the recorder holds, frames of blockAlign bytes.
std::vector<int16_t> Channel0(const SampleRecorder& recorder, size_t blockAlign) {
  std::vector<int16_t> out;
  for (const auto& s : recorder.Samples())
    for (size_t i = 0; i + 1 < s.bytes.size(); i += blockAlign)
      out.push_back(static_cast<int16_t>(s.bytes[i] | s.bytes[i + 1] << 8));
  return out;
}

// The tone's frequency in 16-bit PCM frames [from, to) of channel 0: zero crossings.
double ToneHzOf(const std::vector<int16_t>& pcm, size_t from, size_t to, int rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < pcm.size(); ++i)
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  return crossings / 2.0 / (static_cast<double>(to - from) / rate);
}

TEST(DvdNavigator, SwitchingTheAudioStreamChangesTheTone) {
  DVD_NEED_VOLUME();
  SampleRecorder recorder;  // outlives the graph, whose grabber holds it
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  WAVEFORMATEX wfx{};
  ASSERT_EQ(g.GrabAudio(&recorder, &wfx), S_OK);
  ASSERT_EQ(wfx.wBitsPerSample, 16);
  const size_t frameBytes = wfx.nBlockAlign;
  const auto frames = [&] {
    size_t bytes = 0;
    for (const auto& s : recorder.Samples()) bytes += s.bytes.size();
    return bytes / frameBytes;
  };
  StartInMenu(g);
  const size_t menuFrames = frames();
  ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(kinetra::test::PumpUntil([&] { return frames() >= menuFrames + wfx.nSamplesPerSec; }, 20000));
  ASSERT_EQ(g.dvd->SelectAudioStream(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  // What was queued before the switch plays out first (well under a second here).
  const size_t atSwitch = frames();
  ASSERT_TRUE(kinetra::test::PumpUntil([&] { return frames() >= atSwitch + wfx.nSamplesPerSec * 8 / 5; }, 20000));

  const std::vector<int16_t> channel0 = Channel0(recorder, frameBytes);
  const int rate = static_cast<int>(wfx.nSamplesPerSec);
  // Stream 0 from the title's start (after the menu's silence), stream 1 at the end.
  size_t title = menuFrames;
  while (title < channel0.size() && std::abs(channel0[title]) < 1000) ++title;
  const double first = ToneHzOf(channel0, title + rate / 10, title + rate * 8 / 10, rate);
  ASSERT_GT(channel0.size(), title + 2 * static_cast<size_t>(rate));
  const double last = ToneHzOf(channel0, channel0.size() - rate * 6 / 10, channel0.size() - rate / 10, rate);
  EXPECT_NEAR(first, ToneHz(1, 0), ToneHz(1, 0) * 0.05);
  EXPECT_NEAR(last, ToneHz(1, 1), ToneHz(1, 1) * 0.05);
}

TEST(DvdNavigator, DecodesLpcmAudio) {
  DVD_NEED_VOLUME();
  ASSERT_FALSE(LpcmVolumePath().empty());
  SampleRecorder recorder;  // outlives the graph, whose grabber holds it
  DvdGraph g;
  ASSERT_EQ(g.Render(LpcmVolumePath(), false), S_OK);
  WAVEFORMATEX wfx{};
  ASSERT_EQ(g.GrabAudio(&recorder, &wfx), S_OK);
  EXPECT_EQ(wfx.nChannels, 2);
  EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
  ASSERT_EQ(wfx.wBitsPerSample, 16);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.WaitForCode(EC_COMPLETE, S_OK));
  const std::vector<int16_t> left = Channel0(recorder, wfx.nBlockAlign);
  // All 4.5 s of it, at its tone.
  EXPECT_NEAR(static_cast<double>(left.size()), 4.5 * 48000, 48000 * 0.1);
  ASSERT_GT(left.size(), 48000u);
  EXPECT_NEAR(ToneHzOf(left, 4800, 43200, 48000), kLpcmToneHz, kLpcmToneHz * 0.05);
}

// Switching to a stream of another coding (LPCM to AC-3 and back) keeps the audio path as
// it was connected: the decoder takes the new coding from the samples, and the tone
// follows each switch.
TEST(DvdNavigator, SwitchingToAStreamOfAnotherCodingPlaysIt) {
  DVD_NEED_VOLUME();
  ASSERT_FALSE(LpcmVolumePath().empty());
  SampleRecorder recorder;  // outlives the graph, whose grabber holds it
  DvdGraph g;
  ASSERT_EQ(g.Render(LpcmVolumePath(), true), S_OK);
  WAVEFORMATEX wfx{};
  ASSERT_EQ(g.GrabAudio(&recorder, &wfx), S_OK);
  ASSERT_EQ(wfx.nChannels, 2);
  ASSERT_EQ(wfx.wBitsPerSample, 16);
  const size_t rate = wfx.nSamplesPerSec;
  const auto channel0 = [&] { return Channel0(recorder, wfx.nBlockAlign); };
  // The tone of the last 0.4 s once `seconds` more have played from `from` frames.
  const auto toneAfter = [&](size_t from, double seconds) {
    const size_t until = from + static_cast<size_t>(seconds * static_cast<double>(rate));
    EXPECT_TRUE(kinetra::test::PumpUntil([&] { return channel0().size() >= until; }, 20000));
    const std::vector<int16_t> left = channel0();
    return ToneHzOf(left, left.size() - rate / 2, left.size() - rate / 10, static_cast<int>(rate));
  };
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.WaitForCode(EC_DVD_TITLE_CHANGE, 1));
  ULONG available = 0, current = 9;
  ASSERT_EQ(g.info->GetCurrentAudio(&available, &current), S_OK);
  ASSERT_EQ(available, 2u);
  EXPECT_NEAR(toneAfter(0, 1.0), kLpcmToneHz, kLpcmToneHz * 0.05);
  ASSERT_EQ(g.dvd->SelectAudioStream(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  // What was queued before a switch plays out first (well under a second here).
  EXPECT_NEAR(toneAfter(channel0().size(), 1.4), kAc3ToneHz, kAc3ToneHz * 0.05);
  ASSERT_EQ(g.dvd->SelectAudioStream(0, DVD_CMD_FLAG_None, nullptr), S_OK);
  EXPECT_NEAR(toneAfter(channel0().size(), 1.2), kLpcmToneHz, kLpcmToneHz * 0.05);
}

// A picture of the tools' decode, top-down BGR rows of width * 3 bytes: the fromEnd-th
// before the last.
std::vector<BYTE> ToolFrame(int title, int fromEnd, int width, int height) {
  const std::string out = TempPath("title" + std::to_string(title) + ".bgr");
  if (!std::filesystem::exists(out)) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + TitleSource(title) +
                                "' -map 0:v -f rawvideo -pix_fmt bgr24 '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  const size_t size = static_cast<size_t>(width) * height * 3;
  const size_t total = std::filesystem::file_size(out);
  if (total < size * (fromEnd + 1)) return {};
  std::vector<BYTE> frame(size);
  std::ifstream in(out, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(total - size * (fromEnd + 1)));
  in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size));
  return in ? frame : std::vector<BYTE>{};
}

// The mean difference of a bottom-up RGB24 picture and a top-down one, outside `except`.
double MeanDifference(const std::vector<BYTE>& dib, const std::vector<BYTE>& topDown, int width, int height,
                      RECT except = {}) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (dib.size() < stride * height || topDown.size() < static_cast<size_t>(width) * height * 3) return 255;
  double sum = 0;
  size_t counted = 0;
  for (int y = 0; y < height; ++y) {
    const BYTE* a = dib.data() + stride * (height - 1 - y);
    const BYTE* b = topDown.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      if (x >= except.left && x < except.right && y >= except.top && y < except.bottom) continue;
      for (int c = 0; c < 3; ++c) sum += std::abs(a[x * 3 + c] - b[x * 3 + c]);
      counted += 3;
    }
  }
  return counted ? sum / static_cast<double>(counted) : 255;
}

TEST(DvdNavigator, AGrabbedFrameEqualsTheToolsDecodeOfTheTitle) {
  DVD_NEED_VOLUME();
  SampleRecorder recorder;  // outlives the graph, whose grabber holds it
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), false)));
  int width = 0, height = 0;
  ASSERT_EQ(g.GrabVideo(&recorder, &width, &height), S_OK);
  ASSERT_EQ(width, 352);
  ASSERT_EQ(height, 288);
  StartInMenu(g);
  ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_COMPLETE, S_OK));
  const std::vector<SampleRecorder::Sample> samples = recorder.Samples();
  // The title's pictures end the stream: count from its end.
  for (int fromEnd : {1, 40, 80}) {
    ASSERT_GT(samples.size(), static_cast<size_t>(fromEnd));
    const std::vector<BYTE>& grabbed = samples[samples.size() - 1 - fromEnd].bytes;
    const std::vector<BYTE> tool = ToolFrame(1, fromEnd, width, height);
    ASSERT_FALSE(tool.empty());
    EXPECT_LT(MeanDifference(grabbed, tool, width, height), 2.0) << fromEnd;
    // A neighbouring picture differs (the pattern moves): the comparison can fail.
    EXPECT_GT(MeanDifference(samples[samples.size() - 1 - fromEnd - 5].bytes, tool, width, height), 2.0);
  }
}

}  // namespace
}  // namespace dvd_test

namespace dvd_test {
namespace {

bool IsRed(const Rgb& c) { return c.r > 150 && c.g < 100 && c.b < 100; }
bool IsWhite(const Rgb& c) { return c.r > 180 && c.g > 180 && c.b > 180; }
bool IsBlue(const Rgb& c) { return c.b > 150 && c.r < 80 && c.g < 80; }
bool IsYellow(const Rgb& c) { return c.r > 150 && c.g > 150 && c.b < 100; }

// The volume's menu buttons are boxes of 100x40 at (40, 120) and (200, 120); the title's
// subpicture a bar of 120x20 at (20, 240).
constexpr int kButtonY = 140, kButton1X = 90, kButton2X = 250, kBarX = 80, kBarY = 250;

TEST(DvdSubpictures, TheMenuShowsTheSelectedButtonsHighlightAndMovesItWithTheSelection) {
  DVD_NEED_VOLUME();
  SampleRecorder recorder;
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), false)));
  int width = 0, height = 0;
  ASSERT_EQ(g.GrabVideo(&recorder, &width, &height), S_OK);
  StartInMenu(g);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_STILL_ON, 0));
  // Waits for a picture that shows the button at x in its highlight colours and the other
  // one (at otherX) in its own, on the menu's blue.
  const auto expectHighlightAt = [&](int x, int otherX) {
    std::vector<BYTE> picture;
    EXPECT_TRUE(kinetra::test::PumpUntil(
        [&] {
          const auto samples = recorder.Samples();
          if (!samples.empty()) picture = samples.back().bytes;
          return IsRed(PixelAt(picture, width, height, x, kButtonY));
        },
        10000));
    EXPECT_TRUE(IsWhite(PixelAt(picture, width, height, otherX, kButtonY)));
    EXPECT_TRUE(IsBlue(PixelAt(picture, width, height, 10, 10)));
  };
  // The still shows both buttons, the first (selected) one highlighted.
  expectHighlightAt(kButton1X, kButton2X);
  ULONG available = 0, current = 0;
  ASSERT_EQ(g.info->GetCurrentButton(&available, &current), S_OK);
  EXPECT_EQ(current, 1u);
  // Selecting the second button moves the highlight on the still picture.
  ASSERT_EQ(g.dvd->SelectButton(2), S_OK);
  expectHighlightAt(kButton2X, kButton1X);
}

// The title's subpicture is shown from 0.5 to 4 s while subpictures are on, and not at all
// while they are off; the rest of the picture stays as the tools decode it.
TEST(DvdSubpictures, TheTitlesSubpictureShowsOnlyWhileSubpicturesAreOn) {
  DVD_NEED_VOLUME();
  for (const BOOL on : {TRUE, FALSE}) {
    SCOPED_TRACE(on ? "on" : "off");
    SampleRecorder recorder;
    DvdGraph g;
    ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), false)));
    int width = 0, height = 0;
    ASSERT_EQ(g.GrabVideo(&recorder, &width, &height), S_OK);
    StartInMenu(g);
    ASSERT_EQ(g.dvd->SetSubpictureState(on, DVD_CMD_FLAG_None, nullptr), S_OK);
    BOOL disabled = on;
    ULONG available = 0, current = 0;
    ASSERT_EQ(g.info->GetCurrentSubpicture(&available, &current, &disabled), S_OK);
    EXPECT_EQ(disabled, !on);
    ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
    ASSERT_TRUE(g.WaitForCode(EC_COMPLETE, S_OK));
    const std::vector<SampleRecorder::Sample> samples = recorder.Samples();
    // 40 pictures before the end is at 2.9 s, 5 before it at 4.3 s.
    ASSERT_GT(samples.size(), 40u);
    const std::vector<BYTE>& during = samples[samples.size() - 1 - 40].bytes;
    const std::vector<BYTE> tool = ToolFrame(1, 40, width, height);
    ASSERT_FALSE(tool.empty());
    const Rgb bar = PixelAt(during, width, height, kBarX, kBarY);
    EXPECT_EQ(IsYellow(bar), on == TRUE) << bar.r << "," << bar.g << "," << bar.b;
    // Only the bar differs from the tools' picture.
    EXPECT_LT(MeanDifference(during, tool, width, height, RECT{20, 240, 140, 260}), 2.0);
    EXPECT_EQ(MeanDifference(during, tool, width, height) < 2.0, on == FALSE);
    const std::vector<BYTE>& after = samples[samples.size() - 1 - 5].bytes;
    EXPECT_LT(MeanDifference(after, ToolFrame(1, 5, width, height), width, height), 2.0);
    EXPECT_FALSE(IsYellow(PixelAt(after, width, height, kBarX, kBarY)));
  }
}

}  // namespace
}  // namespace dvd_test

namespace dvd_test {
namespace {

bool IsTimeAtLeast(const Event& e, int second) {
  return e.code == EC_DVD_CURRENT_HMSF_TIME && Seconds(e.param1) >= second;
}

// The seconds of the time events in events[from, to).
std::vector<int> SecondsBetween(const DvdGraph& g, size_t from, size_t to) {
  std::vector<int> seconds;
  for (size_t i = from; i < to && i < g.Events().size(); ++i)
    if (g.Events()[i].code == EC_DVD_CURRENT_HMSF_TIME) seconds.push_back(Seconds(g.Events()[i].param1));
  return seconds;
}

TEST(DvdRates, PauseHoldsThePlaybackUntilItIsReleased) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartInMenu(g);
  ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitFor([](const Event& e) { return IsTimeAtLeast(e, 1); }));
  ASSERT_EQ(g.dvd->Pause(TRUE), S_OK);
  OAFilterState state = State_Stopped;
  EXPECT_EQ(g.control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  // Only what was read ahead (well under a second) comes out while paused.
  EXPECT_FALSE(g.WaitFor([](const Event& e) { return IsTimeAtLeast(e, 3); }, 1500));
  ASSERT_EQ(g.dvd->Pause(FALSE), S_OK);
  EXPECT_EQ(g.control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_TRUE(g.WaitFor([](const Event& e) { return IsTimeAtLeast(e, 3); }));
}

// Forward scans: the rest of the title (about 3.5 s at normal speed) plays in a fraction
// of that, with the time events following the title's time.
TEST(DvdRates, AForwardScanPlaysTheTitleFasterWithItsTimeEvents) {
  DVD_NEED_VOLUME();
  for (const double rate : {2.0, 8.0}) {
    SCOPED_TRACE(rate);
    DvdGraph g;
    ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
    StartInMenu(g);
    EXPECT_EQ(g.dvd->PlayForwards(rate, DVD_CMD_FLAG_None, nullptr), VFW_E_DVD_INVALIDDOMAIN);
    ASSERT_EQ(g.dvd->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), S_OK);
    ASSERT_TRUE(g.WaitFor([](const Event& e) { return IsTimeAtLeast(e, 1); }));
    EXPECT_EQ(g.dvd->PlayForwards(0, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(g.dvd->PlayForwards(rate, DVD_CMD_FLAG_None, nullptr), S_OK);
    ASSERT_TRUE(g.WaitForCode(EC_DVD_PLAYBACK_RATE_CHANGE, static_cast<LONG_PTR>(rate * 10000)));
    const size_t mark = g.Events().size();
    ASSERT_TRUE(g.WaitForCode(EC_COMPLETE, S_OK));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(elapsed, 3.5 / rate + 1.0);
    const std::vector<int> seconds = SecondsBetween(g, mark, g.Events().size());
    ASSERT_FALSE(seconds.empty());
    EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
    EXPECT_EQ(seconds.back(), 4);
  }
}

// Another command during a scan returns to normal play.
TEST(DvdRates, ACommandEndsTheScan) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartTitle(g, 1);
  if (HasFatalFailure()) return;
  // A scan starts from a picture of the title presented.
  DVD_PLAYBACK_LOCATION2 where{};
  ASSERT_TRUE(kinetra::test::PumpUntil(
      [&] { return SUCCEEDED(g.info->GetCurrentLocation(&where)) && where.TitleNum == 1; }));
  ASSERT_EQ(g.dvd->PlayForwards(4.0, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_PLAYBACK_RATE_CHANGE, 40000));
  ASSERT_EQ(g.dvd->PlayChapterInTitle(1, 2, DVD_CMD_FLAG_None, nullptr), S_OK);
  EXPECT_TRUE(g.WaitForCode(EC_DVD_PLAYBACK_RATE_CHANGE, 10000));
  EXPECT_TRUE(g.WaitForCode(EC_DVD_CHAPTER_START, 2));
}

// A backward scan steps back unit by unit to the title's start, the time events counting
// down, and then plays on at normal speed.
TEST(DvdRates, ABackwardScanStepsBackToTheTitlesStartThenPlaysOn) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartTitle(g, 1);
  if (HasFatalFailure()) return;
  // Once a picture from 3 s on has been presented (the scan starts there; the reading
  // runs ahead of the pictures, but not past the title's end).
  DVD_HMSF_TIMECODE at{0, 0, 3, 0};
  ASSERT_EQ(g.dvd->PlayAtTime(&at, DVD_CMD_FLAG_None, nullptr), S_OK);
  DVD_PLAYBACK_LOCATION2 where{};
  ASSERT_TRUE(kinetra::test::PumpUntil(
      [&] { return SUCCEEDED(g.info->GetCurrentLocation(&where)) && where.TimeCode.bSeconds >= 3; }));
  g.WaitFor([](const Event&) { return false; }, 0);  // the events so far, before the mark
  EXPECT_EQ(g.dvd->PlayBackwards(-1, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
  ASSERT_EQ(g.dvd->PlayBackwards(2.0, DVD_CMD_FLAG_None, nullptr), S_OK);
  ASSERT_TRUE(g.WaitForCode(EC_DVD_PLAYBACK_RATE_CHANGE, -20000));
  const size_t mark = g.Events().size();
  ASSERT_TRUE(g.WaitForCode(EC_DVD_PLAYBACK_RATE_CHANGE, 10000));
  const std::vector<int> back = SecondsBetween(g, mark, g.Events().size());
  ASSERT_GE(back.size(), 3u);
  EXPECT_TRUE(std::is_sorted(back.rbegin(), back.rend()));
  EXPECT_GE(back.front(), 2);
  EXPECT_EQ(back.back(), 0);
  // Normal play from the start.
  const size_t normal = g.Events().size();
  ASSERT_TRUE(g.WaitFor([](const Event& e) { return IsTimeAtLeast(e, 2); }));
  const std::vector<int> forward = SecondsBetween(g, normal, g.Events().size());
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
}

}  // namespace
}  // namespace dvd_test

namespace dvd_test {
namespace {

// The volume has no parental rules (the authoring tool writes none): the level and the
// country are kept, reported and announced; values out of range are refused.
TEST(DvdParental, TheLevelAndCountryAreStoredAndReportedAndBadValuesRefused) {
  DVD_NEED_VOLUME();
  DvdGraph g;
  ASSERT_TRUE(SUCCEEDED(g.Render(VolumePath(), true)));
  StartTitle(g, 1);
  if (HasFatalFailure()) return;
  ULONG level = 0;
  BYTE country[2] = {1, 1};
  ASSERT_EQ(g.info->GetPlayerParentalLevel(&level, country), S_OK);
  EXPECT_EQ(level, 8u);
  EXPECT_EQ(country[0], 0);
  ASSERT_EQ(g.dvd->SelectParentalLevel(3), S_OK);
  EXPECT_TRUE(g.WaitForCode(EC_DVD_PARENTAL_LEVEL_CHANGE, 3));
  for (const ULONG bad : {0u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(g.dvd->SelectParentalLevel(bad), E_INVALIDARG) << bad;
  BYTE us[2] = {'u', 's'}, digit[2] = {'u', '1'};
  EXPECT_EQ(g.dvd->SelectParentalCountry(us), S_OK);
  EXPECT_EQ(g.dvd->SelectParentalCountry(digit), E_INVALIDARG);
  ASSERT_EQ(g.info->GetPlayerParentalLevel(&level, country), S_OK);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(country[0], 'U');
  EXPECT_EQ(country[1], 'S');
  // The saved state carries the level.
  ComPtr<IDvdState> state;
  ASSERT_TRUE(kinetra::test::PumpUntil([&] { return SUCCEEDED(g.info->GetState(&state)); }, 5000));
  ULONG saved = 0;
  EXPECT_EQ(state->GetParentalLevel(&saved), S_OK);
  EXPECT_EQ(saved, 3u);
}

}  // namespace
}  // namespace dvd_test
