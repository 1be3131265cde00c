#include "LiveSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"

namespace kinetra {

TLiveSource::TLiveSource(std::string name, IUnknown* unk, REFCLSID classId)
    : TBCSource(std::move(name), unk, classId) {}

REFERENCE_TIME TLiveSource::MonotonicNow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

HRESULT TLiveSource::Stop() {
  TBCAutoLock lock(FSourceLock);
  FRunning.Reset();
  FPausedAt = 0;
  return TBCSource::Stop();
}

HRESULT TLiveSource::Pause() {
  TBCAutoLock lock(FSourceLock);
  if (FState == State_Running) {
    FPausedAt = MonotonicNow() - FStopwatchBase;
    FRunning.Reset();
  }
  return TBCSource::Pause();
}

HRESULT TLiveSource::Run(REFERENCE_TIME start) {
  TBCAutoLock lock(FSourceLock);
  const HRESULT hr = TBCSource::Run(start);
  if (FAILED(hr)) return hr;
  FStopwatchBase = MonotonicNow() - FPausedAt;
  FRunning.SetEv();
  return hr;
}

HRESULT TLiveSource::GetState(DWORD timeout, FILTER_STATE* state) {
  const HRESULT hr = TBCSource::GetState(timeout, state);
  if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

REFERENCE_TIME TLiveSource::CurrentStreamTime() {
  REFERENCE_TIME now = 0;
  if (SUCCEEDED(StreamTime(&now))) return now;
  return MonotonicNow() - FStopwatchBase;
}

TLiveStream::TLiveStream(std::string objectName, HRESULT* hr, TLiveSource* source, std::u16string name)
    : TBCSourceStream(std::move(objectName), hr, source, std::move(name)), FLiveSource(source) {}

HRESULT TLiveStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return TBCSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TLiveStream::Set(REFGUID propSet, DWORD, void*, DWORD, void*, DWORD) {
  return propSet == AMPROPSETID_Pin ? E_NOTIMPL : E_PROP_SET_UNSUPPORTED;
}

HRESULT TLiveStream::Get(REFGUID propSet, DWORD id, void*, DWORD, void* propData, DWORD propSize, DWORD* returned) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!propData && !returned) return E_POINTER;
  if (returned) *returned = sizeof(GUID);
  if (!propData) return S_OK;
  if (propSize < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(propData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

HRESULT TLiveStream::QuerySupported(REFGUID propSet, DWORD id, DWORD* support) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT TLiveStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  for (;;) {
    TThreadCommand command;
    if (CheckRequest(&command)) {
      if (command == CMD_STOP) return S_FALSE;  // answered by ThreadProc
      FWorker->Reply(static_cast<DWORD>(command == CMD_PAUSE || command == CMD_RUN ? S_OK : E_UNEXPECTED));
      continue;
    }
    const HANDLE request = FWorker->GetRequestHandle();
    if (WaitForSingleObject(FLiveSource->RunningEvent(), 0) != WAIT_OBJECT_0) {
      const HANDLE handles[2] = {request, FLiveSource->RunningEvent()};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      continue;
    }
    const REFERENCE_TIME now = FLiveSource->CurrentStreamTime();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    NextSampleTimes(now, &start, &stop);
    if (now < start) {
      // Whole milliseconds, at least one, at most 100: the state or the clock may change.
      const REFERENCE_TIME ms = std::clamp<REFERENCE_TIME>((start - now + 9999) / 10000, 1, 100);
      WaitForSingleObject(request, static_cast<DWORD>(ms));
      continue;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // Decommitted: a stop is coming. Wait for its command rather than spin.
      WaitForSingleObject(FWorker->GetRequestHandle(), INFINITE);
      continue;
    }
    hr = FillSampleData(sample);
    if (hr == S_OK) {
      sample->SetTime(&start, &stop);
      SampleDone();
      hr = Deliver(sample);
      sample->Release();
      if (hr != S_OK && hr != S_FALSE) return S_OK;
      continue;
    }
    sample->Release();
    DeliverEndOfStream();
    if (SUCCEEDED(hr)) return S_OK;
    FFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
}

}  // namespace kinetra
