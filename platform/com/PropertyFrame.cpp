// The modal property frame: a window of the window layer with a tab strip, the pages'
// area and three buttons, pumped by its own message loop on the calling thread.
#include <algorithm>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/OCIdl.h"
#include "win32/WinGdi.h"

namespace {

constexpr char16_t kFrameClass[] = u"KinetraPropertyFrame";
constexpr char16_t kButtonClass[] = u"KinetraPropertyButton";
constexpr int kMargin = 7;
constexpr int kTabHeight = 22;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kGap = 6;
// Tab widths and the centring of button text are computed from this figure; the text itself is not
// measured.
constexpr int kCharWidth = 7;  // an estimate of the default font's average advance
constexpr int kMinPageWidth = 120;
constexpr int kMinPageHeight = 60;

class Frame;

// The site of one page. It forgets its frame when the frame closes, so a page that keeps
// the site beyond that gets E_UNEXPECTED instead of reaching a dead frame.
class PageSite final : public kinetra::ComObject<IPropertyPageSite> {
 public:
  // The index is the slot the page takes in the frame's pages_, and OnStatusChange hands it back
  // so that the frame can tell which page reported.
  PageSite(Frame* frame, size_t index, LCID lcid) : frame_(frame), index_(index), lcid_(lcid) {}

