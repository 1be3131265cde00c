/*
 * Runs a video renderer for a control, either the platform's standard one or the mixing renderer,
 * through the steps NotifyFilter receives: created in foAdding, queried in foAdded, stopped and
 * disconnected in foRemoving, released in foRemoved. What foAdded obtains decides the rest: with
 * videoWindow_ the renderer has a window of its own that is placed, named and owned from here;
 * with windowless_ it draws into this control. The options are read while the renderer is set up,
 * so changing the mode, streams or preferences rebuilds it. The full-screen wish is stored and
 * applied again when playback starts.
 */
#include "Kinetra/Kinetra/VideoWindow.h"

#include <cfenv>
#include <cstring>

#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/LittleEndian.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/Kinetra/FilterContributor.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {

// Creating the mixing renderer may change the floating-point environment; it is put back
// when the scope ends, also by an exception.
class TFpuGuard {
 public:
  TFpuGuard() { std::fegetenv(&env_); }
  ~TFpuGuard() { std::fesetenv(&env_); }
  TFpuGuard(const TFpuGuard&) = delete;
  TFpuGuard& operator=(const TFpuGuard&) = delete;

 private:
  std::fenv_t env_;
};

inline constexpr DWORD kFullScreenStyleMask = 0xFF3BFFFF;    // caption and sizing frame off
inline constexpr DWORD kFullScreenExStyleMask = 0xFFFDFCFE;  // static, client, window, dialog edges off
inline constexpr DWORD kMixerPreference = 0x4;               // vpForceMixer

HRESULT CreateMixer(ComPtr<IBaseFilter>& out) {
  return CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IidOf<IBaseFilter>(), out.AsOut());
}

}  // namespace

// --- TVMROptions ----------------------------------------------------------------------

void TVMROptions::Published(TPropertyTable<TVMROptions>& t) {
  t.Enum("Mode", &TVMROptions::GetMode, &TVMROptions::SetMode);
  t.Integer("Streams", &TVMROptions::GetStreams, &TVMROptions::SetStreams, 4);
  t.Set("Preferences", &TVMROptions::GetPreferences, &TVMROptions::SetPreferences, TVMRPreferences{vpForceMixer});
  t.Bool("KeepAspectRatio", &TVMROptions::GetKeepAspectRatio, &TVMROptions::SetKeepAspectRatio, true);
}

void TVMROptions::Rebuild() {
  if (owner_->GetMode() == vmVMR) owner_->RebuildRenderer();
}

void TVMROptions::SetMode(TVMRVideoMode value) {
  mode_ = value;
  Rebuild();
}

void TVMROptions::SetStreams(DWORD value) {
  // Out of range falls to 1, not to the nearest limit: 0 and VMR9_MAX_STREAMS + 1 both become 1.
  streams_ = value >= 1 && value <= VMR9_MAX_STREAMS ? value : 1;
  Rebuild();
}

void TVMROptions::SetPreferences(TVMRPreferences value) {
  preferences_ = value;
  Rebuild();
}

// Needs no rebuild: the ratio can be changed on a live renderer, which the owner's QueryInterface
// reaches. AddedMixer calls this again to give the stored value to each new renderer.
void TVMROptions::SetKeepAspectRatio(bool value) {
  keepAspectRatio_ = value;
  if (mode_ != vmrWindowed && mode_ != vmrWindowless) return;
  ComPtr<IVMRAspectRatioControl9> aspect;
  if (owner_->QueryInterface(IidOf<IVMRAspectRatioControl9>(), aspect.AsOut()) == S_OK && aspect)
    CheckDSError(aspect->SetAspectRatioMode(value ? VMR9ARMode_LetterBox : VMR9ARMode_None));
}

// --- Construction -----------------------------------------------------------------------

TVideoWindow::TVideoWindow(TComponent* owner)
    : TCustomControl(owner), options_(std::make_unique<TVMROptions>(this)) {
  ControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks, csReflector};
  SetTabStop(true);
  SetBounds(GetLeft(), GetTop(), 160, 120);
  SetColor(clBlack);
}

