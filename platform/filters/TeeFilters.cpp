// The tees: the Smart Tee (CLSID_SmartTee) with one input and the outputs "Capture" and
// "Preview", and the Infinite Pin Tee (CLSID_InfTee), whose outputs "Output1",
// "Output2", ... grow by one whenever all of them are connected.
//
// Every output carries the input's type. The Infinite Pin Tee and the smart tee's
// capture output deliver the input's samples themselves. The preview output delivers a
// copy without time stamps, so the preview is shown as it comes, and drops the frame
// when its own buffers are all still downstream (the preview is late). Smart tee outputs
// report their pin category (PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW) through
// IKsPropertySet.
//
// Threads and locks: the control thread connects and changes state under the filter
// lock. The upstream streaming thread runs Receive, EndOfStream and NewSegment without
// the filter lock; it reads the outputs from a snapshot taken under FPinsLock (a leaf
// lock), and pins are never freed before the filter, so a pin added meanwhile cannot
// invalidate what it holds. Flushes run on the flushing thread under the filter lock.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/BaseClass/MediaType.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

class TTeeFilter;

class TTeeInputPin final : public TBCBaseInputPin {
 public:
  TTeeInputPin(TTeeFilter* filter, HRESULT* hr);

  // Any type while no output is connected; then only one every connected peer accepts.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;
  HRESULT BreakConnect() override;

 private:
  TTeeFilter* const FTee;
};

class TTeeOutputPin final : public TBCBaseOutputPin, public IKsPropertySet {
 public:
  TBC_DELEGATING_UNKNOWN

  // category: reported through IKsPropertySet, or null for none.
  TTeeOutputPin(TTeeFilter* filter, HRESULT* hr, std::u16string name, const GUID* category, bool preview);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The input must be connected first; the type is the input's.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Quality messages from downstream end here: the tee does not throttle its source.
  HRESULT Notify(IBaseFilter*, Quality) override { return S_OK; }

  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData, DWORD propSize,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) override;

  // Streaming thread: the input's sample, or (preview) a copy without times.
  HRESULT DeliverSample(IMediaSample* sample);

 private:
  TTeeFilter* const FTee;
  const GUID* const FCategory;
  const bool FPreview;
};

class TTeeFilter : public TBCBaseFilter {
 public:
  TTeeFilter(TBCClassFactory* factory, IUnknown* controller, bool smart)
      : TBCBaseFilter(factory, controller), FSmart(smart) {
    HRESULT hr = S_OK;
    FInput = std::make_unique<TTeeInputPin>(this, &hr);
    if (smart) {
      FOutputs.push_back(std::make_unique<TTeeOutputPin>(this, &hr, u"Capture", &PIN_CATEGORY_CAPTURE, false));
      FOutputs.push_back(std::make_unique<TTeeOutputPin>(this, &hr, u"Preview", &PIN_CATEGORY_PREVIEW, true));
    } else {
      AddOutput();
    }
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> lock(FPinsLock);
    return 1 + static_cast<int>(FOutputs.size());
  }

  TBCBasePin* GetPin(int index) override {
    if (index == 0) return FInput.get();
    std::lock_guard<std::mutex> lock(FPinsLock);
    if (index < 1 || index > static_cast<int>(FOutputs.size())) return nullptr;
    return FOutputs[static_cast<size_t>(index - 1)].get();
  }

  std::vector<TTeeOutputPin*> Outputs() {
    std::lock_guard<std::mutex> lock(FPinsLock);
    std::vector<TTeeOutputPin*> pins;
    for (const auto& p : FOutputs) pins.push_back(p.get());
    return pins;
  }

  // Control thread, filter lock held: the Infinite Pin Tee grows when all are connected.
  void OutputConnected() {
    if (FSmart) return;
    const std::vector<TTeeOutputPin*> pins = Outputs();
    if (std::all_of(pins.begin(), pins.end(), [](TTeeOutputPin* p) { return p->IsConnected(); })) AddOutput();
  }

  TTeeInputPin* Input() const { return FInput.get(); }

 private:
  void AddOutput() {
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> lock(FPinsLock);
    const std::u16string name = u"Output" + Utf16Number(FOutputs.size() + 1);
    FOutputs.push_back(std::make_unique<TTeeOutputPin>(this, &hr, name, nullptr, false));
    IncrementPinVersion();
  }
  static std::u16string Utf16Number(size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }

  const bool FSmart;
  std::mutex FPinsLock;
  std::vector<std::unique_ptr<TTeeOutputPin>> FOutputs;
  std::unique_ptr<TTeeInputPin> FInput;

 public:
  // The pins go before the lock and the filter they point at.
  ~TTeeFilter() override {
    FOutputs.clear();
    FInput.reset();
  }
};

// ---- Input --------------------------------------------------------------------------

TTeeInputPin::TTeeInputPin(TTeeFilter* filter, HRESULT* hr)
    : TBCBaseInputPin("Tee input", filter, filter->Lock(), hr, u"Input"), FTee(filter) {}

