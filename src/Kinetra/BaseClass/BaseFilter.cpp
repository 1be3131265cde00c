/*
 * Implements the common part of a DirectShow filter: state changes passed on to connected pins,
 * the clock, the link to the graph, registration and pin enumeration. Pause activates the pins of
 * a stopped filter, Run goes through Pause when stopped, and Stop deactivates them; all three hold
 * FLock while they work on FState. JoinFilterGraph supplies the graph and event sink that
 * ReconnectPin and NotifyEvent need. TBCEnumPins holds a reference on its filter and records the
 * pin version and count, so that a changed pin set can be noticed between calls.
 */
#include "Kinetra/BaseClass/BaseFilter.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/BaseClass/BasePin.h"

using kinetra::TBCAutoLock;

// ---- TBCBaseFilter --------------------------------------------------------------------

TBCBaseFilter::TBCBaseFilter(std::string name, IUnknown* owner, TBCCritSec* lock, REFCLSID classId)
    : TBCUnknown(std::move(name), owner), FClassID(classId), FLock(lock) {
  BCAssert(lock != nullptr, "Lock = nil !");
}

TBCBaseFilter::TBCBaseFilter(std::string name, IUnknown* owner, TBCCritSec* lock, REFCLSID classId, HRESULT* hr)
    : TBCBaseFilter(std::move(name), owner, lock, classId) {
  // hr is only checked for null; construction reports nothing through it.
  BCAssert(hr != nullptr, "Unreferenced parameter: hr");
}

TBCBaseFilter::TBCBaseFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseFilter(factory->FName, controller, new TBCCritSec, factory->FClassID) {}

TBCBaseFilter::~TBCBaseFilter() {
  FFilterName.clear();
  if (FClock) FClock->Release();
}

HRESULT TBCBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer serves all three.
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseFilter::GetClassID(CLSID* classId) {
  if (!classId) return E_POINTER;
  *classId = FClassID;
  return S_OK;
}

// A failing pin does not end the loop: the remaining pins are still made inactive and the state
// becomes stopped regardless. The first failure is what the caller gets, so pins answering S_OK,
// E_FAIL, E_UNEXPECTED give E_FAIL.
HRESULT TBCBaseFilter::Stop() {
  TBCAutoLock lock(FLock.get());
  HRESULT result = S_OK;
  if (FState != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      TBCBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  FState = State_Stopped;
  return result;
}

HRESULT TBCBaseFilter::Pause() {
  TBCAutoLock lock(FLock.get());
  // Pins are activated only on the way up from stopped; pausing a running filter changes FState
  // and calls no pin.
  if (FState == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Stopped means every pin inactive: undo the pins activated so far.
        for (int k = 0; k < i; ++k) {
          TBCBasePin* done = GetPin(k);
          if (done && done->IsConnected()) done->Inactive();
        }
        return hr;
      }
    }
  }
  FState = State_Paused;
  return S_OK;
}

HRESULT TBCBaseFilter::Run(REFERENCE_TIME tStart) {
  TBCAutoLock lock(FLock.get());
  FStart = tStart;
  if (FState == State_Stopped) {
    // Pause takes FLock again on this thread, so the lock has to be re-entrant. It also guarantees
    // that pins are active before their Run is called.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (FState != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      TBCBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  FState = State_Running;
  return S_OK;
}

HRESULT TBCBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = FState;
  return S_OK;
}

HRESULT TBCBaseFilter::SetSyncSource(IReferenceClock* clock) {
  TBCAutoLock lock(FLock.get());
  // The new clock is referenced before the old one is released: when the same clock is set again,
  // releasing first could destroy it.
  if (clock) clock->AddRef();
  if (FClock) FClock->Release();
  FClock = clock;
  return S_OK;
}

HRESULT TBCBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  TBCAutoLock lock(FLock.get());
  if (FClock) FClock->AddRef();
  *clock = FClock;
  return S_OK;
}

