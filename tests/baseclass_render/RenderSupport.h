// Test support for transforms and renderers: a reference clock whose time the test sets
// and whose advises fire when that time passes, a source filter whose output pin pushes
// samples on the caller's thread (optionally seekable, optionally read-only buffers), and
// a graph that performs the reconnections filters ask for when the test says so.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Kinetra/BaseClass/OutputPin.h"
#include "TestFilters.h"
#include "TestGraph.h"
#include "com/ComObject.h"

namespace kinetra::test {

class ManualClock final : public ComObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override;
  // E_INVALIDARG unless 0 < base + stream < MAX_TIME; signals at once when already due.
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // Moves the time and signals every advise now due.
  void Set(REFERENCE_TIME time);
  REFERENCE_TIME Now();
  // Waits until `count` advises are pending.
  bool WaitForPending(size_t count);
  size_t Pending();

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    HEVENT event;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  REFERENCE_TIME now_ = 0;
  DWORD_PTR nextCookie_ = 1;
  std::vector<Advise> pending_;
};

// An RGB32 video type of width x height with a VIDEOINFOHEADER.
OwnedType Rgb32Type(LONG width = 4, LONG height = 4, REFERENCE_TIME frameTime = 400000);

class TTestSource;

class TSourcePin final : public TBCBaseOutputPin, public IMediaSeeking {
 public:
  TBC_DELEGATING_UNKNOWN
  TSourcePin(TTestSource* filter, HRESULT* hr);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // With readOnly: this pin's own allocator, notified as read-only.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;

  // Fills a buffer with `fill` bytes, sets the times and flags and delivers it.
  HRESULT Push(REFERENCE_TIME start, REFERENCE_TIME stop, bool syncPoint = true, BYTE fill = 0x5A,
               IMediaSample** delivered = nullptr);

  // IMediaSeeking: SetPositions flushes downstream and records the position.
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  OwnedType type = Rgb32Type();
  bool seekable = true;
  bool readOnly = false;
  LONG buffers = 2;
  LONG bufferSize = 4096;
  std::atomic<LONGLONG> position{0};
  std::atomic<int> seeks{0};
  LONGLONG duration = 100000000;
};

class TTestSource final : public TBCBaseFilter {
 public:
  TTestSource();
  ~TTestSource() override;
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }
  TSourcePin* Pin() const { return pin_.get(); }
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }

 private:
  std::unique_ptr<TSourcePin> pin_;
};

// A graph in front of a TestGraph: filters join this graph, which passes everything on,
// except that Reconnect and ReconnectEx are recorded and carried out by Reconnect().
class ReconnectingGraph final : public ComObject<IFilterGraph, IMediaEventSink> {
 public:
  ReconnectingGraph();
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override { return inner->RemoveFilter(filter); }
  HRESULT EnumFilters(IEnumFilters** out) override { return inner->EnumFilters(out); }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    return inner->FindFilterByName(name, filter);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override {
    return inner->ConnectDirect(out, in, pmt);
  }
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override { return inner->Disconnect(pin); }
  HRESULT SetDefaultSyncSource() override { return inner->SetDefaultSyncSource(); }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override { return inner->Notify(code, param1, param2); }

  // Carries out the recorded reconnections: both ends disconnected, then connected again
  // output to input with the old type. The first failure is returned.
  HRESULT Reconnect();
  size_t Requested() const { return requests_.size(); }

  ComPtr<TestGraph> inner = MakeComObject<TestGraph>();

 private:
  std::vector<ComPtr<IPin>> requests_;
};

}  // namespace kinetra::test
