/*
 * An in-place video filter that draws DVD subpictures on the pictures passing through it. The
 * subpicture pin joins samples into whole units, which are decoded, given absolute times and
 * queued; each video picture is copied and then drawn on with the unit due at its time. While the
 * video rests on a still, a new unit, highlight or display state sends the copied picture out
 * again with the new drawing. FMixLock guards the queue, colour table, highlight and display
 * flags. Where both locks are needed, ReceiveLock is taken before FMixLock.
 */
#include "filters/DvdSubpictureMixer.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "dshow/DvdIf.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "filters/RendererWindowParts.h"

namespace kinetra::filters {
namespace {

constexpr DWORD kYuy2 = 0x32595559;
// A unit larger than this is damage (a unit's size field has 16 bits).
constexpr size_t kMaxUnit = 0xFFFF;
// Units kept for pictures still to come; older ones have been replaced.
constexpr size_t kMaxUnits = 8;

struct Layout {
  TMixPixels pixels;
  LONG width, height;
  bool bottomUp;
  size_t stride;
};

// Writes the layout only on success, so a refused type leaves the caller's value alone.
bool LayoutOf(const AM_MEDIA_TYPE* mt, Layout* layout) {
  VIDEOINFOHEADER vih;
  if (!mt || mt->majortype != MEDIATYPE_Video || !VideoInfoOf(mt, &vih)) return false;
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  Layout l{TMixPixels::Rgb32, h.biWidth, std::abs(h.biHeight), h.biHeight > 0, 0};
  if (mt->subtype == MEDIASUBTYPE_RGB32 && h.biCompression == BI_RGB && h.biBitCount == 32) {
    l.pixels = TMixPixels::Rgb32;
  } else if (mt->subtype == MEDIASUBTYPE_RGB24 && h.biCompression == BI_RGB && h.biBitCount == 24) {
    // RGB may have either sign of height, but YUY2 only a positive one, and it is stored top-down
    // regardless.
    l.pixels = TMixPixels::Rgb24;
  } else if (mt->subtype == MEDIASUBTYPE_YUY2 && h.biCompression == kYuy2 && h.biBitCount == 16 && h.biHeight > 0) {
    l.pixels = TMixPixels::Yuy2;
    l.bottomUp = false;
  } else {
    return false;
  }
  // Lines are padded to 4 bytes: an RGB24 line of 5 pixels takes 15 bytes and has a stride of 16.
  // For YUY2 of odd width the padding also holds the last pair's second half.
  l.stride = (static_cast<size_t>(l.width) * h.biBitCount / 8 + 3) & ~size_t{3};
  *layout = l;
  return true;
}

}  // namespace

// --- subpicture pin ---

TSubpictureInputPin::TSubpictureInputPin(TDvdSubpictureMixer* mixer, HRESULT* hr)
    : TBCBaseInputPin("DVD subpicture input", mixer, mixer->FcsFilter, hr, u"SubPicture"), FMixer(mixer) {}

// The sink is offered on this pin, so the navigator can query the pin it is connected to.
HRESULT TSubpictureInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IidOf<IDvdSubpictureSink>()) return GetInterface(static_cast<IDvdSubpictureSink*>(this), ppv);
  return TBCBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TSubpictureInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  // Only the subtype is compared; the major type is left open.
  return mediaType->subtype == MEDIASUBTYPE_DVD_SUBPICTURE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Collects samples until the size in the unit's first two bytes is reached. Unusable samples still
// return S_OK, so that one damaged unit doesn't stop the stream.
HRESULT TSubpictureInputPin::Receive(IMediaSample* sample) {
  if (const HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || length <= 0) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = sample->GetTime(&start, &stop) == S_OK;
  // A unit begins where the previous one ended; its first sample carries its time.
  if (sample->IsDiscontinuity() == S_OK) FUnit.clear();
  if (FUnit.empty()) FUnitTime = timed ? start : -1;
  FUnit.insert(FUnit.end(), data, data + length);
  if (FUnit.size() < 2) return S_OK;
  const size_t size = static_cast<size_t>(FUnit[0] << 8 | FUnit[1]);
  // The unit's header alone takes 4 bytes, so a smaller size can't be right.
  if (FUnit.size() > kMaxUnit || size < 4) {
    FUnit.clear();
  } else if (FUnit.size() >= size) {
    // Bytes after the unit's size are discarded with it; the next unit has to begin in a new
    // sample.
    FMixer->AddUnit(FUnit.data(), size, FUnitTime);
    FUnit.clear();
  }
  return S_OK;
}

