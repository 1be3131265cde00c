// DirectX release detection for applications (the library itself does not call it).
//
// Threads: any thread. GetDXVersion initialises and uninitialises COM on the calling
// thread itself.
#pragma once

#include <string>
#include <string_view>

#include "dshow/DxDiag.h"
#include "win32/Types.h"

// The installed release packed as ((major * 256 + minor) * 256) + letter number (a = 1 ...
// z = 26, 0 without a letter), so 9.0c is 0x00090003 and 8.1 is 0x00080100, with its text
// ("9.0c", "8.1"). Asks the diagnostics provider first; when it does not answer all three
// of major, minor and letter, reads the versions of the system libraries in the system
// directory. S_OK with version 0 and an empty text when neither finds a release; E_FAIL
// when both routes fail.
HRESULT GetDXVersion(DWORD& version, std::string& text);

// The file route over the libraries in directory ("ddraw.dll", "d3d8.dll", "d3d9.dll" ...):
// each library at least as new as a release's version gives that release, the last such
// test deciding. Versions compare part by part as numbers. A library's version is the
// platform's file version (win32/Version.h); a missing library or one without version is
// 0.0.0.0. Letter is ' ' for a release without one. Always S_OK.
HRESULT GetDXVersionFromFiles(std::u16string_view directory, DWORD& major, DWORD& minor, char& letter);
