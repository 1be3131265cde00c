// Conversions the graph component relies on: reference time and milliseconds, DVD time
// codes, and linear volume and balance against the platform's decibel scale. Pure and
// reentrant.
#pragma once

#include "win32/Types.h"

inline constexpr LONG MiliSecPerDay = 86400000;

// DVD time code, one decimal digit (or the frame rate code) per byte.
struct tagDVD_TIMECODE {
  BYTE Hours1;
  BYTE Hours10;
  BYTE Minutes1;
  BYTE Minutes10;
  BYTE Seconds1;
  BYTE Seconds10;
  BYTE Frames1;
  BYTE Frames10;
  BYTE FrameRateCode;
};

// Reference time / 10000 truncated toward zero; the low 32 bits of the quotient.
DWORD RefTimeToMiliSec(LONGLONG refTime);
// Milliseconds * 10000, wrapping on overflow.
LONGLONG MiliSecToRefTime(LONGLONG milliSeconds);
// Unpacks from the top down: Hours1 from bits 28-31, Hours10 24-27, Minutes1 20-23,
// Minutes10 16-19, Seconds1 12-15, Seconds10 8-11, Frames1 4-7, Frames10 2-3,
// FrameRateCode 0-1.
tagDVD_TIMECODE IntToTimeCode(LONG packed);

// Linear volume 0..10000 and hundredths of a decibel -10000..0; linear balance and
// decibel balance -10000..10000 (negative is left). Values outside a range are clamped
// to it first; results are rounded to the nearest integer, halves to even.
LONG GetBasicAudioVolume(LONG decibelVolume);
LONG SetBasicAudioVolume(LONG linearVolume);
LONG GetBasicAudioPan(LONG decibelBalance);
LONG SetBasicAudioPan(LONG linearBalance);
