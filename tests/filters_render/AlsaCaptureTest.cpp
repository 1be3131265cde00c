// The ALSA capture filter on a device of a private ALSA configuration: the `file` plugin
// over the `null` device reads a raw file made here, so the captured samples are known.
// The configuration replaces the system's (ALSA_CONFIG_PATH) in this test's process.
// The library's own messages go to the platform's log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "GraphHelpers.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/PropertyBag.h"
#include "com/Variant.h"
#include "dshow/Errors.h"
#include "win32/Log.h"

namespace kinetra::test {
namespace {

// That makes 192000 frames, or 768000 bytes at 4 bytes a frame. The capture test waits for only a
// quarter of it, so the input does not run out while samples are still being awaited.
constexpr int kFrames = 4 * 48000;  // four seconds of 48000 Hz stereo 16-bit

// The values run from -15000 to 15010, so they fit 16 bits. The period of 30011 differs from the
// 7919 of Right, so swapped channels or a lost frame show up: frame 0 is (-15000, 7000), and frame
// 30011 has the same left value but 746 on the right.
int16_t Left(int frame) { return static_cast<int16_t>(frame % 30011 - 15000); }
int16_t Right(int frame) { return static_cast<int16_t>(7000 - frame % 7919); }

// Collects every byte and the stream times of the samples it is given.
class TCollector final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // ISampleGrabberCB derives from IUnknown, so one pointer answers both interface requests.
    if (riid != IID_IUnknown && riid != IID_ISampleGrabberCB) return E_NOINTERFACE;
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  // The counts are constants because the object lives on the test's stack and no Release may
  // delete it. The test must therefore take the callback off the grabber before the collector goes
  // out of scope.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    // Only S_OK means that both start and stop are set; any other result counts the sample as
    // untimed.
    const bool timed = sample->GetTime(&start, &stop) == S_OK;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    // Samples arrive while the test thread polls Size(), so the vectors change only under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex);
    bytes.insert(bytes.end(), data, data + sample->GetActualDataLength());
    if (timed) times.emplace_back(start, stop);
    else ++untimed;
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }

  std::mutex mutex;
  std::vector<BYTE> bytes;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
  int untimed = 0;
};

class AlsaCapture : public ::testing::Test {
 protected:
  // The input file and the configuration are written before the environment variable is set and
  // the filter is created, so whatever opens the device later finds both complete.
  void SetUp() override {
    dir = (std::filesystem::temp_directory_path() / "kinetra-alsa-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own storage, so from here on dir holds the real
    // directory name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string raw = dir + "/input.raw";
    {
      // The inner block closes the stream, which flushes the raw file before the device can read
      // it.
      std::ofstream out(raw, std::ios::binary);
      for (int i = 0; i < kFrames; ++i) {
        const int16_t frame[2] = {Left(i), Right(i)};
        out.write(reinterpret_cast<const char*>(frame), sizeof frame);
      }
    }
    const std::string config = dir + "/asound.conf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // ALSA_CONFIG_PATH points at the file.
    std::ofstream(config) << "pcm.kinetra_test {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                             "  infile \""
                          << raw << "\"\n  format \"raw\"\n}\n";
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", config.c_str(), 1), 0);
    graph = NewGraph();
    ASSERT_TRUE(graph);
    filter = AddNew(graph.Get(), CLSID_AlsaCapture, u"Microphone");
    ASSERT_TRUE(filter);
  }

  // Hands the filter its device the way a device moniker would, through a property bag with a
  // DevicePath string. Returns the filter's own result, so a test can expect a failure.
  HRESULT Load(const char16_t* device) {
    ComPtr<IPersistPropertyBag> persist;
    if (HRESULT hr = Query(filter.Get(), std::addressof(persist)); FAILED(hr)) return hr;
    ComPtr<IPropertyBag> bag = CreateMemoryPropertyBag();
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    path.bstrVal = SysAllocString(device);
    bag->Write(u"DevicePath", &path);
    // Frees the BSTR allocated above.
    VariantClear(&path);
    return persist->Load(bag.Get(), nullptr);
  }

  // The interface is asked of the output pin, not of the filter. ASSERT macros cannot be used in a
  // function that returns a value, so callers check the pointer themselves.
  ComPtr<IAMStreamConfig> Config() {
    ComPtr<IAMStreamConfig> config;
    EXPECT_EQ(Query(GetOutPin(filter.Get(), 0).Get(), std::addressof(config)), S_OK);
    return config;
  }

  void TearDown() override {
    // The graph and the filter are released before the directory with the device's input file is
    // deleted.
    graph = nullptr;
    filter = nullptr;
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> filter;
};

// The result points into the media type's format block and is valid only until that type is freed.
const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE* mt) { return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat); }

TEST_F(AlsaCapture, AMissingDeviceFailsTheLoadAndTheLibrarysComplaintReachesTheLog) {
  std::mutex lock;
  std::vector<std::string> messages;
  LogConfigure("alsa:2");
  // The sink holds references to the local mutex and vector, so it has to be removed before the
  // test returns. That is done right after the Load, ahead of the first ASSERT that could leave
  // early.
  LogSetSink([&](const std::string& category, LogLevel, std::string_view message) {
    std::lock_guard guard(lock);
    if (category == "alsa") messages.emplace_back(message);
  });
  EXPECT_EQ(Load(u"kinetra_no_such_device"), VFW_E_NO_CAPTURE_HARDWARE);
  LogSetSink(nullptr);
  LogConfigure("");
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find("kinetra_no_such_device"), std::string::npos) << messages.front();
}

