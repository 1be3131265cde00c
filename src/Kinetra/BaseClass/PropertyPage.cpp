/*
 * Hosts a form as a COM property page: the page object checks state and arguments, then runs the
 * form's hooks and window operations with exceptions turned into result codes. SetObjects must
 * succeed before Activate, and Apply needs a site as well. Edits travel from SetPageDirty through
 * FDirty to Apply, which has the form write them back. The page owns the form, while the form
 * holds a plain pointer back and forwards its IUnknown calls through it.
 */
#include "Kinetra/BaseClass/PropertyPage.h"

#include "Kinetra/BaseClass/ClassFactory.h"
#include "win32/Unicode.h"

namespace {

// Runs a form operation; exceptions become result codes.
template <class Fn>
HRESULT Guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

// ---- TBCBasePropertyPage ---------------------------------------------------------------

TBCBasePropertyPage::TBCBasePropertyPage(std::string name, IUnknown* owner, std::unique_ptr<TFormPropertyPage> form)
    : TBCUnknown(std::move(name), owner), FForm(std::move(form)) {
  if (FForm) {
    // The back pointer is not counted: the form's references are the page's own, so a counted one
    // would keep the page alive by itself.
    FForm->propertyPage_ = this;
    FForm->SetBorderStyle(bsNone);
  }
}

TBCBasePropertyPage::~TBCBasePropertyPage() {
  // The form is freed after this body, when the page is already partly destroyed. With the pointer
  // cleared, a query or reference made during the form's destruction no longer reaches the page.
  if (FForm) FForm->propertyPage_ = nullptr;
}

HRESULT TBCBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    // A site is not replaced directly; the old one must first be released with a null call.
    if (FPageSite) return E_UNEXPECTED;
    FPageSite = site;
    return S_OK;
  }
  if (!FPageSite) return E_UNEXPECTED;
  FPageSite = nullptr;
  return S_OK;
}

HRESULT TBCBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL) {
  if (!FObjectSet || !parent || !IsWindow(parent)) return E_UNEXPECTED;
  // Only here does a missing form give E_OUTOFMEMORY; the other methods that need one answer
  // E_UNEXPECTED.
  if (!FForm) return E_OUTOFMEMORY;
  if (!rect) return E_POINTER;
  const HRESULT hr = Guarded([&] {
    FForm->SetParentWindow(parent);
    if (FForm->HandleAllocated()) {
      // A window made before it had a parent is a pop-up: make it a child.
      const HWND form = FForm->GetHandle();
      const DWORD style = static_cast<DWORD>(GetWindowLong(form, GWL_STYLE));
      SetWindowLong(form, GWL_STYLE, static_cast<LONG>((style & ~(WS_POPUP | WS_CAPTION)) | WS_CHILD));
    } else {
      // A window made now gets its child styles from CreateParams, so it needs no correction like
      // the one above.
      FForm->HandleNeeded();
    }
    // Runs when the window exists but before Show below, so a handler can fill the controls first.
    // If it throws, the page is neither moved nor shown.
    if (FForm->OnActivate) FForm->OnActivate(FForm.get());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The result is dropped: form and rect were checked above, and a failed move does not stop the
  // page from being shown.
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

HRESULT TBCBasePropertyPage::Deactivate() {
  if (!FForm) return E_UNEXPECTED;
  return Guarded([&] {
    if (FForm->HandleAllocated()) {
      const HWND form = FForm->GetHandle();
      const DWORD exStyle = static_cast<DWORD>(GetWindowLong(form, GWL_EXSTYLE));
      SetWindowLong(form, GWL_EXSTYLE, static_cast<LONG>(exStyle & ~WS_EX_CONTROLPARENT));
    }
    // Must come before the window is destroyed, so that the handler can still use the controls'
    // windows.
    if (FForm->OnDeactivate) FForm->OnDeactivate(FForm.get());
    FForm->Hide();
    FForm->DestroyHandle();
    FForm->SetParentWindow(nullptr);
    return S_OK;
  });
}

HRESULT TBCBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  if (!FForm) return E_UNEXPECTED;
  info->cb = sizeof(PROPPAGEINFO);
  info->size = SIZE{FForm->GetWidth(), FForm->GetHeight()};
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  // Set before the allocation, so that a failure leaves the caller a null title and not a stray
  // pointer to free.
  info->pszTitle = nullptr;
  return Guarded([&] { return AMGetWideString(kinetra::Utf8ToUtf16(FForm->GetCaption()), &info->pszTitle); });
}

HRESULT TBCBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !objects[0]) return E_POINTER;
    if (!FForm) return E_UNEXPECTED;
    const HRESULT hr = Guarded([&] { return FForm->OnConnect(objects[0]); });
    // A failed OnConnect also ends an earlier connection, so Activate and Apply refuse until
    // another SetObjects succeeds.
    FObjectSet = SUCCEEDED(hr);
    return hr;
  }
  if (count == 0) {
    // Cleared first, so the page counts as disconnected even when there is no form or OnDisconnect
    // fails.
    FObjectSet = false;
    if (!FForm) return E_UNEXPECTED;
    return Guarded([&] { return FForm->OnDisconnect(); });
  }
  return E_UNEXPECTED;
}

