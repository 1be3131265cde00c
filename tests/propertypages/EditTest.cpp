// The single-line edit: typing, deleting, limits and change notification.
#include <gtest/gtest.h>

#include <memory>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// Drives a TEdit on a shown form by sending WM_CHAR straight to its window, one UTF-16 unit per
// message, and compares the UTF-8 text after the steps. One test counts OnChange calls; the other
// puts a length limit, a key filter and read-only mode on the same edit, so the steps depend on
// the text left by earlier ones.
TEST(Edit, TypedCharactersChangeTheTextAndRaiseOnChange) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  form.Show();
  int changes = 0;
  edit->OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, edit);
    ++changes;
  };
  HWND wnd = edit->GetHandle();
  for (char16_t c : std::u16string(u"ab\u00E4\U0001F600")) SendMessage(wnd, WM_CHAR, c, 0);
  EXPECT_EQ(edit->GetText(), "ab\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(changes, 4) << "a surrogate pair is one character";
  SendMessage(wnd, WM_CHAR, VK_BACK, 0);
  SendMessage(wnd, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(edit->GetText(), "ab");
  SendMessage(wnd, WM_CHAR, VK_RETURN, 0);  // not text
  EXPECT_EQ(edit->GetText(), "ab");
  edit->SetText("ab");
  // Four typed characters and two backspaces make six; Return and the repeated "ab" add none.
  EXPECT_EQ(changes, 6) << "setting the same text is no change";
  edit->SetText("");
  SendMessage(wnd, WM_CHAR, VK_BACK, 0);
  // Clearing the text was the seventh change; backspace in an empty edit raises nothing.
  EXPECT_EQ(changes, 7);
}

TEST(Edit, MaxLengthReadOnlyAndKeyPressLimitTyping) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  form.Show();
  HWND wnd = edit->GetHandle();
  edit->SetMaxLength(2);
  for (char16_t c : std::u16string(u"\u00E4bc")) SendMessage(wnd, WM_CHAR, c, 0);
  // The limit counts characters, not UTF-8 bytes: the first takes two bytes, yet "b" still fits.
  EXPECT_EQ(edit->GetText(), "\xC3\xA4" "b");
  edit->SetMaxLength(0);
  edit->OnKeyPress = [](TObject*, char& key) {
    // Zero swallows the key; another value replaces it.
    if (key == 'x') key = 0;
    if (key == 'u') key = 'U';
  };
  for (char16_t c : std::u16string(u"xu")) SendMessage(wnd, WM_CHAR, c, 0);
  EXPECT_EQ(edit->GetText(), "\xC3\xA4" "bU");
  edit->SetReadOnly(true);
  SendMessage(wnd, WM_CHAR, 'z', 0);
  SendMessage(wnd, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(edit->GetText(), "\xC3\xA4" "bU");
  edit->SetText("program");
  EXPECT_EQ(edit->GetText(), "program") << "the program may still set it";
}

}  // namespace
