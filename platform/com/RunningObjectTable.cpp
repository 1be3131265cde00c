// The process's running object table.
//
// Each registration holds a strong reference to its object and to its moniker. Monikers
// are matched by their display name with ASCII case folded, computed once outside the
// table's mutex, so that no lookup calls into a moniker while the mutex is held. Objects
// and monikers are released only after the mutex is left.
#include <mutex>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/MonikerEnumerator.h"

namespace {

// The moniker's identity within the table.
HRESULT KeyOf(IMoniker* name, std::u16string* key) {
  LPOLESTR text = nullptr;
  if (HRESULT hr = name->GetDisplayName(nullptr, nullptr, &text); FAILED(hr)) return hr;
  if (!text) return E_UNEXPECTED;
  key->assign(text);
  CoTaskMemFree(text);
  for (char16_t& c : *key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return S_OK;
}

class RunningObjectTable final : public kinetra::ComObject<IRunningObjectTable> {
 public:
  // Every registration keeps its object alive (as ROTFLAGS_REGISTRATIONKEEPSALIVE asks),
  // whatever the flags say.
  HRESULT Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object || !name) return E_INVALIDARG;
    Entry entry;
    if (HRESULT hr = KeyOf(name, &entry.key); FAILED(hr)) return hr;
    entry.object = object;
    entry.name = name;
    std::lock_guard lock(mutex_);
    const bool duplicate = Find(entry.key) != nullptr;
    do {
      entry.cookie = nextCookie_++;
    } while (entry.cookie == 0 || FindCookie(entry.cookie) != entries_.end());
    *cookie = entry.cookie;
    entries_.push_back(std::move(entry));
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  HRESULT Revoke(DWORD cookie) override {
    Entry revoked;
    {
      std::lock_guard lock(mutex_);
      auto it = FindCookie(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      revoked = std::move(*it);
      entries_.erase(it);
    }
    return S_OK;
  }

  HRESULT IsRunning(IMoniker* name) override {
    if (!name) return E_INVALIDARG;
    std::u16string key;
    if (HRESULT hr = KeyOf(name, &key); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    return Find(key) ? S_OK : S_FALSE;
  }

  HRESULT GetObject(IMoniker* name, IUnknown** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!name) return E_INVALIDARG;
    std::u16string key;
    if (HRESULT hr = KeyOf(name, &key); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    const Entry* entry = Find(key);
    if (!entry) return MK_E_UNAVAILABLE;
    entry->object.CopyTo(out);
    return S_OK;
  }

  HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) override {
    if (!time) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = FindCookie(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    it->changed = *time;
    it->hasChanged = true;
    return S_OK;
  }

  HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) override {
    if (!name || !time) return E_INVALIDARG;
    std::u16string key;
    if (HRESULT hr = KeyOf(name, &key); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    const Entry* entry = Find(key);
    if (!entry || !entry->hasChanged) return MK_E_UNAVAILABLE;
    *time = entry->changed;
    return S_OK;
  }

  HRESULT EnumRunning(IEnumMoniker** out) override {
    if (!out) return E_INVALIDARG;
    std::vector<ComPtr<IMoniker>> names;
    {
      std::lock_guard lock(mutex_);
      names.reserve(entries_.size());
      for (const Entry& e : entries_) names.push_back(e.name);
    }
    *out = kinetra::CreateMonikerEnumerator(std::move(names)).Detach();
    return S_OK;
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    std::u16string key;
    ComPtr<IUnknown> object;
    ComPtr<IMoniker> name;
    FILETIME changed{};
    bool hasChanged = false;
  };

  // Both need the mutex held. Registrations are searched in order: the first one
  // registered under a name answers for it.
  const Entry* Find(const std::u16string& key) const {
    for (const Entry& e : entries_)
      if (e.key == key) return &e;
    return nullptr;
  }
  std::vector<Entry>::iterator FindCookie(DWORD cookie) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->cookie == cookie) return it;
    return entries_.end();
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  DWORD nextCookie_ = 1;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** out) {
  if (!out) return E_INVALIDARG;
  // One table for the life of the process; it is never destroyed, so registrations left
  // at exit are not released into modules that may already be gone.
  static RunningObjectTable* table = new RunningObjectTable;
  table->AddRef();
  *out = table;
  return S_OK;
}
