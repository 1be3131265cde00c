/*
 * Checks how library versions are read and how a DirectX version is derived from them. The first
 * tests read versions from real and made-up libraries; the release table then feeds sets of such
 * libraries to GetDXVersionFromFiles. The remaining tests question the DxDiag provider, first the
 * platform's own and then a fake one registered in its place, to see when GetDXVersion believes
 * the provider and when it falls back to files. The registration is process-wide, so the fixture
 * puts the real provider back after its test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/DXVersion.h"
#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"
#include "win32/LastError.h"
#include "win32/SysInfo.h"
#include "win32/Unicode.h"
#include "win32/Version.h"

namespace fs = std::filesystem;
using kinetra::Utf16ToUtf8;
using kinetra::Utf8ToUtf16;

namespace {

// A fresh directory for one test or one table row, removed with its contents at the end of the
// scope.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "dxverXXXXXX").string();
    // mkdtemp writes the name it chose over the X's in pattern, so pattern is the path afterwards.
    // On failure the path stays empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDirectory() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. An empty
    // path means no directory was made, so there is nothing to remove.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Installs a library as this platform does: the real file carries the version in its
// name, the name looked up is a link to it.
void Install(const fs::path& dir, const std::string& name, const std::string& realName, bool elf = true) {
  // The literal is split after \x7F because a hex escape takes as many hex digits as follow, and
  // the E of ELF is one. The temporary stream closes at the end of this statement, so the file is
  // complete before it is linked.
  std::ofstream(dir / realName, std::ios::binary) << (elf ? "\x7F" "ELF\x02\x01\x01" : "#!/bin/sh\n");
  // The link's target is a bare file name, which resolves relative to the directory the link is
  // in.
  fs::create_symlink(realName, dir / name);
}

// Returns what the command prints, without trailing newlines and spaces. The exit status is not
// looked at: a command that fails silently gives an empty string, as does a failed popen.
std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The version's four parts through the platform's reader, or nothing.
std::vector<WORD> ReadVersion(const fs::path& file) {
  const std::u16string name = Utf8ToUtf16(file.string());
  // Starts at 1 so that the check below proves the call wrote a zero.
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSize(name.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  // Size 0 is the reader's way of saying that the file has no version.
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  EXPECT_TRUE(GetFileVersionInfo(name.c_str(), 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_TRUE(VerQueryValue(block.data(), u"\\", &value, &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // Each 32-bit half packs two parts, the earlier one in the high word. Version 59.37.100 gives
  // 0x003B0025 and 0x00640000, which unpack to 59, 37, 100 and 0.
  return {WORD(fixed->dwFileVersionMS >> 16), WORD(fixed->dwFileVersionMS), WORD(fixed->dwFileVersionLS >> 16),
          WORD(fixed->dwFileVersionLS)};
}

TEST(FileVersion, InstalledLibraryAgreesWithPkgConfig) {
  const std::string version = CommandOutput("pkg-config --modversion libavcodec 2>/dev/null");
  const std::string libdir = CommandOutput("pkg-config --variable=libdir libavcodec 2>/dev/null");
  // Without the library's development data there is nothing to compare with, so the test is
  // skipped and not failed.
  if (version.empty() || libdir.empty()) GTEST_SKIP() << "pkg-config does not know libavcodec";
  unsigned major = 0, minor = 0, micro = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro), 3) << version;
  // The development link and the soname link both lead to the versioned file.
  for (const char* name : {"libavcodec.so", "libavcodec.so.59"}) {
    const fs::path path = fs::path(libdir) / name;
    // Which of the two links exists depends on the installation, so an absent one is passed over.
    if (!fs::exists(path)) continue;
    // pkg-config reports three parts, so the fourth is expected to be zero.
    EXPECT_EQ(ReadVersion(path), (std::vector<WORD>{WORD(major), WORD(minor), WORD(micro), 0})) << path;
  }
}

TEST(FileVersion, FilesWithoutVersion) {
  TempDirectory dir;
  Install(dir.Path(), "script.so.1.2", "script.so.1.2.3", false);         // not an ELF object
  Install(dir.Path(), "wide.so", "libwide.so.1.65536", true);             // a part beyond 16 bits
  Install(dir.Path(), "five.so", "libfive.so.1.2.3.4.5", true);           // more than four parts
  Install(dir.Path(), "letters.so", "libletters.so.1.x", true);           // not a number
  Install(dir.Path(), "plain.so.2", "libplain.so", true);                 // no suffix on the real file
  // A link whose target doesn't exist, to tell a missing file from a file without a version.
  fs::create_symlink("missing.so.1.2", dir.Path() / "dangling.so");
  fs::create_directory(dir.Path() / "dir.so.1.2");
  // Files that exist but yield no version report a missing resource. A dangling link, a directory
  // and an absent name count as not found, even where the name itself looks like a version.
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {{"script.so.1.2", ERROR_RESOURCE_TYPE_NOT_FOUND}, {"wide.so", ERROR_RESOURCE_TYPE_NOT_FOUND},
               {"five.so", ERROR_RESOURCE_TYPE_NOT_FOUND},       {"letters.so", ERROR_RESOURCE_TYPE_NOT_FOUND},
               {"plain.so.2", ERROR_RESOURCE_TYPE_NOT_FOUND},    {"dangling.so", ERROR_FILE_NOT_FOUND},
               {"dir.so.1.2", ERROR_FILE_NOT_FOUND},             {"absent.so.1", ERROR_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    const std::u16string name = Utf8ToUtf16((dir.Path() / c.name).string());
    // Cleared before each call, so that an error left by the previous case can't satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSize(name.c_str(), nullptr), 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // A single number is enough for a version; the parts left out read as zero.
  Install(dir.Path(), "short.so", "libshort.so.7", true);
  EXPECT_EQ(ReadVersion(dir.Path() / "short.so"), (std::vector<WORD>{7, 0, 0, 0}));
  const std::u16string name = Utf8ToUtf16((dir.Path() / "short.so").string());
  // Smaller than the version block, so the call has to fail with an error and not deliver a
  // truncated block.
  BYTE small[8];
  EXPECT_FALSE(GetFileVersionInfo(name.c_str(), 0, sizeof small, small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  void* value = nullptr;
  UINT length = 0;
  // A block that GetFileVersionInfo didn't fill has to be refused.
  BYTE foreign[64] = {};
  EXPECT_FALSE(VerQueryValue(foreign, u"\\", &value, &length));
}

// One row: the libraries present and the release they should add up to. A blank letter means a
// release without one, and 0.0 means that none was recognised.
struct FilesCase {
  std::vector<std::pair<const char*, const char*>> libraries;  // name, version
  DWORD major, minor;
  char letter;
};

// Versions compare part by part as numbers: a build number of five digits in the last
// part does not outweigh a smaller third part.
TEST(GetDXVersionFromFiles, ReleaseTable) {
  const FilesCase cases[] = {
      {{}, 0, 0, ' '},
      {{{"ddraw.dll", "4.2.0.94"}}, 0, 0, ' '},
      {{{"ddraw.dll", "4.2.0.95"}}, 1, 0, ' '},
      {{{"ddraw.dll", "4.4.0.68"}, {"d3drg8x.dll", "4.4.0.70"}}, 3, 0, 'a'},
      {{{"ddraw.dll", "4.6.0.436"}}, 6, 1, ' '},
      {{{"ddraw.dll", "4.6.0.436"}, {"dplayx.dll", "4.6.3.518"}}, 6, 1, 'a'},
      {{{"ddraw.dll", "4.6.0.436"}, {"dplayx.dll", "4.6.2.10000"}}, 6, 1, ' '},
      {{{"ddraw.dll", "4.7.0.700"}, {"dinput.dll", "4.7.0.716"}}, 7, 0, 'a'},
      {{{"ddraw.dll", "5.3.2600.2180"}}, 8, 0, ' '},
      {{{"ddraw.dll", "5.1.2258.399"}}, 7, 0, ' '},
      {{{"ddraw.dll", "5.1.2600.0"}, {"d3d8.dll", "5.1.2600.10000"}}, 8, 1, 'a'},
      {{{"ddraw.dll", "5.1.2600.0"}, {"d3d8.dll", "5.1.2599.10000"}}, 8, 0, ' '},
      {{{"ddraw.dll", "4.8.0.400"}, {"d3d8.dll", "4.8.1.881"}}, 8, 1, ' '},
      {{{"d3d8.dll", "5.1.2600.881"}, {"mpg2splt.ax", "6.3.1.885"}}, 8, 1, 'b'},
      {{{"d3d8.dll", "5.1.2600.881"}, {"mpg2splt.ax", "6.3.0.10885"}}, 8, 1, ' '},
      {{{"dpnet.dll", "5.2.3677.134"}}, 8, 2, ' '},
      {{{"dpnet.dll", "5.2.3676.13400"}}, 0, 0, ' '},
      {{{"ddraw.dll", "4.9.0.904"}, {"d3d9.dll", "4.9.0.902"}}, 9, 0, 'b'},
      {{{"ddraw.dll", "5.3.2600.2180"}, {"d3d8.dll", "5.3.2600.2180"}, {"dpnet.dll", "5.3.2600.2180"},
        {"d3d9.dll", "5.3.2600.2180"}},
       9, 0, 'b'},
      {{{"d3d9.dll", "5.3.0.901"}}, 9, 0, 'a'},
      {{{"d3d9.dll", "4.9.0.10900"}}, 9, 0, 'b'},
      // A later numbering than 5 takes the thresholds of 5.
      {{{"ddraw.dll", "6.0.6000.16386"}}, 8, 0, ' '},
  };
  for (const FilesCase& c : cases) {
    // A new directory for each row, so libraries of an earlier row can't add to the result.
    TempDirectory dir;
    std::string label;
    for (const auto& [name, version] : c.libraries) {
      Install(dir.Path(), name, std::string("lib") + name + ".so." + version);
      label += std::string(name) + " " + version + "; ";
    }
    // No row expects these values, so an output left unwritten shows up as a failure.
    DWORD major = 99, minor = 99;
    char letter = 'x';
    EXPECT_EQ(GetDXVersionFromFiles(Utf8ToUtf16(dir.Path().string() + "/"), major, minor, letter), S_OK);
    EXPECT_EQ(major, c.major) << label;
    EXPECT_EQ(minor, c.minor) << label;
    EXPECT_EQ(letter, c.letter) << label;
  }
}

TEST(DxDiagProvider, AnswersThisPlatform) {
  ComPtr<IDxDiagProvider> provider;
  ASSERT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                             provider.AsOut()),
            S_OK);
  ComPtr<IDxDiagContainer> root;
  // The provider has to be initialised before it gives out containers; the same call succeeds
  // after Initialize further down.
  EXPECT_EQ(provider->GetRootContainer(&root), CO_E_NOTINITIALIZED);
  DXDIAG_INIT_PARAMS params{};
  params.dwSize = 16;  // the size on a 32-bit build
  params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
  EXPECT_EQ(provider->Initialize(&params), E_INVALIDARG);
  // The size is right now and the header version wrong, so the two checks are tested one at a
  // time.
  params.dwSize = sizeof params;
  params.dwDxDiagHeaderVersion = 110;
  EXPECT_EQ(provider->Initialize(&params), E_INVALIDARG);
  params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
  ASSERT_EQ(provider->Initialize(&params), S_OK);
  ASSERT_EQ(provider->GetRootContainer(&root), S_OK);

  DWORD count = 0;
  ASSERT_EQ(root->GetNumberOfChildContainers(&count), S_OK);
  ASSERT_EQ(count, 1u);
  WCHAR name[32];
  ASSERT_EQ(root->EnumChildContainerNames(0, name, 32), S_OK);
  EXPECT_EQ(std::u16string(name), u"DxDiag_SystemInfo");
  // The name has 17 characters and needs room for 18 with its terminator, so this buffer is one
  // short.
  EXPECT_EQ(root->EnumChildContainerNames(0, name, 17), DXDIAG_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(root->EnumChildContainerNames(1, name, 32), E_INVALIDARG);
  ComPtr<IDxDiagContainer> missing;
  // A path into a child that doesn't exist fails as a whole and leaves the output null.
  EXPECT_EQ(root->GetChildContainer(u"DxDiag_SystemInfo.Nothing", &missing), E_INVALIDARG);
  EXPECT_EQ(missing.Get(), nullptr);

  ComPtr<IDxDiagContainer> system;
  ASSERT_EQ(root->GetChildContainer(u"DxDiag_SystemInfo", &system), S_OK);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(system->GetProp(u"dwDirectXVersionMajor", &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 9u);
  ASSERT_EQ(system->GetProp(u"szDirectXVersionLetter", &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"c");
  ASSERT_EQ(system->GetProp(u"szOSEnglish", &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The property is compared with the system name, release and machine type that uname prints.
  EXPECT_EQ(Utf16ToUtf8(value.bstrVal), CommandOutput("uname -s -r -m"));
  VariantClear(&value);
  EXPECT_EQ(system->GetProp(u"dwNothing", &value), E_INVALIDARG);
  ASSERT_EQ(system->GetNumberOfProps(&count), S_OK);
  // Every name the container lists has to be readable through GetProp and fit into 32 characters.
  for (DWORD i = 0; i < count; ++i) {
    ASSERT_EQ(system->EnumPropNames(i, name, 32), S_OK);
    EXPECT_EQ(system->GetProp(name, &value), S_OK) << Utf16ToUtf8(name);
    VariantClear(&value);
  }
}

TEST(GetDXVersion, ThisPlatform) {
  DWORD version = 0;
  std::string text;
  ASSERT_EQ(GetDXVersion(version, text), S_OK);
  // The major version is in the high word, the minor in the second byte and the letter's place in
  // the alphabet in the lowest: 9, 0 and c as 3 give 0x00090003.
  EXPECT_EQ(version, 0x00090003u);
  EXPECT_EQ(text, "9.0c");
}

// A stand-in provider answering what the current case says.
struct Answer {
  // Whether the property exists at all. The values are fixed in GetProp: 8 for the major version
  // and 1 for the minor.
  bool major, minor;
  const char16_t* letter;  // null: no letter property
};
// Global because the COM runtime creates the fake through a plain function, which leaves no way to
// hand it the case.
Answer gAnswer;

// Plays both the root container and its one named child, and reads gAnswer at the time of the
// query, so a case takes effect without a new registration.
class FakeSystemInfo final : public kinetra::ComObject<IDxDiagContainer> {
 public:
  HRESULT GetNumberOfChildContainers(DWORD* count) override { return *count = 0, S_OK; }
  HRESULT EnumChildContainerNames(DWORD, LPWSTR, DWORD) override { return E_INVALIDARG; }
  HRESULT GetChildContainer(LPCWSTR name, IDxDiagContainer** child) override {
    if (std::u16string_view(name) != u"DxDiag_SystemInfo") return E_INVALIDARG;
    // Returns this same object as the child, with a reference added for the caller.
    return QueryInterface(IID_IDxDiagContainer, reinterpret_cast<void**>(child));
  }
  HRESULT GetNumberOfProps(DWORD* count) override { return *count = 0, S_OK; }
  HRESULT EnumPropNames(DWORD, LPWSTR, DWORD) override { return E_INVALIDARG; }
  HRESULT GetProp(LPCWSTR name, VARIANT* value) override {
    // Frees what the caller's variant held before it is overwritten, so the caller has to pass an
    // initialised one.
    VariantClear(value);
    const std::u16string_view prop(name);
    if ((prop == u"dwDirectXVersionMajor" && gAnswer.major) || (prop == u"dwDirectXVersionMinor" && gAnswer.minor)) {
      value->vt = VT_UI4;
      value->ulVal = prop == u"dwDirectXVersionMajor" ? 8 : 1;
      return S_OK;
    }
    if (prop == u"szDirectXVersionLetter" && gAnswer.letter) {
      value->vt = VT_BSTR;
      // The string passes to the caller, who frees it by clearing the variant.
      value->bstrVal = SysAllocString(gAnswer.letter);
      return S_OK;
    }
    return E_INVALIDARG;
  }
};

class FakeProvider final : public kinetra::ComObject<IDxDiagProvider> {
 public:
  // The local pointer's reference ends with the function, so the object lives on through the one
  // QueryInterface gives the caller.
  static HRESULT Create(REFIID riid, void** ppv) {
    ComPtr<FakeProvider> provider = kinetra::MakeComObject<FakeProvider>();
    return provider->QueryInterface(riid, ppv);
  }
  // Accepts just the full structure size with the matching header version, so a GetDXVersion that
  // fills in either wrongly would not get the fake's answers.
  HRESULT Initialize(DXDIAG_INIT_PARAMS* params) override {
    return params->dwSize == sizeof *params && params->dwDxDiagHeaderVersion == DXDIAG_DX9_SDK_VERSION ? S_OK
                                                                                                      : E_INVALIDARG;
  }
  HRESULT GetRootContainer(IDxDiagContainer** root) override {
    *root = new FakeSystemInfo;
    return S_OK;
  }
};

class GetDXVersionWithProvider : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so later tests in the process get the real provider again.
  void TearDown() override {
    CoRegisterBuiltinClass(CLSID_DxDiagProvider, &kinetra::BuiltinClassObject<&kinetra::CreateDxDiagProvider>);
  }
};

TEST_F(GetDXVersionWithProvider, AnswersAndFallBack) {
  CoRegisterBuiltinClass(CLSID_DxDiagProvider, &kinetra::BuiltinClassObject<&FakeProvider::Create>);
  // The letter's number goes into the lowest byte: b is 2, so 8.1b gives 0x00080102. A capital B
  // stays in the text but adds nothing to the number, and an empty letter counts as present.
  const struct {
    Answer answer;
    DWORD version;
    const char* text;
  } cases[] = {
      {{true, true, u""}, 0x00080100, "8.1"},
      {{true, true, u"b"}, 0x00080102, "8.1b"},
      {{true, true, u"B"}, 0x00080100, "8.1B"},
      // Without all three the system files decide: the platform's library directory has
      // none of them, so no release.
      {{true, true, nullptr}, 0, ""},
      {{false, true, u"a"}, 0, ""},
  };
  for (const auto& c : cases) {
    gAnswer = c.answer;
    // Both outputs start with values that no case expects, which shows that they are reset even
    // when no release is found.
    DWORD version = 1;
    std::string text = "x";
    EXPECT_EQ(GetDXVersion(version, text), S_OK) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
    EXPECT_EQ(text, c.text);
  }
  // With no provider registered under the class, GetDXVersion has to fall back to the files as
  // well, and finding no release there still counts as success.
  CoRegisterBuiltinClass(CLSID_DxDiagProvider, nullptr);
  DWORD version = 1;
  std::string text = "x";
  EXPECT_EQ(GetDXVersion(version, text), S_OK);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(text, "");
}

TEST(GetSystemDirectory, PlatformLibraries) {
  // With no buffer the call returns the size needed, terminator included. A successful call
  // returns the length without it, so a path of 8 characters gives 9 here and 8 below.
  const UINT needed = GetSystemDirectory(nullptr, 0);
  ASSERT_GT(needed, 1u);
  std::u16string directory(needed, u'\0');
  ASSERT_EQ(GetSystemDirectory(directory.data(), needed), needed - 1);
  // Drops the terminator that the call wrote into the string, which would otherwise become part of
  // the path.
  directory.resize(needed - 1);
  EXPECT_TRUE(fs::exists(fs::path(Utf16ToUtf8(directory)) / "libkinetra_win32.so"));
  // One character too few: the call reports the needed size again, which is how a caller tells
  // this from success.
  EXPECT_EQ(GetSystemDirectory(directory.data(), needed - 1), needed);
}

}  // namespace
