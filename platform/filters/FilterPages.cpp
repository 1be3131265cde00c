// The pages' base, the filters' page lists, and the pages of the video decoder, the ASF
// writer and the video renderer (see FilterPages.h).
#include "filters/FilterPages.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "dshow/Wmf.h"
#include "filters/AsfProfiles.h"
#include "vcl/SysUtils.h"
#include "win32/Unicode.h"

namespace kinetra::filters {

// ---- TFilterPages ----

HRESULT TFilterPages::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The count stays zero until the array is filled, so a failed allocation leaves an empty list.
  // On success the array belongs to the caller, who frees it with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * FPages.size()));
  if (!pages->pElems) return E_OUTOFMEMORY;
  std::copy(FPages.begin(), FPages.end(), pages->pElems);
  pages->cElems = static_cast<ULONG>(FPages.size());
  return S_OK;
}

// False means the query is not for the page list: ppv and hr are left untouched, so the caller can
// go on to its other interfaces. True means both are filled in and the caller owns one reference.
bool TFilterPages::AnswerPages(REFIID riid, void** ppv, HRESULT* hr) {
  if (riid != IID_ISpecifyPropertyPages) return false;
  auto* p = static_cast<ISpecifyPropertyPages*>(this);
  p->AddRef();
  *ppv = p;
  *hr = S_OK;
  return true;
}

// ---- TSettingsPage ----

namespace {
constexpr int kMargin = 8;
constexpr int kRowHeight = 28;
// Rows are 28 apart and controls 21 high, which leaves a gap of 7 between them.
constexpr int kCaptionWidth = 110;
constexpr int kControlWidth = 200;
constexpr int kControlHeight = 21;
}  // namespace

// The page starts 326 wide (2 * 8 + 110 + 200) and 16 high, which is margins only; AddRow adds the
// height.
TSettingsPage::TSettingsPage(TComponent* owner, const std::string& caption) : TFormPropertyPage(owner) {
  SetCaption(caption);
  SetBounds(0, 0, 2 * kMargin + kCaptionWidth + kControlWidth, 2 * kMargin);
}

// Places a caption and its control in the next row and grows the page to fit. FRows is raised
// while top is computed, so the last SetBounds already counts this row: for the second row top is
// 8 + 1 * 28 = 36 and the page becomes 16 + 2 * 28 = 72 high.
void TSettingsPage::AddRow(TWinControl* control, const std::string& name, const std::string& caption) {
  const int top = kMargin + FRows++ * kRowHeight;
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption(caption);
  label->SetBounds(kMargin, top + 3, kCaptionWidth - 4, kControlHeight);
  control->SetName(name);
  control->SetParent(this);
  control->SetBounds(kMargin + kCaptionWidth, top, kControlWidth, kControlHeight);
  SetBounds(0, 0, GetWidth(), 2 * kMargin + FRows * kRowHeight);
}

TComboBox* TSettingsPage::AddCombo(const std::string& name, const std::string& caption) {
  auto* combo = new TComboBox(this);
  AddRow(combo, name, caption);
  // A page that assigns its own OnChange replaces this handler and must then call Changed itself.
  combo->OnChange = [this](TObject*) { Changed(); };
  return combo;
}

TEdit* TSettingsPage::AddEdit(const std::string& name, const std::string& caption) {
  auto* edit = new TEdit(this);
  AddRow(edit, name, caption);
  edit->OnChange = [this](TObject*) { Changed(); };
  return edit;
}

TLabel* TSettingsPage::AddLabel(const std::string& name, const std::string& caption) {
  auto* label = new TLabel(this);
  AddRow(label, name, caption);
  return label;
}

// FFilling is set while OnConnect puts current values into the controls, so only later edits mark
// the page dirty. The page object is tested because a control can change when there is none.
void TSettingsPage::Changed() {
  if (!FFilling && GetPropertyPage()) GetPropertyPage()->SetPageDirty();
}

// ---- Media types ----

void TMediaTypeDeleter::operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }

