/*
 * Pins whose behaviour a test scripts, and the filter that owns them. Connection and state hooks
 * write to the filter's log, then either return a scripted failure or carry on with the
 * framework's base class, so one step can be made to fail while the rest runs normally. Both pin
 * kinds share Check and Offer for media types. Data starts at an output pin's Push, and an input
 * pin at the far end records it in Receive. The filter owns its pins through pins_, while inputs_
 * and outputs_ are plain pointers to the same objects, so the lists must change together.
 */
#include "TestFilters.h"

#include <cstring>

#include "win32/Unicode.h"

namespace kinetra::test {

OwnedType::OwnedType(REFGUID major, REFGUID sub, REFGUID format, std::vector<BYTE> bytes) {
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = format;
  // A BOOL is true for any nonzero value, so this marks the samples as fixed in size, one byte
  // each.
  mt.bFixedSizeSamples = -1;
  mt.lSampleSize = 1;
  // With no bytes, the null pointer and zero length from mt{} stay. Otherwise the block comes from
  // COM's task allocator, as DirectShow expects of a format block that FreeMediaType will release.
  if (!bytes.empty()) {
    mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
    std::memcpy(mt.pbFormat, bytes.data(), bytes.size());
    mt.cbFormat = static_cast<ULONG>(bytes.size());
  }
}

OwnedType::OwnedType(const OwnedType& other) { CopyMediaType(&mt, &other.mt); }

OwnedType& OwnedType::operator=(const OwnedType& other) {
  // Without this test, assigning an object to itself would free the format block before copying
  // from it.
  if (this != &other) {
    FreeMediaType(&mt);
    CopyMediaType(&mt, &other.mt);
  }
  return *this;
}

namespace {

HRESULT Check(PinScript& script, const AM_MEDIA_TYPE* mediaType) {
  // Recorded before the verdict, so types that the hook rejects are listed too.
  script.checked.push_back(mediaType->subtype);
  return script.check ? script.check(mediaType) : S_OK;
}

HRESULT Offer(const PinScript& script, int position, AM_MEDIA_TYPE* mediaType) {
  // With two offered types, positions 0 and 1 succeed and 2 ends the list. VFW_S_NO_MORE_ITEMS is
  // a success code, so a caller has to compare with S_OK instead of using SUCCEEDED.
  if (position < 0 || position >= static_cast<int>(script.offered.size())) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, script.offered[position].get());
  return S_OK;
}

}  // namespace

// ---- TTestInputPin ----------------------------------------------------------------------

TTestInputPin::TTestInputPin(TTestFilter* filter, std::u16string name)
    : TBCBaseInputPin("Test input", filter, filter->Lock(), nullptr, std::move(name)) {}

// The downcast holds because the constructor accepts only a TTestFilter as the owner.
TTestFilter* TTestInputPin::Owner() const { return static_cast<TTestFilter*>(FFilter); }

