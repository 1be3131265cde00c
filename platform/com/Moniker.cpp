// Item monikers, bind contexts and the moniker enumerator.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/ItemMoniker.h"
#include "com/MonikerEnumerator.h"

namespace {

// Folds A to Z only and leaves other units alone, so the result does not depend on a locale.
// IsEqual and Hash both rely on this one folding and must keep sharing it.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// A null string counts as an empty one, so CreateItemMoniker accepts a null delimiter or item.
std::u16string FromOle(LPCOLESTR s) { return s ? std::u16string(s) : std::u16string(); }

// A CoTaskMemAlloc copy of `text` with its NUL.
HRESULT CopyToTaskMem(const std::u16string& text, LPOLESTR* out) {
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = u'\0';
  return S_OK;
}

// --- Moniker enumerator ---------------------------------------------------------------

class MonikerEnumerator final : public kinetra::ComObject<IEnumMoniker> {
 public:
  using List = std::vector<ComPtr<IMoniker>>;
  // The list is shared and const, so clones can walk the same monikers without copying them; each
  // enumerator has only its own position.
  MonikerEnumerator(std::shared_ptr<const List> list, size_t position) : list_(std::move(list)), position_(position) {}

  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* fetched) override {
    if (!rgelt) return E_POINTER;
    // Without a count the caller could not tell how many of several slots were filled, so fetched
    // may be null only for requests of at most one element.
    if (celt > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    {
      std::lock_guard lock(mutex_);
      // CopyTo hands out a reference for each filled slot, which the caller then owns. Slots past
      // n are left unwritten.
      for (; n < celt && position_ < list_->size(); ++n, ++position_) (*list_)[position_].CopyTo(&rgelt[n]);
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(mutex_);
    // Comparing with the remainder keeps position_ at or below the list size, which this
    // subtraction itself depends on. With 5 monikers and position 3, Skip(4) finds 2 left, moves
    // to 5 and returns S_FALSE.
    const size_t left = list_->size() - position_;
    if (celt > left) {
      position_ = list_->size();
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    // Locked so that the copied position cannot be read halfway through another thread's Next or
    // Skip.
    std::lock_guard lock(mutex_);
    *out = new MonikerEnumerator(list_, position_);
    return S_OK;
  }

 private:
  const std::shared_ptr<const List> list_;
  std::mutex mutex_;
  size_t position_;
};

// --- Item moniker ----------------------------------------------------------------------

// Longest string an item moniker loads: more is taken for a corrupt stream.
constexpr uint32_t kMaxLoadedChars = 1u << 20;

// Builds the whole record first and issues a single Write. The text "!A" becomes the eight bytes
// 02 00 00 00 21 00 41 00: a count of 2, then each unit with its low byte first. The bytes are
// assembled by shifts, so the layout does not depend on the host's byte order.
HRESULT WriteString(IStream* stream, const std::u16string& s) {
  std::vector<uint8_t> bytes(4 + 2 * s.size());
  const auto n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
  for (size_t i = 0; i < s.size(); ++i) {
    bytes[4 + 2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
    bytes[5 + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
  }
  ULONG written = 0;
  if (HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written); FAILED(hr)) return hr;
  // A stream may report success after taking only part of the data, so the count is checked as
  // well.
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// Turns a short read that the stream reports as success into an error, so callers can use the
// whole buffer once this succeeds.
HRESULT ReadExactly(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  if (HRESULT hr = stream->Read(data, size, &read); FAILED(hr)) return hr;
  return read == size ? S_OK : STG_E_READFAULT;
}

// Reverses WriteString. The output string is touched only after both the count and all the units
// have been read.
HRESULT ReadString(IStream* stream, std::u16string* s) {
  uint8_t prefix[4];
  if (HRESULT hr = ReadExactly(stream, prefix, 4); FAILED(hr)) return hr;
  // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
  // more would be shifted into the sign bit.
  const uint32_t n = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
  // The count comes from the stream, so it is bounded before it sizes an allocation; at the limit
  // of 1048576 units the buffer takes 2 MiB.
  if (n > kMaxLoadedChars) return STG_E_READFAULT;
  std::vector<uint8_t> bytes(2 * size_t{n});
  if (HRESULT hr = ReadExactly(stream, bytes.data(), static_cast<ULONG>(bytes.size())); FAILED(hr)) return hr;
  s->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*s)[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return S_OK;
}

// Picks the bind context's table when there is one, else the process's. The result codes are
// dropped and a failure shows as a null pointer, which callers must test before use.
ComPtr<IRunningObjectTable> TableFor(IBindCtx* bc) {
  ComPtr<IRunningObjectTable> rot;
  if (bc)
    bc->GetRunningObjectTable(rot.ReleaseAndGetAddressOf());
  else
    GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
  return rot;
}

// Binding, the running check and the time of last change each look this object up in the table
// from TableFor, passing the moniker itself as the key. IsEqual and Hash must therefore agree:
// monikers that compare equal need the same hash.
class ItemMoniker final : public kinetra::ComObject<IMoniker> {
 public:
  ItemMoniker(std::u16string delimiter, std::u16string item) : delimiter_(std::move(delimiter)), item_(std::move(item)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IMoniker derives from IPersistStream and IPersist, so one pointer serves all three; these
    // two base interfaces are answered here and the rest is left to ComObject.
    if (ppv && (riid == IID_IPersist || riid == IID_IPersistStream)) return Hand(static_cast<IMoniker*>(this), ppv);
    return ComObject::QueryInterface(riid, ppv);
  }

  // IPersist, IPersistStream. Load happens once, on a fresh object made by its factory,
  // before the moniker is shared; the strings are not changed afterwards.
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ItemMoniker;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    // Both strings are read into locals first, so a stream that fails in the second one leaves the
    // moniker as it was.
    std::u16string delimiter, item;
    if (HRESULT hr = ReadString(stream, &delimiter); FAILED(hr)) return hr;
    if (HRESULT hr = ReadString(stream, &item); FAILED(hr)) return hr;
    delimiter_ = std::move(delimiter);
    item_ = std::move(item);
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    if (HRESULT hr = WriteString(stream, delimiter_); FAILED(hr)) return hr;
    return WriteString(stream, item_);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // Two 4-byte counts plus two bytes per unit, exactly what Save writes: "!" and "Doc" give 8 +
    // 2 * 4 = 16. It must change together with WriteString.
    size->QuadPart = 8 + 2 * (delimiter_.size() + item_.size());
    return S_OK;
  }

  // IMoniker.
  HRESULT BindToObject(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (left) return E_NOTIMPL;
    ComPtr<IRunningObjectTable> rot = TableFor(bc);
    if (!rot) return E_UNEXPECTED;
    ComPtr<IUnknown> object;
    // Every lookup failure is reported as MK_E_NOOBJECT, whatever code the table gave. Nothing is
    // launched or loaded to make the object run.
    if (FAILED(rot->GetObject(this, object.ReleaseAndGetAddressOf()))) return MK_E_NOOBJECT;
    if (HRESULT hr = object->QueryInterface(riid, ppv); FAILED(hr)) return hr;
    // Registered only after the interface was obtained, so a failed bind leaves nothing in the
    // context. The context then keeps the object alive until its bound objects are released or
    // this one is revoked.
    if (bc) bc->RegisterObjectBound(object.Get());
    return S_OK;
  }
  HRESULT BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) override {
    return BindToObject(bc, left, riid, ppv);
  }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    *reduced = this;
    // The moniker is its own reduced form, and the pointer handed out needs a reference of its
    // own.
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker** composite) override { return Unsupported(composite); }
  // An item moniker has no components to list, which is reported as success with a null
  // enumerator; callers must check the pointer as well as the result.
  HRESULT Enum(BOOL, IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    // Another kind of moniker fails the cast and is simply unequal, not an error.
    auto* item = dynamic_cast<ItemMoniker*>(other);
    if (!item) return S_FALSE;
    return item->delimiter_ == delimiter_ && EqualNoCase(item->item_, item_) ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    // Only the folded item is hashed. Monikers that differ just in the delimiter collide, which is
    // allowed, while "Doc" and "DOC" give the same value, as IsEqual requires.
    DWORD h = 2166136261u;
    for (char16_t c : item_) h = (h ^ FoldAscii(c)) * 16777619u;
    *hash = h;
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx* bc, IMoniker* left, IMoniker* newlyRunning) override {
    if (left) return E_NOTIMPL;
    // A match with the moniker that has just started running settles the question without asking
    // the table.
    if (newlyRunning && IsEqual(newlyRunning) == S_OK) return S_OK;
    ComPtr<IRunningObjectTable> rot = TableFor(bc);
    return rot ? rot->IsRunning(this) : E_UNEXPECTED;
  }
  HRESULT GetTimeOfLastChange(IBindCtx* bc, IMoniker* left, FILETIME* time) override {
    if (!time) return E_POINTER;
    if (left) return E_NOTIMPL;
    ComPtr<IRunningObjectTable> rot = TableFor(bc);
    return rot ? rot->GetTimeOfLastChange(this, time) : E_UNEXPECTED;
  }
  HRESULT Inverse(IMoniker** out) override { return Unsupported(out); }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker** prefix) override { return Unsupported(prefix); }
  HRESULT RelativePathTo(IMoniker*, IMoniker** relPath) override { return Unsupported(relPath); }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    return CopyToTaskMem(delimiter_ + item_, name);
  }
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten) *eaten = 0;
    return Unsupported(out);
  }
  HRESULT IsSystemMoniker(DWORD* mksys) override {
    if (!mksys) return E_POINTER;
    *mksys = MKSYS_ITEMMONIKER;
    return S_OK;
  }

 private:
  // Shared ending of the operations that are not supported: it clears the output before failing,
  // so callers never see a stale pointer.
  static HRESULT Unsupported(IMoniker** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }

  std::u16string delimiter_;
  std::u16string item_;
};

