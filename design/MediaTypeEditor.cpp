/*
 * Edits a working TMediaType through combo boxes, check boxes and a size box. Each change handler
 * writes its one value into the working type and calls RefreshMediaType, which reloads the
 * controls and the description from it, so the working type, not the controls, holds the current
 * state. FRefreshing stops the handlers from reacting to that reload. The lists map to GUIDs
 * purely by position, so combo box items and table entries must stay in the same order.
 */
#include "MediaTypeEditor.h"

#include <limits>

#include "FormLayout.h"
#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "vcl/SysUtils.h"
#include "win32/WinUser.h"

namespace {

using kinetra::design::Place;
using kinetra::design::PlaceLabel;

// The sample size a text gives: a whole number from 0 to the largest 32-bit signed value.
bool ParseSampleSize(const std::string& text, ULONG& size) {
  // Parsing in 64 bits lets a number just past the limit be seen and refused instead of wrapping:
  // "2147483647" is accepted, "2147483648" is not. On failure size keeps its old value.
  int64_t value = 0;
  if (!TryStrToInt64(text, value) || value < 0 || value > std::numeric_limits<int32_t>::max()) return false;
  size = static_cast<ULONG>(value);
  return true;
}

template <size_t N>
void FillList(TComboBox* list, const std::array<TGUIDDescription, N>& entries) {
  // Items are added in table order and must stay so, because IndexOf and Selected use a table
  // index as the combo box index.
  for (const TGUIDDescription& e : entries) list->GetItems()->Add(e.Name);
}

// The first entry of that GUID, or -1.
template <size_t N>
int IndexOf(const std::array<TGUIDDescription, N>& entries, REFGUID guid) {
  for (size_t i = 0; i < N; ++i)
    if (entries[i].Guid == guid) return static_cast<int>(i);
  return -1;
}

template <size_t N>
const GUID& Selected(const TComboBox* list, const std::array<TGUIDDescription, N>& entries) {
  int i = list->GetItemIndex();
  // No selection (-1) and entry 0 both give GUID_NULL. With the five format types, indexes 1 to 4
  // pick a table entry.
  return i > 0 && i < static_cast<int>(N) ? entries[static_cast<size_t>(i)].Guid : GUID_NULL;
}

}  // namespace

TFormMediaType::TFormMediaType(TComponent* owner) : TForm(owner), FMediaType(std::make_unique<TMediaType>()) {
  SetName("FormMediaType");
  SetCaption(" MediaType Editor");
  SetBorderStyle(bsToolWindow);
  // Centred on the desktop.
  SetBounds((GetSystemMetrics(SM_CXSCREEN) - 392) / 2, (GetSystemMetrics(SM_CYSCREEN) - 300) / 2, 392, 300);
  lbMajorType = PlaceLabel(this, this, "lbMajorType", "Major Type", 8, 8);
  lbSubType = PlaceLabel(this, this, "lbSubType", "Sub Type", 8, 56);
  lbSampleSize = PlaceLabel(this, this, "lbSampleSize", "Sample Size", 200, 104);
  lbFormatType = PlaceLabel(this, this, "lbFormatType", "Format Type", 200, 8);
  lbFormatSize = PlaceLabel(this, this, "lbFormatSize", "Format Size", 200, 56);
  cbMajorTypes = Place<TComboBox>(this, this, "cbMajorTypes", 8, 26, 180, 22);
  cbSubTypes = Place<TComboBox>(this, this, "cbSubTypes", 8, 74, 180, 22);
  cbFormatType = Place<TComboBox>(this, this, "cbFormatType", 200, 26, 180, 22);
  for (TComboBox* list : {cbMajorTypes, cbSubTypes, cbFormatType}) list->SetStyle(csDropDownList);
  chkFixedSize = Place<TCheckBox>(this, this, "chkFixedSize", 8, 106, 180, 18);
  chkFixedSize->SetCaption("Fixed Size Samples");
  chkTempCompress = Place<TCheckBox>(this, this, "chkTempCompress", 8, 128, 180, 18);
  chkTempCompress->SetCaption("Temporal Compression");
  edSampleSize = Place<TEdit>(this, this, "edSampleSize", 200, 122, 180, 22);
  edSampleSize->SetText("0");
  edFormatSize = Place<TEdit>(this, this, "edFormatSize", 200, 74, 180, 22);
  edFormatSize->SetText("0");
  edFormatSize->SetEnabled(false);
  Memo1 = Place<TMemo>(this, this, "Memo1", 8, 154, 372, 80);
  Memo1->SetReadOnly(true);
  btOK = Place<TButton>(this, this, "btOK", 224, 244, 75, 25);
  btOK->SetCaption("&OK");
  btCancel = Place<TButton>(this, this, "btCancel", 305, 244, 75, 25);
  btCancel->SetCaption("&Cancel");
  // Cancel closes through its fixed modal result. OK has none here, because btOKClick must check
  // the sample size before it lets the dialog close.
  btCancel->SetModalResult(mrCancel);

  FillList(cbMajorTypes, MajorTypes);
  FillList(cbSubTypes, SubTypes);
  FillList(cbFormatType, FormatTypes);

  // Handlers are attached last, since a change handler ends in RefreshMediaType, which touches
  // controls that must already exist, and the initial texts set above should not count as edits.
  cbMajorTypes->OnChange = [this](TObject* s) { cbMajorTypesChange(s); };
  cbSubTypes->OnChange = [this](TObject* s) { cbSubTypesChange(s); };
  cbFormatType->OnChange = [this](TObject* s) { cbFormatTypeChange(s); };
  chkFixedSize->OnClick = [this](TObject* s) { chkFixedSizeClick(s); };
  chkTempCompress->OnClick = [this](TObject* s) { chkTempCompressClick(s); };
  edSampleSize->OnChange = [this](TObject* s) { edSampleSizeChange(s); };
  btOK->OnClick = [this](TObject* s) { btOKClick(s); };
}

