// File version information of modules. Any thread may call these functions; no lock.
//
// A module's version on this platform is the numeric suffix of its shared object's real
// file name, the name that the library's installation gives the file after ".so." and
// that the soname and development links point to: libavcodec.so.59 and libavcodec.so
// resolve to libavcodec.so.59.37.100, version 59.37.100.0. Links are followed to the
// real file, which must be an ELF object. One to four parts, each a decimal number of
// at most 65535; missing parts are 0. A file whose real name has no such suffix (an
// executable, libfoo.so, libfoo.so.1.x) has no version information.
//
// The information block handed out by GetFileVersionInfo is this platform's own layout;
// VerQueryValue reads it. Only the root block "\" (the fixed information) exists.
#pragma once

#include "win32/Types.h"

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VOS_UNKNOWN = 0;
inline constexpr DWORD VFT_DLL = 2;

// The fixed file information: file and product versions as two 32-bit values each, the
// most significant holding parts 1 (high word) and 2, the least significant parts 3 and 4.
// The product version equals the file version; flags and date are 0.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the file's version information block in bytes; *handle (when given) is set
// to 0. 0 with the last error ERROR_FILE_NOT_FOUND when the file does not exist,
// ERROR_RESOURCE_TYPE_NOT_FOUND when it has no version, ERROR_INVALID_PARAMETER for a
// null name.
DWORD GetFileVersionInfoSize(LPCWSTR fileName, DWORD* handle);
// Writes the version information block into data (length bytes, at least the size given
// above). FALSE with the last error as GetFileVersionInfoSize, or ERROR_INSUFFICIENT_BUFFER
// when length is too small.
BOOL GetFileVersionInfo(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
// The value subBlock of a block from GetFileVersionInfo: for "\" the address of its
// VS_FIXEDFILEINFO and that record's size. FALSE for any other name, a null argument or a
// block that is not one of this function's.
BOOL VerQueryValue(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);
