/*
 * Describes eight automation interfaces as constant data and registers them as one type library
 * while static objects are being initialised. The tables nest: a member row holds a name, an
 * identifier, an invoke kind and the address of an InvokeMember instantiation; an interface entry
 * ties one member table to an IID; the library description gathers the interface entries.
 * Inherited rows are written out again in the derived interface's table, so a change to a base
 * table must be repeated there by hand. Apart from the registering constructor, the code here is
 * data.
 */
#include "dshow/ControlTypeLib.h"

#include <iterator>

#include "com/TypeInfo.h"
#include "dshow/Control.h"

namespace kinetra {
namespace {

// Dispatch identifiers are numbered per interface from 0x60020000 in declaration order
// (inherited members first); a property's get and put share one.
constexpr DispMember kMediaControl[] = {
    {u"Run", 0x60020000, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::Run>},
    {u"Pause", 0x60020001, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::Pause>},
    {u"Stop", 0x60020002, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::Stop>},
    {u"GetState", 0x60020003, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::GetState>},
    {u"RenderFile", 0x60020004, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::RenderFile>},
    {u"AddSourceFilter", 0x60020005, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::AddSourceFilter>},
    {u"FilterCollection", 0x60020006, INVOKE_PROPERTYGET, &InvokeMember<IMediaControl, &IMediaControl::get_FilterCollection>},
    {u"RegFilterCollection", 0x60020007, INVOKE_PROPERTYGET, &InvokeMember<IMediaControl, &IMediaControl::get_RegFilterCollection>},
    {u"StopWhenReady", 0x60020008, INVOKE_FUNC, &InvokeMember<IMediaControl, &IMediaControl::StopWhenReady>},
};

// Six methods and no properties, so each row has its own identifier and the kind is INVOKE_FUNC
// throughout. The second template argument fixes the method at compile time, which gives each row
// a separate function with its own address. Name, identifier and member pointer are independent
// values: a row that pairs u"GetEvent" with another method would still compile, so the three have
// to be checked together when a row is edited. These six rows reappear in kMediaEventEx.
constexpr DispMember kMediaEvent[] = {
    {u"GetEventHandle", 0x60020000, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::GetEventHandle>},
    {u"GetEvent", 0x60020001, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::GetEvent>},
    {u"WaitForCompletion", 0x60020002, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::WaitForCompletion>},
    {u"CancelDefaultHandling", 0x60020003, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::CancelDefaultHandling>},
    {u"RestoreDefaultHandling", 0x60020004, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::RestoreDefaultHandling>},
    {u"FreeEventParams", 0x60020005, INVOKE_FUNC, &InvokeMember<IMediaEvent, &IMediaEvent::FreeEventParams>},
};

// The first six rows repeat kMediaEvent with the same names and identifiers, so a caller that
// knows an identifier from IMediaEvent reaches the same method here. The interface's own methods
// continue the count: the inherited rows end at 0x60020005, so SetNotifyWindow is 0x60020006. The
// first template argument is needed as well as the member pointer, because the type of a pointer
// to an inherited method names the base class and would not say that the call goes through
// IMediaEventEx.
constexpr DispMember kMediaEventEx[] = {
    {u"GetEventHandle", 0x60020000, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::GetEventHandle>},
    {u"GetEvent", 0x60020001, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::GetEvent>},
    {u"WaitForCompletion", 0x60020002, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::WaitForCompletion>},
    {u"CancelDefaultHandling", 0x60020003, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::CancelDefaultHandling>},
    {u"RestoreDefaultHandling", 0x60020004, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::RestoreDefaultHandling>},
    {u"FreeEventParams", 0x60020005, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::FreeEventParams>},
    {u"SetNotifyWindow", 0x60020006, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::SetNotifyWindow>},
    {u"SetNotifyFlags", 0x60020007, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::SetNotifyFlags>},
    {u"GetNotifyFlags", 0x60020008, INVOKE_FUNC, &InvokeMember<IMediaEventEx, &IMediaEventEx::GetNotifyFlags>},
};

// Eleven rows share seven identifiers, because four properties have both a get and a put. An
// identifier alone therefore does not pick a row; the invoke kind must match too. For example,
// 0x60020001 with INVOKE_PROPERTYPUT is put_CurrentPosition, and with INVOKE_PROPERTYGET it is
// get_CurrentPosition. Duration has only a get row, which makes it read-only to automation
// callers. Whether get or put comes first differs between the properties, and the shared
// identifier makes that order irrelevant to the numbering. CanSeekForward and CanSeekBackward are
// methods, not properties, so they are listed as INVOKE_FUNC.
constexpr DispMember kMediaPosition[] = {
    {u"Duration", 0x60020000, INVOKE_PROPERTYGET, &InvokeMember<IMediaPosition, &IMediaPosition::get_Duration>},
    {u"CurrentPosition", 0x60020001, INVOKE_PROPERTYPUT, &InvokeMember<IMediaPosition, &IMediaPosition::put_CurrentPosition>},
    {u"CurrentPosition", 0x60020001, INVOKE_PROPERTYGET, &InvokeMember<IMediaPosition, &IMediaPosition::get_CurrentPosition>},
    {u"StopTime", 0x60020002, INVOKE_PROPERTYGET, &InvokeMember<IMediaPosition, &IMediaPosition::get_StopTime>},
    {u"StopTime", 0x60020002, INVOKE_PROPERTYPUT, &InvokeMember<IMediaPosition, &IMediaPosition::put_StopTime>},
    {u"PrerollTime", 0x60020003, INVOKE_PROPERTYGET, &InvokeMember<IMediaPosition, &IMediaPosition::get_PrerollTime>},
    {u"PrerollTime", 0x60020003, INVOKE_PROPERTYPUT, &InvokeMember<IMediaPosition, &IMediaPosition::put_PrerollTime>},
    {u"Rate", 0x60020004, INVOKE_PROPERTYPUT, &InvokeMember<IMediaPosition, &IMediaPosition::put_Rate>},
    {u"Rate", 0x60020004, INVOKE_PROPERTYGET, &InvokeMember<IMediaPosition, &IMediaPosition::get_Rate>},
    {u"CanSeekForward", 0x60020005, INVOKE_FUNC, &InvokeMember<IMediaPosition, &IMediaPosition::CanSeekForward>},
    {u"CanSeekBackward", 0x60020006, INVOKE_FUNC, &InvokeMember<IMediaPosition, &IMediaPosition::CanSeekBackward>},
};

// Four rows, two identifiers: both properties can be read and written, so each name appears twice
// and the number moves on only when the name changes. A count of rows is thus not a count of
// identifiers, and the next new member would take 0x60020002, not 0x60020004. The put row and the
// get row of a property must carry exactly the same name as well as the same number, since a
// caller looks up one name and then chooses the direction by invoke kind.
constexpr DispMember kBasicAudio[] = {
    {u"Volume", 0x60020000, INVOKE_PROPERTYPUT, &InvokeMember<IBasicAudio, &IBasicAudio::put_Volume>},
    {u"Volume", 0x60020000, INVOKE_PROPERTYGET, &InvokeMember<IBasicAudio, &IBasicAudio::get_Volume>},
    {u"Balance", 0x60020001, INVOKE_PROPERTYPUT, &InvokeMember<IBasicAudio, &IBasicAudio::put_Balance>},
    {u"Balance", 0x60020001, INVOKE_PROPERTYGET, &InvokeMember<IBasicAudio, &IBasicAudio::get_Balance>},
};

// The fifteen properties take identifiers 0x60020000 to 0x6002000E with two rows each, and the
// nine methods follow from 0x6002000F to 0x60020017, which makes 39 rows for 24 identifiers. The
// numbers are hexadecimal, so the one after 0x6002000F is 0x60020010. Width comes before Top, so
// the identifiers run left, width, top, height; putting the rows into the more usual left, top
// order and renumbering them would send a caller that has stored the identifiers to the wrong
// property. SetWindowPosition and GetWindowPosition are methods beside those four properties and
// have numbers of their own.
constexpr DispMember kVideoWindow[] = {
    {u"Caption", 0x60020000, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Caption>},
    {u"Caption", 0x60020000, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Caption>},
    {u"WindowStyle", 0x60020001, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_WindowStyle>},
    {u"WindowStyle", 0x60020001, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_WindowStyle>},
    {u"WindowStyleEx", 0x60020002, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_WindowStyleEx>},
    {u"WindowStyleEx", 0x60020002, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_WindowStyleEx>},
    {u"AutoShow", 0x60020003, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_AutoShow>},
    {u"AutoShow", 0x60020003, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_AutoShow>},
    {u"WindowState", 0x60020004, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_WindowState>},
    {u"WindowState", 0x60020004, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_WindowState>},
    {u"BackgroundPalette", 0x60020005, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_BackgroundPalette>},
    {u"BackgroundPalette", 0x60020005, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_BackgroundPalette>},
    {u"Visible", 0x60020006, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Visible>},
    {u"Visible", 0x60020006, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Visible>},
    {u"Left", 0x60020007, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Left>},
    {u"Left", 0x60020007, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Left>},
    {u"Width", 0x60020008, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Width>},
    {u"Width", 0x60020008, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Width>},
    {u"Top", 0x60020009, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Top>},
    {u"Top", 0x60020009, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Top>},
    {u"Height", 0x6002000A, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Height>},
    {u"Height", 0x6002000A, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Height>},
    {u"Owner", 0x6002000B, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_Owner>},
    {u"Owner", 0x6002000B, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_Owner>},
    {u"MessageDrain", 0x6002000C, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_MessageDrain>},
    {u"MessageDrain", 0x6002000C, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_MessageDrain>},
    {u"BorderColor", 0x6002000D, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_BorderColor>},
    {u"BorderColor", 0x6002000D, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_BorderColor>},
    {u"FullScreenMode", 0x6002000E, INVOKE_PROPERTYGET, &InvokeMember<IVideoWindow, &IVideoWindow::get_FullScreenMode>},
    {u"FullScreenMode", 0x6002000E, INVOKE_PROPERTYPUT, &InvokeMember<IVideoWindow, &IVideoWindow::put_FullScreenMode>},
    {u"SetWindowForeground", 0x6002000F, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::SetWindowForeground>},
    {u"NotifyOwnerMessage", 0x60020010, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::NotifyOwnerMessage>},
    {u"SetWindowPosition", 0x60020011, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::SetWindowPosition>},
    {u"GetWindowPosition", 0x60020012, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::GetWindowPosition>},
    {u"GetMinIdealImageSize", 0x60020013, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::GetMinIdealImageSize>},
    {u"GetMaxIdealImageSize", 0x60020014, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::GetMaxIdealImageSize>},
    {u"GetRestorePosition", 0x60020015, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::GetRestorePosition>},
    {u"HideCursor", 0x60020016, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::HideCursor>},
    {u"IsCursorHidden", 0x60020017, INVOKE_FUNC, &InvokeMember<IVideoWindow, &IVideoWindow::IsCursorHidden>},
};

// Three groups make up the 32 rows. The first five properties have only a get row, so automation
// callers can read but not set them. The eight source and destination properties have a put and a
// get row each and use 0x60020005 to 0x6002000C. Eleven methods then run from 0x6002000D to
// 0x60020017. As 0x17 is 23 and counting starts at 0, the interface uses 24 identifiers in all.
// That total matters to kBasicVideo2, whose first added member takes the next number.
constexpr DispMember kBasicVideo[] = {
    {u"AvgTimePerFrame", 0x60020000, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_AvgTimePerFrame>},
    {u"BitRate", 0x60020001, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_BitRate>},
    {u"BitErrorRate", 0x60020002, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_BitErrorRate>},
    {u"VideoWidth", 0x60020003, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_VideoWidth>},
    {u"VideoHeight", 0x60020004, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_VideoHeight>},
    {u"SourceLeft", 0x60020005, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_SourceLeft>},
    {u"SourceLeft", 0x60020005, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_SourceLeft>},
    {u"SourceWidth", 0x60020006, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_SourceWidth>},
    {u"SourceWidth", 0x60020006, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_SourceWidth>},
    {u"SourceTop", 0x60020007, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_SourceTop>},
    {u"SourceTop", 0x60020007, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_SourceTop>},
    {u"SourceHeight", 0x60020008, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_SourceHeight>},
    {u"SourceHeight", 0x60020008, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_SourceHeight>},
    {u"DestinationLeft", 0x60020009, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_DestinationLeft>},
    {u"DestinationLeft", 0x60020009, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_DestinationLeft>},
    {u"DestinationWidth", 0x6002000A, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_DestinationWidth>},
    {u"DestinationWidth", 0x6002000A, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_DestinationWidth>},
    {u"DestinationTop", 0x6002000B, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_DestinationTop>},
    {u"DestinationTop", 0x6002000B, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_DestinationTop>},
    {u"DestinationHeight", 0x6002000C, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo, &IBasicVideo::put_DestinationHeight>},
    {u"DestinationHeight", 0x6002000C, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo, &IBasicVideo::get_DestinationHeight>},
    {u"SetSourcePosition", 0x6002000D, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::SetSourcePosition>},
    {u"GetSourcePosition", 0x6002000E, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::GetSourcePosition>},
    {u"SetDefaultSourcePosition", 0x6002000F, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::SetDefaultSourcePosition>},
    {u"SetDestinationPosition", 0x60020010, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::SetDestinationPosition>},
    {u"GetDestinationPosition", 0x60020011, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::GetDestinationPosition>},
    {u"SetDefaultDestinationPosition", 0x60020012, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::SetDefaultDestinationPosition>},
    {u"GetVideoSize", 0x60020013, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::GetVideoSize>},
    {u"GetVideoPaletteEntries", 0x60020014, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::GetVideoPaletteEntries>},
    {u"GetCurrentImage", 0x60020015, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::GetCurrentImage>},
    {u"IsUsingDefaultSource", 0x60020016, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::IsUsingDefaultSource>},
    {u"IsUsingDefaultDestination", 0x60020017, INVOKE_FUNC, &InvokeMember<IBasicVideo, &IBasicVideo::IsUsingDefaultDestination>},
};

// The 32 rows of kBasicVideo come first, unchanged in name, number and kind but bound to
// IBasicVideo2, and one method is added. Its identifier follows from the inherited count: 24
// identifiers, 0x60020000 to 0x60020017, are taken, so GetPreferredAspectRatio is 0x60020018. A
// member inserted into the inherited part would shift that number, so both tables must change in
// step. The full list is needed because an interface entry points to a single member table and has
// no field for a base interface.
constexpr DispMember kBasicVideo2[] = {
    {u"AvgTimePerFrame", 0x60020000, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_AvgTimePerFrame>},
    {u"BitRate", 0x60020001, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_BitRate>},
    {u"BitErrorRate", 0x60020002, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_BitErrorRate>},
    {u"VideoWidth", 0x60020003, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_VideoWidth>},
    {u"VideoHeight", 0x60020004, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_VideoHeight>},
    {u"SourceLeft", 0x60020005, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_SourceLeft>},
    {u"SourceLeft", 0x60020005, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_SourceLeft>},
    {u"SourceWidth", 0x60020006, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_SourceWidth>},
    {u"SourceWidth", 0x60020006, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_SourceWidth>},
    {u"SourceTop", 0x60020007, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_SourceTop>},
    {u"SourceTop", 0x60020007, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_SourceTop>},
    {u"SourceHeight", 0x60020008, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_SourceHeight>},
    {u"SourceHeight", 0x60020008, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_SourceHeight>},
    {u"DestinationLeft", 0x60020009, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_DestinationLeft>},
    {u"DestinationLeft", 0x60020009, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_DestinationLeft>},
    {u"DestinationWidth", 0x6002000A, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_DestinationWidth>},
    {u"DestinationWidth", 0x6002000A, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_DestinationWidth>},
    {u"DestinationTop", 0x6002000B, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_DestinationTop>},
    {u"DestinationTop", 0x6002000B, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_DestinationTop>},
    {u"DestinationHeight", 0x6002000C, INVOKE_PROPERTYPUT, &InvokeMember<IBasicVideo2, &IBasicVideo2::put_DestinationHeight>},
    {u"DestinationHeight", 0x6002000C, INVOKE_PROPERTYGET, &InvokeMember<IBasicVideo2, &IBasicVideo2::get_DestinationHeight>},
    {u"SetSourcePosition", 0x6002000D, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::SetSourcePosition>},
    {u"GetSourcePosition", 0x6002000E, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetSourcePosition>},
    {u"SetDefaultSourcePosition", 0x6002000F, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::SetDefaultSourcePosition>},
    {u"SetDestinationPosition", 0x60020010, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::SetDestinationPosition>},
    {u"GetDestinationPosition", 0x60020011, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetDestinationPosition>},
    {u"SetDefaultDestinationPosition", 0x60020012, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::SetDefaultDestinationPosition>},
    {u"GetVideoSize", 0x60020013, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetVideoSize>},
    {u"GetVideoPaletteEntries", 0x60020014, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetVideoPaletteEntries>},
    {u"GetCurrentImage", 0x60020015, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetCurrentImage>},
    {u"IsUsingDefaultSource", 0x60020016, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::IsUsingDefaultSource>},
    {u"IsUsingDefaultDestination", 0x60020017, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::IsUsingDefaultDestination>},
    {u"GetPreferredAspectRatio", 0x60020018, INVOKE_FUNC, &InvokeMember<IBasicVideo2, &IBasicVideo2::GetPreferredAspectRatio>},
};

// Each entry names an interface, gives the IID it is known by and points to its member table with
// the table's length. The length comes from std::size, so adding a row to a table needs no second
// edit here, while a new table stays out of the library until it gets an entry. Name, IID and
// table are matched only by being on the same line: an IID paired with another interface's table
// would compile and would lead calls to functions made for a different interface. Base and derived
// interfaces have separate entries, since each has its own IID and numbering.
constexpr DispInterface kInterfaces[] = {
    {u"IMediaControl", IID_IMediaControl, kMediaControl, std::size(kMediaControl)},
    {u"IMediaEvent", IID_IMediaEvent, kMediaEvent, std::size(kMediaEvent)},
    {u"IMediaEventEx", IID_IMediaEventEx, kMediaEventEx, std::size(kMediaEventEx)},
    {u"IMediaPosition", IID_IMediaPosition, kMediaPosition, std::size(kMediaPosition)},
    {u"IBasicAudio", IID_IBasicAudio, kBasicAudio, std::size(kBasicAudio)},
    {u"IVideoWindow", IID_IVideoWindow, kVideoWindow, std::size(kVideoWindow)},
    {u"IBasicVideo", IID_IBasicVideo, kBasicVideo, std::size(kBasicVideo)},
    {u"IBasicVideo2", IID_IBasicVideo2, kBasicVideo2, std::size(kBasicVideo2)},
};

// The two numbers after the LIBID are the major and minor version, 1.0, and the string is the file
// name under which the library can be asked for. The description holds pointers into the tables
// above rather than copies of them. It and the tables have static storage duration, so the address
// passed to RegisterTypeLibrary stays valid for as long as this library is loaded. It must stay
// above the registration object: within one source file, static objects are initialised in the
// order of their definitions.
const TypeLibraryDescription kControlLibrary = {
    LIBID_QuartzTypeLib, 1, 0, u"control.tlb", kInterfaces, std::size(kInterfaces),
};

// Exists for the side effect of its constructor, which runs when the single object below is
// initialised, with no call from elsewhere. Everything in this source file has internal linkage,
// so no other file can refer to it; if it is put into a static archive, the linker has no symbol
// that would pull it in, and the registration happens only if the object file is linked
// explicitly. Initialisation order between source files is unspecified, so a static object
// elsewhere cannot count on finding the library registered during its own construction.
struct Registration {
  // Passes the address of the description, not a copy. There is no matching destructor, so nothing
  // here withdraws the registration when the library is unloaded or the process ends.
  Registration() { RegisterTypeLibrary(&kControlLibrary); }
} registration;

}  // namespace
}  // namespace kinetra
