// The synthetic capture devices as applications find and configure them: listed by the
// system device enumerator, live (no cueing while paused), formats through
// IAMStreamConfig, dropped frames, and streaming without a graph clock; V4L2 cameras
// where the machine has one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "GraphHelpers.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Variant.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

// The friendly names listed in a device category.
std::vector<std::u16string> DeviceNames(REFCLSID category) {
  std::vector<std::u16string> names;
  ComPtr<ICreateDevEnum> devices;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devices.AsOut()),
            S_OK);
  ComPtr<IEnumMoniker> monikers;
  // An empty category gives S_FALSE and no enumerator, which SUCCEEDED would let through; hence
  // the comparison with S_OK.
  if (!devices || devices->CreateClassEnumerator(category, &monikers, 0) != S_OK) return names;
  ComPtr<IMoniker> moniker;
  // Next also reports the end with S_FALSE, a success code, so only S_OK continues the loop.
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    // A device whose properties cannot be read is left out, and the listing goes on.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()))) continue;
    VARIANT name;
    VariantInit(&name);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) names.emplace_back(name.bstrVal);
    // The name has been copied into the vector by now, so the BSTR can be freed.
    VariantClear(&name);
  }
  return names;
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks the first output pin, where stream configuration lives. A failure is recorded here, but
// only the caller can end the test, by asserting on the pointer.
ComPtr<IAMStreamConfig> ConfigOf(IBaseFilter* filter) {
  ComPtr<IAMStreamConfig> config;
  EXPECT_EQ(Query(GetOutPin(filter, 0).Get(), std::addressof(config)), S_OK);
  return config;
}

TEST(CaptureDevices, AreListedInTheirDeviceCategories) {
  EXPECT_TRUE(Contains(DeviceNames(CLSID_VideoInputDeviceCategory), u"Kinetra Test Pattern Camera"));
  EXPECT_TRUE(Contains(DeviceNames(CLSID_AudioInputDeviceCategory), u"Kinetra Tone Microphone"));
}

TEST(CaptureDevices, CameraFormatsThroughStreamConfig) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IAMStreamConfig> config = ConfigOf(camera.Get());
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_GT(count, 0);
  // The size tells a caller which capability structure the pin fills in, so it is checked before
  // one is passed as raw bytes.
  ASSERT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  bool sawYuy2 = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // Checked with ASSERT because the cast below is valid only for this format type.
    ASSERT_EQ(mt->formattype, FORMAT_VideoInfo);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    EXPECT_EQ(caps.MaxOutputSize.cx, vih->bmiHeader.biWidth);
    EXPECT_LE(caps.MinFrameInterval, caps.MaxFrameInterval);
    sawYuy2 |= mt->subtype == MEDIASUBTYPE_YUY2;
    // Every capability can be set.
    EXPECT_EQ(config->SetFormat(mt), S_OK);
    // GetStreamCaps allocates a media type on each call, and the caller has to free it.
    DeleteMediaType(mt);
  }
  EXPECT_TRUE(sawYuy2);
  AM_MEDIA_TYPE* none = nullptr;
  // Valid indices are 0 to count - 1, so count is the first one past the end. The answer is
  // S_FALSE, a success code, and a caller that tests only FAILED would not notice the end.
  EXPECT_EQ(config->GetStreamCaps(count, &none, reinterpret_cast<BYTE*>(&size)), S_FALSE);

  // A 15 frames per second 640 x 480 RGB24 stream.
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  // Points into mt's own format block, so the edits below change what the next SetFormat receives.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  mt->subtype = MEDIASUBTYPE_RGB24;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = BI_RGB;
  vih->bmiHeader.biWidth = 640;
  vih->bmiHeader.biHeight = 480;
  // A fifteenth of a second in units of 100 ns: 10000000 / 15, rounded down.
  vih->AvgTimePerFrame = 666666;
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  // Refused: an odd size for YUY2, an unknown subtype, too fast a rate.
  mt->subtype = MEDIASUBTYPE_YUY2;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = 0x32595559;
  // YUY2 stores pixels in pairs that share their colour samples, so a width of 641 cannot be
  // represented.
  vih->bmiHeader.biWidth = 641;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  mt->subtype = MEDIASUBTYPE_MJPG;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(mt);

  // Reads the format again to show that the refused attempts left the accepted RGB24 one in place.
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(vih->bmiHeader.biWidth, 640);
  EXPECT_EQ(vih->AvgTimePerFrame, 666666);
  // The test never set this field, so the 921600 bytes were worked out by the camera from the new
  // size and depth.
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 640u * 480u * 3u);
  // 1000 units are 0.1 ms, which would be 10000 frames per second.
  vih->AvgTimePerFrame = 1000;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(mt);
}

