/*
 * Implements in-memory filters and pins that can be enumerated, connected and queried without
 * moving any media. A filter owns its pins, and pins forward AddRef and Release to it, so a
 * reference to either keeps the whole group alive. Connecting starts at an output pin, which
 * offers its major types one by one to the input pin's ReceiveConnection until one is accepted;
 * both ends then store the peer and the type. Enumerators work on their own copies of the type or
 * pin list. Connection state, filter state and the file name are each guarded by a mutex.
 */
#include "TestFilters.h"

#include <algorithm>
#include <cstring>

#include "com/Com.h"
#include "com/ComObject.h"

namespace kinetra::test {

namespace {

// Copies the terminator as well: "ab" takes 3 units. The caller frees the result with
// CoTaskMemFree; null means the allocation failed.
LPWSTR TaskCopy(const std::u16string& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return p;
}

// size is the capacity of out in characters including the terminator, and must be at least 1.
// Longer names are cut: with size 4, "Video" becomes "Vid".
void CopyName(const std::u16string& name, WCHAR* out, size_t size) {
  const size_t n = std::min(name.size(), size - 1);
  std::memcpy(out, name.data(), n * sizeof(WCHAR));
  out[n] = 0;
}

// Hands out media types that carry a major type and nothing else. The list is copied in, so the
// enumerator doesn't depend on the pin staying alive.
class TypeEnumerator final : public ComObject<IEnumMediaTypes> {
 public:
  explicit TypeEnumerator(std::vector<GUID> majors, size_t position = 0)
      : majors_(std::move(majors)), position_(position) {}
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types) return E_POINTER;
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    for (; n < count && position_ < majors_.size(); ++n, ++position_) {
      auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      // An allocation failure ends the batch early. The types already written still belong to the
      // caller, and fetched reports how many there are.
      if (!mt) break;
      *mt = AM_MEDIA_TYPE{};
      mt->majortype = majors_[position_];
      types[n] = mt;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(mutex_);
    // Clamped to the end of the list: with 3 types at position 1, skipping 5 stops at 3.
    position_ = std::min(majors_.size(), position_ + count);
    return position_ < majors_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** out) override {
    std::lock_guard lock(mutex_);
    *out = new TypeEnumerator(majors_, position_);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  const std::vector<GUID> majors_;
  size_t position_;
};

// Holds a reference to every pin, and through the pins to their filter, so the filter outlives any
// enumerator made from it.
class PinEnumerator final : public ComObject<IEnumPins> {
 public:
  explicit PinEnumerator(std::vector<ComPtr<IPin>> pins, size_t position = 0)
      : pins_(std::move(pins)), position_(position) {}
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    // CopyTo adds a reference for the caller to each pin it stores; the enumerator keeps its own.
    for (; n < count && position_ < pins_.size(); ++n, ++position_) pins_[position_].CopyTo(&pins[n]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(mutex_);
    position_ = std::min(pins_.size(), position_ + count);
    return position_ < pins_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** out) override {
    std::lock_guard lock(mutex_);
    *out = new PinEnumerator(pins_, position_);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  const std::vector<ComPtr<IPin>> pins_;
  size_t position_;
};

}  // namespace

// ---- TestPin ------------------------------------------------------------------------------

HRESULT TestPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IPin)
    *ppv = static_cast<IPin*>(this);
  else if (riid == IID_IKsPropertySet && shape_.category)
    *ppv = static_cast<IKsPropertySet*>(this);
  else if (riid == IID_ITestMarker && !marker.empty())
    *ppv = static_cast<ITestMarker*>(this);
  else
    return E_NOINTERFACE;
  // The reference lands on the filter, whichever interface was chosen above.
  AddRef();
  return S_OK;
}
ULONG TestPin::AddRef() { return filter_->AddRef(); }
ULONG TestPin::Release() { return filter_->Release(); }

// Reads only the constant shape, so it needs no lock and may be called with mutex_ held. An empty
// list accepts every type, but a null type is refused.
bool TestPin::Accepts(const AM_MEDIA_TYPE* pmt) const {
  if (!pmt) return false;
  if (shape_.majors.empty()) return true;
  return std::find(shape_.majors.begin(), shape_.majors.end(), pmt->majortype) != shape_.majors.end();
}

