/*
 * Shows a graph's video in a control, on a form covering a monitor or behind the desktop, and
 * paints the colour key through which an overlay is seen. NotifyFilter creates and releases the
 * renderer; control events lead to OverlaySetUp, which applies the stored colours, aspect and
 * zoom, places the renderer's window and fetches the key. ClearBack paints background and key from
 * overlayVisible_, overlayRect_ and colorKey_. Mixer callbacks from other threads are posted to
 * the window, so this state changes on the control's own thread. The mouse and idle handlers share
 * the cursor state.
 */
#include "Kinetra/Kinetra/DSVideoWindowEx2.h"

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/Kinetra/DesktopRestore.h"
#include "Kinetra/Kinetra/FilterContributor.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"
#include "vcl/SysUtils.h"
#include "win32/SysInfo.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"
#include "win32/WinGdi.h"

namespace {

// Posted by the overlay callback from the mixer's threads: wParam the colour key, or
// nothing for a new video size.
constexpr UINT kColorKeyMessage = WM_APP + 0x31;
constexpr UINT kVideoSizeMessage = WM_APP + 0x32;
// Wakes the message loop when the cursor is due to hide, so that idle processing runs then.
constexpr UINT_PTR kHideCursorTimer = 0x4B48;

// SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS
constexpr UINT kBehindControl = 0x153;

}  // namespace

// --- TOverlayCallback ---------------------------------------------------------------------

TOverlayCallback::TOverlayCallback(TDSVideoWindowEx2* owner)
    : owner_(owner), window_(owner && owner->HandleAllocated() ? owner->GetHandle() : nullptr),
      thread_(GetCurrentThreadId()) {}

// The mixer may still hold the callback after the window has let it go. From here on its
// notifications find neither an owner nor a window and do nothing.
void TOverlayCallback::Detach() {
  owner_ = nullptr;
  window_.store(nullptr);
}

bool TOverlayCallback::OnOwnersThread() const { return GetCurrentThreadId() == thread_; }

HRESULT TOverlayCallback::OnUpdateOverlay(BOOL, DWORD, BOOL, const RECT*, const RECT*, BOOL, const RECT*,
                                          const RECT*) {
  return S_OK;
}

// owner_ is touched only on the thread that created the callback. Other threads post the key
// instead, which does not make the mixer wait for the user interface; the handle is loaded once,
// so the one tested is the one posted to.
HRESULT TOverlayCallback::OnUpdateColorKey(const COLORKEY* key, DWORD) {
  if (!key) return E_POINTER;
  if (OnOwnersThread()) {
    if (owner_) owner_->ColorKeyUpdated(key->HighColorValue);
  } else if (const HWND window = window_.load()) {
    PostMessage(window, kColorKeyMessage, key->HighColorValue, 0);
  }
  return S_OK;
}

// The reported sizes are not passed on, because VideoSizeUpdated asks the mixer for the aspect
// ratio itself.
HRESULT TOverlayCallback::OnUpdateSize(DWORD, DWORD, DWORD, DWORD) {
  if (OnOwnersThread()) {
    if (owner_) owner_->VideoSizeUpdated();
  } else if (const HWND window = window_.load()) {
    PostMessage(window, kVideoSizeMessage, 0, 0);
  }
  return S_OK;
}

// --- The idle handler chain -------------------------------------------------------------

// The application's idle handler while a window is installed: the window's handler, then
// the one that was installed before it.
class TDSVideoWindowEx2::TIdleHook {
 public:
  explicit TIdleHook(TDSVideoWindowEx2* owner) : owner(owner) {}
  void operator()(TObject* sender, bool& done) const {
    owner->IdleHandler(sender, done);
    // The earlier handler is kept in the window and not in this hook, so the destructor can relink
    // the chain. It runs second and shares done, so it can overrule the value IdleHandler set.
    if (owner->previousIdle_) owner->previousIdle_(sender, done);
  }
  TDSVideoWindowEx2* owner;
};

// --- Construction -------------------------------------------------------------------------

