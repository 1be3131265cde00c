/*
 * Keeps the lists of attached filter contributors and event receivers, and carries DirectShow
 * graph events from the queue to application callbacks. A window message wakes WndProc,
 * HandleEvents drains the queue, and DoEvent offers an event to the receivers, then to the general
 * callback, then to a specific one, with DVD codes passed on to DvdEvent. Callbacks may attach or
 * detach components or deactivate the graph, so the loops recheck shared state as they go. The
 * remaining methods answer the graph builder's questions about filters and pins.
 */
#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "com/Com.h"
#include "com/ObjIdl.h"
#include "com/Variant.h"
#include "dshow/Evcode.h"
#include "vcl/Forms.h"
#include "win32/Unicode.h"

namespace {

inline constexpr UINT kNotifyMessage = 0x8001;

template <class T>
bool Contains(const std::vector<ComPtr<T>>& list, T* item) {
  return std::find(list.begin(), list.end(), ComPtr<T>(item)) != list.end();
}

// Erases one entry at most, so an item inserted twice has to be removed twice; an item that is not
// listed is ignored.
template <class T>
void RemoveFirst(std::vector<ComPtr<T>>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), ComPtr<T>(item));
  if (it != list.end()) list.erase(it);
}

void Notify(const TNotifyEvent& callback, TObject* sender) {
  if (callback) callback(sender);
}

// Copies the text, so handlers may keep it after FreeEventParams has released the event's strings.
// The length comes from the BSTR prefix, which means embedded nulls survive and the parameter must
// be a real BSTR; null gives an empty string.
std::u16string BstrText(LONG_PTR param) {
  const auto* text = reinterpret_cast<const char16_t*>(param);
  return text ? std::u16string(text, SysStringLen(const_cast<BSTR>(text))) : std::u16string();
}

}  // namespace

// --- Registry of contributors and receivers -----------------------------------------

void TFilterGraph::InsertFilter(IFilter* filter) {
  // While inactive the filter is just recorded; AddOwnFilters puts it into the graph later.
  filters_.emplace_back(filter);
  if (!active_) return;
  // foAdding has to precede GetFilter, since the contributor may create its filter in that
  // notification.
  filter->NotifyFilter(foAdding, 0);
  graph_->AddFilter(filter->GetFilter().Get(), kinetra::Utf8ToUtf16(filter->GetName()).c_str());
  filter->NotifyFilter(foAdded, 0);
}

void TFilterGraph::RemoveFilter(IFilter* filter) {
  // Unlisting comes first, so a loop in AddOwnFilters or ClearOwnFilters that is running at the
  // time skips this filter.
  RemoveFirst(filters_, filter);
  if (!active_) return;
  filter->NotifyFilter(foRemoving, 0);
  // The contributor must still hold its filter here; it lets go of it on foRemoved, not on
  // foRemoving.
  graph_->RemoveFilter(filter->GetFilter().Get());
  filter->NotifyFilter(foRemoved, 0);
}

void TFilterGraph::AddOwnFilters() {
  if (!active_) return;
  // NotifyFilter may change filters_, which would invalidate iterators into it. A filter inserted
  // meanwhile is missing from the snapshot, but InsertFilter has already added it to the graph, so
  // it is not added twice.
  const std::vector<ComPtr<IFilter>> snapshot(filters_);
  for (const ComPtr<IFilter>& filter : snapshot) {
    if (!Contains(filters_, filter.Get())) continue;
    filter->NotifyFilter(foAdding, 0);
    graph_->AddFilter(filter->GetFilter().Get(), kinetra::Utf8ToUtf16(filter->GetName()).c_str());
    filter->NotifyFilter(foAdded, 0);
  }
}

// Takes the filters out of the graph but leaves them listed, so a later AddOwnFilters can add them
// again.
void TFilterGraph::ClearOwnFilters() {
  if (!active_) return;
  const std::vector<ComPtr<IFilter>> snapshot(filters_);
  for (const ComPtr<IFilter>& filter : snapshot) {
    if (!Contains(filters_, filter.Get())) continue;
    filter->NotifyFilter(foRemoving, 0);
    graph_->RemoveFilter(filter->GetFilter().Get());
    filter->NotifyFilter(foRemoved, 0);
  }
}

