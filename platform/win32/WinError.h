// Result codes and Win32 error codes with the platform's published values, each defined once.
#pragma once

#include "win32/Types.h"

// Tests only the sign bit, so S_FALSE and the MK_S_ and STG_S_ codes count as success too. Compare
// with S_OK where the difference matters.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Packs severity into bit 31, facility from bit 16 and code into the low 16 bits: (1,
// FACILITY_ITF, 0x200) gives 0x80040200. The arguments are not masked, so a code above 0xFFFF
// would spill into the facility.
constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
// The facility is lost: STG_E_FILENOTFOUND and a converted ERROR_FILE_NOT_FOUND both give 2. Check
// HRESULT_FACILITY before reading the result as a Win32 code.
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }
// The mask keeps 13 bits and so drops the severity and the two bits below it: 0x80070005 gives 7.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFF; }

// Codes in this facility are defined by the interface that returns them, so one value can mean
// different things from different interfaces.
inline constexpr uint32_t FACILITY_ITF = 4;
// The facility that HRESULT_FROM_WIN32 puts on a converted error code.
inline constexpr uint32_t FACILITY_WIN32 = 7;

// Win32 error codes (GetLastError).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
// The version functions also report this for a path that exists but is not a regular file, such as
// a directory.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Not the same code as ERROR_OUTOFMEMORY: converted to an HRESULT this one is 0x80070008, which
// does not equal E_OUTOFMEMORY.
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
// Separate from ERROR_ALREADY_EXISTS (183), so a test for one does not catch the other.
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
// GetFileVersionInfo gives this for a null buffer as well as for a short one.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
// Also serves as a thread's exit code, when an exception escapes the procedure given to
// CreateThread.
inline constexpr DWORD ERROR_UNHANDLED_EXCEPTION = 574;
// The same number as STILL_ACTIVE in Thread.h; only the call that produced a 259 tells whether it
// is an error or an exit code.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
// The version functions use this for a file that exists but has no version suffix in its real name
// or is not an ELF object.
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
// Socket errors, in the Win32 facility as well.
inline constexpr DWORD WSAEADDRINUSE = 10048;
// Being in the Win32 facility, it converts like the others: 10057 is 0x2749, so the HRESULT is
// 0x80072749.
inline constexpr DWORD WSAENOTCONN = 10057;

// Turns a GetLastError value into an HRESULT: ERROR_ACCESS_DENIED (5) becomes 0x80070005, the
// value of E_ACCESSDENIED. Do not pass it a success HRESULT other than S_OK: S_FALSE would come
// out as the failure 0x80070001.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  // Zero stays S_OK, and a value with bit 31 set is taken to be a failure HRESULT already and
  // passes unchanged, so converting twice does no harm. Other values keep only their low 16 bits.
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                          : static_cast<HRESULT>((code & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Generic result codes.
inline constexpr HRESULT S_OK = 0;
// A success code although it is not zero: SUCCEEDED is true for it, while a comparison with S_OK
// is not.
inline constexpr HRESULT S_FALSE = 1;
// The literal does not fit a signed 32-bit integer. The cast keeps its bits and makes it negative,
// here -2147418113, which is what FAILED looks for.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
// This and the next three are Win32 errors in HRESULT form, equal to HRESULT_FROM_WIN32 of 5, 6,
// 14 and 87.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// Has bit 31 set, so FAILED is true for it; code that treats pending as a normal state must test
// for it first.
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);

// COM runtime.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
// In FACILITY_ITF, as are the other class, registration, moniker and OLE codes below, apart from
// RPC_E_CHANGED_MODE.
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
inline constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4);
// Facility 1, unlike its neighbours, so a test for FACILITY_ITF misses it.
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3);
inline constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5);
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4);
// Bit 31 is clear in this code and the next, so FAILED does not see them; a caller that cares must
// compare with the exact value.
inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = static_cast<HRESULT>(0x000401E7);
inline constexpr HRESULT MK_S_REDUCED_TO_SELF = static_cast<HRESULT>(0x000401E2);
inline constexpr HRESULT MK_E_NOTBOUND = static_cast<HRESULT>(0x800401E9);
inline constexpr HRESULT OLE_E_BLANK = static_cast<HRESULT>(0x80040007);
// The DISP_E_ codes have facility 2 and small code numbers; this one has code 5, which is
// unrelated to ERROR_ACCESS_DENIED.
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
// The type library codes share facility 2 with DISP_E_, but their code part has its top bit set:
// HRESULT_CODE gives 0x802B here.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

// Structured storage.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
// Storage errors have facility 3, and many low ones reuse the Win32 number: this is 2, as in
// ERROR_FILE_NOT_FOUND. The full values still differ, 0x80030002 against 0x80070002, so compare
// with the constant of the right family.
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
inline constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013);
inline constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021);
// Code 0x50 is 80, the number of ERROR_FILE_EXISTS, not of ERROR_ALREADY_EXISTS.
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057);
// Code 0x70 is 112, the number of ERROR_DISK_FULL.
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FD);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
inline constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100);
inline constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101);
inline constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103);
inline constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104);
inline constexpr HRESULT STG_E_OLDDLL = static_cast<HRESULT>(0x80030105);
inline constexpr HRESULT STG_E_SHAREREQUIRED = static_cast<HRESULT>(0x80030106);
inline constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = static_cast<HRESULT>(0x80030107);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109);
// The one success code of the storage group: facility 3 with bit 31 clear, so SUCCEEDED is true
// for it.
inline constexpr HRESULT STG_S_CONVERTED = static_cast<HRESULT>(0x00030200);