TVideoWindow::~TVideoWindow() {
  // Detaching takes the renderer out of a live graph, which reads the options: they go
  // afterwards.
  SetFilterGraph(nullptr);
  options_.reset();
}

void TVideoWindow::Published(TPropertyTable<TVideoWindow>& t) {
  t.Event("OnPaint", &TVideoWindow::OnPaint);
  t.Bool("FullScreenTopMost", &TVideoWindow::GetTopMost, &TVideoWindow::SetTopMost, false);
  t.Enum("Mode", &TVideoWindow::GetMode, &TVideoWindow::SetVideoMode, vmNormal);
  t.Component("FilterGraph", &TVideoWindow::GetFilterGraph, &TVideoWindow::SetFilterGraph);
  t.Object("VMROptions", &TVideoWindow::GetVMROptions);
  t.Bool("FullScreen", &TVideoWindow::GetFullScreen, &TVideoWindow::SetFullScreen, false);
}

// Answers from three sources in order: the windowless control already held, the interfaces of this
// object, then the renderer. This is how the options and TVMRBitmap reach the renderer's
// interfaces, so the answer changes as renderers come and go.
HRESULT TVideoWindow::QueryInterface(REFIID iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IidOf<IVMRWindowlessControl9>() && windowless_) {
    windowless_.CopyTo(reinterpret_cast<IVMRWindowlessControl9**>(obj));
    return S_OK;
  }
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

void TVideoWindow::Loaded() {
  TCustomControl::Loaded();
  // The styles are read when the window is made (CreateWnd).
  if (GetParent() || GetParentWindow()) HandleNeeded();
}

void TVideoWindow::CreateWnd() {
  TCustomControl::CreateWnd();
  // Taken from each new window as the base for SetFullScreen, which derives the renderer window's
  // styles from them both ways.
  savedStyle_ = static_cast<DWORD>(GetWindowLongA(GetHandle(), GWL_STYLE));
  savedExStyle_ = static_cast<DWORD>(GetWindowLongA(GetHandle(), GWL_EXSTYLE));
}

// --- Attachment -------------------------------------------------------------------------

void TVideoWindow::SetFilterGraph(TFilterGraph* value) {
  MoveToFilterGraph(this, this, this, filterGraph_, value);
}

void TVideoWindow::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == opRemove && component == filterGraph_) filterGraph_ = nullptr;
}

void TVideoWindow::RebuildRenderer() {
  if (!filterGraph_ || !filterGraph_->GetActive()) return;
  filterGraph_->RemoveFilter(this);
  filterGraph_->InsertFilter(this);
}

void TVideoWindow::SetVideoMode(TVideoMode value) {
  // The check creates a mixing renderer for trial, and runs only when vmVMR is asked for. Where it
  // fails the mode becomes vmNormal without an error, so a caller learns the outcome from GetMode.
  mode_ = value == vmVMR && !CheckVMR() ? vmNormal : value;
  RebuildRenderer();
}

bool TVideoWindow::CheckVMR() {
  // Declared before the pointer, so the trial renderer is released first and the environment
  // restored after it.
  const TFpuGuard fpu;
  ComPtr<IBaseFilter> mixer;
  return CreateMixer(mixer) == S_OK;
}

void TVideoWindow::SetAllocator(TAllocatorClass allocatorClass, DWORD_PTR userId) {
  allocatorClass_ = allocatorClass;
  allocatorUserId_ = userId;
}

bool TVideoWindow::CheckInputPinsConnected() {
  if (!renderer_) return false;
  const TPinList pins(renderer_.Get());
  for (int i = 0; i < pins.GetCount(); ++i)
    if (pins.GetConnected(i)) return true;
  return false;
}

// --- The renderer's life cycle ----------------------------------------------------------