namespace {

// Gives a pointer into mt's own format block, valid only while mt is. The block size is tested
// before the cast, so a format that is too short counts as having no header and yields null.
const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX) && mt.pbFormat)
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  return nullptr;
}

std::string PixelFormatName(const AM_MEDIA_TYPE& mt, const BITMAPINFOHEADER& h) {
  // These two compression values are not character codes, so the name comes from the subtype or
  // else the bit depth: 24 bits gives "RGB24".
  if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
    if (mt.subtype == MEDIASUBTYPE_RGB555) return "RGB555";
    if (mt.subtype == MEDIASUBTYPE_RGB565) return "RGB565";
    return "RGB" + IntToStr(h.biBitCount);
  }
  std::string fourcc;
  // The first character is in the lowest byte: 0x32315659 reads 59, 56, 31, 32 and gives "YV12".
  // Bytes outside printable ASCII become '?'.
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((h.biCompression >> (8 * i)) & 0xFF);
    fourcc += (c >= 32 && c < 127) ? c : '?';
  }
  return fourcc;
}

}  // namespace

// A negative height marks a top-down image and is shown without its sign, so 1920 by -1080 in YV12
// reads "1920 x 1080 YV12". It is widened to 64 bits before negation because the lowest LONG has
// no positive counterpart.
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
  if (const BITMAPINFOHEADER* h = HeaderOf(mt))
    return IntToStr(h->biWidth) + " x " + IntToStr(h->biHeight < 0 ? -int64_t(h->biHeight) : h->biHeight) + " " +
           PixelFormatName(mt, *h);
  if (const WAVEFORMATEX* w = WaveOf(mt))
    return IntToStr(w->nSamplesPerSec) + " Hz " + IntToStr(w->wBitsPerSample) + "-bit " +
           (w->nChannels == 1 ? std::string("mono") : w->nChannels == 2 ? std::string("stereo")
                                                                       : IntToStr(w->nChannels) + " channels");
  return "other format";
}

// Looser than a full comparison. Video types match on subtype, width and signed height (480 and
// -480 differ), whatever their frame rate; audio types match on the fixed WAVEFORMATEX part,
// without any bytes that follow it. If only one side has a readable header they differ; if neither
// has, the major type and subtype decide.
bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype) return false;
  const BITMAPINFOHEADER *ha = HeaderOf(a), *hb = HeaderOf(b);
  if (ha || hb) return ha && hb && ha->biWidth == hb->biWidth && ha->biHeight == hb->biHeight;
  const WAVEFORMATEX *wa = WaveOf(a), *wb = WaveOf(b);
  if (wa || wb) return wa && wb && std::memcmp(wa, wb, sizeof(WAVEFORMATEX)) == 0;
  return true;
}

// FTypes and the combo's items run in parallel: item i describes FTypes[i]. Both must be emptied
// and extended together, or Chosen would return the wrong type.
void TFormatChoice::Clear() {
  FTypes.clear();
  FCombo->GetItems()->Clear();
}

// Takes ownership of mt, which TMediaTypeDeleter frees later; the caller must not free it.
void TFormatChoice::Add(AM_MEDIA_TYPE* mt) {
  FTypes.emplace_back(mt);
  FCombo->GetItems()->Add(DescribeMediaType(*mt));
}

// Selects the first type that matches. With no match the index is -1, and Chosen then returns
// null.
void TFormatChoice::Select(const AM_MEDIA_TYPE& current) {
  const auto at =
      std::find_if(FTypes.begin(), FTypes.end(), [&](const TMediaTypePtr& t) { return SameFormat(*t, current); });
  FCombo->SetItemIndex(at == FTypes.end() ? -1 : static_cast<int>(at - FTypes.begin()));
}

// The result is still owned by this object and is valid only until Clear.
const AM_MEDIA_TYPE* TFormatChoice::Chosen() const {
  const int index = FCombo->GetItemIndex();
  return index >= 0 && index < static_cast<int>(FTypes.size()) ? FTypes[static_cast<size_t>(index)].get() : nullptr;
}

