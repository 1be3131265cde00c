// The capture pages (Format, Source, Display) and the capture dialogs of the test camera
// (see FilterPages.h).
#include <charconv>
#include <cmath>
#include <vector>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "filters/FilterPages.h"
#include "vcl/SysUtils.h"

namespace kinetra::filters {

namespace {

// The stream configuration of the filter's first pin that has one.
ComPtr<IAMStreamConfig> StreamConfigOf(IUnknown* object) {
  ComPtr<IBaseFilter> filter;
  // A null object, an object that is no filter and a filter whose pins offer no configuration all
  // give null, so the pages have one case to test.
  if (!object || FAILED(object->QueryInterface(IID_IBaseFilter, filter.AsOut()))) return nullptr;
  TPinList pins(filter.Get());
  for (int i = 0; i < pins.GetCount(); ++i) {
    ComPtr<IAMStreamConfig> config;
    if (SUCCEEDED(pins.GetPin(i)->QueryInterface(IID_IAMStreamConfig, config.AsOut()))) return config;
  }
  return nullptr;
}

// GetFormat hands over a record the caller must free, so it goes straight into an owning pointer.
// Null covers a missing configuration as well as a failed call.
TMediaTypePtr CurrentFormat(IAMStreamConfig* config) {
  AM_MEDIA_TYPE* mt = nullptr;
  if (!config || FAILED(config->GetFormat(&mt))) return nullptr;
  return TMediaTypePtr(mt);
}

// Type, length and pointer are checked before the cast. The result points into mt's format block:
// it lasts only as long as that block, and a write through it changes mt.
VIDEOINFOHEADER* VideoInfoOf(AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat) return nullptr;
  return reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
}

// Frames per second as the pages show them: whole numbers plain, others with two decimals.
std::string RateText(REFERENCE_TIME interval) {
  if (interval <= 0) return "";
  // The interval is in 100 ns units: 333333 gives 30.00003, near enough to 30 to show "30", while
  // 333667 shows "29.97".
  const double fps = 1e7 / double(interval);
  const double whole = std::round(fps);
  return std::fabs(fps - whole) < 0.005 ? IntToStr(static_cast<int64_t>(whole)) : Format("%.2f", fps);
}

// The whole text as a decimal number.
bool ParseNumber(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  // from_chars ignores the locale and skips no leading blanks. Comparing at with end rejects
  // trailing text such as "25 fps"; empty text fails through the error code.
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end;
}

// ---- Format: the stream's capabilities ----

class TStreamFormatPage final : public TSettingsPage {
  KINETRA_CLASS(TStreamFormatPage, TSettingsPage)

 public:
  explicit TStreamFormatPage(TComponent* owner)
      : TSettingsPage(owner, "Format"), FFormats(AddCombo("Formats", "Format:")) {
    FFormats.FCombo->SetDropDownCount(12);
  }

  HRESULT OnConnect(IUnknown* object) override {
    FConfig = StreamConfigOf(object);
    if (!FConfig) return E_NOINTERFACE;
    int count = 0, size = 0;
    HRESULT hr = FConfig->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr)) return hr;
    // GetStreamCaps fills a structure whose size the stream itself reports. The extra byte keeps
    // the buffer non-empty at size 0; what is written there is not used.
    std::vector<BYTE> caps(static_cast<size_t>(std::max(size, 0)) + 1);
    FFilling = true;
    FFormats.Clear();
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      // The test is for S_OK exactly, because GetStreamCaps reports an index past the end with
      // S_FALSE, which SUCCEEDED would accept.
      if (FConfig->GetStreamCaps(i, &mt, caps.data()) == S_OK && mt) FFormats.Add(mt);
    }
    if (const TMediaTypePtr current = CurrentFormat(FConfig.Get())) FFormats.Select(*current);
    FFilling = false;
    return S_OK;
  }

  HRESULT OnDisconnect() override {
    FConfig = nullptr;
    FFormats.Clear();
    return S_OK;
  }

  // Sets the chosen format, at the stream's present frame rate.
  HRESULT OnApplyChanges() override {
    if (!FConfig || !FFormats.Chosen()) return E_INVALIDARG;
    // Works on a copy, so that writing the frame rate below leaves the list's entry as it was.
    AM_MEDIA_TYPE chosen{};
    CopyMediaType(&chosen, FFormats.Chosen());
    const TMediaTypePtr current = CurrentFormat(FConfig.Get());
    VIDEOINFOHEADER* to = VideoInfoOf(chosen);
    VIDEOINFOHEADER* from = current ? VideoInfoOf(*current) : nullptr;
    // Both formats must be FORMAT_VideoInfo, else the chosen one keeps its own interval. Choosing
    // an entry listed at 333333 while the stream runs at 400000 sends 400000, so 25 frames per
    // second stay.
    if (to && from) to->AvgTimePerFrame = from->AvgTimePerFrame;
    const HRESULT hr = FConfig->SetFormat(&chosen);
    FreeMediaType(&chosen);
    return hr;
  }

 private:
  TFormatChoice FFormats;
  ComPtr<IAMStreamConfig> FConfig;
};

