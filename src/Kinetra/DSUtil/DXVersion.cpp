/*
 * Works out which DirectX release is installed and returns it as a packed number and a text.
 * GetDXVersion asks the DxDiag COM provider first and, when the answer is incomplete, reads the
 * file versions of a set of system libraries and runs them through a table of release thresholds.
 * A later matching row overrides an earlier one, so the order of the table is part of the logic.
 * The two routes share only the three output values, which the file route resets before it starts.
 */
#include "Kinetra/DSUtil/DXVersion.h"

#include <array>
#include <cstdio>
#include <vector>

#include "com/Com.h"
#include "com/Variant.h"
#include "win32/SysInfo.h"
#include "win32/Version.h"

namespace {

using TFileVersion = std::array<WORD, 4>;

// The file version of the named file; all zero without one.
TFileVersion GetFileVersion(const std::u16string& path) {
  const DWORD size = GetFileVersionInfoSize(path.c_str(), nullptr);
  // The all-zero result is lower than each threshold in kReleaseTests, so an absent library
  // matches no row.
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  void* value = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfo(path.c_str(), 0, size, block.data()) ||
      !VerQueryValue(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return {};
  // fixed points into block, so the parts are copied out before block goes away. Each DWORD packs
  // two parts: 0x00040009 gives 4 and 9.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  return {WORD(fixed->dwFileVersionMS >> 16), WORD(fixed->dwFileVersionMS & 0xFFFF),
          WORD(fixed->dwFileVersionLS >> 16), WORD(fixed->dwFileVersionLS & 0xFFFF)};
}

// The values index both kLibraryNames and the versions array in GetDXVersionFromFiles, so a new
// library needs its name at the same position and its enumerator before slCount.
enum TSystemLibrary { slDDraw, slD3DRM, slDPlayX, slDInput, slD3D8, slMpeg2Splitter, slDPNet, slD3D9, slCount };

constexpr const char16_t* kLibraryNames[slCount] = {u"ddraw.dll", u"d3drg8x.dll", u"dplayx.dll", u"dinput.dll",
                                                    u"d3d8.dll",  u"mpg2splt.ax", u"dpnet.dll",  u"d3d9.dll"};

// A release and the library version that first shipped it. A test with two thresholds
// takes the first for a library of major part 4 (and below) and the second for the
// later numbering that starts at 5.
struct TReleaseTest {
  TSystemLibrary library;
  TFileVersion threshold;
  TFileVersion laterThreshold;
  DWORD major, minor;
  char letter;
};

// Marks a row that has a single threshold; Holds then uses threshold whatever the library's major
// part is.
constexpr TFileVersion kNone{};

// Rows run from the oldest release to the newest because the last one that holds decides. A new
// row belongs at its release's place, not simply at the end.
constexpr TReleaseTest kReleaseTests[] = {
    {slDDraw, {4, 2, 0, 95}, kNone, 1, 0, ' '},
    {slDDraw, {4, 3, 0, 1096}, kNone, 2, 0, ' '},
    {slDDraw, {4, 4, 0, 68}, kNone, 3, 0, ' '},
    {slD3DRM, {4, 4, 0, 70}, kNone, 3, 0, 'a'},
    {slDDraw, {4, 5, 0, 155}, kNone, 5, 0, ' '},
    {slDDraw, {4, 6, 0, 318}, kNone, 6, 0, ' '},
    {slDDraw, {4, 6, 0, 436}, kNone, 6, 1, ' '},
    {slDPlayX, {4, 6, 3, 518}, kNone, 6, 1, 'a'},
    {slDDraw, {4, 7, 0, 700}, kNone, 7, 0, ' '},
    {slDInput, {4, 7, 0, 716}, kNone, 7, 0, 'a'},
    {slDDraw, {4, 8, 0, 400}, {5, 1, 2258, 400}, 8, 0, ' '},
    {slD3D8, {4, 8, 1, 881}, {5, 1, 2600, 881}, 8, 1, ' '},
    {slD3D8, {4, 8, 1, 901}, {5, 1, 2600, 901}, 8, 1, 'a'},
    {slMpeg2Splitter, {6, 3, 1, 885}, kNone, 8, 1, 'b'},
    {slDPNet, {4, 9, 0, 134}, {5, 2, 3677, 134}, 8, 2, ' '},
    {slD3D9, {4, 9, 0, 900}, {5, 3, 0, 900}, 9, 0, ' '},
    {slD3D9, {4, 9, 0, 901}, {5, 3, 0, 901}, 9, 0, 'a'},
    {slD3D9, {4, 9, 0, 902}, {5, 3, 0, 902}, 9, 0, 'b'},
};

bool Holds(const TReleaseTest& test, const TFileVersion& version) {
  const bool later = test.laterThreshold != kNone && version[0] >= 5;
  return version >= (later ? test.laterThreshold : test.threshold);
}

// Reads major, minor and letter from the diagnostics provider; E_FAIL unless all three
// were read (the values read before a failure stay).
HRESULT GetDXVersionFromDiagnostics(DWORD& major, DWORD& minor, char& letter) {
  // Only a successful CoInitialize, S_FALSE included, may be balanced by CoUninitialize. It fails
  // when the thread already runs under another threading model, and then the uninitialise below is
  // skipped.
  const bool comStarted = SUCCEEDED(CoInitialize(nullptr));
  bool gotMajor = false, gotMinor = false, gotLetter = false;
  {
    // These pointers live in an inner block so that they are released before CoUninitialize runs.
    ComPtr<IDxDiagProvider> provider;
    ComPtr<IDxDiagContainer> root, system;
    DXDIAG_INIT_PARAMS params{};
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    params.bAllowWHQLChecks = FALSE;
    if (SUCCEEDED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                   provider.AsOut())) &&
        SUCCEEDED(provider->Initialize(&params)) && SUCCEEDED(provider->GetRootContainer(&root)) &&
        SUCCEEDED(root->GetChildContainer(u"DxDiag_SystemInfo", &system))) {
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(system->GetProp(u"dwDirectXVersionMajor", &value)) && value.vt == VT_UI4) {
        major = value.ulVal;
        gotMajor = true;
      }
      // Frees what the variant holds and empties it before the next GetProp reuses it.
      VariantClear(&value);
      if (SUCCEEDED(system->GetProp(u"dwDirectXVersionMinor", &value)) && value.vt == VT_UI4) {
        minor = value.ulVal;
        gotMinor = true;
      }
      VariantClear(&value);
      if (SUCCEEDED(system->GetProp(u"szDirectXVersionLetter", &value)) && value.vt == VT_BSTR) {
        const char16_t first = value.bstrVal ? value.bstrVal[0] : u'\0';
        // An empty string becomes the blank that stands for no letter. A character outside ASCII
        // becomes '?', which shows in the text but adds nothing to the packed number.
        letter = first == u'\0' ? ' ' : first < 0x80 ? char(first) : '?';
        gotLetter = true;
      }
      VariantClear(&value);
    }
  }
  if (comStarted) CoUninitialize();
  return gotMajor && gotMinor && gotLetter ? S_OK : E_FAIL;
}

}  // namespace