namespace {

// The first output pin in the filter's own pin order. Null when object is null, is not a filter or
// has no output pin; a pin that cannot tell its direction is passed over.
ComPtr<IPin> OutputPinOf(IUnknown* object) {
  ComPtr<IBaseFilter> filter;
  if (!object || FAILED(object->QueryInterface(IID_IBaseFilter, filter.AsOut()))) return nullptr;
  TPinList pins(filter.Get());
  for (int i = 0; i < pins.GetCount(); ++i) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (SUCCEEDED(pins.GetPin(i)->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) return pins.GetPin(i);
  }
  return nullptr;
}

// ---- Output: the decoder's output format ----

class TDecoderOutputPage final : public TSettingsPage {
  KINETRA_CLASS(TDecoderOutputPage, TSettingsPage)

 public:
  // Rows appear in the order the members are declared, as each initializer adds one; swapping
  // FInput and FFormats below would swap the rows.
  explicit TDecoderOutputPage(TComponent* owner)
      : TSettingsPage(owner, "Output"), FInput(AddLabel("Input", "Input:")), FFormats(AddCombo("Formats", "Output:")) {}

  HRESULT OnConnect(IUnknown* object) override {
    FPin = OutputPinOf(object);
    if (!FPin) return E_NOINTERFACE;
    ComPtr<IBaseFilter> filter;
    // OutputPinOf has just made this same query with success, or FPin would be null.
    object->QueryInterface(IID_IBaseFilter, filter.AsOut());
    FFilling = true;
    FFormats.Clear();
    TPinList pins(filter.Get());
    // Zeroed first, because with no pins ConnectionMediaType is not called, yet FreeMediaType
    // below runs either way. Pin 0 is taken as the input.
    AM_MEDIA_TYPE input{};
    FInput->SetCaption(pins.GetCount() > 0 && pins.GetPin(0)->ConnectionMediaType(&input) == S_OK
                           ? DescribeMediaType(input)
                           : std::string("not connected"));
    FreeMediaType(&input);
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(FPin->EnumMediaTypes(&types))) {
      // Each type fetched passes into FFormats, so the loop frees nothing.
      AM_MEDIA_TYPE* mt = nullptr;
      while (types->Next(1, &mt, nullptr) == S_OK) FFormats.Add(mt);
    }
    AM_MEDIA_TYPE current{};
    // Preselects the format in use; an unconnected pin leaves nothing selected here.
    if (FPin->ConnectionMediaType(&current) == S_OK) FFormats.Select(current);
    FreeMediaType(&current);
    FFilling = false;
    return S_OK;
  }

  HRESULT OnDisconnect() override {
    FPin = nullptr;
    FFormats.Clear();
    return S_OK;
  }

  // Reconnects the output with the chosen format.
  HRESULT OnApplyChanges() override {
    // Borrowed from FFormats, so it is not freed here and the list must stay unchanged until
    // ReconnectEx returns.
    const AM_MEDIA_TYPE* chosen = FFormats.Chosen();
    if (!FPin || !chosen) return E_INVALIDARG;
    // QueryPinInfo and QueryFilterInfo hand out counted references in pFilter and pGraph. Attach
    // takes them over without another AddRef, so they are released on return. The zeroed
    // structures make a missing filter or graph show up as null, which ends in VFW_E_NOT_IN_GRAPH.
    PIN_INFO info{};
    FPin->QueryPinInfo(&info);
    ComPtr<IBaseFilter> filter;
    filter.Attach(info.pFilter);
    FILTER_INFO filterInfo{};
    if (filter) filter->QueryFilterInfo(&filterInfo);
    ComPtr<IFilterGraph> graph;
    graph.Attach(filterInfo.pGraph);
    ComPtr<IFilterGraph2> graph2;
    if (!graph || FAILED(graph->QueryInterface(IID_IFilterGraph2, graph2.AsOut()))) return VFW_E_NOT_IN_GRAPH;
    // The peer itself is not used; the call only establishes that there is a connection to remake.
    ComPtr<IPin> peer;
    if (FPin->ConnectedTo(&peer) != S_OK) return VFW_E_NOT_CONNECTED;
    return graph2->ReconnectEx(FPin.Get(), chosen);
  }

