// Result codes of the media runtime (VFW_E_ failures, VFW_S_ successes with meaning) with
// the platform's published values, each defined once, and the readable text of any
// result code.
#pragma once

#include "win32/WinError.h"

// Success codes.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103);
// Success codes have the top bit clear, so SUCCEEDED accepts them while a comparison with S_OK
// does not. This one shares the low word 0x022D with VFW_E_DUPLICATE_NAME and differs only in the
// severity bit: here the filter was added, but under a changed name.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = static_cast<HRESULT>(0x0004022D);
// GetState returns this while a state change is still under way. The reported state is the target,
// not yet reached, so a caller that needs the first frame cued must wait and ask again.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = static_cast<HRESULT>(0x00040237);
// Some streams of the file play and others could not be rendered. A caller that tests only
// SUCCEEDED will run a graph with, for example, sound but no picture.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = static_cast<HRESULT>(0x00040242);
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = static_cast<HRESULT>(0x00040245);
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = static_cast<HRESULT>(0x00040246);
inline constexpr HRESULT VFW_S_RESOURCE_NOT_NEEDED = static_cast<HRESULT>(0x00040250);
inline constexpr HRESULT VFW_S_MEDIA_TYPE_IGNORED = static_cast<HRESULT>(0x00040254);
// This and the audio code after it narrow down a partial success: the graph was built, but the
// named kind of stream has no working path to a renderer.
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = static_cast<HRESULT>(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = static_cast<HRESULT>(0x00040258);
// The failure of the same name has the low word 0x0259, not 0x025A, so one cannot be turned into
// the other by flipping the severity bit as with the duplicate name pair.
inline constexpr HRESULT VFW_S_RPZA = static_cast<HRESULT>(0x0004025A);
// The call delivered a value, but an approximate one, so it must not be taken as an exact position
// or length.
inline constexpr HRESULT VFW_S_ESTIMATED = static_cast<HRESULT>(0x00040260);
inline constexpr HRESULT VFW_S_RESERVED = static_cast<HRESULT>(0x00040263);
inline constexpr HRESULT VFW_S_STREAM_OFF = static_cast<HRESULT>(0x00040267);
// GetState returns this for a paused graph that delivers no data while paused, as a live capture
// source does. Waiting longer for the cue will not help, unlike with VFW_S_STATE_INTERMEDIATE.
inline constexpr HRESULT VFW_S_CANT_CUE = static_cast<HRESULT>(0x00040268);
// IMediaSample::GetTime returns this when only the start time is set. The end time it hands back
// is then start plus one unit, for example 5000 and 5001, and says nothing about the real
// duration.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = static_cast<HRESULT>(0x00040270);
// The capture graph builder made a preview by splitting the capture pin, because the device has no
// preview pin of its own. The preview works, so this is no reason to tear the graph down.
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = static_cast<HRESULT>(0x0004027E);
inline constexpr HRESULT VFW_S_DVD_NON_ONE_SEQUENTIAL = static_cast<HRESULT>(0x00040280);
inline constexpr HRESULT VFW_S_DVD_CHANNEL_CONTENTS_NOT_AVAILABLE = static_cast<HRESULT>(0x0004028C);
inline constexpr HRESULT VFW_S_DVD_NOT_ACCURATE = static_cast<HRESULT>(0x0004028D);

// Failure codes.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
// A literal such as 0x80040201 does not fit a signed 32-bit value, so it is unsigned until the
// cast turns it negative, and the negative sign is what FAILED tests. The upper half 0x8004 means
// severity failure and facility 4 (interface-specific), so the same number from an unrelated COM
// interface can mean something else.
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202);
// The list behind an enumerator changed during the walk. The caller must discard what it has
// collected, call Reset and start over, or it may miss or repeat items.
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = static_cast<HRESULT>(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040206);
// The two pins found no media type in common. This differs from VFW_E_TYPE_NOT_ACCEPTED, where one
// specific type was offered and turned down.
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
// Buffer count and size are fixed while an allocator is committed, so it has to be decommitted
// before its properties can change.
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020F);
// Samples are still held by someone, so the allocator cannot replace its buffers yet. They must be
// released first.
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210);
// GetBuffer gives this once the allocator is decommitted, also to a thread that was blocked
// waiting for a buffer. During a stop it is the normal way out for a streaming thread, not a fault
// to report.
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
// Committing needs a buffer count and size, so SetProperties has to come before Commit.
inline constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214);
// Not the same value as COM's E_NOINTERFACE (0x80004002). A caller that handles a failed
// QueryInterface has to test that one.
inline constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215);
// Distinct from the Win32 "not found" result 0x80070490, which appears below as
// E_PROP_ID_UNSUPPORTED. A test for one does not catch the other.
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
// No direct connection and no chain of intermediate filters could join the two pins.
// VFW_E_CANNOT_RENDER is the counterpart for a single output pin with no given destination.
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = static_cast<HRESULT>(0x80040219);
inline constexpr HRESULT VFW_E_NO_COLOR_KEY_SET = static_cast<HRESULT>(0x8004021A);
inline constexpr HRESULT VFW_E_NOT_OVERLAY_CONNECTION = static_cast<HRESULT>(0x8004021B);
inline constexpr HRESULT VFW_E_NOT_SAMPLE_CONNECTION = static_cast<HRESULT>(0x8004021C);
inline constexpr HRESULT VFW_E_PALETTE_SET = static_cast<HRESULT>(0x8004021D);
inline constexpr HRESULT VFW_E_COLOR_KEY_SET = static_cast<HRESULT>(0x8004021E);
inline constexpr HRESULT VFW_E_NO_COLOR_KEY_FOUND = static_cast<HRESULT>(0x8004021F);
inline constexpr HRESULT VFW_E_NO_PALETTE_AVAILABLE = static_cast<HRESULT>(0x80040220);
inline constexpr HRESULT VFW_E_NO_DISPLAY_PALETTE = static_cast<HRESULT>(0x80040221);
inline constexpr HRESULT VFW_E_TOO_MANY_COLORS = static_cast<HRESULT>(0x80040222);
inline constexpr HRESULT VFW_E_STATE_CHANGED = static_cast<HRESULT>(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = static_cast<HRESULT>(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = static_cast<HRESULT>(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228);
inline constexpr HRESULT VFW_E_INVALID_RECT = static_cast<HRESULT>(0x80040229);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022C);
// The failing twin of VFW_S_DUPLICATE_NAME, and the only low word in this list that occurs with
// both severities.
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = static_cast<HRESULT>(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = static_cast<HRESULT>(0x80040231);
inline constexpr HRESULT VFW_E_NOT_ALLOWED_TO_SAVE = static_cast<HRESULT>(0x80040232);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = static_cast<HRESULT>(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = static_cast<HRESULT>(0x80040234);
inline constexpr HRESULT VFW_E_CORRUPT_GRAPH_FILE = static_cast<HRESULT>(0x80040235);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = static_cast<HRESULT>(0x80040236);
// The step from 0x0236 to 0x0238 is no slip: successes and failures share one run of numbers, and
// 0x0237 is VFW_S_STATE_INTERMEDIATE. Other gaps, such as 0x0242 and 0x0254, are filled by success
// codes in the same way, so look through both lists before using a free number.
inline constexpr HRESULT VFW_E_NO_MODEX_AVAILABLE = static_cast<HRESULT>(0x80040238);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = static_cast<HRESULT>(0x80040239);
inline constexpr HRESULT VFW_E_NO_FULLSCREEN = static_cast<HRESULT>(0x8004023A);
inline constexpr HRESULT VFW_E_IN_FULLSCREEN_MODE = static_cast<HRESULT>(0x8004023B);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = static_cast<HRESULT>(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_FILE_VERSION = static_cast<HRESULT>(0x80040244);
inline constexpr HRESULT VFW_E_INVALID_CLSID = static_cast<HRESULT>(0x80040247);
// A different code from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the near-identical name. Code
// that branches on the result must not swap the two.
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = static_cast<HRESULT>(0x80040248);
// IMediaSample::GetTime reports this for a sample without time stamps. Such a sample can still be
// valid data, so a receiver should not drop it for that reason alone. VFW_E_MEDIA_TIME_NOT_SET is
// the counterpart for GetMediaTime.
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = static_cast<HRESULT>(0x80040252);
inline constexpr HRESULT VFW_E_MONO_AUDIO_HW = static_cast<HRESULT>(0x80040253);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = static_cast<HRESULT>(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x80040256);
inline constexpr HRESULT VFW_E_RPZA = static_cast<HRESULT>(0x80040259);
inline constexpr HRESULT VFW_E_PROCESSOR_NOT_SUITABLE = static_cast<HRESULT>(0x8004025B);
inline constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = static_cast<HRESULT>(0x8004025C);
inline constexpr HRESULT VFW_E_UNSUPPORTED_VIDEO = static_cast<HRESULT>(0x8004025D);
inline constexpr HRESULT VFW_E_MPEG_NOT_CONSTRAINED = static_cast<HRESULT>(0x8004025E);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025F);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = static_cast<HRESULT>(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = static_cast<HRESULT>(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = static_cast<HRESULT>(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = static_cast<HRESULT>(0x80040266);
inline constexpr HRESULT VFW_E_BAD_VIDEOCD = static_cast<HRESULT>(0x80040269);
inline constexpr HRESULT VFW_E_OUT_OF_VIDEO_MEMORY = static_cast<HRESULT>(0x80040271);
inline constexpr HRESULT VFW_E_VP_NEGOTIATION_FAILED = static_cast<HRESULT>(0x80040272);
inline constexpr HRESULT VFW_E_DDRAW_CAPS_NOT_SUITABLE = static_cast<HRESULT>(0x80040273);
inline constexpr HRESULT VFW_E_NO_VP_HARDWARE = static_cast<HRESULT>(0x80040274);
inline constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040275);
// The disc itself forbids the operation at this point, so repeating the call at once gives the
// same answer. It may succeed later, when the set of permitted user operations changes.
inline constexpr HRESULT VFW_E_DVD_OPERATION_INHIBITED = static_cast<HRESULT>(0x80040276);
inline constexpr HRESULT VFW_E_DVD_INVALIDDOMAIN = static_cast<HRESULT>(0x80040277);
inline constexpr HRESULT VFW_E_DVD_NO_BUTTON = static_cast<HRESULT>(0x80040278);
inline constexpr HRESULT VFW_E_DVD_GRAPHNOTREADY = static_cast<HRESULT>(0x80040279);
inline constexpr HRESULT VFW_E_DVD_RENDERFAIL = static_cast<HRESULT>(0x8004027A);
inline constexpr HRESULT VFW_E_DVD_DECNOTENOUGH = static_cast<HRESULT>(0x8004027B);
inline constexpr HRESULT VFW_E_DDRAW_VERSION_NOT_SUITABLE = static_cast<HRESULT>(0x8004027C);
inline constexpr HRESULT VFW_E_COPYPROT_FAILED = static_cast<HRESULT>(0x8004027D);
inline constexpr HRESULT VFW_E_TIME_EXPIRED = static_cast<HRESULT>(0x8004027F);
inline constexpr HRESULT VFW_E_DVD_WRONG_SPEED = static_cast<HRESULT>(0x80040281);
inline constexpr HRESULT VFW_E_DVD_MENU_DOES_NOT_EXIST = static_cast<HRESULT>(0x80040282);
inline constexpr HRESULT VFW_E_DVD_CMD_CANCELLED = static_cast<HRESULT>(0x80040283);
inline constexpr HRESULT VFW_E_DVD_STATE_WRONG_VERSION = static_cast<HRESULT>(0x80040284);
inline constexpr HRESULT VFW_E_DVD_STATE_CORRUPT = static_cast<HRESULT>(0x80040285);
inline constexpr HRESULT VFW_E_DVD_STATE_WRONG_DISC = static_cast<HRESULT>(0x80040286);
inline constexpr HRESULT VFW_E_DVD_INCOMPATIBLE_REGION = static_cast<HRESULT>(0x80040287);
inline constexpr HRESULT VFW_E_DVD_NO_ATTRIBUTES = static_cast<HRESULT>(0x80040288);
inline constexpr HRESULT VFW_E_DVD_NO_GOUP_PGC = static_cast<HRESULT>(0x80040289);
inline constexpr HRESULT VFW_E_DVD_LOW_PARENTAL_LEVEL = static_cast<HRESULT>(0x8004028A);
inline constexpr HRESULT VFW_E_DVD_NOT_IN_KARAOKE_MODE = static_cast<HRESULT>(0x8004028B);
inline constexpr HRESULT VFW_E_FRAME_STEP_UNSUPPORTED = static_cast<HRESULT>(0x8004028E);
inline constexpr HRESULT VFW_E_DVD_STREAM_DISABLED = static_cast<HRESULT>(0x8004028F);
inline constexpr HRESULT VFW_E_DVD_TITLE_UNKNOWN = static_cast<HRESULT>(0x80040290);
inline constexpr HRESULT VFW_E_DVD_INVALID_DISC = static_cast<HRESULT>(0x80040291);
inline constexpr HRESULT VFW_E_DVD_NO_RESUME_INFORMATION = static_cast<HRESULT>(0x80040292);
// Blocking is refused because the calling thread already holds the block. The next code covers a
// block held by a different thread, which the caller can wait out.
inline constexpr HRESULT VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD = static_cast<HRESULT>(0x80040293);
inline constexpr HRESULT VFW_E_PIN_ALREADY_BLOCKED = static_cast<HRESULT>(0x80040294);
inline constexpr HRESULT VFW_E_CERTIFICATION_FAILURE = static_cast<HRESULT>(0x80040295);
inline constexpr HRESULT VFW_E_VMR_NOT_IN_MIXER_MODE = static_cast<HRESULT>(0x80040296);
inline constexpr HRESULT VFW_E_VMR_NO_AP_SUPPLIED = static_cast<HRESULT>(0x80040297);
inline constexpr HRESULT VFW_E_VMR_NO_DEINTERLACE_HW = static_cast<HRESULT>(0x80040298);
inline constexpr HRESULT VFW_E_VMR_NO_PROCAMP_HW = static_cast<HRESULT>(0x80040299);
inline constexpr HRESULT VFW_E_DVD_VMR9_INCOMPATIBLEDEC = static_cast<HRESULT>(0x8004029A);
inline constexpr HRESULT VFW_E_NO_COPP_HW = static_cast<HRESULT>(0x8004029B);
// This code stands apart from the run that ends at 0x029B. Its low word 0x03F2 is 1010, the number
// of the Win32 error ERROR_BADKEY.
inline constexpr HRESULT VFW_E_BAD_KEY = static_cast<HRESULT>(0x800403F2);

// Property sets (IKsPropertySet): the set or the property within it is not supported.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);
// The upper half 0x8007 marks a wrapped Win32 error: 0x0490 is 1168, ERROR_NOT_FOUND, and the
// 0x0492 of the set code is 1170, ERROR_SET_NOT_FOUND. The set is known here and only the property
// is missing, so other properties of the set may still work.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);

// Writes the readable English text of hr, NUL-terminated, into buffer, which holds maxLen
// characters including the NUL; a longer text is cut to fit. Returns the characters
// written without the NUL: 0, with an empty text, for a code that has no text (or when
// buffer is null or maxLen is 0). Thread-safe.
DWORD AMGetErrorText(HRESULT hr, char* buffer, DWORD maxLen);
