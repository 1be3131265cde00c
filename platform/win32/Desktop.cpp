// Screen metrics, monitors, the cursor and desktop parameters.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "win32/DesktopBackground.h"
#include "win32/LastError.h"
#include "win32/QtBridge.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"
#include "win32/WindowTable.h"

namespace kinetra {

namespace {

// Monitor handles are the screen's index (primary first) in a tagged range.
constexpr uintptr_t kMonitorTag = 0x4D000;

// Adding one keeps the first handle above the bare tag: index 0 gives 0x4D001 and index 2 gives
// 0x4D003. MonitorIndex undoes this sum, so the two must change together.
HMONITOR MonitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(kMonitorTag + index + 1); }

// Turns a handle back into a screen index, leaving *index untouched on failure. The upper bound is
// the number of screens at the time of the call: with two screens 0x4D002 is accepted and 0x4D003
// is refused, so a handle can stop being valid when a screen goes away.
bool MonitorIndex(HMONITOR monitor, size_t* index) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
  if (v <= kMonitorTag || v > kMonitorTag + ScreenRects().size()) return false;
  *index = v - kMonitorTag - 1;
  return true;
}

// The last known cursor position, written by NoteCursorPos and SetCursorPos and read by
// GetCursorPos. The mutex keeps x and y from being seen half updated.
struct CursorState {
  std::mutex mutex;
  POINT pos{0, 0};
};

// Allocated at first use and never freed, so the mutex stays usable during static destruction.
CursorState& Cursor() {
  static CursorState* state = new CursorState;
  return *state;
}

// The cursor is hidden while this count is negative; ShowCursor moves it by one at a time.
std::atomic<int> cursorCount{0};

constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";
constexpr char16_t kWallpaperValue[] = u"Wallpaper";

// The wallpaper in use: read from the registry at first use and when asked to re-read.
struct Wallpaper {
  std::mutex mutex;
  // Tells a path not read yet from one that was read and turned out empty.
  bool loaded = false;
  std::u16string path;
};

Wallpaper& CurrentWallpaper() {
  static Wallpaper* w = new Wallpaper;
  return *w;
}

