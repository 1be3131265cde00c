// The line-21 caption decoders' interface (CLSID_Line21Decoder, CLSID_Line21Decoder2),
// its enumerations, and the decoders' own inspection interface.
//
// A decoder takes MEDIATYPE_AUXLine21Data (MEDIASUBTYPE_Line21_BytePair: each sample
// holds one or more field-1 byte pairs; MEDIASUBTYPE_Line21_GOPPacket: the caption user
// data of an MPEG-2 group of pictures) and puts out the caption screen as a 32-bit
// picture with alpha (MEDIASUBTYPE_ARGB32, FORMAT_VideoInfo, top-down): transparent
// where no caption is, the text drawn by Qt's font engine in its caption colours. A new
// picture goes out whenever what is shown changes (every sample with redraw-always).
//
// Threads: every method may be called from any thread; each takes the decoder's state
// lock (a leaf lock, also taken by the streaming thread for each sample).
#pragma once

#include "com/Variant.h"
#include "dshow/Strmif.h"
#include "dshow/VideoPortUuids.h"
#include "win32/WinGdi.h"

enum AM_LINE21_CCLEVEL : DWORD {
  AM_L21_CCLEVEL_TC2 = 0,
};

enum AM_LINE21_CCSERVICE : DWORD {
  AM_L21_CCSERVICE_None = 0,
  AM_L21_CCSERVICE_Caption1 = 1,
  AM_L21_CCSERVICE_Caption2 = 2,
  AM_L21_CCSERVICE_Text1 = 3,
  AM_L21_CCSERVICE_Text2 = 4,
  AM_L21_CCSERVICE_XDS = 5,
  AM_L21_CCSERVICE_DefChannel = 10,
  AM_L21_CCSERVICE_Invalid = 11,
};

enum AM_LINE21_CCSTATE : DWORD {
  AM_L21_CCSTATE_Off = 0,
  AM_L21_CCSTATE_On = 1,
};

enum AM_LINE21_CCSTYLE : DWORD {
  AM_L21_CCSTYLE_None = 0,
  AM_L21_CCSTYLE_PopOn = 1,
  AM_L21_CCSTYLE_PaintOn = 2,
  AM_L21_CCSTYLE_RollUp = 3,
  AM_L21_CCSTYLE_Invalid = 4,
};

enum AM_LINE21_DRAWBGMODE : DWORD {
  AM_L21_DRAWBGMODE_Opaque = 0,
  AM_L21_DRAWBGMODE_Transparent = 1,
};

struct IAMLine21Decoder : IUnknown {
  // AM_L21_CCLEVEL_TC2: the decoder reads the caption and text channels of field 1.
  virtual HRESULT GetDecoderLevel(AM_LINE21_CCLEVEL* level) = 0;
  // Caption1 (initial) or Caption2 is shown; None shows nothing. DefChannel selects
  // Caption1. Text1, Text2 and XDS are not decoded (E_NOTIMPL); others E_INVALIDARG.
  virtual HRESULT GetCurrentService(AM_LINE21_CCSERVICE* service) = 0;
  virtual HRESULT SetCurrentService(AM_LINE21_CCSERVICE service) = 0;
  // On (initial): the captions are drawn; Off: the picture stays empty.
  virtual HRESULT GetServiceState(AM_LINE21_CCSTATE* state) = 0;
  virtual HRESULT SetServiceState(AM_LINE21_CCSTATE state) = 0;
  // The output picture's header (32 bits, BI_RGB, top-down: negative height). Before
  // the output connects the size may be set (VFW_E_ALREADY_CONNECTED after): 32 bits
  // and 64..4096 by 48..4096 pixels (E_INVALIDARG otherwise); null restores 320 x 240.
  virtual HRESULT GetOutputFormat(LPBITMAPINFOHEADER header) = 0;
  virtual HRESULT SetOutputFormat(LPBITMAPINFO info) = 0;
  // The colour (0x00BBGGRR) of the pixels around the captions; they stay transparent
  // (alpha 0), so only a mixer that ignores alpha shows it. Initially black.
  virtual HRESULT GetBackgroundColor(DWORD* color) = 0;
  virtual HRESULT SetBackgroundColor(DWORD color) = 0;
  // TRUE: a picture goes out for every input sample; FALSE (initial): only on a change.
  virtual HRESULT GetRedrawAlways(BOOL* option) = 0;
  virtual HRESULT SetRedrawAlways(BOOL option) = 0;
  // Opaque (initial): each caption row sits on a black box; Transparent: text only.
  virtual HRESULT GetDrawBackgroundMode(AM_LINE21_DRAWBGMODE* mode) = 0;
  virtual HRESULT SetDrawBackgroundMode(AM_LINE21_DRAWBGMODE mode) = 0;
};
template <>
struct InterfaceTraits<IAMLine21Decoder> {
  static constexpr GUID iid = IID_IAMLine21Decoder;
};

// The decoder's caption memory as text, for inspection: row 1..15 of what is shown
// (trailing blanks removed, an empty string for an empty row), and the caption style
// in force.
struct ILine21CaptionText : IUnknown {
  virtual HRESULT GetShownRow(LONG row, BSTR* text) = 0;
  virtual HRESULT GetCaptionStyle(AM_LINE21_CCSTYLE* style) = 0;
};
KINETRA_INTERFACE_IID(ILine21CaptionText, "{2F6A9C31-7B4E-4E0D-A8C2-5D13E7B9F604}");
