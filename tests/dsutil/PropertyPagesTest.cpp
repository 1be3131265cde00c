// The property pages of the system filters in the platform's property frame, opened with
// ShowFilterPropertyPage on the UI thread of the offscreen application: the frame is a
// top-level window, the pages are driven by synthesised keys and clicks, and Apply and OK
// change the filter.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <string>

#include "Kinetra/DSUtil/FilterPropertyPages.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "FrameScript.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/OCIdl.h"
#include "com/Variant.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "dshow/Wmf.h"
#include "vcl/StdCtrls.h"
#include "win32/QtBridge.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

// Initialising a namespace-scope constant makes the registration run during static initialisation,
// ahead of the test bodies.
const bool kEnvironment = MediaFiles::Register();

constexpr GUID kVideoDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A12}");

// Reports a failure with EXPECT, since a fatal assertion cannot be used in a function that returns
// a value. The caller then gets whatever the pointer holds, null if nothing was created.
ComPtr<IBaseFilter> Make(REFCLSID clsid) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK);
  return filter;
}

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
  return graph;
}

// Returns the interface of the first pin that offers it, or null if none does. The loop ends as
// soon as one is found. Next hands out a reference on each pin, which is released after the query;
// the interface found holds its own.
ComPtr<IAMStreamConfig> StreamConfig(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  ComPtr<IAMStreamConfig> config;
  while (!config && pins->Next(1, &pin, nullptr) == S_OK) {
    pin->QueryInterface(IID_IAMStreamConfig, config.AsOut());
    pin->Release();
  }
  return config;
}

// The present format of the stream: its description fields.
struct TFormat {
  // Fields that do not apply to the stream's kind stay 0: an audio format has no width, a video
  // format no rate. The interval is in units of 100 ns.
  GUID subtype = GUID_NULL;
  LONG width = 0, height = 0;
  REFERENCE_TIME interval = 0;
  DWORD rate = 0;
};
TFormat FormatOf(IAMStreamConfig* config) {
  AM_MEDIA_TYPE* mt = nullptr;
  TFormat f;
  if (FAILED(config->GetFormat(&mt))) return f;
  f.subtype = mt->subtype;
  if (mt->formattype == FORMAT_VideoInfo) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    f.width = vih->bmiHeader.biWidth;
    f.height = vih->bmiHeader.biHeight;
    f.interval = vih->AvgTimePerFrame;
  } else if (mt->formattype == FORMAT_WaveFormatEx) {
    f.rate = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec;
  }
  // GetFormat allocated both the structure and its format block, and this frees both. The fields
  // must therefore be copied out beforehand.
  DeleteMediaType(mt);
  return f;
}

// The frame titled "<caption> Properties": a visible top-level window.
HWND Frame(const std::u16string& caption) {
  // Failures are reported here and null is returned, so each script follows up with its own ASSERT
  // to stop before using the frame.
  HWND frame = FindWindow(u"KinetraPropertyFrame", (caption + u" Properties").c_str());
  EXPECT_NE(frame, nullptr) << Utf16ToUtf8(caption);
  if (!frame) return nullptr;
  EXPECT_TRUE(IsWindowVisible(frame));
  EXPECT_EQ(GetParent(frame), nullptr);
  QWidget* widget = WidgetOf(frame);
  EXPECT_TRUE(widget && widget->isWindow() && widget->isVisible());
  return frame;
}

// The control of that name among the frame's windows (the pages' forms and their controls).
template <class T>
T* Control(HWND window, const std::string& name) {
  // Depth-first walk over the child windows. Each window's user data is taken to be its
  // TWinControl pointer or zero; a dynamic_cast of null gives null, so windows without a control
  // are passed over, but their children are still searched. Any other value in that slot would
  // break the cast.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    auto* control = reinterpret_cast<TWinControl*>(GetWindowLongPtr(child, GWLP_USERDATA));
    if (auto* found = dynamic_cast<T*>(control); found && found->GetName() == name) return found;
    if (T* inner = Control<T>(child, name)) return inner;
  }
  return nullptr;
}

// A real mouse event goes to the button's widget, at a point just inside its corner. The ASSERT
// leaves only this helper: a missing button is reported, but the calling script carries on.
void Click(HWND frame, const char16_t* button) {
  QWidget* widget = WidgetOf(FindWindowEx(frame, nullptr, u"KinetraPropertyButton", button));
  ASSERT_NE(widget, nullptr) << Utf16ToUtf8(button);
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
}

