// Graph event codes, with the platform's values. Filters send them through
// IMediaEventSink::Notify; applications read them with IMediaEvent::GetEvent. Codes from
// EC_USER up are the application's own.
#pragma once

#include "win32/Types.h"

// System codes occupy 0x0000 to 0x7FFF. A code added to this header has to stay below EC_USER, or
// it could collide with one that an application has chosen.
inline constexpr LONG EC_SYSTEMBASE = 0x00;
inline constexpr LONG EC_USER = 0x8000;

// The filter graph manager by default gathers this from the renderers and passes on a single one
// when all streams have ended. The graph does not stop by itself, so the application still has to
// call Stop.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
// Parameter 1 carries the HRESULT that made playback stop.
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
// The filter graph manager handles this by default, so an application does not normally see it in
// GetEvent.
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_PALETTE_CHANGED = 0x09;
// Parameter 1 packs the new size, width in the low word and height in the high word: 640 by 480
// arrives as 0x01E00280.
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_DISPLAY_CHANGED = 0x16;
// The filter graph manager answers this by pausing the graph until enough data has queued up, then
// runs it again.
inline constexpr LONG EC_STARVATION = 0x17;
// Both parameters are BSTRs, so the receiver must call FreeEventParams after GetEvent or the
// strings leak. EC_STATUS works the same way.
inline constexpr LONG EC_OLE_EVENT = 0x18;
inline constexpr LONG EC_NOTIFY_WINDOW = 0x19;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
// Replaces EC_COMPLETE when the seek asked for segment playback. A looping player that waits only
// for EC_COMPLETE would never see the end of the segment.
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
// Sent both when a device goes away and when it comes back. Parameter 2 tells which: 0 for
// removed, 1 for available again.
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_SAMPLE_NEEDED = 0x20;
inline constexpr LONG EC_PROCESSING_LATENCY = 0x21;
inline constexpr LONG EC_SAMPLE_LATENCY = 0x22;
inline constexpr LONG EC_SCRUB_TIME = 0x23;
inline constexpr LONG EC_STEP_COMPLETE = 0x24;
inline constexpr LONG EC_SKIP_FRAMES = 0x25;
inline constexpr LONG EC_TIMECODE_AVAILABLE = 0x30;
inline constexpr LONG EC_EXTDEVICE_MODE_CHANGE = 0x31;
inline constexpr LONG EC_STATE_CHANGE = 0x32;
inline constexpr LONG EC_PLEASE_REOPEN = 0x40;
inline constexpr LONG EC_STATUS = 0x41;
inline constexpr LONG EC_MARKER_HIT = 0x42;
inline constexpr LONG EC_LOADSTATUS = 0x43;
inline constexpr LONG EC_FILE_CLOSED = 0x44;
inline constexpr LONG EC_ERRORABORTEX = 0x45;
inline constexpr LONG EC_EOS_SOON = 0x46;
inline constexpr LONG EC_CONTENTPROPERTY_CHANGED = 0x47;
inline constexpr LONG EC_BANDWIDTHCHANGE = 0x48;
inline constexpr LONG EC_VIDEOFRAMEREADY = 0x49;
inline constexpr LONG EC_GRAPH_CHANGED = 0x50;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;
inline constexpr LONG EC_VMR_RENDERDEVICE_SET = 0x53;
inline constexpr LONG EC_VMR_SURFACE_FLIPPED = 0x54;
inline constexpr LONG EC_VMR_RECONNECTION_FAILED = 0x55;
inline constexpr LONG EC_PREPROCESS_COMPLETE = 0x56;
inline constexpr LONG EC_CODECAPI_EVENT = 0x57;

// Parameter 1 of EC_VMR_RENDERDEVICE_SET.
inline constexpr LONG VMR_RENDER_DEVICE_OVERLAY = 0x01;
// The device values are separate bits (1, 2, 4), so 3 is not a device of its own.
inline constexpr LONG VMR_RENDER_DEVICE_VIDEOMEM = 0x02;
inline constexpr LONG VMR_RENDER_DEVICE_SYSMEM = 0x04;