// The factory that OleLoadFromStream reaches through CLSID_ItemMoniker.
class ItemMonikerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A static object: references do not count.
  ULONG AddRef() override { return 2; }
  // Constant counts match the static lifetime: a Release never destroys the factory, however calls
  // are paired.
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The moniker starts with two empty strings and gets its real ones from Load. QueryInterface
    // takes the caller's reference; if it fails, the local one goes away and the object with it.
    auto moniker = kinetra::MakeComObject<ItemMoniker>(std::u16string(), std::u16string());
    return moniker->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

ItemMonikerFactory g_itemMonikerFactory;

HRESULT GetItemMonikerFactory(REFIID riid, void** ppv) { return g_itemMonikerFactory.QueryInterface(riid, ppv); }

// The initializer runs during static initialization and registers the factory getter. It stands
// after g_itemMonikerFactory because objects in one source file are initialized in order of
// definition.
const bool kItemMonikerRegistered = [] {
  CoRegisterBuiltinClass(CLSID_ItemMoniker, &GetItemMonikerFactory);
  return true;
}();

// --- Bind context ---------------------------------------------------------------------

// Objects bound and parameters registered are held until released or revoked; they are
// released outside the mutex.
class BindCtx final : public kinetra::ComObject<IBindCtx> {
 public:
  BindCtx() { options_ = BIND_OPTS{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0}; }

