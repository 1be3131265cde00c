// The graph's automation interfaces (on IDispatch): control, events, position, audio,
// video and the video window; and the renderer's quality properties.
//
// Window and event handles and event parameters carry pointers: OAHWND, OAEVENT and the
// event parameters are pointer-sized. Positions through IMediaPosition are seconds
// (REFTIME).
#pragma once

#include "com/OAIdl.h"
#include "dshow/Strmif.h"

using REFTIME = double;
using OAFilterState = LONG;
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;

// Automation booleans.
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

struct IMediaControl : IDispatch {
  // S_FALSE when the graph has not yet reached the state when the call returns.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // VFW_S_STATE_INTERMEDIATE while the graph is still changing state.
  virtual HRESULT GetState(LONG millisecondsTimeout, OAFilterState* state) = 0;
  virtual HRESULT RenderFile(BSTR fileName) = 0;
  virtual HRESULT AddSourceFilter(BSTR fileName, IDispatch** filterInfo) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** collection) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** collection) = 0;
  virtual HRESULT StopWhenReady() = 0;
};
KINETRA_INTERFACE_IID(IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");

struct IMediaEvent : IDispatch {
  // A manual-reset event handle, set while events are queued.
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // E_ABORT when no event came within the time-out. The parameters are freed with
  // FreeEventParams.
  virtual HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG millisecondsTimeout) = 0;
  virtual HRESULT WaitForCompletion(LONG millisecondsTimeout, LONG* eventCode) = 0;
  virtual HRESULT CancelDefaultHandling(LONG eventCode) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG eventCode) = 0;
  virtual HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};
KINETRA_INTERFACE_IID(IMediaEvent, "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");

