// The media graph's interfaces: pins, filters, the graph, clocks, samples and their
// allocators, seeking, quality control, the filter mappers and the interfaces a graph
// consults while it builds. Records keep the platform's field order; methods are in the
// platform's order.
//
// Threads: the graph calls filter and pin control methods (IBaseFilter, IPin connection
// methods) from its control thread; IMemInputPin::Receive, IPin::EndOfStream and
// NewSegment arrive on the upstream filter's streaming thread; IPin::BeginFlush and
// EndFlush arrive on the thread that flushes and must not wait for a streaming thread
// blocked downstream. IMediaEventSink::Notify may be called from any thread with any
// lock held.
#pragma once

#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"

struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IPinConnection;
struct ICreateDevEnum;
struct IFileSinkFilter;
struct IGraphConfigCallback;
struct IAMCopyCaptureFileProgress;

// ---- Pins ---------------------------------------------------------------------------

enum PIN_DIRECTION : DWORD { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// pFilter carries a reference that the receiver releases.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct IPin : IUnknown {
  // Output pin side of the handshake; a null or partially specified type lets the pins
  // negotiate.
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) = 0;
  // Input pin side: the connecting output pin proposes exactly this type.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks this pin's side only; the graph disconnects both pins.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills the caller's record with a deep copy of the connection type.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // The identifier is allocated with CoTaskMemAlloc and freed by the caller.
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};
KINETRA_INTERFACE_IID(IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}");

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumPins, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}");

// Each returned record is a CoTaskMemAlloc block of sizeof(AM_MEDIA_TYPE) owned by the
// caller, with its format block.
struct IEnumMediaTypes : IUnknown {
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}");

// ---- Filters --------------------------------------------------------------------------

enum FILTER_STATE : DWORD { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// pGraph carries a reference that the receiver releases (null outside a graph).
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // VFW_S_STATE_INTERMEDIATE while a transition is still under way, VFW_S_CANT_CUE when
  // a paused live source cannot deliver data.
  virtual HRESULT GetState(DWORD millisecondsTimeout, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};
KINETRA_INTERFACE_IID(IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}");

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** out) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph holds the filter; the filter keeps the graph without a reference.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};
KINETRA_INTERFACE_IID(IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}");

// Filters report what they are to the graph (renderers count for EC_COMPLETE).
enum AM_FILTER_MISC_FLAGS : ULONG { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };

struct IAMFilterMiscFlags : IUnknown {
  virtual ULONG GetMiscFlags() = 0;
};
KINETRA_INTERFACE_IID(IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}");

// Self-registration of a filter through the filter mapper.
struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};
KINETRA_INTERFACE_IID(IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}");

// ---- The graph ------------------------------------------------------------------------

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** out) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};
KINETRA_INTERFACE_IID(IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumFilters, "{56A86893-0AD4-11CE-B03A-0020AF0BA770}");

struct IGraphBuilder : IFilterGraph {
  // Intelligent connect: directly, or through filters found with the filter mapper.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** filter) = 0;
  // The log goes to an operating-system file handle (pointer-sized); 0 closes it.
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};
KINETRA_INTERFACE_IID(IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");

// RenderEx flag: use only renderers already in the graph.
inline constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 0x1;

struct IFilterGraph2 : IGraphBuilder {
  virtual HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* ctx, LPCWSTR filterName,
                                            IBaseFilter** filter) = 0;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;
};
KINETRA_INTERFACE_IID(IFilterGraph2, "{36B73882-C2C8-11CF-8B46-00805F6CEF60}");

// The graph's change counter, raised whenever filters or connections change.
struct IGraphVersion : IUnknown {
  virtual HRESULT QueryVersion(LONG* version) = 0;
};
KINETRA_INTERFACE_IID(IGraphVersion, "{56A868AB-0AD4-11CE-B03A-0020AF0BA770}");