TDSVideoWindowEx2::TDSVideoWindowEx2(TComponent* owner)
    : TCustomControl(owner),
      colorControl_(std::make_unique<TColorControl>(this)),
      caps_(std::make_unique<TDSVideoWindowEx2Caps>(this)) {
  ControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks, csReflector};
  SetTabStop(true);
  SetBounds(GetLeft(), GetTop(), 320, 240);
  SetColor(clBlack);
  // At design time there is no full-screen form and no idle hook; fullScreenForm_ stays null,
  // which the display-state methods test for.
  if (GetComponentState().Contains(csDesigning)) return;
  fullScreenForm_ = std::make_unique<TForm>(nullptr);
  fullScreenForm_->SetColor(GetColor());
  fullScreenForm_->SetDefaultMonitor(dmDesktop);
  fullScreenForm_->SetBorderStyle(bsNone);
  fullScreenForm_->OnCloseQuery = [this](TObject* sender, bool& canClose) { FullScreenCloseQuery(sender, canClose); };
  if (Application) {
    previousIdle_ = std::move(Application->OnIdle);
    Application->OnIdle = TIdleHook(this);
    idleInstalled_ = true;
  }
  TDesktopRestoreRecord::RestoreLeftOver();
}

TDSVideoWindowEx2::~TDSVideoWindowEx2() {
  // Set first, because ClearBack then paints nothing and NormalPlayback stops once the desktop is
  // restored.
  destroying_ = true;
  if (desktopPlayback_) NormalPlayback();
  // The callback is unregistered while exclusive_ is still held, then detached, and only then
  // released.
  if (exclusive_) exclusive_->SetCallbackInterface(nullptr, 0);
  if (overlayCallback_) overlayCallback_->Detach();
  overlayCallback_ = nullptr;
  overlayMixer_ = nullptr;
  SetFilterGraph(nullptr);
  exclusive_ = nullptr;
  videoWindow_ = nullptr;
  graphRenderer_ = nullptr;
  if (idleInstalled_ && Application) {
    // Take this window's hook out of the chain, wherever later windows put it.
    std::function<void(TObject*, bool&)>* slot = &Application->OnIdle;
    // Follows the hooks from the newest to the oldest. With window A created before B, the chain
    // is B, A, the application's handler; destroying A finds its hook in B's previousIdle_ and
    // puts the application's handler there, so B's hook stays in place.
    while (*slot) {
      const TIdleHook* hook = slot->target<TIdleHook>();
      if (!hook) break;
      if (hook->owner == this) {
        *slot = std::move(previousIdle_);
        break;
      }
      slot = &hook->owner->previousIdle_;
    }
  }
  if (fullScreenForm_) {
    // The handler captures this window, and a parent destroys its child controls, so both ties are
    // cut before the form goes. The control can still sit on the form here, since destruction
    // during full screen or desktop playback does not move it back.
    fullScreenForm_->OnCloseQuery = nullptr;
    if (GetParent() == fullScreenForm_.get()) SetParent(nullptr);
    fullScreenForm_.reset();
  }
  caps_.reset();
  colorControl_.reset();
}

void TDSVideoWindowEx2::Published(TPropertyTable<TDSVideoWindowEx2>& t) {
  t.Enum("AspectRatio", &TDSVideoWindowEx2::GetAspectRatio, &TDSVideoWindowEx2::SetAspectMode);
  t.Integer("AutoHideCursor", &TDSVideoWindowEx2::GetAutoHideCursor, &TDSVideoWindowEx2::SetAutoHideCursor);
  t.Integer("DigitalZoom", &TDSVideoWindowEx2::GetDigitalZoom, &TDSVideoWindowEx2::SetZoom);
  t.Component("FilterGraph", &TDSVideoWindowEx2::GetFilterGraph, &TDSVideoWindowEx2::SetFilterGraph);
  t.Bool("FullScreenTopMost", &TDSVideoWindowEx2::GetFullScreenTopMost, &TDSVideoWindowEx2::SetTopMost, false);
  t.Event("OnColorKeyChanged", &TDSVideoWindowEx2::OnColorKeyChanged);
  t.Object("ColorControl", &TDSVideoWindowEx2::GetColorControl);
  t.Bool("NoScreenSaver", &TDSVideoWindowEx2::GetNoScreenSaver, &TDSVideoWindowEx2::SetNoScreenSaver);
  t.Event("OnOverlayVisible", &TDSVideoWindowEx2::OnOverlayVisible);
  t.Event("OnPaint", &TDSVideoWindowEx2::OnPaint);
  t.Event("OnCursorShowHide", &TDSVideoWindowEx2::OnCursorShowHide);
}

// Interfaces the control itself does not offer are passed on to the renderer while there is one,
// so a caller can reach the renderer's interfaces through the control.
HRESULT TDSVideoWindowEx2::QueryInterface(REFIID iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IFilter) {
    *obj = static_cast<IFilter*>(this);
    return S_OK;
  }
  if (iid == IID_IEvent) {
    *obj = static_cast<IEvent*>(this);
    return S_OK;
  }
  const HRESULT hr = TCustomControl::QueryInterface(iid, obj);
  if (SUCCEEDED(hr) || !renderer_) return hr;
  return renderer_->QueryInterface(iid, obj);
}

