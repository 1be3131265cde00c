// The page object and its form, driven directly through IPropertyPage.
#include <gtest/gtest.h>

#include <cstring>

#include "TestPages.h"
#include "com/Com.h"
#include "win32/Unicode.h"

namespace {

// Stands in for the frame as a page's site and records the flags of each status change, so a test
// can check both that the page reported and how often. The other methods give fixed answers;
// GetPageContainer nulls the out pointer before it fails.
class TCountingSite final : public kinetra::ComObject<IPropertyPageSite> {
 public:
  HRESULT OnStatusChange(DWORD flags) override {
    Changes.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    *locale = 0;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> Changes;
};

// Each case starts with a fresh page made through COM, with no site and no object connected, and
// ends by checking that the module's object count is back at its starting value. A reference to
// the page that is still held therefore fails the case in TearDown.
class PropertyPage : public ::testing::Test {
 protected:
  // The connect result and the throw flag are static and shared by all TValuePage forms, so they
  // are reset here. The object count is read before CoCreateInstance, which lets a test see its
  // page as exactly one more.
  void SetUp() override {
    RegisterTestPages();
    TValuePage::ConnectResult = S_OK;
    TValuePage::ThrowOnApply = false;
    objectsBefore_ = TBCBaseObject::ObjectsActive();
    ASSERT_EQ(CoCreateInstance(CLSID_TestValuePage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page_.AsOut()),
              S_OK);
  }
  void TearDown() override {
    // The fixture's reference has to go before the comparison, or the page would still be counted.
    // object_ and site_ live from before SetUp until after TearDown, so they cannot shift the
    // result.
    page_ = nullptr;
    EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore_);
    TValuePage::ConnectResult = S_OK;
    TValuePage::ThrowOnApply = false;
  }
  // The page's form, reached through the page object's implementation.
  TValuePage* Form() { return static_cast<TValuePage*>(static_cast<TBCBasePropertyPage*>(page_.Get())->Form()); }
  // The parameter's address serves as an array of one, valid only during the call; the page has to
  // take its own reference to keep the object.
  HRESULT Connect(IUnknown* object) { return page_->SetObjects(1, &object); }

  ComPtr<IPropertyPage> page_;
  ComPtr<TTestObject> object_ = kinetra::MakeComObject<TTestObject>("initial", std::vector<CLSID>{CLSID_TestValuePage});
  ComPtr<TCountingSite> site_ = kinetra::MakeComObject<TCountingSite>();
  LONG objectsBefore_ = 0;
};

TEST_F(PropertyPage, FactoryMadePageCountsForTheModuleAndSharesItsIdentityWithTheForm) {
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore_ + 1);
  TValuePage* form = Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetBorderStyle(), bsNone);
  ComPtr<IUnknown> fromPage, fromForm;
  ASSERT_EQ(page_->QueryInterface(IID_IUnknown, fromPage.AsOut()), S_OK);
  ASSERT_EQ(form->QueryInterface(IID_IUnknown, fromForm.AsOut()), S_OK);
  // COM identity: a query for IID_IUnknown must give the same pointer from whichever interface it
  // starts, so page and form count as one object.
  EXPECT_EQ(fromPage.Get(), fromForm.Get());
  ComPtr<IPropertyPage> again;
  ASSERT_EQ(form->QueryInterface(IID_IPropertyPage, again.AsOut()), S_OK);
  EXPECT_EQ(again.Get(), page_.Get());
  ComPtr<IPropertyPage2> notThere;
  EXPECT_EQ(form->QueryInterface(IID_IPropertyPage2, notThere.AsOut()), E_NOINTERFACE);
  EXPECT_EQ(notThere.Get(), nullptr);
  // The form's references are the page's: the last one frees page and form.
  EXPECT_EQ(form->AddRef(), 5u);
  // The four left are page_, fromPage, fromForm and again; the failed IPropertyPage2 query added
  // none.
  EXPECT_EQ(form->Release(), 4u);
}

TEST_F(PropertyPage, ClassFactoryRefusesANullOutPointerAndAnUnknownInterface) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_TestValuePage, IID_IClassFactory, factory.AsOut()), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, nullptr), E_POINTER);
  // The non-null start value gives the check below its meaning: a failed CreateInstance must
  // overwrite the out pointer with null, not leave it as it was.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  // The refused page and its form are gone again.
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore_ + 1);
}

TEST_F(PropertyPage, PageSiteIsHeldOnceAndReleased) {
  EXPECT_EQ(page_->SetPageSite(nullptr), E_UNEXPECTED);
  EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  // A held site must be cleared before another is set, even when it is the same pointer. Clearing
  // is equally strict: with no site held, null is refused.
  EXPECT_EQ(page_->SetPageSite(site_.Get()), E_UNEXPECTED);
  site_->AddRef();
  EXPECT_EQ(site_->Release(), 2u);  // ours and the page's
  EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
  site_->AddRef();
  EXPECT_EQ(site_->Release(), 1u);
  EXPECT_EQ(page_->SetPageSite(nullptr), E_UNEXPECTED);
}

