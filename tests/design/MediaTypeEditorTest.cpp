// The media type editor, opened through its property editor and driven by synthesised
// clicks and keys: lists, the sample flags and size, the check on OK, and what reaches the
// component after OK or Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "DesignHost.h"
#include "design/DSEditors.h"
#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "design/MediaTypeEditor.h"
#include "dshow/Uuids.h"
#include "vcl/FormStreaming.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"

namespace {

using namespace design_test;

// The tests drive the media type dialog in two ways. The MediaTypeEditor fixture opens it modally
// through the property editor's Edit, while a TInputScript waits for conditions and then sends
// clicks and keys to the visible form; the MediaTypeDialog fixture builds the form itself and
// calls it directly. The dialog edits a working TMediaType of its own, and the modal tests compare
// that value with the holder's, which OK changes and Cancel does not. StoredData turns a media
// type into its written bytes, so that "unchanged" covers all that is stored and not just the
// fields a test names.
std::vector<uint8_t> StoredData(const TMediaType* mt) {
  TMemoryStream s;
  mt->WriteData(s);
  return s.Bytes();
}

class MediaTypeEditor : public ::testing::Test {
 protected:
  // The starting value is one that the scripts count on: Video and RGB24 are entries of the lists,
  // and "1024" has four characters, which is why the tests clear the size with four backspaces.
  void SetUp() override {
    holder = std::make_unique<TMediaTypeHolder>(nullptr);
    holder->GetMediaType()->SetMajorType(MEDIATYPE_Video);
    holder->GetMediaType()->SetSubType(MEDIASUBTYPE_RGB24);
    holder->GetMediaType()->SetSampleSize(1024);
  }

  // Runs the property editor's Edit while the script drives the dialog.
  void Edit(std::vector<TInputScript::Step> steps) {
    TMediaTypePropertyClass editor(&designer, {holder.get()}, holder->ClassType()->FindProperty("MediaType"));
    // The second callback is the way out of a stuck script. It closes an open message box first
    // and then cancels the form, because the box sits on top of the form's modal loop.
    TInputScript script(std::move(steps), [] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
      if (TFormMediaType* d = Dialog()) d->SetModalResult(mrCancel);
    });
    // Edit runs the dialog modally, so the script must exist before this call and has to end with
    // a click that closes the form.
    editor.Edit();
    // Without this check a script that stopped early would skip the expectations inside its
    // remaining steps, and the test could still pass.
    EXPECT_TRUE(script.Done());
  }

  // Finds the form by its component name and returns null while it is missing, of another type or
  // not visible, so the result also serves as the "is open" test.
  static TFormMediaType* Dialog() {
    auto* form = dynamic_cast<TFormMediaType*>(Application->FindComponent("FormMediaType"));
    return form && form->GetVisible() ? form : nullptr;
  }
  static bool Open() { return Dialog() != nullptr; }
  // Pairs the action with Open as its wait condition, so the action receives a form that was
  // visible when the step became due.
  static TInputScript::Step Do(std::function<void(TFormMediaType*)> action) {
    return {Open, [action] { action(Dialog()); }};
  }

  TCountingDesigner designer;
  std::unique_ptr<TMediaTypeHolder> holder;
};

TEST_F(MediaTypeEditor, CancelChangesNothing) {
  std::vector<uint8_t> before = StoredData(holder->GetMediaType());
  Edit({Do([](TFormMediaType* d) {
          // Home selects the first entry, [Automatic], which stands for GUID_NULL. The working
          // value changes here, which makes the later comparison with the holder meaningful.
          Key(d->cbMajorTypes->GetHandle(), VK_HOME);
          EXPECT_EQ(d->GetMediaType()->GetMajorType(), GUID_NULL);
        }),
        Do([](TFormMediaType* d) { ClickAt(d->btCancel->GetHandle()); })});
  EXPECT_EQ(StoredData(holder->GetMediaType()), before);
  EXPECT_TRUE(holder->operations.empty());
  EXPECT_EQ(designer.modified, 0);
  // The form must also be gone from Application, or the next lookup by name could find the old
  // one.
  EXPECT_EQ(Application->FindComponent("FormMediaType"), nullptr);
}