  HRESULT OnStatusChange(DWORD flags) override;
  HRESULT GetLocaleID(LCID* locale) override {
    if (!locale) return E_POINTER;
    *locale = lcid_;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  void Detach() { frame_ = nullptr; }

 private:
  // Not owned. Detach sets it to null before the frame goes away.
  Frame* frame_;
  const size_t index_;
  const LCID lcid_;
};

struct Page {
  ComPtr<IPropertyPage> page;
  ComPtr<PageSite> site;
  std::u16string title;
  // Stays zero when the page gives no information; Run then falls back on the minimum page size.
  SIZE size{};
  RECT tab{};
  // Set once Activate has succeeded. Later selections then use Show, and TearDown calls Deactivate
  // just for pages that have it set.
  bool activated = false;
};

class Frame {
 public:
  Frame(HWND owner, LCID lcid) : owner_(owner), lcid_(lcid) {}
  ~Frame() { TearDown(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Creates the pages; false (with the first failure in *hr) when none could be made.
  bool CreatePages(const std::vector<CLSID>& classes, ULONG objectCount, IUnknown** objects, HRESULT* hr);
  HRESULT Run(UINT x, UINT y, const std::u16string& caption);

  void StatusChanged(size_t index, DWORD flags);
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT Proc(UINT msg, WPARAM wParam, LPARAM lParam);
  void Command(WORD id);
  HRESULT ApplyAll();
  void UpdateApply();
  void Select(size_t index);
  void Paint();
  void TearDown();
  HWND MakeButton(const char16_t* title, WORD id, int x, int y);

  const HWND owner_;
  const LCID lcid_;
  HWND hwnd_ = nullptr;
  // Children of hwnd_, destroyed along with it. UpdateApply can run before they exist and
  // therefore tests apply_ for null.
  HWND ok_ = nullptr, cancel_ = nullptr, apply_ = nullptr;
  std::vector<Page> pages_;
  size_t current_ = 0;
  RECT pageRect_{};
  bool done_ = false;
};

HRESULT PageSite::OnStatusChange(DWORD flags) {
  if (!frame_) return E_UNEXPECTED;
  frame_->StatusChanged(index_, flags);
  return S_OK;
}

// A button keeps no state of its own: it paints from its window text and enabled flag, and reports
// a click to its parent as WM_COMMAND with its control id and BN_CLICKED, the form Frame::Proc
// looks for.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      char16_t title[32];
      const int length = GetWindowText(hwnd, title, static_cast<int>(std::size(title)));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      // Centres by the estimated width: "OK" in a 75 by 23 button starts at x = (75 - 14) / 2 = 30
      // and y = (23 - 14) / 2 = 4. A long title starts no further left than 2.
      TextOut(dc, std::max(2, (r.right - length * kCharWidth) / 2), (r.bottom - 14) / 2, title, length);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ENABLE:
      // The text colour depends on the enabled state, so a change of state needs a repaint.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      RECT r;
      GetClientRect(hwnd, &r);
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (IsWindowEnabled(hwnd) && x >= 0 && y >= 0 && x < r.right && y < r.bottom)
        SendMessage(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetWindowLong(hwnd, GWL_ID)), BN_CLICKED),
                    reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// The results of RegisterClass are not examined, since it also fails for a class that is already
// registered. What counts is whether both classes can be found afterwards.
bool RegisterClasses() {
  WNDCLASS frame{};
  frame.lpfnWndProc = &Frame::WindowProc;
  // A class brush may be a system colour index plus one; the addition keeps index zero distinct
  // from a null brush.
  frame.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
  frame.lpszClassName = kFrameClass;
  WNDCLASS button{};
  button.lpfnWndProc = &ButtonProc;
  button.lpszClassName = kButtonClass;
  RegisterClass(&frame);
  RegisterClass(&button);
  WNDCLASS probe;
  return GetClassInfo(nullptr, kFrameClass, &probe) && GetClassInfo(nullptr, kButtonClass, &probe);
}

bool CreatePage(REFCLSID clsid, Page* out, HRESULT* hr) {
  *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, out->page.AsOut());
  return SUCCEEDED(*hr);
}

// Takes each class through creation, site and objects. A page that fails at one of these steps is
// dropped and the rest go on, so the frame can open with fewer pages than asked for; the first
// failure matters to the caller only when no page is left.
bool Frame::CreatePages(const std::vector<CLSID>& classes, ULONG objectCount, IUnknown** objects, HRESULT* first) {
  *first = S_OK;
  for (const CLSID& clsid : classes) {
    Page p;
    HRESULT hr;
    if (CreatePage(clsid, &p, &hr)) {
      // pages_.size() is the slot this page will get if it is kept. Dropped pages use up no index,
      // so site indexes and slots stay in step.
      p.site = kinetra::MakeComObject<PageSite>(this, pages_.size(), lcid_);
      hr = p.page->SetPageSite(p.site.Get());
      if (SUCCEEDED(hr)) {
        hr = p.page->SetObjects(objectCount, objects);
        // The page already holds its site here, so it is told to let go before being dropped.
        // Detach below covers a page that keeps the site regardless.
        if (FAILED(hr)) p.page->SetPageSite(nullptr);
      }
      if (FAILED(hr)) p.site->Detach();
    }
    if (FAILED(hr)) {
      if (*first == S_OK) *first = hr;
      continue;
    }
    PROPPAGEINFO info{};
    // The structure's size has to be filled in before the call.
    info.cb = sizeof info;
    if (SUCCEEDED(p.page->GetPageInfo(&info))) {
      if (info.pszTitle) p.title = info.pszTitle;
      p.size = info.size;
    }
    // The strings belong to the caller. They are freed on failure too: info started zeroed, and
    // CoTaskMemFree accepts null for those never filled in.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    // Also reached when GetPageInfo failed, so that the tab has a label.
    if (p.title.empty()) p.title = u"Page";
    pages_.push_back(std::move(p));
  }
  return !pages_.empty();
}

// For a child window the menu argument carries the control id, which ButtonProc reads back with
// GWL_ID. The frame window must exist already, as it is the parent.
HWND Frame::MakeButton(const char16_t* title, WORD id, int x, int y) {
  return CreateWindowEx(0, kButtonClass, title, WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, kButtonWidth, kButtonHeight,
                        hwnd_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// Lays out the frame from the page sizes, creates its windows, then pumps messages until done_ is
// set, WM_QUIT arrives or GetMessage fails. It returns S_OK for OK and Cancel alike, so the caller
// does not learn which one closed the frame.
HRESULT Frame::Run(UINT x, UINT y, const std::u16string& caption) {
  int width = kMinPageWidth, height = kMinPageHeight;
  for (const Page& p : pages_) {
    width = std::max(width, static_cast<int>(p.size.cx));
    height = std::max(height, static_cast<int>(p.size.cy));
  }
  // One page area serves all pages and is as large as the widest and the tallest of them. At the
  // minimum of 120 by 60 it is left 7, top 29, right 127, bottom 89.
  pageRect_ = RECT{kMargin, kMargin + kTabHeight, kMargin + width, kMargin + kTabHeight + height};
  const int buttonsWidth = 3 * kButtonWidth + 2 * kGap;
  // The button row takes 3 * 75 + 2 * 6 = 237, so narrower pages still give a width of 237 + 14 =
  // 251.
  const int clientWidth = std::max(width, buttonsWidth) + 2 * kMargin;
  const int buttonTop = pageRect_.bottom + kMargin;
  const int clientHeight = buttonTop + kButtonHeight + kMargin;
  int left = kMargin;
  for (Page& p : pages_) {
    // "General" has 7 characters and gets 7 * 7 + 16 = 65 pixels, so as first tab it spans 7 to 72
    // and the next begins at 72. Paint and the hit test in Proc both use these rectangles.
    const int w = static_cast<int>(p.title.size()) * kCharWidth + 16;
    p.tab = RECT{left, kMargin, left + w, kMargin + kTabHeight};
    left += w;
  }

  POINT at{static_cast<int>(x), static_cast<int>(y)};
  // The position is relative to the owner's client area; without an owner it is taken as screen
  // coordinates.
  if (owner_) ClientToScreen(owner_, &at);
  // Runs once per process and its result is remembered, a failure included.
  static const bool registered = RegisterClasses();
  if (!registered) return E_OUTOFMEMORY;
  const std::u16string title = caption + u" Properties";
  // The this pointer passed last reaches WindowProc in WM_NCCREATE, which ties the window to this
  // frame.
  hwnd_ = CreateWindowEx(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFrameClass, title.c_str(),
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, at.x, at.y, clientWidth, clientHeight,
                         owner_, nullptr, nullptr, this);
  if (!hwnd_) return E_OUTOFMEMORY;
  const int buttonLeft = clientWidth - kMargin - buttonsWidth;
  ok_ = MakeButton(u"OK", IDOK, buttonLeft, buttonTop);
  cancel_ = MakeButton(u"Cancel", IDCANCEL, buttonLeft + kButtonWidth + kGap, buttonTop);
  apply_ = MakeButton(u"Apply", ID_APPLY_NOW, buttonLeft + 2 * (kButtonWidth + kGap), buttonTop);
  if (!ok_ || !cancel_ || !apply_) {
    TearDown();
    return E_OUTOFMEMORY;
  }
  UpdateApply();

  // EnableWindow returns zero when the window was enabled before, so this is true only if this
  // call did the disabling. An owner that was disabled already is left that way at the end.
  const bool disabledOwner = owner_ && IsWindowEnabled(owner_) && !EnableWindow(owner_, FALSE);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  // current_ is 0 already, so no page is hidden and the first one is activated.
  Select(0);

  bool quit = false;
  int quitCode = 0;
  while (!done_) {
    MSG msg;
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT ends the frame and is handed on to the enclosing loop
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    // The message may be addressed to a control inside a page, hence the IsChild test. It is
    // handled before dispatch, so the focused control does not see the Escape that closes the
    // frame.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && hwnd_ &&
        (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
      Command(IDCANCEL);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // Done before the frame window is destroyed: a disabled owner could not take the activation
  // back, and another window would come to the front.
  if (disabledOwner) EnableWindow(owner_, TRUE);
  TearDown();
  if (quit) PostQuitMessage(quitCode);
  return S_OK;
}

// Safe to repeat: the first run empties pages_ and nulls hwnd_, so the later call from the
// destructor finds nothing to do. Pages go before the window because they were activated with it
// as their parent.
void Frame::TearDown() {
  // The frame is closing: status reports from pages being taken down (which would
  // apply changes or look at pages already released) no longer reach it.
  for (Page& p : pages_) p.site->Detach();
  for (Page& p : pages_) {
    if (p.activated) p.page->Deactivate();
    p.page->SetObjects(0, nullptr);
    p.page->SetPageSite(nullptr);
    p.page = nullptr;
    p.site = nullptr;
  }
  pages_.clear();
  if (hwnd_) {
    const HWND frame = hwnd_;
    // With the pointer cleared, messages sent during DestroyWindow, WM_DESTROY among them, go to
    // DefWindowProc and no longer reach this object.
    SetWindowLongPtr(frame, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    DestroyWindow(frame);
  }
}

void Frame::Select(size_t index) {
  if (index >= pages_.size() || !hwnd_) return;
  // The outgoing page is hidden while current_ still names it. Selecting the current page again
  // skips this and merely shows it.
  if (index != current_ && pages_[current_].activated) pages_[current_].page->Show(SW_HIDE);
  current_ = index;
  Page& p = pages_[index];
  // A page whose Activate failed stays unmarked, so choosing its tab again makes another attempt.
  if (!p.activated)
    p.activated = SUCCEEDED(p.page->Activate(hwnd_, &pageRect_, TRUE));
  else
    p.page->Show(SW_SHOWNORMAL);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Applies dirty pages in tab order and stops at the first failure, bringing that page to the
// front. If the second of three dirty pages fails, the first stays applied and the third is not
// tried. With nothing dirty the result is S_OK.
HRESULT Frame::ApplyAll() {
  HRESULT result = S_OK;
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].page->IsPageDirty() != S_OK) continue;
    const HRESULT hr = pages_[i].page->Apply();
    if (FAILED(hr)) {
      result = hr;
      Select(i);
      break;
    }
  }
  UpdateApply();
  return result;
}

void Frame::UpdateApply() {
  if (!apply_) return;
  const bool dirty = std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return p.page->IsPageDirty() == S_OK; });
  EnableWindow(apply_, dirty ? TRUE : FALSE);
  InvalidateRect(apply_, nullptr, TRUE);
}

void Frame::StatusChanged(size_t index, DWORD flags) {
  // A page can report while CreatePages is still setting it up; its index then equals
  // pages_.size() and the report is ignored.
  if (index >= pages_.size() || !pages_[index].page) return;
  if ((flags & PROPPAGESTATUS_VALIDATE) && pages_[index].page->IsPageDirty() == S_OK) pages_[index].page->Apply();
  UpdateApply();
}

// The common path for buttons, tab clicks, Escape and WM_CLOSE. OK sets done_ only when ApplyAll
// succeeds, so a page that refuses its changes keeps the frame open. Once done_ is set, further
// commands are ignored.
void Frame::Command(WORD id) {
  if (done_) return;
  if (id == IDOK) {
    if (FAILED(ApplyAll())) return;
    done_ = true;
  } else if (id == IDCANCEL) {
    done_ = true;
  } else if (id == ID_APPLY_NOW) {
    if (apply_ && IsWindowEnabled(apply_)) ApplyAll();
  } else if (id >= ID_FIRST_PAGE_TAB && id < ID_FIRST_PAGE_TAB + pages_.size()) {
    // The tab commands are consecutive: ID_FIRST_PAGE_TAB + 2 selects the page at index 2.
    Select(id - ID_FIRST_PAGE_TAB);
  }
  if (done_ && hwnd_) PostMessage(hwnd_, WM_NULL, 0, 0);  // wakes the loop when sent from elsewhere
}

void Frame::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  for (size_t i = 0; i < pages_.size(); ++i) {
    const Page& p = pages_[i];
    RECT r = p.tab;
    // Tabs other than the current one start two pixels lower, so the current tab stands taller.
    if (i != current_) r.top += 2;
    FillRect(dc, &r, GetSysColorBrush(i == current_ ? COLOR_WINDOW : COLOR_BTNFACE));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    TextOut(dc, r.left + 8, r.top + 4, p.title.c_str(), static_cast<int>(p.title.size()));
  }
  // Drawn one pixel outside the page area, where a page filling that area does not cover it.
  RECT border{pageRect_.left - 1, pageRect_.top - 1, pageRect_.right + 1, pageRect_.bottom + 1};
  FrameRect(dc, &border, GetSysColorBrush(COLOR_BTNSHADOW));
  EndPaint(hwnd_, &ps);
}

LRESULT Frame::Proc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(static_cast<DWORD>(wParam)) == BN_CLICKED) Command(LOWORD(static_cast<DWORD>(wParam)));
      return 0;
    case WM_CLOSE:
      // Not passed to DefWindowProc, which would destroy the window at once; as a cancel it lets
      // Run leave its loop and take the pages down first.
      Command(IDCANCEL);
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      for (size_t i = 0; i < pages_.size(); ++i) {
        const RECT& r = pages_[i].tab;
        // Right and bottom edges are excluded, so x = 72 between tabs 7 to 72 and 72 to 137 hits
        // just the second.
        if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom)
          Command(static_cast<WORD>(ID_FIRST_PAGE_TAB + i));
      }
      return 0;
    }
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DESTROY:
      // Destroyed from elsewhere (its owner went, say): the loop ends and nothing touches
      // the window again.
      hwnd_ = nullptr;
      ok_ = cancel_ = apply_ = nullptr;
      done_ = true;
      return 0;
    default:
      return DefWindowProc(hwnd_, msg, wParam, lParam);
  }
}

