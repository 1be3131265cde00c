/*
 * Builds, drives and tears down a DirectShow filter graph behind a form component. Activation
 * creates the platform objects of the current mode and connects the event window, the site, the
 * running object table entry and the log; deactivation tells the receivers first and then undoes
 * this. The playback, audio, seeking and DVD methods keep no interfaces of their own: they ask
 * Query, which ends in QueryInterface and reaches the platform objects only while the component is
 * active. Volume, balance and rate live in members, so they outlast a rebuilt graph and are
 * applied again after rendering.
 */
#include "Kinetra/Kinetra/FilterGraph.h"

#include <algorithm>

#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/DSUtil/RunningObjectTable.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "com/Com.h"
#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"

namespace {

inline constexpr UINT kNotifyMessage = 0x8001;  // WM_APP + 1

// Creates an in-process object; a failure (or an object without the interface) raises
// EDirectShowException.
template <class I>
ComPtr<I> CreateObject(REFCLSID clsid) {
  ComPtr<I> out;
  CheckDSError(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>(), out.AsOut()));
  // A success code with a null pointer is turned into an error here, so callers can use the result
  // without a null check.
  if (!out) CheckDSError(E_NOINTERFACE);
  return out;
}

}  // namespace

TFilterGraph::TFilterGraph(TComponent* owner) : TComponent(owner) {
  notifyWindow_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

TFilterGraph::~TFilterGraph() {
  Destroying();
  try {
    // Deactivation calls out to event receivers and can raise; an exception leaving a destructor
    // would end the program, so it is handled here.
    SetActive(false);
  } catch (...) {
    Application->HandleException(this);
  }
  // The window goes last, because until Deactivate has run the graph may still post its events to
  // it.
  DeallocateHWnd(notifyWindow_);
}

void TFilterGraph::Published(TPropertyTable<TFilterGraph>& t) {
  t.String("LogFile", &TFilterGraph::GetLogFile, &TFilterGraph::SetLogFile);
  t.Bool("Active", &TFilterGraph::GetActive, &TFilterGraph::SetActive, false);
  t.Bool("AutoCreate", &TFilterGraph::AutoCreate, &TFilterGraph::AutoCreate, false);
  t.Enum("Mode", &TFilterGraph::GetMode, &TFilterGraph::SetGraphMode, gmNormal);
  t.Bool("GraphEdit", &TFilterGraph::GetGraphEdit, &TFilterGraph::SetGraphEdit);
  t.Bool("LinearVolume", &TFilterGraph::GetLinearVolume, &TFilterGraph::SetLinearVolume);
  t.Event("OnActivate", &TFilterGraph::OnActivate);
  t.Event("OnDSEvent", &TFilterGraph::OnDSEvent);
  t.Event("OnGraphBufferingData", &TFilterGraph::OnGraphBufferingData);
  t.Event("OnGraphClockChanged", &TFilterGraph::OnGraphClockChanged);
  t.Event("OnGraphComplete", &TFilterGraph::OnGraphComplete);
  t.Event("OnGraphDeviceLost", &TFilterGraph::OnGraphDeviceLost);
  t.Event("OnGraphEndOfSegment", &TFilterGraph::OnGraphEndOfSegment);
  t.Event("OnGraphErrorStillPlaying", &TFilterGraph::OnGraphErrorStillPlaying);
  t.Event("OnGraphErrorAbort", &TFilterGraph::OnGraphErrorAbort);
  t.Event("OnGraphFullscreenLost", &TFilterGraph::OnGraphFullscreenLost);
  t.Event("OnGraphChanged", &TFilterGraph::OnGraphChanged);
  t.Event("OnGraphOleEvent", &TFilterGraph::OnGraphOleEvent);
  t.Event("OnGraphOpeningFile", &TFilterGraph::OnGraphOpeningFile);
  t.Event("OnGraphPaletteChanged", &TFilterGraph::OnGraphPaletteChanged);
  t.Event("OnGraphPaused", &TFilterGraph::OnGraphPaused);
  t.Event("OnGraphQualityChange", &TFilterGraph::OnGraphQualityChange);
  t.Event("OnGraphSNDDevInError", &TFilterGraph::OnGraphSNDDevInError);
  t.Event("OnGraphSNDDevOutError", &TFilterGraph::OnGraphSNDDevOutError);
  t.Event("OnGraphStepComplete", &TFilterGraph::OnGraphStepComplete);
  t.Event("OnGraphStreamControlStarted", &TFilterGraph::OnGraphStreamControlStarted);
  t.Event("OnGraphStreamControlStopped", &TFilterGraph::OnGraphStreamControlStopped);
  t.Event("OnGraphStreamErrorStillPlaying", &TFilterGraph::OnGraphStreamErrorStillPlaying);
  t.Event("OnGraphStreamErrorStopped", &TFilterGraph::OnGraphStreamErrorStopped);
  t.Event("OnGraphUserAbort", &TFilterGraph::OnGraphUserAbort);
  t.Event("OnGraphVideoSizeChanged", &TFilterGraph::OnGraphVideoSizeChanged);
  t.Event("OnGraphTimeCodeAvailable", &TFilterGraph::OnGraphTimeCodeAvailable);
  t.Event("OnGraphEXTDeviceModeChange", &TFilterGraph::OnGraphEXTDeviceModeChange);
  t.Event("OnGraphClockUnset", &TFilterGraph::OnGraphClockUnset);
  t.Event("OnGraphVMRRenderDevice", &TFilterGraph::OnGraphVMRRenderDevice);
  t.Event("OnDVDAudioStreamChange", &TFilterGraph::OnDVDAudioStreamChange);
  t.Event("OnDVDCurrentTime", &TFilterGraph::OnDVDCurrentTime);
  t.Event("OnDVDTitleChange", &TFilterGraph::OnDVDTitleChange);
  t.Event("OnDVDChapterStart", &TFilterGraph::OnDVDChapterStart);
  t.Event("OnDVDAngleChange", &TFilterGraph::OnDVDAngleChange);
  t.Event("OnDVDValidUOPSChange", &TFilterGraph::OnDVDValidUOPSChange);
  t.Event("OnDVDButtonChange", &TFilterGraph::OnDVDButtonChange);
  t.Event("OnDVDChapterAutoStop", &TFilterGraph::OnDVDChapterAutoStop);
  t.Event("OnDVDStillOn", &TFilterGraph::OnDVDStillOn);
  t.Event("OnDVDStillOff", &TFilterGraph::OnDVDStillOff);
  t.Event("OnDVDSubpictureStreamChange", &TFilterGraph::OnDVDSubpictureStreamChange);
  t.Event("OnDVDNoFP_PGC", &TFilterGraph::OnDVDNoFP_PGC);
  t.Event("OnDVDPlaybackRateChange", &TFilterGraph::OnDVDPlaybackRateChange);
  t.Event("OnDVDParentalLevelChange", &TFilterGraph::OnDVDParentalLevelChange);
  t.Event("OnDVDPlaybackStopped", &TFilterGraph::OnDVDPlaybackStopped);
  t.Event("OnDVDAnglesAvailable", &TFilterGraph::OnDVDAnglesAvailable);
  t.Event("OnDVDPlayPeriodAutoStop", &TFilterGraph::OnDVDPlayPeriodAutoStop);
  t.Event("OnDVDButtonAutoActivated", &TFilterGraph::OnDVDButtonAutoActivated);
  t.Event("OnDVDCMDStart", &TFilterGraph::OnDVDCMDStart);
  t.Event("OnDVDCMDEnd", &TFilterGraph::OnDVDCMDEnd);
  t.Event("OnDVDDiscEjected", &TFilterGraph::OnDVDDiscEjected);
  t.Event("OnDVDDiscInserted", &TFilterGraph::OnDVDDiscInserted);
  t.Event("OnDVDCurrentHMSFTime", &TFilterGraph::OnDVDCurrentHMSFTime);
  t.Event("OnDVDKaraokeMode", &TFilterGraph::OnDVDKaraokeMode);
  t.Event("OnDVDDomainFirstPlay", &TFilterGraph::OnDVDDomainFirstPlay);
  t.Event("OnDVDDomainVideoManagerMenu", &TFilterGraph::OnDVDDomainVideoManagerMenu);
  t.Event("OnDVDDomainVideoTitleSetMenu", &TFilterGraph::OnDVDDomainVideoTitleSetMenu);
  t.Event("OnDVDDomainTitle", &TFilterGraph::OnDVDDomainTitle);
  t.Event("OnDVDDomainStop", &TFilterGraph::OnDVDDomainStop);
  t.Event("OnDVDErrorUnexpected", &TFilterGraph::OnDVDErrorUnexpected);
  t.Event("OnDVDErrorCopyProtectFail", &TFilterGraph::OnDVDErrorCopyProtectFail);
  t.Event("OnDVDErrorInvalidDVD1_0Disc", &TFilterGraph::OnDVDErrorInvalidDVD1_0Disc);
  t.Event("OnDVDErrorInvalidDiscRegion", &TFilterGraph::OnDVDErrorInvalidDiscRegion);
  t.Event("OnDVDErrorLowParentalLevel", &TFilterGraph::OnDVDErrorLowParentalLevel);
  t.Event("OnDVDErrorMacrovisionFail", &TFilterGraph::OnDVDErrorMacrovisionFail);
  t.Event("OnDVDErrorIncompatibleSystemAndDecoderRegions",
          &TFilterGraph::OnDVDErrorIncompatibleSystemAndDecoderRegions);
  t.Event("OnDVDErrorIncompatibleDiscAndDecoderRegions", &TFilterGraph::OnDVDErrorIncompatibleDiscAndDecoderRegions);
  t.Event("OnDVDWarningInvalidDVD1_0Disc", &TFilterGraph::OnDVDWarningInvalidDVD1_0Disc);
  t.Event("OnDVDWarningFormatNotSupported", &TFilterGraph::OnDVDWarningFormatNotSupported);
  t.Event("OnDVDWarningIllegalNavCommand", &TFilterGraph::OnDVDWarningIllegalNavCommand);
  t.Event("OnDVDWarningOpen", &TFilterGraph::OnDVDWarningOpen);
  t.Event("OnDVDWarningSeek", &TFilterGraph::OnDVDWarningSeek);
  t.Event("OnDVDWarningRead", &TFilterGraph::OnDVDWarningRead);
  t.Event("OnSelectedFilter", &TFilterGraph::OnSelectedFilter);
  t.Event("OnCreatedFilter", &TFilterGraph::OnCreatedFilter);
  t.Event("OnUnableToRender", &TFilterGraph::OnUnableToRender);
}

// --- Activation ---------------------------------------------------------------------

void TFilterGraph::SetActive(bool value) {
  // This test also protects Deactivate, which uses graph_ without a null check and so must run
  // only while active.
  if (value == active_) return;
  if (value)
    Activate();
  else
    Deactivate();
}

void TFilterGraph::Activate() {
  // Every object of the mode first: a missing one leaves the component inactive.
  ComPtr<IFilterGraph2> graph;
  ComPtr<ICaptureGraphBuilder2> capture;
  ComPtr<IDvdGraphBuilder> dvd;
  switch (mode_) {
    case gmNormal:
      graph = CreateObject<IFilterGraph2>(CLSID_FilterGraph);
      break;
    case gmCapture:
      // The capture builder does not share a graph by itself: it is given the one created next, so
      // that both work on the same filters.
      capture = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
      graph = CreateObject<IFilterGraph2>(CLSID_FilterGraph);
      CheckDSError(capture->SetFiltergraph(graph.Get()));
      break;
    case gmDVD: {
      dvd = CreateObject<IDvdGraphBuilder>(CLSID_DvdGraphBuilder);
      ComPtr<IGraphBuilder> builder;
      // The DVD builder brings its own graph. Creating a separate one, as the other modes do,
      // would leave the component driving a graph that RenderDvdVideoVolume never fills.
      CheckDSError(dvd->GetFiltergraph(&builder));
      CheckDSError(builder.As(std::addressof(graph)));
      break;
    }
  }
  // Members change only after every creation step has succeeded; until here an exception just
  // releases the local pointers.
  graph_ = std::move(graph);
  captureBuilder_ = std::move(capture);
  dvdBuilder_ = std::move(dvd);
  // Must be set before the Query calls below: QueryInterface does not look into the graph while
  // active_ is false. SetGraphEdit and SetLogFile test it as well.
  active_ = true;

  events_ = Query<IMediaEventEx>();
  if (events_) {
    // Flag 0 turns event notification on; Deactivate sets AM_MEDIAEVENT_NONOTIFY to turn it off.
    events_->SetNotifyFlags(0);
    events_->SetNotifyWindow(reinterpret_cast<OAHWND>(notifyWindow_), kNotifyMessage,
                             reinterpret_cast<LONG_PTR>(events_.Get()));
  }
  if (ComPtr<IObjectWithSite> site = Query<IObjectWithSite>()) {
    // Both calls pass this same object. The cast picks one of its several IUnknown bases, since a
    // plain conversion would be ambiguous.
    site->SetSite(static_cast<IAMGraphBuilderCallback*>(this));
    site->SetSite(static_cast<IAMFilterGraphCallback*>(this));
  }
  // While inactive these two setters only store their value, so calling them again with the stored
  // values is what makes them take effect on the new graph. If the log file cannot be created
  // here, logFile_ keeps its name and the next activation tries again.
  SetGraphEdit(graphEdit_);
  SetLogFile(logFile_);
  AddOwnFilters();
  if (OnActivate) OnActivate(this);
  ControlEvents(ceActive, 1);
}

void TFilterGraph::Deactivate() {
  // Sent first, while the graph and its interfaces can still be queried; Activate sends its
  // counterpart last for the same reason.
  ControlEvents(ceActive, 0);
  ClearOwnFilters();
  if (events_) {
    events_->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY);
    events_ = nullptr;
  }
  // Only the registration ends here. graphEdit_ keeps its value, so the next activation registers
  // the new graph.
  if (rotCookie_ != 0) {
    RemoveGraphFromRot(rotCookie_);
    rotCookie_ = 0;
  }
  // The graph writes through a handle owned by logStream_, so it must let go of the handle before
  // CloseLog closes it.
  graph_->SetLogFile(0);
  CloseLog();
  // The site holds this component without owning it; the graph may outlive this release
  // in a caller's hands, so it forgets the site first.
  if (ComPtr<IObjectWithSite> site = graph_.As<IObjectWithSite>()) site->SetSite(nullptr);
  graph_ = nullptr;
  captureBuilder_ = nullptr;
  dvdBuilder_ = nullptr;
  active_ = false;
}