void TDSVideoWindowEx2::Loaded() {
  TCustomControl::Loaded();
  // Without a parent there can be no window handle to read from. The styles saved here are what
  // RefreshVideoWindow gives the renderer's window.
  if (!GetParent() && !GetParentWindow()) return;
  savedStyle_ = static_cast<DWORD>(GetWindowLongA(GetHandle(), GWL_STYLE));
  savedExStyle_ = static_cast<DWORD>(GetWindowLongA(GetHandle(), GWL_EXSTYLE));
}

void TDSVideoWindowEx2::CreateWnd() {
  TCustomControl::CreateWnd();
  // The window can be created anew, for example on a change of parent, and posted notifications
  // must reach the new handle.
  if (overlayCallback_) overlayCallback_->SetWindow(GetHandle());
}

// --- Attachment -------------------------------------------------------------------------

void TDSVideoWindowEx2::SetFilterGraph(TFilterGraph* value) {
  MoveToFilterGraph(this, this, this, filterGraph_, value);
}

void TDSVideoWindowEx2::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == opRemove && component == filterGraph_) filterGraph_ = nullptr;
}

// --- The renderer's life cycle ----------------------------------------------------------

void TDSVideoWindowEx2::NotifyFilter(TFilterOperation operation, LONG) {
  // The operations come as adding, added, removing, removed. Interfaces are taken after the filter
  // has joined the graph; pins are disconnected before it leaves, and references are dropped after
  // that. A renderer that could not be created stays null, which the later steps test for.
  switch (operation) {
    case foAdding:
      graphUpdated_ = false;
      CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IidOf<IBaseFilter>(), renderer_.AsOut());
      break;
    case foAdded:
      if (renderer_) renderer_->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut());
      break;
    case foRemoving:
      if (overlayMixer_) {
        // Has to happen while the mixer is still connected in the graph, because the colour
        // control looks it up there to write the defaults back.
        colorControl_->RestoreDefault();
        if (renderer_) renderer_->Stop();
        const TPinList pins(overlayMixer_.Get());
        for (int i = 0; i < pins.GetCount(); ++i) pins.GetPin(i)->Disconnect();
      }
      if (renderer_) {
        // A DirectShow pin refuses to disconnect while its filter is running.
        renderer_->Stop();
        const TPinList pins(renderer_.Get());
        for (int i = 0; i < pins.GetCount(); ++i) pins.GetPin(i)->Disconnect();
      }
      if (exclusive_) exclusive_->SetCallbackInterface(nullptr, 0);
      if (overlayCallback_) overlayCallback_->Detach();
      overlayCallback_ = nullptr;
      break;
    case foRemoved:
      // Cleared so that the next play, pause or stop event sets the overlay up again.
      graphUpdated_ = false;
      overlay_ = false;
      exclusive_ = nullptr;
      overlayMixer_ = nullptr;
      graphRenderer_ = nullptr;
      videoWindow_ = nullptr;
      renderer_ = nullptr;
      break;
    case foRefresh:
      break;
  }
}

// --- Events -----------------------------------------------------------------------------

void TDSVideoWindowEx2::OverlaySetUp() {
  overlay_ = SUCCEEDED(UpdateGraph());
  if (overlay_) {
    // Reading comes first: it records the overlay's own values before they are overwritten, and
    // its flags decide which controls the next call may write.
    colorControl_->ReadDefault();
    colorControl_->UpdateColorControls();
    // Stored while there was no mixer: applied to the new one, as the colour controls are.
    SetAspectMode(aspectRatio_);
    SetZoom(digitalZoom_);
  }
  // Also gives the renderer's window its caption, by which SetVideoZOrder finds it, so this call
  // must come first.
  RefreshVideoWindow();
  // The renderer's window goes behind the control, which paints the key.
  if (overlay_) SetVideoZOrder();
}

void TDSVideoWindowEx2::ShowOverlay(bool visible) {
  // Set before ClearBack, which reads it to decide whether to paint the key. On showing, the
  // application hears of it before the key is painted; on hiding, the key is painted over before
  // the application is told.
  overlayVisible_ = visible;
  if (visible) {
    if (OnOverlayVisible) OnOverlayVisible(this, true);
    ClearBack();
  } else {
    ClearBack();
    if (OnOverlayVisible) OnOverlayVisible(this, false);
  }
}

