/*
 * Shows a modal Qt message box in answer to the Win32 call and maps the button pressed back to a
 * Win32 result code. The UTF-16 entry converts its strings to UTF-8 and hands over to the UTF-8
 * one, which does the work.
 */
#include <QMessageBox>

#include "win32/QtBridge.h"
#include "win32/Unicode.h"
#include "win32/WinUser.h"

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  QMessageBox box(kinetra::WidgetOf(owner));
  box.setText(QString::fromUtf8(text ? text : ""));
  box.setWindowTitle(QString::fromUtf8(caption ? caption : "Error"));
  // The icon kind sits in the second hex digit of type and the button set in the lowest, so each
  // is masked out before it is compared.
  switch (type & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  bool withCancel = (type & 0xF) == MB_OKCANCEL;
  box.setStandardButtons(withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
  // Escape must map to a button that is shown: Cancel if there is one, otherwise Ok, so dismissing
  // a box without Cancel yields IDOK.
  box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::Ok);
  int result = box.exec();
  return result == QMessageBox::Ok ? IDOK : (withCancel ? IDCANCEL : IDOK);
}

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // The converted strings are temporaries that live until the end of this full expression, so the
  // pointers stay valid for the whole modal call.
  return MessageBoxA(owner, text ? kinetra::Utf16ToUtf8(text).c_str() : nullptr,
                     caption ? kinetra::Utf16ToUtf8(caption).c_str() : nullptr, type);
}
