// Published identifiers of the Windows Media format services: media types, subtypes and
// format types of Windows Media streams, the script type of script streams, and the
// mutual-exclusion and bandwidth-sharing object classes of profiles. Many equal the
// media runtime's identifiers of the same thing (the FOURCC subtypes, the audio and video
// major types, the video-info and wave format types); they are named here as well so that
// profile code can use the Windows Media names.
//
// Review note: the values marked "unverified" are the published values as recalled, not
// checked against a published list here; confirm them before anything beyond naming
// (the descriptive GUID table) relies on them.
#pragma once

#include "dshow/Uuids.h"

inline constexpr const GUID& WMMEDIATYPE_Audio = MEDIATYPE_Audio;
inline constexpr const GUID& WMMEDIATYPE_Video = MEDIATYPE_Video;
inline constexpr GUID WMMEDIATYPE_Script = MakeGuid("{73636D64-0000-0010-8000-00AA00389B71}");  // 'scmd'
inline constexpr GUID WMMEDIATYPE_Image = MakeGuid("{34A50FD8-8AA5-4386-81FE-A0EFE0488E31}");  // unverified
inline constexpr GUID WMMEDIATYPE_FileTransfer = MakeGuid("{D9E47579-930E-4427-ADFC-AD80F290E470}");  // unverified
inline constexpr GUID WMMEDIATYPE_Text = MakeGuid("{9BBA1EA7-5AB2-4829-BA57-0940209BCF3E}");  // unverified

// The FOURCC base, and the subtypes built on it or shared with the media runtime.
inline constexpr GUID WMMEDIASUBTYPE_Base = MakeGuid("{00000000-0000-0010-8000-00AA00389B71}");
inline constexpr const GUID& WMMEDIASUBTYPE_RGB1 = MEDIASUBTYPE_RGB1;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB4 = MEDIASUBTYPE_RGB4;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB8 = MEDIASUBTYPE_RGB8;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB565 = MEDIASUBTYPE_RGB565;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB555 = MEDIASUBTYPE_RGB555;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB24 = MEDIASUBTYPE_RGB24;
inline constexpr const GUID& WMMEDIASUBTYPE_RGB32 = MEDIASUBTYPE_RGB32;
inline constexpr const GUID& WMMEDIASUBTYPE_I420 = MEDIASUBTYPE_I420;
inline constexpr const GUID& WMMEDIASUBTYPE_IYUV = MEDIASUBTYPE_IYUV;
inline constexpr const GUID& WMMEDIASUBTYPE_YV12 = MEDIASUBTYPE_YV12;
inline constexpr const GUID& WMMEDIASUBTYPE_YUY2 = MEDIASUBTYPE_YUY2;
inline constexpr const GUID& WMMEDIASUBTYPE_UYVY = MEDIASUBTYPE_UYVY;
inline constexpr const GUID& WMMEDIASUBTYPE_YVYU = MEDIASUBTYPE_YVYU;
inline constexpr const GUID& WMMEDIASUBTYPE_YVU9 = MEDIASUBTYPE_YVU9;
inline constexpr const GUID& WMMEDIASUBTYPE_MP43 = MEDIASUBTYPE_MP43;
inline constexpr const GUID& WMMEDIASUBTYPE_MP4S = MEDIASUBTYPE_MP4S;
inline constexpr const GUID& WMMEDIASUBTYPE_WMV1 = MEDIASUBTYPE_WMV1;
inline constexpr const GUID& WMMEDIASUBTYPE_WMV2 = MEDIASUBTYPE_WMV2;
inline constexpr const GUID& WMMEDIASUBTYPE_WMV3 = MEDIASUBTYPE_WMV3;
inline constexpr const GUID& WMMEDIASUBTYPE_MSS1 = MEDIASUBTYPE_MSS1;
inline constexpr const GUID& WMMEDIASUBTYPE_MSS2 = MEDIASUBTYPE_MSS2;
inline constexpr const GUID& WMMEDIASUBTYPE_MPEG2_VIDEO = MEDIASUBTYPE_MPEG2_VIDEO;
inline constexpr const GUID& WMMEDIASUBTYPE_PCM = MEDIASUBTYPE_PCM;
// Audio subtypes: the wave format tag in the first field.
inline constexpr GUID WMMEDIASUBTYPE_DRM = MakeGuid("{00000009-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV9 = MakeGuid("{00000162-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMAudio_Lossless = MakeGuid("{00000163-0000-0010-8000-00AA00389B71}");
// Versions 2, 7 and 8 of the audio codec share one tag.
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV8 = MakeGuid("{00000161-0000-0010-8000-00AA00389B71}");
inline constexpr const GUID& WMMEDIASUBTYPE_WMAudioV7 = WMMEDIASUBTYPE_WMAudioV8;
inline constexpr const GUID& WMMEDIASUBTYPE_WMAudioV2 = WMMEDIASUBTYPE_WMAudioV8;
inline constexpr GUID WMMEDIASUBTYPE_ACELPnet = MakeGuid("{00000130-0000-0010-8000-00AA00389B71}");  // unverified
inline constexpr GUID WMMEDIASUBTYPE_WMSP1 = MakeGuid("{0000000A-0000-0010-8000-00AA00389B71}");  // unverified

// Format types.
inline constexpr const GUID& WMFORMAT_VideoInfo = FORMAT_VideoInfo;
inline constexpr const GUID& WMFORMAT_WaveFormatEx = FORMAT_WaveFormatEx;
inline constexpr GUID WMFORMAT_Script = MakeGuid("{5C8510F2-DEBE-4CA7-BBA5-F07A104F8DFF}");  // unverified
inline constexpr const GUID& WMFORMAT_MPEG2Video = FORMAT_MPEG2Video;
inline constexpr GUID WMSCRIPTTYPE_TwoStrings = MakeGuid("{82F38A70-C29F-11D1-97AD-00A0C95EA850}");  // unverified

// Mutual exclusion of streams in a profile, by what the streams differ in.
inline constexpr GUID CLSID_WMMUTEX_Language = MakeGuid("{D6E22A00-35DA-11D1-9034-00A0C90349BE}");  // unverified
inline constexpr GUID CLSID_WMMUTEX_Bitrate = MakeGuid("{D6E22A01-35DA-11D1-9034-00A0C90349BE}");  // unverified
inline constexpr GUID CLSID_WMMUTEX_Presentation = MakeGuid("{D6E22A02-35DA-11D1-9034-00A0C90349BE}");  // unverified
inline constexpr GUID CLSID_WMMUTEX_Unknown = MakeGuid("{D6E22A03-35DA-11D1-9034-00A0C90349BE}");  // unverified
// Bandwidth sharing of streams in a profile (both unverified).
inline constexpr GUID CLSID_WMBandwidthSharing_Exclusive = MakeGuid("{AF6060AA-5197-11D2-B6AF-00C04FD908E9}");
inline constexpr GUID CLSID_WMBandwidthSharing_Partial = MakeGuid("{AF6060AB-5197-11D2-B6AF-00C04FD908E9}");