TEST_F(PropertyPage, SetObjectsConnectsOneObjectOnly) {
  EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
  IUnknown* none = nullptr;
  // A valid array with a null entry is refused as well, and before OnConnect runs, so Connects
  // stays 0.
  EXPECT_EQ(page_->SetObjects(1, &none), E_POINTER);
  EXPECT_EQ(Form()->Connects, 0);

  ASSERT_EQ(Connect(object_->Unknown()), S_OK);
  EXPECT_EQ(Form()->Edit->GetText(), "initial");
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE) << "loading the value is no change";

  // Two objects: refused, and the page stays connected to the first.
  IUnknown* two[] = {object_->Unknown(), object_->Unknown()};
  EXPECT_EQ(page_->SetObjects(2, two), E_UNEXPECTED);
  EXPECT_EQ(Form()->Connects, 1);
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  // Setting the text fires the edit's OnChange, which marks the page dirty. Without that, Apply
  // would return S_OK without calling the hook and the object would keep "initial".
  Form()->Edit->SetText("changed");
  EXPECT_EQ(page_->Apply(), S_OK) << "still connected";
  EXPECT_EQ(object_->Value(), "changed");

  EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(Form()->Disconnects, 1);
  EXPECT_EQ(Form()->Object.Get(), nullptr);
  // The one reference left is object_ itself, so both the page and the form's Object pointer have
  // let go.
  EXPECT_EQ(object_->References(), 1u);
  Form()->Edit->SetText("again");
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
}

TEST_F(PropertyPage, AFailedConnectionLeavesThePageUnconnected) {
  TValuePage::ConnectResult = E_ACCESSDENIED;
  EXPECT_EQ(Connect(object_->Unknown()), E_ACCESSDENIED);
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  // Marked by hand, because no value was loaded and no edit made. Even a dirty page must fail
  // before the hook when nothing is connected, which Applies == 0 confirms.
  static_cast<TBCBasePropertyPage*>(page_.Get())->SetPageDirty();
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  EXPECT_EQ(Form()->Applies, 0);
  // A real window and a valid rectangle leave the missing object as the reason for Activate to
  // fail.
  HWND parent = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  RECT r{0, 0, 100, 50};
  EXPECT_EQ(page_->Activate(parent, &r, TRUE), E_UNEXPECTED);
  DeallocateHWnd(parent);
  page_->SetPageSite(nullptr);
}

TEST_F(PropertyPage, ApplyNeedsObjectAndSiteAndCallsTheHookOnlyWhenDirty) {
  ASSERT_EQ(Connect(object_->Unknown()), S_OK);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED) << "no site";
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Form()->Applies, 0) << "clean page";

  // TTestObject::SetValue refuses "bad" with E_INVALIDARG and stores nothing, which gives the hook
  // a failure to pass on.
  Form()->Edit->SetText("bad");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(site_->Changes.size(), 1u);
  EXPECT_EQ(site_->Changes[0], PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(page_->Apply(), E_INVALIDARG) << "the hook's failure comes back unchanged";
  EXPECT_EQ(page_->IsPageDirty(), S_OK) << "and the page stays dirty";
  EXPECT_EQ(object_->Value(), "initial");

  // OnApplyChanges now throws before it reaches the object. The exception must become an HRESULT,
  // since COM callers do not expect C++ exceptions across an interface.
  TValuePage::ThrowOnApply = true;
  EXPECT_EQ(page_->Apply(), E_FAIL) << "an exception in the hook never leaves the interface";
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  TValuePage::ThrowOnApply = false;

  Form()->Edit->SetText("good");
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(object_->Value(), "good");
  // The three calls are the refused "bad", the one that threw and the successful "good"; the Apply
  // on the unchanged page is not among them.
  EXPECT_EQ(Form()->Applies, 3);
  page_->SetObjects(0, nullptr);
  page_->SetPageSite(nullptr);
}

TEST_F(PropertyPage, SetPageDirtyWithoutASiteOnlyMarksThePage) {
  auto* impl = static_cast<TBCBasePropertyPage*>(page_.Get());
  // site_ exists but was never handed to the page, so its log must stay empty while the dirty flag
  // is still set.
  impl->SetPageDirty();
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_TRUE(site_->Changes.empty());
}

TEST_F(PropertyPage, PageInfoReportsDesignSizeAndCaption) {
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
  const size_t blocks = CoTaskMemLiveBlocks();
  PROPPAGEINFO info;
  // Filling the structure with junk shows that GetPageInfo writes each field checked below itself,
  // including the ones that must be null or 0.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  EXPECT_EQ(info.size.cx, 220);
  EXPECT_EQ(info.size.cy, 90);
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Value");
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.pszHelpFile, nullptr);
  EXPECT_EQ(info.dwHelpContext, 0u);
  // The title is the single block allocated, and the caller has to free it.
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks + 1);
  CoTaskMemFree(info.pszTitle);

  // Captions are UTF-8: the bytes C3 A4 are one character and must arrive as the single UTF-16
  // unit 00E4.
  Form()->SetCaption("Einstellungen \xC3\xA4");
  CoTaskMemFailAfter(0);
  EXPECT_EQ(page_->GetPageInfo(&info), E_OUTOFMEMORY);
  CoTaskMemFailClear();
  // info still held the title pointer freed above. The failed call has to replace it with null, or
  // a caller that frees the title after an error would free it twice.
  EXPECT_EQ(info.pszTitle, nullptr);
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Einstellungen \u00E4");
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks);
}

