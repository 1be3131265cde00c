// Readable texts of result codes: the media runtime's own codes, the generic and COM
// runtime codes, and Win32 errors wrapped in the Win32 facility.
#include <cstring>
#include <string_view>

#include "dshow/Errors.h"

namespace {

// Wraps a plain Win32 code as a failure HRESULT: the code goes in the low 16 bits under facility
// 7, so ERROR_FILE_NOT_FOUND (2) becomes 0x80070002. Being constexpr, it can be used in the case
// labels below.
constexpr HRESULT FromWin32(DWORD code) { return HRESULT_FROM_WIN32(code); }

// Maps a code to a view of a string literal, so the result stays valid for the life of the process
// and nobody frees it. An unknown code gives an empty view, which AMGetErrorText turns into an
// empty string and a count of 0.
std::string_view ErrorText(HRESULT hr) {
  // The labels are compared as whole 32-bit values, so severity and facility count as well as the
  // low half. Order has no effect on the result, but two names with one value do not compile;
  // before adding a name, check that its value is not already present under another one.
  switch (hr) {
    case S_OK:
      return "The operation completed successfully.";
    // Success codes have texts too, so a non-empty text does not mean that a call failed. Callers
    // must test the severity with SUCCEEDED or FAILED.
    case S_FALSE:
      return "The operation completed with a false result.";
    case E_UNEXPECTED:
      return "A catastrophic failure occurred.";
    case E_NOTIMPL:
      return "The operation is not implemented.";
    case E_NOINTERFACE:
      return "No such interface is supported.";
    case E_POINTER:
      return "An invalid pointer was given.";
    case E_ABORT:
      return "The operation was aborted.";
    case E_FAIL:
      return "An unspecified error occurred.";
    case E_PENDING:
      return "The data needed to complete the operation is not yet available.";
    // This and the next three E_ names except E_OUTOFMEMORY's own wording follow the same pattern:
    // they already lie in the Win32 facility. E_ACCESSDENIED is 0x80070005, which is what
    // FromWin32 gives for Win32 error 5, so a separate label for that error would be a duplicate.
    case E_ACCESSDENIED:
      return "Access is denied.";
    case E_HANDLE:
      return "The handle is invalid.";
    // The value is 0x8007000E, the wrapped form of Win32 error 14. ERROR_NOT_ENOUGH_MEMORY is
    // error 8 and wraps to 0x80070008, so it has its own case further down.
    case E_OUTOFMEMORY:
      return "There is not enough memory to complete the operation.";
    // The value is 0x80070057, so a wrapped ERROR_INVALID_PARAMETER (87, or 0x57) finds this text
    // as well.
    case E_INVALIDARG:
      return "One or more arguments are invalid.";
    // From here on the labels are wrapped Win32 codes, and a caller must wrap its code in the same
    // way. A bare ERROR_INVALID_FUNCTION has the value 1, which is S_FALSE, and would get the text
    // for a false result instead of this one.
    case FromWin32(ERROR_INVALID_FUNCTION):
      return "The function is incorrect.";
    case FromWin32(ERROR_FILE_NOT_FOUND):
      return "The system cannot find the file specified.";
    case FromWin32(ERROR_PATH_NOT_FOUND):
      return "The system cannot find the path specified.";
    case FromWin32(ERROR_NOT_ENOUGH_MEMORY):
      return "There is not enough storage to process this command.";
    // ERROR_NO_MORE_FILES (18) wraps to 0x80070012. The storage code STG_E_NOMOREFILES has the
    // same low half but facility 3, 0x80030012, and so needs its own case.
    case FromWin32(ERROR_NO_MORE_FILES):
      return "There are no more files.";
    case FromWin32(ERROR_WRITE_FAULT):
      return "The system cannot write to the specified device.";
    case FromWin32(ERROR_READ_FAULT):
      return "The system cannot read from the specified device.";
    case FromWin32(ERROR_NOT_SUPPORTED):
      return "The request is not supported.";
    case FromWin32(ERROR_FILE_EXISTS):
      return "The file exists.";
    // DXDIAG_E_INSUFFICIENT_BUFFER is defined as this same wrapped value, so a name that does not
    // fit in EnumChildContainerNames or EnumPropNames is reported with this text. It cannot have a
    // second label here.
    case FromWin32(ERROR_INSUFFICIENT_BUFFER):
      return "The data area passed to a system call is too small.";
    // Socket errors share the Win32 facility. WSAEADDRINUSE is 10048, or 0x2740, which fits the
    // 16-bit code field and gives 0x80072740.
    case FromWin32(WSAEADDRINUSE):
      return "The network address and port are already in use.";
    case FromWin32(WSAENOTCONN):
      return "The network connection is not open.";
    case FromWin32(ERROR_MOD_NOT_FOUND):
      return "The specified module could not be found.";
    case FromWin32(ERROR_PROC_NOT_FOUND):
      return "The specified procedure could not be found.";
    case FromWin32(ERROR_ALREADY_EXISTS):
      return "Cannot create a file when that file already exists.";
    case FromWin32(ERROR_MORE_DATA):
      return "More data is available.";
    // This wraps 259 (0x103) to the failure code 0x80070103. VFW_S_NO_MORE_ITEMS is 0x00040103, a
    // success code with the same low half, so the two ends of a list must not be treated as one
    // value.
    case FromWin32(ERROR_NO_MORE_ITEMS):
      return "No more data is available.";
    // ERROR_BADKEY is 1010, or 0x3F2, and wraps to 0x800703F2. VFW_E_BAD_KEY near the end of the
    // switch is 0x800403F2: only the facility tells them apart.
    case FromWin32(ERROR_BADKEY):
      return "The configuration registry key is invalid.";
    case FromWin32(ERROR_CANTOPEN):
      return "The configuration registry key could not be opened.";
    case FromWin32(ERROR_CANTREAD):
      return "The configuration registry key could not be read.";
    case FromWin32(ERROR_CANTWRITE):
      return "The configuration registry key could not be written.";
    case FromWin32(ERROR_DISK_FULL):
      return "There is not enough space on the disk.";
    case FromWin32(ERROR_KEY_DELETED):
      return "The registry key has been marked for deletion.";
    case FromWin32(ERROR_KEY_HAS_CHILDREN):
      return "The registry key has subkeys and cannot be deleted this way.";
    case FromWin32(ERROR_INVALID_WINDOW_HANDLE):
      return "The window handle is invalid.";
    // The wrapped Win32 time-out is 0x800705B4, from 1460. VFW_E_TIMEOUT is a separate code in
    // facility 4, so code that waits for either must test both.
    case FromWin32(ERROR_TIMEOUT):
      return "This operation returned because the time-out period expired.";
    case FromWin32(ERROR_BAD_PATHNAME):
      return "The specified path is invalid.";
    case FromWin32(ERROR_NOT_OWNER):
      return "The caller does not own the object it tried to release.";
    case FromWin32(ERROR_TOO_MANY_POSTS):
      return "Too many posts were made to a semaphore.";
    case FromWin32(ERROR_UNHANDLED_EXCEPTION):
      return "An unhandled exception occurred.";
    case FromWin32(ERROR_INVALID_FLAGS):
      return "Invalid flags.";
    case FromWin32(ERROR_BADDB):
      return "The configuration registry database is corrupt.";
    // A success code: the moniker could not be reduced further, and the call still passes a
    // SUCCEEDED test.
    case MK_S_REDUCED_TO_SELF:
      return "The moniker reduced to itself.";
    case MK_E_NOTBOUND:
      return "The operation is not supported on a moniker that is not bound.";
    // The DISP_E and TYPE_E codes share facility 2. The TYPE_E ones here have 0x8000 set in their
    // low half, so they do not meet the small DISP_E numbers.
    case DISP_E_BADINDEX:
      return "The index is out of range.";
    case DISP_E_ARRAYISLOCKED:
      return "The memory is locked.";
    // This value, 0x80070490, is in the Win32 facility: it equals a wrapped ERROR_NOT_FOUND
    // (1168). Such an error from another source therefore shows the property text, and a label for
    // it would collide with this one.
    case E_PROP_ID_UNSUPPORTED:
      return "The property is not supported by this property set.";
    case E_PROP_SET_UNSUPPORTED:
      return "The property set is not supported.";
    // The class, registration, CO_E and moniker codes from here share facility 4 with the VFW
    // codes. Their low halves lie below 0x200, while the VFW failure codes start at 0x200, which
    // keeps the labels distinct.
    case CLASS_E_NOAGGREGATION:
      return "The class does not support aggregation.";
    case CLASS_E_CLASSNOTAVAILABLE:
      return "The class factory cannot supply the requested class.";
    case REGDB_E_CLASSNOTREG:
      return "The class is not registered.";
    case REGDB_E_READREGDB:
      return "The registry could not be read.";
    case REGDB_E_KEYMISSING:
      return "A required registry key is missing.";
    // Provider::GetRootContainer also returns this code, when Initialize has not yet succeeded. In
    // that case the cure is to initialise the provider; the state of the thread plays no part.
    case CO_E_NOTINITIALIZED:
      return "The COM runtime has not been initialised on this thread.";
    case CO_E_DLLNOTFOUND:
      return "The in-process server could not be found.";
    case CO_E_ERRORINDLL:
      return "The in-process server image is invalid.";
    case CO_E_CLASSSTRING:
      return "The class string is invalid.";
    case CO_E_IIDSTRING:
      return "The interface string is invalid.";
    case RPC_E_CHANGED_MODE:
      return "The thread's apartment model cannot be changed after it was set.";
    case MK_E_UNAVAILABLE:
      return "The operation is unavailable.";
    case MK_E_NOOBJECT:
      return "The moniker does not name an object.";
    case MK_E_SYNTAX:
      return "The moniker name has invalid syntax.";
    // Registration succeeded in this case, as the S in the name and the clear top bit say. The
    // text only adds that an equal moniker was there before.
    case MK_S_MONIKERALREADYREGISTERED:
      return "The moniker is already registered in the running object table.";
    case OLE_E_BLANK:
      return "The object is uninitialised.";
    case DISP_E_TYPEMISMATCH:
      return "The types do not match.";
    case DISP_E_OVERFLOW:
      return "The value is out of range.";
    case DISP_E_BADVARTYPE:
      return "The variant type is invalid.";
    case DISP_E_UNKNOWNNAME:
      return "The name is unknown.";
    case DISP_E_MEMBERNOTFOUND:
      return "The member was not found.";
    case DISP_E_PARAMNOTFOUND:
      return "The parameter was not found.";
    case DISP_E_BADPARAMCOUNT:
      return "The number of parameters is invalid.";
    case DISP_E_EXCEPTION:
      return "An exception occurred.";
    case TYPE_E_ELEMENTNOTFOUND:
      return "The element was not found.";
    case TYPE_E_LIBNOTREGISTERED:
      return "The type library is not registered.";
    case TYPE_E_CANTLOADLIBRARY:
      return "The type library could not be loaded.";
    // Storage codes use facility 3, and many keep the number of the matching Win32 error in the
    // low half: STG_E_FILENOTFOUND is 0x80030002 beside 0x80070002. The facilities differ, so
    // neither label covers the other.
    case STG_E_INVALIDFUNCTION:
      return "The storage function is invalid.";
    case STG_E_FILENOTFOUND:
      return "The file could not be found.";
    case STG_E_PATHNOTFOUND:
      return "The path could not be found.";
    case STG_E_TOOMANYOPENFILES:
      return "There are too many open files.";
    case STG_E_ACCESSDENIED:
      return "Access to the storage is denied.";
    case STG_E_INVALIDHANDLE:
      return "The storage handle is invalid.";
    case STG_E_INSUFFICIENTMEMORY:
      return "There is not enough memory for the storage operation.";
    case STG_E_INVALIDPOINTER:
      return "An invalid pointer was given to the storage.";
    case STG_E_NOMOREFILES:
      return "There are no more entries to return.";
    case STG_E_DISKISWRITEPROTECTED:
      return "The disk is write-protected.";
    case STG_E_SEEKERROR:
      return "An error occurred during a seek operation.";
    case STG_E_WRITEFAULT:
      return "A disk error occurred during a write operation.";
    case STG_E_READFAULT:
      return "A disk error occurred during a read operation.";
    case STG_E_SHAREVIOLATION:
      return "A share violation has occurred.";
    case STG_E_LOCKVIOLATION:
      return "A lock violation has occurred.";
    case STG_E_FILEALREADYEXISTS:
      return "The storage object already exists.";
    case STG_E_INVALIDPARAMETER:
      return "An invalid parameter was given to the storage.";
    // DvdState::Save returns this code when the stream accepts fewer than 44 bytes without
    // reporting a failure. The text equals that of ERROR_DISK_FULL, but 0x80030070 and 0x80070070
    // remain separate codes for callers that compare them.
    case STG_E_MEDIUMFULL:
      return "There is not enough space on the disk.";
    case STG_E_INVALIDHEADER:
      return "The file is not a valid compound file.";
    case STG_E_INVALIDNAME:
      return "The storage name is invalid.";
    case STG_E_UNKNOWN:
      return "An unexpected storage error occurred.";
    case STG_E_UNIMPLEMENTEDFUNCTION:
      return "The storage operation is not implemented.";
    case STG_E_INVALIDFLAG:
      return "An invalid flag was given to the storage.";
    case STG_E_INUSE:
      return "The storage object is busy.";
    case STG_E_NOTCURRENT:
      return "The storage has changed since it was last committed.";
    case STG_E_REVERTED:
      return "The storage object has been invalidated by a revert.";
    case STG_E_CANTSAVE:
      return "The storage could not be saved.";
    // This code and the next are opposites: here the file is older than the reader expects, and in
    // the next it is newer than the reader can handle.
    case STG_E_OLDFORMAT:
      return "The compound file was written in an older format.";
    case STG_E_OLDDLL:
      return "The compound file was written in a newer format.";
    case STG_E_SHAREREQUIRED:
      return "Share mode is required for this storage.";
    case STG_E_NOTFILEBASEDSTORAGE:
      return "The storage is not based on a file.";
    case STG_E_DOCFILECORRUPT:
      return "The compound file is corrupt.";
    // The one success code among the storage cases: the open worked, and the storage was converted
    // on the way.
    case STG_S_CONVERTED:
      return "The storage was converted to a compound file.";
    // The media runtime's codes start here, with success and failure codes mixed. An S in the name
    // means that the top bit is clear, so FAILED does not catch it.
    case VFW_S_NO_MORE_ITEMS:
      return "The end of the list has been reached.";
    case VFW_E_INVALIDMEDIATYPE:
      return "An invalid media type was specified.";
    case VFW_E_INVALIDSUBTYPE:
      return "An invalid media subtype was specified.";
    case VFW_E_NEED_OWNER:
      return "This object can only be created as an aggregated object.";
    // At 125 characters this is the longest text in the switch, so a buffer of 126 characters
    // holds any of them whole. A longer text added later would raise that figure.
    case VFW_E_ENUM_OUT_OF_SYNC:
      return "The state of the enumerated object has changed and is now out of step with the enumerator; reset the enumerator and continue.";
    case VFW_E_ALREADY_CONNECTED:
      return "At least one of the pins in this operation is already connected.";
    case VFW_E_FILTER_ACTIVE:
      return "The operation cannot be done while the filter is active.";
    case VFW_E_NO_TYPES:
      return "One of the pins offers no media types.";
    case VFW_E_NO_ACCEPTABLE_TYPES:
      return "The two pins have no media type in common.";
    case VFW_E_INVALID_DIRECTION:
      return "Two pins of the same direction cannot be connected.";
    case VFW_E_NOT_CONNECTED:
      return "The operation cannot be done because the pins are not connected.";
    case VFW_E_NO_ALLOCATOR:
      return "No sample buffer allocator is available.";
    case VFW_E_RUNTIME_ERROR:
      return "A run-time error occurred.";
    case VFW_E_BUFFER_NOTSET:
      return "No buffer space has been set.";
    case VFW_E_BUFFER_OVERFLOW:
      return "The buffer is not big enough.";
    case VFW_E_BADALIGN:
      return "An invalid alignment was specified.";
    case VFW_E_ALREADY_COMMITTED:
      return "The allocator properties cannot be changed while the allocator is committed.";
    case VFW_E_BUFFERS_OUTSTANDING:
      return "One or more buffers are still in use.";
    case VFW_E_NOT_COMMITTED:
      return "The allocator is not committed.";
    case VFW_E_SIZENOTSET:
      return "The allocator has no buffer size set.";
    case VFW_E_NO_CLOCK:
      return "The filter graph has no reference clock.";
    case VFW_E_NO_SINK:
      return "No event sink has been set.";
    // Distinct from E_NOINTERFACE, which is what QueryInterface reports. This one has a facility 4
    // value, so testing for one does not find the other.
    case VFW_E_NO_INTERFACE:
      return "A required interface is not supported.";
    case VFW_E_NOT_FOUND:
      return "The object or name was not found.";
    case VFW_E_CANNOT_CONNECT:
      return "No combination of intermediate filters could be found to make the connection.";
    case VFW_E_CANNOT_RENDER:
      return "No combination of filters could be found to render the stream.";
    case VFW_E_CHANGING_FORMAT:
      return "The media type could not be changed dynamically.";
    case VFW_E_NO_COLOR_KEY_SET:
      return "No colour key has been set.";
    case VFW_E_NOT_OVERLAY_CONNECTION:
      return "The pin is not using an overlay transport.";
    case VFW_E_NOT_SAMPLE_CONNECTION:
      return "The pin is not using a sample-based transport.";
    case VFW_E_PALETTE_SET:
      return "A palette is set on this pin.";
    case VFW_E_COLOR_KEY_SET:
      return "A colour key is set on this pin.";
    case VFW_E_NO_COLOR_KEY_FOUND:
      return "No matching colour key is available.";
    case VFW_E_NO_PALETTE_AVAILABLE:
      return "No palette is available.";
    case VFW_E_NO_DISPLAY_PALETTE:
      return "The display does not use a palette.";
    case VFW_E_TOO_MANY_COLORS:
      return "Too many colours for the current display settings.";
    case VFW_E_STATE_CHANGED:
      return "The state changed while waiting to process the sample.";
    // Four state codes follow one another: three name the single state that the operation needed,
    // and the last says only that the current state does not allow it.
    case VFW_E_NOT_STOPPED:
      return "The operation cannot be done because the filter is not stopped.";
    case VFW_E_NOT_PAUSED:
      return "The operation cannot be done because the filter is not paused.";
    case VFW_E_NOT_RUNNING:
      return "The operation cannot be done because the filter is not running.";
    case VFW_E_WRONG_STATE:
      return "The operation cannot be done because the filter is in the wrong state.";
    case VFW_E_START_TIME_AFTER_END:
      return "The start time is after the stop time.";
    case VFW_E_INVALID_RECT:
      return "An invalid rectangle was specified.";
    case VFW_E_TYPE_NOT_ACCEPTED:
      return "The pin does not accept this media type.";
    case VFW_E_SAMPLE_REJECTED:
      return "The sample cannot be rendered.";
    case VFW_E_SAMPLE_REJECTED_EOS:
      return "The sample cannot be rendered because the end of the stream has been reached.";
    case VFW_E_DUPLICATE_NAME:
      return "A filter with this name is already in the graph.";
    // The failure and success forms have the same low half, 0x8004022D and 0x0004022D, and differ
    // only in the severity bit. Masking that bit off before the lookup would make a renamed filter
    // look like a rejected one.
    case VFW_S_DUPLICATE_NAME:
      return "The filter was added with a changed name because its name was already in use.";
    case VFW_E_TIMEOUT:
      return "The operation timed out.";
    case VFW_E_INVALID_FILE_FORMAT:
      return "The file format is invalid.";
    // This is a failure, unlike VFW_S_NO_MORE_ITEMS, which ends a list with success.
    case VFW_E_ENUM_OUT_OF_RANGE:
      return "The list is already exhausted.";
    case VFW_E_CIRCULAR_GRAPH:
      return "The filter graph would contain a cycle.";
    case VFW_E_NOT_ALLOWED_TO_SAVE:
      return "Updates are not allowed in this state.";
    case VFW_E_TIME_ALREADY_PASSED:
      return "The requested time has already passed.";
    case VFW_E_ALREADY_CANCELLED:
      return "The streaming control request was already cancelled.";
    case VFW_E_CORRUPT_GRAPH_FILE:
      return "The graph file is corrupt.";
    case VFW_E_ADVISE_ALREADY_SET:
      return "An advise link is already in place.";
    // A success code although the target state has not been reached, so a caller that tests only
    // SUCCEEDED would take the transition as finished.
    case VFW_S_STATE_INTERMEDIATE:
      return "The state transition has not completed.";
    case VFW_E_NO_MODEX_AVAILABLE:
      return "No full-screen display mode is available.";
    case VFW_E_NO_ADVISE_SET:
      return "No advise has been set up.";
    case VFW_E_NO_FULLSCREEN:
      return "No full-screen renderer is available.";
    case VFW_E_IN_FULLSCREEN_MODE:
      return "The operation cannot be done in full-screen mode.";
    case VFW_E_UNKNOWN_FILE_TYPE:
      return "The media type of this file is not recognised.";
    case VFW_E_CANNOT_LOAD_SOURCE_FILTER:
      return "The source filter for this file could not be loaded.";
    // The call succeeded and at least one stream can play, so a player that wants to warn about
    // the others must compare with this exact code.
    case VFW_S_PARTIAL_RENDER:
      return "Some of the streams in this file are in an unsupported format.";
    case VFW_E_FILE_TOO_SHORT:
      return "A file appears to be incomplete.";
    case VFW_E_INVALID_FILE_VERSION:
      return "The version number of the file is invalid.";
    case VFW_S_SOME_DATA_IGNORED:
      return "The file contained unused properties that were ignored.";
    case VFW_S_CONNECTIONS_DEFERRED:
      return "Some connections failed and were deferred.";
    case VFW_E_INVALID_CLSID:
      return "The class identifier in the file is invalid.";
    case VFW_E_INVALID_MEDIA_TYPE:
      return "The media type in the file is invalid.";
    case VFW_E_SAMPLE_TIME_NOT_SET:
      return "The sample has no time stamp set.";
    case VFW_S_RESOURCE_NOT_NEEDED:
      return "The resource is not needed.";
    case VFW_E_MEDIA_TIME_NOT_SET:
      return "The sample has no media time set.";
    case VFW_E_NO_TIME_FORMAT_SET:
      return "No time format has been selected.";
    case VFW_E_MONO_AUDIO_HW:
      return "The audio device cannot play this stereo format.";
    case VFW_S_MEDIA_TYPE_IGNORED:
      return "The media type was ignored.";
    case VFW_E_NO_DECOMPRESSOR:
      return "No decompressor could be found for this stream.";
    case VFW_E_NO_AUDIO_HARDWARE:
      return "No audio device is available.";
    // This and the audio code below report a missing stream as success; FAILED lets both pass.
    case VFW_S_VIDEO_NOT_RENDERED:
      return "The video stream could not be rendered.";
    case VFW_S_AUDIO_NOT_RENDERED:
      return "The audio stream could not be rendered.";
    case VFW_E_RPZA:
      return "This video compression format is not supported.";
    // The S form has a longer text than the E form because the rest of the file was still handled
    // and only the video was left out.
    case VFW_S_RPZA:
      return "This video compression format is not supported; the video stream was not played.";
    case VFW_E_PROCESSOR_NOT_SUITABLE:
      return "The processor is not suitable for this format.";
    case VFW_E_UNSUPPORTED_AUDIO:
      return "The audio format is not supported.";
    case VFW_E_UNSUPPORTED_VIDEO:
      return "The video format is not supported.";
    case VFW_E_MPEG_NOT_CONSTRAINED:
      return "The MPEG video stream is not a constrained parameters stream.";
    case VFW_E_NOT_IN_GRAPH:
      return "The object is not in a filter graph.";
    case VFW_S_ESTIMATED:
      return "The value is an estimate.";
    case VFW_E_NO_TIME_FORMAT:
      return "The object does not support this time format.";
    case VFW_E_READ_ONLY:
      return "The object is read-only.";
    case VFW_S_RESERVED:
      return "Reserved code.";
    case VFW_E_BUFFER_UNDERFLOW:
      return "There was not enough data to complete the operation.";
    case VFW_E_UNSUPPORTED_STREAM:
      return "The stream is not supported.";
    case VFW_E_NO_TRANSPORT:
      return "The pins have no common transport.";
    case VFW_S_STREAM_OFF:
      return "The stream is switched off.";
    // Also a success code, so it must be compared by value to be noticed.
    case VFW_S_CANT_CUE:
      return "The graph could not be cued for playback.";
    case VFW_E_BAD_VIDEOCD:
      return "The video CD could not be read.";
    case VFW_S_NO_STOP_TIME:
      return "The sample has a start time but no stop time.";
    case VFW_E_OUT_OF_VIDEO_MEMORY:
      return "There is not enough video memory for this operation.";
    case VFW_E_VP_NEGOTIATION_FAILED:
      return "The video port connection negotiation failed.";
    case VFW_E_DDRAW_CAPS_NOT_SUITABLE:
      return "The display hardware does not support the needed capabilities.";
    case VFW_E_NO_VP_HARDWARE:
      return "No video port hardware is available.";
    case VFW_E_NO_CAPTURE_HARDWARE:
      return "No capture hardware is available.";
    case VFW_E_DVD_OPERATION_INHIBITED:
      return "The DVD operation is not allowed at this point.";
    case VFW_E_DVD_INVALIDDOMAIN:
      return "The DVD operation is not valid in the current domain.";
    case VFW_E_DVD_NO_BUTTON:
      return "The DVD menu has no such button.";
    case VFW_E_DVD_GRAPHNOTREADY:
      return "The DVD graph is not built yet.";
    case VFW_E_DVD_RENDERFAIL:
      return "The DVD graph could not be built.";
    case VFW_E_DVD_DECNOTENOUGH:
      return "The DVD graph could not be built for lack of decoders.";
    case VFW_E_DDRAW_VERSION_NOT_SUITABLE:
      return "The display driver version is not suitable.";
    case VFW_E_COPYPROT_FAILED:
      return "Copy protection could not be enabled.";
    case VFW_S_NOPREVIEWPIN:
      return "There is no preview pin; a smart tee was used for the preview stream.";
    case VFW_E_TIME_EXPIRED:
      return "The time has expired.";
    case VFW_S_DVD_NON_ONE_SEQUENTIAL:
      return "The current DVD title is not a single sequential title.";
    case VFW_E_DVD_WRONG_SPEED:
      return "The DVD operation cannot be done at the current playback speed.";
    case VFW_E_DVD_MENU_DOES_NOT_EXIST:
      return "The DVD menu does not exist.";
    case VFW_E_DVD_CMD_CANCELLED:
      return "The DVD command was cancelled.";
    // DvdState::Load returns this when the first four bytes, read as a little-endian number, are
    // not 1. The test precedes the check of the full length, so a 10-byte stream that starts with
    // 2 gets this text and not the next one.
    case VFW_E_DVD_STATE_WRONG_VERSION:
      return "The DVD state information has the wrong version.";
    // DvdState::Load gives this for fewer than 4 bytes, where no version can be read, and for a
    // version 1 record shorter than 44 bytes. The object keeps its earlier fields in both cases.
    case VFW_E_DVD_STATE_CORRUPT:
      return "The DVD state information is corrupt.";
    // DvdState::Load does not compare discs. It restores the stored disc identifier, and GetDiscID
    // lets a caller make that comparison.
    case VFW_E_DVD_STATE_WRONG_DISC:
      return "The DVD state information belongs to another disc.";
    case VFW_E_DVD_INCOMPATIBLE_REGION:
      return "The DVD region does not match the player's region.";
    case VFW_E_DVD_NO_ATTRIBUTES:
      return "The DVD stream attributes do not exist.";
    case VFW_E_DVD_NO_GOUP_PGC:
      return "The DVD has no such program chain.";
    case VFW_E_DVD_LOW_PARENTAL_LEVEL:
      return "The parental level is too low for this DVD content.";
    case VFW_E_DVD_NOT_IN_KARAOKE_MODE:
      return "The DVD navigator is not in karaoke mode.";
    case VFW_S_DVD_CHANNEL_CONTENTS_NOT_AVAILABLE:
      return "The contents of the audio channel are not available.";
    case VFW_S_DVD_NOT_ACCURATE:
      return "The DVD position is not accurate.";
    case VFW_E_FRAME_STEP_UNSUPPORTED:
      return "Frame stepping is not supported.";
    case VFW_E_DVD_STREAM_DISABLED:
      return "The DVD stream is disabled.";
    case VFW_E_DVD_TITLE_UNKNOWN:
      return "The DVD title is not known.";
    case VFW_E_DVD_INVALID_DISC:
      return "The disc is not a valid DVD.";
    case VFW_E_DVD_NO_RESUME_INFORMATION:
      return "There is no DVD resume information.";
    // The two blocked-pin codes differ in who holds the block. Here it is the caller's own thread,
    // so waiting for the release on this thread would not end.
    case VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD:
      return "The pin is already blocked on the calling thread.";
    case VFW_E_PIN_ALREADY_BLOCKED:
      return "The pin is already blocked on another thread.";
    case VFW_E_CERTIFICATION_FAILURE:
      return "The filter could not be certified.";
    case VFW_E_VMR_NOT_IN_MIXER_MODE:
      return "The mixing renderer is not in mixing mode.";
    case VFW_E_VMR_NO_AP_SUPPLIED:
      return "No allocator-presenter has been supplied to the mixing renderer.";
    case VFW_E_VMR_NO_DEINTERLACE_HW:
      return "No deinterlacing hardware is available.";
    case VFW_E_VMR_NO_PROCAMP_HW:
      return "No colour adjustment hardware is available.";
    case VFW_E_DVD_VMR9_INCOMPATIBLEDEC:
      return "The DVD decoder cannot work with this mixing renderer.";
    case VFW_E_NO_COPP_HW:
      return "No output protection hardware is available.";
    case VFW_E_BAD_KEY:
      return "A registry entry is corrupt.";
    // An empty view has a null data pointer and size 0. AMGetErrorText relies on the size to skip
    // the copy, and its caller sees a return of 0 and can print the number instead.
    default:
      return {};
  }
}

}  // namespace

// Copies the text into the caller's buffer, cut to fit, and returns the number of characters
// without the NUL. A result of 0 means either an unknown code or unusable arguments; the buffer is
// set to an empty string only in the first case. maxLen counts the NUL, and a cut text is not
// reported apart from its length.
DWORD AMGetErrorText(HRESULT hr, char* buffer, DWORD maxLen) {
  // A zero maxLen must stop here: maxLen - 1 would wrap to the largest DWORD, and there would be
  // no place for the NUL.
  if (!buffer || maxLen == 0) return 0;
  const std::string_view text = ErrorText(hr);
  // The strict comparison keeps one place for the NUL. "Access is denied." has 17 characters:
  // maxLen 18 takes it whole, 17 cuts it to 16, and 10 leaves "Access is" with a return of 9.
  const size_t n = text.size() < maxLen ? text.size() : maxLen - 1;
  // For an unknown code the view's pointer is null, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (n != 0) std::memcpy(buffer, text.data(), n);
  // n is at most maxLen - 1 on both paths, so this index lies within the buffer. The views carry
  // no NUL in their size, so the copy above does not bring one.
  buffer[n] = '\0';
  // n is less than maxLen, itself a DWORD, so the cast loses nothing.
  return static_cast<DWORD>(n);
}
