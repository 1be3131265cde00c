// The ASF writer: configured by profile GUID (pins made from the profile), its
// parameters, and the test camera and tone microphone recorded through the capture graph
// builder into it. ffprobe reads the streams, codecs, size and duration; GStreamer's
// decodebin decodes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "CaptureGraph.h"
#include "GraphHelpers.h"
#include "ProbeFile.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Wmf.h"

namespace kinetra::test {
namespace {

// Two system profiles: LAN 384 Kbps (320x240 video and stereo sound), PAL 384 Kbps
// (384x288 at 25 frames/s), and an audio-only one.
constexpr GUID kLan384 = MakeGuid("{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}");
constexpr GUID kPal384 = MakeGuid("{9227C692-AE62-4F72-A7EA-736062D0E21E}");
constexpr GUID kAudio64 = MakeGuid("{09BB5BC4-3176-457F-8DD6-3CD919123E2D}");

// A writer in a graph of its own (the graph keeps it).
ComPtr<IBaseFilter> NewWriter() {
  ComPtr<IGraphBuilder> graph = NewGraph();
  return graph ? AddNew(graph.Get(), CLSID_WMAsfWriter, u"Writer") : nullptr;
}

std::vector<std::u16string> PinNames(IBaseFilter* filter) {
  std::vector<std::u16string> names;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return names;
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK;) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    names.emplace_back(info.achName);
  }
  return names;
}

TEST(AsfWriter, PinsFollowTheProfile) {
  ComPtr<IBaseFilter> writer = NewWriter();
  ComPtr<IConfigAsfWriter2> config;
  ASSERT_EQ(Query(writer.Get(), std::addressof(config)), S_OK);
  ASSERT_EQ(config->ConfigureFilterUsingProfileGuid(kAudio64), S_OK);
  GUID current = GUID_NULL;
  ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
  EXPECT_EQ(current, kAudio64);
  EXPECT_EQ(PinNames(writer.Get()), std::vector<std::u16string>{u"Audio Input 01"});

  ASSERT_EQ(config->ConfigureFilterUsingProfileGuid(kPal384), S_OK);
  EXPECT_EQ(PinNames(writer.Get()), (std::vector<std::u16string>{u"Audio Input 01", u"Video Input 01"}));
  EXPECT_EQ(config->ConfigureFilterUsingProfileGuid(GUID_NULL), E_INVALIDARG);
  ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
  EXPECT_EQ(current, kPal384);

  // Each pin has its stream number and gives the profile's own format.
  WORD number = 0;
  ComPtr<IPin> video = PinNamed(writer.Get(), u"Video Input 01");
  ASSERT_EQ(config->StreamNumFromPin(video.Get(), &number), S_OK);
  EXPECT_EQ(number, 2);
  ComPtr<IAMStreamConfig> streamConfig;
  ASSERT_EQ(Query(video.Get(), std::addressof(streamConfig)), S_OK);
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(streamConfig->GetFormat(&format), S_OK);
  ASSERT_EQ(format->formattype, FORMAT_VideoInfo);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 384);
  EXPECT_EQ(vih->bmiHeader.biHeight, 288);
  EXPECT_EQ(vih->AvgTimePerFrame, 400000);
  DeleteMediaType(format);

  // A pin the application still holds outlives the profile that made it.
  streamConfig = nullptr;
  ASSERT_EQ(config->ConfigureFilterUsingProfileGuid(kAudio64), S_OK);
  EXPECT_EQ(PinNames(writer.Get()), std::vector<std::u16string>{u"Audio Input 01"});
  PIN_INFO info{};
  ASSERT_EQ(video->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Video Input 01");
  if (info.pFilter) info.pFilter->Release();
}

