// The media runtime's system clock (CLSID_SystemClock): a monotonic IReferenceClock in
// 100-nanosecond units, the graph's clock when no filter offers one.
//
// Advises are kept in one schedule ordered by due time and served by one advise thread,
// started with the clock and ended by its destruction. AdviseTime sets its event once at
// baseTime + streamTime and is then forgotten; AdvisePeriodic releases its semaphore once
// per period from startTime on until Unadvise (a period of zero or less is refused).
//
// Any thread may call every method. The schedule has one mutex and one condition variable
// that wakes the advise thread when the earliest due time changes; the advise thread
// signals events and semaphores with that mutex released.
#pragma once

#include "dshow/Strmif.h"

namespace kinetra {

HRESULT CreateSystemClock(REFIID riid, void** ppv);

}  // namespace kinetra
