// The desktop's wallpaper setting and background colour as they were before desktop
// playback of an overlay video window. While desktop playback lasts they are kept in a
// restore record in the user's registry (HKEY_CURRENT_USER\Software\Kinetra\Desktop
// Restore, written atomically with the registry file), with the id of the process that
// wrote it, so that a process that ends without restoring them (killed, crashed) leaves
// them to the next start, which restores them. The wallpaper value is kept as its type
// and bytes, and written back exactly so.
//
// User-interface thread.
#pragma once

#include <memory>
#include <vector>

#include "win32/WinGdi.h"

class TDesktopRestoreRecord {
 public:
  // The settings to restore: those of a record already kept by this process (a second
  // window in desktop playback), else the current ones, written to a new record.
  static std::unique_ptr<TDesktopRestoreRecord> Take();
  // Writes an empty wallpaper path (only when the value exists), has the desktop re-read
  // it, and makes the desktop colour (COLOR_BACKGROUND) the colour key.
  void TurnWallpaperOff(COLORREF key);
  // Writes the kept wallpaper value and colour back, has the desktop re-read them and
  // deletes the record.
  void Restore();
  // A record left by a process that no longer runs is restored. True when there was one.
  static bool RestoreLeftOver();

 private:
  bool hasWallpaper_ = false;
  DWORD wallpaperType_ = 0;
  std::vector<BYTE> wallpaper_;
  COLORREF background_ = 0;
};