// The Apply button's enabled state is how the tests see whether a page has reported itself dirty.
bool ApplyEnabled(HWND frame) {
  return IsWindowEnabled(FindWindowEx(frame, nullptr, u"KinetraPropertyButton", u"Apply"));
}

// SendMessage returns after the control has handled the key, so the script can check the result on
// its next line.
void Key(TWinControl* control, WORD key) { SendMessage(control->GetHandle(), WM_KEYDOWN, key, 0); }

// One WM_CHAR for each UTF-16 unit. A "\b" in the text is a backspace, so erasing and typing can
// share one string.
void Type(TWinControl* control, const std::u16string& text) {
  for (char16_t c : text) SendMessage(control->GetHandle(), WM_CHAR, c, 0);
}

// Sends the frame the command that a click on a tab button would give. Tabs count from 0, so index
// 1 is the second page, with command id 0x3101.
void SelectTab(HWND frame, int index) { SendMessage(frame, WM_COMMAND, MAKEWPARAM(0x3100 + index, BN_CLICKED), 0); }

// A filter whose page list cannot be had: GetPages fails and leaves its out value as it was.
class TNoPagesFilter final : public kinetra::ComObject<IBaseFilter, ISpecifyPropertyPages> {
 public:
  // The count and the address are bogus on purpose: a caller that read or freed the list after the
  // failure would touch an invalid address. It has to go by the result code alone.
  HRESULT GetPages(CAUUID* pages) override {
    *pages = CAUUID{5, reinterpret_cast<GUID*>(uintptr_t(0xDEAD0))};
    return E_OUTOFMEMORY;
  }
  // The remaining methods are stubs that make the class concrete. Those that return S_OK and have
  // an out value set it, so no caller reads an uninitialised one.
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT GetState(DWORD, FILTER_STATE* state) override {
    *state = State_Stopped;
    return S_OK;
  }
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO* info) override {
    *info = FILTER_INFO{};
    return S_OK;
  }
  HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

TEST(FilterPageList, AFailedPageListIsReportedAndNothingIsShown) {
  ComPtr<TNoPagesFilter> filter = kinetra::MakeComObject<TNoPagesFilter>();
  // Having pages is answered without a usable page list, so a true result does not promise that
  // showing them will succeed. The next call passes on the very error GetPages returned.
  EXPECT_TRUE(HaveFilterPropertyPage(filter.Get(), ppDefault));
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, filter.Get(), ppDefault), E_OUTOFMEMORY);
  EXPECT_EQ(FindWindow(u"KinetraPropertyFrame", nullptr), nullptr);
}

class FilterPages : public ::testing::Test {
 protected:
  // Runs after every test of the fixture, so a frame left open is blamed on the test that opened
  // it and cannot be found by the next one's search.
  void TearDown() override { EXPECT_EQ(FindWindow(u"KinetraPropertyFrame", nullptr), nullptr) << "the frame is gone"; }

  // The filter in a graph of its own, under name (the frame's caption).
  ComPtr<IBaseFilter> InGraph(REFCLSID clsid, const char16_t* name) {
    ComPtr<IBaseFilter> filter = Make(clsid);
    EXPECT_EQ(graph_->AddFilter(filter.Get(), name), S_OK);
    return filter;
  }

  // The framework builds a new fixture for each test, so every test has an empty graph and no
  // filter carries over.
  ComPtr<IGraphBuilder> graph_ = NewGraph();
};

