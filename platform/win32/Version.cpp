/*
 * Derives a module's version from its resolved file name and hands it out as a tagged block of
 * fixed information. Both file functions go through VersionOfFile, which follows links, parses the
 * name and checks the file's first bytes. A caller asks for the size, has the block written into
 * its own buffer, then reads it with VerQueryValue, which accepts only blocks carrying the
 * expected size and tag.
 */
#include "win32/Version.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "win32/LastError.h"
#include "win32/Unicode.h"

namespace {

// The block handed out: a tag that VerQueryValue checks, then the fixed information.
struct VersionBlock {
  // Set to the size of the whole block, header included, and compared again by VerQueryValue.
  DWORD size;
  DWORD tag;
  VS_FIXEDFILEINFO fixed;
};
constexpr DWORD kBlockTag = 0x4E535256;  // "VRSN"

using Parts = std::array<WORD, 4>;

// The parts of the version suffix after the last ".so." of a file name.
std::optional<Parts> VersionOfName(const std::string& name) {
  const size_t so = name.rfind(".so.");
  if (so == std::string::npos) return std::nullopt;
  Parts parts{};
  size_t count = 0;
  size_t pos = so + 4;
  while (true) {
    // A fifth part makes the whole name unversioned rather than being dropped.
    if (count == parts.size()) return std::nullopt;
    DWORD value = 0;
    const size_t start = pos;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') {
      value = value * 10 + DWORD(name[pos] - '0');
      // Checked after each digit, so value never passes 655359 and cannot overflow however long
      // the number is.
      if (value > 0xFFFF) return std::nullopt;
      ++pos;
    }
    // No digit was read: an empty part, as in "1..2" or after a trailing dot, or a letter.
    if (pos == start) return std::nullopt;
    parts[count++] = WORD(value);
    if (pos == name.size()) return parts;
    if (name[pos] != '.') return std::nullopt;
    ++pos;
  }
}

bool IsElfObject(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes fails the read. The literal is split because the E would
  // otherwise be taken as a further hex digit of the escape.
  return in.read(magic, sizeof magic) && std::memcmp(magic, "\x7F" "ELF", sizeof magic) == 0;
}

// The version of the named file, or nullopt with the last error set.
std::optional<Parts> VersionOfFile(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::error_code ec;
  // The error_code overload reports a missing file or a link loop through ec instead of throwing.
  const std::filesystem::path real = std::filesystem::canonical(kinetra::Utf16ToUtf8(fileName), ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<Parts> parts = VersionOfName(real.filename().string());
  // The name is tested first, so a file without a version suffix is not opened.
  if (!parts || !IsElfObject(real)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  return parts;
}

}  // namespace

DWORD GetFileVersionInfoSize(LPCWSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  return VersionOfFile(fileName) ? DWORD(sizeof(VersionBlock)) : 0;
}

BOOL GetFileVersionInfo(LPCWSTR fileName, DWORD, DWORD length, void* data) {
  // The file is examined again here, before the buffer, so a missing file is reported even when
  // the buffer is also too small.
  const std::optional<Parts> parts = VersionOfFile(fileName);
  if (!parts) return FALSE;
  if (!data || length < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Zeroed so that the flags, subtype and dates not set below are 0. data is written only at the
  // end, so it stays untouched on failure.
  VersionBlock block{};
  block.size = sizeof(VersionBlock);
  block.tag = kBlockTag;
  VS_FIXEDFILEINFO& f = block.fixed;
  f.dwSignature = VS_FFI_SIGNATURE;
  f.dwStrucVersion = VS_FFI_STRUCVERSION;
  // For 59.37.100 this is 0x003B0025 and the low half 0x00640000.
  f.dwFileVersionMS = DWORD((*parts)[0]) << 16 | (*parts)[1];
  f.dwFileVersionLS = DWORD((*parts)[2]) << 16 | (*parts)[3];
  f.dwProductVersionMS = f.dwFileVersionMS;
  f.dwProductVersionLS = f.dwFileVersionLS;
  f.dwFileOS = VOS_UNKNOWN;
  f.dwFileType = VFT_DLL;
  std::memcpy(data, &block, sizeof block);
  return TRUE;
}

BOOL VerQueryValue(const void* block, LPCWSTR subBlock, void** buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  if (std::u16string_view(subBlock) != u"\\") return FALSE;
  VersionBlock header;
  // Copies only the 8 header bytes. There is no length argument, so the block must have at least
  // that many readable bytes.
  std::memcpy(&header, block, offsetof(VersionBlock, fixed));
  if (header.size != sizeof(VersionBlock) || header.tag != kBlockTag) return FALSE;
  *buffer = const_cast<char*>(static_cast<const char*>(block)) + offsetof(VersionBlock, fixed);
  *length = sizeof(VS_FIXEDFILEINFO);
  // The result points into the caller's block, so it lasts only as long as that memory and must
  // not be freed separately.
  return TRUE;
}