TEST(AsfWriter, Parameters) {
  ComPtr<IBaseFilter> writer = NewWriter();
  ComPtr<IConfigAsfWriter2> config;
  ASSERT_EQ(Query(writer.Get(), std::addressof(config)), S_OK);
  DWORD value = 9, reserved = 9;
  ASSERT_EQ(config->GetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, &value, &reserved), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, 1, 0), S_OK);
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_MULTIPASS, 0, 0), S_OK);
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS, 0, 0), S_OK);
  // Indexed, one-pass encoding of compressed streams only: other settings are refused,
  // not ignored.
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, 0, 0), E_NOTIMPL);
  EXPECT_EQ(config->SetIndexMode(FALSE), E_NOTIMPL);
  BOOL index = FALSE;
  ASSERT_EQ(config->GetIndexMode(&index), S_OK);
  EXPECT_TRUE(index);
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_MULTIPASS, 1, 0), E_NOTIMPL);
  EXPECT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS, 1, 0), E_NOTIMPL);
  EXPECT_EQ(config->SetParam(77, 1, 0), E_INVALIDARG);
}

struct AsfCase {
  const char* file;
  const GUID* profile;
  int width, height, framesPerSecond;
};

// Whether the file holds a simple index object after its data.
bool EndsWithIndex(const std::string& path) {
  static const unsigned char kIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.rfind(std::string(reinterpret_cast<const char*>(kIndexGuid), 16));
  return at != std::string::npos && at > bytes.size() / 2;
}

class AsfRecording : public ::testing::TestWithParam<AsfCase> {};

TEST_P(AsfRecording, CameraAndMicrophoneToAnAsfFile) {
  const AsfCase& c = GetParam();
  const CaptureGraph g = NewCaptureGraph();
  ASSERT_TRUE(g.Complete());

  const std::string path = OutputPath(c.file);
  const std::u16string file(path.begin(), path.end());
  ComPtr<IBaseFilter> writer;
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(g.builder->SetOutputFileName(&MEDIASUBTYPE_Asf, file.c_str(), &writer, &sink), S_OK);
  ComPtr<IConfigAsfWriter2> config;
  ASSERT_EQ(Query(writer.Get(), std::addressof(config)), S_OK);
  ASSERT_EQ(config->ConfigureFilterUsingProfileGuid(*c.profile), S_OK);
  ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, g.camera.Get(), nullptr, writer.Get()),
            S_OK);
  ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, g.microphone.Get(), nullptr, writer.Get()),
            S_OK);

  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  WaitUntil([] { return false; }, 2000);
  g.control->Stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // What the camera delivered: under load it rightly drops frames the encoder cannot take.
  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(Query(GetOutPin(g.camera.Get(), 0).Get(), std::addressof(dropped)), S_OK);
  LONG delivered = 0;
  ASSERT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);

  // The writer's position is the time it has written.
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(writer.Get(), std::addressof(seeking)), S_OK);
  LONGLONG written = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&written), S_OK);

  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok) << path;
  EXPECT_NEAR(written / 1e7, probed.duration, 0.2);
  EXPECT_EQ(probed.format, "asf");
  ASSERT_EQ(probed.streams.size(), 2u);
  const ProbedStream* video = probed.Find("video");
  const ProbedStream* audio = probed.Find("audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec, "wmv2");
  EXPECT_EQ(audio->codec, "wmav2");
  EXPECT_EQ(video->width, c.width);
  EXPECT_EQ(video->height, c.height);
  EXPECT_NEAR(probed.duration, seconds, 0.6);
  // The declared frame rate is the profile's. The file holds no more frames than the
  // camera delivered nor than the profile's rate allows, and most of what both allow (the
  // writer keeps the profile's rate from a faster camera); it ends with its index object.
  EXPECT_NEAR(video->rate, c.framesPerSecond, 0.01);
  const double allowed = std::min<double>(delivered, c.framesPerSecond * probed.duration);
  EXPECT_LE(video->frames, allowed + 2) << delivered << " delivered";
  EXPECT_GE(video->frames, allowed * 0.75) << delivered << " delivered";
  EXPECT_TRUE(EndsWithIndex(path));
  EXPECT_EQ(RunQuietly("gst-launch-1.0 -q filesrc location='" + path + "' ! decodebin ! fakesink"), 0);
}

const AsfCase kAsfCases[] = {
    {"lan384.asf", &kLan384, 320, 240, 30},
    {"pal384.wmv", &kPal384, 384, 288, 25},
};

INSTANTIATE_TEST_SUITE_P(Profiles, AsfRecording, ::testing::ValuesIn(kAsfCases),
                         [](const ::testing::TestParamInfo<AsfCase>& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace kinetra::test
