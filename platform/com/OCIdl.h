// Property pages and the modal property frame.
//
// An object that has property pages answers ISpecifyPropertyPages with the class
// identifiers of its pages. OleCreatePropertyFrame creates each page by class identifier,
// gives it a page site and the objects, and shows the pages in a modal frame window with
// OK, Cancel and Apply buttons. All of it runs on the calling thread, which must be able
// to pump messages (normally the UI thread); pages are called on that thread only.
#pragma once

#include "com/Variant.h"
#include "win32/WinUser.h"

// A counted array of GUIDs; the callee allocates pElems with CoTaskMemAlloc and the
// caller frees it with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// What a page tells its frame. cb is sizeof(PROPPAGEINFO) of this build (the record holds
// pointers, so its size differs between 32- and 64-bit builds). The strings are
// task-allocator blocks that the caller frees; size is the page's size in pixels.
struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

// IPropertyPageSite::OnStatusChange flags.
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;     // the page has changes to apply
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;  // apply the page's changes now
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;     // the page has nothing to apply

struct ISpecifyPropertyPages : IUnknown {
  // Fills pages with a new task-allocator array of page class identifiers.
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};
KINETRA_INTERFACE_IID(ISpecifyPropertyPages, "{B196B28B-BAB4-101A-B69C-00AA00341D07}");

// The frame's side of one page.
struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* locale) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};
KINETRA_INTERFACE_IID(IPropertyPageSite, "{B196B28C-BAB4-101A-B69C-00AA00341D07}");

struct IPropertyPage : IUnknown {
  // A site (held with a reference) or null to release the held one.
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  // Creates or shows the page's window as a child of parent in rect (parent coordinates).
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  // The objects the page edits; count 0 disconnects the page.
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT cmdShow) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  // S_OK when the page has unapplied changes, S_FALSE otherwise.
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};
KINETRA_INTERFACE_IID(IPropertyPage, "{B196B28D-BAB4-101A-B69C-00AA00341D07}");

struct IPropertyPage2 : IPropertyPage {
  // Puts the focus on the control that edits the property dispid.
  virtual HRESULT EditProperty(DISPID dispid) = 0;
};
KINETRA_INTERFACE_IID(IPropertyPage2, "{01E44665-24AC-101B-84ED-08002B2EC713}");

// The property frame window.
//
// The frame is a window of the class "KinetraPropertyFrame" titled "<caption> Properties",
// owned by `owner` and placed at (x, y) in the owner's client coordinates (screen
// coordinates without an owner). A strip of tabs (one per page, titled by the page's
// PROPPAGEINFO) runs along its top; the page area below is as large as the largest page;
// the buttons, windows of the class "KinetraPropertyButton" titled "OK", "Cancel" and
// "Apply", sit at the bottom right with the control identifiers IDOK, IDCANCEL and
// ID_APPLY_NOW. A button click is WM_COMMAND (MAKEWPARAM(id, BN_CLICKED), button) to the
// frame, so a program (or a test) drives the frame by sending the frame that message;
// WM_COMMAND with ID_FIRST_PAGE_TAB + n selects the n-th page, as a click on its tab does.
inline constexpr WORD ID_APPLY_NOW = 0x3021;
inline constexpr WORD ID_FIRST_PAGE_TAB = 0x3100;

// Shows the frame modally and returns when it closes. `pages` lists the page classes;
// with count 0 and null pages, the pages are those that every object names through
// ISpecifyPropertyPages (the first object's order, each class once). Each page class is
// created (CoCreateInstance, IPropertyPage), given its site and all objects; a page that
// cannot be created or refuses the objects is left out. Apply is enabled while a page
// reports itself dirty (IPropertyPageSite::OnStatusChange); it applies the dirty pages. OK
// applies, then closes; it keeps the frame open when a page fails to apply. Cancel and the
// window's close box close without applying. On close every page is deactivated, given no
// objects and no site, and released; the frame window is destroyed.
// The owner is disabled while the frame is up. Results: E_POINTER for null object or page
// arrays with non-zero counts, E_INVALIDARG without objects, S_OK without showing anything
// when there is no page class, the first page's creation
// failure when no page could be shown (nothing is shown then), E_OUTOFMEMORY when the
// window cannot be made, S_OK otherwise. lcid is what the pages' sites report.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, LCID lcid, DWORD reserved, void* pvReserved);