void TDSVideoWindowEx2::ControlEvent(TControlEvent event, LONG) {
  switch (event) {
    case cePlay:
    case cePause:
      // Play, pause and stop set up the overlay only while graphUpdated_ is false, whereas a newly
      // rendered file does so each time. During desktop playback the key stays off the control.
      if (!graphUpdated_) OverlaySetUp();
      if (overlay_ && !overlayVisible_ && !desktopPlayback_) ShowOverlay(true);
      break;
    case ceStop:
      if (!graphUpdated_) OverlaySetUp();
      if (overlay_ && overlayVisible_) ShowOverlay(false);
      break;
    case ceFileRendered:
      OverlaySetUp();
      break;
    case ceDVDRendered:
      AdoptDvdRenderer();
      break;
    default:
      break;
  }
}

void TDSVideoWindowEx2::AdoptDvdRenderer() {
  if (!renderer_ || !filterGraph_) return;
  FILTER_INFO info{};
  // QueryFilterInfo hands out a counted graph pointer, which must be released even though only its
  // presence matters. A renderer that is still in the graph needs no replacement.
  renderer_->QueryFilterInfo(&info);
  const bool inGraph = info.pGraph != nullptr;
  if (info.pGraph) info.pGraph->Release();
  if (inGraph) return;
  ComPtr<IGraphBuilder> graph;
  filterGraph_->QueryInterface(IidOf<IGraphBuilder>(), graph.AsOut());
  if (!graph) return;
  const TFilterList filters(graph.Get());
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    CLSID clsid = GUID_NULL;
    if (!filter || FAILED(filter->GetClassID(&clsid))) continue;
    // The graph holds a video renderer that is not this control's own: it takes the place of
    // renderer_, and its window replaces the old one before the set-up runs.
    if (clsid == CLSID_VideoRenderer) {
      overlayMixer_ = nullptr;
      videoWindow_ = nullptr;
      graphRenderer_ = nullptr;
      renderer_ = filter;
      renderer_->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut());
      OverlaySetUp();
      return;
    }
    if (clsid == CLSID_VideoMixingRenderer) {
      overlayMixer_ = nullptr;
      renderer_ = nullptr;
      graphRenderer_ = nullptr;
      // renderer_ has just been released, but videoWindow_ still keeps the control's own filter
      // alive, so the filter can be asked for again and put back into the graph. If that fails,
      // renderer_ stays null.
      if (videoWindow_) {
        ComPtr<IBaseFilter> own;
        videoWindow_->QueryInterface(IidOf<IBaseFilter>(), own.AsOut());
        if (own && SUCCEEDED(graph->AddFilter(own.Get(), kinetra::Utf8ToUtf16(GetName()).c_str()))) renderer_ = own;
      }
      OverlaySetUp();
      return;
    }
  }
}

void TDSVideoWindowEx2::GraphEvent(LONG event, LONG_PTR, LONG_PTR) {
  if (event == EC_PALETTE_CHANGED) {
    RefreshVideoWindow();
  } else if (event == EC_CLOCK_CHANGED) {
    // Puts the window order, zoom and aspect ratio in place again from the stored values, then
    // repaints the key.
    if (overlay_) SetVideoZOrder();
    SetZoom(digitalZoom_);
    SetAspectMode(aspectRatio_);
    if (overlay_) ClearBack();
  }
}

// --- The renderer's window ----------------------------------------------------------------

HWND TDSVideoWindowEx2::ParentHandle() {
  return GetParent() ? GetParent()->GetHandle() : GetParentWindow();
}

// As a child of this control the renderer's window starts at 0, 0; otherwise it is a sibling and
// takes the control's position within the parent. The caller must have checked videoWindow_.
void TDSVideoWindowEx2::PlaceRendererWindow() {
  if (ownVideoWindow_)
    videoWindow_->SetWindowPosition(0, 0, GetWidth(), GetHeight());
  else
    videoWindow_->SetWindowPosition(GetLeft(), GetTop(), GetWidth(), GetHeight());
}

