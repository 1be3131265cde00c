// TEdit: a single-line text box drawn by the control itself. Typed characters (WM_CHAR)
// are added at the end of the text and Backspace removes the last character; a changed
// Text raises OnChange, whether the user or the program changed it. User-interface thread
// only.
#pragma once

#include <string>

#include "vcl/Controls.h"

class TEdit : public TCustomControl {
  KINETRA_CLASS(TEdit, TCustomControl)

 public:
  explicit TEdit(TComponent* owner);

  static void Published(TPropertyTable<TEdit>& t);

  // UTF-8.
  const std::string& GetText() const { return text_; }
  void SetText(const std::string& text);
  // The most characters (UTF-8 code points) typing may add up to; 0: no limit. SetText is
  // not limited.
  int GetMaxLength() const { return maxLength_; }
  void SetMaxLength(int value) { maxLength_ = value; }
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  TNotifyEvent OnChange;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  virtual void Change();

 private:
  void Type(char32_t c);

  std::string text_;
  int maxLength_ = 0;
  bool readOnly_ = false;
  char16_t pendingHigh_ = 0;  // the first half of a surrogate pair typed as two WM_CHARs
};
