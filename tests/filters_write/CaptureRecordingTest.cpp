// Capture graphs built by the capture graph builder that record to a file: the test
// camera (behind a sample grabber that counts the frames it passes on) and the tone
// microphone into the multiplexer SetOutputFileName puts in the graph. ffprobe is the
// judge of what was written.
#include <gtest/gtest.h>

#include <string>

#include "GraphHelpers.h"
#include "ProbeFile.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

struct Recording {
  int grabbed = 0;     // frames the grabber passed to the writer's side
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
                   IBaseFilter* compressor = nullptr) {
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
      EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphone.Get(), nullptr, mux.Get()),
                S_OK);
    }
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(WaitUntil([&] { return frames.Count() >= size_t(count); }));
    control->Stop();
    Recording r;
    r.grabbed = int(frames.Count());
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

// The frame the grabber passed on while the graph stopped may have been refused by the
// stopped multiplexer: the file holds every grabbed frame but perhaps that last one.
void ExpectFrames(const ProbedStream& video, int grabbed) {
  EXPECT_LE(video.frames, grabbed);
  EXPECT_GE(video.frames, grabbed - 1);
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
  ExpectFrames(*video, r.grabbed);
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
  control->Stop();
  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok);
  ASSERT_EQ(probed.streams.size(), 1u);
  ExpectFrames(probed.streams[0], int(frames.Count() - before));
}

}  // namespace
}  // namespace kinetra::test