void TFilterGraph::InsertEventNotifier(IEvent* notifier) { notifiers_.emplace_back(notifier); }

void TFilterGraph::RemoveEventNotifier(IEvent* notifier) { RemoveFirst(notifiers_, notifier); }

// Broadcasts over a snapshot, so receivers may come and go during the call; one inserted now does
// not hear the current event. An exception from a receiver ends the broadcast and passes to the
// caller.
void TFilterGraph::GraphEvents(LONG event, LONG_PTR param1, LONG_PTR param2) {
  const std::vector<ComPtr<IEvent>> snapshot(notifiers_);
  for (const ComPtr<IEvent>& notifier : snapshot)
    if (Contains(notifiers_, notifier.Get())) notifier->GraphEvent(event, param1, param2);
}

void TFilterGraph::ControlEvents(TControlEvent event, LONG param) {
  const std::vector<ComPtr<IEvent>> snapshot(notifiers_);
  for (const ComPtr<IEvent>& notifier : snapshot)
    if (Contains(notifiers_, notifier.Get())) notifier->ControlEvent(event, param);
}

// --- Event intake -------------------------------------------------------------------

void TFilterGraph::WndProc(TMessage& message) {
  if (message.Msg != kNotifyMessage) {
    message.Result = DefWindowProc(notifyWindow_, message.Msg, message.WParam, message.LParam);
    return;
  }
  try {
    HandleEvents();
  } catch (...) {
    Application->HandleException(this);
  }
  message.Result = 0;
}

// Empties the queue, since several events may be waiting behind one message.
void TFilterGraph::HandleEvents() {
  // Held here: a callback may deactivate the component, which ends the loop.
  const ComPtr<IMediaEventEx> events = events_;
  if (!events) return;
  LONG event = 0;
  LONG_PTR param1 = 0, param2 = 0;
  // events_ is compared before GetEvent, so nothing more is fetched once a callback has replaced
  // or cleared it. The zero timeout makes GetEvent return at once, with a failure code, when the
  // queue is empty.
  while (events_ == events && events->GetEvent(&event, &param1, &param2, 0) == S_OK) {
    // Caught per event, so one failing handler neither skips the freeing below nor holds back the
    // events after it.
    try {
      DoEvent(event, param1, param2);
    } catch (...) {
      Application->HandleException(this);
    }
    // Frees the strings and releases the interfaces carried by the event; handlers that want to
    // keep a pointer need their own reference. The local reference makes this call possible even
    // after deactivation.
    events->FreeEventParams(event, param1, param2);
  }
}

