// Timing of one-shot advises: how far from its due time a thread waiting on the advise's
// event wakes, for advises 1 ms and 16.7 ms (one video frame at 60 Hz) ahead, on the
// runtime's system clock and on the framework's clock. Beside them, in the same run, the
// floor: a plain timed wait of the operating system (a condition variable waiting until
// the same instant) measured the same way. Both clocks count monotonic time, so a due
// time on either is an instant on the monotonic clock the errors are read from.
//
// One line per case: the clock's p99 lateness, the floor's, their ratio, and the error
// percentiles (negative: early).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "GStreamerPeer.h"
#include "Kinetra/BaseClass/RefClock.h"
#include "dshow/SystemClock.h"
#include "win32/Synch.h"

namespace {

using Steady = std::chrono::steady_clock;

// Errors in microseconds, sorted.
struct Errors {
  std::vector<double> us;
  double At(double q) const { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; }
};

Steady::time_point AtReferenceTime(REFERENCE_TIME t) {
  return Steady::time_point(std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(t * 100)));
}

// count advises, each ahead after the clock's current time; false when one failed.
bool MeasureClock(IReferenceClock* clock, REFERENCE_TIME ahead, int count, Errors* errors) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  bool ok = event != nullptr;
  for (int i = 0; ok && i < count; ++i) {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    ok = SUCCEEDED(clock->AdviseTime(now, ahead, reinterpret_cast<HEVENT>(event), &cookie)) &&
         WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
    if (ok)
      errors->us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - AtReferenceTime(now + ahead)).count());
  }
  if (event) CloseHandle(event);
  std::sort(errors->us.begin(), errors->us.end());
  return ok;
}

// The floor: a timed wait until ahead from now that nothing ends early.
Errors MeasureFloor(REFERENCE_TIME ahead, int count) {
  std::mutex mutex;
  std::condition_variable never;
  Errors errors;
  for (int i = 0; i < count; ++i) {
    const Steady::time_point due = Steady::now() + std::chrono::nanoseconds(ahead * 100);
    std::unique_lock lock(mutex);
    while (Steady::now() < due) never.wait_until(lock, due);
    errors.us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - due).count());
  }
  std::sort(errors.us.begin(), errors.us.end());
  return errors;
}

void Report(const std::string& what, const Errors& clock, const Errors& floor) {
  const double late = clock.At(0.99), floorLate = floor.At(0.99);
  std::printf(
      "%s: p99 late %.0f us, OS timed wait p99 %.0f us, ratio X/Y = %.2f (goal <= 1.2); error p1 %.0f us, p50 %.0f us "
      "(OS p50 %.0f us), min %.0f us (goal >= 0), max %.0f us\n",
      what.c_str(), late, floorLate, floorLate > 0 ? late / floorLate : 0.0, clock.At(0.01), clock.At(0.50),
      floor.At(0.50), clock.us.front(), clock.us.back());
  std::fflush(stdout);
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  const int scale = static_cast<int>(std::clamp<int64_t>(kinetra::bench::BenchSamples(3000), 10, 3000));
  HRESULT hr = S_OK;
  ComPtr<IReferenceClock> framework;
  (new TBCSystemClock(u"bench clock", nullptr, &hr))->NonDelegatingQueryInterface(IID_IReferenceClock,
                                                                                   framework.AsOut());
  ComPtr<IReferenceClock> runtime;
  kinetra::CreateSystemClock(IID_IReferenceClock, runtime.AsOut());
  const struct {
    const char* name;
    REFERENCE_TIME ahead;
    int count;
  } cases[] = {{"1 ms", 10000, scale}, {"16.7 ms", 167000, std::max(scale / 5, 10)}};
  const struct {
    const char* name;
    IReferenceClock* clock;
  } clocks[] = {{"system clock", runtime.Get()}, {"framework clock", framework.Get()}};
  for (const auto& c : cases) {
    for (const auto& k : clocks) {
      const std::string what = std::string("advise ") + c.name + " ahead, " + k.name;
      Errors errors;
      if (!k.clock || !MeasureClock(k.clock, c.ahead, c.count, &errors)) {
        std::printf("%s: an advise failed or did not fire: no figures\n", what.c_str());
        continue;
      }
      Report(what, errors, MeasureFloor(c.ahead, c.count));
    }
  }
  return 0;
}
