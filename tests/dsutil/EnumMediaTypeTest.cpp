// TEnumMediaType over real media: the streams of files made by ffmpeg, read through the
// platform's media detector and compared with what ffprobe reports, and the media types a
// real pin offers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Kinetra/DSUtil/GraphInspection.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

const bool kEnvironment = MediaFiles::Register();

std::string Probe(const std::string& entries, const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "'").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(TEnumMediaType, TheStreamsOfAFile) {
  KINETRA_NEED_MEDIA();
  // An odd picture size, so that nothing relies on multiples of 16.
  const std::string path = MediaFiles::Get().Dir() + "/odd.avi";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=174x98:rate=10 -f lavfi -i "
                         "sine=sample_rate=22050 -t 1 -c:v mpeg4 -c:a pcm_s16le -ac 1 '" + path + "'")
                            .c_str()),
            0);
  ASSERT_EQ(Probe("stream=codec_type,width,height", path), "video,174,98\naudio\n");
  ASSERT_EQ(Probe("stream=sample_rate,channels", path), "\n22050,1\n");

  TEnumMediaType types(path);
  ASSERT_EQ(types.GetCount(), 2);
  int video = -1, audio = -1;
  for (int i = 0; i < types.GetCount(); ++i) {
    if (types.GetItem(i)->GetMajorType() == MEDIATYPE_Video) video = i;
    if (types.GetItem(i)->GetMajorType() == MEDIATYPE_Audio) audio = i;
  }
  ASSERT_GE(video, 0);
  ASSERT_GE(audio, 0);
  const std::string videoText = types.GetMediaDescription(video);
  EXPECT_EQ(videoText.rfind("Major Type: Video - Sub Type: ", 0), 0u) << videoText;
  EXPECT_NE(videoText.find(" 174X98, "), std::string::npos) << videoText;
  EXPECT_EQ(types.GetMediaDescription(audio),
            "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 22050 Hertz, 16 Bits, 1 Channels");
  EXPECT_EQ(types.GetMediaDescription(2), "");

  // A file the detector cannot read leaves the list empty; Assign refills.
  types.Assign(MediaFiles::Get().noise);
  EXPECT_EQ(types.GetCount(), 0);
  types.Assign(MediaFiles::Get().wav);
  ASSERT_EQ(types.GetCount(), 1);
  EXPECT_EQ(types.GetMediaDescription(0),
            "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 1 Channels");
}

TEST(TEnumMediaType, TheTypesOfAPin) {
  KINETRA_NEED_MEDIA();
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
  ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(MediaFiles::Get().wav).c_str(), nullptr), S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(FindAudioRenderer(graph.Get(), &renderer), S_OK);
  ComPtr<IPin> decoded;
  ASSERT_EQ(GetInPin(renderer.Get(), 0)->ConnectedTo(&decoded), S_OK);
  AM_MEDIA_TYPE connection{};
  ASSERT_EQ(decoded->ConnectionMediaType(&connection), S_OK);
  const TMediaType connected(&connection);
  FreeMediaType(&connection);

  // The pin offers its types; the connection's type is among them.
  TEnumMediaType types(decoded.Get());
  ASSERT_GT(types.GetCount(), 0);
  bool found = false;
  for (int i = 0; i < types.GetCount(); ++i) found = found || types.GetItem(i)->Equal(&connected);
  EXPECT_TRUE(found);

  // From an enumerator, the types from its current position on.
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(decoded->EnumMediaTypes(&e), S_OK);
  ASSERT_EQ(e->Skip(1), S_OK);
  TEnumMediaType rest(e.Get());
  EXPECT_EQ(rest.GetCount(), types.GetCount() - 1);
  rest.Assign(e.Get());
  EXPECT_EQ(rest.GetCount(), 0);
}

}  // namespace
}  // namespace kinetra::test