// mode_ may change only while inactive, because QueryInterface uses it to choose which builder
// pointer to call. Going from gmNormal to gmCapture on a live component therefore deactivates,
// stores the mode and activates again. If that activation raises, the new mode stays stored and
// the component is inactive.
void TFilterGraph::SetGraphMode(TGraphMode value) {
  if (value == mode_) return;
  const bool wasActive = active_;
  SetActive(false);
  mode_ = value;
  SetActive(wasActive);
}

void TFilterGraph::Loaded() {
  // AutoCreate waits until the form's properties have been read, so the graph is built once with
  // the final mode and settings. In the form designer no graph is created this way.
  if (AutoCreate && !GetComponentState().Contains(csDesigning)) SetActive(true);
  TComponent::Loaded();
}

void TFilterGraph::SetGraphEdit(bool value) {
  if (!value) {
    // A cookie of 0 means not registered. It keeps a repeated true from adding a second entry and
    // a repeated false from removing one that is gone.
    if (rotCookie_ != 0) {
      RemoveGraphFromRot(rotCookie_);
      rotCookie_ = 0;
    }
  } else if (rotCookie_ == 0 && active_) {
    AddGraphToRot(graph_.Get(), &rotCookie_);
  }
  graphEdit_ = value;
}

// Callers first pass 0 to the graph's SetLogFile, as the graph would otherwise hold a closed
// handle.
void TFilterGraph::CloseLog() { logStream_.reset(); }

