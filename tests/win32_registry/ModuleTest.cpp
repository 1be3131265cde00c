// Loading shared objects, looking up their symbols and naming their files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "win32/LastError.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

// Loads a small test library and checks its handle, symbols, reference count and file name, then
// does the same kind of lookup for the running executable and the platform library. Paths go in as
// UTF-16 and are compared with the names the module functions report. Each successful load takes a
// reference that the test gives back with FreeLibrary, and the library's functions may be called
// only while one is left.
const std::string kModulePath = KINETRA_TEST_MODULE;

std::u16string Wide(const std::string& s) { return kinetra::Utf8ToUtf16(s); }

std::u16string FileName(HMODULE module) {
  WCHAR buffer[4096];
  const DWORD length = GetModuleFileName(module, buffer, 4096);
  EXPECT_GT(length, 0u);
  // A truncated name returns the full buffer size, so a smaller length shows that the whole path
  // fitted.
  EXPECT_LT(length, 4096u);
  return std::u16string(buffer, length);
}

int ExecutableMarker() { return 7; }

TEST(Module, LoadLookUpNameAndFree) {
  // Canonical, because the path is later compared letter by letter with the one reported for the
  // module.
  const std::u16string path = Wide(std::filesystem::canonical(kModulePath).string());
  HMODULE module = LoadLibrary(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibrary(path.c_str()), module);  // a second reference on the same object

  using Answer = int (*)();
  const auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "KinetraTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchSymbol"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_EQ(GetModuleHandleFromAddress(reinterpret_cast<const void*>(answer)), module);
  EXPECT_EQ(GetModuleHandle(path.c_str()), module);
  EXPECT_EQ(FileName(module), path);

  // Two loads need two frees. The first leaves the code mapped, so the function pointer still
  // works; after the second it must not be called.
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(answer(), 42);  // still loaded: one reference is left
  EXPECT_EQ(FreeLibrary(module), TRUE);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandle(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, PathWithNonAsciiCharacters) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kinetra-m\u00f3dulo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "\u00fcber \u4e2d.so";
  std::filesystem::copy_file(kModulePath, copy, std::filesystem::copy_options::overwrite_existing);
  const std::u16string path = Wide(copy.string());
  HMODULE module = LoadLibrary(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "KinetraTestModuleAnswer"), nullptr);
  EXPECT_EQ(FileName(module), path);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  std::filesystem::remove_all(dir);
}

TEST(Module, FailuresSetTheLastError) {
  SetLastError(0);
  // An absolute path and, below, a bare name that has to be searched for both end in the same
  // error.
  EXPECT_EQ(LoadLibrary(u"/nonexistent/kinetra-missing.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(LoadLibrary(u"kinetra-no-such-library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(GetModuleHandleFromAddress(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ExecutableAndPlatformLibrary) {
  const std::u16string exe = Wide(std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(FileName(nullptr), exe);
  // The address of a function defined in this program leads to the handle that a null name also
  // gives.
  HMODULE self = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&ExecutableMarker));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self, GetModuleHandle(nullptr));
  EXPECT_EQ(FileName(self), exe);

  // This function lives in the platform's shared library, so its address must lead to a different
  // module.
  HMODULE platform = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&RegOpenKeyEx));
  ASSERT_NE(platform, nullptr);
  EXPECT_NE(platform, self);
  EXPECT_TRUE(FileName(platform).ends_with(u"/libkinetra_win32.so"));
}

TEST(Module, FileNameTruncatesToTheBuffer) {
  const std::u16string exe = FileName(nullptr);
  // The path must be longer than 4 for the small buffer below to truncate it.
  ASSERT_GT(exe.size(), 4u);
  WCHAR buffer[64];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  SetLastError(0);
  EXPECT_EQ(GetModuleFileName(nullptr, buffer, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Truncation keeps room for the NUL: a size of 4 holds three characters and the NUL, yet the
  // call returns 4.
  EXPECT_EQ(std::u16string(buffer, 4), exe.substr(0, 3) + u'\0');
  EXPECT_EQ(buffer[4], u'#');

  const DWORD exact = static_cast<DWORD>(exe.size());
  std::vector<WCHAR> small(exact);
  // The return value equals the path length here and also in the call that fits, so only the last
  // error tells truncation from success.
  EXPECT_EQ(GetModuleFileName(nullptr, small.data(), exact), exact);  // no room for the NUL
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<WCHAR> fits(exact + 1);
  // Cleared so the check below can show that a successful call leaves no error behind.
  SetLastError(0);
  EXPECT_EQ(GetModuleFileName(nullptr, fits.data(), exact + 1), exact);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(std::u16string(fits.data()), exe);

  EXPECT_EQ(GetModuleFileName(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
