// The overlay mixer's interfaces (CLSID_OverlayMixer, CLSID_OverlayMixer2), their records
// and constants, and the link between the mixer and the video renderer it feeds.
//
// The mixer takes video on its main input pin ("Input0"), applies the colour controls of
// the overlay surface to every frame in software, lays the latest picture of each
// further input ("Input1", ...: 32-bit RGB32, transparent where it has the colour key,
// or ARGB32 with its alpha, such as a line-21 decoder's captions) over it, scaled to the
// frame, and hands the frames, still timed, to the Video Renderer through its pin
// "Output" (media subtype MEDIASUBTYPE_Overlay, 32-bit top-down pictures). Once every
// input is connected a new free one appears. The renderer then paints its video area in the colour key and shows the
// frames on the screen's overlay (win32/Overlay.h) there, placed by the aspect-ratio mode.
//
// Threads: IMixerPinConfig(2) and IDDrawExclModeVideo may be called from any thread; each
// call takes the mixer's settings lock (a leaf lock, also taken by the streaming thread
// per frame). The mixer calls the application's IDDrawExclModeVideoCallback with no lock
// of its own held: OnUpdateColorKey on the thread that set the key, OnUpdateSize and
// OnUpdateOverlay on the thread that connected the input or changed the aspect mode, and
// both OnUpdateColorKey and OnUpdateSize on the thread that sets a callback while the
// main input is connected.
#pragma once

#include "dshow/Strmif.h"
#include "dshow/VideoPortUuids.h"
#include "win32/WinGdi.h"

// ---- Colour key ------------------------------------------------------------------------

inline constexpr DWORD CK_NOCOLORKEY = 0x0;
inline constexpr DWORD CK_INDEX = 0x1;
inline constexpr DWORD CK_RGB = 0x2;

// KeyType: CK_ bits. With CK_RGB the key is LowColorValue (HighColorValue repeats it).
struct COLORKEY {
  DWORD KeyType;
  DWORD PaletteIndex;
  COLORREF LowColorValue;
  COLORREF HighColorValue;
};

enum AM_ASPECT_RATIO_MODE : DWORD {
  AM_ARMODE_STRETCHED = 0,
  AM_ARMODE_LETTER_BOX = 1,
  AM_ARMODE_CROP = 2,
  AM_ARMODE_STRETCHED_AS_PRIMARY = 3,
};

// ---- Colour controls -------------------------------------------------------------------

inline constexpr DWORD DDCOLOR_BRIGHTNESS = 0x1;
inline constexpr DWORD DDCOLOR_CONTRAST = 0x2;
inline constexpr DWORD DDCOLOR_HUE = 0x4;
inline constexpr DWORD DDCOLOR_SATURATION = 0x8;
inline constexpr DWORD DDCOLOR_SHARPNESS = 0x10;
inline constexpr DWORD DDCOLOR_GAMMA = 0x20;
inline constexpr DWORD DDCOLOR_COLORENABLE = 0x40;
inline constexpr DWORD DDCOLOR_ALL = 0x7F;

// dwFlags tells which members are valid. Ranges and neutral values: brightness 0..10000
// (750), contrast 0..20000 (10000), hue -180..180 degrees (0), saturation 0..20000
// (10000), sharpness 0..10 (5), gamma 1..500 (1), colour enable 0 or 1 (1).
struct DDCOLORCONTROL {
  DWORD dwSize;
  DWORD dwFlags;
  LONG lBrightness;
  LONG lContrast;
  LONG lHue;
  LONG lSaturation;
  LONG lSharpness;
  LONG lGamma;
  LONG lColorEnable;
  DWORD dwReserved1;
};
static_assert(sizeof(DDCOLORCONTROL) == 40);
using LPDDCOLORCONTROL = DDCOLORCONTROL*;

// ---- Mixer input pins ------------------------------------------------------------------

struct IMixerPinConfig : IUnknown {
  // CK_RGB only (CK_INDEX: E_INVALIDARG, there is no palette); the new key is announced
  // through OnUpdateColorKey.
  virtual HRESULT SetColorKey(COLORKEY* colorKey) = 0;
  // The key as set (CK_RGB, 0x100010 initially) and in *color its colour; either pointer
  // may be null.
  virtual HRESULT GetColorKey(COLORKEY* colorKey, DWORD* color) = 0;
  // AM_ARMODE_STRETCHED, _LETTER_BOX (initial) or _CROP; E_INVALIDARG otherwise.
  virtual HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) = 0;
  virtual HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) = 0;
};
template <>
struct InterfaceTraits<IMixerPinConfig> {
  static constexpr GUID iid = IID_IMixerPinConfig;
};

struct IMixerPinConfig2 : IMixerPinConfig {
  // Members whose flag is set are taken (each checked against its range first:
  // E_INVALIDARG, nothing changed); dwSize must be 40.
  virtual HRESULT SetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) = 0;
  // All seven values with dwFlags DDCOLOR_ALL (every control is supported); dwSize must
  // be 40.
  virtual HRESULT GetOverlaySurfaceColorControls(LPDDCOLORCONTROL colorControl) = 0;
};
template <>
struct InterfaceTraits<IMixerPinConfig2> {
  static constexpr GUID iid = IID_IMixerPinConfig2;
};

// ---- Exclusive-mode video --------------------------------------------------------------

struct IDDrawExclModeVideoCallback : IUnknown {
  // Around a change of the overlay's position (before = TRUE first, then FALSE).
  virtual HRESULT OnUpdateOverlay(BOOL before, DWORD flags, BOOL oldVisible, const RECT* oldSrc, const RECT* oldDest,
                                  BOOL newVisible, const RECT* newSrc, const RECT* newDest) = 0;
  virtual HRESULT OnUpdateColorKey(const COLORKEY* key, DWORD color) = 0;
  // The native size of the video and its picture aspect ratio, when the input connects.
  virtual HRESULT OnUpdateSize(DWORD width, DWORD height, DWORD aspectX, DWORD aspectY) = 0;
};
KINETRA_INTERFACE_IID(IDDrawExclModeVideoCallback, "{913C24A0-20AB-11D2-9038-00A0C9697298}");

struct IDDrawExclModeVideo : IUnknown {
  // Size and picture aspect ratio of the connected video (VFW_E_NOT_CONNECTED before);
  // any pointer may be null.
  virtual HRESULT GetNativeVideoProps(DWORD* width, DWORD* height, DWORD* aspectX, DWORD* aspectY) = 0;
  // Holds callback (null: none) and calls it from then on; flags must be 0. While the
  // main input is connected the new callback hears the colour key and the size at once.
  virtual HRESULT SetCallbackInterface(IDDrawExclModeVideoCallback* callback, DWORD flags) = 0;
};
KINETRA_INTERFACE_IID(IDDrawExclModeVideo, "{153ACC21-D83B-11D1-82BF-00A0C9696C8F}");

// ---- Mixer to renderer -----------------------------------------------------------------

// The Video Renderer's side of an overlay connection, asked for by the mixer on the
// filter its output pin connects to. Any thread; the renderer repaints its window.
struct IOverlayTarget : IUnknown {
  virtual HRESULT SetOverlayLayout(COLORREF key, AM_ASPECT_RATIO_MODE mode) = 0;
};
KINETRA_INTERFACE_IID(IOverlayTarget, "{6B1C2F7E-3A52-4D8B-9E41-0C7D5A3E9B16}");
