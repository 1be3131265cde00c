// Published identifiers of the media runtime: major types, subtypes, format types, time
// formats, the classes of the runtime's objects and filters, and the categories of the
// system device enumerator. FOURCC and wave-format subtypes are the FOURCC base GUID
// {XXXXXXXX-0000-0010-8000-00AA00389B71} with the code in its first field.
#pragma once

#include "com/Guid.h"

// The runtime's built-in classes (graph manager, mappers, allocator, clock, enumerator)
// register when libkinetra_dshow is loaded. A program may name them only through these
// identifiers and CoCreateInstance, which use none of the library's functions, so a linker
// that drops unneeded libraries (--as-needed, Debian's default) would leave the library
// out. Every translation unit that includes this header keeps one reference to it.
extern "C" const int kinetra_dshow_runtime;
// Being static, the pointer exists separately in each translation unit, and gnu::used makes the
// compiler emit it although nothing reads it. Its initializer needs the address of
// kinetra_dshow_runtime, which leaves the object file with a symbol that the library has to
// resolve.
[[gnu::used]] static const int* const kinetra_dshow_runtime_ref = &kinetra_dshow_runtime;

// Major types.
inline constexpr GUID MEDIATYPE_Video = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
// The first field is a 32-bit number whose lowest byte holds the first character. Here 0x73647561
// gives the bytes 61 75 64 73, which spell 'auds'.
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
// The same rule gives 74 78 74 73, or 'txts'.
inline constexpr GUID MEDIATYPE_Text = MakeGuid("{73747874-0000-0010-8000-00AA00389B71}");
// The bytes 6D 69 64 73 spell 'mids'; the final 's' (73) is shared with the video and audio codes.
inline constexpr GUID MEDIATYPE_Midi = MakeGuid("{7364696D-0000-0010-8000-00AA00389B71}");
// Not a FOURCC GUID, so no code can be read from its first field. It differs from
// MEDIATYPE_MPEG1SystemStream in a single digit, EB83 against EB82, which is easy to miss when
// reading a logged value.
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
// The bytes 69 61 76 73 spell 'iavs', the code for audio and video interleaved in one stream.
inline constexpr GUID MEDIATYPE_Interleaved = MakeGuid("{73766169-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_File = MakeGuid("{656C6966-0000-0010-8000-00AA00389B71}");
// The digits read 'scmd' from the high byte down, the reverse of the neighbouring codes. Building
// the value from the text 'scmd' by the usual low-byte-first rule would give 646D6373 and fail to
// match, so compare with this constant instead of computing it.
inline constexpr GUID MEDIATYPE_ScriptCommand = MakeGuid("{73636D64-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_AUXLine21Data = MakeGuid("{670AEA80-3A82-11D0-B79B-00AA003767A7}");
inline constexpr GUID MEDIATYPE_VBI = MakeGuid("{F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID MEDIATYPE_Timecode = MakeGuid("{0482DEE3-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIATYPE_LMRT = MakeGuid("{74726C6D-0000-0010-8000-00AA00389B71}");
// The bytes 75 72 6C 73 spell 'urls'.
inline constexpr GUID MEDIATYPE_URL_STREAM = MakeGuid("{736C7275-0000-0010-8000-00AA00389B71}");
// Part of a family with the tail 7817-11CF-8A03-00AA006ECB65: DDE0 is FORMAT_AnalogVideo, DDE1
// this major type, and DDE2 onwards the analog video subtypes. The audio type below has DEE1, one
// digit away from this one.
inline constexpr GUID MEDIATYPE_AnalogVideo = MakeGuid("{0482DDE1-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIATYPE_AnalogAudio = MakeGuid("{0482DEE1-7817-11CF-8A03-00AA006ECB65}");
// A major type, to be kept apart from the subtype MEDIASUBTYPE_MPEG1System, which has EB84 in the
// same place. Using one where the other belongs still compiles, since both are plain GUIDs, but
// the comparison then fails.
inline constexpr GUID MEDIATYPE_MPEG1SystemStream = MakeGuid("{E436EB82-524F-11CE-9F53-0020AF0BA770}");
// The first of the E06D80xx family, which this header spreads over major types, subtypes and
// format types. The number alone therefore does not tell which role an identifier plays.
inline constexpr GUID MEDIATYPE_MPEG2_PES = MakeGuid("{E06D8020-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIATYPE_MPEG2_PACK = MakeGuid("{36523B13-8EE5-11D1-8CA3-0060B057664A}");
inline constexpr GUID MEDIATYPE_MPEG2_SECTIONS = MakeGuid("{455F176C-4B06-47CE-9AEF-8CAEF73DF7B5}");
inline constexpr GUID MEDIATYPE_DVD_ENCRYPTED_PACK = MakeGuid("{ED0B916A-044D-11D1-AA78-00C04FC31D60}");
// A major type although its neighbours in number are subtypes: 802D is the DVD subpicture, and
// 802F to 8031 are the navigation subtypes below.
inline constexpr GUID MEDIATYPE_DVD_NAVIGATION = MakeGuid("{E06D802E-DB46-11CF-B4D1-00805F6CBBEA}");

// Uncompressed RGB subtypes.
inline constexpr GUID MEDIASUBTYPE_RGB1 = MakeGuid("{E436EB78-524F-11CE-9F53-0020AF0BA770}");
// The classic RGB subtypes run from EB78 for RGB1 to EB7E for RGB32 in the order listed. The last
// digits are serial numbers and say nothing about the bit depth.
inline constexpr GUID MEDIASUBTYPE_RGB4 = MakeGuid("{E436EB79-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid("{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
// RGB565 comes before RGB555 in the numbering. Both take 16 bits per pixel, so a buffer size
// cannot tell them apart and the subtype has to be compared: 5 + 6 + 5 uses all 16 bits, while 5 +
// 5 + 5 leaves one over.
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("{E436EB7C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
// Four bytes per pixel without a meaningful alpha value. MEDIASUBTYPE_ARGB32 has the same pixel
// size but carries alpha, so the two are distinct subtypes and do not compare equal.
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
// The subtypes with alpha do not continue the EB78 run, and their GUIDs have no common pattern.
// Code that accepts them has to list them one by one.
inline constexpr GUID MEDIASUBTYPE_ARGB1555 = MakeGuid("{297C55AF-E209-4CB3-B757-C76D6B9C88A8}");
inline constexpr GUID MEDIASUBTYPE_ARGB4444 = MakeGuid("{6E6415E6-5C24-425F-93CD-80102B3D1CCA}");
inline constexpr GUID MEDIASUBTYPE_ARGB32 = MakeGuid("{773C9AC0-3274-11D0-B724-00AA006C1A01}");
// Two alpha bits and three colour channels of ten bits fill a 32-bit pixel: 2 + 3 * 10 = 32. That
// is the size of an ARGB32 pixel, so again the subtype and not the size decides.
inline constexpr GUID MEDIASUBTYPE_A2R10G10B10 = MakeGuid("{2F8BB76D-B644-4550-ACF3-D30CAA65D5C5}");
inline constexpr GUID MEDIASUBTYPE_A2B10G10R10 = MakeGuid("{576F7893-BDF6-48C4-875F-AE7B81834567}");
inline constexpr GUID MEDIASUBTYPE_Overlay = MakeGuid("{E436EB7F-524F-11CE-9F53-0020AF0BA770}");
// An identifier of its own, not the null GUID: it does not compare equal to MEDIASUBTYPE_NULL
// below, and so does not act as the wildcard of a partial type.
inline constexpr GUID MEDIASUBTYPE_None = MakeGuid("{E436EB8E-524F-11CE-9F53-0020AF0BA770}");

// The null subtype: any subtype (in a partial type) or none known.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;

// YUV and compressed video subtypes (FOURCC GUIDs).
inline constexpr GUID MEDIASUBTYPE_AYUV = MakeGuid("{56555941-0000-0010-8000-00AA00389B71}");  // 'AYUV'
// Worked example for this block: 0x32595559 is stored as 59 55 59 32, that is 'Y', 'U', 'Y', '2'.
// Read from left to right, the hexadecimal digits show the code backwards.
inline constexpr GUID MEDIASUBTYPE_YUY2 = MakeGuid("{32595559-0000-0010-8000-00AA00389B71}");  // 'YUY2'
inline constexpr GUID MEDIASUBTYPE_UYVY = MakeGuid("{59565955-0000-0010-8000-00AA00389B71}");  // 'UYVY'
// YUYV names the same packed byte order as YUY2, but the fourth character differs (56 for 'V', 32
// for '2'). A filter that should accept both has to test both.
inline constexpr GUID MEDIASUBTYPE_YUYV = MakeGuid("{56595559-0000-0010-8000-00AA00389B71}");  // 'YUYV'
// Compared with YUYV, the U and V samples change places. Mixing the two leaves the brightness
// right and swaps the colour differences.
inline constexpr GUID MEDIASUBTYPE_YVYU = MakeGuid("{55595659-0000-0010-8000-00AA00389B71}");  // 'YVYU'
// A planar 4:2:0 format with the V plane stored before the U plane. I420 has the two planes the
// other way round, with the same total size of 12 bits per pixel.
inline constexpr GUID MEDIASUBTYPE_YV12 = MakeGuid("{32315659-0000-0010-8000-00AA00389B71}");  // 'YV12'
inline constexpr GUID MEDIASUBTYPE_I420 = MakeGuid("{30323449-0000-0010-8000-00AA00389B71}");  // 'I420'
// A second code for the I420 layout. The GUIDs differ, so a match on one does not cover the other.
inline constexpr GUID MEDIASUBTYPE_IYUV = MakeGuid("{56555949-0000-0010-8000-00AA00389B71}");  // 'IYUV'
// Also 4:2:0 at 12 bits per pixel, but with U and V interleaved in one plane after the luma. Code
// written for the three planes of I420 cannot read it.
inline constexpr GUID MEDIASUBTYPE_NV12 = MakeGuid("{3231564E-0000-0010-8000-00AA00389B71}");  // 'NV12'
// The plane arrangement of NV12 with 10-bit samples held in 16-bit words, so a frame takes twice
// the bytes of an NV12 frame with the same stride in samples.
inline constexpr GUID MEDIASUBTYPE_P010 = MakeGuid("{30313050-0000-0010-8000-00AA00389B71}");  // 'P010'
// The 9 is the average number of bits per pixel. A 4 x 4 block has 16 luma bytes, one V byte and
// one U byte: 18 * 8 / 16 = 9.
inline constexpr GUID MEDIASUBTYPE_YVU9 = MakeGuid("{39555659-0000-0010-8000-00AA00389B71}");  // 'YVU9'
inline constexpr GUID MEDIASUBTYPE_Y411 = MakeGuid("{31313459-0000-0010-8000-00AA00389B71}");  // 'Y411'
// Differs from Y411 only in the top byte, 50 for 'P' against 31 for '1'.
inline constexpr GUID MEDIASUBTYPE_Y41P = MakeGuid("{50313459-0000-0010-8000-00AA00389B71}");  // 'Y41P'
inline constexpr GUID MEDIASUBTYPE_Y211 = MakeGuid("{31313259-0000-0010-8000-00AA00389B71}");  // 'Y211'
inline constexpr GUID MEDIASUBTYPE_IF09 = MakeGuid("{39304649-0000-0010-8000-00AA00389B71}");  // 'IF09'
inline constexpr GUID MEDIASUBTYPE_CLJR = MakeGuid("{524A4C43-0000-0010-8000-00AA00389B71}");  // 'CLJR'
// CPLA and CLPL below are easily confused: their bytes are 43 50 4C 41 and 43 4C 50 4C.
inline constexpr GUID MEDIASUBTYPE_CPLA = MakeGuid("{414C5043-0000-0010-8000-00AA00389B71}");  // 'CPLA'
inline constexpr GUID MEDIASUBTYPE_CLPL = MakeGuid("{4C504C43-0000-0010-8000-00AA00389B71}");  // 'CLPL'
// IMC1 to IMC4 differ only in the top byte, which holds the digit: 31, 32, 33 and 34 are the
// characters '1' to '4'.
inline constexpr GUID MEDIASUBTYPE_IMC1 = MakeGuid("{31434D49-0000-0010-8000-00AA00389B71}");  // 'IMC1'
inline constexpr GUID MEDIASUBTYPE_IMC2 = MakeGuid("{32434D49-0000-0010-8000-00AA00389B71}");  // 'IMC2'
inline constexpr GUID MEDIASUBTYPE_IMC3 = MakeGuid("{33434D49-0000-0010-8000-00AA00389B71}");  // 'IMC3'
inline constexpr GUID MEDIASUBTYPE_IMC4 = MakeGuid("{34434D49-0000-0010-8000-00AA00389B71}");  // 'IMC4'
// AI44 and IA44 swap only their first two characters, so just the low half of the first field
// changes: 4941 here, 4149 in the next entry.
inline constexpr GUID MEDIASUBTYPE_AI44 = MakeGuid("{34344941-0000-0010-8000-00AA00389B71}");  // 'AI44'
inline constexpr GUID MEDIASUBTYPE_IA44 = MakeGuid("{34344149-0000-0010-8000-00AA00389B71}");  // 'IA44'
inline constexpr GUID MEDIASUBTYPE_MJPG = MakeGuid("{47504A4D-0000-0010-8000-00AA00389B71}");  // 'MJPG'
inline constexpr GUID MEDIASUBTYPE_TVMJ = MakeGuid("{4A4D5654-0000-0010-8000-00AA00389B71}");  // 'TVMJ'
inline constexpr GUID MEDIASUBTYPE_WAKE = MakeGuid("{454B4157-0000-0010-8000-00AA00389B71}");  // 'WAKE'
inline constexpr GUID MEDIASUBTYPE_CFCC = MakeGuid("{43434643-0000-0010-8000-00AA00389B71}");  // 'CFCC'
// One byte away from MJPG: 49 for 'I' in place of 4D for 'M'.
inline constexpr GUID MEDIASUBTYPE_IJPG = MakeGuid("{47504A49-0000-0010-8000-00AA00389B71}");  // 'IJPG'
// The only code here that mixes cases: an upper-case 'P' (50) and then lower-case letters (6C 75
// 6D).
inline constexpr GUID MEDIASUBTYPE_Plum = MakeGuid("{6D756C50-0000-0010-8000-00AA00389B71}");  // 'Plum'
inline constexpr GUID MEDIASUBTYPE_DVCS = MakeGuid("{53435644-0000-0010-8000-00AA00389B71}");  // 'DVCS'
// GUIDs are compared by value, so the case of a FOURCC matters. DVSD is 44535644 and dvsd is
// 64737664; each letter differs by hexadecimal 20. The two C++ names also differ only in case.
inline constexpr GUID MEDIASUBTYPE_DVSD = MakeGuid("{44535644-0000-0010-8000-00AA00389B71}");  // 'DVSD'
inline constexpr GUID MEDIASUBTYPE_MDVF = MakeGuid("{4656444D-0000-0010-8000-00AA00389B71}");  // 'MDVF'
inline constexpr GUID MEDIASUBTYPE_dvsd = MakeGuid("{64737664-0000-0010-8000-00AA00389B71}");  // 'dvsd'
// dvsd, dvhd and dvsl share the first two characters 64 76, so the upper half of the first field
// is what tells them apart: 6473, 6468 and 6C73.
inline constexpr GUID MEDIASUBTYPE_dvhd = MakeGuid("{64687664-0000-0010-8000-00AA00389B71}");  // 'dvhd'
inline constexpr GUID MEDIASUBTYPE_dvsl = MakeGuid("{6C737664-0000-0010-8000-00AA00389B71}");  // 'dvsl'
inline constexpr GUID MEDIASUBTYPE_H264 = MakeGuid("{34363248-0000-0010-8000-00AA00389B71}");  // 'H264'
// Only the letter has a case, so just the lowest byte changes from H264, 48 to 68. The digits 2, 6
// and 4 stay the same.
inline constexpr GUID MEDIASUBTYPE_h264 = MakeGuid("{34363268-0000-0010-8000-00AA00389B71}");  // 'h264'
// The same codec as H264, but conventionally with length-prefixed NAL units in place of start
// codes. A decoder therefore cannot treat the two as mere spellings of one subtype.
inline constexpr GUID MEDIASUBTYPE_AVC1 = MakeGuid("{31435641-0000-0010-8000-00AA00389B71}");  // 'AVC1'
// All three letters change from AVC1 while the digit 31 stays: 31435641 becomes 31637661.
inline constexpr GUID MEDIASUBTYPE_avc1 = MakeGuid("{31637661-0000-0010-8000-00AA00389B71}");  // 'avc1'
inline constexpr GUID MEDIASUBTYPE_MP4V = MakeGuid("{5634504D-0000-0010-8000-00AA00389B71}");  // 'MP4V'
inline constexpr GUID MEDIASUBTYPE_mp4v = MakeGuid("{7634706D-0000-0010-8000-00AA00389B71}");  // 'mp4v'
inline constexpr GUID MEDIASUBTYPE_XVID = MakeGuid("{44495658-0000-0010-8000-00AA00389B71}");  // 'XVID'
// MP43 and MP4S are one digit apart in the top byte, 33 for '3' and 53 for 'S'.
inline constexpr GUID MEDIASUBTYPE_MP43 = MakeGuid("{3334504D-0000-0010-8000-00AA00389B71}");  // 'MP43'
inline constexpr GUID MEDIASUBTYPE_MP4S = MakeGuid("{5334504D-0000-0010-8000-00AA00389B71}");  // 'MP4S'
// The top byte holds the version digit, so WMV1, WMV2 and WMV3 begin with 31, 32 and 33.
inline constexpr GUID MEDIASUBTYPE_WMV1 = MakeGuid("{31564D57-0000-0010-8000-00AA00389B71}");  // 'WMV1'
inline constexpr GUID MEDIASUBTYPE_WMV2 = MakeGuid("{32564D57-0000-0010-8000-00AA00389B71}");  // 'WMV2'
inline constexpr GUID MEDIASUBTYPE_WMV3 = MakeGuid("{33564D57-0000-0010-8000-00AA00389B71}");  // 'WMV3'
// Not a fourth WMV number: the middle characters are 'V' and 'C' here, so a test on the 'WMV'
// prefix misses it.
inline constexpr GUID MEDIASUBTYPE_WVC1 = MakeGuid("{31435657-0000-0010-8000-00AA00389B71}");  // 'WVC1'
inline constexpr GUID MEDIASUBTYPE_MSS1 = MakeGuid("{3153534D-0000-0010-8000-00AA00389B71}");  // 'MSS1'
inline constexpr GUID MEDIASUBTYPE_MSS2 = MakeGuid("{3253534D-0000-0010-8000-00AA00389B71}");  // 'MSS2'
// Belongs to the E436EBxx family and has no FOURCC, unlike the four QuickTime codes that follow.
inline constexpr GUID MEDIASUBTYPE_QTMovie = MakeGuid("{E436EBAA-524F-11CE-9F53-0020AF0BA770}");
// The bytes 72 70 7A 61 spell 'rpza'.
inline constexpr GUID MEDIASUBTYPE_QTRpza = MakeGuid("{617A7072-0000-0010-8000-00AA00389B71}");
// A three-letter code is filled up with a space: 73 6D 63 20 is 'smc ' with 20 as the blank.
// Leaving the blank out or using a zero byte would produce a different GUID.
inline constexpr GUID MEDIASUBTYPE_QTSmc = MakeGuid("{20636D73-0000-0010-8000-00AA00389B71}");
// Padded in the same way: 72 6C 65 20 is 'rle ' with a trailing space.
inline constexpr GUID MEDIASUBTYPE_QTRle = MakeGuid("{20656C72-0000-0010-8000-00AA00389B71}");
// Lower-case 'jpeg' (6A 70 65 67), a different subtype from both MJPG and IJPG.
inline constexpr GUID MEDIASUBTYPE_QTJpeg = MakeGuid("{6765706A-0000-0010-8000-00AA00389B71}");
// This and the next entry form a pair in the last digit of the first field, 40 for video and 41
// for VBI.
inline constexpr GUID MEDIASUBTYPE_VPVideo = MakeGuid("{5A9B6A40-1A22-11D1-BAD9-00609744111A}");
inline constexpr GUID MEDIASUBTYPE_VPVBI = MakeGuid("{5A9B6A41-1A22-11D1-BAD9-00609744111A}");
inline constexpr GUID MEDIASUBTYPE_DssVideo = MakeGuid("{A0AF4F81-E163-11D0-BAD9-00609744111A}");
inline constexpr GUID MEDIASUBTYPE_DssAudio = MakeGuid("{A0AF4F82-E163-11D0-BAD9-00609744111A}");

// Audio subtypes.
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");  // WAVE_FORMAT_PCM
// For audio, the first field holds the wave-format tag as a number and not as characters: tag 3
// gives 00000003 and tag 1 gives PCM. A tag has 16 bits, so the upper half of the field is zero.
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = MakeGuid("{00000003-0000-0010-8000-00AA00389B71}");  // WAVE_FORMAT_IEEE_FLOAT
inline constexpr GUID MEDIASUBTYPE_DRM_Audio = MakeGuid("{00000009-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = MakeGuid("{00000050-0000-0010-8000-00AA00389B71}");  // WAVE_FORMAT_MPEG
// Tag 55 is hexadecimal, 85 in decimal. It is separate from tag 50 (80 in decimal) above, so MP3
// data is not matched by the MPEG-1 audio payload subtype.
inline constexpr GUID MEDIASUBTYPE_MP3 = MakeGuid("{00000055-0000-0010-8000-00AA00389B71}");  // WAVE_FORMAT_MPEGLAYER3
// AC-3 has two identifiers here. This one comes from wave-format tag 92, while
// MEDIASUBTYPE_DOLBY_AC3 further down belongs to the E06D80xx family and has no tag in its first
// field.
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3_SPDIF = MakeGuid("{00000092-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_RAW_SPORT = MakeGuid("{00000240-0000-0010-8000-00AA00389B71}");
// The 241h in the name is the hexadecimal tag, 577 in decimal. It follows directly on tag 240 of
// the entry above.
inline constexpr GUID MEDIASUBTYPE_SPDIF_TAG_241h = MakeGuid("{00000241-0000-0010-8000-00AA00389B71}");
// AAC appears under three tags: FF here, then 1600 and 1610. They name different packagings of the
// data, so a decoder has to check which one it was given.
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = MakeGuid("{000000FF-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MPEG_ADTS_AAC = MakeGuid("{00001600-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MPEG_HEAAC = MakeGuid("{00001610-0000-0010-8000-00AA00389B71}");
// The three Windows Media audio tags are consecutive: hexadecimal 161, 162 and 163, or 353 to 355
// in decimal.
inline constexpr GUID MEDIASUBTYPE_WMAUDIO2 = MakeGuid("{00000161-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_WMAUDIO3 = MakeGuid("{00000162-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_WMAUDIO_LOSSLESS = MakeGuid("{00000163-0000-0010-8000-00AA00389B71}");
// Does not compare equal to MEDIASUBTYPE_PCM, and its first field is not a wave-format tag. A
// conversion from tag to subtype never produces it.
inline constexpr GUID MEDIASUBTYPE_PCMAudio_Obsolete = MakeGuid("{E436EB8A-524F-11CE-9F53-0020AF0BA770}");
// From here to the end of the block the GUIDs are not built from tags, so their first field cannot
// be turned back into a wave-format number.
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DTS = MakeGuid("{E06D8033-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_SDDS = MakeGuid("{E06D8034-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_LPCM_AUDIO = MakeGuid("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}");

// MPEG subtypes.
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = MakeGuid("{E436EB80-524F-11CE-9F53-0020AF0BA770}");
// The MPEG-1 numbers are not contiguous within the subtypes: packet and payload are EB80 and EB81,
// the next two values are major types, and the subtypes go on with EB84.
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = MakeGuid("{E436EB81-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = MakeGuid("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = MakeGuid("{E436EB85-524F-11CE-9F53-0020AF0BA770}");
// Video is EB86 and audio EB87, with system streams and Video CD just before them at EB84 and
// EB85.
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = MakeGuid("{E436EB86-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = MakeGuid("{E436EB87-524F-11CE-9F53-0020AF0BA770}");
// MPEG-2 video is 8026, while the related format type FORMAT_MPEG2Video is 80E3 in the same
// family. A complete media type names both, each in its own field.
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = MakeGuid("{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}");
// Program and transport streams are 8022 and 8023. Both are multiplexed, so they name the
// container and not the codec inside.
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = MakeGuid("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT = MakeGuid("{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}");

// DVD subtypes.
inline constexpr GUID MEDIASUBTYPE_DVD_SUBPICTURE = MakeGuid("{E06D802D-DB46-11CF-B4D1-00805F6CBBEA}");
// PCI, DSI and provider data run from 802F to 8031, directly after the major type
// MEDIATYPE_DVD_NAVIGATION at 802E.
inline constexpr GUID MEDIASUBTYPE_DVD_NAVIGATION_PCI = MakeGuid("{E06D802F-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_NAVIGATION_DSI = MakeGuid("{E06D8030-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_NAVIGATION_PROVIDER = MakeGuid("{E06D8031-DB46-11CF-B4D1-00805F6CBBEA}");

// Stream (file container) subtypes.
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");
// The only entry of this block outside the E436EBxx family; AVI, WAVE, AU and AIFF are EB88, EB8B,
// EB8C and EB8D.
inline constexpr GUID MEDIASUBTYPE_Asf = MakeGuid("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// The WAVE file container, not a sample format. Once the file is parsed, the audio inside has a
// subtype such as MEDIASUBTYPE_PCM.
inline constexpr GUID MEDIASUBTYPE_WAVE = MakeGuid("{E436EB8B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_AU = MakeGuid("{E436EB8C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_AIFF = MakeGuid("{E436EB8D-524F-11CE-9F53-0020AF0BA770}");

// Closed caption and VBI subtypes.
inline constexpr GUID MEDIASUBTYPE_Line21_BytePair = MakeGuid("{6E8D4A22-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID MEDIASUBTYPE_Line21_GOPPacket = MakeGuid("{6E8D4A23-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID MEDIASUBTYPE_Line21_VBIRawData = MakeGuid("{6E8D4A24-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID MEDIASUBTYPE_TELETEXT = MakeGuid("{F72A76E3-EB0A-11D0-ACE4-0000C0CC16BA}");

// Analog video subtypes.
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_NTSC_M = MakeGuid("{0482DDE2-7817-11CF-8A03-00AA006ECB65}");
// The PAL variants run from DDE5 to DDEC in the order listed here. NTSC_M is DDE2, so there is a
// gap of two values before PAL_B.
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_B = MakeGuid("{0482DDE5-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_D = MakeGuid("{0482DDE6-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_G = MakeGuid("{0482DDE7-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_H = MakeGuid("{0482DDE8-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_I = MakeGuid("{0482DDE9-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_M = MakeGuid("{0482DDEA-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_N = MakeGuid("{0482DDEB-7817-11CF-8A03-00AA006ECB65}");
// A subtype separate from PAL_N: DDEC against DDEB.
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_PAL_N_COMBO = MakeGuid("{0482DDEC-7817-11CF-8A03-00AA006ECB65}");
// The SECAM variants start at DDF0 and reach DDF6. The three values after the last PAL entry, DDED
// to DDEF, are not defined here.
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_B = MakeGuid("{0482DDF0-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_D = MakeGuid("{0482DDF1-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_G = MakeGuid("{0482DDF2-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_H = MakeGuid("{0482DDF3-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_K = MakeGuid("{0482DDF4-7817-11CF-8A03-00AA006ECB65}");
// K1 has its own number, DDF5, between K and L; testing for K does not include it.
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_K1 = MakeGuid("{0482DDF5-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIASUBTYPE_AnalogVideo_SECAM_L = MakeGuid("{0482DDF6-7817-11CF-8A03-00AA006ECB65}");

// Format types.
inline constexpr GUID FORMAT_None = MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
// The format type says which structure the format block of a media type holds. Code must compare
// it before casting the block, because the bytes themselves do not tell. VideoInfo to DvInfo are
// numbered 9F80 to 9F84.
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
// Pairs with the audio subtypes: the WAVEFORMATEX block carries the format tag that also appears
// in the first field of tag-based subtypes.
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGVideo = MakeGuid("{05589F82-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGStreams = MakeGuid("{05589F83-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_DvInfo = MakeGuid("{05589F84-C356-11CE-BF01-00AA0055595A}");
// Identifies a different structure from FORMAT_VideoInfo, with interlace and aspect-ratio fields
// placed before the bitmap header. The header therefore lies at another offset, and code that
// handles both types has to branch here.
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
// A reference and not a copy, so both spellings name one object and compare equal by value and by
// address.
inline constexpr const GUID& FORMAT_VIDEOINFO2 = FORMAT_VideoInfo2;
inline constexpr GUID FORMAT_AnalogVideo = MakeGuid("{0482DDE0-7817-11CF-8A03-00AA006ECB65}");
// The format types of the MPEG-2 family run from 80E3 to 80E6: MPEG-2 video, AC-3, MPEG-2 audio
// and DVD LPCM.
inline constexpr GUID FORMAT_MPEG2Video = MakeGuid("{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr const GUID& FORMAT_MPEG2_VIDEO = FORMAT_MPEG2Video;
inline constexpr GUID FORMAT_DolbyAC3 = MakeGuid("{E06D80E4-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID FORMAT_MPEG2Audio = MakeGuid("{E06D80E5-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID FORMAT_DVD_LPCMAudio = MakeGuid("{E06D80E6-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID FORMAT_525WSS = MakeGuid("{C7ECF04D-4582-4869-9ABB-BFB523B62EDF}");

// Time formats of IMediaSeeking.
inline constexpr const GUID& TIME_FORMAT_NONE = GUID_NULL;
// Frame, byte, sample, field and media time end their first field in 70 to 74. A position is
// meaningful only together with its format: 100 can be the hundredth frame or a byte offset.
inline constexpr GUID TIME_FORMAT_FRAME = MakeGuid("{7B785570-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("{7B785571-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("{7B785572-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_FIELD = MakeGuid("{7B785573-8C82-11CF-BC0C-00AA00AC74F6}");
// Counts units of 100 ns, the unit of REFERENCE_TIME, so one second is 10,000,000 and 2.5 seconds
// are 25,000,000.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");

// Graph objects and system filters.
inline constexpr GUID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
// The same family as CLSID_FilterGraph, EBB8 against EBB3. The two are separate classes, so each
// needs its own registration to be creatable.
inline constexpr GUID CLSID_FilterGraphNoThread = MakeGuid("{E436EBB8-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID CLSID_CaptureGraphBuilder = MakeGuid("{BF87B6E0-8C27-11D0-B3F0-00AA003761C5}");
// One digit after CLSID_CaptureGraphBuilder, E1 against E0.
inline constexpr GUID CLSID_CaptureGraphBuilder2 = MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr GUID CLSID_DvdGraphBuilder = MakeGuid("{FCC152B7-F372-11D0-8E00-00C04FD7C08B}");
inline constexpr GUID CLSID_SystemDeviceEnum = MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr GUID CLSID_CDeviceMoniker = MakeGuid("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");
inline constexpr GUID CLSID_FilterMapper = MakeGuid("{E436EBB2-524F-11CE-9F53-0020AF0BA770}");
// Unlike the pair of capture graph builders, the second mapper has a GUID unrelated to the first,
// so neither can be derived from the other.
inline constexpr GUID CLSID_FilterMapper2 = MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
// SystemClock.cpp registers CreateSystemClock under this identifier, which is how CoCreateInstance
// reaches the clock.
inline constexpr GUID CLSID_SystemClock = MakeGuid("{E436EBB1-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID CLSID_MemoryAllocator = MakeGuid("{1E651CC0-B199-11D0-8212-00C04FC32C45}");
inline constexpr GUID CLSID_SeekingPassThru = MakeGuid("{060AF76C-68DD-11D0-8FC1-00C04FD9189D}");
inline constexpr GUID CLSID_MediaDet = MakeGuid("{65BD0711-24D2-4FF7-9324-ED2E5D3ABAFA}");
// Also serves as a probe: AlreadyRegistered in SystemFilters.cpp reads the InprocServer32 key of
// this class and compares the path there with the filter module's. If the two differ, the module
// is registered again.
inline constexpr GUID CLSID_AsyncReader = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID CLSID_URLReader = MakeGuid("{E436EBB6-524F-11CE-9F53-0020AF0BA770}");
// The splitter shares its family with CLSID_AviReader and CLSID_VfwCapture further down; their
// first fields end in 20, 21 and 22.
inline constexpr GUID CLSID_AviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr GUID CLSID_AviDest = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr GUID CLSID_AVIDec = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
inline constexpr GUID CLSID_AVICo = MakeGuid("{D76E2820-1563-11CF-AC98-00AA004C0FA9}");
inline constexpr GUID CLSID_ACMWrapper = MakeGuid("{6A08CF80-0E18-11CF-A24D-0020AFD79767}");
inline constexpr GUID CLSID_FileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr GUID CLSID_MPEG1Splitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
inline constexpr GUID CLSID_CMpegAudioCodec = MakeGuid("{4A2286E0-7BEF-11CE-9BD9-0000E202599C}");
inline constexpr GUID CLSID_CMpegVideoCodec = MakeGuid("{FEB50740-7BEF-11CE-9BD9-0000E202599C}");
inline constexpr GUID CLSID_MPEG2Demultiplexer = MakeGuid("{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}");
inline constexpr GUID CLSID_WAVEParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
inline constexpr GUID CLSID_Colour = MakeGuid("{1643E180-90F5-11CE-97D5-00AA0055595A}");
inline constexpr GUID CLSID_VideoRenderer = MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
// A class of its own and not an alias of CLSID_VideoRenderer. A comparison against one does not
// recognise the other.
inline constexpr GUID CLSID_VideoRendererDefault = MakeGuid("{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}");
inline constexpr GUID CLSID_VideoMixingRenderer = MakeGuid("{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
// The two mixing renderers have unrelated GUIDs, so code that handles either has to name both.
inline constexpr GUID CLSID_VideoMixingRenderer9 = MakeGuid("{51B4ABF3-748F-4E3B-A276-C828330E926A}");
inline constexpr GUID CLSID_OverlayMixer = MakeGuid("{CD8743A1-3736-11D0-9E69-00C04FD7C15B}");
inline constexpr GUID CLSID_OverlayMixer2 = MakeGuid("{A0025E90-E45B-11D1-ABE9-00A0C905F375}");
inline constexpr GUID CLSID_Line21Decoder = MakeGuid("{6E8D4A20-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID CLSID_Line21Decoder2 = MakeGuid("{E4206432-01A1-4BEE-B3E1-3702C8EDC574}");
inline constexpr GUID CLSID_SampleGrabber = MakeGuid("{C1F400A0-3F08-11D3-9F0B-006008039E37}");
// From the same family as the sample grabber, A4 against A0.
inline constexpr GUID CLSID_NullRenderer = MakeGuid("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
inline constexpr GUID CLSID_SmartTee = MakeGuid("{CC58E280-8AA1-11D1-B3F1-00AA003761C5}");
inline constexpr GUID CLSID_InfTee = MakeGuid("{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
// Audio rendering, audio recording and text rendering are D1, D2 and D3 in one family; the last of
// them, CLSID_TextRender, stands further down.
inline constexpr GUID CLSID_AudioRender = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");
inline constexpr GUID CLSID_AudioRecord = MakeGuid("{E30629D2-27E5-11CE-875D-00608CB78066}");
inline constexpr GUID CLSID_DSoundRender = MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr GUID CLSID_WMAsfWriter = MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");
inline constexpr GUID CLSID_WMAsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr GUID CLSID_DVDNavigator = MakeGuid("{9B8C4620-2C1A-11D0-8493-00A02438AD48}");
inline constexpr GUID CLSID_DVVideoCodec = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
inline constexpr GUID CLSID_DVSplitter = MakeGuid("{4EB31670-9FC6-11CF-AF6E-00AA00B67A42}");
inline constexpr GUID CLSID_DVMux = MakeGuid("{129D7E40-C10D-11D0-AFB9-00AA00B67A42}");
inline constexpr GUID CLSID_VfwCapture = MakeGuid("{1B544C22-FD0B-11CE-8C63-00AA0044B51E}");
// The capture filter of V4L2 cameras, which the system device enumerator lists as video
// input devices (a DevicePath value names the device node).
inline constexpr GUID CLSID_V4L2Capture = MakeGuid("{8E48479C-72E1-4152-885D-78687FDF0EA7}");
// The capture filter of ALSA capture devices, listed as audio input devices (DevicePath
// is the ALSA device name).
inline constexpr GUID CLSID_AlsaCapture = MakeGuid("{D5268A7C-E24B-437C-B401-B0DCC2F64710}");
// The system's test-pattern camera and tone microphone: live capture sources listed
// among the video and audio input devices.
inline constexpr GUID CLSID_KinetraTestCamera = MakeGuid("{4A2FAC78-4065-4072-A8E3-0DC370CDF5B7}");
inline constexpr GUID CLSID_KinetraToneMicrophone = MakeGuid("{AC1D2779-2EA5-4495-85BF-94551691AE5F}");

// The lowest of the EBBx classes. The list above continues the run with EBB1 for the clock, EBB2
// for the mapper and EBB3 for the graph.
inline constexpr GUID CLSID_ProtoFilterGraph = MakeGuid("{E436EBB0-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID CLSID_FGControl = MakeGuid("{E436EBB4-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID CLSID_FileSource = MakeGuid("{701722E0-8AE3-11CE-A85C-00AA002FEAB5}");
inline constexpr GUID CLSID_AviReader = MakeGuid("{1B544C21-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr GUID CLSID_AVIDoc = MakeGuid("{D3588AB0-0781-11CE-B03A-0020AF0BA770}");
inline constexpr GUID CLSID_AVIDraw = MakeGuid("{A888DF60-1E90-11CF-AC98-00AA004C0FA9}");
inline constexpr GUID CLSID_AVIMIDIRender = MakeGuid("{07B65360-C445-11CE-AFDE-00AA006C14F4}");
inline constexpr GUID CLSID_MOVReader = MakeGuid("{44584800-F8EE-11CE-B2D4-00DD01101B85}");
inline constexpr GUID CLSID_MPEG1Doc = MakeGuid("{E4BBD160-4269-11CE-838D-00AA0055595A}");
inline constexpr GUID CLSID_MPEG1PacketPlayer = MakeGuid("{26C25940-4CA9-11CE-A828-00AA002FEAB5}");
inline constexpr GUID CLSID_TextRender = MakeGuid("{E30629D3-27E5-11CE-875D-00608CB78066}");
inline constexpr GUID CLSID_Dither = MakeGuid("{1DA08500-9EDC-11CF-BC10-00AA00AC74F6}");
inline constexpr GUID CLSID_ModexRenderer = MakeGuid("{07167665-5011-11CF-BF33-00AA0055595A}");
inline constexpr GUID CLSID_DirectDraw = MakeGuid("{D7B70EE0-4340-11CF-B063-0020AFC2CD35}");
inline constexpr GUID CLSID_DirectDrawClipper = MakeGuid("{593817A0-7DB3-11CF-A2DE-00AA00B93356}");
inline constexpr GUID CLSID_VPObject = MakeGuid("{CE292861-FC88-11D0-9E69-00C04FD7C15B}");
inline constexpr GUID CLSID_VBISurfaces = MakeGuid("{814B9800-1C88-11D1-BAD9-00609744111A}");
inline constexpr GUID CLSID_MediaPropertyBag = MakeGuid("{CDBD8D00-C193-11D0-BD4E-00A0C911CE86}");
inline constexpr GUID CLSID_DVVideoEnc = MakeGuid("{13AA3650-BB6F-11D0-AFB9-00AA00B67A42}");

// Property pages of the system's filters.
inline constexpr GUID CLSID_QualityProperties = MakeGuid("{418AFB70-F8B8-11CE-AAC6-0020AF0B99A3}");
inline constexpr GUID CLSID_PerformanceProperties = MakeGuid("{59CE6880-ACF8-11CF-B56E-0080C7C4B68A}");
// Has the tail of the 05589F8x format types, but is the class of a property page. It belongs in
// class creation and never in a media type.
inline constexpr GUID CLSID_AudioProperties = MakeGuid("{05589FAF-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID CLSID_ModexProperties = MakeGuid("{0618AA30-6BC4-11CF-BF36-00AA0055595A}");
// "Propty" is part of the identifier. Correcting the spelling would break sources that use the
// name.
inline constexpr GUID CLSID_AviMuxProptyPage = MakeGuid("{C647B5C0-157C-11D0-BD23-00A0C911CE86}");
inline constexpr GUID CLSID_AviMuxProptyPage1 = MakeGuid("{0A9AE910-85C0-11D0-BD42-00A0C911CE86}");
inline constexpr GUID CLSID_DVDecPropertiesPage = MakeGuid("{101193C0-0BFE-11D0-AF91-00AA00B67A42}");
inline constexpr GUID CLSID_DVEncPropertiesPage = MakeGuid("{4150F050-BB6F-11D0-AFB9-00AA00B67A42}");
inline constexpr GUID CLSID_DVMuxPropertyPage = MakeGuid("{4DB880E0-C10D-11D0-AFB9-00AA00B67A42}");
// The crossbar page ends its first field in 60; the pages from TV audio to stream configuration
// follow as 63 to 67. The TV tuner page at the end of the block has an unrelated GUID.
inline constexpr GUID CLSID_CrossbarFilterPropertyPage = MakeGuid("{71F96460-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_TVAudioFilterPropertyPage = MakeGuid("{71F96463-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_VideoProcAmpPropertyPage = MakeGuid("{71F96464-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_CameraControlPropertyPage = MakeGuid("{71F96465-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_AnalogVideoDecoderPropertyPage = MakeGuid("{71F96466-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_VideoStreamConfigPropertyPage = MakeGuid("{71F96467-78F3-11D0-A18C-00A0C9118956}");
inline constexpr GUID CLSID_TVTunerFilterPropertyPage = MakeGuid("{266EEE41-6C63-11CF-8A03-00AA006ECB65}");

// Device and filter categories of the system device enumerator.
inline constexpr GUID CLSID_ActiveMovieCategories = MakeGuid("{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}");
// A category identifier is passed to the device enumerator to choose a list. It is not a filter
// class, although it shares the CLSID_ prefix with the filters above.
inline constexpr GUID CLSID_LegacyAmFilterCategory = MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr GUID CLSID_VideoInputDeviceCategory = MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr GUID CLSID_VideoCompressorCategory = MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioCompressorCategory = MakeGuid("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
// Numbered directly after the two compressor categories (62 after 60 and 61), although it lists
// capture devices.
inline constexpr GUID CLSID_AudioInputDeviceCategory = MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioRendererCategory = MakeGuid("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
inline constexpr GUID CLSID_MidiRendererCategory = MakeGuid("{4EFE2452-168A-11D1-BC76-00C04FB9453B}");
inline constexpr GUID CLSID_TransmitCategory = MakeGuid("{CC7BFB41-F175-11D1-A392-00E0291F3959}");
// The numbers BFB41 to BFB46 cover transmit, two video effect, two audio effect and device control
// categories. Each is a separate list, so the two video effect categories have to be enumerated
// separately.
inline constexpr GUID CLSID_VideoEffects1Category = MakeGuid("{CC7BFB42-F175-11D1-A392-00E0291F3959}");
inline constexpr GUID CLSID_VideoEffects2Category = MakeGuid("{CC7BFB43-F175-11D1-A392-00E0291F3959}");
inline constexpr GUID CLSID_AudioEffects1Category = MakeGuid("{CC7BFB44-F175-11D1-A392-00E0291F3959}");
inline constexpr GUID CLSID_AudioEffects2Category = MakeGuid("{CC7BFB45-F175-11D1-A392-00E0291F3959}");
inline constexpr GUID CLSID_DeviceControlCategory = MakeGuid("{CC7BFB46-F175-11D1-A392-00E0291F3959}");
inline constexpr GUID CLSID_DVDHWDecodersCategory = MakeGuid("{2721AE20-7E70-11D0-A5D6-28DB04C10000}");
inline constexpr GUID CLSID_MediaEncoderCategory = MakeGuid("{7D22E920-5CA9-4787-8C2B-A6779BD11781}");
inline constexpr GUID CLSID_MediaMultiplexerCategory = MakeGuid("{236C9559-ADCE-4736-BF72-BAB34E392196}");
// Capture and render differ in one digit, 3D against 3E.
inline constexpr GUID AM_KSCATEGORY_CAPTURE = MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_RENDER = MakeGuid("{65E8773E-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_DATACOMPRESSOR = MakeGuid("{1E84C900-7E70-11D0-A5D6-28DB04C10000}");
inline constexpr GUID AM_KSCATEGORY_AUDIO = MakeGuid("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_VIDEO = MakeGuid("{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
// Tuner, crossbar and TV audio are A800, A801 and A802 in one family.
inline constexpr GUID AM_KSCATEGORY_TVTUNER = MakeGuid("{A799A800-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_CROSSBAR = MakeGuid("{A799A801-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_TVAUDIO = MakeGuid("{A799A802-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_SPLITTER = MakeGuid("{0A4252A0-7E70-11D0-A5D6-28DB04C10000}");

// The class managers behind the device categories: the same identifiers.
inline constexpr const GUID& CLSID_CQzFilterClassManager = CLSID_LegacyAmFilterCategory;
// These names are references, so comparing a manager with its category is true in either order. A
// table that listed both names would hold the same key twice.
inline constexpr const GUID& CLSID_CIcmCoClassManager = CLSID_VideoCompressorCategory;
inline constexpr const GUID& CLSID_CAcmCoClassManager = CLSID_AudioCompressorCategory;
inline constexpr const GUID& CLSID_CWaveinClassManager = CLSID_AudioInputDeviceCategory;
// Stands for video input devices, while the entry above stands for audio input.
inline constexpr const GUID& CLSID_CVidCapClassManager = CLSID_VideoInputDeviceCategory;
inline constexpr const GUID& CLSID_CWaveOutClassManager = CLSID_AudioRendererCategory;
inline constexpr const GUID& CLSID_CMidiOutClassManager = CLSID_MidiRendererCategory;

// Pin categories (AMPROPSETID_Pin).
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
// The first actual category; the GUID above names the property set and is not itself a category.
// The values run from 4281 here to 428C at the end of the block, twelve in all.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = MakeGuid("{FB6C4283-0353-11D1-905F-0000C0CC16BA}");
// A pin category and not the major type MEDIATYPE_VBI. The category says what a pin is for, and
// the media type says what data it carries.
inline constexpr GUID PIN_CATEGORY_VBI = MakeGuid("{FB6C4284-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VIDEOPORT = MakeGuid("{FB6C4285-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_NABTS = MakeGuid("{FB6C4286-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_EDS = MakeGuid("{FB6C4287-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_TELETEXT = MakeGuid("{FB6C4288-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_CC = MakeGuid("{FB6C4289-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_STILL = MakeGuid("{FB6C428A-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_TIMECODE = MakeGuid("{FB6C428B-0353-11D1-905F-0000C0CC16BA}");
// A category separate from both VBI (4284) and VIDEOPORT (4285); neither of those matches it.
inline constexpr GUID PIN_CATEGORY_VIDEOPORT_VBI = MakeGuid("{FB6C428C-0353-11D1-905F-0000C0CC16BA}");

// Search directions of ICaptureGraphBuilder2::FindInterface, given as its category.
inline constexpr GUID LOOK_UPSTREAM_ONLY = MakeGuid("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
// Takes the place of a pin category in the call, so it must differ from the PIN_CATEGORY values
// above. The two directions are one digit apart, BE0 for upstream and BE1 for downstream.
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = MakeGuid("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");
