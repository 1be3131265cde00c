// The splitter: pins and media types per container, duration, and refusal of non-media.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "MediaUtil.h"
#include "dshow/Errors.h"
#include "filters/CodecTypes.h"

namespace media_test {
namespace {

using kinetra::filters::BitmapHeaderOf;
using kinetra::filters::CodecIdForMediaType;
using kinetra::filters::ExtradataOf;

// Connected outside a graph: the pins hold their peers, so the test disconnects them.
struct Split {
  // Both stay null when the fixture has no path, because Connect returns before it creates either
  // filter.
  ComPtr<IBaseFilter> source, splitter;
  // Stays E_FAIL unless Connect gets as far as joining the pins, so a test that asserts S_OK also
  // stops on a missing fixture.
  HRESULT connected = E_FAIL;

  ~Split() {
    // With a filter missing, no connection was ever tried and there are no pins to ask for.
    if (!source || !splitter) return;
    PinsOf(source.Get(), PINDIR_OUTPUT).at(0)->Disconnect();
    PinsOf(splitter.Get(), PINDIR_INPUT).at(0)->Disconnect();
  }
};

// Loads the fixture into a source filter and joins its first output pin to the splitter's input.
// Failures are handed back in the Split rather than asserted, since one test wants the connection
// refused.
Split Connect(Fixture f) {
  Split s;
  const std::string path = FixturePath(f);
  if (path.empty()) return s;
  s.source = LoadedSource(path);
  s.splitter = Create(CLSID_Splitter);
  if (!s.source || !s.splitter) return s;
  // The null media type proposes nothing and leaves the pins to agree on one.
  s.connected = PinsOf(s.source.Get(), PINDIR_OUTPUT).at(0)->Connect(PinsOf(s.splitter.Get(), PINDIR_INPUT).at(0).Get(),
                                                                      nullptr);
  return s;
}

struct ExpectedStream {
  GUID major;
  AVCodecID codec;
};

struct Case {
  Fixture fixture;
  const char* name;
  // In pin order: entry i is compared with output pin i, and the number of entries must equal the
  // number of pins.
  std::vector<ExpectedStream> streams;
  // GUID_NULL skips the subtype check, as in the mkv case.
  GUID firstAudioSubtype;
};

TEST(Splitter, ExposesOnePinPerStreamWithItsType) {
  const Case cases[] = {
      {Fixture::Mp4, "mp4", {{MEDIATYPE_Video, AV_CODEC_ID_H264}, {MEDIATYPE_Audio, AV_CODEC_ID_AAC}}, FourccGuid(0xFF)},
      {Fixture::Avi, "avi", {{MEDIATYPE_Video, AV_CODEC_ID_MPEG4}, {MEDIATYPE_Audio, AV_CODEC_ID_MP3}}, MEDIASUBTYPE_MP3},
      {Fixture::Wav, "wav", {{MEDIATYPE_Audio, AV_CODEC_ID_PCM_S16LE}}, MEDIASUBTYPE_PCM},
      {Fixture::Mkv, "mkv", {{MEDIATYPE_Video, AV_CODEC_ID_VP8}, {MEDIATYPE_Audio, AV_CODEC_ID_VORBIS}}, GUID_NULL},
      {Fixture::Mp3, "mp3", {{MEDIATYPE_Audio, AV_CODEC_ID_MP3}}, MEDIASUBTYPE_MP3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Split s = Connect(c.fixture);
    ASSERT_EQ(s.connected, S_OK);
    const std::vector<ComPtr<IPin>> outs = PinsOf(s.splitter.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(outs.size(), c.streams.size());
    for (size_t i = 0; i < outs.size(); ++i) {
      AM_MEDIA_TYPE mt = FirstType(outs[i].Get());
      EXPECT_EQ(mt.majortype, c.streams[i].major);
      // The codec is worked out from the media type alone, so this fails if subtype and format
      // block do not identify it.
      EXPECT_EQ(CodecIdForMediaType(mt), c.streams[i].codec);
      if (mt.majortype == MEDIATYPE_Video) {
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
        const BITMAPINFOHEADER* bih = BitmapHeaderOf(mt);
        ASSERT_NE(bih, nullptr);
        EXPECT_EQ(bih->biWidth, 320);
        EXPECT_EQ(bih->biHeight, 240);
        // Data1 of a FOURCC subtype is the code itself, so header and subtype must name the same
        // format.
        EXPECT_EQ(bih->biCompression, mt.subtype.Data1);
        // In units of 100 ns: 400000 is 40 ms, or 25 frames a second.
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, 400000);
        // H.264 in MP4 normally keeps its parameter sets outside the samples, so a decoder depends
        // on getting them from the format block.
        if (c.streams[i].codec == AV_CODEC_ID_H264) {
          EXPECT_FALSE(ExtradataOf(mt).empty());
        }
      } else {
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
        EXPECT_EQ(wfx->nChannels, 2);
        // cbSize counts the codec's bytes after the structure; the block must hold exactly those
        // and no padding.
        EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX) + wfx->cbSize);
        if (c.firstAudioSubtype != GUID_NULL) {
          EXPECT_EQ(mt.subtype, c.firstAudioSubtype);
        }
        // Neither codec can be set up without its configuration data, which travels behind the
        // WAVEFORMATEX.
        if (c.streams[i].codec == AV_CODEC_ID_AAC || c.streams[i].codec == AV_CODEC_ID_VORBIS) {
          EXPECT_FALSE(ExtradataOf(mt).empty());
        }
      }
      // The pin takes its own type and refuses another.
      EXPECT_EQ(outs[i]->QueryAccept(&mt), S_OK);
      // A shallow copy that shares pbFormat with mt, so only mt is freed below.
      AM_MEDIA_TYPE other = mt;
      other.subtype = MEDIASUBTYPE_RGB8;
      EXPECT_NE(outs[i]->QueryAccept(&other), S_OK);
      FreeMediaTypeContents(mt);
    }
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(Query(outs[0].Get(), std::addressof(seeking)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // 2e7 units of 100 ns are 2 s; the tolerance lets the containers report from 1.85 to 2.15 s.
    EXPECT_NEAR(double(duration), 2e7, 0.15e7);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    // S_FALSE is a success code that means no, so the exact value is compared.
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  }
}

TEST(Splitter, RefusesDataThatIsNoMedia) {
  Split s = Connect(Fixture::Random);
  // A null splitter would mean that the fixture was missing, not that its data was refused.
  ASSERT_TRUE(s.splitter);
  EXPECT_EQ(s.connected, VFW_E_UNSUPPORTED_STREAM);
  EXPECT_TRUE(PinsOf(s.splitter.Get(), PINDIR_OUTPUT).empty());
  // The call is expected to fail, so no reference comes back that would need a release.
  IPin* peer = nullptr;
  EXPECT_EQ(PinsOf(s.splitter.Get(), PINDIR_INPUT).at(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

// The output pins live only as long as the input is connected: they go with the disconnect and
// come back when the same two pins are joined again.
TEST(Splitter, ReconnectsAfterDisconnect) {
  Split s = Connect(Fixture::Mp4);
  ASSERT_EQ(s.connected, S_OK);
  ComPtr<IPin> out = PinsOf(s.source.Get(), PINDIR_OUTPUT).at(0);
  ComPtr<IPin> in = PinsOf(s.splitter.Get(), PINDIR_INPUT).at(0);
  // Each end is disconnected by its own call, as outside a graph nobody does it for the other pin.
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
  EXPECT_TRUE(PinsOf(s.splitter.Get(), PINDIR_OUTPUT).empty());
  ASSERT_EQ(out->Connect(in.Get(), nullptr), S_OK);
  // The video and the audio stream of the MP4 fixture.
  EXPECT_EQ(PinsOf(s.splitter.Get(), PINDIR_OUTPUT).size(), 2u);
}

}  // namespace
}  // namespace media_test
