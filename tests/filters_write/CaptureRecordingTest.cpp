// Capture graphs built by the capture graph builder that record to a file: the test
// camera (behind a sample grabber that counts the frames it passes on) and the tone
// microphone into the multiplexer SetOutputFileName puts in the graph. ffprobe is the
// judge of what was written: every frame the camera delivered (its IAMDroppedFrames).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "GraphHelpers.h"
#include "ProbeFile.h"
#include "com/Variant.h"
#include "dshow/Errors.h"
#include "filters/WriterClasses.h"

namespace kinetra::test {
namespace {

// The filter listed in a device category under a friendly name, bound through its
// moniker as an application finds it; null when not listed.
ComPtr<IBaseFilter> BindListed(REFCLSID category, const std::u16string& friendlyName) {
  ComPtr<ICreateDevEnum> devices;
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.AsOut())) ||
      devices->CreateClassEnumerator(category, &monikers, 0) != S_OK)
    return nullptr;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()))) continue;
    VARIANT name;
    VariantInit(&name);
    const bool match =
        SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR && name.bstrVal == friendlyName;
    VariantClear(&name);
    ComPtr<IBaseFilter> filter;
    if (match && SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.AsOut()))) return filter;
  }
  return nullptr;
}

struct Recording {
  int grabbed = 0;     // frames the grabber passed to the writer's side
  int delivered = 0;   // frames the camera delivered (IAMDroppedFrames)
  double seconds = 0;  // stream time of the last grabbed frame
};

class CaptureRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.AsOut()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
    grabber = AddNew(graph.Get(), CLSID_SampleGrabber, u"Counter");
    ASSERT_TRUE(camera && grabber);
    ComPtr<ISampleGrabber> itf;
    ASSERT_EQ(Query(grabber.Get(), std::addressof(itf)), S_OK);
    ASSERT_EQ(itf->SetCallback(&frames, 0), S_OK);
    grabberItf = itf;
  }
  void TearDown() override {
    if (control) control->Stop();
    if (grabberItf) grabberItf->SetCallback(nullptr, 0);
  }

  // Camera (through the counting grabber and compressor, when given) and, when audio,
  // the microphone into the file; runs until the grabber has passed `count` frames.
  Recording Record(const GUID& type, const std::string& path, bool audio, int count,
                   IBaseFilter* compressor = nullptr, IBaseFilter* audioCompressor = nullptr) {
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    const std::u16string file(path.begin(), path.end());
    EXPECT_EQ(builder->SetOutputFileName(&type, file.c_str(), &mux, &sink), S_OK);
    if (!mux || !sink) return {};
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), nullptr, grabber.Get()),
              S_OK);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, grabber.Get(), compressor, mux.Get()), S_OK);
    if (audio) {
      ComPtr<IBaseFilter> microphone = AddNew(graph.Get(), CLSID_KinetraToneMicrophone, u"Microphone");
      EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphone.Get(), audioCompressor,
                                      mux.Get()),
                S_OK);
    }
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(WaitUntil([&] { return frames.Count() >= size_t(count); }));
    return Stop();
  }

  // Stops the graph: what the run recorded, its grabbed frames counted from `before`.
  Recording Stop(size_t before = 0) {
    control->Stop();
    Recording r;
    r.grabbed = int(frames.Count() - before);
    ComPtr<IAMDroppedFrames> counts;
    LONG delivered = 0;
    EXPECT_EQ(Query(GetOutPin(camera.Get(), 0).Get(), std::addressof(counts)), S_OK);
    if (counts) {
      EXPECT_EQ(counts->GetNumNotDropped(&delivered), S_OK);
    }
    r.delivered = int(delivered);
    const std::vector<double> times = frames.Times();
    r.seconds = times.empty() ? 0 : times.back();
    return r;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> camera, grabber;
  ComPtr<ISampleGrabber> grabberItf;
  TRecordingCallback frames;
};

// The file holds every frame the camera delivered. The one the grabber passed on while
// the graph stopped may have been refused by the stopped multiplexer, and is not counted.
void ExpectFrames(const ProbedStream& video, const Recording& r) {
  EXPECT_EQ(video.frames, r.delivered);
  EXPECT_LE(r.delivered, r.grabbed);
  EXPECT_GE(r.delivered, r.grabbed - 1);
}

