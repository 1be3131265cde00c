// The property pages of the system filters a user configures, and the pieces the filters
// use to offer them.
//
// A filter names its pages through TFilterPages (ISpecifyPropertyPages), a base it adds
// beside its framework base; it answers IID_ISpecifyPropertyPages with it in its
// NonDelegatingQueryInterface (AnswerPages) and takes the IUnknown of
// TBC_DELEGATING_UNKNOWN. The test
// camera uses TCaptureDialogs, which adds the capture dialogs (IAMVfwCaptureDialogs): each
// dialog is the platform's property frame over the filter with one page.
//
// The pages (forms on TFormPropertyPage, served by page factories of this module):
// - Format (CLSID_KinetraStreamFormatPage): the formats of the filter's first pin with
//   IAMStreamConfig (its stream capabilities); Apply sets the chosen one with SetFormat.
// - Source (CLSID_KinetraCaptureSourcePage): the frame rate of that pin's video format.
// - Display (CLSID_KinetraCaptureDisplayPage): what the pin delivers now, read only.
// - Output (CLSID_KinetraDecoderOutputPage): the output formats a transform's output pin
//   offers; Apply reconnects the output with the chosen one (IFilterGraph2::ReconnectEx).
// - Profile (CLSID_KinetraAsfProfilePage): the ASF writer's system profile
//   (IConfigAsfWriter).
// - Window (CLSID_KinetraVideoWindowPage): a video renderer's window caption and size
//   (IVideoWindow) and its quality figures (IQualProp).
// A page answers its filter's failure from Apply (VFW_E_NOT_STOPPED while it streams, a
// format the downstream filter refuses) and stays dirty; a value that is not a number in
// range gives E_INVALIDARG.
//
// Threads: the UI thread (the property frame's), as every page call.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/PropertyPage.h"
#include "com/OCIdl.h"
#include "dshow/Strmif.h"
#include "vcl/StdCtrls.h"

namespace kinetra::filters {

inline constexpr CLSID CLSID_KinetraStreamFormatPage = MakeGuid("{018A7531-19D1-4ECF-BF11-27907B6C1959}");
inline constexpr CLSID CLSID_KinetraCaptureSourcePage = MakeGuid("{8454DA1E-FF02-4F0C-AF07-F77B1E59AAF8}");
inline constexpr CLSID CLSID_KinetraCaptureDisplayPage = MakeGuid("{98C6DBBA-5C93-42C6-8A4A-1DEEEFDC4314}");
inline constexpr CLSID CLSID_KinetraDecoderOutputPage = MakeGuid("{60A822DB-28F2-414C-A489-1F1FD59EDA6B}");
inline constexpr CLSID CLSID_KinetraAsfProfilePage = MakeGuid("{FE379532-CD0D-4A61-BC85-97A728E7253E}");
inline constexpr CLSID CLSID_KinetraVideoWindowPage = MakeGuid("{D53A436B-CE36-4F9F-9F2E-936DC0F9C33C}");

class TFilterPages : public ISpecifyPropertyPages {
 public:
  explicit TFilterPages(std::initializer_list<CLSID> pages) : FPages(pages) {}
  virtual ~TFilterPages() = default;

  // The page classes, in a CAUUID array from the task allocator.
  HRESULT GetPages(CAUUID* pages) override;

  // For the filter's NonDelegatingQueryInterface: hands out this object's interface for
  // riid (with a reference, the query's result in *hr); false for other riid.
  virtual bool AnswerPages(REFIID riid, void** ppv, HRESULT* hr);

 private:
  const std::vector<CLSID> FPages;
};

// Format and Source as pages; the dialogs: format (Format page), source (Source page) and
// display (Display page).
class TCaptureDialogs : public TFilterPages, public IAMVfwCaptureDialogs {
 public:
  TCaptureDialogs() : TFilterPages({CLSID_KinetraStreamFormatPage, CLSID_KinetraCaptureSourcePage}) {}

  // S_OK for the source, format and display dialogs, S_FALSE for any other code.
  HRESULT HasDialog(int dialog) override;
  // The dialog, modal over parent; E_INVALIDARG for another code.
  HRESULT ShowDialog(int dialog, HWND parent) override;
  HRESULT SendDriverMessage(int dialog, int message, LONG param1, LONG param2) override;

  bool AnswerPages(REFIID riid, void** ppv, HRESULT* hr) override;
};

// The base of the pages: rows of a caption and a control, and the dirty report of a
// control's change (not while the page fills its controls itself).
class TSettingsPage : public TFormPropertyPage {
  KINETRA_CLASS(TSettingsPage, TFormPropertyPage)

 public:
  TSettingsPage(TComponent* owner, const std::string& caption);

 protected:
  TComboBox* AddCombo(const std::string& name, const std::string& caption);
  TEdit* AddEdit(const std::string& name, const std::string& caption);
  TLabel* AddLabel(const std::string& name, const std::string& caption);
  void Changed();

  bool FFilling = false;

 private:
  void AddRow(TWinControl* control, const std::string& name, const std::string& caption);
  int FRows = 0;
};

// Media type records from the task allocator, freed with the holder.
struct TMediaTypeDeleter {
  void operator()(AM_MEDIA_TYPE* mt) const;
};
using TMediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, TMediaTypeDeleter>;

// A combo box of a page listing the media types a pin offers, one entry per type.
class TFormatChoice {
 public:
  explicit TFormatChoice(TComboBox* combo) : FCombo(combo) {}

  void Clear();
  // Adds an entry described by DescribeMediaType; takes the record.
  void Add(AM_MEDIA_TYPE* mt);
  // Selects the first entry of current's format (none when there is none).
  void Select(const AM_MEDIA_TYPE& current);
  // The type of the selected entry, null when none is selected.
  const AM_MEDIA_TYPE* Chosen() const;

  TComboBox* const FCombo;

 private:
  std::vector<TMediaTypePtr> FTypes;
};

// A short description of a type for a list: "320 x 240 RGB32", "44100 Hz 16-bit stereo".
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);
// Whether two types describe the same format (the frame rate of video aside).
bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

}  // namespace kinetra::filters