HRESULT TBCBasePropertyPage::Show(UINT cmdShow) {
  if (!FForm) return E_UNEXPECTED;
  if (cmdShow != SW_HIDE && cmdShow != SW_SHOWNORMAL && cmdShow != SW_SHOW) return E_INVALIDARG;
  return Guarded([&] {
    if (cmdShow == SW_HIDE)
      FForm->Hide();
    else
      FForm->Show();
    FForm->Invalidate();
    return S_OK;
  });
}

HRESULT TBCBasePropertyPage::Move(const RECT* rect) {
  if (!FForm) return E_UNEXPECTED;
  if (!rect) return E_POINTER;
  return Guarded([&] {
    // A rect holds edges, SetBounds takes a size: left 10, top 20, right 410, bottom 320 gives a
    // form 400 wide and 300 high at 10, 20.
    FForm->SetBounds(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (FForm->HandleAllocated()) {
      InvalidateRect(FForm->GetHandle(), nullptr, TRUE);
      // Paints at once instead of waiting for the message queue to run empty.
      UpdateWindow(FForm->GetHandle());
    }
    return S_OK;
  });
}

HRESULT TBCBasePropertyPage::IsPageDirty() { return FDirty ? S_OK : S_FALSE; }

HRESULT TBCBasePropertyPage::Apply() {
  if (!FObjectSet || !FPageSite) return E_UNEXPECTED;
  if (!FDirty) return S_OK;
  if (!FForm) return E_UNEXPECTED;
  const HRESULT hr = Guarded([&] { return FForm->OnApplyChanges(); });
  // After a failure the page stays dirty, so Apply can be tried again. A SetPageDirty made inside
  // a successful hook is cleared as well.
  if (SUCCEEDED(hr)) FDirty = false;
  return hr;
}

HRESULT TBCBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT TBCBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

void TBCBasePropertyPage::SetPageDirty() {
  // Set before the site is told, because the site may call IsPageDirty from within OnStatusChange.
  // The site is told on each call, even when the page was dirty already.
  FDirty = true;
  if (FPageSite) FPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

namespace kinetra {
HRESULT HandOutPropertyPage(TBCBasePropertyPage* page, REFIID riid, void** ppv) {
  // Going through the form lets a page class that overrides QueryInterface answer for its own
  // interfaces.
  const HRESULT hr = page->Form() ? page->Form()->QueryInterface(riid, ppv) : page->NonDelegatingQueryInterface(riid, ppv);
  // A count of zero means the query gave out no reference, so nobody else could free the page.
  if (page->RefCount() == 0) delete page;
  return hr;
}
}  // namespace kinetra

// ---- TFormPropertyPage ------------------------------------------------------------------

TFormPropertyPage::TFormPropertyPage(TComponent* owner) : TForm(owner) {}

void TFormPropertyPage::Published(TPropertyTable<TFormPropertyPage>& t) {
  t.Event("OnActivate", &TFormPropertyPage::OnActivate);
  t.Event("OnDeactivate", &TFormPropertyPage::OnDeactivate);
}

HRESULT TFormPropertyPage::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!propertyPage_) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return propertyPage_->QueryInterface(riid, ppv);
}

ULONG TFormPropertyPage::AddRef() { return propertyPage_ ? propertyPage_->AddRef() : 0; }

ULONG TFormPropertyPage::Release() { return propertyPage_ ? propertyPage_->Release() : 0; }

HRESULT TFormPropertyPage::OnConnect(IUnknown*) { return S_OK; }

HRESULT TFormPropertyPage::OnDisconnect() { return S_OK; }

HRESULT TFormPropertyPage::OnApplyChanges() { return S_OK; }

void TFormPropertyPage::WndProc(TMessage& m) {
  // GWL_EXSTYLE is negative (-20) while a window message's WPARAM is unsigned, hence the signed
  // cast. Windows applies whatever styleNew holds when the message returns, so setting the bit
  // there is enough.
  if (m.Msg == WM_STYLECHANGING && static_cast<intptr_t>(m.WParam) == GWL_EXSTYLE) {
    reinterpret_cast<STYLESTRUCT*>(m.LParam)->styleNew |= WS_EX_CONTROLPARENT;
    m.Result = 0;
    return;
  }
  TForm::WndProc(m);
}

void TFormPropertyPage::CreateParams(TCreateParams& p) {
  TForm::CreateParams(p);
  // Without a parent the form keeps its ordinary top-level styles. With one, the pop-up and frame
  // bits must go, since WS_POPUP and WS_CHILD cannot be combined.
  if (p.WndParent) {
    p.Style = (p.Style & ~(WS_POPUP | WS_CAPTION | WS_OVERLAPPEDWINDOW)) | WS_CHILD | WS_CLIPSIBLINGS;
    p.ExStyle = (p.ExStyle & ~WS_EX_APPWINDOW) | WS_EX_CONTROLPARENT;
  }
}