// ---- Source: the frame rate of the stream's video format ----

class TCaptureSourcePage final : public TSettingsPage {
  KINETRA_CLASS(TCaptureSourcePage, TSettingsPage)

 public:
  explicit TCaptureSourcePage(TComponent* owner)
      : TSettingsPage(owner, "Source"), FRate(AddEdit("Rate", "Frames per second:")) {}

  HRESULT OnConnect(IUnknown* object) override {
    FConfig = StreamConfigOf(object);
    // CurrentFormat accepts a null configuration, so a missing one and a format other than
    // FORMAT_VideoInfo both end in E_NOINTERFACE.
    const TMediaTypePtr current = CurrentFormat(FConfig.Get());
    const VIDEOINFOHEADER* vih = current ? VideoInfoOf(*current) : nullptr;
    if (!vih) return E_NOINTERFACE;
    FFilling = true;
    FRate->SetText(RateText(vih->AvgTimePerFrame));
    FFilling = false;
    return S_OK;
  }

  HRESULT OnDisconnect() override {
    FConfig = nullptr;
    return S_OK;
  }

  // The present format at the rate typed: E_INVALIDARG unless it is a number from 1 to
  // 1000; the stream refuses rates it cannot deliver.
  HRESULT OnApplyChanges() override {
    double fps = 0;
    // The range is tested as a negated "inside" so that NaN, which from_chars reads from "nan", is
    // refused too; testing for "outside" would let it pass.
    if (!ParseNumber(FRate->GetText(), &fps) || !(fps >= 1 && fps <= 1000)) return E_INVALIDARG;
    // The format is read afresh, not kept from OnConnect, so a picture size set in the meantime is
    // not undone here.
    const TMediaTypePtr current = CurrentFormat(FConfig.Get());
    VIDEOINFOHEADER* vih = current ? VideoInfoOf(*current) : nullptr;
    if (!vih) return E_UNEXPECTED;
    // 25 gives 400000 and 29.97 gives 333667. The range check above keeps the interval between
    // 10000 and 10000000.
    vih->AvgTimePerFrame = std::llround(1e7 / fps);
    return FConfig->SetFormat(current.get());
  }

 private:
  TEdit* FRate;
  ComPtr<IAMStreamConfig> FConfig;
};

// ---- Display: what the stream delivers now ----

class TCaptureDisplayPage final : public TSettingsPage {
  KINETRA_CLASS(TCaptureDisplayPage, TSettingsPage)

 public:
  explicit TCaptureDisplayPage(TComponent* owner)
      : TSettingsPage(owner, "Display"),
        FPicture(AddLabel("Picture", "Picture:")),
        FRate(AddLabel("Rate", "Frames per second:")),
        FBitRate(AddLabel("BitRate", "Bit rate:")),
        FState(AddLabel("State", "State:")) {}

