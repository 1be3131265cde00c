// TBCBaseFilter, the base of every framework filter, and TBCEnumPins, its pin enumerator.
//
// The filter drives its state (stopped, paused, running) into its pins, holds the
// reference clock and the stream start time, remembers the graph it joined and the
// graph's event sink, finds pins by name and registers itself through its module's
// factory list. Descendants supply the pins through GetPinCount and GetPin; the filter
// reaches them only through TBCBasePin's operations. The filter owns its pins (freed by
// the descendant) and its lock.
//
// Threads and locks: the graph's control thread calls the IBaseFilter/IMediaFilter
// methods. Stop, Pause, Run, JoinFilterGraph, SetSyncSource, GetSyncSource, FindPin and
// IsActive hold the filter lock FLock (recursive: Run calls Pause on the same thread);
// so do the pins' connection methods. GetState, IsStopped, StreamTime and NotifyEvent
// take no lock and may be called from streaming threads. Descendants that stream add a
// streaming lock, always taken after the filter lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/ComBase.h"
#include "dshow/Strmif.h"

class TBCBasePin;

class TBCBaseFilter : public TBCUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  TBC_DELEGATING_UNKNOWN

  // Takes ownership of lock, which must not be null ("Lock = nil !").
  TBCBaseFilter(std::string name, IUnknown* owner, TBCCritSec* lock, REFCLSID classId);
  // The same; hr is neither read nor written but must not be null.
  TBCBaseFilter(std::string name, IUnknown* owner, TBCCritSec* lock, REFCLSID classId, HRESULT* hr);
  // The factory-made form: the factory's name and class identifier, a new lock.
  TBCBaseFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TBCBaseFilter() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* classId) override;
  // IMediaFilter. Stop calls Inactive on every connected pin and always ends stopped,
  // returning the first failure. Pause from stopped calls Active on the connected pins
  // in order; when one fails, the pins already activated are made inactive again and the
  // filter stays stopped. Run stores the start time, pauses first when stopped, then
  // calls Run on the connected pins.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  // Keeps the graph and its event sink without references.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;
  // IAMovieSetup: registration of this filter's class through the factory list of the
  // module that created it. S_FALSE when the class has no factory or no mapper exists.
  HRESULT Register() override;
  HRESULT Unregister() override;

  // The clock's time minus the stream start; VFW_E_NO_CLOCK without a clock. No lock.
  virtual HRESULT StreamTime(REFERENCE_TIME* time);
  bool IsActive();
  bool IsStopped() const { return FState == State_Stopped; }
  // The graph with a new reference (null outside a graph).
  IFilterGraph* GetFilterGraph();
  virtual LONG GetPinVersion() { return FPinVersion; }
  void IncrementPinVersion() { ++FPinVersion; }
  // Passes an event to the graph's sink; EC_COMPLETE carries this filter's IBaseFilter as
  // its second parameter. E_NOTIMPL without a sink. Any thread, no lock.
  HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);
  // Asks the graph to reconnect pin (with the type when the graph can take one).
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mediaType);

  virtual int GetPinCount() = 0;
  // The pin at index, or null outside the pins.
  virtual TBCBasePin* GetPin(int index) = 0;

  TBCCritSec* Lock() const { return FLock.get(); }

  std::atomic<FILTER_STATE> FState{State_Stopped};
  // Held with a reference; changed by SetSyncSource while the graph is stopped.
  IReferenceClock* FClock = nullptr;
  REFERENCE_TIME FStart = 0;
  CLSID FClassID;
  std::unique_ptr<TBCCritSec> FLock;
  std::u16string FFilterName;
  IFilterGraph* FGraph = nullptr;
  IMediaEventSink* FSink = nullptr;
  std::atomic<LONG> FPinVersion{1};

 private:
  HRESULT SetupRegistration(bool Register);
};

// The pin enumerator. It holds a reference on its filter. A pin is handed out at most
// once between resets, even when a change of the filter's pins forces Next to start
// over. Not locked: one caller at a time.
class TBCEnumPins final : public IEnumPins {
 public:
  // A new enumerator on filter; with source, a copy of source's state.
  TBCEnumPins(TBCBaseFilter* filter, const TBCEnumPins* source);
  ~TBCEnumPins();
  TBCEnumPins(const TBCEnumPins&) = delete;
  TBCEnumPins& operator=(const TBCEnumPins&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Never fails for a change of pins: starts again from the first pin. A pin that is
  // missing inside the count gives VFW_E_ENUM_OUT_OF_SYNC and hands out nothing.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** out) override;

  HRESULT Refresh();
  bool AreWeOutOfSync() const { return FFilter->GetPinVersion() != FVersion; }

 private:
  std::atomic<ULONG> FRefs{0};
  LONG FPosition = 0;
  LONG FPinCount = 0;
  TBCBaseFilter* const FFilter;
  LONG FVersion = 0;
  std::vector<TBCBasePin*> FPinCache;
};