void TFilterGraph::DoEvent(LONG event, LONG_PTR param1, LONG_PTR param2) {
  // Receivers come first. If one of them throws, the component's own callbacks are not called for
  // this event.
  GraphEvents(event, param1, param2);
  if (OnDSEvent) OnDSEvent(this, event, param1, param2);
  // LONG keeps the low 32 bits, enough for numbers and flags but not for a 64-bit pointer, so
  // pointers are cast from param1 and param2 themselves.
  const LONG p1 = static_cast<LONG>(param1), p2 = static_cast<LONG>(param2);
  switch (event) {
    case EC_COMPLETE:
      if (OnGraphComplete) OnGraphComplete(this, p1, reinterpret_cast<IBaseFilter*>(param2));
      break;
    case EC_USERABORT:
      Notify(OnGraphUserAbort, this);
      break;
    case EC_ERRORABORT:
      if (OnGraphErrorAbort) OnGraphErrorAbort(this, p1);
      break;
    case EC_STREAM_ERROR_STOPPED:
      if (OnGraphStreamErrorStopped) OnGraphStreamErrorStopped(this, p1, static_cast<ULONG>(p2));
      break;
    case EC_STREAM_ERROR_STILLPLAYING:
      if (OnGraphStreamErrorStillPlaying) OnGraphStreamErrorStillPlaying(this, p1, static_cast<ULONG>(p2));
      break;
    case EC_ERROR_STILLPLAYING:
      if (OnGraphErrorStillPlaying) OnGraphErrorStillPlaying(this, p1);
      break;
    case EC_PALETTE_CHANGED:
      Notify(OnGraphPaletteChanged, this);
      break;
    case EC_VIDEO_SIZE_CHANGED:
      // Both sizes share one parameter, width in the low word and height in the high word:
      // 0x00F00140 gives 320 by 240.
      if (OnGraphVideoSizeChanged)
        OnGraphVideoSizeChanged(this, static_cast<WORD>(p1 & 0xFFFF), static_cast<WORD>((p1 >> 16) & 0xFFFF));
      break;
    case EC_QUALITY_CHANGE:
      Notify(OnGraphQualityChange, this);
      break;
    case EC_CLOCK_CHANGED:
      Notify(OnGraphClockChanged, this);
      break;
    case EC_PAUSED:
      if (OnGraphPaused) OnGraphPaused(this, p1);
      break;
    case EC_OPENING_FILE:
      if (OnGraphOpeningFile) OnGraphOpeningFile(this, p1 == 1);
      break;
    case EC_BUFFERING_DATA:
      if (OnGraphBufferingData) OnGraphBufferingData(this, p1 == 1);
      break;
    case EC_FULLSCREEN_LOST:
      if (OnGraphFullscreenLost) OnGraphFullscreenLost(this, reinterpret_cast<IBaseFilter*>(param2));
      break;
    case EC_OLE_EVENT:
      if (OnGraphOleEvent) OnGraphOleEvent(this, BstrText(param1), BstrText(param2));
      break;
    case EC_STREAM_CONTROL_STOPPED:
      if (OnGraphStreamControlStopped)
        OnGraphStreamControlStopped(this, reinterpret_cast<IPin*>(param1), static_cast<ULONG>(p2));
      break;
    case EC_STREAM_CONTROL_STARTED:
      if (OnGraphStreamControlStarted)
        OnGraphStreamControlStarted(this, reinterpret_cast<IPin*>(param1), static_cast<ULONG>(p2));
      break;
    case EC_END_OF_SEGMENT:
      if (OnGraphEndOfSegment) {
        // A sender that gives no time reports 0 rather than being read through null.
        const auto* time = reinterpret_cast<const REFERENCE_TIME*>(param1);
        OnGraphEndOfSegment(this, time ? *time : 0, static_cast<ULONG>(p2));
      }
      break;
    case EC_DEVICE_LOST:
      if (OnGraphDeviceLost) OnGraphDeviceLost(this, reinterpret_cast<IUnknown*>(param1), p2 == 1);
      break;
    case EC_STEP_COMPLETE:
      Notify(OnGraphStepComplete, this);
      break;
    case EC_TIMECODE_AVAILABLE:
      if (OnGraphTimeCodeAvailable)
        OnGraphTimeCodeAvailable(this, reinterpret_cast<IBaseFilter*>(param1), static_cast<ULONG>(p2));
      break;
    case EC_EXTDEVICE_MODE_CHANGE:
      if (OnGraphEXTDeviceModeChange)
        OnGraphEXTDeviceModeChange(this, static_cast<ULONG>(p1), static_cast<ULONG>(p2));
      break;
    case EC_GRAPH_CHANGED:
      Notify(OnGraphChanged, this);
      break;
    case EC_CLOCK_UNSET:
      Notify(OnGraphClockUnset, this);
      break;
    case EC_VMR_RENDERDEVICE_SET:
      if (OnGraphVMRRenderDevice) OnGraphVMRRenderDevice(this, p1);
      break;
    case EC_SNDDEV_IN_ERROR:
      if (OnGraphSNDDevInError)
        OnGraphSNDDevInError(this, static_cast<_tagSND_DEVICE_ERROR>(p1), static_cast<ULONG>(p2));
      break;
    case EC_SNDDEV_OUT_ERROR:
      if (OnGraphSNDDevOutError)
        OnGraphSNDDevOutError(this, static_cast<_tagSND_DEVICE_ERROR>(p1), static_cast<ULONG>(p2));
      break;
    default:
      // Codes unknown to DvdEvent as well are dropped there; receivers and OnDSEvent have already
      // seen them.
      DvdEvent(event, param1, param2);
      break;
  }
}