// Events from filters to the graph. Notify only enqueues: it may be called from any
// thread, with filter and sample locks held.
struct IMediaEventSink : IUnknown {
  virtual HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};
KINETRA_INTERFACE_IID(IMediaEventSink, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");

// State changes that the graph passes on to the objects aggregated into it.
struct IDistributorNotify : IUnknown {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT NotifyGraphChange() = 0;
};
KINETRA_INTERFACE_IID(IDistributorNotify, "{56A868AF-0AD4-11CE-B03A-0020AF0BA770}");

// ---- Clocks -----------------------------------------------------------------------------

// Event and semaphore handles travel as pointer-sized values; so do advise cookies.
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

struct IReferenceClock : IUnknown {
  // S_FALSE when the time did not advance since the last call.
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Sets the event once at baseTime + streamTime.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                             DWORD_PTR* cookie) = 0;
  // Releases the semaphore once per period from startTime on.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};
KINETRA_INTERFACE_IID(IReferenceClock, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}");

struct IReferenceClock2 : IReferenceClock {};
KINETRA_INTERFACE_IID(IReferenceClock2, "{36B73885-C2C8-11CF-8B46-00805F6CEF60}");

// Moves a clock's time by a delta (the graph's clock adjustment).
struct IAMClockAdjust : IUnknown {
  virtual HRESULT SetClockDelta(REFERENCE_TIME delta) = 0;
};
KINETRA_INTERFACE_IID(IAMClockAdjust, "{4D5466B0-A49C-11D1-ABE8-00A0C905F375}");

struct IAMClockSlave : IUnknown {
  virtual HRESULT SetErrorTolerance(DWORD tolerance) = 0;
  virtual HRESULT GetErrorTolerance(DWORD* tolerance) = 0;
};
KINETRA_INTERFACE_IID(IAMClockSlave, "{9FD52741-176D-4B36-8F51-CA8F933223BE}");

// ---- Samples and allocators -------------------------------------------------------------

// A buffer of media data with its properties. A sample belongs to one holder at a time;
// its last Release hands it back to its allocator, which resets its properties.
struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // VFW_E_SAMPLE_TIME_NOT_SET without a start time; VFW_S_NO_STOP_TIME (stop = start + 1)
  // with a start time only.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // A null start clears both times; a null stop sets the start time only.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL syncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  // VFW_E_BUFFER_OVERFLOW for a length beyond GetSize.
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE and null when the type did not change; otherwise a CoTaskMemAlloc copy that
  // the caller frees with its format block.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** pmt) = 0;
  // Null clears the type change.
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // VFW_E_MEDIA_TIME_NOT_SET when none was set; a null start clears them.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
};
KINETRA_INTERFACE_IID(IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");

// Sample flags of AM_SAMPLE2_PROPERTIES::dwSampleFlags.
enum AM_SAMPLE_PROPERTY_FLAGS : DWORD {
  AM_SAMPLE_SPLICEPOINT = 0x1,
  AM_SAMPLE_PREROLL = 0x2,
  AM_SAMPLE_DATADISCONTINUITY = 0x4,
  AM_SAMPLE_TYPECHANGED = 0x8,
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
};

// Stream identifiers of AM_SAMPLE2_PROPERTIES::dwStreamId.
inline constexpr DWORD AM_STREAM_MEDIA = 0;
inline constexpr DWORD AM_STREAM_CONTROL = 1;

// All of a sample's properties at once. Its size is sizeof (64 bytes here, 48 on a
// 32-bit build): callers bound partial reads and writes with offsetof, never with the
// 32-bit figures.
struct AM_SAMPLE2_PROPERTIES {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

struct IMediaSample2 : IMediaSample {
  // Copies the first `size` bytes of the sample's record (at most sizeof); cbData holds
  // the bytes written. pMediaType points at the sample's own type (no copy).
  virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
  // Sets the properties held in the first `size` bytes, which must cover dwSampleFlags;
  // pbBuffer and cbBuffer, when covered, must be the sample's own.
  virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;
};
KINETRA_INTERFACE_IID(IMediaSample2, "{36B73884-C2C8-11CF-8B46-00805F6CEF60}");

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 0x1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 0x2;
inline constexpr DWORD AM_GBF_NOWAIT = 0x4;
inline constexpr DWORD AM_GBF_NODDSURFACELOCK = 0x8;

struct IMemAllocator : IUnknown {
  // Only while decommitted with every sample back; `actual` receives what was set.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes every GetBuffer waiter; memory goes once every sample is back.
  virtual HRESULT Decommit() = 0;
  // Blocks until a sample is free unless AM_GBF_NOWAIT is given; the times are hints.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
  // Called by a sample's last Release.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};
KINETRA_INTERFACE_IID(IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");

struct IMemAllocatorNotifyCallbackTemp : IUnknown {
  // A sample came back to the allocator. Called on the releasing thread, without the
  // allocator's lock.
  virtual HRESULT NotifyRelease() = 0;
};
KINETRA_INTERFACE_IID(IMemAllocatorNotifyCallbackTemp, "{92980B30-C1DE-11D2-ABF5-00A0C905F375}");

struct IMemAllocatorCallbackTemp : IMemAllocator {
  virtual HRESULT SetNotify(IMemAllocatorNotifyCallbackTemp* notify) = 0;
  virtual HRESULT GetFreeCount(LONG* buffersFree) = 0;
};
KINETRA_INTERFACE_IID(IMemAllocatorCallbackTemp, "{379A0CF0-C1DE-11D2-ABF5-00A0C905F375}");

// The input side of sample transport.
struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_OK when Receive may block.
  virtual HRESULT ReceiveCanBlock() = 0;
};
KINETRA_INTERFACE_IID(IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");

struct IAMBufferNegotiation : IUnknown {
  virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) = 0;
};
KINETRA_INTERFACE_IID(IAMBufferNegotiation, "{56ED71A0-AF5F-11D0-B3F0-00AA003761C5}");

// Pull-mode reading (a file source's output pin).
struct IAsyncReader : IUnknown {
  virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                   IMemAllocator** actual) = 0;
  // Queues a read into the sample; its start and stop times are the byte range, each
  // multiplied by 10^7.
  virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT WaitForNext(DWORD millisecondsTimeout, IMediaSample** sample, DWORD_PTR* user) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};
KINETRA_INTERFACE_IID(IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");

// ---- Seeking ----------------------------------------------------------------------------

enum AM_SEEKING_SeekingCapabilities : DWORD {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};

enum AM_SEEKING_SeekingFlags : DWORD {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20,
};

// Time formats (TIME_FORMAT_MEDIA_TIME: 100-nanosecond units) are in dshow/Uuids.h.
struct IMediaSeeking : IUnknown {
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // Keeps the asked capabilities that are present; S_FALSE when only some are.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};
KINETRA_INTERFACE_IID(IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}");

// Initialises a seeking pass-through object for the pin whose upstream it forwards to.
struct ISeekingPassThru : IUnknown {
  virtual HRESULT Init(BOOL supportRendering, IPin* pin) = 0;
};
KINETRA_INTERFACE_IID(ISeekingPassThru, "{36B73883-C2C8-11CF-8B46-00805F6CEF60}");

// Frame stepping on a paused graph; EC_STEP_COMPLETE follows each completed step.
struct IVideoFrameStep : IUnknown {
  virtual HRESULT Step(DWORD frames, IUnknown* stepObject) = 0;
  virtual HRESULT CanStep(LONG multiple, IUnknown* stepObject) = 0;
  virtual HRESULT CancelStep() = 0;
};
KINETRA_INTERFACE_IID(IVideoFrameStep, "{E46A9787-2B71-444D-A4B5-1FAB7B708D6A}");

// ---- Quality control --------------------------------------------------------------------

enum QualityMessageType : DWORD { Famine = 0, Flood = 1 };

// Proportion is in thousandths of the rate the sender would like (1000: keep up).
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

struct IQualityControl : IUnknown {
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};
KINETRA_INTERFACE_IID(IQualityControl, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");

struct IAMDroppedFrames : IUnknown {
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
  virtual HRESULT GetDroppedInfo(LONG size, LONG* array, LONG* copied) = 0;
  virtual HRESULT GetAverageFrameSize(LONG* averageSize) = 0;
};
KINETRA_INTERFACE_IID(IAMDroppedFrames, "{C6E13344-30AC-11D0-A18C-00A0C9118956}");

struct IAMLatency : IUnknown {
  virtual HRESULT GetLatency(REFERENCE_TIME* latency) = 0;
};
KINETRA_INTERFACE_IID(IAMLatency, "{62EA93BA-EC62-11D2-B770-00C04FB6BD3D}");

enum AM_PUSHSOURCE_FLAGS : ULONG {
  AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1,
  AM_PUSHSOURCECAPS_NOT_LIVE = 0x2,
  AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4,
  AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000,
  AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000,
};

struct IAMPushSource : IAMLatency {
  virtual HRESULT GetPushSourceFlags(ULONG* flags) = 0;
  virtual HRESULT SetPushSourceFlags(ULONG flags) = 0;
  virtual HRESULT SetStreamOffset(REFERENCE_TIME offset) = 0;
  virtual HRESULT GetStreamOffset(REFERENCE_TIME* offset) = 0;
  virtual HRESULT GetMaxStreamOffset(REFERENCE_TIME* maxOffset) = 0;
  virtual HRESULT SetMaxStreamOffset(REFERENCE_TIME maxOffset) = 0;
};
KINETRA_INTERFACE_IID(IAMPushSource, "{F185FE76-E64E-11D2-B76E-00C04FB6BD3D}");

// ---- Dynamic reconnection ---------------------------------------------------------------

enum AM_GRAPH_CONFIG_RECONNECT_FLAGS : DWORD {
  AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT = 0x1,
  AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS = 0x2,
  AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS = 0x4,
};
enum REM_FILTER_FLAGS : DWORD { REMFILTERF_LEAVECONNECTED = 0x1 };
enum AM_FILTER_FLAGS : DWORD { AM_FILTER_FLAGS_REMOVABLE = 0x1 };

struct IGraphConfig : IUnknown {
  virtual HRESULT Reconnect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* firstConnection,
                            IBaseFilter* usingFilter, HANDLE abortEvent, DWORD flags) = 0;
  // Calls back with the graph stopped for reconfiguration.
  virtual HRESULT Reconfigure(IGraphConfigCallback* callback, void* context, DWORD flags, HANDLE abortEvent) = 0;
  virtual HRESULT AddFilterToCache(IBaseFilter* filter) = 0;
  virtual HRESULT EnumCacheFilter(IEnumFilters** out) = 0;
  virtual HRESULT RemoveFilterFromCache(IBaseFilter* filter) = 0;
  virtual HRESULT GetStartTime(REFERENCE_TIME* start) = 0;
  virtual HRESULT PushThroughData(IPin* outputPin, IPinConnection* connection, HANDLE abortEvent) = 0;
  virtual HRESULT SetFilterFlags(IBaseFilter* filter, DWORD flags) = 0;
  virtual HRESULT GetFilterFlags(IBaseFilter* filter, DWORD* flags) = 0;
  virtual HRESULT RemoveFilterEx(IBaseFilter* filter, DWORD flags) = 0;
};
KINETRA_INTERFACE_IID(IGraphConfig, "{03A1EB8E-32BF-4245-8502-114D08A9CB88}");

struct IGraphConfigCallback : IUnknown {
  virtual HRESULT Reconfigure(void* context, DWORD flags) = 0;
};
KINETRA_INTERFACE_IID(IGraphConfigCallback, "{ADE0FD60-D19D-11D2-ABF6-00A0C905F375}");

// An input pin that accepts a type change while connected.
struct IPinConnection : IUnknown {
  virtual HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  // Sets the event when end of stream reaches the pin, instead of passing it on.
  virtual HRESULT NotifyEndOfStream(HANDLE notifyEvent) = 0;
  virtual HRESULT IsEndPin() = 0;
  virtual HRESULT DynamicDisconnect() = 0;
};
KINETRA_INTERFACE_IID(IPinConnection, "{4A9A62D3-27D4-403D-91E9-89F540E55534}");

// Block flag: stop the data flow (without it the block is lifted).
inline constexpr DWORD AM_PIN_FLOW_CONTROL_BLOCK = 0x1;

struct IPinFlowControl : IUnknown {
  // With an event, returns at once and sets the event once blocked; without one, waits.
  virtual HRESULT Block(DWORD flags, HANDLE event) = 0;
};
KINETRA_INTERFACE_IID(IPinFlowControl, "{C56E9858-DBF3-4F6B-8119-384AF2060DEB}");

// ---- Files and formats ------------------------------------------------------------------

struct IFileSourceFilter : IUnknown {
  virtual HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The name is allocated with CoTaskMemAlloc; the type, when asked for, is a deep copy.
  virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) = 0;
};
KINETRA_INTERFACE_IID(IFileSourceFilter, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");

struct IFileSinkFilter : IUnknown {
  virtual HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) = 0;
};
KINETRA_INTERFACE_IID(IFileSinkFilter, "{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");

enum AM_FILESINK_FLAGS : DWORD { AM_FILE_OVERWRITE = 0x1 };

struct IFileSinkFilter2 : IFileSinkFilter {
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;
};
KINETRA_INTERFACE_IID(IFileSinkFilter2, "{00855B90-CE1B-11D0-BD4F-00A0C911CE86}");

// The capability records of IAMStreamConfig::GetStreamCaps.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // the format type the caps describe (FORMAT_VideoInfo ...)
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};

struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};

// The formats a capture or compressor pin offers; GetStreamCaps fills a capability
// record (one of the two above) of the size GetNumberOfCapabilities reports.
struct IAMStreamConfig : IUnknown {
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** pmt) = 0;
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) = 0;
};
KINETRA_INTERFACE_IID(IAMStreamConfig, "{C6E13340-30AC-11D0-A18C-00A0C9118956}");