// While active, the old log is closed before the new one is opened, even when both names are
// equal. An empty name therefore just ends logging. If creation fails, the early return leaves the
// previous name in logFile_, but its log is already closed.
void TFilterGraph::SetLogFile(const std::string& value) {
  if (active_) {
    graph_->SetLogFile(0);
    CloseLog();
    if (!value.empty()) {
      try {
        // fmCreate starts with an empty file, so each activation with the same name replaces the
        // earlier log.
        logStream_ = std::make_unique<TFileStream>(value, fmCreate);
      } catch (const EStreamError&) {
        graph_->SetLogFile(0);
        return;
      }
      graph_->SetLogFile(static_cast<DWORD_PTR>(logStream_->GetHandle()));
    }
  }
  logFile_ = value;
}

// --- Playback -----------------------------------------------------------------------

bool TFilterGraph::Play() {
  ComPtr<IMediaControl> control = Query<IMediaControl>();
  if (!control) return false;
  // Receivers hear of the command before it is carried out, so cePlay does not prove that the
  // graph runs: Run may still fail and raise. Pause and Stop keep the same order.
  ControlEvents(cePlay, 0);
  return SUCCEEDED(CheckDSError(control->Run()));
}

bool TFilterGraph::Pause() {
  ComPtr<IMediaControl> control = Query<IMediaControl>();
  if (!control) return false;
  ControlEvents(cePause, 0);
  return CheckDSError(control->Pause()) == S_OK;
}