TEST_F(MediaTypeEditor, OkStoresTheEditedTypeNotifiesAndMarksTheFormModified) {
  Edit({Do([](TFormMediaType* d) {
          EXPECT_EQ(d->cbMajorTypes->GetText(), "Video");
          EXPECT_EQ(d->cbSubTypes->GetText(), "RGB24");
          EXPECT_EQ(d->edSampleSize->GetText(), "1024");
          EXPECT_TRUE(d->chkFixedSize->GetChecked());
          Key(d->cbMajorTypes->GetHandle(), VK_DOWN);  // Audio
          Key(d->cbSubTypes->GetHandle(), VK_HOME);    // [Automatic]
          HWND size = d->edSampleSize->GetHandle();
          for (int i = 0; i < 4; ++i) SendMessage(size, WM_CHAR, VK_BACK, 0);
          TypeText(size, "4096");
          ClickAt(d->chkTempCompress->GetHandle());
          Key(d->cbFormatType->GetHandle(), VK_END);  // WaveFormatEx
        }),
        Do([](TFormMediaType* d) { ClickAt(d->btOK->GetHandle()); })});
  const TMediaType* mt = holder->GetMediaType();
  EXPECT_EQ(mt->GetMajorType(), MEDIATYPE_Audio);
  EXPECT_EQ(mt->GetSubType(), GUID_NULL);
  EXPECT_EQ(mt->GetFormatType(), FORMAT_WaveFormatEx);
  EXPECT_EQ(mt->GetSampleSize(), 4096u);
  EXPECT_TRUE(mt->IsFixedSize());
  EXPECT_TRUE(mt->IsTemporalCompressed());
  EXPECT_EQ(holder->operations, std::vector<TFilterOperation>{foRefresh});
  EXPECT_EQ(designer.modified, 1);
  // The form stores the edited value as the media type's data, and reads it back.
  holder->SetName("Holder");
  TMemoryStream form;
  WriteComponent(form, holder.get(), sofText);
  std::string text(form.Bytes().begin(), form.Bytes().end());
  EXPECT_NE(text.find("MediaType.data"), std::string::npos) << text;
  form.Seek(0, soBeginning);
  TMediaTypeHolder reread(nullptr);
  ReadComponent(form, &reread);
  EXPECT_TRUE(reread.GetMediaType()->Equal(mt));

  // OK without changes still stores, notifies and marks the form.
  std::vector<uint8_t> before = StoredData(mt);
  // A second run on the same holder: the operation count and the modified count both go from 1 to
  // 2 although the bytes stay equal.
  Edit({Do([](TFormMediaType* d) { ClickAt(d->btOK->GetHandle()); })});
  EXPECT_EQ(StoredData(mt), before);
  EXPECT_EQ(holder->operations.size(), 2u);
  EXPECT_EQ(designer.modified, 2);
}

TEST_F(MediaTypeEditor, AnInvalidSizeIsReportedOnOkOnlyAndTheDialogStaysOpen) {
  std::string boxText, boxTitle;
  bool stayedOpen = false;
  auto messageBox = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
  Edit({Do([](TFormMediaType* d) {
          HWND size = d->edSampleSize->GetHandle();
          for (int i = 0; i < 4; ++i) SendMessage(size, WM_CHAR, VK_BACK, 0);
          TypeText(size, "12x");  // checked silently while typing: no box
          EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
          EXPECT_EQ(d->edSampleSize->GetText(), "12x");
          // The working size follows the text while it is valid: "1" gives 1, "12" gives 12, and
          // "12x" is refused, so 12 stays.
          EXPECT_EQ(d->GetMediaType()->GetSampleSize(), 12u);
        }),
        Do([](TFormMediaType* d) { ClickAt(d->btOK->GetHandle()); }),
        {[&] { return messageBox() != nullptr; },
         [&] {
           boxText = messageBox()->text().toStdString();
           boxTitle = messageBox()->windowTitle().toStdString();
           messageBox()->accept();
         }},
        {[&] { return QApplication::activeModalWidget() == nullptr && Open(); },
         [&] {
           // This step waits until the box has gone and the form is still visible, so reaching it
           // proves that OK did not close the dialog.
           stayedOpen = true;
           HWND size = Dialog()->edSampleSize->GetHandle();
           // Removes the "x" and leaves "12", a valid size. Cancel must still discard it, and the
           // holder keeps 1024.
           SendMessage(size, WM_CHAR, VK_BACK, 0);
           ClickAt(Dialog()->btCancel->GetHandle());
         }}});
  EXPECT_EQ(boxText, "Invalid Sample Size.");
  EXPECT_EQ(boxTitle, "Error");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(holder->GetMediaType()->GetSampleSize(), 1024u);
  EXPECT_EQ(designer.modified, 0);
}