void TDSVideoWindowEx2::RefreshVideoWindow() {
  if (!videoWindow_) return;
  videoWindow_->put_Owner(reinterpret_cast<OAHWND>(ownVideoWindow_ ? GetHandle() : ParentHandle()));
  videoWindow_->put_WindowStyle(static_cast<LONG>(savedStyle_ | WS_CHILD | WS_CLIPSIBLINGS));
  videoWindow_->put_WindowStyleEx(static_cast<LONG>(savedExStyle_));
  PlaceRendererWindow();
  // SetVideoZOrder searches for this caption, so an unnamed control leaves the renderer's window
  // without one to match.
  if (!GetName().empty()) {
    const std::u16string name = kinetra::Utf8ToUtf16(GetName());
    BSTR caption = SysAllocString(name.c_str());
    videoWindow_->put_Caption(caption);
    SysFreeString(caption);
  }
  // Mouse and keyboard messages of the renderer's window go to this control.
  videoWindow_->put_MessageDrain(reinterpret_cast<OAHWND>(GetHandle()));
  // Pending messages may run handlers that release the renderer, which is why videoWindow_ is
  // tested again on the next line.
  Application->ProcessMessages();
  if (videoWindow_) videoWindow_->put_AutoShow(desktopPlayback_ ? 0 : OATRUE);
}

void TDSVideoWindowEx2::Resize() {
  TCustomControl::Resize();
  // In the other display states the renderer's window is placed by RefreshVideoWindow on entering
  // and leaving.
  if (videoWindow_ && !fullScreen_ && !desktopPlayback_) PlaceRendererWindow();
}

void TDSVideoWindowEx2::SetVideoZOrder() {
  if (!overlay_) return;
  // Looks among the parent's children first, then among the top-level windows, where the
  // renderer's window is while it has no owner.
  rendererWindow_ = FindWindowExA(ParentHandle(), nullptr, "VideoRenderer", GetName().c_str());
  if (!rendererWindow_) rendererWindow_ = FindWindowExA(nullptr, nullptr, "VideoRenderer", GetName().c_str());
  if (!rendererWindow_) return;
  // Placed directly behind the control, which therefore covers it with the key. The zeros are
  // ignored because the flags keep position and size.
  SetWindowPos(rendererWindow_, GetHandle(), 0, 0, 0, 0, kBehindControl);
  if (!overlayMixer_) return;
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(overlayMixer_->EnumPins(&pins)) || !pins || pins->Next(1, &pin, nullptr) != S_OK || !pin)
    return;
  ComPtr<IMixerPinConfig2> config;
  if (FAILED(pin->QueryInterface(IidOf<IMixerPinConfig2>(), config.AsOut())) || !config) return;
  // The result of GetColorKey is not tested; if the mixer writes nothing, the start value given
  // here becomes the key.
  COLORKEY key{CK_INDEX | CK_RGB, 0, 0xF000F, 0xF000F};
  config->GetColorKey(&key, nullptr);
  ColorKeyUpdated(key.HighColorValue);
}

void TDSVideoWindowEx2::ColorKeyUpdated(COLORREF key) {
  // An unchanged key causes no repaint, but OnColorKeyChanged is called either way.
  const bool changed = key != colorKey_;
  colorKey_ = key;
  // The overlay shows only through the new key.
  if (changed && overlayVisible_ && !desktopPlayback_) ClearBack();
  if (OnColorKeyChanged) OnColorKeyChanged(this);
}

void TDSVideoWindowEx2::VideoSizeUpdated() {
  GetVideoInfo();
  ClearBack();
}

// Computes overlayRect_, the part of the client area to be filled with the key. It fails, leaving
// the rectangle as it was, unless the whole overlay chain is present.
HRESULT TDSVideoWindowEx2::GetVideoInfo() {
  if (!videoWindow_ || !renderer_ || !exclusive_ || !graphRenderer_ || !overlayMixer_) return E_FAIL;
  const RECT client = GetClientRect();
  // In the other modes the picture covers the whole client area, so no aspect ratio is needed.
  if (aspectRatio_ != rmLetterBox) {
    overlayRect_ = client;
    return S_OK;
  }
  DWORD aspectX = 0, aspectY = 0;
  // A zero on either side describes no shape that could be fitted into the client area.
  if (FAILED(exclusive_->GetNativeVideoProps(nullptr, nullptr, &aspectX, &aspectY)) || aspectX == 0 || aspectY == 0)
    return E_FAIL;
  overlayRect_ = StretchRect(client, RECT{0, 0, static_cast<LONG>(aspectX), static_cast<LONG>(aspectY)});
  return S_OK;
}

// --- Painting and messages ----------------------------------------------------------------