void TVideoWindow::NotifyFilter(TFilterOperation operation, LONG) {
  switch (operation) {
    case foAdding:
      if (mode_ == vmNormal)
        CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IidOf<IBaseFilter>(), renderer_.AsOut());
      else
        AddingMixer();
      break;
    case foAdded:
      if (!renderer_) break;
      if (mode_ == vmNormal) {
        CheckDSError(renderer_->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut()));
      } else {
        AddedMixer();
      }
      break;
    case foRemoving: {
      if (!renderer_) break;
      CheckDSError(renderer_->Stop());
      const TPinList pins(renderer_.Get());
      for (int i = 0; i < pins.GetCount(); ++i) CheckDSError(pins.GetPin(i)->Disconnect());
      if (allocator_) {
        // An allocator that holds the renderer's notify interface and the renderer that
        // holds the allocator would keep each other alive: the renderer lets go first.
        ComPtr<IVMRSurfaceAllocatorNotify9> notify;
        if (SUCCEEDED(renderer_->QueryInterface(IidOf<IVMRSurfaceAllocatorNotify9>(), notify.AsOut())) && notify)
          notify->AdviseSurfaceAllocator(allocatorUserId_, nullptr);
        allocator_ = nullptr;
      }
      break;
    }
    case foRemoved:
      // The interfaces are parts of the renderer and go before it. fullScreen_ keeps its value, so
      // the next start of playback can restore full screen.
      videoWindow_ = nullptr;
      windowless_ = nullptr;
      renderer_ = nullptr;
      fullScreenMouse_ = false;
      break;
    case foRefresh:
      break;
  }
}

void TVideoWindow::AddingMixer() {
  const TFpuGuard fpu;
  if (FAILED(CreateMixer(renderer_)) || !renderer_) return;
  ComPtr<IVMRFilterConfig9> config;
  renderer_->QueryInterface(IidOf<IVMRFilterConfig9>(), config.AsOut());
  if (!config) return;
  // The rendering mode has to be chosen before the renderer's pins are connected, so it is set
  // right after creation.
  switch (options_->GetMode()) {
    case vmrWindowed:
      CheckDSError(config->SetRenderingMode(VMR9Mode_Windowed));
      break;
    case vmrWindowless:
      CheckDSError(config->SetRenderingMode(VMR9Mode_Windowless));
      break;
    case vmrRenderless: {
      if (!allocatorClass_) throw EKinetraException("Allocator class not set.");
      HRESULT hr = S_OK;
      ComPtr<TAbstractAllocator> allocator;
      allocator.Attach(allocatorClass_(hr, GetHandle(), nullptr, nullptr));
      // A failed construction releases the half-made allocator here.
      if (FAILED(hr)) throw EKinetraException("Error Creating Allocator", hr);
      if (!allocator) throw EKinetraException("Error Creating Allocator", E_FAIL);
      allocator_ = allocator;
      CheckDSError(config->SetRenderingMode(VMR9Mode_Renderless));
      ComPtr<IVMRSurfaceAllocatorNotify9> notify;
      ComPtr<IVMRSurfaceAllocator9> surfaces;
      CheckDSError(renderer_->QueryInterface(IidOf<IVMRSurfaceAllocatorNotify9>(), notify.AsOut()));
      CheckDSError(allocator_->QueryInterface(IidOf<IVMRSurfaceAllocator9>(), surfaces.AsOut()));
      // Each side gets the other's interface: the renderer asks the allocator for surfaces, and
      // the allocator reaches the renderer through notify. foRemoving ends the renderer's side of
      // this with the same user id.
      notify->AdviseSurfaceAllocator(allocatorUserId_, surfaces.Get());
      surfaces->AdviseNotify(notify.Get());
      break;
    }
  }
}

