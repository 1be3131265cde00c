// Readable text for graph event codes, media type records and well-known GUIDs, from
// fixed tables searched from the top (the first matching entry decides). Reentrant; the
// tables are constant.
#pragma once

#include <string>

#include "dshow/MediaTypes.h"

// Interfaces of the display driver's kernel side, which the platform does not declare.
inline constexpr GUID IID_IDirectDrawKernel = MakeGuid("{8D56C120-6A08-11D0-9B06-00A0C903A3B8}");
inline constexpr GUID IID_IDirectDrawSurfaceKernel = MakeGuid("{60755DA0-6A40-11D0-9B06-00A0C903A3B8}");

// "<event name> - <description>" for the graph event codes the table knows, else
// "Unknow Graph Event ($<code in upper-case hexadecimal>)".
std::string GetEventCodeDef(LONG code);

// "Major Type: <major> - Sub Type: <subtype> Format: <format>", the format part with the
// bitmap header's FOURCC, size and depth, or the wave format's tag, rate, bits and
// channels, when the record has a format block long enough for them. Null gives "".
std::string GetMediaTypeDescription(const AM_MEDIA_TYPE* mediaType);

// The symbolic name of a well-known GUID; empty when the table does not have it.
std::string GetGUIDString(REFGUID guid);