void TFilterGraph::DvdEvent(LONG event, LONG_PTR param1, LONG_PTR param2) {
  const LONG p1 = static_cast<LONG>(param1), p2 = static_cast<LONG>(param2);
  switch (event) {
    case EC_DVD_DOMAIN_CHANGE: {
      // The table order follows the domain numbers, which start at 1, so p1 = 4 picks index 3,
      // OnDVDDomainTitle. Values outside 1 to 5 are ignored.
      const TNotifyEvent* domains[] = {&OnDVDDomainFirstPlay, &OnDVDDomainVideoManagerMenu,
                                       &OnDVDDomainVideoTitleSetMenu, &OnDVDDomainTitle, &OnDVDDomainStop};
      if (p1 >= 1 && p1 <= 5) Notify(*domains[p1 - 1], this);
      break;
    }
    case EC_DVD_TITLE_CHANGE:
      if (OnDVDTitleChange) OnDVDTitleChange(this, p1);
      break;
    case EC_DVD_CHAPTER_START:
      if (OnDVDChapterStart) OnDVDChapterStart(this, p1);
      break;
    case EC_DVD_AUDIO_STREAM_CHANGE:
    case EC_DVD_SUBPICTURE_STREAM_CHANGE:
      StreamLanguage(event, p1);
      break;
    case EC_DVD_ANGLE_CHANGE:
      if (OnDVDAngleChange) OnDVDAngleChange(this, p1, p2);
      break;
    case EC_DVD_BUTTON_CHANGE:
      if (OnDVDButtonChange) OnDVDButtonChange(this, p1, p2);
      break;
    case EC_DVD_VALID_UOPS_CHANGE:
      if (OnDVDValidUOPSChange) OnDVDValidUOPSChange(this, p1);
      break;
    case EC_DVD_STILL_ON:
      if (OnDVDStillOn) OnDVDStillOn(this, p1 == 1, p2);
      break;
    case EC_DVD_STILL_OFF:
      Notify(OnDVDStillOff, this);
      break;
    case EC_DVD_CURRENT_TIME:
      if (OnDVDCurrentTime) {
        const tagDVD_TIMECODE t = IntToTimeCode(p1);
        // Codes other than 1 and 3 give a rate of 0, which a handler must not divide by.
        const LONG frate = t.FrameRateCode == 1 ? 25 : (t.FrameRateCode == 3 ? 30 : 0);
        // Each field arrives as separate tens and ones digits: Minutes10 = 4 and Minutes1 = 7 give
        // 47.
        OnDVDCurrentTime(this, t.Hours1 + 10 * t.Hours10, t.Minutes1 + 10 * t.Minutes10,
                         t.Seconds1 + 10 * t.Seconds10, t.Frames1 + 10 * t.Frames10, frate);
      }
      break;
    case EC_DVD_ERROR: {
      const TNotifyEvent* errors[] = {&OnDVDErrorUnexpected,
                                      &OnDVDErrorCopyProtectFail,
                                      &OnDVDErrorInvalidDVD1_0Disc,
                                      &OnDVDErrorInvalidDiscRegion,
                                      &OnDVDErrorLowParentalLevel,
                                      &OnDVDErrorMacrovisionFail,
                                      &OnDVDErrorIncompatibleSystemAndDecoderRegions,
                                      &OnDVDErrorIncompatibleDiscAndDecoderRegions};
      // Error codes also count from 1 in table order, so p1 = 4 picks OnDVDErrorInvalidDiscRegion;
      // the upper bound has to match the table's length.
      if (p1 >= 1 && p1 <= 8) Notify(*errors[p1 - 1], this);
      break;
    }
    case EC_DVD_WARNING: {
      const TNotifyEvent* warnings[] = {&OnDVDWarningInvalidDVD1_0Disc, &OnDVDWarningFormatNotSupported,
                                        &OnDVDWarningIllegalNavCommand, &OnDVDWarningOpen,
                                        &OnDVDWarningSeek,             &OnDVDWarningRead};
      if (p1 >= 1 && p1 <= 6) Notify(*warnings[p1 - 1], this);
      break;
    }
    case EC_DVD_CHAPTER_AUTOSTOP:
      Notify(OnDVDChapterAutoStop, this);
      break;
    case EC_DVD_NO_FP_PGC:
      Notify(OnDVDNoFP_PGC, this);
      break;
    case EC_DVD_PLAYBACK_RATE_CHANGE:
      // The rate is sent times 10000: 20000 gives 2.0 and -5000 gives -0.5.
      if (OnDVDPlaybackRateChange) OnDVDPlaybackRateChange(this, static_cast<float>(p1 / 10000.0));
      break;
    case EC_DVD_PARENTAL_LEVEL_CHANGE:
      if (OnDVDParentalLevelChange) OnDVDParentalLevelChange(this, p1);
      break;
    case EC_DVD_PLAYBACK_STOPPED:
      Notify(OnDVDPlaybackStopped, this);
      break;
    case EC_DVD_ANGLES_AVAILABLE:
      if (OnDVDAnglesAvailable) OnDVDAnglesAvailable(this, p1 == 1);
      break;
    case EC_DVD_PLAYPERIOD_AUTOSTOP:
      Notify(OnDVDPlayPeriodAutoStop, this);
      break;
    case EC_DVD_BUTTON_AUTO_ACTIVATED:
      if (OnDVDButtonAutoActivated) OnDVDButtonAutoActivated(this, static_cast<ULONG>(p1));
      break;
    case EC_DVD_CMD_START:
      if (OnDVDCMDStart) OnDVDCMDStart(this, static_cast<ULONG>(p1));
      break;
    case EC_DVD_CMD_END:
      if (OnDVDCMDEnd) OnDVDCMDEnd(this, static_cast<ULONG>(p1));
      break;
    case EC_DVD_DISC_EJECTED:
      Notify(OnDVDDiscEjected, this);
      break;
    case EC_DVD_DISC_INSERTED:
      Notify(OnDVDDiscInserted, this);
      break;
    case EC_DVD_CURRENT_HMSF_TIME:
      if (OnDVDCurrentHMSFTime) {
        // The record travels in the low four bytes of Param1, hours first.
        const DWORD packed = static_cast<DWORD>(p1);
        DVD_HMSF_TIMECODE hmsf;
        // Copying bytes keeps the memory order: on a little-endian machine p1 = 0x00051E01 holds
        // 01, 1E, 05, 00, that is 1 hour, 30 minutes, 5 seconds and frame 0. The record must not
        // be larger than packed.
        std::memcpy(&hmsf, &packed, sizeof hmsf);
        const tagDVD_TIMECODE timeCode = IntToTimeCode(p2);
        OnDVDCurrentHMSFTime(this, hmsf, timeCode);
      }
      break;
    case EC_DVD_KARAOKE_MODE:
      if (OnDVDKaraokeMode) OnDVDKaraokeMode(this, p1 != 0);
      break;
    default:
      break;
  }
}