TEST(CaptureDevices, MicrophoneFormatsThroughStreamConfig) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> microphone = AddNew(graph.Get(), CLSID_KinetraToneMicrophone, u"Microphone");
  ComPtr<IAMStreamConfig> config = ConfigOf(microphone.Get());
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    // The rate in each media type has to lie within the range its own capability states.
    EXPECT_GE(wave->nSamplesPerSec, caps.MinimumSampleFrequency);
    EXPECT_LE(wave->nSamplesPerSec, caps.MaximumSampleFrequency);
    EXPECT_EQ(config->SetFormat(mt), S_OK);
    DeleteMediaType(mt);
  }
  // 8000 Hz mono 16-bit: 2 bytes a frame, hence 16000 bytes a second.
  WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(CreateAudioMediaType(&wave, &mt, true), S_OK);
  ASSERT_EQ(config->SetFormat(&mt), S_OK);
  // Changes the channel count in mt's format block only. The refusal must leave the 8000 Hz format
  // current, which the last check confirms.
  reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nChannels = 6;
  EXPECT_EQ(config->SetFormat(&mt), VFW_E_INVALIDMEDIATYPE);
  // mt itself is on the stack, so only its contents are freed; the types returned by GetFormat are
  // freed whole with DeleteMediaType.
  FreeMediaType(&mt);
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(now->pbFormat)->nSamplesPerSec, 8000u);
  DeleteMediaType(now);
}

TEST(CaptureDevices, LiveSourcesCannotCueAndKeepTheirFormatWhileActive) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), sink.Get()), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  // The result is not asserted, because a live source has no frame to show while paused and the
  // pause need not finish with a plain S_OK.
  control->Pause();
  FILTER_STATE state;
  // VFW_S_CANT_CUE is a success code: the state is still written, and it says paused.
  EXPECT_EQ(camera->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  AM_MEDIA_TYPE* mt = nullptr;
  ComPtr<IAMStreamConfig> config = ConfigOf(camera.Get());
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  // The type is the one the camera already uses, so it is the running state, not the format, that
  // causes the refusal.
  EXPECT_EQ(config->SetFormat(mt), VFW_E_NOT_STOPPED);
  DeleteMediaType(mt);
  control->Stop();
}

// Runs source (in graph) into a grabber and a null renderer until `count` samples have
// passed, then stops: their sample times, which come in order.
void ExpectOrderedTimes(IGraphBuilder* graph, IBaseFilter* source, size_t count) {
  ComPtr<IBaseFilter> grabberFilter = AddNew(graph, CLSID_SampleGrabber, u"Grabber");
  ComPtr<IBaseFilter> sink = AddNew(graph, CLSID_NullRenderer, u"Sink");
  ASSERT_EQ(ConnectFilters(graph, source, grabberFilter.Get()), S_OK);
  ASSERT_EQ(ConnectFilters(graph, grabberFilter.Get(), sink.Get()), S_OK);
  // A local that the grabber calls into, so it has to be removed from the grabber before this
  // function returns.
  TRecordingCallback callback;
  ComPtr<ISampleGrabber> grabber;
  ASSERT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
  // Method 1 selects BufferCB, which passes the sample time in seconds.
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph, std::addressof(control)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // EXPECT instead of ASSERT: after a timeout the function must still stop the graph and remove
  // the callback.
  EXPECT_TRUE(WaitUntil([&] { return callback.Count() >= count; }));
  control->Stop();
  grabber->SetCallback(nullptr, 1);
  const std::vector<double> times = callback.Times();
  EXPECT_GE(times.size(), count);
  // The comparison is strict, so a repeated time stamp fails as well.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

TEST(CaptureDevices, WithoutAGraphClockFramesStillComeInOrder) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  // An explicit null keeps the graph from choosing a default clock when it runs.
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  ExpectOrderedTimes(graph.Get(), camera.Get(), 3);
}

