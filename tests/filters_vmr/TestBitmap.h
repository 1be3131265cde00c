// A picture for the alpha bitmap, as an application makes one: a memory device context
// holding a width x height bitmap of one colour whose right half is a second colour (the
// colour key of the tests). Header only: the mixer benchmark uses it too.
#pragma once

#include "win32/WinGdi.h"

namespace kinetra::test {

struct TTestBitmap {
  TTestBitmap(LONG width, LONG height, COLORREF colour, COLORREF rightHalf) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(width, height, 1, 32, nullptr);
    old = SelectObject(dc, bitmap);
    const HBRUSH fill = CreateSolidBrush(colour), right = CreateSolidBrush(rightHalf);
    const RECT all{0, 0, width, height}, half{width / 2, 0, width, height};
    FillRect(dc, &all, fill);
    FillRect(dc, &half, right);
    DeleteObject(fill);
    DeleteObject(right);
  }
  ~TTestBitmap() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  TTestBitmap(const TTestBitmap&) = delete;
  TTestBitmap& operator=(const TTestBitmap&) = delete;

  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

}  // namespace kinetra::test