void TVideoWindow::AddedMixer() {
  ComPtr<IVMRFilterConfig9> config;
  if (CheckDSError(renderer_->QueryInterface(IidOf<IVMRFilterConfig9>(), config.AsOut())) != S_OK || !config) return;
  TVMROptions& o = *options_;
  // Setting the stream count makes the renderer load its mixer. With 4 streams and no vpForceMixer
  // the call is skipped and the renderer's own setting stands; with 2 streams, or with
  // vpForceMixer set, it is made.
  if (o.streams_ != 4 || o.preferences_.Contains(vpForceMixer)) {
    CheckDSError(config->SetNumberOfStreams(o.streams_));
    // Read back into the field: the setter would rebuild the renderer.
    CheckDSError(config->GetNumberOfStreams(&o.streams_));
  }
  switch (o.mode_) {
    case vmrWindowed:
      CheckDSError(renderer_->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut()));
      ApplyPreferences(config.Get());
      break;
    case vmrWindowless:
      CheckDSError(renderer_->QueryInterface(IidOf<IVMRWindowlessControl9>(), windowless_.AsOut()));
      CheckDSError(windowless_->SetVideoClippingWindow(GetHandle()));
      ApplyPreferences(config.Get());
      Resize();
      break;
    case vmrRenderless:
      break;
  }
  config = nullptr;
  o.SetKeepAspectRatio(o.keepAspectRatio_);
}

// vpForceMixer is acted on through the stream count in AddedMixer, not through the renderer's
// preferences, so its bit is taken out before the call and put back afterwards. Stored preferences
// of 0x5 send 0x1; if the renderer reports 0x1, the field ends as 0x5 again. A preference the
// renderer does not report back disappears from the field.
void TVideoWindow::ApplyPreferences(IVMRFilterConfig9* config) {
  TVMROptions& o = *options_;
  const bool mixer = o.preferences_.Contains(vpForceMixer);
  CheckDSError(config->SetRenderingPrefs(static_cast<DWORD>(o.preferences_.Bits()) & ~kMixerPreference));
  DWORD prefs = 0;
  CheckDSError(config->GetRenderingPrefs(&prefs));
  o.preferences_ = TVMRPreferences::FromBits(prefs & ~kMixerPreference);
  if (mixer) o.preferences_.Include(vpForceMixer);
}

// --- Events -----------------------------------------------------------------------------

void TVideoWindow::NameRendererWindow() {
  // The name becomes the caption GetVideoHandle searches for; a nameless component leaves the
  // caption as it is.
  if (!GetName().empty()) {
    const std::u16string name = kinetra::Utf8ToUtf16(GetName());
    BSTR caption = SysAllocString(name.c_str());
    const HRESULT hr = videoWindow_->put_Caption(caption);
    // Freed before the result is checked, so that an exception from the check cannot leak the
    // string.
    SysFreeString(caption);
    CheckDSError(hr);
  }
  // The renderer's window passes its mouse and keyboard messages on to this control, which would
  // otherwise see no clicks on the picture.
  CheckDSError(videoWindow_->put_MessageDrain(reinterpret_cast<OAHWND>(GetHandle())));
}

void TVideoWindow::GraphEvent(LONG event, LONG_PTR, LONG_PTR) {
  if (!videoWindow_) return;
  if (event == EC_PALETTE_CHANGED) {
    SetFullScreen(fullScreen_);
    NameRendererWindow();
  } else if (event == EC_VMR_RENDERDEVICE_SET && options_->GetMode() == vmrWindowed) {
    NameRendererWindow();
  }
}

void TVideoWindow::ControlEvent(TControlEvent event, LONG) {
  // SetFullScreen touches the renderer's window only when an input is connected, so a wish made
  // earlier takes effect here, once playback starts.
  if (event == cePlay && CheckInputPinsConnected()) {
    if (mode_ == vmNormal && videoWindow_) {
      SetFullScreen(fullScreen_);
      NameRendererWindow();
    } else if (mode_ == vmVMR) {
      SetFullScreen(fullScreen_);
    }
  } else if (event == ceDVDRendered) {
    AdoptDvdRenderer();
  }
}