// Only the major types in this pin's shape are ever offered, so an output without any can't
// connect. A given pmt narrows the offers to its major type, and GUID_NULL there acts as a
// wildcard.
HRESULT TestPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (!receivePin) return E_POINTER;
  if (shape_.dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  {
    // The lock covers only this check. It is released before ReceiveConnection, because the mutex
    // isn't recursive and the other pin may call back into this one.
    std::lock_guard lock(mutex_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
  }
  for (const GUID& major : shape_.majors) {
    if (pmt && pmt->majortype != GUID_NULL && pmt->majortype != major) continue;
    AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    if (SUCCEEDED(receivePin->ReceiveConnection(this, &mt))) {
      std::lock_guard lock(mutex_);
      // Storing the peer adds a reference to its filter. Two connected filters thus keep each
      // other alive until Disconnect clears the link.
      peer_ = receivePin;
      mt_ = mt;
      return S_OK;
    }
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT TestPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  if (shape_.dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  std::lock_guard lock(mutex_);
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (!Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  peer_ = connector;
  mt_ = *pmt;
  // The pointers in the caller's type belong to the caller, so the stored copy drops them and
  // later struct copies own nothing.
  mt_.cbFormat = 0;
  mt_.pbFormat = nullptr;
  mt_.pUnk = nullptr;
  return S_OK;
}

// Clears this end only; the peer needs a Disconnect call of its own. S_FALSE means there was
// nothing to undo.
HRESULT TestPin::Disconnect() {
  std::lock_guard lock(mutex_);
  if (!peer_) return S_FALSE;
  peer_ = nullptr;
  mt_ = AM_MEDIA_TYPE{};
  return S_OK;
}

HRESULT TestPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(mutex_);
  peer_.CopyTo(pin);
  return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TestPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard lock(mutex_);
  *pmt = peer_ ? mt_ : AM_MEDIA_TYPE{};
  return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  // The filter pointer is returned with a reference that the caller must release.
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = shape_.dir;
  CopyName(shape_.name, info->achName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT TestPin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = shape_.dir;
  return S_OK;
}

// The pin's name doubles as its id, so the returned string can be passed to TestFilter::FindPin.
HRESULT TestPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = TaskCopy(shape_.name);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestPin::QueryAccept(const AM_MEDIA_TYPE* pmt) { return Accepts(pmt) ? S_OK : S_FALSE; }

HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = new TypeEnumerator(shape_.majors);
  return S_OK;
}

HRESULT TestPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size, DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data || size < sizeof(GUID)) return E_UNEXPECTED;
  // QueryInterface offers this interface only when a category is set, so callers who came that way
  // never reach this copy with a null source.
  std::memcpy(data, shape_.category, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

HRESULT TestPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

ComPtr<IPin> TestPin::Peer() {
  std::lock_guard lock(mutex_);
  return peer_;
}

// ---- TestFilter ---------------------------------------------------------------------------

TestFilter::TestFilter(REFCLSID clsid, std::u16string name, std::vector<PinShape> pins)
    : clsid_(clsid), name_(std::move(name)) {
  // Pins live behind unique_ptr because they contain a mutex and can't be moved, and because their
  // addresses must stay valid when the vector grows.
  for (PinShape& shape : pins) pins_.push_back(std::make_unique<TestPin>(this, std::move(shape)));
}

HRESULT TestFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    *ppv = static_cast<IBaseFilter*>(this);
  else if (riid == IID_ITestMarker && !marker.empty())
    *ppv = static_cast<ITestMarker*>(this);
  else if (!QueryMore(riid, ppv))
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// fetch_add returns the old value, hence the + 1. The count starts at 1, so the creator already
// owns a reference.
ULONG TestFilter::AddRef() { return refs_.fetch_add(1) + 1; }
ULONG TestFilter::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  // Deleting the filter destroys its pins too, so no pin pointer may be used after the last
  // release.
  if (left == 0) delete this;
  return left;
}

HRESULT TestFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT TestFilter::Stop() {
  std::lock_guard lock(mutex_);
  state_ = State_Stopped;
  return S_OK;
}
HRESULT TestFilter::Pause() {
  std::lock_guard lock(mutex_);
  state_ = State_Paused;
  return S_OK;
}
HRESULT TestFilter::Run(REFERENCE_TIME) {
  std::lock_guard lock(mutex_);
  state_ = State_Running;
  return S_OK;
}
HRESULT TestFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::lock_guard lock(mutex_);
  *state = state_;
  return S_OK;
}
HRESULT TestFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock;
  return S_OK;
}
HRESULT TestFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(mutex_);
  clock_.CopyTo(clock);
  return S_OK;
}

HRESULT TestFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  std::vector<ComPtr<IPin>> pins;
  // Takes a reference per pin, all of which count on this filter.
  for (const auto& p : pins_) pins.push_back(static_cast<IPin*>(p.get()));
  *out = new PinEnumerator(std::move(pins));
  return S_OK;
}

HRESULT TestFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  if (TestPin* p = Pin(id)) {
    *pin = p;
    p->AddRef();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TestFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(mutex_);
  CopyName(graphName_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  // graph_ is stored without a reference, so the one given to the caller is added here, still
  // under the lock.
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT TestFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(mutex_);
  // No reference is taken, so the graph must call this with null before it goes away; that call
  // also clears the name.
  graph_ = graph;
  graphName_ = graph && name ? name : u"";
  return S_OK;
}

// Returns a borrowed pointer without AddRef. With duplicate names the first pin wins.
TestPin* TestFilter::Pin(const std::u16string& name) const {
  for (const auto& p : pins_)
    if (p->Name() == name) return p.get();
  return nullptr;
}

// ---- TestFileSink -------------------------------------------------------------------------

HRESULT TestFileSink::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  std::lock_guard lock(fileMutex_);
  file_ = fileName;
  return S_OK;
}

HRESULT TestFileSink::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) {
  if (!fileName) return E_POINTER;
  std::lock_guard lock(fileMutex_);
  *fileName = TaskCopy(file_);
  if (pmt) *pmt = AM_MEDIA_TYPE{};
  return S_OK;
}

// Called by TestFilter::QueryInterface after its own interfaces have been ruled out. It must not
// add a reference, since the caller does that once for every interface.
bool TestFileSink::QueryMore(REFIID riid, void** ppv) {
  if (riid != IID_IFileSinkFilter) return false;
  *ppv = static_cast<IFileSinkFilter*>(this);
  return true;
}

}  // namespace kinetra::test
