/*
 * Checks how DirectShow result codes turn into exceptions and text. CheckDSError lets non-negative
 * codes through and throws on negative ones; its message is the text from GetErrorString followed
 * by the code in hex. The remaining tests cover the exception classes, the conversion of the
 * thread's last error into a result code, and AMGetErrorText, which writes into a caller's buffer
 * of limited size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Kinetra/DSUtil/DSUtil.h"
#include "dshow/Errors.h"
#include "win32/LastError.h"

namespace {

// Builds the end of the expected message: "80004005" gives " ($80004005).", 13 characters with the
// leading space.
std::string Tail(const char* hex) { return std::string(" ($") + hex + ")."; }

TEST(CheckDSError, ReturnsNonNegativeCodesUnchanged) {
  // 0x7FFFFFFF is the largest value with the sign bit clear, so it marks the upper edge of the
  // codes that must not throw.
  for (HRESULT hr : {S_OK, S_FALSE, VFW_S_STATE_INTERMEDIATE, VFW_S_NO_MORE_ITEMS, HRESULT{0x7FFFFFFF}}) {
    SCOPED_TRACE(hr);
    EXPECT_EQ(CheckDSError(hr), hr);
  }
}

struct FailureCase {
  HRESULT hr;
  // Written out by hand instead of formatted from hr, so the eight upper-case digits are checked
  // independently.
  const char* hex;
};

TEST(CheckDSError, ThrowsWithTextTailAndCode) {
  const FailureCase cases[] = {
      {E_FAIL, "80004005"},
      {E_OUTOFMEMORY, "8007000E"},
      {VFW_E_NOT_CONNECTED, "80040209"},
      {VFW_E_CANNOT_RENDER, "80040218"},
      {REGDB_E_CLASSNOTREG, "80040154"},
      {static_cast<HRESULT>(0x80041234), "80041234"},  // no text
      {static_cast<HRESULT>(0xFFFFFFFF), "FFFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    try {
      CheckDSError(c.hr);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const EDirectShowException& e) {
      EXPECT_EQ(e.ErrorCode, c.hr);
      EXPECT_LT(e.ErrorCode, 0);
      // Only the joining of text and tail is checked here, since the text itself comes from
      // GetErrorString.
      EXPECT_EQ(e.Message, GetErrorString(c.hr) + Tail(c.hex));
      EXPECT_STREQ(e.what(), e.Message.c_str());
    }
  }
}

TEST(CheckDSError, MessageForCodeWithoutTextIsTheTailAlone) {
  try {
    CheckDSError(static_cast<HRESULT>(0x80041234));
    FAIL();
  } catch (const EDirectShowException& e) {
    EXPECT_EQ(e.Message, " ($80041234).");
  }
}

TEST(CheckDSError, TextKeepsItsFullStopBeforeTheTail) {
  try {
    CheckDSError(E_FAIL);
    FAIL();
  } catch (const Exception& e) {  // caught through the framework base class
    const std::string& m = e.Message;
    // The message must be longer than 14 characters, the tail plus one full stop. A shorter one
    // would make the unsigned subtraction below wrap around.
    ASSERT_GT(m.size(), Tail("80004005").size() + 1);
    EXPECT_EQ(m.substr(m.size() - Tail("80004005").size() - 1), "." + Tail("80004005"));
  }
}

TEST(EKinetraException, CarriesMessageAndCode) {
  EKinetraException plain("Allocator class not set.");
  EXPECT_EQ(plain.ErrorCode, 0);
  EXPECT_EQ(plain.Message, "Allocator class not set.");
  EKinetraException coded("Error Creating Allocator", E_OUTOFMEMORY);
  EXPECT_EQ(coded.ErrorCode, E_OUTOFMEMORY);
  const Exception& base = coded;
  EXPECT_STREQ(base.what(), "Error Creating Allocator");
}

TEST(AmGetLastErrorToHResult, ConvertsTheThreadsLastError) {
  const struct {
    DWORD lastError;
    // Unsigned, so codes with the top bit set can be listed as plain hex; 0x12345 keeps 0x2345 and
    // becomes 0x80072345.
    uint32_t expected;
  } cases[] = {
      {0, 0x80004005},           // cleared: E_FAIL, never success
      {5, 0x80070005},           // access denied
      {2, 0x80070002},           // file not found
      {0x12345, 0x80072345},     // only the low 16 bits survive
      {0x7FFFFFFF, 0x8007FFFF},  // largest positive code
      {0x80004005, 0x80004005},  // already a result code
      {0x8007000E, 0x8007000E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastError);
    // Set directly before the conversion, because other calls on this thread may overwrite the
    // last error.
    SetLastError(c.lastError);
    EXPECT_EQ(static_cast<uint32_t>(AmGetLastErrorToHResult()), c.expected);
  }
}

TEST(GetErrorString, TextsOfCodesTheLibraryUses) {
  const HRESULT codes[] = {
      E_FAIL, E_POINTER, E_INVALIDARG, E_OUTOFMEMORY, E_NOINTERFACE, E_NOTIMPL, E_UNEXPECTED, E_ABORT,
      E_ACCESSDENIED, E_HANDLE, E_PENDING, CLASS_E_NOAGGREGATION, CLASS_E_CLASSNOTAVAILABLE, REGDB_E_CLASSNOTREG,
      CO_E_NOTINITIALIZED, MK_E_UNAVAILABLE, MK_E_NOOBJECT, STG_E_FILENOTFOUND, STG_E_INVALIDHEADER,
      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
      HRESULT_FROM_WIN32(ERROR_TIMEOUT), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE),
      VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_CONNECTED, VFW_E_DVD_RENDERFAIL, VFW_E_ENUM_OUT_OF_SYNC,
      VFW_E_INVALIDMEDIATYPE, VFW_E_INVALID_DIRECTION, VFW_E_NOT_CONNECTED, VFW_E_NOT_FOUND, VFW_E_NOT_IN_GRAPH,
      VFW_E_NOT_STOPPED, VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_NO_ALLOCATOR, VFW_E_NO_CLOCK,
      VFW_E_PIN_ALREADY_BLOCKED, VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD, VFW_E_RUNTIME_ERROR,
      VFW_E_SAMPLE_REJECTED, VFW_E_SAMPLE_TIME_NOT_SET, VFW_E_START_TIME_AFTER_END, VFW_E_STATE_CHANGED,
      VFW_E_TYPE_NOT_ACCEPTED, VFW_E_WRONG_STATE, VFW_E_NOT_COMMITTED, VFW_E_TIMEOUT, VFW_E_UNKNOWN_FILE_TYPE,
      VFW_E_CANNOT_RENDER, VFW_E_CANNOT_CONNECT, VFW_S_NO_MORE_ITEMS, VFW_S_STATE_INTERMEDIATE,
      VFW_S_PARTIAL_RENDER, VFW_S_DUPLICATE_NAME, VFW_E_DUPLICATE_NAME, E_PROP_ID_UNSUPPORTED,
      E_PROP_SET_UNSUPPORTED, MK_E_NOTBOUND, DISP_E_BADINDEX, HRESULT_FROM_WIN32(ERROR_BADDB),
      HRESULT_FROM_WIN32(ERROR_NOT_OWNER), STG_E_DOCFILECORRUPT,
  };
  for (HRESULT hr : codes) {
    SCOPED_TRACE(static_cast<uint32_t>(hr));
    const std::string text = GetErrorString(hr);
    // Must stop the test on failure, as back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    // 255 characters and the terminator just fill a 256-byte buffer.
    EXPECT_LE(text.size(), 255u);
    EXPECT_EQ(text.back(), '.');
  }
  // The two codes share a name but differ in severity, so a lookup that ignored severity would mix
  // them up.
  EXPECT_NE(GetErrorString(VFW_E_DUPLICATE_NAME), GetErrorString(VFW_S_DUPLICATE_NAME));
}

TEST(GetErrorString, CodesWithoutTextGiveEmptyText) {
  // 0x00000002 is a bare Win32 error number. It has no text, although its wrapped form 0x80070002
  // is in the list above.
  for (uint32_t hr : {0x80041234u, 0x00000002u, 0x8007FFFFu, 0xC0000005u}) {
    SCOPED_TRACE(hr);
    EXPECT_EQ(GetErrorString(static_cast<HRESULT>(hr)), "");
  }
}

TEST(AMGetErrorText, WritesNulTerminatedTextAndReturnsItsLength) {
  char buffer[256];
  // Filled with 'x' so that a terminator found later must have been written by the call.
  std::memset(buffer, 'x', sizeof buffer);
  const DWORD n = AMGetErrorText(E_FAIL, buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(buffer), n);
  EXPECT_EQ(buffer[n - 1], '.');
}

TEST(AMGetErrorText, CutsTextToTheBuffer) {
  char full[256];
  const DWORD n = AMGetErrorText(VFW_E_NOT_CONNECTED, full, sizeof full);
  ASSERT_GT(n, 4u);
  char small[6];
  std::memset(small, 'x', sizeof small);
  // A limit of 5 gives four characters and the terminator; the sixth byte stays as a sentinel.
  EXPECT_EQ(AMGetErrorText(VFW_E_NOT_CONNECTED, small, 5), 4u);
  EXPECT_EQ(std::string(small), std::string(full, 4));
  EXPECT_EQ(small[5], 'x');  // nothing written past maxLen
  char one = 'x';
  // A limit of 1 has room for the terminator alone, so the returned length is 0.
  EXPECT_EQ(AMGetErrorText(VFW_E_NOT_CONNECTED, &one, 1), 0u);
  EXPECT_EQ(one, '\0');
}

TEST(AMGetErrorText, NothingToWriteInto) {
  char untouched = 'x';
  // With a limit of 0 not even the terminator may be written.
  EXPECT_EQ(AMGetErrorText(E_FAIL, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(AMGetErrorText(E_FAIL, nullptr, 100), 0u);
}

TEST(AMGetErrorText, NoTextWritesEmptyString) {
  char buffer[8] = "garbage";
  EXPECT_EQ(AMGetErrorText(static_cast<HRESULT>(0x80041234), buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