HRESULT TTestInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) { return Check(script, mediaType); }
HRESULT TTestInputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  return Offer(script, position, mediaType);
}
HRESULT TTestInputPin::CompleteConnect(IPin*) {
  Owner()->Log(FPinName, "CompleteConnect");
  // The scripted code is the whole result here; the output pin's version also runs its base class.
  return script.completeConnect;
}
HRESULT TTestInputPin::BreakConnect() {
  Owner()->Log(FPinName, "BreakConnect");
  // A scripted failure returns before the base class runs, so nothing the base would undo is
  // undone.
  if (FAILED(script.breakConnect)) return script.breakConnect;
  return TBCBaseInputPin::BreakConnect();
}
HRESULT TTestInputPin::Active() {
  Owner()->Log(FPinName, "Active");
  return FAILED(script.active) ? script.active : TBCBaseInputPin::Active();
}
HRESULT TTestInputPin::Inactive() {
  Owner()->Log(FPinName, "Inactive");
  // The base runs even when a failure is scripted, so the pin does go inactive and only the
  // reported result differs. Active works the other way round and skips the base on a scripted
  // failure.
  const HRESULT hr = TBCBaseInputPin::Inactive();
  return FAILED(script.inactive) ? script.inactive : hr;
}
HRESULT TTestInputPin::Disconnect() {
  if (FAILED(disconnect)) return disconnect;
  return TBCBaseInputPin::Disconnect();
}
HRESULT TTestInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) {
  // E_NOTIMPL is the usual DirectShow answer of an input pin that has no allocator requirements.
  if (!hasRequirements) return E_NOTIMPL;
  *p = requirements;
  return S_OK;
}
HRESULT TTestInputPin::GetAllocator(IMemAllocator** allocator) {
  if (FAILED(getAllocator)) {
    *allocator = nullptr;
    return getAllocator;
  }
  const HRESULT hr = TBCBaseInputPin::GetAllocator(allocator);
  if (SUCCEEDED(hr)) handedOut = *allocator;
  return hr;
}
HRESULT TTestInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // Depends on GetAllocator having stored the pointer. An allocator that the output side brings
  // itself has another address and still reaches the base class, so a test can force that
  // fallback.
  if (refuseOwnAllocator && allocator == handedOut) return E_FAIL;
  return TBCBaseInputPin::NotifyAllocator(allocator, readOnly);
}
HRESULT TTestInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // Only S_OK counts as accepted; S_FALSE and failures pass through unrecorded. The properties are
  // copied now because the next sample reuses FSampleProps. The count rises before onReceive runs,
  // so a failure from that hook does not take the sample back out.
  if (hr == S_OK) {
    props.push_back(FSampleProps);
    ++received;
    if (onReceive) return onReceive(sample);
  }
  return hr;
}
HRESULT TTestInputPin::EndOfStream() {
  // A pin that is not streaming returns here, with no count and no event. The count goes up before
  // the event is sent, so a thread woken by EC_COMPLETE already sees it.
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  ++endOfStreams;
  FFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}
HRESULT TTestInputPin::ReceiveCanBlock() {
  // S_OK means that nothing is scripted and the base decides; any other value, S_FALSE included,
  // is returned as it is.
  return receiveCanBlock == S_OK ? TBCBaseInputPin::ReceiveCanBlock() : receiveCanBlock;
}

// ---- TTestOutputPin ---------------------------------------------------------------------

TTestOutputPin::TTestOutputPin(TTestFilter* filter, std::u16string name)
    : TBCBaseOutputPin("Test output", filter, filter->Lock(), nullptr, std::move(name)) {}

TTestFilter* TTestOutputPin::Owner() const { return static_cast<TTestFilter*>(FFilter); }

HRESULT TTestOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) { return Check(script, mediaType); }
HRESULT TTestOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  return Offer(script, position, mediaType);
}
HRESULT TTestOutputPin::CompleteConnect(IPin* pin) {
  Owner()->Log(FPinName, "CompleteConnect");
  // The base step, where an output pin settles its allocator, comes first. A scripted failure
  // therefore strikes after that negotiation, and a failure of the base takes precedence over it.
  const HRESULT hr = TBCBaseOutputPin::CompleteConnect(pin);
  return FAILED(hr) ? hr : script.completeConnect;
}
HRESULT TTestOutputPin::BreakConnect() {
  Owner()->Log(FPinName, "BreakConnect");
  if (FAILED(script.breakConnect)) return script.breakConnect;
  return TBCBaseOutputPin::BreakConnect();
}
HRESULT TTestOutputPin::Active() {
  Owner()->Log(FPinName, "Active");
  return FAILED(script.active) ? script.active : TBCBaseOutputPin::Active();
}
HRESULT TTestOutputPin::Inactive() {
  Owner()->Log(FPinName, "Inactive");
  const HRESULT hr = TBCBaseOutputPin::Inactive();
  return FAILED(script.inactive) ? script.inactive : hr;
}
HRESULT TTestOutputPin::Run(REFERENCE_TIME start) {
  Owner()->Log(FPinName, "Run");
  return FAILED(script.run) ? script.run : TBCBaseOutputPin::Run(start);
}
HRESULT TTestOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Saved before the scripted failure is looked at, so a test can inspect the request in either
  // case.
  lastRequest = *request;
  if (FAILED(decideBufferSize)) return decideBufferSize;
  // Each field becomes the larger of the pin's own value and the request. With buffers {2, 4096,
  // 1, 0} and a request of {3, 1024, 16, 0}, the allocator is asked for {3, 4096, 16, 0}.
  ALLOCATOR_PROPERTIES wanted = buffers;
  if (request->cBuffers > wanted.cBuffers) wanted.cBuffers = request->cBuffers;
  if (request->cbBuffer > wanted.cbBuffer) wanted.cbBuffer = request->cbBuffer;
  if (request->cbAlign > wanted.cbAlign) wanted.cbAlign = request->cbAlign;
  if (request->cbPrefix > wanted.cbPrefix) wanted.cbPrefix = request->cbPrefix;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&wanted, &actual);
}
HRESULT TTestOutputPin::InitAllocator(IMemAllocator** allocator) {
  ++initAllocatorCalls;
  return TBCBaseOutputPin::InitAllocator(allocator);
}