// The frame pointer is stored at WM_NCCREATE and fetched for later messages. Messages that arrive
// before it, or after TearDown has cleared it, get default handling.
LRESULT Frame::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* frame = static_cast<Frame*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    // Messages reach Proc before CreateWindowEx has returned to Run, and Proc works with hwnd_.
    frame->hwnd_ = hwnd;
  }
  auto* frame = reinterpret_cast<Frame*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (!frame) return DefWindowProc(hwnd, msg, wParam, lParam);
  return frame->Proc(msg, wParam, lParam);
}

// The page classes every object names, in the first object's order, each once.
std::vector<CLSID> CommonPages(ULONG objectCount, IUnknown** objects) {
  std::vector<CLSID> common;
  for (ULONG i = 0; i < objectCount; ++i) {
    ComPtr<ISpecifyPropertyPages> specify;
    CAUUID pages{0, nullptr};
    // One object that is null or cannot name its pages makes the result empty, since no page can
    // then be common to all.
    if (!objects[i] || FAILED(objects[i]->QueryInterface(IID_ISpecifyPropertyPages, specify.AsOut())) || FAILED(specify->GetPages(&pages))) return {};
    // A null array counts as empty whatever its count says.
    std::vector<CLSID> named(pages.pElems, pages.pElems + (pages.pElems ? pages.cElems : 0));
    CoTaskMemFree(pages.pElems);
    if (i == 0) {
      for (const CLSID& c : named)
        if (std::find(common.begin(), common.end(), c) == common.end()) common.push_back(c);
    } else {
      // Keeps what this object names too: A, B from the first object and B, C from the second
      // leave B.
      std::erase_if(common, [&](const CLSID& c) { return std::find(named.begin(), named.end(), c) == named.end(); });
    }
  }
  return common;
}

}  // namespace

// Explicit pages take precedence; with none given, the objects are asked for the pages they share.
// Duplicates are dropped either way, so a class gets one tab.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, LCID lcid, DWORD, void*) {
  if (objectCount && !objects) return E_POINTER;
  if (pageCount && !pages) return E_POINTER;
  if (!objectCount) return E_INVALIDARG;
  std::vector<CLSID> classes;
  if (pageCount) {
    for (ULONG i = 0; i < pageCount; ++i)
      if (std::find(classes.begin(), classes.end(), pages[i]) == classes.end()) classes.push_back(pages[i]);
  } else {
    classes = CommonPages(objectCount, objects);
  }
  // Having no page in common is not an error; the call succeeds without showing a window.
  if (classes.empty()) return S_OK;
  // A handle that is no longer a window is treated as no owner.
  Frame frame(owner && IsWindow(owner) ? owner : nullptr, lcid);
  HRESULT hr;
  if (!frame.CreatePages(classes, objectCount, objects, &hr)) return hr;
  return frame.Run(x, y, caption ? std::u16string(caption) : std::u16string());
}
