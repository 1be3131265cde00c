/*
 * Supplies the objects behind the property page tests: a value object, a form page that edits it,
 * and a stub page that only logs. RegisterTestPages makes the page classes known to COM; the form
 * page is then created through DllGetClassObject and its factory, the stubs through small
 * factories of their own. Connecting copies the object's value into the edit, a change there marks
 * the page dirty, and applying writes the text back. Static members steer failures and are shared
 * by all form pages, so tests must reset them.
 */
#include "TestPages.h"

#include <gtest/gtest.h>

#include <mutex>

#include "com/Com.h"
#include "win32/Unicode.h"

namespace {

// The page factory of this module: COM reaches it through the module's DllGetClassObject.
const TBCClassFactory* const kValuePageFactory = new TBCClassFactory(CreatePropertyPage<TValuePage>, CLSID_TestValuePage);

class TRecordingPage final : public kinetra::ComObject<IPropertyPage> {
 public:
  explicit TRecordingPage(REFCLSID clsid) : clsid_(clsid) {}

  HRESULT SetPageSite(IPropertyPageSite* site) override {
    site_ = site;
    return S_OK;
  }
  HRESULT Activate(HWND, const RECT*, BOOL) override { return S_OK; }
  HRESULT Deactivate() override { return S_OK; }
  HRESULT GetPageInfo(PROPPAGEINFO* info) override {
    *info = PROPPAGEINFO{sizeof(PROPPAGEINFO), nullptr, SIZE{100, 50}, nullptr, nullptr, 0};
    return AMGetWideString(u"Recording", &info->pszTitle);
  }
  HRESULT SetObjects(ULONG count, IUnknown**) override {
    // Only a call that passes objects is logged; the disconnecting call with a count of 0 leaves
    // no record.
    if (count) RecordedPages().push_back(TPageRecord{clsid_, count});
    return S_OK;
  }
  HRESULT Show(UINT) override { return S_OK; }
  HRESULT Move(const RECT*) override { return S_OK; }
  HRESULT IsPageDirty() override { return S_FALSE; }
  HRESULT Apply() override { return S_OK; }
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

 private:
  const CLSID clsid_;
  ComPtr<IPropertyPageSite> site_;
};

// The class id is a template argument because Create is registered as a plain function pointer and
// has no other way to carry it.
template <const CLSID& C>
class TRecordingFactory final : public kinetra::ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary holds the first reference until the statement ends. A successful query adds
    // the caller's own; after a failed one the page is destroyed here.
    return kinetra::MakeComObject<TRecordingPage>(C)->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  static HRESULT Create(REFIID riid, void** ppv) { return kinetra::MakeComObject<TRecordingFactory>()->QueryInterface(riid, ppv); }
};

}  // namespace

// ---- TTestObject ----

HRESULT TTestObject::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = static_cast<ULONG>(pages_.size());
  // The caller receives this array and must free it with CoTaskMemFree, hence the COM allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * pages_.size()));
  if (!pages->pElems) return E_OUTOFMEMORY;
  std::copy(pages_.begin(), pages_.end(), pages->pElems);
  return S_OK;
}

HRESULT TTestObject::GetValue(std::string* value) {
  if (!value) return E_POINTER;
  *value = value_;
  return S_OK;
}

HRESULT TTestObject::SetValue(const std::string& value) {
  // Refused before anything changes, so the old value and Sets stay as they were.
  if (value == "bad") return E_INVALIDARG;
  value_ = value;
  ++Sets;
  return S_OK;
}

// ---- TValuePage ----

TValuePage* TValuePage::Active = nullptr;
HRESULT TValuePage::ConnectResult = S_OK;
bool TValuePage::ThrowOnApply = false;

TValuePage::TValuePage(TComponent* owner) : TFormPropertyPage(owner), Edit(new TEdit(this)) {
  SetCaption("Value");
  SetBounds(0, 0, 220, 90);
  Edit->SetName("Edit");
  Edit->SetParent(this);
  Edit->SetBounds(8, 8, 160, 21);
  Edit->OnChange = [this](TObject*) {
    // Text set by OnConnect is not a user's change and is skipped. The page pointer is tested
    // because the form can exist without a page.
    if (!loading_ && GetPropertyPage()) GetPropertyPage()->SetPageDirty();
  };
}

TValuePage::~TValuePage() {
  // A newer page may have connected since; its pointer must survive the end of an older one.
  if (Active == this) Active = nullptr;
}

HRESULT TValuePage::OnConnect(IUnknown* object) {
  ++Connects;
  // The attempt is already counted, but Object stays null and Active is not changed.
  if (ConnectResult != S_OK) return ConnectResult;
  HRESULT hr = object->QueryInterface(IID_ITestValue, Object.AsOut());
  if (FAILED(hr)) return hr;
  std::string value;
  Object->GetValue(&value);
  loading_ = true;
  Edit->SetText(value);
  loading_ = false;
  Active = this;
  return S_OK;
}

HRESULT TValuePage::OnDisconnect() {
  ++Disconnects;
  Object = nullptr;
  return S_OK;
}

HRESULT TValuePage::OnApplyChanges() {
  // Counted before any exit, so failed and throwing attempts show up in Applies too.
  ++Applies;
  if (ThrowOnApply) throw EConvertError("cannot apply");
  if (!Object) return E_UNEXPECTED;
  return Object->SetValue(Edit->GetText());
}

// ---- Registration and helpers ----

void RegisterTestPages() {
  static std::once_flag once;
  std::call_once(once, [] {
    CoRegisterBuiltinClass(CLSID_TestValuePage, [](REFIID riid, void** ppv) {
      return DllGetClassObject(CLSID_TestValuePage, riid, ppv);
    });
    CoRegisterBuiltinClass(CLSID_TestRecordingPageA, &TRecordingFactory<CLSID_TestRecordingPageA>::Create);
    CoRegisterBuiltinClass(CLSID_TestRecordingPageB, &TRecordingFactory<CLSID_TestRecordingPageB>::Create);
  });
}

std::vector<TPageRecord>& RecordedPages() {
  static std::vector<TPageRecord> records;
  return records;
}

HWND FindFrame(const std::u16string& caption) {
  // A caption of "Value" looks for the top-level window titled "Value Properties".
  return FindWindow(u"KinetraPropertyFrame", (caption + u" Properties").c_str());
}

HWND FindButton(HWND frame, const char16_t* title) {
  return FindWindowEx(frame, nullptr, u"KinetraPropertyButton", title);
}

// SendMessage returns only after the frame has handled the click, so a test can check the outcome
// right away.
void Press(HWND frame, WORD id) { SendMessage(frame, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

void Type(HWND window, const std::u16string& text) {
  // One message per UTF-16 unit; a character outside the basic plane arrives as two.
  for (char16_t c : text) SendMessage(window, WM_CHAR, c, 0);
}
