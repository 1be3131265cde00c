// The readable texts of event codes, media types and GUIDs, by a table of cases: the
// documented texts, the fallbacks and the quirks of wording and order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Uuids.h"
#include "dshow/VideoPortUuids.h"
#include "dshow/WMUuids.h"

namespace {

// Checks three lookups that turn event codes, media type records and GUIDs into text. Each test
// walks an array of inputs and expected texts, and its loop uses EXPECT_EQ, so one failing row
// does not hide the rows after it. The media type rows are built by TypeWith, with VideoInfo and
// Wave supplying raw format blocks laid out as the description code reads them. Those records own
// allocated memory, so they have to be described first and freed afterwards. Texts are compared
// letter for letter, blanks included.
TEST(DescriptiveTables, EventCodes) {
  struct Case {
    LONG code;
    const char* text;
  };
  // Codes next to known ones are here to test the fallback, which prints the code in upper-case
  // hexadecimal without padding: 15 gives $F and 514 gives $202. A negative code shows its 32-bit
  // pattern, so -1 gives $FFFFFFFF.
  const Case cases[] = {
      {1, "EC_COMPLETE - All data from a particular stream has been rendered."},
      {14, "EC_PAUSED - A pause request has completed."},
      {15, "Unknow Graph Event ($F)"},
      {26, "EC_STREAM_CONTROL_STOPPED - A stream-control start command has taken effect."},
      {48, "EC_TIMECODE_AVAILABLE- Sent by filter supporting timecode."},
      {0x11B, "EC_DVD_KARAOKE_MODE - Indicates that the Navigator has either begun playing or finished playing "
              "karaoke data."},
      {513, "EC_SNDDEV_OUT_ERROR - An audio device error has occurred on an output pin."},
      {514, "Unknow Graph Event ($202)"},
      {0, "Unknow Graph Event ($0)"},
      {-1, "Unknow Graph Event ($FFFFFFFF)"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetEventCodeDef(c.code), c.text) << c.code;
}

// A record with a format block holding the given bytes (freed by the test's FreeMediaType).
AM_MEDIA_TYPE TypeWith(const GUID& major, const GUID& sub, const GUID& format, const std::vector<BYTE>& block) {
  // Zeroing the record matters when the block is empty: pbFormat stays null and cbFormat stays 0,
  // which leaves FreeMediaType nothing to release.
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = format;
  if (!block.empty()) {
    // The block must come from the COM task allocator, because FreeMediaType hands it back to that
    // allocator; memory from new or malloc would not do.
    mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
    std::memcpy(mt.pbFormat, block.data(), block.size());
    mt.cbFormat = static_cast<ULONG>(block.size());
  }
  // Returning the record copies the pointer, not the block, so exactly one copy may be freed.
  return mt;
}

// Builds a video format block of size bytes with a BITMAPINFOHEADER at headerOffset. The header
// follows 48 bytes of other fields in a VIDEOINFOHEADER and 72 in a VIDEOINFOHEADER2, so complete
// blocks take 48 + 40 = 88 and 72 + 40 = 112 bytes.
std::vector<BYTE> VideoInfo(size_t headerOffset, LONG width, LONG height, WORD bits, DWORD compression,
                            size_t size) {
  // The vector starts zeroed, so the fields ahead of the header, and whatever follows it in the
  // longer MPEG blocks, read as 0.
  std::vector<BYTE> block(size);
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof bmi;
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biBitCount = bits;
  bmi.biCompression = compression;
  // The copy stops at the end of a short block: with offset 48 and size 60 only 12 bytes fit,
  // which are biSize, biWidth and biHeight, and the bit count is cut off. The subtraction is
  // unsigned, so size must not be smaller than headerOffset.
  std::memcpy(block.data() + headerOffset, &bmi, std::min(sizeof bmi, size - headerOffset));
  return block;
}

// Sets just the four fields that appear in the description; the byte rate, block alignment and
// extra size stay 0.
std::vector<BYTE> Wave(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  std::vector<BYTE> block(sizeof wfx);
  std::memcpy(block.data(), &wfx, sizeof wfx);
  return block;
}

TEST(DescriptiveTables, MediaTypeDescriptions) {
  struct Case {
    AM_MEDIA_TYPE mt;
    const char* text;
  };
  // The array is not const because FreeMediaType needs a mutable record. The details come from the
  // format block and not from the subtype: compression 0 reads as RGB even beside an MPEG subtype,
  // and wave tag 0xFFFE reads as Unknown beside PCM. The fallback name for a major type or subtype
  // ends in a blank of its own, hence the two blanks after it, while the format's fallback has
  // none.
  Case cases[] = {
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, VideoInfo(48, 320, 240, 24, 0, 88)),
       "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 320X240, 24 bits"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, Wave(1, 2, 44100, 16)),
       "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 Channels"},
      {TypeWith(GUID_NULL, GUID_NULL, GUID_NULL, {}), "Major Type: UnKnown  - Sub Type: UnKnown  Format: Unknown"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, {}),
       "Major Type: Video - Sub Type: YUY2 Format: VideoInfo "},
      // A block too short for the header's fields: no details.
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, VideoInfo(48, 8, 8, 16, 0, 60)),
       "Major Type: Video - Sub Type: YUY2 Format: VideoInfo "},
      // A top-down image has a negative height; an odd width stays as it is.
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2,
                VideoInfo(72, 321, -241, 12, MAKEFOURCC('Y', 'V', '1', '2'), 112)),
       "Major Type: Video - Sub Type: YV12 Format: VideoInfo2 YV12 321X-241, 12 bits"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, VideoInfo(48, 352, 288, 0, 0, 100)),
       "Major Type: Video - Sub Type: MPEG1Payload Format: MPEGVideo RGB 352X288, 0 bits"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, VideoInfo(72, 720, 576, 0, 0, 132)),
       "Major Type: Video - Sub Type: MPEG2_VIDEO Format: MPEGStreams RGB 720X576, 0 bits"},
      {TypeWith(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, FORMAT_MPEGStreams, {}),
       "Major Type: Stream - Sub Type: MPEG1System Format: MPEGStreams"},
      {TypeWith(MEDIATYPE_AnalogVideo, MEDIASUBTYPE_AnalogVideo_PAL_N_COMBO, FORMAT_AnalogVideo, {}),
       "Major Type: Analogvideo - Sub Type: AnalogVideo_PAL_N_COMBO Format: Unknown"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_DvInfo, {}),
       "Major Type: Video - Sub Type: dvsd_ Format: DvInfo"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_DVSD, FORMAT_DvInfo, {}),
       "Major Type: Video - Sub Type: DVSD Format: DvInfo"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, FORMAT_DolbyAC3, {}),
       "Major Type: Audio - Sub Type: DOLBY_AC3 Format: DolbyAC3"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, FORMAT_MPEG2Audio, {}),
       "Major Type: Audio - Sub Type: MPEG2_AUDIO Format: MPEG2Audio"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO, FORMAT_DVD_LPCMAudio, {}),
       "Major Type: Audio - Sub Type: DVD_LPCM_AUDIO Format: DVD_LPCMAudio"},
      {TypeWith(MEDIATYPE_DVD_NAVIGATION, MEDIASUBTYPE_DVD_NAVIGATION_PCI, GUID_NULL, {}),
       "Major Type: UnKnown  - Sub Type: PCI Format: Unknown"},
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_MP42, FORMAT_None, {}),
       "Major Type: Video - Sub Type: MS-MPEG4 Format: Unknown"},
      // H.264 is not in the subtype table.
      {TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, VideoInfo(48, 320, 240, 24,
                                                                          MAKEFOURCC('H', '2', '6', '4'), 88)),
       "Major Type: Video - Sub Type: UnKnown  Format: VideoInfo H264 320X240, 24 bits"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_VOXWARE, FORMAT_WaveFormatEx, Wave(98, 1, 8000, 16)),
       "Major Type: Audio - Sub Type: VOXWARE_MetaSound Format: WaveFormatEx: VOXWARE, 8000 Hertz, 16 Bits, 1 "
       "Channels"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_VOXWARE, FORMAT_WaveFormatEx, Wave(117, 1, 8000, 16)),
       "Major Type: Audio - Sub Type: VOXWARE_MetaSound Format: WaveFormatEx: VOXWARE, 8000 Hertz, 16 Bits, 1 "
       "Channels"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, Wave(0xFFFE, 6, 48000, 24)),
       "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: Unknown, 48000 Hertz, 24 Bits, 6 Channels"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_MP3, FORMAT_WaveFormatEx, Wave(85, 2, 44100, 0)),
       "Major Type: Audio - Sub Type: UnKnown  Format: WaveFormatEx: MPEGLAYER3, 44100 Hertz, 0 Bits, 2 Channels"},
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, Wave(5120, 1, 1, 8)),
       "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: NORRIS, 1 Hertz, 8 Bits, 1 Channels"},
      // A wave block shorter than the fields read gives no details.
      {TypeWith(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 0, 2, 0}),
       "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: "},
  };
  for (Case& c : cases) {
    // The description reads the format block, so it has to come before the free. A mismatch does
    // not leave the loop, so the record is freed even when its row fails.
    EXPECT_EQ(GetMediaTypeDescription(&c.mt), c.text);
    FreeMediaType(&c.mt);
  }
  // A format block that is not there although its length is set gives no details.
  AM_MEDIA_TYPE dangling = TypeWith(MEDIATYPE_Video, MEDIASUBTYPE_RGB8, FORMAT_VideoInfo, {});
  // With the length at 88 and the pointer still null, a check of the length alone would let the
  // reader follow the null pointer. Nothing was allocated, so this record is not freed.
  dangling.cbFormat = 88;
  EXPECT_EQ(GetMediaTypeDescription(&dangling), "Major Type: Video - Sub Type: RGB8 Format: VideoInfo ");
  // A null record gives an empty text, not the text of unknown types that a zeroed record gets.
  EXPECT_EQ(GetMediaTypeDescription(nullptr), "");
}