HRESULT TSubpictureInputPin::BeginFlush() {
  // Samples are refused before the queue is emptied; in the reverse order a unit could arrive in
  // between and outlive the flush.
  const HRESULT hr = TBCBaseInputPin::BeginFlush();
  FMixer->DropUnits();
  return hr;
}

HRESULT TSubpictureInputPin::EndFlush() {
  // The partial unit goes before the base class lets samples in again, so data from before the
  // flush can't be joined to data after it.
  FUnit.clear();
  FUnitTime = -1;
  return TBCBaseInputPin::EndFlush();
}

HRESULT TSubpictureInputPin::SetPalette(const DWORD* entries) {
  if (!entries) return E_POINTER;
  FMixer->SetPalette(entries);
  return S_OK;
}

HRESULT TSubpictureInputPin::SetHighlight(const DvdHighlight* highlight) {
  if (!highlight) return E_POINTER;
  FMixer->SetHighlight(*highlight);
  return S_OK;
}

HRESULT TSubpictureInputPin::SetDisplay(BOOL shown, BOOL still) {
  FMixer->SetDisplay(shown != FALSE, still != FALSE);
  return S_OK;
}

// --- mixer ---

TDvdSubpictureMixer::TDvdSubpictureMixer(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransInPlaceFilter(factory, controller) {
  HRESULT hr = S_OK;
  FSubpicture = std::make_unique<TSubpictureInputPin>(this, &hr);
}

TDvdSubpictureMixer::~TDvdSubpictureMixer() = default;

TBCBasePin* TDvdSubpictureMixer::GetPin(int index) {
  // Pins 0 and 1 are the base class's video input and output.
  if (index == 2) return FSubpicture.get();
  return index == 0 || index == 1 ? TBCTransInPlaceFilter::GetPin(index) : nullptr;
}

HRESULT TDvdSubpictureMixer::FindPin(LPCWSTR id, IPin** pin) {
  if (pin && id && std::u16string_view(id) == u"SubPicture") {
    // The caller receives a reference of its own and must release it.
    FSubpicture->AddRef();
    *pin = FSubpicture.get();
    return S_OK;
  }
  return TBCTransInPlaceFilter::FindPin(id, pin);
}

HRESULT TDvdSubpictureMixer::CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) {
  Layout layout;
  return LayoutOf(mediaType, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Keeps the input layout for TransformInPlace and ShowChange. The output type is ignored, as the
// picture is changed in place.
HRESULT TDvdSubpictureMixer::SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* mediaType) {
  Layout layout;
  if (direction == PINDIR_INPUT && LayoutOf(mediaType, &layout)) {
    FHaveFormat = true;
    FPixels = layout.pixels;
    FWidth = layout.width;
    FHeight = layout.height;
    FBottomUp = layout.bottomUp;
    FStride = layout.stride;
  }
  return S_OK;
}

HRESULT TDvdSubpictureMixer::StopStreaming() {
  // An empty last picture keeps ShowChange from sending an old one after a restart.
  FLastPicture.clear();
  FLastTime = -1;
  DropUnits();
  return S_OK;
}

HRESULT TDvdSubpictureMixer::TransformInPlace(IMediaSample* sample) {
  AM_MEDIA_TYPE* changed = nullptr;
  // A format change travels with the first sample that uses it, so it must be taken over before
  // the size is computed. The returned type belongs to the caller, hence both frees.
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    SetMediaType(PINDIR_INPUT, changed);
    FreeMediaTypeContents(*changed);
    CoTaskMemFree(changed);
  }
  BYTE* data = nullptr;
  if (!FHaveFormat || FAILED(sample->GetPointer(&data))) return S_OK;
  const size_t size = FStride * static_cast<size_t>(FHeight);
  // A sample shorter than the layout needs passes through undrawn, since copying it would read
  // past its data.
  if (static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)) < size) return S_OK;
  // The copy is taken before drawing; otherwise each redraw on a still would add to the subpicture
  // already there.
  FLastPicture.assign(data, data + size);
  REFERENCE_TIME start = 0, stop = 0;
  FLastTime = sample->GetTime(&start, &stop) == S_OK ? start : -1;
  Compose({FPixels, FWidth, FHeight, FBottomUp, data, FStride}, FLastTime);
  return S_OK;
}

