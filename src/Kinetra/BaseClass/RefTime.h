// TBCRefTime: a reference time (signed 64-bit count of 100-nanosecond units) as a small
// value type for filter writers. Plain value semantics; no locking.
#pragma once

#include "Kinetra/DSUtil/TimeArith.h"
#include "win32/Types.h"

class TBCRefTime {
 public:
  // Zero.
  constexpr TBCRefTime() = default;
  // msecs milliseconds (the 32-bit count sign-extended first).
  explicit constexpr TBCRefTime(LONG msecs) : FTime(MILLISECONDS_TO_100NS_UNITS(msecs)) {}

  // Copies other in and returns the new value.
  TBCRefTime SetTime(const TBCRefTime& other) {
    FTime = other.FTime;
    return *this;
  }
  void SetTime(const LONGLONG& time) { FTime = time; }
  // Add or subtract in place, wrapping in 64 bits, and return the new value.
  TBCRefTime AddTime(const TBCRefTime& other) {
    FTime = static_cast<LONGLONG>(static_cast<ULONGLONG>(FTime) + static_cast<ULONGLONG>(other.FTime));
    return *this;
  }
  TBCRefTime SubstractTime(const TBCRefTime& other) {
    FTime = static_cast<LONGLONG>(static_cast<ULONGLONG>(FTime) - static_cast<ULONGLONG>(other.FTime));
    return *this;
  }
  // The time in milliseconds, truncated toward zero; the low 32 bits.
  LONG Millisecs() const { return static_cast<LONG>(static_cast<ULONGLONG>(FTime / 10000)); }
  LONGLONG GetUnits() const { return FTime; }

 private:
  LONGLONG FTime = 0;
};