TEST_F(FilterPages, TheCameraFormatAndSourcePagesChangeItsFormatOnApplyAndOk) {
  ComPtr<IBaseFilter> camera = InGraph(CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IAMStreamConfig> config = StreamConfig(camera.Get());
  ASSERT_TRUE(config);
  EXPECT_TRUE(HaveFilterPropertyPage(camera.Get(), ppDefault));
  ASSERT_EQ(FormatOf(config.Get()).subtype, MEDIASUBTYPE_RGB32);
  // The script is set up before the call that shows the frame, because that call has returned and
  // the frame is closed by the time the results are checked. It captures locals by reference,
  // which is fine as they outlive the call.
  TFrameScript script([&] {
    HWND frame = Frame(u"Camera");
    ASSERT_NE(frame, nullptr);
    auto* formats = Control<TComboBox>(frame, "Formats");
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(formats->GetText(), "320 x 240 RGB32");
    EXPECT_FALSE(ApplyEnabled(frame));
    // Moves the selection one entry down, which must change the text and mark the page dirty; the
    // filter itself changes only on Apply.
    Key(formats, VK_DOWN);
    EXPECT_EQ(formats->GetText(), "320 x 240 RGB24");
    EXPECT_TRUE(ApplyEnabled(frame)) << "the page reported itself dirty";
    Click(frame, u"Apply");
    EXPECT_EQ(FormatOf(config.Get()).subtype, MEDIASUBTYPE_RGB24) << "Apply set the format";
    EXPECT_FALSE(ApplyEnabled(frame));

    SelectTab(frame, 1);
    auto* rate = Control<TEdit>(frame, "Rate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->GetText(), "30");
    // Two backspaces erase "30" before "15" is typed.
    Type(rate, u"\b\b15");
    // OK is clicked without Apply first, so it has to apply the pending rate itself.
    Click(frame, u"OK");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, camera.Get(), ppDefault), S_OK);
  // An assertion that fails in the script leaves only the lambda, and a script that was never run
  // would report nothing, so this is checked separately.
  EXPECT_TRUE(script.Ran()) << "the frame was shown";
  const TFormat f = FormatOf(config.Get());
  EXPECT_EQ(f.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(f.width, 320);
  // 10,000,000 / 15 = 666,666.67, rounded to 666667. The subtype set earlier through Apply must
  // survive the change of rate.
  EXPECT_EQ(f.interval, 666667);
}

TEST_F(FilterPages, ARateTheCameraCannotDeliverKeepsThePageOpenAndDirty) {
  ComPtr<IBaseFilter> camera = InGraph(CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IAMStreamConfig> config = StreamConfig(camera.Get());
  TFrameScript script([&] {
    HWND frame = Frame(u"Camera");
    ASSERT_NE(frame, nullptr);
    SelectTab(frame, 1);
    auto* rate = Control<TEdit>(frame, "Rate");
    ASSERT_NE(rate, nullptr);
    // The second text depends on the first: two backspaces clear "30" for "500", then three clear
    // "500" for "fast". One is a number out of the camera's range, the other no number at all.
    for (const char16_t* text : {u"\b\b500", u"\b\b\bfast"}) {
      Type(rate, text);
      Click(frame, u"OK");
      // A refused OK must neither close the frame nor clear the dirty state, so the user can
      // correct the entry.
      EXPECT_TRUE(IsWindowVisible(frame));
      EXPECT_TRUE(ApplyEnabled(frame));
    }
    Click(frame, u"Cancel");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, camera.Get(), ppDefault), S_OK);
  EXPECT_TRUE(script.Ran()) << "the frame was shown";
  // 10,000,000 / 30 = 333,333.33, so 333333 is the original 30 frames per second: neither refused
  // value got through.
  EXPECT_EQ(FormatOf(config.Get()).interval, 333333);
}

TEST_F(FilterPages, TheMicrophoneFormatPageListsItsAudioFormats) {
  ComPtr<IBaseFilter> microphone = InGraph(CLSID_KinetraToneMicrophone, u"Microphone");
  ComPtr<IAMStreamConfig> config = StreamConfig(microphone.Get());
  ASSERT_TRUE(config);
  const DWORD before = FormatOf(config.Get()).rate;
  std::string chosen;
  TFrameScript script([&] {
    HWND frame = Frame(u"Microphone");
    ASSERT_NE(frame, nullptr);
    auto* formats = Control<TComboBox>(frame, "Formats");
    ASSERT_NE(formats, nullptr);
    EXPECT_NE(formats->GetText().find(std::to_string(before) + " Hz"), std::string::npos) << formats->GetText();
    // Steps towards the side where there is a neighbour: down from the first entry, otherwise up.
    // The selection thus changes wherever it started.
    Key(formats, formats->GetItemIndex() == 0 ? VK_DOWN : VK_UP);
    chosen = formats->GetText();
    Click(frame, u"OK");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, microphone.Get(), ppDefault), S_OK);
  EXPECT_TRUE(script.Ran()) << "the frame was shown";
  const DWORD after = FormatOf(config.Get()).rate;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // chosen text must begin with the rate now in force.
  EXPECT_EQ(chosen.rfind(std::to_string(after) + " Hz", 0), 0u) << chosen;
}

TEST_F(FilterPages, TheCameraCaptureDialogsOpenTheirPages) {
  ComPtr<IBaseFilter> camera = InGraph(CLSID_KinetraTestCamera, u"Camera");
  struct Case {
    TPropertyPage kind;
    const char16_t* caption;
    const char* control;
  };
  // Each kind opens its own page, recognised by its caption and by one control that belongs to it.
  for (const Case& c : {Case{ppVFWCapFormat, u"Video Format", "Formats"}, Case{ppVFWCapSource, u"Video Source", "Rate"},
                        Case{ppVFWCapDisplay, u"Video Display", "Picture"}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.caption));
    EXPECT_TRUE(HaveFilterPropertyPage(camera.Get(), c.kind));
    TFrameScript script([&] {
      HWND frame = Frame(c.caption);
      ASSERT_NE(frame, nullptr);
      // The base class is asked for because the three controls differ in type; the name alone
      // decides.
      EXPECT_NE(Control<TWinControl>(frame, c.control), nullptr);
      if (c.kind == ppVFWCapDisplay) {
        EXPECT_EQ(Control<TLabel>(frame, "Picture")->GetCaption(), "320 x 240 RGB32");
      }
      // Cancel leaves the camera's format alone, which the display page, last in the list, relies
      // on when it expects RGB32.
      Click(frame, u"Cancel");
    });
    EXPECT_EQ(ShowFilterPropertyPage(nullptr, camera.Get(), c.kind), S_OK);
    EXPECT_TRUE(script.Ran()) << "the frame was shown";
  }
  // What neither the camera nor the microphone has shows nothing.
  ComPtr<IBaseFilter> microphone = InGraph(CLSID_KinetraToneMicrophone, u"Microphone");
  EXPECT_FALSE(HaveFilterPropertyPage(microphone.Get(), ppVFWCapFormat));
  // The codes tell two cases apart: E_NOINTERFACE for a filter or pin that lacks the page or
  // dialog asked for, and S_FALSE when there is no object at all.
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, microphone.Get(), ppVFWCapFormat), E_NOINTERFACE);
  EXPECT_FALSE(HaveFilterPropertyPage(camera.Get(), ppVFWCompConfig));
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, camera.Get(), ppVFWCompAbout), E_NOINTERFACE);
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, nullptr, ppDefault), S_FALSE);
  EXPECT_EQ(ShowPinPropertyPage(nullptr, nullptr), S_FALSE);
  ComPtr<IPin> pin;
  ASSERT_EQ(camera->FindPin(u"Capture", &pin), S_OK);
  EXPECT_EQ(ShowPinPropertyPage(nullptr, pin.Get()), E_NOINTERFACE) << "the camera's pin has no pages";
  EXPECT_FALSE(HaveFilterPropertyPage(nullptr, ppDefault));
}