TModalResult TFormMediaType::ShowModal() {
  // Loads the controls first, because the caller assigns the working type after construction.
  FormShow(this);
  return TForm::ShowModal();
}

void TFormMediaType::FormShow(TObject*) { RefreshMediaType(); }

void TFormMediaType::RefreshMediaType() {
  // Setting a control below can fire its handler; with the flag up, that handler returns at once
  // instead of writing back and refreshing recursively.
  if (FRefreshing) return;
  FRefreshing = true;
  int major = IndexOf(MajorTypes, FMediaType->GetMajorType());
  // A GUID missing from the table gives -1. The current selection is then kept, or entry 0 is
  // chosen if nothing is selected yet; the working type keeps its GUID either way. The subtype
  // follows the same rule.
  if (major >= 0 || cbMajorTypes->GetItemIndex() < 0) cbMajorTypes->SetItemIndex(major >= 0 ? major : 0);
  int sub = IndexOf(SubTypes, FMediaType->GetSubType());
  if (sub >= 0 || cbSubTypes->GetItemIndex() < 0) cbSubTypes->SetItemIndex(sub >= 0 ? sub : 0);
  chkFixedSize->SetChecked(FMediaType->IsFixedSize());
  chkTempCompress->SetChecked(FMediaType->IsTemporalCompressed());
  std::string size = IntToStr(FMediaType->GetSampleSize());
  // Rewrites the box only when the text differs, so ordinary typing is not disturbed. With a
  // stored size of 7, "007" becomes "7" but "7" is left alone.
  if (edSampleSize->GetText() != size) edSampleSize->SetText(size);
  int format = IndexOf(FormatTypes, FMediaType->GetFormatType());
  // Unlike the two lists above, an unlisted format type leaves the selection as it is, even when
  // nothing is selected.
  if (format >= 0) cbFormatType->SetItemIndex(format);
  edFormatSize->SetText(IntToStr(FMediaType->FormatLength()));
  Memo1->GetLines()->Clear();
  Memo1->GetLines()->Add(GetMediaTypeDescription(FMediaType->MediaTypeRec));
  FRefreshing = false;
}

void TFormMediaType::cbMajorTypesChange(TObject*) {
  if (FRefreshing) return;
  FMediaType->SetMajorType(Selected(cbMajorTypes, MajorTypes));
  RefreshMediaType();
}

void TFormMediaType::cbSubTypesChange(TObject*) {
  if (FRefreshing) return;
  FMediaType->SetSubType(Selected(cbSubTypes, SubTypes));
  RefreshMediaType();
}

void TFormMediaType::cbFormatTypeChange(TObject*) {
  if (FRefreshing) return;
  FMediaType->SetFormatType(Selected(cbFormatType, FormatTypes));
  RefreshMediaType();
}

void TFormMediaType::chkFixedSizeClick(TObject*) {
  if (FRefreshing) return;
  // Written straight into the record, without touching the sample size field here. A BOOL is true
  // for any nonzero value, so -1 serves.
  FMediaType->MediaTypeRec->bFixedSizeSamples = chkFixedSize->GetChecked() ? -1 : 0;
  RefreshMediaType();
}

void TFormMediaType::chkTempCompressClick(TObject*) {
  if (FRefreshing) return;
  FMediaType->MediaTypeRec->bTemporalCompression = chkTempCompress->GetChecked() ? -1 : 0;
  RefreshMediaType();
}

void TFormMediaType::edSampleSizeChange(TObject*) {
  if (FRefreshing) return;
  const std::string& text = edSampleSize->GetText();
  ULONG size = 0;
  // Empty text skips the parse and stores 0. Text such as "12a" returns before the refresh, so
  // what was typed stays in the box for correction.
  if (!text.empty() && !ParseSampleSize(text, size)) return;
  FMediaType->SetSampleSize(size);
  RefreshMediaType();
}

void TFormMediaType::btOKClick(TObject*) {
  ULONG size = 0;
  // Parsed again because edSampleSizeChange ignores bad text, so the stored size may differ from
  // what the box shows. Returning without a modal result keeps the dialog open.
  if (!ParseSampleSize(edSampleSize->GetText(), size)) {
    MessageBoxA(GetHandle(), "Invalid Sample Size.", "Error", MB_OK | MB_ICONERROR);
    return;
  }
  FMediaType->SetSampleSize(size);
  SetModalResult(mrOk);
}
