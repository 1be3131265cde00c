// Published identifiers of the display, video-port and kernel-streaming interfaces that
// the overlay mixer, the video port objects and hardware capture drivers expose, with the
// property sets of kernel-streaming drivers and a few system classes that belong with
// them. The platform implements none of these interfaces; the identifiers are declared
// so that applications and the library can name and compare them.
//
// Review note: the values marked "unverified" are the published values as recalled, not
// checked against a published list here; confirm them before anything beyond naming
// (the descriptive GUID table) relies on them.
#pragma once

#include "com/Guid.h"

// Display surfaces and their helpers.
inline constexpr GUID IID_IDirectDraw = MakeGuid("{6C14DB80-A733-11CE-A521-0020AF0BE560}");
inline constexpr GUID IID_IDirectDraw2 = MakeGuid("{B3A6F3E0-2B43-11CF-A2DE-00AA00B93356}");
inline constexpr GUID IID_IDirectDrawSurface = MakeGuid("{6C14DB81-A733-11CE-A521-0020AF0BE560}");
inline constexpr GUID IID_IDirectDrawSurface2 = MakeGuid("{57805885-6EEC-11CF-9441-A82303C10E27}");
inline constexpr GUID IID_IDirectDrawSurface3 = MakeGuid("{DA044E00-69B2-11D0-A1D5-00AA00B8DFBB}");
inline constexpr GUID IID_IDirectDrawPalette = MakeGuid("{6C14DB84-A733-11CE-A521-0020AF0BE560}");
inline constexpr GUID IID_IDirectDrawClipper = MakeGuid("{6C14DB85-A733-11CE-A521-0020AF0BE560}");
inline constexpr GUID IID_IDirectDrawColorControl = MakeGuid("{4B9F0EE0-0D7E-11D0-9B06-00A0C903A3B8}");
inline constexpr GUID IID_IDDVideoPortContainer = MakeGuid("{6C142760-A733-11CE-A521-0020AF0BE560}");
inline constexpr GUID IID_IDirectDrawVideo = MakeGuid("{36D39EB0-DD75-11CE-BF0E-00AA0055595A}");
inline constexpr GUID CLSID_DirectDrawProperties = MakeGuid("{944D4C00-DD52-11CE-BF0E-00AA0055595A}");  // unverified

// Renderer and mixer controls.
inline constexpr GUID IID_IFullScreenVideo = MakeGuid("{DD1D7110-7836-11CF-BF47-00AA0055595A}");
inline constexpr GUID IID_IFullScreenVideoEx = MakeGuid("{53479470-F1DD-11CF-BC42-00AA00AC74F6}");
inline constexpr GUID IID_IBaseVideoMixer = MakeGuid("{61DED640-E912-11CE-A099-00AA00479A58}");
inline constexpr GUID IID_IMixerPinConfig = MakeGuid("{593CDDE1-0759-11D1-9E69-00C04FD7C15B}");
inline constexpr GUID IID_IMixerPinConfig2 = MakeGuid("{EBF47182-8764-11D1-9E69-00C04FD7C15B}");
inline constexpr GUID IID_IAMDirectSound = MakeGuid("{546F4260-D53E-11CF-B3F0-00AA003761C5}");
inline constexpr GUID IID_IAMLine21Decoder = MakeGuid("{6E8D4A21-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID IID_IMpegAudioDecoder = MakeGuid("{B45DD570-3C77-11D1-ABE1-00A0C905F375}");  // unverified

// Video ports and their VBI counterparts.
inline constexpr GUID IID_IVPConfig = MakeGuid("{BC29A660-30E3-11D0-9E69-00C04FD7C15B}");
inline constexpr GUID IID_IVPNotify = MakeGuid("{C76794A1-D6C5-11D0-9E69-00C04FD7C15B}");
inline constexpr GUID IID_IVPNotify2 = MakeGuid("{EBF47183-8764-11D1-9E69-00C04FD7C15B}");
inline constexpr GUID IID_IVPControl = MakeGuid("{25DF12C1-3DE0-11D1-9E69-00C04FD7C15B}");  // unverified
inline constexpr GUID IID_IVPObject = MakeGuid("{CE292862-FC88-11D0-9E69-00C04FD7C15B}");  // unverified
inline constexpr GUID IID_IVPVBIConfig = MakeGuid("{EC529B00-1A1F-11D1-BAD9-00609744111A}");
inline constexpr GUID IID_IVPVBINotify = MakeGuid("{EC529B01-1A1F-11D1-BAD9-00609744111A}");
inline constexpr GUID IID_IVPVBIObject = MakeGuid("{814B9802-1C88-11D1-BAD9-00609744111A}");  // unverified
inline constexpr GUID CLSID_VPVBIObject = MakeGuid("{814B9801-1C88-11D1-BAD9-00609744111A}");  // unverified

// Kernel-streaming pins and drivers.
inline constexpr GUID IID_IKsPin = MakeGuid("{B61178D1-A2D9-11CF-9E53-00AA00A216A1}");  // unverified
inline constexpr GUID IID_IKsDataTypeHandler = MakeGuid("{5FFBAA02-49A3-11D0-9F36-00AA00A216A1}");  // unverified
inline constexpr GUID IID_IKsInterfaceHandler = MakeGuid("{D3ABC7E0-9A61-11D0-A40D-00A0C9223196}");  // unverified
inline constexpr GUID AM_INTERFACESETID_Standard = MakeGuid("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}");
inline constexpr GUID AM_KSPROPSETID_AC3 = MakeGuid("{BFABE720-6E1F-11D0-BCF2-444553540000}");
inline constexpr GUID AM_KSPROPSETID_DvdSubPic = MakeGuid("{AC390460-43AF-11D0-BD6A-003505C103A9}");
inline constexpr GUID AM_KSPROPSETID_CopyProt = MakeGuid("{0E8A0A40-6AEF-11D0-9ED0-00A024CA19B3}");  // unverified
inline constexpr GUID AM_KSPROPSETID_TSRateChange = MakeGuid("{A503C5C0-1D1D-11D1-AD80-444553540000}");  // unverified

// The capture filter's property page.
inline constexpr GUID CLSID_CaptureProperties = MakeGuid("{1B544C22-FD0B-11CE-8C63-00AA0044B51F}");  // unverified