// The DVD graph may hold a standard renderer other than the one created here. When the own
// renderer turns out to be in no graph, the first filter with the standard renderer's class id
// replaces it; finding none leaves everything as it was.
void TVideoWindow::AdoptDvdRenderer() {
  if (!renderer_ || !filterGraph_) return;
  FILTER_INFO info{};
  CheckDSError(renderer_->QueryFilterInfo(&info));
  const bool inGraph = info.pGraph != nullptr;
  // QueryFilterInfo adds a reference to the graph, which has to be given back; only whether there
  // was one matters.
  if (info.pGraph) info.pGraph->Release();
  if (inGraph || mode_ != vmNormal) return;
  ComPtr<IFilterGraph> graph;
  filterGraph_->QueryInterface(IidOf<IFilterGraph>(), graph.AsOut());
  if (!graph) return;
  const TFilterList filters(graph.Get());
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    CLSID clsid = GUID_NULL;
    if (!filter || FAILED(filter->GetClassID(&clsid)) || clsid != CLSID_VideoRenderer) continue;
    videoWindow_ = nullptr;
    windowless_ = nullptr;
    renderer_ = filter;
    renderer_->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut());
    return;
  }
}

// --- Full screen, placement, visibility ---------------------------------------------------

HWND TVideoWindow::ParentHandle() {
  return GetParent() ? GetParent()->GetHandle() : GetParentWindow();
}

void TVideoWindow::SetFullScreen(bool value) {
  if (videoWindow_ && CheckInputPinsConnected()) {
    if (value) {
      // With no owner the window is top level, so the position below counts from the corner of the
      // primary screen.
      CheckDSError(videoWindow_->put_Owner(0));
      CheckDSError(videoWindow_->put_WindowStyle(static_cast<LONG>(savedStyle_ & kFullScreenStyleMask)));
      DWORD ex = savedExStyle_ & kFullScreenExStyleMask;
      if (topMost_) ex |= WS_EX_TOPMOST;
      CheckDSError(videoWindow_->put_WindowStyleEx(static_cast<LONG>(ex)));
      CheckDSError(
          videoWindow_->SetWindowPosition(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
      fullScreenMouse_ = true;
    } else {
      // The owner is the control's parent, not the control, so the renderer's window lies over the
      // control as a sibling and takes the control's own Left and Top.
      CheckDSError(videoWindow_->put_Owner(reinterpret_cast<OAHWND>(ParentHandle())));
      CheckDSError(videoWindow_->put_WindowStyle(static_cast<LONG>(savedStyle_ | WS_CHILD | WS_CLIPSIBLINGS)));
      CheckDSError(videoWindow_->put_WindowStyleEx(static_cast<LONG>(savedExStyle_)));
      CheckDSError(videoWindow_->SetWindowPosition(GetLeft(), GetTop(), GetWidth(), GetHeight()));
      fullScreenMouse_ = false;
    }
  }
  // A windowless renderer draws inside this control, whose mouse messages already carry the right
  // coordinates.
  if (windowless_) fullScreenMouse_ = false;
  fullScreen_ = value;
}

void TVideoWindow::SetTopMost(bool value) {
  topMost_ = value;
  if (fullScreen_) SetFullScreen(true);
}

void TVideoWindow::Resize() {
  TCustomControl::Resize();
  // A separate window is placed in the parent's coordinates, a windowless picture in this
  // control's: a 160 by 120 control at (20, 10) gives 20, 10, 160, 120 in the first case and the
  // rectangle 0, 0, 160, 120 in the second. In full screen the separate window is left alone.
  if (mode_ == vmNormal || options_->GetMode() == vmrWindowed) {
    if (videoWindow_ && !fullScreen_) videoWindow_->SetWindowPosition(GetLeft(), GetTop(), GetWidth(), GetHeight());
  } else if (options_->GetMode() == vmrWindowless && windowless_) {
    const RECT dest{0, 0, GetWidth(), GetHeight()};
    windowless_->SetVideoPosition(nullptr, &dest);
  }
}

void TVideoWindow::SetVisible(bool value) {
  TCustomControl::SetVisible(value);
  // The renderer's window is a sibling of the control and does not disappear with it.
  if (videoWindow_) CheckDSError(videoWindow_->put_Visible(value ? OATRUE : OAFALSE));
}

// Gives two kinds of handle: the canvas's device context when there is no separate video window,
// otherwise a window handle, found by class and by the caption NameRendererWindow set. The result
// is 0 when no window matches.
UINT_PTR TVideoWindow::GetVideoHandle() {
  if (!videoWindow_) return reinterpret_cast<UINT_PTR>(GetCanvas()->GetHandle());
  return reinterpret_cast<UINT_PTR>(FindWindowExA(ParentHandle(), nullptr, "VideoRenderer", GetName().c_str()));
}

// --- Mouse, menu, painting ----------------------------------------------------------------

POINT TVideoWindow::CursorPos() {
  POINT p{0, 0};
  GetCursorPos(&p);
  return p;
}

// In full screen the positions in the messages are replaced by the cursor's screen position at the
// moment of handling; otherwise x and y pass through unchanged.
void TVideoWindow::MouseCoordinates(int& x, int& y) const {
  if (!fullScreenMouse_) return;
  const POINT p = CursorPos();
  x = p.x;
  y = p.y;
}

void TVideoWindow::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  TCustomControl::MouseDown(button, shift, x, y);
}

void TVideoWindow::MouseMove(TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  TCustomControl::MouseMove(shift, x, y);
}

void TVideoWindow::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  MouseCoordinates(x, y);
  TCustomControl::MouseUp(button, shift, x, y);
}