TEST(DescriptiveTables, GuidNames) {
  struct Case {
    GUID guid;
    const char* name;
  };
  // An empty name is the answer both for GUID_NULL and for a GUID without an entry, so the result
  // alone cannot tell them apart. The dvsd and DVSD subtypes are different GUIDs, as their
  // four-character codes differ in letter case, and each must find its own name.
  const Case cases[] = {
      {GUID_NULL, ""},
      {CLSID_SystemDeviceEnum, "CLSID_SystemDeviceEnum"},
      {MEDIASUBTYPE_AIFF, "MEDIASUBTYPE_AIFF"},
      {LOOK_UPSTREAM_ONLY, "LOOK_UPSTREAM_ONLY"},
      {LOOK_DOWNSTREAM_ONLY, "LOOK_DOWNSTREAM_ONLY"},
      {MEDIASUBTYPE_dvsd, "MEDIASUBTYPE_dvsd"},
      {MEDIASUBTYPE_DVSD, "MEDIASUBTYPE_DVSD"},
      {IID_IDirectDrawKernel, "IID_IDirectDrawKernel"},
      {IID_IDirectDrawSurfaceKernel, "IID_IDirectDrawSurfaceKernel"},
      {IID_IDirectDraw, "IID_IDirectDraw"},
      {IID_IKsPin, "IID_IKsPin"},
      {AM_KSPROPSETID_TSRateChange, "AM_KSPROPSETID_TSRateChange"},
      // The earlier of two names of one GUID wins.
      {FORMAT_VideoInfo2, "FORMAT_VIDEOINFO2"},
      {FORMAT_MPEG2Video, "WMFORMAT_MPEG2Video"},
      {FORMAT_VideoInfo, "WMFORMAT_VideoInfo"},
      {FORMAT_WaveFormatEx, "WMFORMAT_WaveFormatEx"},
      {MEDIATYPE_Audio, "MEDIATYPE_Audio"},
      {MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24"},
      {MEDIASUBTYPE_I420, "WMMEDIASUBTYPE_I420"},
      {MEDIASUBTYPE_MPEG2_VIDEO, "MEDIASUBTYPE_MPEG2_VIDEO"},
      {WMMEDIASUBTYPE_WMAudioV2, "WMMEDIASUBTYPE_WMAudioV8"},
      {WMMEDIATYPE_Script, "MEDIATYPE_ScriptCommand"},
      {WMMEDIATYPE_Image, "WMMEDIATYPE_Image"},
      {CLSID_WMBandwidthSharing_Partial, "CLSID_WMBandwidthSharing_Partial"},
      {TIME_FORMAT_MEDIA_TIME, "TIME_FORMAT_MEDIA_TIME"},
      // Names the table does not have.
      {MEDIASUBTYPE_H264, ""},
      {CLSID_SampleGrabber, ""},
  };
  // The GUID is printed on failure because an empty or shared name would not show which row went
  // wrong.
  for (const Case& c : cases) EXPECT_EQ(GetGUIDString(c.guid), c.name) << kinetra::GuidToString(c.guid);
}

}  // namespace
