// Property pages written as forms.
//
// A page is a form class derived from TFormPropertyPage; TBCBasePropertyPage is the COM
// object that implements IPropertyPage for it and hosts the form as a borderless child of
// the property frame's window. The form's hooks OnConnect, OnDisconnect and OnApplyChanges
// read the edited object's settings and write them back; a control's change handler calls
// PropertyPage->SetPageDirty(). A module serves a page class through a page factory:
//
//   const TBCClassFactory* const kPageFactory =
//       new TBCClassFactory(CreatePropertyPage<TMyPage>, CLSID_MyPage);
//
// The form and its page object share one COM identity and lifetime: the form hands every
// query and reference to the page object, and the page object's last release frees the
// form.
//
// Threads: every call comes from the property frame's thread (the UI thread); there is no
// locking. No exception leaves an interface method: a failing hook or control operation
// becomes E_FAIL (E_OUTOFMEMORY when memory ran out).
#pragma once

#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "Kinetra/BaseClass/ComBase.h"
#include "com/OCIdl.h"
#include "vcl/Forms.h"

class TFormPropertyPage;

class TBCBasePropertyPage : public TBCUnknown, public IPropertyPage {
 public:
  TBC_DELEGATING_UNKNOWN

  // Takes the form (which may be null: the page then answers E_UNEXPECTED where it needs
  // one), gives it no border and makes this its PropertyPage. No site, no object, clean.
  TBCBasePropertyPage(std::string name, IUnknown* owner, std::unique_ptr<TFormPropertyPage> form);
  // Frees the form.
  ~TBCBasePropertyPage() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // A site: E_UNEXPECTED when one is held, else held with a reference. Null: releases the
  // held site, E_UNEXPECTED when there is none.
  HRESULT SetPageSite(IPropertyPageSite* site) override;
  // The form becomes a child of parent (it must be a window and an object must be set,
  // else E_UNEXPECTED; E_POINTER for a null rect), its OnActivate runs, then Move(rect) and
  // Show(SW_SHOWNORMAL), whose result is returned. modal is not used.
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  // Removes WS_EX_CONTROLPARENT from the form's window (the form's own window procedure
  // puts it back), runs OnDeactivate, then hides the form and destroys its window, which
  // belongs to the frame's window; a later Activate makes a new one.
  HRESULT Deactivate() override;
  // cb sizeof(PROPPAGEINFO); title: the form's caption (task allocator; the caller frees
  // it); size: the form's width and height; no document string, help file or context.
  // E_POINTER for null info, E_OUTOFMEMORY when the title cannot be allocated.
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  // One object: E_POINTER when objects or the object is null; otherwise the form's
  // OnConnect, and the page counts as connected when it succeeded. None: not connected,
  // the form's OnDisconnect. Any other count: E_UNEXPECTED, nothing changes.
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  // SW_HIDE hides the form, SW_SHOWNORMAL and SW_SHOW show it (then it is invalidated);
  // E_INVALIDARG for any other command.
  HRESULT Show(UINT cmdShow) override;
  // Moves the form to rect (parent coordinates) and repaints it. E_POINTER for null.
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override;
  // E_UNEXPECTED without an object or a site. Clean: S_OK at once. Otherwise the form's
  // OnApplyChanges; the page is clean again when it succeeded. Its result is returned.
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR helpDir) override;
  HRESULT TranslateAccelerator(MSG* msg) override;

  // Marks the page dirty and tells the site (PROPPAGESTATUS_DIRTY) when there is one.
  void SetPageDirty();

  TFormPropertyPage* Form() const { return FForm.get(); }

  bool FObjectSet = false;
  ComPtr<IPropertyPageSite> FPageSite;
  bool FDirty = false;
  std::unique_ptr<TFormPropertyPage> FForm;
};

// The form a property page descends from.
class TFormPropertyPage : public TForm {
  KINETRA_CLASS(TFormPropertyPage, TForm)

 public:
  explicit TFormPropertyPage(TComponent* owner);

  // OnActivate and OnDeactivate, run when the frame activates and deactivates the page.
  static void Published(TPropertyTable<TFormPropertyPage>& t);

  // The page object; set when it is created, right after the form.
  TBCBasePropertyPage* GetPropertyPage() const { return propertyPage_; }

  // The IUnknown and IPropertyPage of the page object: queries and references go to it.
  // E_NOINTERFACE (ppv null) and 0 while the form has no page object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // The page's hooks: the object the page edits was given (read its settings), taken
  // away (drop references to it), or the changes are to be written to it. S_OK by default.
  virtual HRESULT OnConnect(IUnknown* object);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnApplyChanges();

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // WM_STYLECHANGING of the extended style keeps WS_EX_CONTROLPARENT in the new style
  // (keyboard navigation then moves between the page's controls and the frame's).
  void WndProc(TMessage& message) override;

 protected:
  // A form given a parent window is that window's child.
  void CreateParams(TCreateParams& params) override;

 private:
  friend class TBCBasePropertyPage;
  TBCBasePropertyPage* propertyPage_ = nullptr;
};

namespace kinetra {
// Hands out riid of a newly made page object; destroys it (and its form) when that gave
// it no reference.
HRESULT HandOutPropertyPage(TBCBasePropertyPage* page, REFIID riid, void** ppv);
}  // namespace kinetra

// The creation function standing for page class T (a TFormPropertyPage descendant with a
// constructor taking the owner component): the form with no owner, its page object with
// an empty name and no owner, and the page's riid. Compiled into the module that names T,
// so that the page object counts for that module. E_POINTER for null ppv; E_OUTOFMEMORY
// or E_FAIL when the form cannot be made.
template <class T>
KINETRA_MODULE_LOCAL HRESULT CreatePropertyPage(REFIID riid, void** ppv) {
  static_assert(std::is_base_of_v<TFormPropertyPage, T>);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  TBCBasePropertyPage* page = nullptr;
  try {
    page = new TBCBasePropertyPage(std::string(), nullptr, std::make_unique<T>(nullptr));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  return kinetra::HandOutPropertyPage(page, riid, ppv);
}