TEST_F(CaptureRecording, CameraAndMicrophoneToAvi) {
  const std::string path = OutputPath("capture.avi");
  const Recording r = Record(MEDIASUBTYPE_Avi, path, true, 30);
  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok) << path;
  EXPECT_EQ(probed.format, "avi");
  ASSERT_EQ(probed.streams.size(), 2u);
  const ProbedStream* video = probed.Find("video");
  const ProbedStream* audio = probed.Find("audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec, "rawvideo");
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  ExpectFrames(*video, r);
  EXPECT_EQ(audio->codec, "pcm_s16le");
  // The tone ran alongside the camera: about as long as the pictures.
  EXPECT_NEAR(audio->duration, r.seconds, 0.5);
}

TEST_F(CaptureRecording, RecordingAgainRewritesTheFile) {
  const std::string path = OutputPath("again.avi");
  Record(MEDIASUBTYPE_Avi, path, false, 20);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const size_t before = frames.Count();
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() >= before + 5; }));
  const Recording r = Stop(before);
  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok);
  ASSERT_EQ(probed.streams.size(), 1u);
  ExpectFrames(probed.streams[0], r);
}

struct CompressedCase {
  const char* file;
  const GUID* mux;  // SetOutputFileName's type
  const char16_t* videoCompressor;
  const char16_t* audioCompressor;
  const char* format;  // as ffprobe names them
  const char* videoCodec;
  const char* audioCodec;
};

const CompressedCase kCompressedCases[] = {
    {"h264.mp4", &filters::CLSID_KinetraMp4Mux, u"Kinetra H.264 Compressor", u"Kinetra AAC Compressor",
     "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
    {"mpeg4.mkv", &filters::CLSID_KinetraMatroskaMux, u"Kinetra MPEG-4 Compressor", u"Kinetra MP3 Compressor",
     "matroska,webm", "mpeg4", "mp3"},
    {"mjpeg.avi", &MEDIASUBTYPE_Avi, u"Kinetra MJPEG Compressor", u"Kinetra PCM Compressor", "avi", "mjpeg",
     "pcm_s16le"},
    {"h264.avi", &MEDIASUBTYPE_Avi, u"Kinetra H.264 Compressor", u"Kinetra MP3 Compressor", "avi", "h264", "mp3"},
};

class CompressedRecording : public CaptureRecording, public ::testing::WithParamInterface<CompressedCase> {};

// Compressors found in their device categories between the devices and the file.
TEST_P(CompressedRecording, RecordsEveryFrameInTheContainer) {
  const CompressedCase& c = GetParam();
  ComPtr<IBaseFilter> video = BindListed(CLSID_VideoCompressorCategory, c.videoCompressor);
  ComPtr<IBaseFilter> audio = BindListed(CLSID_AudioCompressorCategory, c.audioCompressor);
  ASSERT_TRUE(video && audio);
  ASSERT_EQ(graph->AddFilter(video.Get(), c.videoCompressor), S_OK);
  ASSERT_EQ(graph->AddFilter(audio.Get(), c.audioCompressor), S_OK);
  const std::string path = OutputPath(c.file);
  const Recording r = Record(*c.mux, path, true, 30, video.Get(), audio.Get());
  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok) << path;
  EXPECT_EQ(probed.format, c.format);
  ASSERT_EQ(probed.streams.size(), 2u);
  const ProbedStream* v = probed.Find("video");
  const ProbedStream* a = probed.Find("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, c.videoCodec);
  EXPECT_EQ(a->codec, c.audioCodec);
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 240);
  ExpectFrames(*v, r);
  EXPECT_NEAR(a->duration, r.seconds, 0.5);
  // Every picture decodes.
  EXPECT_EQ(RunQuietly("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -"), 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, CompressedRecording, ::testing::ValuesIn(kCompressedCases),
                         [](const ::testing::TestParamInfo<CompressedCase>& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace kinetra::test