void TDvdSubpictureMixer::Compose(const DvdPicture& picture, REFERENCE_TIME time) {
  std::lock_guard lock(FMixLock);
  // The newest unit that has started by `time` shows until its stop.
  const Shown* showing = nullptr;
  // Units lie in order of arrival and the last match wins. With A from 0 without a stop and B from
  // 100 to 200, time 250 still picks B, which has ended, so nothing is drawn and A doesn't return.
  // A picture without a time takes the newest unit and ignores its stop.
  for (const Shown& s : FUnits)
    if (time < 0 || s.start <= time) showing = &s;
  if (!showing || (time >= 0 && showing->stop >= 0 && time >= showing->stop)) return;
  if (!showing->unit.forced && !FShown) return;
  // The highlight's colours are looked up in the present table at each drawing, while the unit's
  // own were fixed in AddUnit.
  const auto highlighted = FHighlight.active ? ColoursOf(FPalette.data(), static_cast<uint16_t>(FHighlight.colours >> 16),
                                                         static_cast<uint16_t>(FHighlight.colours))
                                             : showing->colours;
  DrawSubpicture(showing->unit, showing->colours, FHighlight, highlighted, picture);
}

void TDvdSubpictureMixer::AddUnit(const uint8_t* data, size_t size, REFERENCE_TIME time) {
  DvdSubpictureUnit unit;
  // Decoding happens before the lock is taken, so drawing needn't wait for it.
  if (!DecodeSubpictureUnit(data, size, &unit)) return;
  {
    std::lock_guard lock(FMixLock);
    // A unit without a time stamp counts from 0. A missing stop stays -1 and isn't added to the
    // base.
    const REFERENCE_TIME base = time < 0 ? 0 : time;
    const REFERENCE_TIME start = base + unit.start, stop = unit.stop < 0 ? -1 : base + unit.stop;
    const auto colours = ColoursOf(FPalette.data(), unit.colours, unit.contrasts);
    FUnits.push_back({start, stop, std::move(unit), colours});
    if (FUnits.size() > kMaxUnits) FUnits.pop_front();
  }
  // Called after the lock's scope has ended, because ShowChange takes ReceiveLock first.
  ShowChange();
}

void TDvdSubpictureMixer::DropUnits() {
  std::lock_guard lock(FMixLock);
  FUnits.clear();
}

// Units already queued keep their colours; the new table applies to later units and to the
// highlight.
void TDvdSubpictureMixer::SetPalette(const DWORD* entries) {
  std::lock_guard lock(FMixLock);
  std::copy(entries, entries + 16, FPalette.begin());
}

void TDvdSubpictureMixer::SetHighlight(const DvdHighlight& highlight) {
  {
    std::lock_guard lock(FMixLock);
    FHighlight = highlight;
  }
  ShowChange();
}

void TDvdSubpictureMixer::SetDisplay(bool shown, bool still) {
  {
    std::lock_guard lock(FMixLock);
    FShown = shown;
    FStill = still;
  }
  ShowChange();
}

// Redraws the last picture and sends it downstream, but only on a still: in moving video the next
// picture shows the change anyway.
void TDvdSubpictureMixer::ShowChange() {
  {
    std::lock_guard lock(FMixLock);
    if (!FStill) return;
  }
  TBCAutoLock lock(ReceiveLock());
  if (IsStopped() || FLastPicture.empty() || !OutputPin()->IsConnected() || InputPin()->IsFlushing()) return;
  ComPtr<IMediaSample> sample;
  // A fresh buffer is needed, as the one the still came in has already gone downstream.
  if (FAILED(OutputPin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(FLastPicture.size())) return;
  std::memcpy(data, FLastPicture.data(), FLastPicture.size());
  sample->SetActualDataLength(static_cast<LONG>(FLastPicture.size()));
  // Without a time the renderer shows the sample at once instead of waiting for a time already
  // past.
  sample->SetTime(nullptr, nullptr);
  sample->SetSyncPoint(TRUE);
  // Buffers are reused, so a format change left from earlier use is cleared.
  sample->SetMediaType(nullptr);
  // The still's own time selects the unit, just as when it first passed through.
  Compose({FPixels, FWidth, FHeight, FBottomUp, data, FStride}, FLastTime);
  OutputPin()->Deliver(sample.Get());
}

namespace {
// GUID_NULL stands for any subtype; CheckInputMediaType makes the real choice.
const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kSubpictureType = {&MEDIATYPE_Video, &MEDIASUBTYPE_DVD_SUBPICTURE};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"SubPicture"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kSubpictureType},
};
// With MERIT_DO_NOT_USE automatic graph building passes the filter over, so it has to be added
// explicitly. The pin count must match kPins.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TDvdSubpictureMixer>, "DVD Subpicture Mixer", CLSID_DvdSubpictureMixer,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 3, kPins);
}  // namespace

}  // namespace kinetra::filters