// Progress of opening a source (0..total).
struct IAMOpenProgress : IUnknown {
  virtual HRESULT QueryProgress(LONGLONG* total, LONGLONG* current) = 0;
  virtual HRESULT AbortOperation() = 0;
};
KINETRA_INTERFACE_IID(IAMOpenProgress, "{8E1C39A1-DE53-11CF-AA63-0080C744528D}");

// Driver dialogs of capture devices and compressors.
enum VfwCaptureDialogs : int { VfwCaptureDialog_Source = 0x1, VfwCaptureDialog_Format = 0x2, VfwCaptureDialog_Display = 0x4 };
enum VfwCompressDialogs : int {
  VfwCompressDialog_Config = 0x1,
  VfwCompressDialog_About = 0x2,
  VfwCompressDialog_QueryConfig = 0x4,
  VfwCompressDialog_QueryAbout = 0x8,
};

struct IAMVfwCaptureDialogs : IUnknown {
  virtual HRESULT HasDialog(int dialog) = 0;
  virtual HRESULT ShowDialog(int dialog, HWND parent) = 0;
  virtual HRESULT SendDriverMessage(int dialog, int message, LONG param1, LONG param2) = 0;
};
KINETRA_INTERFACE_IID(IAMVfwCaptureDialogs, "{D8D715A0-6E5E-11D0-B3F0-00AA003761C5}");

