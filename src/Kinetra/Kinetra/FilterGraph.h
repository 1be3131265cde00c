// TFilterGraph: the graph component. It owns a filter graph manager and the builder its
// mode needs, drives playback, rendering, audio and rate, and is the hub the other
// components attach to (as filter contributors, IFilter, and event receivers, IEvent).
//
// Parts of the class:
//   FilterGraph.cpp        activation and modes, playback, rendering, audio, seeking
//                          information, log file, running object table, DVD bookmarks,
//                          interface and service lookup
//   FilterGraphEvents.cpp  the registry of contributors and receivers, the notify window
//                          and the dispatch of graph events to the callbacks, and the
//                          graph-building callbacks of the graph's site
//
// Threads and locks. Every method runs on the user-interface thread that created the
// component; graph events reach it there as message 0x8001 posted to its hidden notify
// window, so no lock guards its state. The graph calls the three site callbacks
// (SelectedFilter, CreatedFilter, UnableToRender) while it builds, that is from inside
// RenderFile, RenderFileEx and RenderDVD or the application's own building, on the
// building thread with the graph's lock held: the On... callbacks they call must not change
// the graph's state. No exception from an application callback leaves a graph event's
// dispatch or a site callback: it goes to Application->HandleException.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/GraphSupport.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "dshow/Control.h"
#include "dshow/DvdIf.h"
#include "dshow/Strmif.h"
#include "vcl/Classes.h"
#include "vcl/Messages.h"

class TFileStream;

enum TGraphMode { gmNormal, gmCapture, gmDVD };
KINETRA_ENUM_NAMES(TGraphMode, "gmNormal", "gmCapture", "gmDVD");

enum TGraphState { gsUninitialized, gsStopped, gsPaused, gsPlaying };
KINETRA_ENUM_NAMES(TGraphState, "gsUninitialized", "gsStopped", "gsPaused", "gsPlaying");

// Element n is bit n of the platform's seeking capability flags.
enum TSeekingCap {
  CanSeekAbsolute,
  CanSeekForwards,
  CanSeekBackwards,
  CanGetCurrentPos,
  CanGetStopPos,
  CanGetDuration,
  CanPlayBackwards,
  CanDoSegments,
  Source,
};
KINETRA_ENUM_NAMES(TSeekingCap, "CanSeekAbsolute", "CanSeekForwards", "CanSeekBackwards", "CanGetCurrentPos",
                   "CanGetStopPos", "CanGetDuration", "CanPlayBackwards", "CanDoSegments", "Source");
using TSeekingCaps = TSet<TSeekingCap>;

// The service (and interface) identifier under which the graph's site, the TFilterGraph,
// hands out itself (an object pointer, no reference taken) through QueryService.
inline constexpr GUID IID_TFilterGraph = MakeGuid("{C7CAA944-C191-4AB1-ABA7-D8B40EF4D5B2}");

// Callback types; the sender is always the TFilterGraph.
using TOnDSEvent = std::function<void(TComponent* Sender, LONG Event, LONG_PTR Param1, LONG_PTR Param2)>;
using TOnDSResult = std::function<void(TObject* Sender, HRESULT Result)>;
using TOnGraphBufferingData = std::function<void(TObject* Sender, bool Buffering)>;
using TOnGraphComplete = std::function<void(TObject* Sender, HRESULT Result, IBaseFilter* Renderer)>;
using TOnGraphDeviceLost = std::function<void(TObject* Sender, IUnknown* Device, bool Removed)>;
using TOnGraphEndOfSegment = std::function<void(TObject* Sender, REFERENCE_TIME StreamTime, ULONG NumSegment)>;
using TOnGraphFullscreenLost = std::function<void(TObject* Sender, IBaseFilter* Renderer)>;
using TOnGraphOleEvent =
    std::function<void(TObject* Sender, const std::u16string& String1, const std::u16string& String2)>;
using TOnGraphOpeningFile = std::function<void(TObject* Sender, bool opening)>;
using TOnGraphSNDDevError = std::function<void(TObject* Sender, _tagSND_DEVICE_ERROR OccurWhen, ULONG ErrorCode)>;
using TOnGraphStreamControl = std::function<void(TObject* Sender, IPin* PinSender, ULONG Cookie)>;
using TOnGraphStreamError = std::function<void(TObject* Sender, HRESULT Operation, ULONG Value)>;
using TOnGraphVideoSizeChanged = std::function<void(TObject* Sender, WORD Width, WORD height)>;
using TOnGraphTimeCodeAvailable = std::function<void(TObject* Sender, IBaseFilter* From, ULONG DeviceID)>;
using TOnGraphEXTDeviceModeChange = std::function<void(TObject* Sender, ULONG NewMode, ULONG DeviceID)>;
using TOnGraphVMRRenderDevice = std::function<void(TObject* Sender, LONG RenderDevice)>;
using TOnDVDAudioStreamChange = std::function<void(TObject* Sender, LONG stream, LONG lcid, const std::string& Lang)>;
using TOnDVDSubpictureStreamChange =
    std::function<void(TObject* Sender, LONG SubNum, LONG lcid, const std::string& Lang)>;
