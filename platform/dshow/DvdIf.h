// DVD playback declarations: the DVD graph builder and the navigator's information,
// control, state and command interfaces, with the records and codes they carry. The
// interfaces hold the operations the components call; the navigator that implements them
// adds its own after these. No DVD graph builder is registered yet: creating
// CLSID_DvdGraphBuilder fails with REGDB_E_CLASSNOTREG.
//
// Review note: the interface identifiers and the sound device error values are the
// platform's published ones as far as they are known here; none has been checked against
// a published declaration, IDvdState's and IDvdCmd's least of all.
#pragma once

#include "com/Unknown.h"
#include "dshow/Strmif.h"
#include "win32/Locale.h"

// The navigator's time as hours, minutes, seconds and frames, one byte each.
struct DVD_HMSF_TIMECODE {
  BYTE bHours;
  BYTE bMinutes;
  BYTE bSeconds;
  BYTE bFrames;
};
using tagDVD_HMSF_TIMECODE = DVD_HMSF_TIMECODE;

// What RenderDvdVideoVolume could not build.
struct AM_DVD_RENDERSTATUS {
  HRESULT hrVPEStatus;
  BOOL bDvdVolInvalid;
  BOOL bDvdVolUnknown;
  BOOL bNoLine21In;
  BOOL bNoLine21Out;
  int iNumStreams;
  int iNumStreamsFailed;
  DWORD dwFailedStreamsFlag;
};

// Flags of the navigator's commands: none.
inline constexpr DWORD DVD_CMD_FLAG_None = 0x0;

// Sound device errors (EC_SNDDEV_IN_ERROR, EC_SNDDEV_OUT_ERROR Param1).
enum _tagSND_DEVICE_ERROR {
  SNDDEV_ERROR_Open = 1,
  SNDDEV_ERROR_Close = 2,
  SNDDEV_ERROR_GetCaps = 3,
  SNDDEV_ERROR_PrepareHeader = 4,
  SNDDEV_ERROR_UnprepareHeader = 5,
  SNDDEV_ERROR_Reset = 6,
  SNDDEV_ERROR_Restart = 7,
  SNDDEV_ERROR_GetPosition = 8,
  SNDDEV_ERROR_Write = 9,
  SNDDEV_ERROR_Pause = 10,
  SNDDEV_ERROR_Stop = 11,
  SNDDEV_ERROR_Start = 12,
  SNDDEV_ERROR_AddBuffer = 13,
  SNDDEV_ERROR_Query = 14,
};
using SNDDEV_ERR = _tagSND_DEVICE_ERROR;

// A navigator position saved for later (bookmarks); persisted through IPersistStream.
struct IDvdState : IUnknown {
  virtual HRESULT GetDiscID(ULONGLONG* discId) = 0;
  virtual HRESULT GetParentalLevel(ULONG* level) = 0;
};
KINETRA_INTERFACE_IID(IDvdState, "{86303D6D-1C4A-4087-AB42-F711167048EF}");

// A command given to the navigator.
struct IDvdCmd : IUnknown {
  virtual HRESULT WaitForStart() = 0;
  virtual HRESULT WaitForEnd() = 0;
};
KINETRA_INTERFACE_IID(IDvdCmd, "{5A4A97E4-94EE-4A55-9751-74B5643AA27D}");

struct IDvdControl2 : IUnknown {
  virtual HRESULT SetState(IDvdState* state, DWORD flags, IDvdCmd** cmd) = 0;
};
KINETRA_INTERFACE_IID(IDvdControl2, "{33BC7430-EEC0-11D2-8201-00A0C9D74842}");

struct IDvdInfo2 : IUnknown {
  virtual HRESULT GetState(IDvdState** state) = 0;
  virtual HRESULT GetAudioLanguage(ULONG stream, LCID* language) = 0;
  virtual HRESULT GetSubpictureLanguage(ULONG stream, LCID* language) = 0;
};
KINETRA_INTERFACE_IID(IDvdInfo2, "{34151510-EEC0-11D2-8201-00A0C9D74842}");

struct IDvdGraphBuilder : IUnknown {
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // The navigator's and the renderers' interfaces (IDvdInfo2, IDvdControl2, IVideoWindow ...).
  virtual HRESULT GetDvdInterface(REFIID riid, void** ppv) = 0;
  // path null: the first DVD volume found.
  virtual HRESULT RenderDvdVideoVolume(LPCWSTR path, DWORD flags, AM_DVD_RENDERSTATUS* status) = 0;
};
KINETRA_INTERFACE_IID(IDvdGraphBuilder, "{FCC152B6-F372-11D0-8E00-00C04FD7C08B}");