// SetNotifyFlags: no window messages (the event handle still works).
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventEx : IMediaEvent {
  // The graph posts message `message` with wParam 0 and lParam `instanceData` to the
  // window once per queued event; a null window stops it.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG noNotifyFlags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* noNotifyFlags) = 0;
};
KINETRA_INTERFACE_IID(IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");

struct IMediaPosition : IDispatch {
  virtual HRESULT get_Duration(REFTIME* length) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT get_StopTime(REFTIME* time) = 0;
  virtual HRESULT put_StopTime(REFTIME time) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
  virtual HRESULT CanSeekForward(LONG* canSeek) = 0;
  virtual HRESULT CanSeekBackward(LONG* canSeek) = 0;
};
KINETRA_INTERFACE_IID(IMediaPosition, "{56A868B2-0AD4-11CE-B03A-0020AF0BA770}");

// Volume in hundredths of a decibel (-10000 silent .. 0 full); balance -10000 (left) ..
// 10000 (right).
struct IBasicAudio : IDispatch {
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;
};
KINETRA_INTERFACE_IID(IBasicAudio, "{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");

struct IVideoWindow : IDispatch {
  virtual HRESULT put_Caption(BSTR caption) = 0;
  virtual HRESULT get_Caption(BSTR* caption) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  virtual HRESULT put_WindowStyleEx(LONG styleEx) = 0;
  virtual HRESULT get_WindowStyleEx(LONG* styleEx) = 0;
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT put_WindowState(LONG state) = 0;
  virtual HRESULT get_WindowState(LONG* state) = 0;
  virtual HRESULT put_BackgroundPalette(LONG backgroundPalette) = 0;
  virtual HRESULT get_BackgroundPalette(LONG* backgroundPalette) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  virtual HRESULT put_Left(LONG left) = 0;
  virtual HRESULT get_Left(LONG* left) = 0;
  virtual HRESULT put_Width(LONG width) = 0;
  virtual HRESULT get_Width(LONG* width) = 0;
  virtual HRESULT put_Top(LONG top) = 0;
  virtual HRESULT get_Top(LONG* top) = 0;
  virtual HRESULT put_Height(LONG height) = 0;
  virtual HRESULT get_Height(LONG* height) = 0;
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT get_BorderColor(LONG* color) = 0;
  virtual HRESULT put_BorderColor(LONG color) = 0;
  virtual HRESULT get_FullScreenMode(LONG* fullScreenMode) = 0;
  virtual HRESULT put_FullScreenMode(LONG fullScreenMode) = 0;
  virtual HRESULT SetWindowForeground(LONG focus) = 0;
  virtual HRESULT NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT GetMinIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT HideCursor(LONG hideCursor) = 0;
  virtual HRESULT IsCursorHidden(LONG* cursorHidden) = 0;
};
KINETRA_INTERFACE_IID(IVideoWindow, "{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");

struct IBasicVideo : IDispatch {
  virtual HRESULT get_AvgTimePerFrame(REFTIME* timePerFrame) = 0;
  virtual HRESULT get_BitRate(LONG* bitRate) = 0;
  virtual HRESULT get_BitErrorRate(LONG* bitErrorRate) = 0;
  virtual HRESULT get_VideoWidth(LONG* width) = 0;
  virtual HRESULT get_VideoHeight(LONG* height) = 0;
  virtual HRESULT put_SourceLeft(LONG left) = 0;
  virtual HRESULT get_SourceLeft(LONG* left) = 0;
  virtual HRESULT put_SourceWidth(LONG width) = 0;
  virtual HRESULT get_SourceWidth(LONG* width) = 0;
  virtual HRESULT put_SourceTop(LONG top) = 0;
  virtual HRESULT get_SourceTop(LONG* top) = 0;
  virtual HRESULT put_SourceHeight(LONG height) = 0;
  virtual HRESULT get_SourceHeight(LONG* height) = 0;
  virtual HRESULT put_DestinationLeft(LONG left) = 0;
  virtual HRESULT get_DestinationLeft(LONG* left) = 0;
  virtual HRESULT put_DestinationWidth(LONG width) = 0;
  virtual HRESULT get_DestinationWidth(LONG* width) = 0;
  virtual HRESULT put_DestinationTop(LONG top) = 0;
  virtual HRESULT get_DestinationTop(LONG* top) = 0;
  virtual HRESULT put_DestinationHeight(LONG height) = 0;
  virtual HRESULT get_DestinationHeight(LONG* height) = 0;
  virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultSourcePosition() = 0;
  virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultDestinationPosition() = 0;
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetVideoPaletteEntries(LONG startIndex, LONG entries, LONG* retrieved, LONG* palette) = 0;
  // With a null image, bufferSize receives the size needed; otherwise the image (a
  // packed bitmap: header then bits) is copied into at most *bufferSize bytes.
  virtual HRESULT GetCurrentImage(LONG* bufferSize, LONG* image) = 0;
  virtual HRESULT IsUsingDefaultSource() = 0;
  virtual HRESULT IsUsingDefaultDestination() = 0;
};
KINETRA_INTERFACE_IID(IBasicVideo, "{56A868B5-0AD4-11CE-B03A-0020AF0BA770}");

struct IBasicVideo2 : IBasicVideo {
  virtual HRESULT GetPreferredAspectRatio(LONG* aspectX, LONG* aspectY) = 0;
};
KINETRA_INTERFACE_IID(IBasicVideo2, "{329BB360-F6EA-11D1-9038-00A0C9697298}");

// Quality statistics of a video renderer. Rates are in hundredths of frames per second,
// times in milliseconds.
struct IQualProp : IUnknown {
  virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;
  virtual HRESULT get_FramesDrawn(int* frames) = 0;
  virtual HRESULT get_AvgFrameRate(int* rate) = 0;
  virtual HRESULT get_Jitter(int* jitter) = 0;
  virtual HRESULT get_AvgSyncOffset(int* offset) = 0;
  virtual HRESULT get_DevSyncOffset(int* deviation) = 0;
};
KINETRA_INTERFACE_IID(IQualProp, "{1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3}");
