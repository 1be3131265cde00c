// The property frame with hand-written pages: what the frame does when pages report
// status changes while it takes them down.
#include <gtest/gtest.h>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/OCIdl.h"
#include "win32/WinUser.h"

namespace {

// Two page classes served by the same factory.
const CLSID kFirstPage = {0x5a0c1e21, 0x7d3b, 0x4c55, {0x9e, 0x10, 0x3b, 0x61, 0x2f, 0x88, 0x04, 0xd1}};
const CLSID kSecondPage = {0x5a0c1e22, 0x7d3b, 0x4c55, {0x9e, 0x10, 0x3b, 0x61, 0x2f, 0x88, 0x04, 0xd1}};

struct PageLog {
  int created = 0;
  int destroyed = 0;
  int applies = 0;
};
// The pages' constructors, destructors and Apply write these counts. The test resets them before
// it opens the frame, so a repeated run starts from zero.
PageLog g_log;

// A page that reports itself dirty and asks to be validated when it is disconnected from
// its objects, and whose first activation cancels the frame.
class ReportingPage final : public kinetra::ComObject<IPropertyPage> {
 public:
  ReportingPage() { ++g_log.created; }
  ~ReportingPage() override { ++g_log.destroyed; }

  // The site is kept because SetObjects reports through it later. A null site leaves site_ empty,
  // which SetObjects checks for.
  HRESULT SetPageSite(IPropertyPageSite* site) override {
    site_ = site;
    return S_OK;
  }
  // The cancel click is posted, not sent, so the parent window handles it from its message queue
  // after Activate has returned. Without it the frame would wait for a user.
  HRESULT Activate(HWND parent, const RECT*, BOOL) override {
    PostMessage(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return S_OK;
  }
  HRESULT Deactivate() override { return S_OK; }
  HRESULT GetPageInfo(PROPPAGEINFO* info) override {
    *info = PROPPAGEINFO{};
    info->cb = sizeof *info;
    return S_OK;
  }
  // A count of zero is the disconnect call. The page calls OnStatusChange before it returns, so
  // the frame is re-entered in the middle of taking its pages down.
  HRESULT SetObjects(ULONG count, IUnknown**) override {
    if (count == 0 && site_) {
      dirty_ = true;
      site_->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
    }
    return S_OK;
  }
  HRESULT Show(UINT) override { return S_OK; }
  HRESULT Move(const RECT*) override { return S_OK; }
  HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Apply() override {
    ++g_log.applies;
    dirty_ = false;
    return S_OK;
  }
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

 private:
  ComPtr<IPropertyPageSite> site_;
  bool dirty_ = false;
};

class PageFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is never deleted, so the counts are fixed and
  // QueryInterface hands out the pointer without calling AddRef.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The local pointer holds the page while QueryInterface takes the caller's reference. If the
    // interface is refused, the page is destroyed on return.
    ComPtr<IPropertyPage> page = kinetra::MakeComObject<ReportingPage>();
    return page->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
PageFactory g_factory;

HRESULT GetPageFactory(REFIID riid, void** ppv) { return g_factory.QueryInterface(riid, ppv); }

class Object final : public kinetra::ComObject<IUnknown> {};

// Two pages are needed so that one can report while the other may already be gone. Equal created
// and destroyed counts show that the callbacks leave no page referenced.
TEST(PropertyFrame, PagesReportingWhileTheFrameClosesReachNoPageAlreadyReleased) {
  CoRegisterBuiltinClass(kFirstPage, &GetPageFactory);
  CoRegisterBuiltinClass(kSecondPage, &GetPageFactory);
  g_log = PageLog{};
  ComPtr<IUnknown> object = kinetra::MakeComObject<Object>();
  IUnknown* objects[] = {object.Get()};
  const CLSID pages[] = {kFirstPage, kSecondPage};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Reporting", 1, objects, 2, pages, 0, 0, nullptr), S_OK);
  EXPECT_EQ(g_log.created, 2);
  EXPECT_EQ(g_log.destroyed, 2);
  EXPECT_EQ(g_log.applies, 0) << "a cancelled frame applies nothing while it closes";
  // A null getter takes the class out of the table again, so later tests do not find these pages.
  CoRegisterBuiltinClass(kFirstPage, nullptr);
  CoRegisterBuiltinClass(kSecondPage, nullptr);
}

}  // namespace
