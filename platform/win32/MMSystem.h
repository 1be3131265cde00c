// The multimedia timer: millisecond time, timer resolution requests and timer events.
//
// Timer events run on one timer thread of the process, started at the first timeSetEvent:
// callbacks of all timers are serialised on it, so a slow callback delays the others.
// A callback may call timeSetEvent and timeKillEvent (also on its own timer). Other threads
// may call every function at any time. The timer list has its own lock; it is never held
// while a callback runs.
#pragma once

#include "win32/Types.h"

using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;
inline constexpr MMRESULT TIMERR_STRUCT = 129;

// timeSetEvent flags: one of ONESHOT / PERIODIC, one of the CALLBACK_ kinds.
inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;
inline constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;
// Accepted; every timeKillEvent here is synchronous (see below).
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// msg is 0; dw1 and dw2 are 0.
using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

// Milliseconds of a monotonic clock (the system's uptime), wrapping at 2^32.
DWORD timeGetTime();

// wPeriodMin 1, wPeriodMax 1000000. TIMERR_STRUCT unless size is sizeof(TIMECAPS).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);

// Requests for a minimum timer resolution, counted per period; every timeBeginPeriod is
// matched by a timeEndPeriod with the same period. Periods outside [1, 1000000], and an
// end without a matching begin, give TIMERR_NOCANDO. Waits and timers here already have
// millisecond resolution, so the requests change nothing else.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Starts a timer event after delay ms, once (TIME_ONESHOT) or every delay ms
// (TIME_PERIODIC); returns its non-zero id, or 0 when refused: a delay outside
// [1, 1000000] (a period of 0 would never end), an unknown flag combination, or no
// callback. resolution is accepted and ignored. With TIME_CALLBACK_FUNCTION the callback
// is called with the id and user; with TIME_CALLBACK_EVENT_SET / _PULSE, callback is the
// HANDLE of an event, which is set / pulsed instead. A periodic timer that falls behind
// skips the periods it missed rather than firing in a burst. A one-shot timer is removed
// once its callback has returned. An exception escaping a callback is reported on stderr
// and dropped.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);

// Cancels a timer event: once it returns, the timer's callback is not running and never
// runs again. It waits for a callback in progress on the timer thread to return, except
// when called from that very callback (then it returns at once). The caller must not hold
// a lock the callback takes. MMSYSERR_INVALPARAM for an id that is not a live timer
// (including a one-shot timer that has fired).
MMRESULT timeKillEvent(UINT timerId);