HRESULT TTestOutputPin::Push(LONG bytes, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  ComPtr<IMediaSample> sample;
  // Waits while all buffers are in use and fails once the allocator is decommitted. The caller
  // must keep `bytes` within the negotiated buffer size, because the fill below writes exactly
  // that many.
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memset(data, 0x5A, static_cast<size_t>(bytes));
  sample->SetActualDataLength(bytes);
  if (start) sample->SetTime(start, stop);
  return Deliver(sample.Get());
}

// ---- TTestFilter ------------------------------------------------------------------------

TTestFilter::TTestFilter(int inputs, int outputs, std::string name)
    : TBCBaseFilter(std::move(name), nullptr, new TBCCritSec, CLSID_TestFilter) {
  // Pins are numbered per direction but indexed across both: with two inputs and one output,
  // GetPin(0), GetPin(1) and GetPin(2) are In0, In1 and Out0.
  for (int i = 0; i < inputs; ++i) {
    auto* pin = new TTestInputPin(this, u"In" + Utf8ToUtf16(std::to_string(i)));
    inputs_.push_back(pin);
    pins_.emplace_back(pin);
  }
  for (int i = 0; i < outputs; ++i) {
    auto* pin = new TTestOutputPin(this, u"Out" + Utf8ToUtf16(std::to_string(i)));
    outputs_.push_back(pin);
    pins_.emplace_back(pin);
  }
}

TTestFilter::~TTestFilter() = default;

TBCBasePin* TTestFilter::GetPin(int index) {
  if (index < 0 || index >= static_cast<int>(pins_.size())) return nullptr;
  // With three pins and hideFrom at 1, GetPinCount still says 3 while indexes 1 and 2 give null.
  if (hideFrom >= 0 && index >= hideFrom) return nullptr;
  return pins_[index].get();
}

TTestOutputPin* TTestFilter::AddOutput(std::u16string name) {
  auto* pin = new TTestOutputPin(this, std::move(name));
  outputs_.push_back(pin);
  pins_.emplace_back(pin);
  // The new version tells existing pin enumerators that their view of the list is out of date.
  IncrementPinVersion();
  return pin;
}

void TTestFilter::RemoveLastPin() {
  // The plain pointers have to go before pop_back destroys the pin, or In and Out could return a
  // dangling one. The pin is in just one of the two lists, and erasing from the other finds
  // nothing. There must be at least one pin.
  TBCBasePin* last = pins_.back().get();
  std::erase(inputs_, last);
  std::erase(outputs_, last);
  pins_.pop_back();
  IncrementPinVersion();
}

void TTestFilter::Log(const std::u16string& pin, const char* call) {
  // Pins can log from different threads, so log_ is touched only under this lock.
  std::lock_guard<std::mutex> lock(logLock_);
  log_.push_back(Utf16ToUtf8(pin) + "." + call);
}

std::vector<std::string> TTestFilter::TakeLog() {
  std::lock_guard<std::mutex> lock(logLock_);
  // Leaves an empty log behind, so each call returns just the entries made since the previous one.
  return std::exchange(log_, {});
}

}  // namespace kinetra::test
