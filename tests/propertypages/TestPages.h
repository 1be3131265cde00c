// Objects and pages for the property page tests.
//
// TTestObject holds a text value (ITestValue) and names its page classes through
// ISpecifyPropertyPages. TValuePage is a form page with one edit bound to that value; its
// class CLSID_TestValuePage is served by a page factory of this program and registered as
// a built-in class. TRecordingPage is a plain IPropertyPage that logs its creation, for
// the frame's choice of pages (classes CLSID_TestRecordingPageA and B).
#pragma once

#include <string>
#include <vector>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/PropertyPage.h"
#include "FrameScript.h"
#include "com/ComObject.h"
#include "vcl/StdCtrls.h"

struct ITestValue : IUnknown {
  virtual HRESULT GetValue(std::string* value) = 0;
  // E_INVALIDARG for the value "bad".
  virtual HRESULT SetValue(const std::string& value) = 0;
};
KINETRA_INTERFACE_IID(ITestValue, "{5C0D8E2A-3B71-4F0E-9D57-1A6B2C3D4E01}");

inline constexpr CLSID CLSID_TestValuePage = MakeGuid("{5C0D8E2A-3B71-4F0E-9D57-1A6B2C3D4E10}");
inline constexpr CLSID CLSID_TestRecordingPageA = MakeGuid("{5C0D8E2A-3B71-4F0E-9D57-1A6B2C3D4E2A}");
inline constexpr CLSID CLSID_TestRecordingPageB = MakeGuid("{5C0D8E2A-3B71-4F0E-9D57-1A6B2C3D4E2B}");
inline constexpr CLSID CLSID_TestMissingPage = MakeGuid("{5C0D8E2A-3B71-4F0E-9D57-1A6B2C3D4EFF}");

class TTestObject : public kinetra::ComObject<ISpecifyPropertyPages, ITestValue> {
 public:
  TTestObject(std::string value, std::vector<CLSID> pages) : value_(std::move(value)), pages_(std::move(pages)) {}

  HRESULT GetPages(CAUUID* pages) override;
  HRESULT GetValue(std::string* value) override;
  HRESULT SetValue(const std::string& value) override;

  IUnknown* Unknown() { return static_cast<ISpecifyPropertyPages*>(this); }
  const std::string& Value() const { return value_; }
  int Sets = 0;
  // The count after one more reference and its release: the references others hold.
  ULONG References() {
    AddRef();
    return Release();
  }

 private:
  std::string value_;
  std::vector<CLSID> pages_;
};

class TValuePage : public TFormPropertyPage {
  KINETRA_CLASS(TValuePage, TFormPropertyPage)

 public:
  explicit TValuePage(TComponent* owner);
  ~TValuePage() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;

  TEdit* Edit;
  ComPtr<ITestValue> Object;
  int Connects = 0, Disconnects = 0, Applies = 0;

  // The page connected last (its controls are how a test edits it), null once it is gone.
  static TValuePage* Active;
  // What the next OnConnect answers instead of connecting, when set; S_OK connects.
  static HRESULT ConnectResult;
  // OnApplyChanges raises an exception.
  static bool ThrowOnApply;

 private:
  bool loading_ = false;
};

// Registers the built-in classes of the test pages (once).
void RegisterTestPages();

// Creation log of the recording pages: class and the object count SetObjects was given.
struct TPageRecord {
  CLSID clsid;
  ULONG objects;
};
std::vector<TPageRecord>& RecordedPages();

// Frame helpers. The frame of "<caption> Properties".
HWND FindFrame(const std::u16string& caption);
HWND FindButton(HWND frame, const char16_t* title);
// WM_COMMAND BN_CLICKED for the control id to the frame.
void Press(HWND frame, WORD id);
// WM_CHAR for each character.
void Type(HWND window, const std::u16string& text);

using kinetra::test::TFrameScript;