using TOnDVDCurrentTime =
    std::function<void(TObject* Sender, LONG Hours, LONG minutes, LONG seconds, LONG frames, LONG frate)>;
using TOnDVDTitleChange = std::function<void(TObject* Sender, LONG title)>;
using TOnDVDChapterStart = std::function<void(TObject* Sender, LONG chapter)>;
using TOnDVDValidUOPSChange = std::function<void(TObject* Sender, LONG UOPS)>;
using TOnDVDChange = std::function<void(TObject* Sender, LONG total, LONG current)>;
using TOnDVDStillOn = std::function<void(TObject* Sender, bool NoButtonAvailable, LONG seconds)>;
using TOnDVDPlaybackRateChange = std::function<void(TObject* Sender, float rate)>;
using TOnDVDParentalLevelChange = std::function<void(TObject* Sender, LONG level)>;
using TOnDVDAnglesAvailable = std::function<void(TObject* Sender, bool available)>;
using TOnDVDButtonAutoActivated = std::function<void(TObject* Sender, ULONG Button)>;
using TOnDVDCMD = std::function<void(TObject* Sender, ULONG CmdID)>;
using TOnDVDCurrentHMSFTime = std::function<void(TObject* Sender, const DVD_HMSF_TIMECODE& HMSFTimeCode,
                                                 const tagDVD_TIMECODE& TimeCode)>;
using TOnDVDKaraokeMode = std::function<void(TObject* Sender, bool Played)>;
using TOnSelectedFilter = std::function<bool(IMoniker* Moniker, const std::u16string& FilterName, const GUID& ClassID)>;
using TOnCreatedFilter = std::function<bool(IBaseFilter* Filter, const GUID& ClassID)>;
using TOnUnableToRender = std::function<bool(IPin* Pin)>;

