// The Sample Grabber (CLSID_SampleGrabber): an in-place pass-through filter that shows
// every sample passing through it to the application (ISampleGrabberCB) and can keep a
// copy of the last one (GetCurrentBuffer).
//
// Threads and locks.
//  - The upstream streaming thread runs Receive and TransformInPlace under the
//    transform's receive lock. It calls the application's callback holding no lock of
//    the grabber: it takes a reference on the callback under FCallbackLock, marks the
//    call in progress (FCallsStarted, FCallsEnded) and drops the lock for the call.
//  - SetCallback (any thread) swaps the callback under FCallbackLock and then waits,
//    without the lock and still running messages sent to its thread, until every call
//    started before the swap has returned; the callback itself may call SetCallback on
//    the streaming thread without waiting for itself.
//  - The kept copy is guarded by FBufferLock (a leaf lock); the accepted type and the
//    one-shot flag by FSettingsLock (a leaf lock).
//  - An exception thrown by the application's callback is caught on the streaming
//    thread: the sample passes on as if the callback had returned.
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Kinetra/BaseClass/AMThread.h"
#include "Kinetra/BaseClass/TransInPlace.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Qedit.h"
#include "dshow/StreamingThread.h"
#include "dshow/Uuids.h"

namespace {

class TSampleGrabberFilter final : public TBCTransInPlaceFilter, public ISampleGrabber {
 public:
  TBC_DELEGATING_UNKNOWN

  TSampleGrabberFilter(TBCClassFactory* factory, IUnknown* controller)
      : TBCTransInPlaceFilter(factory->FName, controller, CLSID_SampleGrabber, &FConstructResult, false) {}

  ~TSampleGrabberFilter() override {
    if (FAccepted) DeleteMediaType(FAccepted);
    if (FCallback) FCallback->Release();
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber*>(this), ppv);
    return TBCTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // The accepted type: each GUID that is set must match; format blocks are not compared.
  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override {
    if (!mediaType) return E_POINTER;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (!FAccepted) return S_OK;
    const auto matches = [](const GUID& wanted, const GUID& offered) {
      return wanted == GUID_NULL || wanted == offered;
    };
    if (!matches(FAccepted->majortype, mediaType->majortype) || !matches(FAccepted->subtype, mediaType->subtype) ||
        !matches(FAccepted->formattype, mediaType->formattype))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT StartStreaming() override {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FOneShotDone = false;
    return S_OK;
  }

  // Streaming thread, receive lock held.
  HRESULT Receive(IMediaSample* sample) override {
    if (OneShotDone()) return S_FALSE;
    const HRESULT hr = TBCTransInPlaceFilter::Receive(sample);
    bool endNow = false;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      if (FOneShot && !FOneShotDone) {
        FOneShotDone = true;
        endNow = true;
      }
    }
    // One shot: the stream ends downstream after this sample, so the renderer reports
    // the completion once it has presented it.
    if (endNow) {
      OutputPin()->DeliverEndOfStream();
      return S_FALSE;
    }
    return hr;
  }

  HRESULT EndOfStream() override {
    if (OneShotDone()) return S_OK;  // already ended downstream
    return TBCTransInPlaceFilter::EndOfStream();
  }

  HRESULT TransformInPlace(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const LONG length = sample->GetActualDataLength();
    if (FBufferSamples.load()) {
      std::lock_guard<std::mutex> lock(FBufferLock);
      FBuffer.assign(data, data + std::max<LONG>(length, 0));
      FHaveBuffer = true;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const double sampleTime = SUCCEEDED(sample->GetTime(&start, &stop)) ? static_cast<double>(start) / 1e7 : 0.0;
    CallBack(sampleTime, sample, data, length);
    return S_OK;
  }

  // ISampleGrabber
  HRESULT SetOneShot(BOOL oneShot) override {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FOneShot = oneShot != FALSE;
    return S_OK;
  }

  using TBCTransInPlaceFilter::SetMediaType;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    AM_MEDIA_TYPE* copy = nullptr;
    if (type) {
      copy = CreateMediaType(type);
      if (!copy) return E_OUTOFMEMORY;
    }
    std::lock_guard<std::mutex> lock(FSettingsLock);
    std::swap(copy, FAccepted);
    if (copy) DeleteMediaType(copy);
    return S_OK;
  }

  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    kinetra::TBCAutoLock lock(FcsFilter);
    TBCTransInPlaceInputPin* input = InputPin();
    if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    CopyMediaType(type, input->GetCurrentMediaType());
    return S_OK;
  }

