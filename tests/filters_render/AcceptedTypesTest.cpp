// What the renderers' input pins accept, as a table of types.
#include <gtest/gtest.h>

#include <cstring>

#include "GraphHelpers.h"

namespace kinetra::test {
namespace {

struct VideoCase {
  const char* name;
  GUID subtype;
  WORD bits;
  DWORD compression;
  // For RGB the sign gives the row order, positive for bottom-up and negative for top-down; the
  // YUY2 rows show that a negative height is refused there.
  LONG height;
  bool accepted;
};

TEST(AcceptedTypes, VideoRenderer) {
  // The refused rows are of two kinds: an accepted layout with one field spoiled (the bit count,
  // the sign of the height, a zero height), and subtypes that the renderer does not take at all
  // (RGB8, MJPG).
  const VideoCase cases[] = {
      {"RGB32", MEDIASUBTYPE_RGB32, 32, BI_RGB, 120, true},
      {"RGB32 top-down", MEDIASUBTYPE_RGB32, 32, BI_RGB, -120, true},
      {"RGB24", MEDIASUBTYPE_RGB24, 24, BI_RGB, 120, true},
      {"RGB565", MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 120, true},
      {"RGB555", MEDIASUBTYPE_RGB555, 16, BI_RGB, 120, true},
      {"YUY2", MEDIASUBTYPE_YUY2, 16, 0x32595559, 120, true},
      {"YUY2 with a negative height", MEDIASUBTYPE_YUY2, 16, 0x32595559, -120, false},
      {"RGB32 with 24 bits", MEDIASUBTYPE_RGB32, 24, BI_RGB, 120, false},
      {"RGB8", MEDIASUBTYPE_RGB8, 8, BI_RGB, 120, false},
      {"MJPG", MEDIASUBTYPE_MJPG, 24, 0x47504A4D, 120, false},
      {"no height", MEDIASUBTYPE_RGB32, 32, BI_RGB, 0, false},
  };
  ComPtr<IGraphBuilder> graph = NewGraph();  // the graph has the system filters registered
  ComPtr<IBaseFilter> renderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Renderer");
  ASSERT_TRUE(renderer);
  ComPtr<IPin> in = GetInPin(renderer.Get(), 0);
  ASSERT_TRUE(in);
  for (const VideoCase& c : cases) {
    // Zeroed for each case, so biSizeImage stays 0 throughout and acceptance cannot depend on it.
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 160;
    vih.bmiHeader.biHeight = c.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = c.bits;
    vih.bmiHeader.biCompression = c.compression;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = c.subtype;
    mt.formattype = FORMAT_VideoInfo;
    // Covers the header alone: the RGB565 case has no colour masks behind it and must still be
    // accepted.
    mt.cbFormat = sizeof vih;
    // Borrowed from the stack, so this media type must not be passed to a function that frees its
    // format block.
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
    // A refusal has to be S_FALSE exactly; an error code would fail the test too.
    EXPECT_EQ(in->QueryAccept(&mt), c.accepted ? S_OK : S_FALSE) << c.name;
  }
  // A format block too short for its type.
  AM_MEDIA_TYPE shortBlock{};
  // Shorter than a VIDEOINFOHEADER, whose bitmap header only begins at byte 48. The pin has to
  // check cbFormat before it looks at any picture field.
  BYTE block[20] = {};
  shortBlock.majortype = MEDIATYPE_Video;
  shortBlock.subtype = MEDIASUBTYPE_RGB32;
  shortBlock.formattype = FORMAT_VideoInfo;
  shortBlock.cbFormat = sizeof block;
  shortBlock.pbFormat = block;
  EXPECT_EQ(in->QueryAccept(&shortBlock), S_FALSE);
}

// Tag and subtype agree in every row, so a refusal comes from the sample size, the channel count
// or the format itself, not from a contradiction between the two.
struct AudioCase {
  const char* name;
  WORD tag;
  GUID subtype;
  // 0 for MP3, which has no fixed sample size; the block alignment and byte rate computed from it
  // are then 0 as well.
  WORD bits;
  WORD channels;
  bool accepted;
};

TEST(AcceptedTypes, AudioRenderer) {
  const AudioCase cases[] = {
      {"PCM 16", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 16, 2, true},
      {"PCM 8", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 8, 1, true},
      {"PCM 24", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 24, 2, true},
      {"PCM 32", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 32, 6, true},
      {"float", WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT, 32, 2, true},
      {"PCM 12", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 12, 2, false},
      {"float 64", WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT, 64, 2, false},
      {"MP3", WAVE_FORMAT_MPEGLAYER3, MEDIASUBTYPE_MP3, 0, 2, false},
      {"nine channels", WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 16, 9, false},
  };
  ComPtr<IGraphBuilder> graph = NewGraph();  // the graph has the system filters registered
  ComPtr<IBaseFilter> renderer = AddNew(graph.Get(), CLSID_DSoundRender, u"Renderer");
  ASSERT_TRUE(renderer);
  ComPtr<IPin> in = GetInPin(renderer.Get(), 0);
  ASSERT_TRUE(in);
  for (const AudioCase& c : cases) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = c.tag;
    wave.nChannels = c.channels;
    wave.nSamplesPerSec = 44100;
    wave.wBitsPerSample = c.bits;
    // Bytes for one sample of all channels: six channels of 32 bits give 24, and the refused
    // 12-bit stereo case gives 3.
    wave.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
    wave.nAvgBytesPerSec = 44100 * wave.nBlockAlign;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = c.subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof wave;
    mt.pbFormat = reinterpret_cast<BYTE*>(&wave);
    EXPECT_EQ(in->QueryAccept(&mt), c.accepted ? S_OK : S_FALSE) << c.name;
  }
  // The extensible form of 16-bit PCM.
  WAVEFORMATEXTENSIBLE ext{};
  // The numbers must fit together: 2 channels of 16 bits make blocks of 4 bytes, and 48000 blocks
  // a second make 192000 bytes. The last field, 22, is the size of what the extensible form adds
  // to the 18 bytes of WAVEFORMATEX.
  ext.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 192000, 4, 16, 22};
  ext.Samples.wValidBitsPerSample = 16;
  ext.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  // With the extensible tag the real format is named here, and it matches the subtype of the media
  // type.
  ext.SubFormat = MEDIASUBTYPE_PCM;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof ext;
  mt.pbFormat = reinterpret_cast<BYTE*>(&ext);
  EXPECT_EQ(in->QueryAccept(&mt), S_OK);
  // Only the stated size shrinks, from 40 to 18 bytes; pbFormat still points at the whole
  // structure. The pin must therefore go by cbFormat and not by the tag or cbSize.
  mt.cbFormat = sizeof(WAVEFORMATEX);  // claims to be extensible, block too short
  EXPECT_EQ(in->QueryAccept(&mt), S_FALSE);
}

TEST(AcceptedTypes, NullRendererTakesAnything) {
  ComPtr<IGraphBuilder> graph = NewGraph();  // the graph has the system filters registered
  ComPtr<IBaseFilter> renderer = AddNew(graph.Get(), CLSID_NullRenderer, u"Renderer");
  ASSERT_TRUE(renderer);
  // Apart from the major type everything stays zero, with no subtype and no format block, so the
  // pin must accept a type that it could not interpret.
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  EXPECT_EQ(GetInPin(renderer.Get(), 0)->QueryAccept(&mt), S_OK);
}

}  // namespace
}  // namespace kinetra::test
