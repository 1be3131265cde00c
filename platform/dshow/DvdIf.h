// DVD playback declarations: the DVD graph builder (CLSID_DvdGraphBuilder, built in), the
// navigator's information, control, state and command interfaces (CLSID_DVDNavigator, in
// the system filter module), with the records and codes they carry. Each interface starts
// with the operations the components call; the rest follow.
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

// Flags of the navigator's commands. Flush: drop what is buffered and go at once (always
// done here); SendEvents: EC_DVD_CMD_START/END with the command's id; Block: the call
// returns when the command has ended; StartWhenRendered/EndAfterRendered: the command
// object's waits follow the data that reaches the pins rather than the navigation.
inline constexpr DWORD DVD_CMD_FLAG_None = 0x0;
inline constexpr DWORD DVD_CMD_FLAG_Flush = 0x1;
inline constexpr DWORD DVD_CMD_FLAG_SendEvents = 0x2;
inline constexpr DWORD DVD_CMD_FLAG_Block = 0x4;
inline constexpr DWORD DVD_CMD_FLAG_StartWhenRendered = 0x8;
inline constexpr DWORD DVD_CMD_FLAG_EndAfterRendered = 0x10;

// RenderDvdVideoVolume's flags (AM_DVD_GRAPH_FLAGS). Decoding is always in software
// here: HWDEC_ONLY fails with VFW_E_DVD_DECNOTENOUGH; the other decoder choices, NOVPE and
// ADAPT_GRAPH are accepted; VMR9_ONLY renders the video into a mixing renderer; the EVR
// choices fail with E_INVALIDARG (there is no EVR). DO_NOT_CLEAR keeps what a failed
// rendering put into the graph.
inline constexpr DWORD AM_DVD_HWDEC_PREFER = 0x01;
inline constexpr DWORD AM_DVD_HWDEC_ONLY = 0x02;
inline constexpr DWORD AM_DVD_SWDEC_PREFER = 0x04;
inline constexpr DWORD AM_DVD_SWDEC_ONLY = 0x08;
inline constexpr DWORD AM_DVD_NOVPE = 0x100;
inline constexpr DWORD AM_DVD_DO_NOT_CLEAR = 0x200;
inline constexpr DWORD AM_DVD_VMR9_ONLY = 0x800;
inline constexpr DWORD AM_DVD_EVR_ONLY = 0x1000;
inline constexpr DWORD AM_DVD_EVR_QOS = 0x2000;
inline constexpr DWORD AM_DVD_ADAPT_GRAPH = 0x4000;
inline constexpr DWORD AM_DVD_MASK = 0xFFFF;

// AM_DVD_RENDERSTATUS::dwFailedStreamsFlag bits.
inline constexpr DWORD AM_DVD_STREAM_VIDEO = 0x1;
inline constexpr DWORD AM_DVD_STREAM_AUDIO = 0x2;
inline constexpr DWORD AM_DVD_STREAM_SUBPIC = 0x4;

// The navigator's domains (EC_DVD_DOMAIN_CHANGE Param1).
enum DVD_DOMAIN {
  DVD_DOMAIN_FirstPlay = 1,
  DVD_DOMAIN_VideoManagerMenu = 2,
  DVD_DOMAIN_VideoTitleSetMenu = 3,
  DVD_DOMAIN_Title = 4,
  DVD_DOMAIN_Stop = 5,
};

// Menus of ShowMenu.
enum DVD_MENU_ID {
  DVD_MENU_Title = 2,
  DVD_MENU_Root = 3,
  DVD_MENU_Subpicture = 4,
  DVD_MENU_Audio = 5,
  DVD_MENU_Angle = 6,
  DVD_MENU_Chapter = 7,
};

// Directions of SelectRelativeButton.
enum DVD_RELATIVE_BUTTON {
  DVD_Relative_Upper = 1,
  DVD_Relative_Lower = 2,
  DVD_Relative_Left = 3,
  DVD_Relative_Right = 4,
};