void TDSVideoWindowEx2::ClearBack() {
  // Asking the canvas for its handle would create the window, which must not happen during
  // destruction.
  if (destroying_ || !HandleAllocated()) return;
  const RECT client = GetClientRect();
  if (client.right <= 0 || client.bottom <= 0) return;
  const HDC dc = GetCanvas()->GetHandle();
  // Background and key are composed in memory and copied in one step, so the background does not
  // flash through the key.
  const HDC memory = CreateCompatibleDC(dc);
  const HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  const HBRUSH back = CreateSolidBrush(ColorToRGB(GetColor()));
  FillRect(memory, &client, back);
  DeleteObject(back);
  // GetVideoInfo also brings overlayRect_ up to date for the fill below. When it fails, only the
  // background is painted.
  if (!GetComponentState().Contains(csDesigning) && overlayVisible_ && SUCCEEDED(GetVideoInfo())) {
    // The mask drops the top byte of the COLORREF, which GDI would take as a palette marker:
    // 0x01000005 would mean palette entry 5.
    const HBRUSH key = CreateSolidBrush(colorKey_ & 0xFFFFFF);
    FillRect(memory, &overlayRect_, key);
    DeleteObject(key);
  }
  BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted properly while it is selected, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // Called last, so the application's drawing lands on top of background and key.
  if (OnPaint) OnPaint(this);
}

void TDSVideoWindowEx2::Paint() {
  TCustomControl::Paint();
  ClearBack();
}