// DVD navigation.
inline constexpr LONG EC_DVDBASE = 0x0100;
// DVD codes are offsets from 0x0100, so this one is 0x0101 and the last, EC_DVD_NavigationCommand,
// is 0x0124. That leaves room before the sound codes at 0x0200.
inline constexpr LONG EC_DVD_DOMAIN_CHANGE = EC_DVDBASE + 0x01;
inline constexpr LONG EC_DVD_TITLE_CHANGE = EC_DVDBASE + 0x02;
inline constexpr LONG EC_DVD_CHAPTER_START = EC_DVDBASE + 0x03;
inline constexpr LONG EC_DVD_AUDIO_STREAM_CHANGE = EC_DVDBASE + 0x04;
inline constexpr LONG EC_DVD_SUBPICTURE_STREAM_CHANGE = EC_DVDBASE + 0x05;
inline constexpr LONG EC_DVD_ANGLE_CHANGE = EC_DVDBASE + 0x06;
inline constexpr LONG EC_DVD_BUTTON_CHANGE = EC_DVDBASE + 0x07;
inline constexpr LONG EC_DVD_VALID_UOPS_CHANGE = EC_DVDBASE + 0x08;
inline constexpr LONG EC_DVD_STILL_ON = EC_DVDBASE + 0x09;
inline constexpr LONG EC_DVD_STILL_OFF = EC_DVDBASE + 0x0A;
inline constexpr LONG EC_DVD_CURRENT_TIME = EC_DVDBASE + 0x0B;
inline constexpr LONG EC_DVD_ERROR = EC_DVDBASE + 0x0C;
inline constexpr LONG EC_DVD_WARNING = EC_DVDBASE + 0x0D;
inline constexpr LONG EC_DVD_CHAPTER_AUTOSTOP = EC_DVDBASE + 0x0E;
inline constexpr LONG EC_DVD_NO_FP_PGC = EC_DVDBASE + 0x0F;
inline constexpr LONG EC_DVD_PLAYBACK_RATE_CHANGE = EC_DVDBASE + 0x10;
inline constexpr LONG EC_DVD_PARENTAL_LEVEL_CHANGE = EC_DVDBASE + 0x11;
inline constexpr LONG EC_DVD_PLAYBACK_STOPPED = EC_DVDBASE + 0x12;
inline constexpr LONG EC_DVD_ANGLES_AVAILABLE = EC_DVDBASE + 0x13;
inline constexpr LONG EC_DVD_PLAYPERIOD_AUTOSTOP = EC_DVDBASE + 0x14;
inline constexpr LONG EC_DVD_BUTTON_AUTO_ACTIVATED = EC_DVDBASE + 0x15;
// Start and end belong to one asynchronous command, and parameter 1 identifies it in both, so
// overlapping commands can be told apart. The end event carries the command's HRESULT in parameter
// 2.
inline constexpr LONG EC_DVD_CMD_START = EC_DVDBASE + 0x16;
inline constexpr LONG EC_DVD_CMD_END = EC_DVDBASE + 0x17;
inline constexpr LONG EC_DVD_DISC_EJECTED = EC_DVDBASE + 0x18;
inline constexpr LONG EC_DVD_DISC_INSERTED = EC_DVDBASE + 0x19;
// Takes the place of EC_DVD_CURRENT_TIME once the application has switched the navigator to hour,
// minute, second and frame time codes.
inline constexpr LONG EC_DVD_CURRENT_HMSF_TIME = EC_DVDBASE + 0x1A;
inline constexpr LONG EC_DVD_KARAOKE_MODE = EC_DVDBASE + 0x1B;
inline constexpr LONG EC_DVD_PROGRAM_CELL_CHANGE = EC_DVDBASE + 0x1C;
inline constexpr LONG EC_DVD_TITLE_SET_CHANGE = EC_DVDBASE + 0x1D;
inline constexpr LONG EC_DVD_PROGRAM_CHAIN_CHANGE = EC_DVDBASE + 0x1E;
inline constexpr LONG EC_DVD_VOBU_Offset = EC_DVDBASE + 0x1F;
inline constexpr LONG EC_DVD_VOBU_Timestamp = EC_DVDBASE + 0x20;
inline constexpr LONG EC_DVD_GPRM_Change = EC_DVDBASE + 0x21;
inline constexpr LONG EC_DVD_SPRM_Change = EC_DVDBASE + 0x22;
inline constexpr LONG EC_DVD_BeginNavigationCommands = EC_DVDBASE + 0x23;
inline constexpr LONG EC_DVD_NavigationCommand = EC_DVDBASE + 0x24;

// Sound devices.
inline constexpr LONG EC_SNDDEV_IN_ERROR = 0x200;
inline constexpr LONG EC_SNDDEV_OUT_ERROR = 0x201;

// Windows Media writer and reader events.
inline constexpr LONG EC_WMT_EVENT_BASE = 0x0251;
// Equal to the base itself (0x0251), so a switch cannot have a case for both names. EC_WMT_EVENT
// is 0x0252.
inline constexpr LONG EC_WMT_INDEX_EVENT = EC_WMT_EVENT_BASE;
inline constexpr LONG EC_WMT_EVENT = EC_WMT_EVENT_BASE + 1;

// Graph building notifications.
inline constexpr LONG EC_BUILT = 0x300;
inline constexpr LONG EC_UNBUILT = 0x301;