HRESULT TBCBaseFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  TBCEnumPins* pins = new (std::nothrow) TBCEnumPins(this, nullptr);
  *out = pins;
  if (!pins) return E_OUTOFMEMORY;
  // The constructor takes no reference for the caller; this one is the caller's, and its Release
  // deletes the enumerator.
  pins->AddRef();
  return S_OK;
}

HRESULT TBCBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  TBCAutoLock lock(FLock.get());
  const std::u16string_view wanted(id);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    TBCBasePin* candidate = GetPin(i);
    BCAssert(candidate != nullptr);
    if (candidate->Name() == wanted) {
      *pin = static_cast<IPin*>(candidate);
      // The caller owns this reference and must release the pin.
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  // One place is kept for the terminator, so with MAX_FILTER_NAME at 128 a name of 130 characters
  // is cut to 127.
  const size_t length = std::min<size_t>(FFilterName.size(), MAX_FILTER_NAME - 1);
  std::copy_n(FFilterName.data(), length, info->achName);
  info->achName[length] = 0;
  // GetFilterGraph adds a reference, which the caller of QueryFilterInfo has to release; without a
  // graph the field is null.
  info->pGraph = GetFilterGraph();
  return S_OK;
}

HRESULT TBCBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  TBCAutoLock lock(FLock.get());
  // The graph is kept without a reference. A graph holds references to its filters, so a counted
  // pointer back would keep both alive. A null graph means leaving, and clears the sink as well.
  FGraph = graph;
  FSink = nullptr;
  if (graph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      FSink = sink;
      // The sink is kept uncounted for the same reason; it is usable only while the filter is in
      // the graph.
      sink->Release();
    }
  }
  FFilterName = name ? std::u16string(name) : std::u16string();
  return S_OK;
}

HRESULT TBCBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT TBCBaseFilter::SetupRegistration(bool Register) {
  TBCClassFactory* factory = AllocatingModule().Template().GetFactoryFromClassID(FClassID);
  if (!factory) return S_FALSE;
  ComPtr<IFilterMapper2> mapper2;
  ComPtr<IFilterMapper> mapper;
  if (!kinetra::CreateFilterMapperForRegistration(std::addressof(mapper2), std::addressof(mapper))) return S_FALSE;
  // UpdateRegistry(false) comes before the mapper is asked, and the second call only after the
  // mapper succeeded. A refused registration therefore ends with just the first call made.
  factory->UpdateRegistry(false);
  const bool ok =
      mapper2 ? factory->RegisterFilter(mapper2.Get(), Register) : factory->RegisterFilter(mapper.Get(), Register);
  if (ok) factory->UpdateRegistry(Register);
  return ok ? S_OK : S_FALSE;
}

HRESULT TBCBaseFilter::Register() { return SetupRegistration(true); }

HRESULT TBCBaseFilter::Unregister() { return SetupRegistration(false); }

HRESULT TBCBaseFilter::StreamTime(REFERENCE_TIME* time) {
  if (!FClock) return VFW_E_NO_CLOCK;
  const HRESULT hr = FClock->GetTime(time);
  if (FAILED(hr)) return hr;
  *time -= FStart;
  return S_OK;
}

bool TBCBaseFilter::IsActive() {
  TBCAutoLock lock(FLock.get());
  return FState == State_Paused || FState == State_Running;
}

IFilterGraph* TBCBaseFilter::GetFilterGraph() {
  if (FGraph) FGraph->AddRef();
  return FGraph;
}

HRESULT TBCBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = FSink;
  if (!sink) return E_NOTIMPL;
  IBaseFilter* self = nullptr;
  QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&self));
  // For EC_COMPLETE the caller's param2 is replaced by this filter's IBaseFilter, which tells the
  // graph who has finished. The reference is held until Notify returns.
  if (eventCode == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(self);
  const HRESULT hr = sink->Notify(eventCode, param1, param2);
  if (self) self->Release();
  return hr;
}