void TDSVideoWindowEx2::WndProc(TMessage& message) {
  if (GetComponentState().Contains(csDesigning)) {
    TCustomControl::WndProc(message);
    return;
  }
  switch (message.Msg) {
    case kColorKeyMessage:
      ColorKeyUpdated(static_cast<COLORREF>(message.WParam));
      message.Result = 0;
      return;
    case kVideoSizeMessage:
      VideoSizeUpdated();
      message.Result = 0;
      return;
    case WM_TIMER:
      if (message.WParam == kHideCursorTimer) {
        // Makes the timer fire once. The message has done its work by waking the loop, after which
        // idle processing calls IdleHandler.
        KillTimer(GetHandle(), kHideCursorTimer);
        message.Result = 0;
        return;
      }
      break;
    case WM_CONTEXTMENU:
      // In full screen the menu opens at the cursor's screen position. The message still goes on
      // to the inherited procedure, with Result set to 1 to mark it as handled.
      if (fullScreen_) {
        TPopupMenu* menu = GetPopupMenu();
        if (menu && menu->GetAutoPopup()) {
          POINT p{0, 0};
          GetCursorPos(&p);
          menu->PopupComponent = this;
          menu->Popup(p.x, p.y);
          message.Result = 1;
        }
      }
      break;
    case WM_ERASEBKGND:
      // A nonzero answer tells the system that the background is already erased, so the key is not
      // wiped before each paint.
      if (overlay_) {
        message.Result = -1;
        return;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam itself, so they are masked off: 0xF142 still
      // compares equal to SC_SCREENSAVE, 0xF140. Returning without the inherited call keeps the
      // saver or power-down from starting.
      if (noScreenSaver_ && ((message.WParam & 0xFFF0) == SC_SCREENSAVE || (message.WParam & 0xFFF0) == SC_MONITORPOWER)) {
        message.Result = 0;
        return;
      }
      break;
    default:
      break;
  }
  TCustomControl::WndProc(message);
}

// --- Zoom and aspect ratio ----------------------------------------------------------------

void TDSVideoWindowEx2::SetZoom(int value) {
  if (value < 0 || value > 99) throw Exception(Format("Value %d out of range. Value must bee between 0 -> 99", value));
  // Without a renderer in use the value is only stored; OverlaySetUp applies it later.
  if (GetComponentState().Contains(csDesigning) || !graphRenderer_) {
    digitalZoom_ = value;
    return;
  }
  ComPtr<IBasicVideo2> video;
  if (SUCCEEDED(graphRenderer_->QueryInterface(IidOf<IBasicVideo2>(), video.AsOut())) && video) {
    // Goes back to the full picture first, so that w and h are the unzoomed size and repeated
    // calls do not add up.
    video->SetDefaultSourcePosition();
    LONG w = 0, h = 0;
    video->get_SourceWidth(&w);
    video->get_SourceHeight(&h);
    if (w > 0 && h > 0) {
      // Cuts a centred part of the same shape out of the picture. For 640 x 480 and a value of 25,
      // width is 480, height 360, left 80 and top 60.
      const double ratio = static_cast<double>(h) / w;
      const double width = w - (static_cast<double>(value) * w) / 100;
      const double height = width * ratio;
      // The size shrinks before the origin moves, because the source rectangle has to stay inside
      // the picture at each step.
      video->put_SourceWidth(static_cast<LONG>(width));
      video->put_SourceHeight(static_cast<LONG>(height));
      video->put_SourceLeft(static_cast<LONG>((w - width) / 2));
      video->put_SourceTop(static_cast<LONG>((h - height) / 2));
    }
  }
  digitalZoom_ = value;
}

void TDSVideoWindowEx2::SetAspectMode(TRatioModes value) {
  if (GetComponentState().Contains(csDesigning) || !graphRenderer_ || !overlayMixer_) {
    aspectRatio_ = value;
    return;
  }
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  ComPtr<IMixerPinConfig2> config;
  // With a mixer present, the new mode is kept only when the mixer accepts it; otherwise the old
  // one stays. The cast passes the number on unchanged, so the values of TRatioModes must agree
  // with AM_ASPECT_RATIO_MODE.
  if (SUCCEEDED(overlayMixer_->EnumPins(&pins)) && pins && pins->Next(1, &pin, nullptr) == S_OK && pin &&
      SUCCEEDED(pin->QueryInterface(IidOf<IMixerPinConfig2>(), config.AsOut())) && config &&
      SUCCEEDED(config->SetAspectRatioMode(static_cast<AM_ASPECT_RATIO_MODE>(value))))
    aspectRatio_ = value;
  // The mode decides the key's rectangle, so the key is painted again.
  if (overlay_ && !desktopPlayback_) ClearBack();
}

// --- Display states -----------------------------------------------------------------------

TMonitor* TDSVideoWindowEx2::NearestMonitor() {
  return Screen ? Screen->MonitorFromWindow(HandleAllocated() ? GetHandle() : nullptr, mdNearest) : nullptr;
}

// Saves parent and bounds for NormalPlayback before moving. Callers must leave the other display
// state first, or the form itself would be saved as the parent to return to.
void TDSVideoWindowEx2::MoveOntoForm(TMonitor* monitor) {
  monitor_ = monitor;
  previousParent_ = GetParent();
  normalBounds_ = GetBoundsRect();
  SetParent(fullScreenForm_.get());
  const RECT r = monitor->GetBoundsRect();
  fullScreenForm_->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  fullScreenForm_->Show();
  // Relative to the form: on a monitor whose left edge is 1920, the form sits at 1920 and the
  // control at 0.
  SetBounds(0, 0, r.right - r.left, r.bottom - r.top);
}

void TDSVideoWindowEx2::StartFullScreen(TMonitor* monitor) {
  if (fullScreen_ || !fullScreenForm_) return;
  if (!monitor) monitor = NearestMonitor();
  if (!monitor) return;
  if (desktopPlayback_) NormalPlayback();
  fullScreenForm_->SetFormStyle(fullScreenTopMost_ ? fsStayOnTop : fsNormal);
  MoveOntoForm(monitor);
  // Set after the move, so a Resize caused by the new bounds still places the renderer's window.
  fullScreen_ = true;
  RefreshVideoWindow();
  if (overlay_) SetVideoZOrder();
}

void TDSVideoWindowEx2::StartDesktopPlayback(TMonitor* monitor) {
  if (desktopPlayback_ || !fullScreenForm_) return;
  if (!monitor) monitor = NearestMonitor();
  if (!monitor) return;
  // The record is taken before the wallpaper is changed, so that NormalPlayback can restore the
  // former state. The desktop is given the colour key, since the control is hidden with the form.
  desktopRecord_ = TDesktopRestoreRecord::Take();
  desktopRecord_->TurnWallpaperOff(colorKey_);
  // desktopPlayback_ is still false here, so this leaves full screen without restoring the desktop
  // just prepared.
  if (fullScreen_) NormalPlayback();
  MoveOntoForm(monitor);
  desktopPlayback_ = true;
  RefreshVideoWindow();
  if (overlay_) SetVideoZOrder();
  fullScreenForm_->Hide();
  ShowOverlay(false);
}

void TDSVideoWindowEx2::NormalPlayback() {
  if (desktopPlayback_) {
    if (desktopRecord_) desktopRecord_->Restore();
    desktopRecord_.reset();
    desktopPlayback_ = false;
    // During destruction only the desktop has to be put right; moving and repainting the control
    // would be wasted.
    if (destroying_) return;
  }
  if (previousParent_) {
    // The control leaves the form before the form is hidden, so it does not vanish with it.
    SetParent(previousParent_);
    previousParent_ = nullptr;
    SetBounds(normalBounds_.left, normalBounds_.top, normalBounds_.right - normalBounds_.left,
              normalBounds_.bottom - normalBounds_.top);
  }
  if (fullScreen_) {
    fullScreenForm_->Hide();
    fullScreenForm_->Invalidate();
    fullScreen_ = false;
  }
  RefreshVideoWindow();
  if (overlay_) SetVideoZOrder();
  // The overlay counts as visible from here on, whatever it was before, and the key is painted
  // before the application is told.
  overlayVisible_ = true;
  ClearBack();
  if (OnOverlayVisible) OnOverlayVisible(this, true);
  monitor_ = nullptr;
}

void TDSVideoWindowEx2::FullScreenCloseQuery(TObject*, bool& canClose) {
  // The form refuses to close while the control lives, because it is reused for each change of
  // display state.
  canClose = destroying_;
  if (destroying_) NormalPlayback();
}

// --- Mouse and cursor ---------------------------------------------------------------------

void TDSVideoWindowEx2::MouseCoordinates(int& x, int& y) const {
  // In full screen, handlers receive screen coordinates instead of the control's own.
  if (!fullScreen_) return;
  POINT p{0, 0};
  GetCursorPos(&p);
  x = p.x;
  y = p.y;
}

void TDSVideoWindowEx2::CursorActivity(bool moved, int x, int y) {
  // Only movement restarts the wait for hiding. A click brings a hidden cursor back, but does not
  // delay hiding while the cursor is visible.
  if (moved) {
    lastMousePos_ = POINT{x, y};
    lastMouseTime_ = GetTickCount();
  }
  if (!videoWindow_) return;
  bool shown = false;
  // With an overlay the mouse is over this control, so its own cursor is changed; otherwise the
  // renderer's window hides and shows it.
  if (overlay_) {
    if (GetCursor() == crNone) {
      SetCursor(savedCursor_);
      shown = true;
    }
  } else {
    LONG hidden = 0;
    if (SUCCEEDED(videoWindow_->IsCursorHidden(&hidden)) && hidden) {
      videoWindow_->HideCursor(OAFALSE);
      cursorHidden_ = false;
      shown = true;
    }
  }
  if (!shown) return;
  lastMouseTime_ = GetTickCount();
  if (OnCursorShowHide) OnCursorShowHide(this, true);
}

void TDSVideoWindowEx2::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  CursorActivity(false, x, y);
  TCustomControl::MouseDown(button, shift, x, y);
}