 private:
  TLabel* FInput;
  TFormatChoice FFormats;
  ComPtr<IPin> FPin;
};

// ---- Profile: the ASF writer's system profile ----

class TAsfProfilePage final : public TSettingsPage {
  KINETRA_CLASS(TAsfProfilePage, TSettingsPage)

 public:
  explicit TAsfProfilePage(TComponent* owner)
      : TSettingsPage(owner, "Profile"),
        FProfiles(AddCombo("Profiles", "Profile:")),
        FContents(AddLabel("Contents", "Streams:")) {
    // Items are added in the order of AsfProfiles(), so a combo index is also an index into that
    // list; the other methods rely on this.
    for (const TAsfProfile& p : AsfProfiles()) FProfiles->GetItems()->Add(Utf16ToUtf8(p.name));
    FProfiles->SetDropDownCount(12);
    // Replaces the handler set by AddCombo, hence the explicit call to Changed.
    FProfiles->OnChange = [this](TObject*) {
      ShowContents();
      Changed();
    };
  }

  HRESULT OnConnect(IUnknown* object) override {
    HRESULT hr = object->QueryInterface(IID_IConfigAsfWriter, FConfig.AsOut());
    if (FAILED(hr)) return hr;
    GUID current = GUID_NULL;
    FConfig->GetCurrentProfileGuid(&current);
    const auto profiles = AsfProfiles();
    const auto at =
        std::find_if(profiles.begin(), profiles.end(), [&](const TAsfProfile& p) { return p.guid == current; });
    FFilling = true;
    // A current profile that is not in the list leaves nothing selected, and applying then answers
    // E_INVALIDARG until one is picked.
    FProfiles->SetItemIndex(at == profiles.end() ? -1 : static_cast<int>(at - profiles.begin()));
    FFilling = false;
    // Called directly so that the stream text is right whether or not setting the index raises
    // OnChange.
    ShowContents();
    return S_OK;
  }

  HRESULT OnDisconnect() override {
    FConfig = nullptr;
    return S_OK;
  }

  HRESULT OnApplyChanges() override {
    const int index = FProfiles->GetItemIndex();
    const auto profiles = AsfProfiles();
    if (!FConfig || index < 0 || index >= static_cast<int>(profiles.size())) return E_INVALIDARG;
    return FConfig->ConfigureFilterUsingProfileGuid(profiles[static_cast<size_t>(index)].guid);
  }

 private:
  void ShowContents() {
    const int index = FProfiles->GetItemIndex();
    const auto profiles = AsfProfiles();
    if (index < 0 || index >= static_cast<int>(profiles.size())) {
      FContents->SetCaption("");
      return;
    }
    const TAsfProfile& p = profiles[static_cast<size_t>(index)];
    std::string text;
    // A zero width means no video and a zero sample rate no audio. With both, the text reads like
    // "320 x 240 at 30 fps, 300 Kbps; 44100 Hz, 64 Kbps"; the separator is left out when there is
    // only audio.
    if (p.video.width)
      text = IntToStr(p.video.width) + " x " + IntToStr(p.video.height) + " at " + IntToStr(p.video.framesPerSecond) +
             " fps, " + IntToStr(p.video.kbps) + " Kbps";
    if (p.audio.sampleRate)
      text += (text.empty() ? "" : "; ") + IntToStr(p.audio.sampleRate) + " Hz, " + IntToStr(p.audio.kbps) + " Kbps";
    FContents->SetCaption(text);
  }

  TComboBox* FProfiles;
  TLabel* FContents;
  ComPtr<IConfigAsfWriter> FConfig;
};

// ---- Window: the video renderer's window and quality ----

class TVideoWindowPage final : public TSettingsPage {
  KINETRA_CLASS(TVideoWindowPage, TSettingsPage)