void TFilterGraph::StreamLanguage(LONG event, LONG stream) {
  const bool audio = event == EC_DVD_AUDIO_STREAM_CHANGE;
  if (audio ? !OnDVDAudioStreamChange : !OnDVDSubpictureStreamChange) return;
  ComPtr<IDvdInfo2> info = Query<IDvdInfo2>();
  // Without DVD information no callback is made, whereas a stream that merely lacks a language is
  // still reported.
  if (!info) return;
  // A stream without a language is reported with locale 0 and an empty name.
  LCID lcid = 0;
  const HRESULT hr = audio ? info->GetAudioLanguage(static_cast<ULONG>(stream), &lcid)
                           : info->GetSubpictureLanguage(static_cast<ULONG>(stream), &lcid);
  std::string lang;
  if (SUCCEEDED(hr)) {
    char buffer[260] = {};
    // If the system cannot name the locale, lang stays empty while lcid keeps its value.
    if (GetLocaleInfoA(lcid, LOCALE_SENGLANGUAGE, buffer, sizeof buffer) > 0) lang = buffer;
  } else {
    lcid = 0;
  }
  if (audio)
    OnDVDAudioStreamChange(this, stream, static_cast<LONG>(lcid), lang);
  else
    OnDVDSubpictureStreamChange(this, stream, static_cast<LONG>(lcid), lang);
}