void TDSVideoWindowEx2::MouseMove(TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  // Mouse-move messages also arrive without any movement, for instance after IdleHandler sets the
  // cursor position, and those must not bring the cursor back.
  if (x != lastMousePos_.x || y != lastMousePos_.y) CursorActivity(true, x, y);
  TCustomControl::MouseMove(shift, x, y);
}

void TDSVideoWindowEx2::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  CursorActivity(false, x, y);
  TCustomControl::MouseUp(button, shift, x, y);
}

void TDSVideoWindowEx2::IdleHandler(TObject*, bool& done) {
  // Lets the application sleep when nothing is left to do; the timer below wakes it in time.
  done = true;
  if (autoHideCursor_ == 0 || GetComponentState().Contains(csDesigning) || !videoWindow_) return;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
  // it is 0x200, or 512 ms.
  const DWORD idle = GetTickCount() - lastMouseTime_;
  if (idle < static_cast<DWORD>(autoHideCursor_)) {
    // Waits only for the rest of the time: with 3000 set and 1200 ms idle, the timer is due in
    // 1800 ms. Setting it again under the same id replaces the earlier one.
    if (HandleAllocated()) SetTimer(GetHandle(), kHideCursorTimer, static_cast<DWORD>(autoHideCursor_) - idle, nullptr);
    return;
  }
  if (overlay_) {
    // Already hidden. Going on would save crNone as the cursor to restore, and it could not be
    // shown again.
    if (GetCursor() == crNone) return;
    savedCursor_ = GetCursor();
    SetCursor(crNone);
  } else {
    LONG hidden = 0;
    if (SUCCEEDED(videoWindow_->IsCursorHidden(&hidden)) && hidden) return;
    videoWindow_->HideCursor(OATRUE);
    cursorHidden_ = true;
  }
  POINT p{0, 0};
  GetCursorPos(&p);
  // Setting the unchanged position makes the system look at the cursor again, so the new shape
  // appears without the mouse being moved.
  SetCursorPos(p.x, p.y);
  if (OnCursorShowHide) OnCursorShowHide(this, false);
}