HRESULT TBCBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mediaType) {
  if (!FGraph) return E_NOINTERFACE;
  ComPtr<IFilterGraph2> graph2;
  if (SUCCEEDED(Query<IFilterGraph2>(FGraph, std::addressof(graph2))) && graph2) return graph2->ReconnectEx(pin, mediaType);
  // Plain Reconnect has no parameter for a media type, so mediaType is dropped on this path.
  return FGraph->Reconnect(pin);
}

// ---- TBCEnumPins ----------------------------------------------------------------------

TBCEnumPins::TBCEnumPins(TBCBaseFilter* filter, const TBCEnumPins* source) : FFilter(filter) {
  BCAssert(filter != nullptr);
  FFilter->AddRef();
  if (source) {
    // A clone continues where its source stands, and the copied cache makes it pass over the same
    // pins already handed out.
    FPosition = source->FPosition;
    FPinCount = source->FPinCount;
    FVersion = source->FVersion;
    FPinCache = source->FPinCache;
  } else {
    FVersion = FFilter->GetPinVersion();
    FPinCount = FFilter->GetPinCount();
  }
}

TBCEnumPins::~TBCEnumPins() { FFilter->Release(); }

HRESULT TBCEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumPins) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCEnumPins::AddRef() { return ++FRefs; }

ULONG TBCEnumPins::Release() {
  const ULONG left = --FRefs;
  if (left == 0) delete this;
  return left;
}

HRESULT TBCEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins && count > 0) pins[0] = nullptr;
  // Without fetched a caller could not tell how many pins of a larger request arrived, so null is
  // accepted only for a count of at most 1.
  if (fetched)
    *fetched = 0;
  else if (count > 1)
    return E_INVALIDARG;
  if (!pins && count > 0) return E_POINTER;
  // Refresh restarts at position 0 but keeps the cache, so pins already returned are skipped. Say
  // A was returned from A, B and the pins become C, A, B: single-pin calls then yield C, then B,
  // since A is found in the cache.
  if (AreWeOutOfSync()) Refresh();
  LONG wanted = FPinCount - FPosition;
  if (wanted > 0 && static_cast<ULONG>(wanted) > count) wanted = static_cast<LONG>(count);
  if (wanted <= 0) return S_FALSE;
  ULONG got = 0;
  while (wanted > 0 && FPosition < FPinCount) {
    TBCBasePin* pin = FFilter->GetPin(FPosition++);
    if (!pin) {
      // The pins changed under the count: give back what this call handed out.
      for (ULONG i = 0; i < got; ++i) {
        // Each pin handed out by this call put one entry at the end of the cache, so one pop per
        // pin removes exactly those.
        FPinCache.pop_back();
        pins[i]->Release();
        pins[i] = nullptr;
      }
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (std::find(FPinCache.begin(), FPinCache.end(), pin) != FPinCache.end()) continue;
    pins[got] = static_cast<IPin*>(pin);
    pin->AddRef();
    FPinCache.push_back(pin);
    ++got;
    --wanted;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

HRESULT TBCEnumPins::Skip(ULONG count) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const ULONG left = static_cast<ULONG>(FPinCount - FPosition);
  // Skipping too far leaves the position alone. With 5 pins and position 3, Skip(2) moves to 5,
  // while Skip(3) returns S_FALSE and stays at 3.
  if (count > left) return S_FALSE;
  FPosition += static_cast<LONG>(count);
  return S_OK;
}

HRESULT TBCEnumPins::Reset() {
  FVersion = FFilter->GetPinVersion();
  FPinCount = FFilter->GetPinCount();
  FPosition = 0;
  // Clearing the cache is what separates Reset from Refresh: after Reset, pins returned before are
  // handed out again.
  FPinCache.clear();
  return S_OK;
}

HRESULT TBCEnumPins::Refresh() {
  FVersion = FFilter->GetPinVersion();
  FPinCount = FFilter->GetPinCount();
  FPosition = 0;
  return S_OK;
}

HRESULT TBCEnumPins::Clone(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  TBCEnumPins* copy = new (std::nothrow) TBCEnumPins(FFilter, this);
  if (!copy) return E_OUTOFMEMORY;
  copy->AddRef();
  *out = copy;
  return S_OK;
}
