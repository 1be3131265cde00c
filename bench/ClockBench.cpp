// Lateness of one-shot advises on the system clock: how long after its due time a thread
// waiting on the advise's event wakes, for advises 1 ms and 16.7 ms (one video frame at
// 60 Hz) ahead. Reported as p50 and p99 in microseconds (negative: early; the clock fires
// advises due within the next millisecond at once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Kinetra/BaseClass/RefClock.h"
#include "win32/Synch.h"

namespace {

using Steady = std::chrono::steady_clock;

void BM_AdviseLateness(benchmark::State& state) {
  const REFERENCE_TIME ahead = state.range(0);
  const int count = static_cast<int>(state.range(1));
  HRESULT hr = S_OK;
  auto* object = new TBCSystemClock(u"bench clock", nullptr, &hr);
  ComPtr<IReferenceClock> clock;
  object->NonDelegatingQueryInterface(IID_IReferenceClock, clock.AsOut());
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::vector<double> lateness;
  lateness.reserve(count);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      REFERENCE_TIME now = 0;
      clock->GetTime(&now);
      const Steady::time_point due = Steady::now() + std::chrono::nanoseconds(ahead * 100);
      DWORD_PTR cookie = 0;
      if (FAILED(clock->AdviseTime(now, ahead, reinterpret_cast<HEVENT>(event), &cookie))) {
        state.SkipWithError("AdviseTime failed");
        break;
      }
      if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
        state.SkipWithError("advise did not fire");
        break;
      }
      lateness.push_back(std::chrono::duration<double, std::micro>(Steady::now() - due).count());
    }
  }
  CloseHandle(event);
  clock = nullptr;
  if (lateness.empty()) return;
  std::sort(lateness.begin(), lateness.end());
  auto at = [&](double q) { return lateness[std::min(lateness.size() - 1, static_cast<size_t>(q * lateness.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["advises"] = static_cast<double>(lateness.size());
}

// 1 ms ahead, 3000 advises; 16.7 ms ahead, 600 advises.
BENCHMARK(BM_AdviseLateness)->Args({10000, 3000})->Args({167000, 600})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