struct IAMVfwCompressDialogs : IUnknown {
  virtual HRESULT ShowDialog(int dialog, HWND parent) = 0;
  virtual HRESULT GetState(void* state, int* size) = 0;
  virtual HRESULT SetState(void* state, int size) = 0;
  virtual HRESULT SendDriverMessage(int message, LONG param1, LONG param2) = 0;
};
KINETRA_INTERFACE_IID(IAMVfwCompressDialogs, "{D8D715A3-6E5E-11D0-B3F0-00AA003761C5}");

// ---- Capture graphs and devices ---------------------------------------------------------

// Property sets of a pin (AMPROPSETID_Pin, in dshow/Uuids.h): its category and medium.
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr DWORD AMPROPERTY_PIN_MEDIUM = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData,
                      DWORD propSize) = 0;
  virtual HRESULT Get(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData,
                      DWORD propSize, DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) = 0;
};
KINETRA_INTERFACE_IID(IKsPropertySet, "{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");

struct IAMCopyCaptureFileProgress : IUnknown {
  virtual HRESULT Progress(int percent) = 0;
};
KINETRA_INTERFACE_IID(IAMCopyCaptureFileProgress, "{670D1D20-A068-11D0-B3F0-00AA003761C5}");

struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                                void** ppv) = 0;
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                               IBaseFilter* renderer) = 0;
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCOLESTR file, DWORDLONG size) = 0;
  virtual HRESULT CopyCaptureFile(LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort,
                                  IAMCopyCaptureFileProgress* callback) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          BOOL unconnected, int index, IPin** pin) = 0;
};
KINETRA_INTERFACE_IID(ICaptureGraphBuilder2, "{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");