HRESULT GetDXVersionFromFiles(std::u16string_view directory, DWORD& major, DWORD& minor, char& letter) {
  major = 0;
  minor = 0;
  letter = ' ';
  std::u16string prefix(directory);
  if (prefix.empty() || prefix.back() != u'/') prefix += u'/';
  std::array<TFileVersion, slCount> versions;
  for (int i = 0; i < slCount; ++i) versions[i] = GetFileVersion(prefix + kLibraryNames[i]);
  for (const TReleaseTest& test : kReleaseTests) {
    if (!Holds(test, versions[test.library])) continue;
    major = test.major;
    minor = test.minor;
    letter = test.letter;
  }
  return S_OK;
}

HRESULT GetDXVersion(DWORD& version, std::string& text) {
  version = 0;
  text.clear();
  DWORD major = 0, minor = 0;
  char letter = ' ';
  // The provider may have set some of the three values before failing; the file route overwrites
  // them all, so the two sources never mix.
  if (GetDXVersionFromDiagnostics(major, minor, letter) == E_FAIL) {
    // Without a buffer the call returns the size including the terminating NUL, while the second
    // call returns the length without it. A result of needed or more therefore means the path did
    // not fit.
    const UINT needed = GetSystemDirectory(nullptr, 0);
    if (needed == 0) return E_FAIL;
    std::u16string directory(needed, u'\0');
    const UINT length = GetSystemDirectory(directory.data(), needed);
    if (length == 0 || length >= needed) return E_FAIL;
    directory.resize(length);
    GetDXVersionFromFiles(directory, major, minor, letter);
  }
  // For 8.1b the letter number is 98 - 96 = 2 and the version (8 * 256 + 1) * 256 + 2 =
  // 0x00080102.
  const DWORD letterNumber = letter >= 'a' && letter <= 'z' ? DWORD(letter - 96) : 0;
  version = ((major * 256 + minor) * 256) + letterNumber;
  if (version == 0) return S_OK;
  char buffer[64];
  if (letter == ' ')
    std::snprintf(buffer, sizeof buffer, "%u.%u", major, minor);
  else
    std::snprintf(buffer, sizeof buffer, "%u.%u%c", major, minor, letter);
  text = buffer;
  return S_OK;
}