  HRESULT SetBufferSamples(BOOL bufferThem) override {
    FBufferSamples = bufferThem != FALSE;
    return S_OK;
  }

  HRESULT GetCurrentBuffer(LONG* bufferSize, LONG* buffer) override {
    if (!bufferSize) return E_POINTER;
    if (!FBufferSamples.load()) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FBufferLock);
    if (!FHaveBuffer) return VFW_E_WRONG_STATE;
    const LONG size = static_cast<LONG>(FBuffer.size());
    if (!buffer) {
      *bufferSize = size;
      return S_OK;
    }
    if (*bufferSize < size) return E_OUTOFMEMORY;
    std::copy(FBuffer.begin(), FBuffer.end(), reinterpret_cast<BYTE*>(buffer));
    *bufferSize = size;
    return S_OK;
  }

  HRESULT GetCurrentSample(IMediaSample** sample) override {
    if (sample) *sample = nullptr;
    return E_NOTIMPL;
  }

  HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override {
    if (which != 0 && which != 1) return E_INVALIDARG;
    if (callback) callback->AddRef();
    ISampleGrabberCB* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(FCallbackLock);
      old = FCallback;
      FCallback = callback;
      FWhich = which;
    }
    WaitForCallsToFinish();
    if (old) old->Release();
    return S_OK;
  }

 private:
  bool OneShotDone() {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FOneShotDone;
  }

  void CallBack(double sampleTime, IMediaSample* sample, BYTE* data, LONG length) {
    ComPtr<ISampleGrabberCB> callback;
    LONG which = 0;
    {
      std::lock_guard<std::mutex> lock(FCallbackLock);
      if (!FCallback) return;
      callback = FCallback;
      which = FWhich;
      ++FCallsStarted;
      FCallingThreads.push_back(std::this_thread::get_id());
    }
    try {
      // The callback may stop or seek the graph: the graph hands that to its own thread.
      const kinetra::StreamingCallScope streaming;
      if (which == 0)
        callback->SampleCB(sampleTime, sample);
      else
        callback->BufferCB(sampleTime, data, length);
    } catch (...) {
      // The application's failure stays with the application: streaming goes on.
    }
    std::lock_guard<std::mutex> lock(FCallbackLock);
    FCallingThreads.erase(std::find(FCallingThreads.begin(), FCallingThreads.end(), std::this_thread::get_id()));
    ++FCallsEnded;
    FCallEnded.SetEv();
  }

  // Waits until as many calls have ended as had started when it was called (calls run one
  // at a time on the input's streaming thread). From inside a callback it returns at once.
  void WaitForCallsToFinish() {
    uint64_t target = 0;
    {
      std::lock_guard<std::mutex> lock(FCallbackLock);
      if (std::find(FCallingThreads.begin(), FCallingThreads.end(), std::this_thread::get_id()) !=
          FCallingThreads.end())
        return;
      target = FCallsStarted;
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(FCallbackLock);
        if (FCallsEnded >= target) return;
        FCallEnded.Reset();
      }
      FCallEnded.WaitMsg(INFINITE);
    }
  }

  HRESULT FConstructResult = S_OK;
  std::mutex FSettingsLock;
  AM_MEDIA_TYPE* FAccepted = nullptr;
  bool FOneShot = false;
  bool FOneShotDone = false;

  std::atomic<bool> FBufferSamples{false};
  std::mutex FBufferLock;
  std::vector<BYTE> FBuffer;
  bool FHaveBuffer = false;

  std::mutex FCallbackLock;
  ISampleGrabberCB* FCallback = nullptr;
  LONG FWhich = 0;
  uint64_t FCallsStarted = 0;
  uint64_t FCallsEnded = 0;
  std::vector<std::thread::id> FCallingThreads;
  TBCAMMsgEvent FCallEnded{true};
};

const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TSampleGrabberFilter>, "SampleGrabber", CLSID_SampleGrabber,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kPins);

}  // namespace