// --- Site callbacks -----------------------------------------------------------------

HRESULT TFilterGraph::SiteCallback(const std::function<bool()>& callback, HRESULT fallback) {
  // Handlers answer yes or no: true becomes S_OK and false E_FAIL. An exception goes to the
  // application instead of crossing into the graph, and the caller's fallback is the answer.
  try {
    return callback() ? S_OK : E_FAIL;
  } catch (...) {
    Application->HandleException(this);
    return fallback;
  }
}

// Asks the application whether the graph builder may use the filter the moniker stands for. A
// missing handler counts as consent, and so does one that throws.
HRESULT TFilterGraph::SelectedFilter(IMoniker* moniker) {
  if (!OnSelectedFilter) return S_OK;
  // A moniker without a readable bag is reported with GUID_NULL and an empty name.
  GUID classId = GUID_NULL;
  std::u16string name;
  ComPtr<IPropertyBag> bag;
  if (moniker && SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut())) && bag) {
    VARIANT value;
    VariantInit(&value);
    // The class id is stored as text. If it does not parse, classId is reset, since the conversion
    // may have written part of it.
    if (SUCCEEDED(bag->Read(u"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
        !kinetra::GuidFromString(kinetra::Utf16ToUtf8(BstrText(reinterpret_cast<LONG_PTR>(value.bstrVal))),
                                 &classId))
      classId = GUID_NULL;
    VariantClear(&value);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR)
      name = BstrText(reinterpret_cast<LONG_PTR>(value.bstrVal));
    VariantClear(&value);
  }
  return SiteCallback([&] { return OnSelectedFilter(moniker, name, classId); }, S_OK);
}

HRESULT TFilterGraph::CreatedFilter(IBaseFilter* filter) {
  if (!OnCreatedFilter) return S_OK;
  GUID classId = GUID_NULL;
  if (filter) filter->GetClassID(&classId);
  return SiteCallback([&] { return OnCreatedFilter(filter, classId); }, S_OK);
}

// Walks from the pin to its filter, to the graph, to the service provider, and so to the
// component. A break anywhere in this chain gives S_FALSE, which tells the graph that the pin was
// not handled.
HRESULT TFilterGraph::UnableToRender(IPin* pin) {
  // The component is found through the pin's graph, whose site it is.
  if (!pin) return S_FALSE;
  PIN_INFO pinInfo{};
  if (pin->QueryPinInfo(&pinInfo) != S_OK || !pinInfo.pFilter) {
    if (pinInfo.pFilter) pinInfo.pFilter->Release();
    return S_FALSE;
  }
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo returned a counted reference, which Attach takes over without adding another; the
  // graph from QueryFilterInfo below is handled alike.
  filter.Attach(pinInfo.pFilter);
  FILTER_INFO filterInfo{};
  if (filter->QueryFilterInfo(&filterInfo) != S_OK || !filterInfo.pGraph) {
    if (filterInfo.pGraph) filterInfo.pGraph->Release();
    return S_FALSE;
  }
  ComPtr<IFilterGraph> graph;
  graph.Attach(filterInfo.pGraph);
  ComPtr<IServiceProvider> provider = graph.As<IServiceProvider>();
  if (!provider) return S_FALSE;
  void* found = nullptr;
  if (provider->QueryService(IID_TFilterGraph, IID_TFilterGraph, &found) != S_OK || !found) return S_FALSE;
  // The cast needs a provider in the same process that answers this id with a TFilterGraph pointer
  // rather than a COM interface.
  TFilterGraph* owner = static_cast<TFilterGraph*>(found);
  if (!owner->OnUnableToRender) return S_FALSE;
  const HRESULT hr = owner->SiteCallback([&] { return owner->OnUnableToRender(pin); }, S_FALSE);
  // A refusal comes back from SiteCallback as E_FAIL and is turned into S_FALSE here.
  return hr == S_OK ? S_OK : S_FALSE;
}