// CreateClassEnumerator flags.
inline constexpr DWORD CDEF_CLASS_DEFAULT = 0x1;
inline constexpr DWORD CDEF_BYPASS_CLASS_MANAGER = 0x2;
inline constexpr DWORD CDEF_MERIT_ABOVE_DO_NOT_USE = 0x8;
inline constexpr DWORD CDEF_DEVMON_CMGR_DEVICE = 0x10;
inline constexpr DWORD CDEF_DEVMON_DMO = 0x20;
inline constexpr DWORD CDEF_DEVMON_PNP_DEVICE = 0x40;
inline constexpr DWORD CDEF_DEVMON_FILTER = 0x80;
inline constexpr DWORD CDEF_DEVMON_SELECTIVE_MASK = 0xF0;

struct ICreateDevEnum : IUnknown {
  // S_FALSE with a null enumerator when the category is empty or unknown.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};
KINETRA_INTERFACE_IID(ICreateDevEnum, "{29840822-5B84-11D0-BD3B-00A0C911CE86}");

// ---- The graph's site -------------------------------------------------------------------

struct IServiceProvider : IUnknown {
  virtual HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) = 0;
};
KINETRA_INTERFACE_IID(IServiceProvider, "{6D5140C1-7436-11CE-8034-00AA006009FA}");