// Asks the registry twice: first for type and size, then for the data. A missing key, another
// type, or a second query that fails all end in an empty path.
std::u16string ReadWallpaperSetting() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::u16string path;
  if (RegQueryValueEx(key, kWallpaperValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size >= sizeof(WCHAR)) {
    // Room for every byte stored (an odd count included), so that the terminator stays.
    std::u16string data((size + 1) / sizeof(WCHAR), u'\0');
    if (RegQueryValueEx(key, kWallpaperValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS)
      path.assign(data.c_str());
  }
  RegCloseKey(key);
  return path;
}

// Creates the key if needed and stores the path; false when either step fails.
bool WriteWallpaperSetting(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The size is in bytes and includes the terminator: a path of three characters is stored as 8
  // bytes.
  const LONG r = RegSetValueEx(key, kWallpaperValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                               static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// Copies the window list under the table lock and sends only after releasing it, so a window
// procedure that needs the table does not block on a lock held here.
void BroadcastSettingChange(UINT action) {
  std::vector<HWND> topLevel;
  {
    std::lock_guard lock(TableMutex());
    topLevel = TopLevelLocked();
  }
  for (HWND h : topLevel) SendNotifyMessage(h, WM_SETTINGCHANGE, action, 0);
}

// The shared area of two rectangles whose right and bottom edges are exclusive. (0,0,10,10) and
// (5,5,20,20) share 5 by 5, giving 25; rectangles that merely touch give 0.
long long Overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared gap between two rectangles, with 0 on an axis where they overlap or touch. A gap of 3
// across and 4 down gives 25. Leaving it squared is enough for comparing distances.
long long DistanceSquared(const RECT& a, const RECT& b) {
  const long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

// Records a position without moving the cursor; SetCursorPos is the call that also moves it.
void NoteCursorPos(POINT point) {
  CursorState& c = Cursor();
  std::lock_guard lock(c.mutex);
  c.pos = point;
}

}  // namespace kinetra

using namespace kinetra;

int GetSystemMetrics(int index) {
  const std::vector<RECT> screens = ScreenRects();
  // Needs at least one screen in the list; the first one is the primary.
  const RECT& primary = screens.front();
  // Grows from the primary to the bounding box of all screens. A screen left of the primary makes
  // virt.left negative, so the virtual origin need not be 0,0.
  RECT virt = primary;
  for (const RECT& r : screens) {
    virt.left = std::min(virt.left, r.left);
    virt.top = std::min(virt.top, r.top);
    virt.right = std::max(virt.right, r.right);
    virt.bottom = std::max(virt.bottom, r.bottom);
  }
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_CXFULLSCREEN: return primary.right - primary.left;
    // The 23 taken off matches the caption height returned for SM_CYCAPTION; keep the two equal.
    case SM_CYFULLSCREEN: return primary.bottom - primary.top - 23;
    case SM_XVIRTUALSCREEN: return virt.left;
    case SM_YVIRTUALSCREEN: return virt.top;
    case SM_CXVIRTUALSCREEN: return virt.right - virt.left;
    case SM_CYVIRTUALSCREEN: return virt.bottom - virt.top;
    case SM_CMONITORS: return static_cast<int>(screens.size());
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CYMENU: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_MOUSEPRESENT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    default: return 0;
  }
}

// Chooses in three steps: the screen with the largest overlap, then the screen holding the
// top-left corner, then whatever flags ask for.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<RECT> screens = ScreenRects();
  size_t best = 0;
  long long bestArea = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const long long area = Overlap(*rect, screens[i]);
    // The strict comparison lets the earlier screen win a tie, so an even split between the
    // primary and another screen goes to the primary.
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (bestArea > 0) return MonitorHandle(best);
  // An empty rectangle on a screen still belongs to it.
  for (size_t i = 0; i < screens.size(); ++i)
    if (rect->left >= screens[i].left && rect->left < screens[i].right && rect->top >= screens[i].top &&
        rect->top < screens[i].bottom)
      return MonitorHandle(i);
  switch (flags) {
    case MONITOR_DEFAULTTOPRIMARY: return MonitorHandle(0);
    case MONITOR_DEFAULTTONEAREST: {
      size_t nearest = 0;
      for (size_t i = 1; i < screens.size(); ++i)
        if (DistanceSquared(*rect, screens[i]) < DistanceSquared(*rect, screens[nearest])) nearest = i;
      return MonitorHandle(nearest);
    }
    // Covers MONITOR_DEFAULTTONULL and unknown flags; no error code is set.
    default: return nullptr;
  }
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // A one-pixel rectangle has an area, so the overlap search finds the screen under the point.
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  // Without a window rectangle there is nothing to measure, so the nearest-screen flag also falls
  // back to the primary.
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  size_t index;
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEX)) ||
      !MonitorIndex(monitor, &index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<RECT> screens = ScreenRects();
  const std::vector<RECT> work = ScreenWorkRects();
  // MonitorIndex checked against an earlier snapshot of the screens; the list may have become
  // shorter since then.
  if (index >= screens.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = screens[index];
  info->rcWork = index < work.size() ? work[index] : screens[index];
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  // cbSize is how the caller says which structure it passed, so szDevice may be touched only for
  // the larger one.
  if (info->cbSize == sizeof(MONITORINFOEX)) {
    auto* ex = static_cast<MONITORINFOEX*>(info);
    const std::u16string name = u"\\\\.\\DISPLAY" + Utf8ToUtf16(std::to_string(index + 1));
    // Clearing the array first and copying at most CCHDEVICENAME - 1 characters leaves the name
    // terminated. Index 0 is named DISPLAY1.
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), u'\0');
    std::copy_n(name.begin(), std::min<size_t>(name.size(), CCHDEVICENAME - 1), ex->szDevice);
  }
  return TRUE;
}