// A downstream filter that holds one frame for a third of a second makes the camera skip
// the frames whose time passed meanwhile; IAMDroppedFrames tells them from the delivered.
TEST(CaptureDevices, DroppedFramesTellTheDeliveredFromTheSkipped) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
  ComPtr<IBaseFilter> grabberFilter = AddNew(graph.Get(), CLSID_SampleGrabber, u"Grabber");
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), grabberFilter.Get()), S_OK);
  ASSERT_EQ(ConnectFilters(graph.Get(), grabberFilter.Get(), sink.Get()), S_OK);
  TRecordingCallback callback;
  callback.during = [&] {
    // The callback runs on the streaming thread, so the sleep holds up the camera as well. 333 ms
    // are about ten frames at the camera's default 30 per second.
    if (callback.Count() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(333));  // slow work
  };
  ComPtr<ISampleGrabber> grabber;
  ASSERT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ComPtr<IAMDroppedFrames> counts;
  // The counters belong to the camera's output pin.
  ASSERT_EQ(Query(GetOutPin(camera.Get(), 0).Get(), std::addressof(counts)), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(WaitUntil([&] { return callback.Count() >= 6; }));
  // The counts are read after the stop, when no more frames can change them.
  control->Stop();
  grabber->SetCallback(nullptr, 1);
  LONG delivered = 0, dropped = 0, average = 0;
  ASSERT_EQ(counts->GetNumNotDropped(&delivered), S_OK);
  ASSERT_EQ(counts->GetNumDropped(&dropped), S_OK);
  ASSERT_EQ(counts->GetAverageFrameSize(&average), S_OK);
  // The last frame grabbed may have met the stopped renderer.
  EXPECT_LE(delivered, LONG(callback.Count()));
  // With 6 frames grabbed, for example, 5 or 6 may count as delivered.
  EXPECT_GE(delivered, LONG(callback.Count()) - 1);
  // About ten frame times pass during the sleep; asking for 5 leaves room for differences in
  // timing.
  EXPECT_GE(dropped, 5);
  // The default frame is 320 x 240 with 4 bytes a pixel, 307200 bytes, and every frame has that
  // size.
  EXPECT_EQ(average, 320 * 240 * 4);
  // Starts at -1 so that the 0 checked below shows the call wrote to it even though it is not
  // implemented.
  LONG copied = -1;
  EXPECT_EQ(counts->GetDroppedInfo(4, &average, &copied), E_NOTIMPL);
  EXPECT_EQ(copied, 0);
}

// The monikers of the V4L2 cameras listed among the video input devices.
std::vector<ComPtr<IMoniker>> V4l2Cameras() {
  std::vector<ComPtr<IMoniker>> cameras;
  ComPtr<ICreateDevEnum> devices;
  ComPtr<IEnumMoniker> monikers;
  // The second call depends on the first: || evaluates it only when the device enumerator was
  // created.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.AsOut())) ||
      devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK)
    return cameras;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()))) continue;
    VARIANT clsid;
    VariantInit(&clsid);
    // The bag holds the class id as text, so it is compared with the textual form of the V4L2
    // filter's id. This picks out real cameras from the synthetic one in the same category.
    if (SUCCEEDED(bag->Read(u"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
        clsid.bstrVal == GuidToWString(CLSID_V4L2Capture))
      cameras.push_back(moniker);
    VariantClear(&clsid);
  }
  return cameras;
}

// Needs a V4L2 capture node (a camera, or the kernel's vivid test driver): every camera
// the enumerator lists binds to a capture filter whose formats can all be set and which
// streams stamped frames.
TEST(CaptureDevices, ListedV4l2CamerasStreamStampedFrames) {
  const std::vector<ComPtr<IMoniker>> cameras = V4l2Cameras();
  // Reported as skipped, not passed, so a run without a camera is visible as such.
  if (cameras.empty()) GTEST_SKIP() << "no V4L2 capture device (/dev/video*) on this machine";
  for (const ComPtr<IMoniker>& moniker : cameras) {
    ComPtr<IBaseFilter> camera;
    // The filter comes from the moniker, already tied to its device, and not from AddNew as in the
    // other tests.
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, camera.AsOut()), S_OK);
    // Each camera gets a graph of its own, so the grabber and the renderer of one round do not
    // meet the next camera.
    ComPtr<IGraphBuilder> graph = NewGraph();
    ASSERT_EQ(graph->AddFilter(camera.Get(), u"Camera"), S_OK);
    ComPtr<IAMStreamConfig> config = ConfigOf(camera.Get());
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_GT(count, 0);
    // The index has to be signed: it reaches -1 to end the loop.
    for (int i = count - 1; i >= 0; --i) {  // the first, the default, is set last
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
      EXPECT_EQ(config->SetFormat(mt), S_OK);
      EXPECT_LE(caps.MinFrameInterval, caps.MaxFrameInterval);
      DeleteMediaType(mt);
    }
    // Runs with the default format, which the last round of the loop set.
    ExpectOrderedTimes(graph.Get(), camera.Get(), 5);
  }
}

}  // namespace
}  // namespace kinetra::test
