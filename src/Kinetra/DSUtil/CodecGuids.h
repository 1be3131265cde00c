// Identifiers of widely installed codecs and filters of other vendors, for applications
// that build graphs with them. The library itself does not use them.
#pragma once

#include "com/Guid.h"

// DivX decoders, by the FOURCC they decode.
inline constexpr GUID CLSID_DIVX = MakeGuid("{78766964-0000-0010-8000-00AA00389B71}");  // 'divx'
// A reference bound to CLSID_DIVX, not a second GUID: both names share one object and one address,
// and a change of value above reaches both.
inline constexpr const GUID& CLSID_DIVXCodec = CLSID_DIVX;
// The first group is the FOURCC as a little-endian 32-bit number, so it reads backwards: 58 56 49
// 44 is X, V, I, D, stored in memory as D, I, V, X. The remaining groups are the fixed tail of
// FOURCC-based GUIDs.
inline constexpr GUID CLSID_DivX_U = MakeGuid("{58564944-0000-0010-8000-00AA00389B71}");   // 'DIVX'
inline constexpr GUID CLSID_DivX_ = MakeGuid("{31787664-0000-0010-8000-00AA00389B71}");    // 'dvx1'
inline constexpr GUID CLSID_DivX__U = MakeGuid("{31585644-0000-0010-8000-00AA00389B71}");  // 'DVX1'
// Letter case is part of the value: 'dx50' begins with byte 64 and 'DX50' with byte 44, so the two
// compare unequal and each needs its own constant.
inline constexpr GUID CLSID_dx50 = MakeGuid("{30357864-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_DX50_ = MakeGuid("{30355844-0000-0010-8000-00AA00389B71}");
// From here to the '3' pair only the top byte of the first group changes with the digit: 36, 35,
// 34, 33 are ASCII 6, 5, 4, 3.
inline constexpr GUID CLSID_div6 = MakeGuid("{36766964-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_DIV6_ = MakeGuid("{36564944-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_div5 = MakeGuid("{35766964-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_DIV5_ = MakeGuid("{35564944-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_div4 = MakeGuid("{34766964-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_DIV4_ = MakeGuid("{34564944-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_div3 = MakeGuid("{33766964-0000-0010-8000-00AA00389B71}");
inline constexpr GUID CLSID_DIV3_ = MakeGuid("{33564944-0000-0010-8000-00AA00389B71}");
// Identifier of the DivX filter's configuration interface.
inline constexpr GUID IID_IIDivXFilterInterface = MakeGuid("{D132EE97-3E38-4030-8B17-59163B30A1F5}");
inline constexpr GUID CLSID_DivXPropertiesPage = MakeGuid("{310E42A0-F913-11D4-887C-006008DC5C26}");

// Ogg and Vorbis filters.
inline constexpr GUID CLSID_OggSplitter = MakeGuid("{F07E245F-5A1F-4D1E-8BFF-DC31D84A55AB}");
inline constexpr GUID CLSID_OggSplitPropPage = MakeGuid("{078C3DAA-9E58-4D42-9E1C-7C8EE79539C5}");
inline constexpr GUID CLSID_OggMux = MakeGuid("{8CAE96B7-85B1-4605-B23C-17FF5262B296}");
inline constexpr GUID CLSID_OggMuxPropPage = MakeGuid("{AB97AFC3-D08E-4E2D-98E0-AEE6D4634BA4}");
inline constexpr GUID CLSID_VorbisEnc = MakeGuid("{889EF574-0656-4B52-9091-072E52BB1B80}");
inline constexpr GUID CLSID_VorbisEncPropPage = MakeGuid("{C5379125-FD36-4277-A7CD-FAB469EF3A2F}");
inline constexpr GUID CLSID_VorbisDec = MakeGuid("{02391F44-2767-4E6A-A484-9B47B506F3A4}");
inline constexpr GUID CLSID_OggDSAboutPage = MakeGuid("{77983549-FFDA-4A88-B48F-B924E8D1F01C}");
// These lack the FOURCC tail used above, so they cannot be derived from a four-character code.
inline constexpr GUID MEDIASUBTYPE_Ogg = MakeGuid("{D2855FA9-61A7-4DB0-B979-71F297C17A04}");
inline constexpr GUID MEDIASUBTYPE_Vorbis = MakeGuid("{CDDCA2D5-6D75-4F98-840E-737BEDD5C63B}");
inline constexpr GUID FORMAT_VorbisFormat = MakeGuid("{6BDDFA7E-9F22-46A9-AB5E-884EFF294D9F}");