struct IObjectWithSite : IUnknown {
  virtual HRESULT SetSite(IUnknown* site) = 0;
  virtual HRESULT GetSite(REFIID riid, void** ppv) = 0;
};
KINETRA_INTERFACE_IID(IObjectWithSite, "{FC4801A3-2BA9-11CF-A229-00AA003D7352}");

// Asked by the graph while it builds: a failure refuses the filter.
struct IAMGraphBuilderCallback : IUnknown {
  virtual HRESULT SelectedFilter(IMoniker* moniker) = 0;
  virtual HRESULT CreatedFilter(IBaseFilter* filter) = 0;
};
KINETRA_INTERFACE_IID(IAMGraphBuilderCallback, "{4995F511-9DDB-4F12-BD3B-F04611807B79}");

// Told by the graph about a pin it cannot render; S_OK means "handled, carry on".
struct IAMFilterGraphCallback : IUnknown {
  virtual HRESULT UnableToRender(IPin* pin) = 0;
};
KINETRA_INTERFACE_IID(IAMFilterGraphCallback, "{56A868FD-0AD4-11CE-B0A3-0020AF0BA770}");

// ---- Filter registration ----------------------------------------------------------------

// Filter merits: intelligent connect tries filters from the highest merit down and never
// uses those below MERIT_DO_NOT_USE + 1.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