TEST_F(FilterPages, TheAsfWriterProfilePageConfiguresTheProfile) {
  ComPtr<IBaseFilter> writer = InGraph(CLSID_WMAsfWriter, u"Writer");
  ComPtr<IConfigAsfWriter> config;
  ASSERT_EQ(Query(writer.Get(), std::addressof(config)), S_OK);
  // Both start as GUID_NULL, so a call that fails to fill its value can be told from a real
  // profile.
  GUID before = GUID_NULL, after = GUID_NULL;
  config->GetCurrentProfileGuid(&before);
  TFrameScript script([&] {
    HWND frame = Frame(u"Writer");
    ASSERT_NE(frame, nullptr);
    auto* profiles = Control<TComboBox>(frame, "Profiles");
    ASSERT_NE(profiles, nullptr);
    EXPECT_EQ(profiles->GetItems()->GetCount(), 27);
    EXPECT_GE(profiles->GetItemIndex(), 0);
    Key(profiles, profiles->GetItemIndex() == 0 ? VK_DOWN : VK_UP);
    Click(frame, u"OK");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, writer.Get(), ppDefault), S_OK);
  EXPECT_TRUE(script.Ran()) << "the frame was shown";
  config->GetCurrentProfileGuid(&after);
  EXPECT_NE(after, before);
  // Needed beside the check above: if the second query had left its value unset, it would still
  // differ from the first.
  EXPECT_NE(after, GUID_NULL);
}