bool TFilterGraph::Stop() {
  ComPtr<IMediaControl> control = Query<IMediaControl>();
  if (!control) return false;
  ControlEvents(ceStop, 0);
  return CheckDSError(control->Stop()) == S_OK;
}

TGraphState TFilterGraph::GetState() {
  ComPtr<IMediaControl> control = Query<IMediaControl>();
  if (!control) return gsUninitialized;
  // -1 is none of the platform's states, so a failed GetState falls through to gsUninitialized.
  // The timeout of 0 means that the call does not wait for a transition to finish.
  OAFilterState state = -1;
  control->GetState(0, &state);
  switch (state) {
    case State_Stopped:
      return gsStopped;
    case State_Paused:
      return gsPaused;
    case State_Running:
      return gsPlaying;
    default:
      return gsUninitialized;
  }
}

void TFilterGraph::SetState(TGraphState value) {
  ComPtr<IMediaControl> control = Query<IMediaControl>();
  if (!control) return;
  HRESULT hr = S_OK;
  switch (value) {
    case gsStopped:
      hr = control->Stop();
      break;
    case gsPaused:
      hr = control->Pause();
      break;
    case gsPlaying:
      hr = control->Run();
      break;
    // Not a state that a graph can be put into; hr stays S_OK and nothing happens.
    case gsUninitialized:
      break;
  }
  CheckDSError(hr);
}