TEST_F(AlsaCapture, OffersTheDevicesRatesAndFormats) {
  ASSERT_EQ(Load(u"kinetra_test"), S_OK);
  ComPtr<IAMStreamConfig> config = Config();
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  ASSERT_GT(count, 1);
  // Fetched before the loop changes the format, so current still describes 48000 Hz stereo when it
  // is altered for the refusal check below.
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  EXPECT_EQ(WaveOf(current)->nSamplesPerSec, 48000u);
  EXPECT_EQ(WaveOf(current)->nChannels, 2);
  EXPECT_EQ(WaveOf(current)->wBitsPerSample, 16);
  bool sawMono22050 = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // Each capability stands for one rate, so its minimum is the rate in its media type.
    EXPECT_EQ(caps.MinimumSampleFrequency, static_cast<ULONG>(WaveOf(mt)->nSamplesPerSec));
    sawMono22050 |= WaveOf(mt)->nSamplesPerSec == 22050 && WaveOf(mt)->nChannels == 1;
    if (WaveOf(mt)->nSamplesPerSec == 22050 && WaveOf(mt)->nChannels == 1 && WaveOf(mt)->wBitsPerSample == 16) {
      // Setting a listed format has to show in GetFormat at once; the filter is not connected yet.
      ASSERT_EQ(config->SetFormat(mt), S_OK);
      AM_MEDIA_TYPE* now = nullptr;
      ASSERT_EQ(config->GetFormat(&now), S_OK);
      EXPECT_EQ(WaveOf(now)->nSamplesPerSec, 22050u);
      DeleteMediaType(now);
    }
    DeleteMediaType(mt);
  }
  EXPECT_TRUE(sawMono22050);
  // A rate outside the usual ones is not offered.
  reinterpret_cast<WAVEFORMATEX*>(current->pbFormat)->nSamplesPerSec = 12345;
  // The byte rate is kept consistent with 4-byte frames (49380), which leaves the sample rate as
  // the reason for the refusal.
  reinterpret_cast<WAVEFORMATEX*>(current->pbFormat)->nAvgBytesPerSec = 12345 * 4;
  EXPECT_EQ(config->SetFormat(current), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(current);
}

TEST_F(AlsaCapture, WithoutADeviceTheFilterCannotPause) {
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  // No format to connect with.
  EXPECT_TRUE(FAILED(ConnectFilters(graph.Get(), filter.Get(), sink.Get())));
}

TEST_F(AlsaCapture, CapturesTheDevicesSamplesWithContiguousStamps) {
  ASSERT_EQ(Load(u"kinetra_test"), S_OK);
  ComPtr<IBaseFilter> grabberFilter = AddNew(graph.Get(), CLSID_SampleGrabber, u"Grabber");
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  ASSERT_EQ(ConnectFilters(graph.Get(), filter.Get(), grabberFilter.Get()), S_OK);
  ASSERT_EQ(ConnectFilters(graph.Get(), grabberFilter.Get(), sink.Get()), S_OK);
  TCollector collector;
  ComPtr<ISampleGrabber> grabber;
  ASSERT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
  // Method 0 selects SampleCB, which gets the sample itself and so its time stamps; BufferCB would
  // get only a start time and the bytes.
  ASSERT_EQ(grabber->SetCallback(&collector, 0), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // 192000 bytes are 48000 frames, one second of sound.
  EXPECT_TRUE(WaitUntil([&] { return collector.Size() >= 48000 * 4; }));
  control->Stop();
  // With the graph stopped and the callback removed, the collector's members can be read below
  // without the lock.
  grabber->SetCallback(nullptr, 0);

  // Counts whole frames only and caps them at the length of the input, since nothing is known
  // about samples past its end.
  const size_t frames = std::min<size_t>(collector.bytes.size() / 4, kFrames);
  ASSERT_GE(frames, 48000u);
  for (size_t i = 0; i < frames; ++i) {
    int16_t frame[2];
    std::memcpy(frame, &collector.bytes[i * 4], sizeof frame);
    ASSERT_EQ(frame[0], Left(int(i))) << "frame " << i;
    ASSERT_EQ(frame[1], Right(int(i))) << "frame " << i;
  }
  EXPECT_EQ(collector.untimed, 0);
  ASSERT_FALSE(collector.times.empty());
  // Times are in units of 100 ns, so the 200000 expected below is 20 ms, or 960 frames at 48000
  // Hz.
  EXPECT_GE(collector.times.front().first, 0);
  // 20 ms buffers, each starting where the one before stopped.
  EXPECT_EQ(collector.times.front().second - collector.times.front().first, 200000);
  // A later start passes and an overlap fails; the loop begins at 1 because each buffer is
  // compared with the one before it.
  for (size_t i = 1; i < collector.times.size(); ++i)
    ASSERT_GE(collector.times[i].first, collector.times[i - 1].second) << "buffer " << i;
}

}  // namespace
}  // namespace kinetra::test