  HRESULT RegisterObjectBound(IUnknown* unk) override {
    if (!unk) return E_INVALIDARG;
    // The reference is taken before the lock, keeping the call into the foreign object's AddRef
    // outside it.
    ComPtr<IUnknown> ref(unk);
    std::lock_guard lock(mutex_);
    bound_.push_back(std::move(ref));
    return S_OK;
  }
  // Removes the first entry with the same pointer. An object registered twice is held twice and
  // needs two revocations.
  HRESULT RevokeObjectBound(IUnknown* unk) override {
    if (!unk) return E_INVALIDARG;
    ComPtr<IUnknown> released;
    {
      std::lock_guard lock(mutex_);
      for (auto it = bound_.begin(); it != bound_.end(); ++it) {
        if (it->Get() == unk) {
          released = std::move(*it);
          bound_.erase(it);
          break;
        }
      }
    }
    return released ? S_OK : MK_E_NOTBOUND;
  }
  HRESULT ReleaseBoundObjects() override {
    // Declared outside the locked block so the references drop after unlocking. A final Release
    // can run code that calls back into this context, and std::mutex is not recursive, so doing it
    // under the lock could deadlock.
    std::vector<ComPtr<IUnknown>> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(bound_);
    }
    return S_OK;
  }
  HRESULT SetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    options_ = *opts;
    // A caller may pass a larger structure that begins with BIND_OPTS; only the base part is kept,
    // so the stored size is set to match.
    options_.cbStruct = sizeof(BIND_OPTS);
    return S_OK;
  }
  HRESULT GetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // The assignment overwrites the size field too, so the caller's own value is saved and put
    // back; fields beyond BIND_OPTS stay untouched.
    const DWORD size = opts->cbStruct;
    *opts = options_;
    opts->cbStruct = size;
    return S_OK;
  }
  HRESULT GetRunningObjectTable(IRunningObjectTable** out) override { return ::GetRunningObjectTable(0, out); }
  HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* unk) override {
    if (!key || !unk) return E_INVALIDARG;
    ComPtr<IUnknown> previous(unk);
    {
      std::lock_guard lock(mutex_);
      // The swap stores the new object and leaves the replaced one, or null for a new key, in
      // previous, which is released after the lock ends. Registering a key again therefore
      // replaces its object.
      std::swap(params_[key], previous);
    }
    return S_OK;
  }
  HRESULT GetObjectParam(LPOLESTR key, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!key) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = params_.find(key);
    if (it == params_.end()) return E_FAIL;
    // The caller's reference is taken under the lock, so a concurrent revoke cannot free the
    // object between lookup and copy.
    it->second.CopyTo(out);
    return S_OK;
  }
  HRESULT EnumObjectParam(IEnumString** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RevokeObjectParam(LPOLESTR key) override {
    if (!key) return E_INVALIDARG;
    ComPtr<IUnknown> released;
    {
      std::lock_guard lock(mutex_);
      auto it = params_.find(key);
      if (it == params_.end()) return E_FAIL;
      released = std::move(it->second);
      params_.erase(it);
    }
    return S_OK;
  }

 private:
  // Guards the options, the bound objects and the parameters.
  std::mutex mutex_;
  BIND_OPTS options_;
  std::vector<ComPtr<IUnknown>> bound_;
  std::map<std::u16string, ComPtr<IUnknown>> params_;
};

}  // namespace

namespace kinetra {

// Takes the monikers by value and freezes them in a shared const list, so later changes to the
// caller's collection do not reach the enumerator or its clones.
ComPtr<IEnumMoniker> CreateMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers) {
  return MakeComObject<MonikerEnumerator>(std::make_shared<const MonikerEnumerator::List>(std::move(monikers)), 0);
}

}  // namespace kinetra

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out) {
  if (!out) return E_INVALIDARG;
  *out = new ItemMoniker(FromOle(delimiter), FromOle(item));
  return S_OK;
}

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Checked after the output is cleared, so a refused call still leaves a null pointer.
  if (reserved != 0) return E_INVALIDARG;
  *out = new BindCtx;
  return S_OK;
}