// A pin of a REGFILTER2 record of version 1.
struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// REGFILTERPINS2::dwFlags.
inline constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
inline constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
inline constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
inline constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

// A pin of a REGFILTER2 record of version 2.
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

struct IFilterMapper2 : IUnknown {
  virtual HRESULT CreateCategory(REFCLSID category, DWORD categoryMerit, LPCWSTR description) = 0;
  // A null category is the legacy filter category; a null instance is the filter's class
  // identifier in text.
  virtual HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) = 0;
  virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                 LPCOLESTR instance, const REGFILTER2* data) = 0;
  // Pin types are (major, subtype) pairs: inputTypes holds 2 * inputTypeCount GUIDs.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** out, DWORD flags, BOOL exactMatch, DWORD merit,
                                      BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                      const REGPINMEDIUM* mediumIn, const CLSID* pinCategoryIn, BOOL render,
                                      BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                      const REGPINMEDIUM* mediumOut, const CLSID* pinCategoryOut) = 0;
};
KINETRA_INTERFACE_IID(IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");

// The filter mappers' "FilterData" value read and made. ParseFilterData answers a
// REGFILTER2 of version 1 (merit, and per pin its name, flags, connections and media
// types) in one CoTaskMemAlloc block the caller frees; CreateFilterData the value of a
// record of version 1 or 2, in a CoTaskMemAlloc block.
struct IAMFilterData : IUnknown {
  virtual HRESULT ParseFilterData(BYTE* filterData, ULONG size, BYTE** regFilter2) = 0;
  virtual HRESULT CreateFilterData(REGFILTER2* regFilter2, BYTE** filterData, ULONG* size) = 0;
};
KINETRA_INTERFACE_IID(IAMFilterData, "{97F7C4D4-547B-4A5F-8332-536430AD2E4D}");

struct IFilterMapper3 : IFilterMapper2 {
  virtual HRESULT GetICreateDevEnum(ICreateDevEnum** out) = 0;
};
KINETRA_INTERFACE_IID(IFilterMapper3, "{B79BB0B1-33C1-11D1-ABE1-00A0C905F375}");

// An entry of IEnumRegFilters: one CoTaskMemAlloc block holding the record and its name.
struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

struct IEnumRegFilters : IUnknown {
  virtual HRESULT Next(ULONG count, REGFILTER** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumRegFilters** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumRegFilters, "{56A868A4-0AD4-11CE-B03A-0020AF0BA770}");

// The older mapper: filters, their pins and the pins' types registered one call at a time.
struct IFilterMapper : IUnknown {
  virtual HRESULT RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) = 0;
  virtual HRESULT RegisterFilterInstance(CLSID filter, LPCWSTR name, CLSID* instance) = 0;
  virtual HRESULT RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                              CLSID connectsToFilter, LPCWSTR connectsToPin) = 0;
  virtual HRESULT RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType, CLSID subType) = 0;
  virtual HRESULT UnregisterFilter(CLSID filter) = 0;
  virtual HRESULT UnregisterFilterInstance(CLSID instance) = 0;
  virtual HRESULT UnregisterPin(CLSID filter, LPCWSTR name) = 0;
  virtual HRESULT EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded, CLSID inMajor,
                                      CLSID inSub, BOOL render, BOOL outputNeeded, CLSID outMajor,
                                      CLSID outSub) = 0;
};
KINETRA_INTERFACE_IID(IFilterMapper, "{56A868A3-0AD4-11CE-B03A-0020AF0BA770}");