void TVideoWindow::WndProc(TMessage& message) {
  // In full screen a context menu message ends here: an automatic menu opens at the cursor, and
  // without one nothing happens.
  if (!fullScreen_ || message.Msg != WM_CONTEXTMENU) {
    TCustomControl::WndProc(message);
    return;
  }
  TPopupMenu* menu = GetPopupMenu();
  if (menu && menu->GetAutoPopup()) {
    const POINT p = CursorPos();
    menu->PopupComponent = this;
    menu->Popup(p.x, p.y);
    message.Result = 1;
  }
}

void TVideoWindow::Paint() {
  TCustomControl::Paint();
  // The background has just covered the picture, which in windowless mode is drawn into
  // this control: draw it again (while paused no new frame would).
  if (windowless_ && options_->GetMode() == vmrWindowless) windowless_->RepaintVideo(GetHandle(), GetCanvas()->GetHandle());
  if (OnPaint) OnPaint(this);
}

// --- Snapshot -----------------------------------------------------------------------------

bool TVideoWindow::VMRGetBitmap(TStream* stream) {
  Assert(stream != nullptr);
  if (!windowless_) return false;
  BYTE* dib = nullptr;
  if (FAILED(windowless_->GetCurrentImage(&dib)) || !dib) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  DWORD entries = header.biClrUsed;
  // A count of 0 means the full table for images of up to 8 bits: 256 entries at 8 bits, none at
  // 24.
  if (entries == 0 && header.biBitCount <= 8) entries = DWORD{1} << header.biBitCount;
  // Three colour masks follow a plain header with BI_BITFIELDS.
  const DWORD masks = header.biCompression == BI_BITFIELDS && header.biSize == sizeof header ? 12 : 0;
  // BI_RGB images may leave the size 0.
  const DWORD image = header.biSizeImage != 0 ? header.biSizeImage : GetBitmapSize(&header);
  // An 8-bit picture of 160 by 120 with a 40-byte header and a full table: 14 + 40 + 0 + 4 * 256 =
  // 1078 to the pixels, then 1078 - 14 + 19200 = 20264 bytes of DIB and a file of 20278.
  const DWORD offset = 14 + header.biSize + masks + 4 * entries;
  const DWORD block = offset - 14 + image;
  uint8_t fileHeader[14];
  kinetra::le::Put16(fileHeader, 0x4D42);
  kinetra::le::Put32(fileHeader + 2, 14 + block);
  kinetra::le::Put32(fileHeader + 6, 0);
  kinetra::le::Put32(fileHeader + 10, offset);
  // The image was allocated for the caller; the guard frees it even when a stream write throws.
  struct TFree {
    BYTE* p;
    ~TFree() { CoTaskMemFree(p); }
  } freeDib{dib};
  stream->WriteBuffer(fileHeader, sizeof fileHeader);
  stream->WriteBuffer(dib, block);
  stream->SetPosition(0);
  return true;
}