HRESULT TTeeInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  for (TTeeOutputPin* out : FTee->Outputs()) {
    IPin* peer = out->FConnected;
    if (peer && peer->QueryAccept(mediaType) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT TTeeInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  int connected = 0, failed = 0;
  HRESULT firstFailure = S_OK;
  // The preview (a copy) first: the capture side may keep the thread until its time.
  std::vector<TTeeOutputPin*> outputs = FTee->Outputs();
  std::stable_partition(outputs.begin(), outputs.end(), [](TTeeOutputPin* p) { return p->Name() == u"Preview"; });
  for (TTeeOutputPin* out : outputs) {
    if (!out->IsConnected()) continue;
    ++connected;
    const HRESULT delivered = out->DeliverSample(sample);
    if (FAILED(delivered)) {
      if (failed++ == 0) firstFailure = delivered;
    }
  }
  // One branch that cannot take samples does not stop the others.
  return connected > 0 && failed == connected ? firstFailure : S_OK;
}

HRESULT TTeeInputPin::EndOfStream() {
  if (const HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  for (TTeeOutputPin* out : FTee->Outputs())
    if (out->IsConnected()) out->DeliverEndOfStream();
  return S_OK;
}

HRESULT TTeeInputPin::BeginFlush() {
  kinetra::TBCAutoLock lock(FLock);
  const HRESULT hr = TBCBaseInputPin::BeginFlush();
  for (TTeeOutputPin* out : FTee->Outputs())
    if (out->IsConnected()) out->DeliverBeginFlush();
  return hr;
}

HRESULT TTeeInputPin::EndFlush() {
  kinetra::TBCAutoLock lock(FLock);
  for (TTeeOutputPin* out : FTee->Outputs())
    if (out->IsConnected()) out->DeliverEndFlush();
  return TBCBaseInputPin::EndFlush();
}

HRESULT TTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  TBCBasePin::NewSegment(tStart, tStop, rate);
  for (TTeeOutputPin* out : FTee->Outputs())
    if (out->IsConnected()) out->DeliverNewSegment(tStart, tStop, rate);
  return S_OK;
}

HRESULT TTeeInputPin::BreakConnect() { return TBCBaseInputPin::BreakConnect(); }

// ---- Outputs ------------------------------------------------------------------------

TTeeOutputPin::TTeeOutputPin(TTeeFilter* filter, HRESULT* hr, std::u16string name, const GUID* category,
                             bool preview)
    : TBCBaseOutputPin("Tee output", filter, filter->Lock(), hr, std::move(name)),
      FTee(filter),
      FCategory(category),
      FPreview(preview) {}

HRESULT TTeeOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet && FCategory) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TTeeOutputPin::CheckConnect(IPin* pin) {
  if (!FTee->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TBCBaseOutputPin::CheckConnect(pin);
}

HRESULT TTeeOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  TTeeInputPin* input = FTee->Input();
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  const TBCMediaType own{input->GetCurrentMediaType()};
  return own.Equal(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TTeeOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (position < 0) return E_INVALIDARG;
  TTeeInputPin* input = FTee->Input();
  if (position > 0 || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, input->GetCurrentMediaType());
  return S_OK;
}

// Buffers as large as the input's; the preview keeps two of its own to drop with.
HRESULT TTeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES upstream{};
  TTeeInputPin* input = FTee->Input();
  if (input->FAllocator) input->FAllocator->GetProperties(&upstream);
  const LONG sampleSize = static_cast<LONG>(input->GetCurrentMediaType()->lSampleSize);
  if (FPreview) request->cBuffers = 2;
  return SetBuffersAtLeast(allocator, request, 1, std::max({request->cbBuffer, upstream.cbBuffer, sampleSize, LONG{1}}));
}

HRESULT TTeeOutputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = TBCBaseOutputPin::CompleteConnect(receivePin);
  if (SUCCEEDED(hr)) FTee->OutputConnected();
  return hr;
}

HRESULT TTeeOutputPin::Get(REFGUID propSet, DWORD id, void*, DWORD, void* propData, DWORD propSize,
                           DWORD* returned) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!propData && !returned) return E_POINTER;
  if (returned) *returned = sizeof(GUID);
  if (!propData) return S_OK;
  if (propSize < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(propData, FCategory, sizeof(GUID));
  return S_OK;
}

HRESULT TTeeOutputPin::QuerySupported(REFGUID propSet, DWORD id, DWORD* support) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT TTeeOutputPin::DeliverSample(IMediaSample* sample) {
  if (!FPreview) return Deliver(sample);
  IMediaSample* copy = nullptr;
  if (FAILED(GetDeliveryBuffer(&copy, nullptr, nullptr, AM_GBF_NOWAIT))) return S_OK;  // late: dropped
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (SUCCEEDED(sample->GetPointer(&from)) && SUCCEEDED(copy->GetPointer(&to)) && length >= 0 &&
      length <= copy->GetSize()) {
    std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    copy->SetTime(nullptr, nullptr);
    copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      copy->SetMediaType(changed);
      DeleteMediaType(changed);
    }
    const HRESULT hr = Deliver(copy);
    copy->Release();
    return hr;
  }
  copy->Release();
  return S_OK;
}

class TSmartTeeFilter final : public TTeeFilter {
 public:
  TSmartTeeFilter(TBCClassFactory* factory, IUnknown* controller) : TTeeFilter(factory, controller, true) {}
};

class TInfTeeFilter final : public TTeeFilter {
 public:
  TInfTeeFilter(TBCClassFactory* factory, IUnknown* controller) : TTeeFilter(factory, controller, false) {}
};

const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kSmartTeePins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Preview"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};
const REGFILTERPINS kInfTeePins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 1, &kAnyType},
};

const TBCClassFactory* const kFactories[] = {
    new TBCClassFactory(CreateFromFactory<TSmartTeeFilter>, "Smart Tee", CLSID_SmartTee,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 3, kSmartTeePins),
    new TBCClassFactory(CreateFromFactory<TInfTeeFilter>, "Infinite Pin Tee Filter", CLSID_InfTee,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kInfTeePins),
};

}  // namespace