class TFilterGraph : public TComponent,
                     public IServiceProvider,
                     public IAMFilterGraphCallback,
                     public IAMGraphBuilderCallback {
  KINETRA_CLASS(TFilterGraph, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  // Creates the notify window (on the calling thread, which owns the component from now
  // on); volume 10000, balance 0, rate 1.0, LinearVolume true.
  explicit TFilterGraph(TComponent* owner);
  // Deactivates, then destroys the notify window.
  ~TFilterGraph() override;

  static void Published(TPropertyTable<TFilterGraph>& t);

  // --- Published properties ---
  // The graph's building log is written to this file while active. A file that cannot be
  // created is not reported: the name is then not stored and no log is written.
  const std::string& GetLogFile() const { return logFile_; }
  void SetLogFile(const std::string& value);
  bool GetActive() const { return active_; }
  // Activation creates the mode's platform objects and fails with EDirectShowException
  // (the component staying inactive) when one of them cannot be created.
  void SetActive(bool value);
  bool AutoCreate = false;
  TGraphMode GetMode() const { return mode_; }
  // A live graph is rebuilt in the new mode.
  void SetGraphMode(TGraphMode value);
  // Publishes the graph in the running object table while active.
  bool GetGraphEdit() const { return graphEdit_; }
  void SetGraphEdit(bool value);
  bool GetLinearVolume() const { return linearVolume_; }
  void SetLinearVolume(bool value);

  // --- Playback (EDirectShowException for a failed platform call) ---
  // Run; true for every success code. False without a graph, with no control event.
  bool Play();
  // True only for S_OK (S_FALSE: the transition is still under way).
  bool Pause();
  bool Stop();
  TGraphState GetState();
  // Changes the state without control events.
  void SetState(TGraphState value);

  // --- Rendering ---
  // S_FALSE without a graph.
  HRESULT RenderFile(const std::u16string& fileName);
  // Renders the file only into the renderers already in the graph.
  HRESULT RenderFileEx(const std::u16string& fileName);
  // VFW_E_DVD_RENDERFAIL outside gmDVD or while inactive.
  HRESULT RenderDVD(AM_DVD_RENDERSTATUS& status, const std::u16string& fileName, LONG mode);
  // Disconnects every pin of every filter.
  void DisconnectFilters();
  // Stops, disconnects and removes every filter but the contributors'.
  void ClearGraph();

  // --- Values kept across graphs (applied again after every rendering) ---
  // Clamped to 0..10000; linear (through SetBasicAudioVolume) or volume - 10000 decibels.
  void SetVolume(LONG value);
  LONG GetVolume() const { return volume_; }
  // Clamped to -10000..10000.
  void SetBalance(LONG value);
  LONG GetBalance() const { return balance_; }
  void SetRate(double value);
  double GetRate() const { return rate_; }
  void UpdateGraph();

  // --- Seeking information ---
  // Milliseconds; 0 without seeking.
  LONG GetDuration();
  TSeekingCaps GetSeekCaps();

  // --- DVD bookmarks (gmDVD only) ---
  void DVDSaveBookmark(const std::u16string& fileName);
  void DVDRestoreBookmark(const std::u16string& fileName);

  // --- Registry of attached components (FilterGraphEvents.cpp) ---
  // A contributor inserted into an active component adds its filter at once
  // (foAdding, AddFilter, foAdded); removal takes it out (foRemoving, RemoveFilter,
  // foRemoved). Removal takes out the first occurrence.
  void InsertFilter(IFilter* filter);
  void RemoveFilter(IFilter* filter);
  void InsertEventNotifier(IEvent* notifier);
  void RemoveEventNotifier(IEvent* notifier);
  // Broadcasts to every receiver, in attachment order, over a snapshot of the list: a
  // receiver that detaches (itself or another) during the broadcast is not called after it.
  void GraphEvents(LONG event, LONG_PTR param1, LONG_PTR param2);
  void ControlEvents(TControlEvent event, LONG param = 0);

  // Dispatches one graph event: receivers, then OnDSEvent, then the event's callback.
  virtual void DoEvent(LONG event, LONG_PTR param1, LONG_PTR param2);

  // IUnknown: the component's own interfaces first, then (while active) the builder's and
  // the graph's.
  // IServiceProvider: IID_TFilterGraph as service and interface gives this object.
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override;
  // IAMGraphBuilderCallback, IAMFilterGraphCallback: see OnSelectedFilter,
  // OnCreatedFilter, OnUnableToRender.
  HRESULT SelectedFilter(IMoniker* moniker) override;
  HRESULT CreatedFilter(IBaseFilter* filter) override;
  HRESULT UnableToRender(IPin* pin) override;

  void Loaded() override;

  // --- Published callbacks (unassigned ones are skipped) ---
  TNotifyEvent OnActivate;
  TOnDSEvent OnDSEvent;
  TOnGraphBufferingData OnGraphBufferingData;
  TNotifyEvent OnGraphClockChanged;
  TOnGraphComplete OnGraphComplete;
  TOnGraphDeviceLost OnGraphDeviceLost;
  TOnGraphEndOfSegment OnGraphEndOfSegment;
  TOnDSResult OnGraphErrorStillPlaying;
  TOnDSResult OnGraphErrorAbort;
  TOnGraphFullscreenLost OnGraphFullscreenLost;
  TNotifyEvent OnGraphChanged;
  TOnGraphOleEvent OnGraphOleEvent;
  TOnGraphOpeningFile OnGraphOpeningFile;
  TNotifyEvent OnGraphPaletteChanged;
  TOnDSResult OnGraphPaused;
  TNotifyEvent OnGraphQualityChange;
  TOnGraphSNDDevError OnGraphSNDDevInError;
  TOnGraphSNDDevError OnGraphSNDDevOutError;
  TNotifyEvent OnGraphStepComplete;
  TOnGraphStreamControl OnGraphStreamControlStarted;
  TOnGraphStreamControl OnGraphStreamControlStopped;
  TOnGraphStreamError OnGraphStreamErrorStillPlaying;
  TOnGraphStreamError OnGraphStreamErrorStopped;
  TNotifyEvent OnGraphUserAbort;
  TOnGraphVideoSizeChanged OnGraphVideoSizeChanged;
  TOnGraphTimeCodeAvailable OnGraphTimeCodeAvailable;
  TOnGraphEXTDeviceModeChange OnGraphEXTDeviceModeChange;
  TNotifyEvent OnGraphClockUnset;
  TOnGraphVMRRenderDevice OnGraphVMRRenderDevice;
  TOnDVDAudioStreamChange OnDVDAudioStreamChange;
  TOnDVDCurrentTime OnDVDCurrentTime;
  TOnDVDTitleChange OnDVDTitleChange;
  TOnDVDChapterStart OnDVDChapterStart;
  TOnDVDChange OnDVDAngleChange;
  TOnDVDValidUOPSChange OnDVDValidUOPSChange;
  TOnDVDChange OnDVDButtonChange;
  TNotifyEvent OnDVDChapterAutoStop;
  TOnDVDStillOn OnDVDStillOn;
  TNotifyEvent OnDVDStillOff;
  TOnDVDSubpictureStreamChange OnDVDSubpictureStreamChange;
  TNotifyEvent OnDVDNoFP_PGC;
  TOnDVDPlaybackRateChange OnDVDPlaybackRateChange;
  TOnDVDParentalLevelChange OnDVDParentalLevelChange;
  TNotifyEvent OnDVDPlaybackStopped;
  TOnDVDAnglesAvailable OnDVDAnglesAvailable;
  TNotifyEvent OnDVDPlayPeriodAutoStop;
  TOnDVDButtonAutoActivated OnDVDButtonAutoActivated;
  TOnDVDCMD OnDVDCMDStart;
  TOnDVDCMD OnDVDCMDEnd;
  TNotifyEvent OnDVDDiscEjected;
  TNotifyEvent OnDVDDiscInserted;
  TOnDVDCurrentHMSFTime OnDVDCurrentHMSFTime;
  TOnDVDKaraokeMode OnDVDKaraokeMode;
  TNotifyEvent OnDVDDomainFirstPlay;
  TNotifyEvent OnDVDDomainVideoManagerMenu;
  TNotifyEvent OnDVDDomainVideoTitleSetMenu;
  TNotifyEvent OnDVDDomainTitle;
  TNotifyEvent OnDVDDomainStop;
  TNotifyEvent OnDVDErrorUnexpected;
  TNotifyEvent OnDVDErrorCopyProtectFail;
  TNotifyEvent OnDVDErrorInvalidDVD1_0Disc;
  TNotifyEvent OnDVDErrorInvalidDiscRegion;
  TNotifyEvent OnDVDErrorLowParentalLevel;
  TNotifyEvent OnDVDErrorMacrovisionFail;
  TNotifyEvent OnDVDErrorIncompatibleSystemAndDecoderRegions;
  TNotifyEvent OnDVDErrorIncompatibleDiscAndDecoderRegions;
  TNotifyEvent OnDVDWarningInvalidDVD1_0Disc;
  TNotifyEvent OnDVDWarningFormatNotSupported;
  TNotifyEvent OnDVDWarningIllegalNavCommand;
  TNotifyEvent OnDVDWarningOpen;
  TNotifyEvent OnDVDWarningSeek;
  TNotifyEvent OnDVDWarningRead;
  TOnSelectedFilter OnSelectedFilter;
  TOnCreatedFilter OnCreatedFilter;
  TOnUnableToRender OnUnableToRender;

 protected:
  // Window procedure of the notify window: message 0x8001 drains the event queue.
  void WndProc(TMessage& message);
  // Takes every event queued now and dispatches it; each event's parameters are freed after
  // its dispatch, also when a callback threw (the exception goes to HandleException and
  // the remaining events are still dispatched).
  void HandleEvents();
  void AddOwnFilters();
  void ClearOwnFilters();

 private:
  // The graph-wide interface of the current mode, through QueryInterface.
  template <class I>
  ComPtr<I> Query() {
    return QueryComponent<I>(*this);
  }
  void Activate();
  void Deactivate();
  void CloseLog();
  void DvdEvent(LONG event, LONG_PTR param1, LONG_PTR param2);
  void StreamLanguage(LONG event, LONG stream);
  // Runs an application callback of a site call: an exception goes to HandleException and
  // the call answers `fallback`.
  HRESULT SiteCallback(const std::function<bool()>& callback, HRESULT fallback);

  HWND notifyWindow_ = nullptr;
  LONG volume_ = 10000;
  LONG balance_ = 0;
  double rate_ = 1.0;
  std::vector<ComPtr<IFilter>> filters_;
  std::vector<ComPtr<IEvent>> notifiers_;
  ComPtr<IFilterGraph2> graph_;
  ComPtr<ICaptureGraphBuilder2> captureBuilder_;
  ComPtr<IDvdGraphBuilder> dvdBuilder_;
  ComPtr<IMediaEventEx> events_;
  LONG rotCookie_ = 0;
  std::unique_ptr<TFileStream> logStream_;

  std::string logFile_;
  bool active_ = false;
  TGraphMode mode_ = gmNormal;
  bool graphEdit_ = false;
  bool linearVolume_ = true;
};
