// A small filter graph for driving framework filters in tests: it holds filters, connects
// pins through IPin::Connect, changes state downstream first, hands out a clock and
// records the events its filters notify.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "dshow/Strmif.h"

namespace kinetra::test {

// A reference clock whose time the test sets.
class TestClock final : public ComObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
  void SetTime(REFERENCE_TIME time) { time_ = time; }
  // GetTime fails with this code when it is a failure.
  HRESULT failure = S_OK;

 private:
  std::atomic<REFERENCE_TIME> time_{0};
};

struct RecordedEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class TestGraph final : public ComObject<IFilterGraph, IMediaEventSink> {
 public:
  ~TestGraph() override;

  // IFilterGraph. AddFilter joins the filter to the graph under its name.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin* pin) override;
  // Hands the graph's clock to every filter.
  HRESULT SetDefaultSyncSource() override;
  // IMediaEventSink: records the event; any thread.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // State changes, downstream filters first; the first failure is returned.
  HRESULT Stop();
  HRESULT Pause();
  HRESULT Run(REFERENCE_TIME start);
  // Disconnects every pin of every filter (stopping first), then removes the filters.
  void Clear();

  TestClock* Clock() { return clock_.Get(); }
  std::vector<RecordedEvent> Events();
  size_t CountEvents(LONG code);
  // Waits up to timeout for `count` events with `code`.
  bool WaitForEvents(LONG code, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::vector<IBaseFilter*> DownstreamFirst();

  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  std::vector<Entry> filters_;
  ComPtr<TestClock> clock_ = MakeComObject<TestClock>();
  std::mutex eventsLock_;
  std::condition_variable eventsChanged_;
  std::vector<RecordedEvent> events_;
};

// Every pin of a filter, each with a reference.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);

}  // namespace kinetra::test
