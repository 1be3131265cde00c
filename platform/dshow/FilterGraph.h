// The filter graph manager (CLSID_FilterGraph; CLSID_FilterGraphNoThread is the same
// object here, since no window of the graph's own needs a thread).
//
// One object answers the graph's interfaces: IFilterGraph2 (IGraphBuilder, IFilterGraph),
// IMediaControl, IMediaFilter, IMediaEventEx and IMediaEventSink, IMediaSeeking and
// IMediaPosition, IBasicAudio, IBasicVideo2, IVideoWindow, IVideoFrameStep, IGraphConfig,
// IGraphVersion, IObjectWithSite, IServiceProvider and IPersistStream. Its parts:
//   FilterGraph.cpp    filters, names, connections, state changes, clock, site, config
//   GraphBuilder.cpp   intelligent connect, Render, RenderFile and source selection, log
//   GraphSeeking.cpp   IMediaSeeking/IMediaPosition over the renderers, and the audio,
//                      video and frame-step interfaces passed to the first filter having them
//   GraphPersist.cpp   the saved graph format (IPersistStream)
//   GraphEvents.h      the event queue
//   GraphPins.h, FilterEnumerator.h, SystemClock.h   pin queries, IEnumFilters, the clock
//
// Filters. AddFilter keeps each filter with one reference under a unique name: a taken
// name gets " 0001", " 0002" ... appended (VFW_S_DUPLICATE_NAME); a null name becomes the
// class's registered name (HKCR\CLSID\{clsid}), else "Filter 0001" and on. Filters hold
// the graph without a reference (JoinFilterGraph). EnumFilters hands them out most
// recently added first; the order is stable while the graph does not change.
//
// States. Stop, Pause and Run reach the filters downstream first: renderers first,
// sources last (the order of the connections; filters in a cycle or unconnected come in
// the order added). Run from stopped pauses first; it starts at the clock's time plus
// 10 ms, handed to every filter as tStart. Pause from running keeps the stream time, so
// that the next Run continues it. Pause and Run return S_FALSE while a filter has not yet
// finished its transition; a filter that fails either stops the whole graph again.
// GetState asks each filter with the time that is left of the caller's time-out.
//
// Clock. When the application chose none (SetSyncSource), the first transition out of
// stopped picks one (SetDefaultSyncSource): a filter that offers IReferenceClock,
// renderers first, else a new system clock. SetSyncSource(null) runs without a clock.
// The clock is handed to every filter, and to filters added later. Replacing a clock that
// was in use queues EC_CLOCK_CHANGED (so does the choice made after the clock left with
// its filter); the graph's first clock, chosen at the first run or set, does not. A clock
// that leaves with its filter is no longer chosen.
//
// Completion. The first Run after a stop (directly or through Pause) arms completion
// with the renderers (GraphEvents.h), and so does a seek. RemoveFilter while paused or
// running drops from the count the renderers that no source reaches any more; when
// none is left and none has completed, the graph queues EC_ERRORABORT
// (VFW_E_NOT_CONNECTED) instead of EC_COMPLETE.
//
// Renderers, for completion and seeking: filters whose IAMFilterMiscFlags say so, or,
// without that interface, filters with an input pin and no output pin.
//
// Locking. Two recursive locks, taken in this order:
// - the state lock serialises state changes and seeks (Run, Pause, Stop, StopWhenReady,
//   SetPositions, SetRate, SetTimeFormat, the default repaint) across their calls to the
//   filters' state and seeking methods;
// - the graph lock guards the filters, names, connections, clock and state fields. It is
//   held by every graph-building and configuration call while it calls filters and pins
//   (JoinFilterGraph, Connect, Disconnect, SetSyncSource, and Stop of a filter being
//   removed); filters call back into the graph from there (Reconnect, IGraphConfig,
//   AddFilter), which the recursion allows. It is NOT held while the graph calls a
//   filter's Pause, Run, Stop (state changes), GetState or seeking methods, so that a
//   streaming thread that reconfigures its pins through IGraphConfig while the graph stops
//   it cannot deadlock with the control thread.
// The site's callbacks (IAMGraphBuilderCallback, IAMFilterGraphCallback) run with the
// graph lock held, while the graph builds: they may build further but must not change the
// graph's state; IGraphConfig::Reconfigure's callback runs with both locks and may do both.
// Neither lock is held while waiting for a filter's state (GetState, StopWhenReady,
// WaitForCompletion) or inside Notify. Events have their own lock (GraphEvents.h). Abort
// may be called from any thread without a lock.
//
// Threads. Every method may be called from any thread, a streaming thread included;
// building is serialised by the graph lock, state changes and seeks by the state lock.
// Stop and SetPositions called from inside a streaming call (a sample grabber's callback,
// StreamingThread.h) cannot be done there: the thread holds streaming locks that a state
// change takes after the filter locks, and a source cannot wait for its own thread. They
// return S_FALSE at once and the events' worker thread carries them out (with the
// positions given; times are not returned) once the call has returned its sample. IMediaEventSink::Notify only enqueues. The events'
// worker thread runs the default repaint (a seek to the current position while paused).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/ObjIdl.h"
#include "dshow/Control.h"
#include "dshow/GraphEvents.h"
#include "dshow/Strmif.h"