// Neither a device context nor a clip rectangle is supported; both must be null. The callback
// receives a pointer into a local copy, valid only during that call.
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (hdc || clip || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<RECT> screens = ScreenRects();
  for (size_t i = 0; i < screens.size(); ++i)
    if (!proc(MonitorHandle(i), nullptr, &screens[i], data)) break;
  return TRUE;
}

int ShowCursor(BOOL show) {
  // The old value comes from the atomic step itself, so concurrent callers each see their own
  // transition. Only crossing between 0 and -1 changes the cursor: going from -1 to -2 hides
  // nothing further.
  const int before = cursorCount.fetch_add(show ? 1 : -1);
  const int after = before + (show ? 1 : -1);
  if (before >= 0 && after < 0) ApplyCursorHidden(true);
  if (before < 0 && after >= 0) ApplyCursorHidden(false);
  return after;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CursorState& c = Cursor();
  std::lock_guard lock(c.mutex);
  *point = c.pos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  {
    CursorState& c = Cursor();
    std::lock_guard lock(c.mutex);
    c.pos = POINT{x, y};
  }
  // Called with the mutex released, since NoteCursorPos takes the same non-recursive mutex and
  // would deadlock if reached from here.
  ApplyCursorPos(x, y);
  return TRUE;
}

BOOL SystemParametersInfo(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
  switch (action) {
    case SPI_GETDESKWALLPAPER: {
      if (!pvParam || uiParam == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      Wallpaper& w = CurrentWallpaper();
      std::lock_guard lock(w.mutex);
      if (!w.loaded) {
        w.path = ReadWallpaperSetting();
        w.loaded = true;
      }
      auto* out = static_cast<WCHAR*>(pvParam);
      // uiParam counts characters including the terminator: with uiParam 5 a ten-character path
      // yields four characters and a zero.
      const size_t n = std::min<size_t>(w.path.size(), uiParam - 1);
      std::copy_n(w.path.begin(), n, out);
      out[n] = 0;
      return TRUE;
    }
    case SPI_SETDESKWALLPAPER: {
      {
        Wallpaper& w = CurrentWallpaper();
        std::lock_guard lock(w.mutex);
        if (pvParam) {
          w.path = static_cast<const WCHAR*>(pvParam);
          if ((winIni & SPIF_UPDATEINIFILE) && !WriteWallpaperSetting(w.path)) {
            SetLastError(ERROR_CANTWRITE);
            return FALSE;
          }
        } else {
          // A null path means the setting is to be read from the registry again.
          w.path = ReadWallpaperSetting();
        }
        w.loaded = true;
      }
      // Must run after the wallpaper lock is released. The background's loader holds its picture
      // lock while it asks for the path here, so taking the locks in the opposite order could
      // deadlock.
      WallpaperChanged();
      if (winIni & SPIF_SENDCHANGE) BroadcastSettingChange(action);
      return TRUE;
    }
    case SPI_GETWORKAREA: {
      if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *static_cast<RECT*>(pvParam) = ScreenWorkRects().front();
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

// The narrow form takes and returns UTF-8 paths and converts around the wide function. Other
// actions are passed through unchanged.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
  if (action == SPI_GETDESKWALLPAPER) {
    if (!pvParam || uiParam == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::u16string wide(4096, u'\0');
    if (!SystemParametersInfo(action, static_cast<UINT>(wide.size()), wide.data(), winIni)) return FALSE;
    const std::string path = Utf16ToUtf8(wide.c_str());
    // Here uiParam counts bytes of UTF-8, including the terminator.
    const size_t n = std::min<size_t>(path.size(), uiParam - 1);
    std::memcpy(pvParam, path.data(), n);
    static_cast<char*>(pvParam)[n] = 0;
    return TRUE;
  }
  if (action == SPI_SETDESKWALLPAPER && pvParam) {
    const std::u16string wide = Utf8ToUtf16(static_cast<const char*>(pvParam));
    // Dropping const is acceptable because the set action only reads the path and copies it before
    // wide goes out of scope.
    return SystemParametersInfo(action, uiParam, const_cast<WCHAR*>(wide.c_str()), winIni);
  }
  return SystemParametersInfo(action, uiParam, pvParam, winIni);
}