 public:
  explicit TVideoWindowPage(TComponent* owner)
      : TSettingsPage(owner, "Window"),
        FCaption(AddEdit("Caption", "Caption:")),
        FWidth(AddEdit("Width", "Width:")),
        FHeight(AddEdit("Height", "Height:")),
        FQuality(AddLabel("Quality", "Frames drawn:")) {}

  // IVideoWindow is required, whereas IQualProp is optional and its figures show as zeros when
  // absent. The figures are read once here and do not follow playback.
  HRESULT OnConnect(IUnknown* object) override {
    HRESULT hr = object->QueryInterface(IID_IVideoWindow, FWindow.AsOut());
    if (FAILED(hr)) return hr;
    FFilling = true;
    BSTR caption = nullptr;
    FCaption->SetText(SUCCEEDED(FWindow->get_Caption(&caption)) && caption ? Utf16ToUtf8(caption) : std::string());
    // The text has been converted by now, so the BSTR can go; SysFreeString accepts null.
    SysFreeString(caption);
    LONG width = 0, height = 0;
    FWindow->get_Width(&width);
    FWindow->get_Height(&height);
    FWidth->SetText(IntToStr(width));
    FHeight->SetText(IntToStr(height));
    ComPtr<IQualProp> quality;
    int drawn = 0, dropped = 0, rate = 0;
    if (SUCCEEDED(object->QueryInterface(IID_IQualProp, quality.AsOut()))) {
      quality->get_FramesDrawn(&drawn);
      quality->get_FramesDroppedInRenderer(&dropped);
      quality->get_AvgFrameRate(&rate);
    }
    // The rate is in hundredths of a frame per second. The two decimals are printed one by one to
    // keep a leading zero: 2997 gives "29.97" and 1205 gives "12.05".
    FQuality->SetCaption(IntToStr(drawn) + ", dropped " + IntToStr(dropped) + ", " + IntToStr(rate / 100) + "." +
                         IntToStr(rate / 10 % 10) + IntToStr(rate % 10) + " fps");
    FFilling = false;
    return S_OK;
  }

  HRESULT OnDisconnect() override {
    FWindow = nullptr;
    return S_OK;
  }

  HRESULT OnApplyChanges() override {
    if (!FWindow) return E_UNEXPECTED;
    // Both sizes are checked before the window is touched, so a bad number changes nothing.
    // Parsing into 64 bits and limiting to 1 to 16384 also ensures that the casts to LONG below
    // lose nothing.
    int64_t width = 0, height = 0;
    if (!TryStrToInt64(FWidth->GetText(), width) || !TryStrToInt64(FHeight->GetText(), height) || width < 1 ||
        height < 1 || width > 16384 || height > 16384)
      return E_INVALIDARG;
    BSTR caption = SysAllocString(Utf8ToUtf16(FCaption->GetText()).c_str());
    // The string stays ours after the call and is freed whatever the result. The first failure
    // skips the remaining setters and is returned; settings already made stay.
    HRESULT hr = FWindow->put_Caption(caption);
    SysFreeString(caption);
    if (SUCCEEDED(hr)) hr = FWindow->put_Width(static_cast<LONG>(width));
    if (SUCCEEDED(hr)) hr = FWindow->put_Height(static_cast<LONG>(height));
    return hr;
  }

 private:
  TEdit* FCaption;
  TEdit* FWidth;
  TEdit* FHeight;
  TLabel* FQuality;
  ComPtr<IVideoWindow> FWindow;
};

// These factories are created during static initialization and not deleted here; each ties a class
// id to the page class it creates.
const TBCClassFactory* const kDecoderOutputPage =
    new TBCClassFactory(CreatePropertyPage<TDecoderOutputPage>, CLSID_KinetraDecoderOutputPage);
const TBCClassFactory* const kAsfProfilePage =
    new TBCClassFactory(CreatePropertyPage<TAsfProfilePage>, CLSID_KinetraAsfProfilePage);
const TBCClassFactory* const kVideoWindowPage =
    new TBCClassFactory(CreatePropertyPage<TVideoWindowPage>, CLSID_KinetraVideoWindowPage);

}  // namespace
}  // namespace kinetra::filters
