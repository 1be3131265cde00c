/*
 * Saves the user's wallpaper value and desktop colour in memory and in a registry record, replaces
 * them during desktop playback, and puts them back afterwards. Take must come before
 * TurnWallpaperOff, because it captures the settings that the latter overwrites; Restore then
 * writes them back and removes the record. The record carries a process id, by which
 * RestoreLeftOver tells an abandoned record from one still in use.
 */
#include "Kinetra/Kinetra/DesktopRestore.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "win32/Registry.h"
#include "win32/Thread.h"
#include "win32/WinUser.h"

namespace {

constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";
constexpr char16_t kWallpaperValue[] = u"Wallpaper";
constexpr char16_t kRecordKey[] = u"Software\\Kinetra\\DesktopRestore";
constexpr char16_t kProcess[] = u"Process";
constexpr char16_t kBackground[] = u"Background";
constexpr char16_t kWallpaperType[] = u"WallpaperType";
constexpr char16_t kWallpaper[] = u"Wallpaper";

// An open registry key, closed when it goes.
class TKey {
 public:
  // Without create, a missing key leaves ok_ false; reads then return false and writes do nothing,
  // so callers may use the object unchecked.
  TKey(const char16_t* path, bool create) {
    if (create)
      ok_ = RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) ==
            ERROR_SUCCESS;
    else
      ok_ = RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS;
  }
  ~TKey() {
    if (ok_) RegCloseKey(key_);
  }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;

  explicit operator bool() const { return ok_; }
  bool Read(const char16_t* name, DWORD& type, std::vector<BYTE>& data) const {
    DWORD size = 0;
    if (!ok_ || RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    // The second resize trims the buffer to the bytes actually returned, in case the value shrank
    // between the two queries.
    return RegQueryValueEx(key_, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS && (data.resize(size), true);
  }
  bool ReadDword(const char16_t* name, DWORD& value) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Read(name, type, data) || type != REG_DWORD || data.size() != sizeof value) return false;
    std::memcpy(&value, data.data(), sizeof value);
    return true;
  }
  void Write(const char16_t* name, DWORD type, const std::vector<BYTE>& data) const {
    if (ok_) RegSetValueEx(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  void WriteDword(const char16_t* name, DWORD value) const {
    if (ok_) RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

 private:
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// Signal 0 only tests for existence; EPERM means the process exists but may not be signalled, so
// it counts as running.
bool ProcessRuns(DWORD id) { return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM; }

// The record's settings; false when there is no complete record.
bool ReadRecord(DWORD& process, bool& hasWallpaper, DWORD& type, std::vector<BYTE>& wallpaper, COLORREF& background) {
  const TKey record(kRecordKey, false);
  DWORD colour = 0;
  if (!record || !record.ReadDword(kProcess, process) || !record.ReadDword(kBackground, colour)) return false;
  background = colour;
  DWORD ignored = 0;
  // The bytes are stored as REG_BINARY, so the type read with them is ignored and the original one
  // comes from its own value. If either is missing, the record still counts, but without a
  // wallpaper.
  hasWallpaper = record.ReadDword(kWallpaperType, type) && record.Read(kWallpaper, ignored, wallpaper);
  return true;
}

}  // namespace

std::unique_ptr<TDesktopRestoreRecord> TDesktopRestoreRecord::Take() {
  auto r = std::make_unique<TDesktopRestoreRecord>();
  DWORD process = 0;
  // Once this process has changed the desktop, the current settings are the replaced ones; reusing
  // its record keeps the originals.
  if (ReadRecord(process, r->hasWallpaper_, r->wallpaperType_, r->wallpaper_, r->background_) &&
      process == GetCurrentProcessId())
    return r;
  r->hasWallpaper_ = TKey(kDesktopKey, false).Read(kWallpaperValue, r->wallpaperType_, r->wallpaper_);
  r->background_ = GetSysColor(COLOR_BACKGROUND);
  // Clearing first removes an old process id, which would make a half-written record look
  // complete.
  RegDeleteTree(HKEY_CURRENT_USER, kRecordKey);
  const TKey record(kRecordKey, true);
  record.WriteDword(kBackground, r->background_);
  if (r->hasWallpaper_) {
    record.Write(kWallpaper, REG_BINARY, r->wallpaper_);
    record.WriteDword(kWallpaperType, r->wallpaperType_);
  }
  // Written last: a record with its process is complete.
  record.WriteDword(kProcess, GetCurrentProcessId());
  return r;
}

void TDesktopRestoreRecord::TurnWallpaperOff(COLORREF key) {
  if (hasWallpaper_) {
    const TKey desktop(kDesktopKey, false);
    desktop.Write(kWallpaperValue, REG_SZ, std::vector<BYTE>(sizeof(char16_t), 0));
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_SENDCHANGE);
  }
  const int index = COLOR_BACKGROUND;
  // Keeps the three colour bytes: 0xFF100010 becomes 0x100010.
  const COLORREF colour = key & 0xFFFFFF;
  SetSysColors(1, &index, &colour);
}

void TDesktopRestoreRecord::Restore() {
  if (hasWallpaper_) {
    const TKey desktop(kDesktopKey, false);
    desktop.Write(kWallpaperValue, wallpaperType_, wallpaper_);
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_SENDCHANGE);
  }
  const int index = COLOR_BACKGROUND;
  SetSysColors(1, &index, &background_);
  // Deleted last, so that a process ending midway through restoring still leaves the record for a
  // later start.
  RegDeleteTree(HKEY_CURRENT_USER, kRecordKey);
  RegDeleteKey(HKEY_CURRENT_USER, kRecordKey);
}

bool TDesktopRestoreRecord::RestoreLeftOver() {
  TDesktopRestoreRecord r;
  DWORD process = 0;
  if (!ReadRecord(process, r.hasWallpaper_, r.wallpaperType_, r.wallpaper_, r.background_)) return false;
  // A live process, this one included, still needs its record to restore from.
  if (process == GetCurrentProcessId() || ProcessRuns(process)) return false;
  r.Restore();
  return true;
}