// --- Rendering ----------------------------------------------------------------------

HRESULT TFilterGraph::RenderFile(const std::u16string& fileName) {
  if (!graph_) return S_FALSE;
  ControlEvents(ceFileRendering, 0);
  const HRESULT hr = CheckDSError(graph_->RenderFile(fileName.c_str(), nullptr));
  // Rendering may have added a new audio renderer that knows nothing of the stored volume and
  // balance, so they are applied before receivers hear ceFileRendered. A failed rendering raises
  // above and sends no ceFileRendered.
  UpdateGraph();
  ControlEvents(ceFileRendered, 0);
  return hr;
}

HRESULT TFilterGraph::RenderFileEx(const std::u16string& fileName) {
  if (!graph_) return S_FALSE;
  ControlEvents(ceFileRendering, 0);
  ComPtr<IBaseFilter> source;
  HRESULT hr = CheckDSError(graph_->AddSourceFilter(fileName.c_str(), fileName.c_str(), &source));
  const TPinList pins(source.Get());
  // Each pin of the source filter is rendered in turn, and the first failure raises and ends the
  // loop. The returned code is that of the last pin, or that of AddSourceFilter when there are no
  // pins.
  for (int i = 0; i < pins.GetCount(); ++i)
    hr = CheckDSError(graph_->RenderEx(pins.GetPin(i).Get(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr));
  ControlEvents(ceFileRendered, 0);
  UpdateGraph();
  return hr;
}

HRESULT TFilterGraph::RenderDVD(AM_DVD_RENDERSTATUS& status, const std::u16string& fileName, LONG mode) {
  if (!dvdBuilder_) return VFW_E_DVD_RENDERFAIL;
  ControlEvents(ceDVDRendering, mode);
  // A null path makes the platform look for a DVD volume on the drives itself, which is why an
  // empty name is not passed on as a string.
  const HRESULT hr = CheckDSError(dvdBuilder_->RenderDvdVideoVolume(fileName.empty() ? nullptr : fileName.c_str(),
                                                                    static_cast<DWORD>(mode), &status));
  // Failures have already raised. S_FALSE counts as rendered too: the graph was built but not
  // completely, and `status` holds the details.
  if (hr == S_OK || hr == S_FALSE) {
    ControlEvents(ceDVDRendered, mode);
    UpdateGraph();
  }
  return hr;
}

// The graph should be stopped first, as ClearGraph does, because a pin of a running filter refuses
// to disconnect and CheckDSError raises. An unconnected pin answers S_FALSE, which passes; this
// matters because both ends of a connection are visited.
void TFilterGraph::DisconnectFilters() {
  if (!graph_) return;
  const TFilterList filters(graph_.Get());
  TPinList pins;
  for (int f = 0; f < filters.GetCount(); ++f) {
    pins.Assign(filters.GetFilter(f).Get());
    for (int p = 0; p < pins.GetCount(); ++p) CheckDSError(pins.GetPin(p)->Disconnect());
  }
}

void TFilterGraph::ClearGraph() {
  if (!graph_) return;
  Stop();
  DisconnectFilters();
  TFilterList filters(graph_.Get());
  // Only the local list is shortened here. The contributors' filters stay in the graph,
  // disconnected, and ready for the next rendering.
  for (const ComPtr<IFilter>& contributor : filters_) filters.Remove(contributor->GetFilter().Get());
  for (int i = 0; i < filters.GetCount(); ++i) CheckDSError(graph_->RemoveFilter(filters.GetFilter(i).Get()));
}

// --- Audio and rate -----------------------------------------------------------------

void TFilterGraph::SetVolume(LONG value) {
  // The clamped value is kept even without a graph, for UpdateGraph to apply later. The platform
  // takes hundredths of a decibel from -10000 (silence) to 0 (full): without LinearVolume, 7500
  // becomes -2500, that is -25 dB, and 12000 is clamped to 10000 and becomes 0.
  volume_ = std::clamp<LONG>(value, 0, 10000);
  ComPtr<IBasicAudio> audio = Query<IBasicAudio>();
  if (!audio) return;
  audio->put_Volume(linearVolume_ ? SetBasicAudioVolume(volume_) : volume_ - 10000);
}

void TFilterGraph::SetBalance(LONG value) {
  // Negative values attenuate the right channel and positive ones the left; 0 leaves both alone.
  // For example, -12000 is stored and sent as -10000 when LinearVolume is off.
  balance_ = std::clamp<LONG>(value, -10000, 10000);
  ComPtr<IBasicAudio> audio = Query<IBasicAudio>();
  if (!audio) return;
  audio->put_Balance(linearVolume_ ? SetBasicAudioPan(balance_) : balance_);
}

void TFilterGraph::SetLinearVolume(bool value) {
  if (value == linearVolume_) return;
  linearVolume_ = value;
  // The stored numbers stay the same but now map to other platform values, so both are sent again.
  SetVolume(volume_);
  SetBalance(balance_);
}

void TFilterGraph::SetRate(double value) {
  // Stored before the attempt, and the platform's answer is not checked: GetRate gives the rate
  // last asked for, even if the graph refused it.
  rate_ = value;
  if (ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>()) seeking->SetRate(rate_);
}

void TFilterGraph::UpdateGraph() {
  SetVolume(volume_);
  SetBalance(balance_);
  SetRate(rate_);
}

// --- Seeking information ------------------------------------------------------------

LONG TFilterGraph::GetDuration() {
  ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>();
  if (!seeking) return 0;
  LONGLONG duration = 0;
  seeking->GetDuration(&duration);
  // The graph counts in units of 100 ns, 10000 to the millisecond, so a 90-second file reports
  // 900000000 and gives 90000. If the call fails, the preset 0 is returned.
  return static_cast<LONG>(RefTimeToMiliSec(duration));
}

TSeekingCaps TFilterGraph::GetSeekCaps() {
  ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>();
  if (!seeking) return {};
  DWORD caps = 0;
  seeking->GetCapabilities(&caps);
  // The mask keeps bits 0 to 8, one for each of the nine elements of TSeekingCap. A value of 0x27,
  // for example, has bits 0, 1, 2 and 5 set and gives CanSeekAbsolute, CanSeekForwards,
  // CanSeekBackwards and CanGetDuration.
  return TSeekingCaps::FromBits(caps & 0x1FF);
}

// --- DVD bookmarks ------------------------------------------------------------------

void TFilterGraph::DVDSaveBookmark(const std::u16string& fileName) {
  if (!active_ || mode_ != gmDVD) return;
  ComPtr<IDvdInfo2> info = Query<IDvdInfo2>();
  if (!info) return;
  // A position that cannot be taken or a file that cannot be written is reported, not
  // passed over as if the bookmark were saved.
  ComPtr<IDvdState> state;
  CheckDSError(info->GetState(&state));
  ComPtr<IPersistStream> persist = state.As<IPersistStream>();
  if (!persist) return;
  // STGM_CREATE replaces an existing file. The position is taken before this point, so a failure
  // to get it leaves an older bookmark untouched.
  const DWORD mode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;
  ComPtr<IStorage> storage;
  CheckDSError(StgCreateDocfile(fileName.c_str(), mode, 0, &storage));
  ComPtr<IStream> stream;
  CheckDSError(storage->CreateStream(u"BookMark", mode, 0, 0, &stream));
  // Writes the object's class identifier ahead of its data; OleLoadFromStream needs it to create
  // the state object again when restoring.
  CheckDSError(OleSaveToStream(persist.Get(), stream.Get()));
  CheckDSError(storage->Commit(STGC_DEFAULT));
}

void TFilterGraph::DVDRestoreBookmark(const std::u16string& fileName) {
  ComPtr<IDvdControl2> control = Query<IDvdControl2>();
  if (!control) return;
  // A bookmark that cannot be opened or read is reported and leaves the navigator where
  // it is.
  ComPtr<IStorage> storage;
  CheckDSError(StgOpenStorage(fileName.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &storage));
  ComPtr<IStream> stream;
  // The stream name must match the one used in DVDSaveBookmark.
  CheckDSError(storage->OpenStream(u"BookMark", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream));
  ComPtr<IDvdState> state;
  CheckDSError(OleLoadFromStream(stream.Get(), IID_IDvdState, state.AsOut()));
  ComPtr<IDvdCmd> cmd;
  CheckDSError(control->SetState(state.Get(), DVD_CMD_FLAG_None, &cmd));
  // SetState only starts the change; waiting here blocks the calling thread until the navigator
  // has finished it. There may be no command object to wait for.
  if (cmd) cmd->WaitForEnd();
}

// --- Interface and service lookup ---------------------------------------------------

HRESULT TFilterGraph::QueryInterface(REFIID iid, void** obj) {
  // Lookup runs from the component outwards: its own interfaces, the framework's, the builder of
  // the mode, then the graph. The first match wins, so an interface offered by both builder and
  // graph comes from the builder.
  if (!obj) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IServiceProvider)
    *obj = static_cast<IServiceProvider*>(this);
  else if (iid == IID_IAMFilterGraphCallback)
    *obj = static_cast<IAMFilterGraphCallback*>(this);
  else if (iid == IID_IAMGraphBuilderCallback)
    *obj = static_cast<IAMGraphBuilderCallback*>(this);
  else
    *obj = nullptr;
  if (*obj) return S_OK;
  HRESULT hr = TComponent::QueryInterface(iid, obj);
  if (SUCCEEDED(hr) || !active_) return hr;
  switch (mode_) {
    case gmNormal:
      break;
    case gmCapture:
      if (SUCCEEDED(hr = captureBuilder_->QueryInterface(iid, obj))) return hr;
      break;
    case gmDVD:
      if (SUCCEEDED(hr = dvdBuilder_->QueryInterface(iid, obj))) return hr;
      // Interfaces such as IDvdControl2 and IDvdInfo2 belong to filters inside the DVD graph, not
      // to the builder object, and are handed out by this call.
      if (SUCCEEDED(hr = dvdBuilder_->GetDvdInterface(iid, obj))) return hr;
      break;
  }
  return graph_->QueryInterface(iid, obj);
}

HRESULT TFilterGraph::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both identifiers must match, since the result is a TFilterGraph pointer and not a COM
  // interface. The caller must read it back as exactly that type, must not release it, and may use
  // it only while the component exists.
  if (service == IID_TFilterGraph && riid == IID_TFilterGraph) {
    *ppv = this;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