TEST_F(PropertyPage, ActivateShowMoveAndDeactivateHostTheFormInTheParent) {
  // A window class name can be registered only once per process, so the static keeps a repeated
  // run of this test from failing here.
  static const bool registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"PropertyPageTestParent";
    return RegisterClass(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND parent = CreateWindowEx(0, u"PropertyPageTestParent", u"parent", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  // IsWindowVisible also looks at the ancestors, so the form could not count as visible inside a
  // hidden parent.
  ShowWindow(parent, SW_SHOW);
  // Left, top, right, bottom: the form should land at 10,20 in the parent's client area with width
  // 210 - 10 = 200 and height 120 - 20 = 100.
  RECT r{10, 20, 210, 120};
  EXPECT_EQ(page_->Activate(parent, &r, TRUE), E_UNEXPECTED) << "no object yet";
  ASSERT_EQ(Connect(object_->Unknown()), S_OK);
  EXPECT_EQ(page_->Activate(nullptr, &r, TRUE), E_UNEXPECTED);
  EXPECT_EQ(page_->Activate(parent, nullptr, TRUE), E_POINTER);
  int activations = 0, deactivations = 0;
  Form()->OnActivate = [&](TObject* sender) {
    EXPECT_EQ(sender, Form());
    ++activations;
  };
  Form()->OnDeactivate = [&](TObject*) { ++deactivations; };

  ASSERT_EQ(page_->Activate(parent, &r, FALSE), S_OK);
  EXPECT_EQ(activations, 1);
  ASSERT_TRUE(Form()->HandleAllocated());
  // Kept in a local so that IsWindow can still be asked about this window after the form has given
  // up its handle.
  HWND form = Form()->GetHandle();
  EXPECT_EQ(GetParent(form), parent);
  EXPECT_TRUE(IsChild(parent, form));
  EXPECT_TRUE(GetWindowLong(form, GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(IsWindowVisible(form));
  RECT bounds;
  GetWindowRect(form, &bounds);
  POINT origin{0, 0};
  // GetWindowRect answers in screen coordinates, so the parent's client origin is subtracted to
  // compare with the rectangle given to Activate.
  ClientToScreen(parent, &origin);
  EXPECT_EQ(bounds.left - origin.x, 10);
  EXPECT_EQ(bounds.top - origin.y, 20);
  EXPECT_EQ(bounds.right - bounds.left, 200);
  EXPECT_EQ(bounds.bottom - bounds.top, 100);
  EXPECT_TRUE(IsChild(form, Form()->Edit->GetHandle()));

  // The form's window procedure keeps WS_EX_CONTROLPARENT in every extended style.
  SetWindowLong(form, GWL_EXSTYLE, 0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(form, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT, WS_EX_CONTROLPARENT);

  // An unsupported show command is refused and leaves the window visible as it was.
  EXPECT_EQ(page_->Show(SW_SHOWMAXIMIZED), E_INVALIDARG);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(form));
  EXPECT_EQ(page_->Show(SW_SHOW), S_OK);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(page_->Move(nullptr), E_POINTER);
  // Width 105 - 5 = 100 and height 56 - 6 = 50. Both the form's own bounds and the real window are
  // checked, since they must agree.
  RECT moved{5, 6, 105, 56};
  EXPECT_EQ(page_->Move(&moved), S_OK);
  EXPECT_EQ(Form()->GetLeft(), 5);
  EXPECT_EQ(Form()->GetWidth(), 100);
  GetWindowRect(form, &bounds);
  EXPECT_EQ(bounds.left - origin.x, 5);
  EXPECT_EQ(bounds.bottom - bounds.top, 50);

  EXPECT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(deactivations, 1);
  EXPECT_FALSE(IsWindow(form)) << "the window in the frame's window goes with the deactivation";
  EXPECT_FALSE(Form()->HandleAllocated());

  // Activated again, the page gets a new window in the new parent.
  ASSERT_EQ(page_->Activate(parent, &r, TRUE), S_OK);
  EXPECT_EQ(GetParent(Form()->GetHandle()), parent);
  // The text outlives the destroyed window: the object was not connected again, so nothing
  // reloaded it.
  EXPECT_EQ(Form()->Edit->GetText(), "initial");
  EXPECT_EQ(page_->Deactivate(), S_OK);
  DestroyWindow(parent);
  page_->SetObjects(0, nullptr);
}

TEST_F(PropertyPage, HelpAndAcceleratorsAreNotImplemented) {
  EXPECT_EQ(page_->Help(u"dir"), E_NOTIMPL);
  MSG msg{};
  EXPECT_EQ(page_->TranslateAccelerator(&msg), E_NOTIMPL);
}

}  // namespace