  HRESULT OnConnect(IUnknown* object) override {
    // The labels are a snapshot taken on connecting; the page keeps no pointer to the stream. The
    // temporary configuration lives until the end of this statement, long enough for the call.
    const TMediaTypePtr current = CurrentFormat(StreamConfigOf(object).Get());
    const VIDEOINFOHEADER* vih = current ? VideoInfoOf(*current) : nullptr;
    if (!vih) return E_NOINTERFACE;
    FPicture->SetCaption(DescribeMediaType(*current));
    FRate->SetCaption(RateText(vih->AvgTimePerFrame));
    FBitRate->SetCaption(IntToStr(vih->dwBitRate / 1000) + " Kbit/s");
    ComPtr<IBaseFilter> filter;
    FILTER_STATE state = State_Stopped;
    // The timeout of 0 asks for the state without waiting for a change in progress. object cannot
    // be null here, since no format would have been found above.
    if (SUCCEEDED(object->QueryInterface(IID_IBaseFilter, filter.AsOut()))) filter->GetState(0, &state);
    FState->SetCaption(state == State_Running ? "capturing" : state == State_Paused ? "paused" : "stopped");
    return S_OK;
  }

 private:
  TLabel* FPicture;
  TLabel* FRate;
  TLabel* FBitRate;
  TLabel* FState;
};

// The factories are created with the file's static objects. Each ties a page to the CLSID under
// which kDialogs refers to it, so the two tables must name the same CLSIDs.
const TBCClassFactory* const kStreamFormatPage =
    new TBCClassFactory(CreatePropertyPage<TStreamFormatPage>, CLSID_KinetraStreamFormatPage);
const TBCClassFactory* const kCaptureSourcePage =
    new TBCClassFactory(CreatePropertyPage<TCaptureSourcePage>, CLSID_KinetraCaptureSourcePage);
const TBCClassFactory* const kCaptureDisplayPage =
    new TBCClassFactory(CreatePropertyPage<TCaptureDisplayPage>, CLSID_KinetraCaptureDisplayPage);

struct TDialog {
  int code;
  const CLSID* page;
  const char16_t* caption;
};

constexpr TDialog kDialogs[] = {
    {VfwCaptureDialog_Source, &CLSID_KinetraCaptureSourcePage, u"Video Source"},
    {VfwCaptureDialog_Format, &CLSID_KinetraStreamFormatPage, u"Video Format"},
    {VfwCaptureDialog_Display, &CLSID_KinetraCaptureDisplayPage, u"Video Display"},
};

// Null means an unknown code, which HasDialog reports as S_FALSE and ShowDialog as E_INVALIDARG.
const TDialog* FindDialog(int code) {
  for (const TDialog& d : kDialogs)
    if (d.code == code) return &d;
  return nullptr;
}

}  // namespace

// ---- TCaptureDialogs ----

HRESULT TCaptureDialogs::HasDialog(int dialog) { return FindDialog(dialog) ? S_OK : S_FALSE; }

HRESULT TCaptureDialogs::ShowDialog(int dialog, HWND parent) {
  const TDialog* d = FindDialog(dialog);
  if (!d) return E_INVALIDARG;
  // The cast names one IUnknown base without ambiguity. The page receives this object in OnConnect
  // and asks it for IBaseFilter.
  IUnknown* objects[] = {static_cast<IAMVfwCaptureDialogs*>(this)};
  return OleCreatePropertyFrame(parent, 0, 0, d->caption, 1, objects, 1, d->page, 0, 0, nullptr);
}

HRESULT TCaptureDialogs::SendDriverMessage(int, int, LONG, LONG) { return E_NOTIMPL; }

// True means the request was answered here, with the outcome in hr; other interfaces go on to the
// base class.
bool TCaptureDialogs::AnswerPages(REFIID riid, void** ppv, HRESULT* hr) {
  if (riid != IID_IAMVfwCaptureDialogs) return TFilterPages::AnswerPages(riid, ppv, hr);
  auto* p = static_cast<IAMVfwCaptureDialogs*>(this);
  // The caller receives a reference of its own, as the rules of QueryInterface require.
  p->AddRef();
  *ppv = p;
  *hr = S_OK;
  return true;
}

}  // namespace kinetra::filters