// EC_DVD_ERROR Param1.
enum DVD_ERROR {
  DVD_ERROR_Unexpected = 1,
  DVD_ERROR_CopyProtectFail = 2,
  DVD_ERROR_InvalidDVD1_0Disc = 3,
  DVD_ERROR_InvalidDiscRegion = 4,
  DVD_ERROR_LowParentalLevel = 5,
  DVD_ERROR_MacrovisionFail = 6,
  DVD_ERROR_IncompatibleSystemAndDecoderRegions = 7,
  DVD_ERROR_IncompatibleDiscAndDecoderRegions = 8,
};

// DVD_HMSF_TIMECODE flags (EC_DVD_CURRENT_HMSF_TIME Param2, TimeCodeFlags).
inline constexpr ULONG DVD_TC_FLAG_25fps = 0x1;
inline constexpr ULONG DVD_TC_FLAG_30fps = 0x2;

// Where the navigator is: title (0 in a menu), chapter, the time in the title.
struct DVD_PLAYBACK_LOCATION2 {
  ULONG TitleNum;
  ULONG ChapterNum;
  DVD_HMSF_TIMECODE TimeCode;
  ULONG TimeCodeFlags;
};

// The buttons of the current menu.
struct DVD_BUTTON_STATE {
  ULONG ulButtonsAvailable;
  ULONG ulCurrentButton;
};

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
// The state object's class (the one IPersistStream writes as its class identifier). Its
// persisted data: a version word (1), then the disc id (8 bytes), the parental level, the
// title, the chapter, the time in the title in 90 kHz ticks (8 bytes), the angle, the
// audio stream and the subpicture stream (4 bytes each, little-endian). Only positions in a
// title are kept (libdvdnav has no snapshot of its machine): GetState answers
// VFW_E_DVD_INVALIDDOMAIN in a menu, and a state of title 0 resumes at the root menu.
inline constexpr GUID CLSID_DvdState = MakeGuid("{5B1F3C2E-8D4A-4E6B-9C71-2A8E4D6F1B03}");

// The subpicture mixer of the system filter module: it decodes the navigator's subpicture
// stream and draws it over the decoded video on its way to the renderer (inputs "Video"
// and "SubPicture"); the DVD graph builder puts it into the video path.
inline constexpr GUID CLSID_DvdSubpictureMixer = MakeGuid("{8E2D4B17-6A3C-4F95-B0D8-1C7E5A9F3B26}");

// The fields of a state object, read and written by the navigator.
struct DVD_STATE_DATA {
  ULONGLONG discId;
  ULONG parentalLevel;
  ULONG title;
  ULONG chapter;
  LONGLONG time90k;
  ULONG angle;
  ULONG audioStream;
  ULONG subpictureStream;
};
struct IDvdStateData : IUnknown {
  virtual HRESULT GetData(DVD_STATE_DATA* data) = 0;
  virtual HRESULT SetData(const DVD_STATE_DATA* data) = 0;
};
KINETRA_INTERFACE_IID(IDvdStateData, "{5B1F3C2F-8D4A-4E6B-9C71-2A8E4D6F1B03}");
KINETRA_INTERFACE_IID(IDvdState, "{86303D6D-1C4A-4087-AB42-F711167048EF}");

// A command given to the navigator.
struct IDvdCmd : IUnknown {
  virtual HRESULT WaitForStart() = 0;
  virtual HRESULT WaitForEnd() = 0;
};
KINETRA_INTERFACE_IID(IDvdCmd, "{5A4A97E4-94EE-4A55-9751-74B5643AA27D}");