// On a rendered clip: the decoder's output is reconnected with the format chosen, and the
// renderer's window takes the caption and width typed.
TEST_F(FilterPages, TheDecoderAndRendererPagesChangeARenderedGraph) {
  KINETRA_NEED_MEDIA();
  ASSERT_EQ(graph_->RenderFile(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
  ComPtr<IBaseFilter> decoder, renderer;
  ComPtr<IEnumFilters> filters;
  graph_->EnumFilters(&filters);
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    // The ComPtr takes its own reference on assignment, so the Release below balances only the one
    // that Next gave out.
    if (clsid == kVideoDecoder) decoder = f;
    if (clsid == CLSID_VideoRenderer) renderer = f;
    f->Release();
  }
  ASSERT_TRUE(decoder && renderer);
  ComPtr<IEnumPins> pins;
  decoder->EnumPins(&pins);
  ComPtr<IPin> in, out;
  // Relies on the decoder listing its input pin first and its output pin second.
  pins->Next(1, &in, nullptr);
  pins->Next(1, &out, nullptr);
  // Reads the subtype of the output's present connection. The structure is on the stack, so
  // FreeMediaType releases just what it holds, unlike the DeleteMediaType in FormatOf. It is
  // called before and after the page is used.
  const auto connected = [&] {
    AM_MEDIA_TYPE mt{};
    out->ConnectionMediaType(&mt);
    const GUID subtype = mt.subtype;
    FreeMediaType(&mt);
    return subtype;
  };
  const GUID before = connected();
  std::string chosen;
  TFrameScript decoderScript([&] {
    FILTER_INFO info{};
    decoder->QueryFilterInfo(&info);
    // QueryFilterInfo hands out a reference on the graph, which would leak if it were not
    // released. The query itself is needed because RenderFile chose the filter's name, and the
    // frame's caption is built from it.
    info.pGraph->Release();
    HWND frame = Frame(info.achName);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Control<TLabel>(frame, "Input")->GetCaption().rfind("320 x 240", 0), 0u);
    auto* formats = Control<TComboBox>(frame, "Formats");
    ASSERT_NE(formats, nullptr);
    // Another RGB format: the classic renderer takes those, not the decoder's YUV formats.
    const int current = formats->GetItemIndex();
    // Takes the first RGB entry other than the current one. The ASSERT below matters: with -1 as
    // target, the upward loop would run past the top of the list.
    int target = -1;
    for (int i = 0; i < formats->GetItems()->GetCount() && target < 0; ++i)
      if (i != current && formats->GetItems()->Get(i).find("RGB") != std::string::npos) target = i;
    ASSERT_GE(target, 0);
    // At most one of the two loops does anything. From entry 2 to entry 5 the first sends three
    // downs; from 5 to 2 the second sends three ups.
    for (int i = current; i < target; ++i) Key(formats, VK_DOWN);
    for (int i = current; i > target; --i) Key(formats, VK_UP);
    chosen = formats->GetText();
    Click(frame, u"OK");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, decoder.Get(), ppDefault), S_OK);
  EXPECT_TRUE(decoderScript.Ran()) << "the frame was shown";
  // A different subtype on the connection shows that the pin was really reconnected, not just that
  // the page remembered a choice.
  EXPECT_NE(connected(), before) << chosen;

  ComPtr<IVideoWindow> window;
  ASSERT_EQ(Query(renderer.Get(), std::addressof(window)), S_OK);
  TFrameScript rendererScript([&] {
    FILTER_INFO info{};
    renderer->QueryFilterInfo(&info);
    info.pGraph->Release();
    HWND frame = Frame(info.achName);
    ASSERT_NE(frame, nullptr);
    auto* caption = Control<TEdit>(frame, "Caption");
    auto* width = Control<TEdit>(frame, "Width");
    ASSERT_TRUE(caption && width);
    // The graph has been rendered but not run, so both counts are still 0. Only the start of the
    // label is compared.
    EXPECT_EQ(Control<TLabel>(frame, "Quality")->GetCaption().rfind("0, dropped 0", 0), 0u);
    // Typed after the caption that is already there, so the text grows by these nine characters.
    Type(caption, u" (edited)");
    while (!width->GetText().empty()) Type(width, u"\b");
    // The loop above has emptied the field; the digits would otherwise join the old width.
    Type(width, u"200");
    Click(frame, u"Apply");
    Click(frame, u"OK");
  });
  EXPECT_EQ(ShowFilterPropertyPage(nullptr, renderer.Get(), ppDefault), S_OK);
  EXPECT_TRUE(rendererScript.Ran()) << "the frame was shown";
  BSTR caption = nullptr;
  window->get_Caption(&caption);
  // Guards the conversion below, which reads the string through this pointer.
  ASSERT_NE(caption, nullptr);
  const std::string text = Utf16ToUtf8(caption);
  // The caller owns the returned BSTR; it can go now because the text has been converted into a
  // string of its own.
  SysFreeString(caption);
  // Compares the last nine characters, as the start of the caption is not fixed here. The size
  // check keeps the unsigned subtraction from wrapping on a shorter text, where substr would
  // throw.
  EXPECT_EQ(text.size() >= 9 ? text.substr(text.size() - 9) : text, " (edited)");
  LONG width = 0;
  window->get_Width(&width);
  EXPECT_EQ(width, 200);
}

}  // namespace
}  // namespace kinetra::test
