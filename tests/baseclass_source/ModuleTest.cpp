// The example sources served by their own filter module: registered into the private
// registry, created through it, configured and streamed into a test sink.
#include "../baseclass/Fixture.h"
#include "ExampleSources.h"
#include "com/Com.h"
#include "dshow/Evcode.h"
#include "win32/Module.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

using DllEntryFn = HRESULT (*)();

// Walks the module through its whole life in order: load, register, create, stream, release,
// unregister, free. The three entry points are looked up by name, so the test needs no link to the
// module. The filters live in an inner scope because the final unload check can only succeed once
// the pointers to them are gone.
TEST(SourceModule, CreatesConfiguresAndStreamsBothSourcesThroughTheRegistry) {
  HMODULE module = LoadLibrary(Utf8ToUtf16(SOURCE_MODULE_PATH).c_str());
  ASSERT_NE(module, nullptr);
  const auto registerServer = reinterpret_cast<DllEntryFn>(GetProcAddress(module, "DllRegisterServer"));
  const auto unregisterServer = reinterpret_cast<DllEntryFn>(GetProcAddress(module, "DllUnregisterServer"));
  const auto canUnloadNow = reinterpret_cast<DllEntryFn>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(registerServer && unregisterServer && canUnloadNow);
  ASSERT_EQ(registerServer(), S_OK);
  {
    ComPtr<TestGraph> graph = MakeComObject<TestGraph>();
    ComPtr<IBaseFilter> tone;
    ASSERT_EQ(CoCreateInstance(CLSID_KinetraToneSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tone.AsOut()),
              S_OK);
    ComPtr<IKinetraToneConfig> toneConfig;
    ASSERT_EQ(tone->QueryInterface(IID_IKinetraToneConfig, toneConfig.AsOut()), S_OK);
    // The arguments are 48000 Hz, one channel, a 440 Hz tone and 12000 frames. At 4800 frames a
    // buffer that makes 2.5 buffers, hence the three samples counted below.
    ASSERT_EQ(toneConfig->SetToneFormat(48000, 1, 440, 12000), S_OK);
    ComPtr<IBaseFilter> pattern;
    ASSERT_EQ(CoCreateInstance(CLSID_KinetraTestPatternSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               pattern.AsOut()),
              S_OK);
    ComPtr<IKinetraVideoPatternConfig> patternConfig;
    ASSERT_EQ(pattern->QueryInterface(IID_IKinetraVideoPatternConfig, patternConfig.AsOut()), S_OK);
    // Four 16x16 frames at 50/1 frames per second last 10000000 / 50 = 200000 units each, so the
    // last one, index 3, starts at 3 * 200000.
    ASSERT_EQ(patternConfig->SetVideoFormat(16, 16, 50, 1, 4), S_OK);
    // Both filters are alive here, so the module has to answer that it is still in use.
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    auto audioSink = Hold(new TTestFilter(1, 0, "Audio sink"));
    auto videoSink = Hold(new TTestFilter(1, 0, "Video sink"));
    graph->AddFilter(tone.Get(), u"Tone");
    graph->AddFilter(pattern.Get(), u"Pattern");
    graph->AddFilter(audioSink->AsFilter(), u"Audio sink");
    graph->AddFilter(videoSink->AsFilter(), u"Video sink");
    ComPtr<IPin> toneOut;
    ComPtr<IPin> patternOut;
    // One pin is looked up by its number and the other by its name; FindPin takes both forms.
    ASSERT_EQ(tone->FindPin(u"1", &toneOut), S_OK);
    ASSERT_EQ(pattern->FindPin(u"Video", &patternOut), S_OK);
    ASSERT_EQ(graph->ConnectDirect(toneOut.Get(), audioSink->In(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(patternOut.Get(), videoSink->In(0), nullptr), S_OK);
    EXPECT_EQ(audioSink->In(0)->GetCurrentMediaType()->subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(videoSink->In(0)->GetCurrentMediaType()->subtype, MEDIASUBTYPE_RGB32);

    ASSERT_EQ(graph->Run(0), S_OK);
    // Two sinks each receive a stream, so two completions are awaited. Stopping after the first
    // could cut the other stream short.
    ASSERT_TRUE(graph->WaitForEvents(EC_COMPLETE, 2));
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(audioSink->In(0)->received, 3);  // 12000 frames in tenths of a second at 48 kHz
    EXPECT_EQ(videoSink->In(0)->received, 4);
    ASSERT_EQ(videoSink->In(0)->props.size(), 4u);
    EXPECT_EQ(videoSink->In(0)->props[3].tStart, 3 * 200000);

    // The graph gives up its filters here and the local pointers go at the closing brace. The S_OK
    // expected just after depends on both.
    graph->Clear();
  }
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_EQ(unregisterServer(), S_OK);
  FreeLibrary(module);
}

}  // namespace
}  // namespace kinetra::test