// Navigation. Each command answers at once (with an IDvdCmd when cmd is not null) and
// takes effect in the navigator's reading thread; VFW_E_DVD_INVALIDDOMAIN when the current
// domain forbids it, E_INVALIDARG for numbers out of range.
struct IDvdControl2 : IUnknown {
  virtual HRESULT SetState(IDvdState* state, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayTitle(ULONG title, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayChapterInTitle(ULONG title, ULONG chapter, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayAtTimeInTitle(ULONG title, DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayAtTime(DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayChapter(ULONG chapter, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayNextChapter(DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayPrevChapter(DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT ReplayChapter(DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT ShowMenu(DVD_MENU_ID menu, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT Resume(DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT ReturnFromSubmenu(DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT SelectButton(ULONG button) = 0;
  virtual HRESULT ActivateButton() = 0;
  virtual HRESULT SelectAndActivateButton(ULONG button) = 0;
  virtual HRESULT SelectRelativeButton(DVD_RELATIVE_BUTTON direction) = 0;
  virtual HRESULT SelectAtPosition(POINT point) = 0;
  virtual HRESULT ActivateAtPosition(POINT point) = 0;
  virtual HRESULT StillOff() = 0;
  virtual HRESULT SelectAngle(ULONG angle, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT SelectAudioStream(ULONG stream, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT SelectSubpictureStream(ULONG stream, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT SetSubpictureState(BOOL on, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT SelectParentalLevel(ULONG level) = 0;
  virtual HRESULT PlayForwards(double speed, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT PlayBackwards(double speed, DWORD flags, IDvdCmd** cmd) = 0;
  virtual HRESULT Pause(BOOL state) = 0;
  virtual HRESULT Stop() = 0;
  // The volume to play (a folder holding VIDEO_TS, or VIDEO_TS itself); only while the
  // filter is stopped.
  virtual HRESULT SetDVDDirectory(LPCWSTR path) = 0;
  // The country whose parental rules apply: two letters (ISO 3166), stored upper case.
  virtual HRESULT SelectParentalCountry(BYTE country[2]) = 0;
};
KINETRA_INTERFACE_IID(IDvdControl2, "{33BC7430-EEC0-11D2-8201-00A0C9D74842}");

// What the navigator knows. Stream numbers count from 0, titles and chapters from 1.
struct IDvdInfo2 : IUnknown {
  virtual HRESULT GetState(IDvdState** state) = 0;
  // A stream without a language gives LCID 0.
  virtual HRESULT GetAudioLanguage(ULONG stream, LCID* language) = 0;
  virtual HRESULT GetSubpictureLanguage(ULONG stream, LCID* language) = 0;
  virtual HRESULT GetCurrentDomain(DVD_DOMAIN* domain) = 0;
  virtual HRESULT GetCurrentLocation(DVD_PLAYBACK_LOCATION2* location) = 0;
  virtual HRESULT GetTotalTitleTime(DVD_HMSF_TIMECODE* total, ULONG* flags) = 0;
  virtual HRESULT GetNumberOfTitles(ULONG* titles) = 0;
  virtual HRESULT GetNumberOfChapters(ULONG title, ULONG* chapters) = 0;
  virtual HRESULT GetCurrentAngle(ULONG* available, ULONG* current) = 0;
  virtual HRESULT GetCurrentAudio(ULONG* available, ULONG* current) = 0;
  virtual HRESULT GetCurrentSubpicture(ULONG* available, ULONG* current, BOOL* disabled) = 0;
  virtual HRESULT GetCurrentButton(ULONG* available, ULONG* current) = 0;
  virtual HRESULT GetDiscID(LPCWSTR path, ULONGLONG* discId) = 0;
  virtual HRESULT GetDVDDirectory(LPWSTR buffer, ULONG size, ULONG* actual) = 0;
  // The player's parental level (1 .. 8) and country (two letters; zeros when none chosen).
  virtual HRESULT GetPlayerParentalLevel(ULONG* level, BYTE country[2]) = 0;
};
KINETRA_INTERFACE_IID(IDvdInfo2, "{34151510-EEC0-11D2-8201-00A0C9D74842}");

struct IDvdGraphBuilder : IUnknown {
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // The navigator's and the renderers' interfaces (IDvdInfo2, IDvdControl2, IVideoWindow ...).
  virtual HRESULT GetDvdInterface(REFIID riid, void** ppv) = 0;
  // path null: the first DVD drive found (/dev/dvd, /dev/sr0 ...).
  virtual HRESULT RenderDvdVideoVolume(LPCWSTR path, DWORD flags, AM_DVD_RENDERSTATUS* status) = 0;
};
KINETRA_INTERFACE_IID(IDvdGraphBuilder, "{FCC152B6-F372-11D0-8E00-00C04FD7C08B}");
