// TFormMediaType: the modal dialog that edits a copy of a media type for the media type
// property editor. Major type, subtype and format type are chosen from the fixed lists
// below, the sample flags and the sample size are edited directly, and a read-only box
// shows the description of the result. The format block is not edited; its size is shown.
//
// The sample size is checked silently while it is typed (a text that is not a size leaves
// the working value as it is) and reported only when OK is pressed; negative sizes are
// refused. Refreshing the controls does not run their handlers again.
// User-interface thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

struct TGUIDDescription {
  std::string Name;
  GUID Guid;
};

// Entry 0 of each list is "[Automatic]" with GUID_NULL.
extern const std::array<TGUIDDescription, 16> MajorTypes;
extern const std::array<TGUIDDescription, 98> SubTypes;
extern const std::array<TGUIDDescription, 5> FormatTypes;

class TFormMediaType : public TForm {
  KINETRA_CLASS(TFormMediaType, TForm)

 public:
  explicit TFormMediaType(TComponent* owner);

  // The working media type: assigned before the dialog is shown, read after OK.
  TMediaType* GetMediaType() const { return FMediaType.get(); }

  // Runs FormShow, then shows the form modally.
  TModalResult ShowModal();

  // Shows the working media type in the controls.
  void RefreshMediaType();

  TLabel* lbMajorType;
  TLabel* lbSubType;
  TLabel* lbSampleSize;
  TLabel* lbFormatType;
  TLabel* lbFormatSize;
  TComboBox* cbMajorTypes;
  TComboBox* cbSubTypes;
  TComboBox* cbFormatType;
  TCheckBox* chkFixedSize;
  TCheckBox* chkTempCompress;
  TEdit* edSampleSize;
  TEdit* edFormatSize;
  TMemo* Memo1;
  TButton* btOK;
  TButton* btCancel;

 private:
  void FormShow(TObject* Sender);
  void cbMajorTypesChange(TObject* Sender);
  void cbSubTypesChange(TObject* Sender);
  void cbFormatTypeChange(TObject* Sender);
  void chkFixedSizeClick(TObject* Sender);
  void chkTempCompressClick(TObject* Sender);
  void edSampleSizeChange(TObject* Sender);
  void btOKClick(TObject* Sender);

  std::unique_ptr<TMediaType> FMediaType;
  bool FRefreshing = false;
};
