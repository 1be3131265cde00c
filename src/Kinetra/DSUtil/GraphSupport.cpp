#include "Kinetra/DSUtil/GraphSupport.h"

#include <algorithm>
#include <cmath>

namespace {

// Scale between ln(linear + 1) and hundredths of a decibel.
constexpr long double kDecibelScale = 1085.73L;

LONG Nearest(long double v) { return static_cast<LONG>(std::nearbyint(v)); }

}  // namespace

DWORD RefTimeToMiliSec(LONGLONG refTime) { return static_cast<DWORD>(static_cast<ULONGLONG>(refTime / 10000)); }

LONGLONG MiliSecToRefTime(LONGLONG milliSeconds) {
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(milliSeconds) * 10000u);
}

tagDVD_TIMECODE IntToTimeCode(LONG packed) {
  const auto bits = static_cast<uint32_t>(packed);
  auto field = [bits](int shift, uint32_t mask) { return static_cast<BYTE>((bits >> shift) & mask); };
  return tagDVD_TIMECODE{field(28, 0xF), field(24, 0xF), field(20, 0xF), field(16, 0xF), field(12, 0xF),
                         field(8, 0xF),  field(4, 0xF),  field(2, 0x3),  field(0, 0x3)};
}

LONG SetBasicAudioVolume(LONG linearVolume) {
  const LONG v = std::clamp<LONG>(linearVolume, 0, 10000);
  return Nearest(std::log(static_cast<long double>(v) + 1) * kDecibelScale) - 10000;
}

LONG GetBasicAudioVolume(LONG decibelVolume) {
  const LONG d = std::clamp<LONG>(decibelVolume, -10000, 0);
  return Nearest(std::exp(static_cast<long double>(d + 10000) / kDecibelScale) - 1);
}

LONG SetBasicAudioPan(LONG linearBalance) {
  const LONG p = std::clamp<LONG>(linearBalance, -10000, 10000);
  const LONG magnitude = Nearest(std::log(static_cast<long double>(std::abs(p)) + 1) * kDecibelScale);
  return p < 0 ? -magnitude : magnitude;
}

LONG GetBasicAudioPan(LONG decibelBalance) {
  const LONG d = std::clamp<LONG>(decibelBalance, -10000, 10000);
  const LONG magnitude = Nearest(std::exp(static_cast<long double>(std::abs(d)) / kDecibelScale) - 1);
  return d < 0 ? -magnitude : magnitude;
}