// The dialog on its own: the working value through the handlers, as the controls show it.
class MediaTypeDialog : public ::testing::Test {
 protected:
  // The order of these two members matters: mt is initialised from dialog and points at the value
  // inside it.
  TFormMediaType dialog{nullptr};
  TMediaType* mt = dialog.GetMediaType();
};

TEST_F(MediaTypeDialog, ListsTheTablesAndShowsAutomaticForUnlistedTypes) {
  EXPECT_EQ(dialog.GetCaption(), " MediaType Editor");
  EXPECT_EQ(dialog.cbMajorTypes->GetItems()->GetCount(), 16);
  EXPECT_EQ(dialog.cbSubTypes->GetItems()->GetCount(), 98);
  EXPECT_EQ(dialog.cbFormatType->GetItems()->GetCount(), 5);
  EXPECT_EQ(SubTypes[54].Name, "dvsd_");
  EXPECT_EQ(SubTypes[54].Guid, MakeGuid("{64737664-0000-0010-8000-00AA00389B71}"));
  EXPECT_EQ(SubTypes[97].Name, "VOXWARE");
  const GUID unlisted = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  mt->SetMajorType(unlisted);
  dialog.RefreshMediaType();
  EXPECT_EQ(dialog.cbMajorTypes->GetText(), "[Automatic]");
  // Showing [Automatic] for a type the list does not know must not write GUID_NULL back, or
  // opening the dialog would lose the type.
  EXPECT_EQ(mt->GetMajorType(), unlisted);
  EXPECT_EQ(dialog.edSampleSize->GetText(), "1");
  EXPECT_EQ(dialog.Memo1->GetLines()->GetCount(), 1);
  EXPECT_EQ(dialog.Memo1->GetLines()->Get(0), GetMediaTypeDescription(mt->MediaTypeRec));
  dialog.cbSubTypes->SetItemIndex(1);  // program changes run no handler
  EXPECT_EQ(mt->GetSubType(), GUID_NULL);
  dialog.Show();
  // The index set by the program was 1, so one step down selects entry 2, and this time the
  // handler runs.
  Key(dialog.cbSubTypes->GetHandle(), VK_DOWN);
  EXPECT_EQ(mt->GetSubType(), MEDIASUBTYPE_Avi);
  Key(dialog.cbSubTypes->GetHandle(), VK_HOME);
  EXPECT_EQ(mt->GetSubType(), GUID_NULL);
  EXPECT_NE(dialog.Memo1->GetLines()->Get(0).find("UnKnown "), std::string::npos);
}

TEST_F(MediaTypeDialog, FixedSizeTogglesKeepTheSizeAndTypingSetsIt) {
  mt->SetSampleSize(2048);
  dialog.Show();
  dialog.RefreshMediaType();
  ClickAt(dialog.chkFixedSize->GetHandle());
  EXPECT_FALSE(mt->IsFixedSize());
  EXPECT_EQ(dialog.edSampleSize->GetText(), "0");
  // Clearing the flag leaves the number in the record. The edit shows 0 for a variable size while
  // lSampleSize keeps 2048, which the second click brings back.
  EXPECT_EQ(mt->MediaTypeRec->lSampleSize, 2048u);
  ClickAt(dialog.chkFixedSize->GetHandle());
  // The check box stores true as -1, so code that reads this field should test for non-zero and
  // not for 1.
  EXPECT_EQ(mt->MediaTypeRec->bFixedSizeSamples, -1);
  EXPECT_EQ(dialog.edSampleSize->GetText(), "2048");

  HWND size = dialog.edSampleSize->GetHandle();
  for (int i = 0; i < 4; ++i) SendMessage(size, WM_CHAR, VK_BACK, 0);
  EXPECT_FALSE(dialog.chkFixedSize->GetChecked());  // cleared: variable size
  EXPECT_EQ(dialog.edSampleSize->GetText(), "0");
  // The emptied edit shows "0" again. This backspace removes it, so that typing starts from an
  // empty text.
  SendMessage(size, WM_CHAR, VK_BACK, 0);
  TypeText(size, "4096");
  EXPECT_TRUE(dialog.chkFixedSize->GetChecked());
  EXPECT_EQ(mt->GetSampleSize(), 4096u);
  // Negative sizes are refused like any other text that is not a size (the text stays).
  dialog.edSampleSize->SetText("-5");
  EXPECT_EQ(mt->GetSampleSize(), 4096u);
  EXPECT_EQ(dialog.edSampleSize->GetText(), "-5");
}

}  // namespace