namespace kinetra {

HRESULT CreateFilterGraph(REFIID riid, void** ppv);

class FilterGraph final : public IFilterGraph2,
                          public IMediaControl,
                          public IMediaFilter,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IBasicAudio,
                          public IBasicVideo2,
                          public IVideoWindow,
                          public IVideoFrameStep,
                          public IGraphConfig,
                          public IGraphVersion,
                          public IObjectWithSite,
                          public IServiceProvider,
                          public IPersistStream {
 public:
  FilterGraph();
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** out) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR file) override;
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;
  // IFilterGraph2
  HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* ctx, LPCWSTR filterName,
                                    IBaseFilter** filter) override;
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) override;

  // IDispatch (no type information: late binding is not offered)
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // IMediaControl (Stop and Pause also serve IMediaFilter)
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeout, OAFilterState* state) override;
  HRESULT RenderFile(BSTR fileName) override;
  HRESULT AddSourceFilter(BSTR fileName, IDispatch** filterInfo) override;
  HRESULT get_FilterCollection(IDispatch** collection) override;
  HRESULT get_RegFilterCollection(IDispatch** collection) override;
  HRESULT StopWhenReady() override;

  // IMediaFilter
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
  HRESULT WaitForCompletion(LONG timeout, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;
  // IMediaEventSink: any thread, any lock held; only enqueues.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IMediaPosition (seconds)
  HRESULT get_Duration(REFTIME* length) override;
  HRESULT put_CurrentPosition(REFTIME time) override;
  HRESULT get_CurrentPosition(REFTIME* time) override;
  HRESULT get_StopTime(REFTIME* time) override;
  HRESULT put_StopTime(REFTIME time) override;
  HRESULT get_PrerollTime(REFTIME* time) override;
  HRESULT put_PrerollTime(REFTIME time) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* rate) override;
  HRESULT CanSeekForward(LONG* canSeek) override;
  HRESULT CanSeekBackward(LONG* canSeek) override;

  // IBasicAudio
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // IVideoWindow
  HRESULT put_Caption(BSTR caption) override;
  HRESULT get_Caption(BSTR* caption) override;
  HRESULT put_WindowStyle(LONG style) override;
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT put_WindowStyleEx(LONG styleEx) override;
  HRESULT get_WindowStyleEx(LONG* styleEx) override;
  HRESULT put_AutoShow(LONG autoShow) override;
  HRESULT get_AutoShow(LONG* autoShow) override;
  HRESULT put_WindowState(LONG state) override;
  HRESULT get_WindowState(LONG* state) override;
  HRESULT put_BackgroundPalette(LONG backgroundPalette) override;
  HRESULT get_BackgroundPalette(LONG* backgroundPalette) override;
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_Left(LONG left) override;
  HRESULT get_Left(LONG* left) override;
  HRESULT put_Width(LONG width) override;
  HRESULT get_Width(LONG* width) override;
  HRESULT put_Top(LONG top) override;
  HRESULT get_Top(LONG* top) override;
  HRESULT put_Height(LONG height) override;
  HRESULT get_Height(LONG* height) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT get_BorderColor(LONG* color) override;
  HRESULT put_BorderColor(LONG color) override;
  HRESULT get_FullScreenMode(LONG* fullScreenMode) override;
  HRESULT put_FullScreenMode(LONG fullScreenMode) override;
  HRESULT SetWindowForeground(LONG focus) override;
  HRESULT NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT HideCursor(LONG hideCursor) override;
  HRESULT IsCursorHidden(LONG* cursorHidden) override;

  // IBasicVideo2
  HRESULT get_AvgTimePerFrame(REFTIME* timePerFrame) override;
  HRESULT get_BitRate(LONG* bitRate) override;
  HRESULT get_BitErrorRate(LONG* bitErrorRate) override;
  HRESULT get_VideoWidth(LONG* width) override;
  HRESULT get_VideoHeight(LONG* height) override;
  HRESULT put_SourceLeft(LONG left) override;
  HRESULT get_SourceLeft(LONG* left) override;
  HRESULT put_SourceWidth(LONG width) override;
  HRESULT get_SourceWidth(LONG* width) override;
  HRESULT put_SourceTop(LONG top) override;
  HRESULT get_SourceTop(LONG* top) override;
  HRESULT put_SourceHeight(LONG height) override;
  HRESULT get_SourceHeight(LONG* height) override;
  HRESULT put_DestinationLeft(LONG left) override;
  HRESULT get_DestinationLeft(LONG* left) override;
  HRESULT put_DestinationWidth(LONG width) override;
  HRESULT get_DestinationWidth(LONG* width) override;
  HRESULT put_DestinationTop(LONG top) override;
  HRESULT get_DestinationTop(LONG* top) override;
  HRESULT put_DestinationHeight(LONG height) override;
  HRESULT get_DestinationHeight(LONG* height) override;
  HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultSourcePosition() override;
  HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultDestinationPosition() override;
  HRESULT GetVideoSize(LONG* width, LONG* height) override;
  HRESULT GetVideoPaletteEntries(LONG startIndex, LONG entries, LONG* retrieved, LONG* palette) override;
  HRESULT GetCurrentImage(LONG* bufferSize, LONG* image) override;
  HRESULT IsUsingDefaultSource() override;
  HRESULT IsUsingDefaultDestination() override;
  HRESULT GetPreferredAspectRatio(LONG* aspectX, LONG* aspectY) override;

  // IVideoFrameStep
  HRESULT Step(DWORD frames, IUnknown* stepObject) override;
  HRESULT CanStep(LONG multiple, IUnknown* stepObject) override;
  HRESULT CancelStep() override;

  // IGraphConfig
  HRESULT Reconnect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* firstConnection, IBaseFilter* usingFilter,
                    HANDLE abortEvent, DWORD flags) override;
  HRESULT Reconfigure(IGraphConfigCallback* callback, void* context, DWORD flags, HANDLE abortEvent) override;
  HRESULT AddFilterToCache(IBaseFilter* filter) override;
  HRESULT EnumCacheFilter(IEnumFilters** out) override;
  HRESULT RemoveFilterFromCache(IBaseFilter* filter) override;
  HRESULT GetStartTime(REFERENCE_TIME* start) override;
  HRESULT PushThroughData(IPin* outputPin, IPinConnection* connection, HANDLE abortEvent) override;
  HRESULT SetFilterFlags(IBaseFilter* filter, DWORD flags) override;
  HRESULT GetFilterFlags(IBaseFilter* filter, DWORD* flags) override;
  HRESULT RemoveFilterEx(IBaseFilter* filter, DWORD flags) override;

  // IGraphVersion
  HRESULT QueryVersion(LONG* version) override;

  // IObjectWithSite
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID riid, void** ppv) override;
  // IServiceProvider: passed on to the site.
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override;

  // IPersistStream
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

 private:
  ~FilterGraph();

  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
    DWORD flags = 0;  // IGraphConfig filter flags
  };

  // --- FilterGraph.cpp (graph lock held by the caller where marked "locked") ---
  Entry* Find(IBaseFilter* filter);  // locked
  std::u16string UniqueName(LPCWSTR name, IBaseFilter* filter) const;  // locked
  HRESULT RemoveFilterLocked(IBaseFilter* filter, bool disconnect);
  // Filters downstream first (locked).
  std::vector<ComPtr<IBaseFilter>> DownstreamOrder() const;
  std::vector<ComPtr<IBaseFilter>> Renderers() const;  // locked
  // The state changes, with the state lock held by the caller (they take the graph lock
  // only for the filters' order and the state fields). A null start runs at the clock's
  // time plus the run offset, less the stream time to continue from.
  HRESULT PauseLocked();
  HRESULT RunLocked(const REFERENCE_TIME* start, REFERENCE_TIME streamTimeOffset);
  HRESULT StopLocked();
  // Called from a streaming thread (StreamingThread.h), Stop and SetPositions hand
  // `work` (the call again) to the events' worker thread and return true.
  bool DeferredFromStreamingCall(std::function<void()> work);
  std::vector<ComPtr<IBaseFilter>> StateOrder();  // DownstreamOrder under the graph lock
  REFERENCE_TIME ClockTime() const;  // locked; 0 without a clock
  void ArmCompletion();  // locked
  // Whether a source reaches `filter` through connected pins (locked); `known` memoises.
  bool IsFed(IBaseFilter* filter, std::map<IBaseFilter*, bool>& known) const;
  // Completion stops counting the renderers no source reaches any more (locked).
  void CutUnfedRenderers();
  // Hands `clock` to the filters (locked; fails unless stopped). ChooseDefaultClock
  // picks it as SetDefaultSyncSource describes.
  HRESULT UseClock(IReferenceClock* clock);
  HRESULT ChooseDefaultClock();
  void Changed();  // locked: the graph's version moves on
  void Repaint();  // the events' worker thread

  // --- GraphBuilder.cpp ---
  struct BuildContext;
  HRESULT ConnectVia(BuildContext& ctx, IPin* out, IPin* in, int depth);
  HRESULT RenderPin(BuildContext& ctx, IPin* out, int depth);
  HRESULT RenderOutputs(BuildContext& ctx, IBaseFilter* filter, int depth, bool* anyRendered);
  HRESULT TryCandidate(BuildContext& ctx, IBaseFilter* filter, IPin* out, IPin* in, int depth, bool added);
  HRESULT CreateCandidates(IPin* out, bool needOutput,
                           std::vector<std::pair<ComPtr<IMoniker>, std::u16string>>* candidates);
  HRESULT RenderWithCallback(BuildContext& ctx, IPin* out);
  HRESULT AddSourceFilterLocked(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** filter, bool* matched);
  HRESULT ReconnectLocked(IPin* pin, const AM_MEDIA_TYPE* pmt);
  bool Aborted() const { return abort_.load(std::memory_order_relaxed); }
  void Log(const std::string& line);  // locked
  std::string Describe(IPin* pin);

  // --- GraphPersist.cpp ---
  // Names what made Load fail, in the log and on stderr (locked).
  void ReportLoadFailure(const std::string& text);

  // --- GraphSeeking.cpp ---
  std::vector<ComPtr<IMediaSeeking>> Seekers();  // takes the graph lock for the snapshot
  template <class I>
  ComPtr<I> FirstWith();  // locked

  std::atomic<ULONG> refs_{1};
  mutable std::recursive_mutex stateLock_;  // before lock_ when both are taken
  mutable std::recursive_mutex lock_;
  std::vector<Entry> filters_;  // in the order added
  std::vector<ComPtr<IBaseFilter>> cache_;
  LONG version_ = 0;
  LONG savedVersion_ = 0;
  FILTER_STATE state_ = State_Stopped;
  ComPtr<IReferenceClock> clock_;
  bool clockChosen_ = false;  // SetSyncSource was called (a null clock means none)
  bool clockInUse_ = false;  // the graph has had a clock: replacing it is a change
  bool ranSinceStop_ = false;  // completion was armed by a run since the last stop
  REFERENCE_TIME start_ = 0;  // tStart of the current run
  REFERENCE_TIME pausedStreamTime_ = 0;  // stream time kept while paused
  // Seeking state (GraphSeeking.cpp).
  GUID timeFormat_;
  double rate_ = 1.0;
  LONGLONG startPosition_ = 0;  // the media position at stream time 0
  ComPtr<IUnknown> site_;
  int logFd_ = -1;
  std::atomic<bool> abort_{false};
  GraphEvents events_;
};

}  // namespace kinetra
