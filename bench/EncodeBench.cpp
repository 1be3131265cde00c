// Encoding cost of the ASF writer: the test camera at 1280x720, 30 frames a second (YUY2)
// into the ASF writer with the "Best quality VBR" profile (WMV2 at 640x480, 2000 Kbps,
// a key frame every 300 frames), in a graph without a clock. Beside it, in the same run,
// the ffmpeg tool doing the same work: testsrc2 at 1280x720/30, scaled to 640x480 in one
// conversion (bilinear, as the writer scales and converts the camera's YUY2), WMV2 at
// the same bit rate and key frame distance, one encoder thread (the writer's encoder
// runs on one), into an ASF file. Each side draws its own test picture.
//
// The camera is a live source: it delivers in real time even without a clock, so the
// writer's work is measured in CPU time, frames a second of one busy core: the frames
// written over the process's CPU time from Run to Stop (the graph is built before, so its
// start-up is not counted). The ffmpeg tool is timed as a whole process, for the frames
// and for a single frame, and its start-up (the single frame's run less one frame) is
// subtracted. ffprobe counts the frames of both files. Three rounds, interleaved; each
// figure is its quickest round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "GStreamerPeer.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Uuids.h"
#include "dshow/Wmf.h"
#include "win32/Unicode.h"

namespace {

using kinetra::bench::Timing;

constexpr GUID kBestQualityVbr = MakeGuid("{048439BA-309C-440E-9CB4-3DCCA3756423}");
constexpr int kFrames = 150;
constexpr int kRounds = 3;
constexpr int kBitRate = 2000000;

// The video frames ffprobe counts in a file; -1 when it cannot read it.
int CountFrames(const std::string& path) {
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" +
                              path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int frames = -1;
  if (std::fscanf(pipe, "%d", &frames) != 1) frames = -1;
  pclose(pipe);
  return frames;
}

// The camera's 720p YUY2 format at 30 frames a second.
bool SetCameraFormat(IBaseFilter* camera) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(camera->EnumPins(&pins)) || pins->Next(1, &pin, nullptr) != S_OK) return false;
  ComPtr<IAMStreamConfig> config = pin.As<IAMStreamConfig>();
  AM_MEDIA_TYPE* mt = nullptr;
  if (!config || FAILED(config->GetFormat(&mt))) return false;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  mt->subtype = MEDIASUBTYPE_YUY2;
  vih->bmiHeader.biWidth = 1280;
  vih->bmiHeader.biHeight = 720;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = 1280 * 720 * 2;
  vih->AvgTimePerFrame = 333333;
  const bool ok = config->SetFormat(mt) == S_OK;
  DeleteMediaType(mt);
  return ok;
}

// Records kFrames frames of the camera into path; the CPU and wall time from Run to Stop.
bool RecordCamera(const std::string& path, Timing* time) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())) ||
      FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              builder.AsOut())) ||
      FAILED(builder->SetFiltergraph(graph.Get())))
    return false;
  ComPtr<IBaseFilter> camera;
  if (FAILED(CoCreateInstance(CLSID_KinetraTestCamera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              camera.AsOut())) ||
      FAILED(graph->AddFilter(camera.Get(), u"Camera")) || !SetCameraFormat(camera.Get()))
    return false;
  const std::u16string file = kinetra::Utf8ToUtf16(path);
  ComPtr<IBaseFilter> writer;
  ComPtr<IFileSinkFilter> sink;
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, file.c_str(), &writer, &sink))) return false;
  ComPtr<IConfigAsfWriter> config = writer.As<IConfigAsfWriter>();
  if (!config || FAILED(config->ConfigureFilterUsingProfileGuid(kBestQualityVbr)) ||
      FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), nullptr, writer.Get())))
    return false;
  ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaSeeking> written = writer.As<IMediaSeeking>();
  if (!mediaFilter || !control || !written || FAILED(mediaFilter->SetSyncSource(nullptr))) return false;
  kinetra::bench::Stopwatch watch;
  if (FAILED(control->Run())) return false;
  // The writer's position is the time it has written: kFrames frames at 30 a second.
  LONGLONG position = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFrames / 30 * 4);
  while (SUCCEEDED(written->GetCurrentPosition(&position)) && position < LONGLONG(kFrames) * 333333 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  control->Stop();
  *time = watch.Elapsed();
  return position >= LONGLONG(kFrames) * 333333;
}

std::string PeerCommand(const std::string& path, int frames) {
  return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
         std::to_string(frames) + " -vf scale=640:480:flags=bilinear -c:v wmv2 -b:v " + std::to_string(kBitRate) +
         " -g 300 -threads 1 -f asf '" + path + "'";
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-encode-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::string ours = dir + "/camera.asf", peer = dir + "/ffmpeg.asf", one = dir + "/one.asf";

  CoInitialize(nullptr);
  double ourFps = 0, peerFps = 0;
  int ourFrames = -1, peerFrames = -1;
  for (int round = 0; round < kRounds; ++round) {
    Timing t, many, single;
    if (RecordCamera(ours, &t)) {
      ourFrames = CountFrames(ours);
      if (ourFrames > 0 && t.cpu > 0) ourFps = std::max(ourFps, ourFrames / t.cpu);
    }
    if (kinetra::bench::RunCommand(PeerCommand(peer, kFrames), &many) &&
        kinetra::bench::RunCommand(PeerCommand(one, 1), &single)) {
      peerFrames = CountFrames(peer);
      // The start-up: the single frame's run less one frame's share of the long run.
      const double cpu = peerFrames > 1 ? many.cpu - (single.cpu - (many.cpu - single.cpu) / (peerFrames - 1)) : 0;
      if (cpu > 0) peerFps = std::max(peerFps, peerFrames / cpu);
    }
  }
  CoUninitialize();
  if (!getenv("KINETRA_BENCH_KEEP")) std::filesystem::remove_all(dir);
  if (ourFps <= 0 || peerFps <= 0) {
    std::printf("encode: no figures (kinetra %d frames, ffmpeg %d frames)\n", ourFrames, peerFrames);
    return 0;
  }
  std::printf("encode 720p30 camera -> WMV2 640x480 2000 Kbps ASF, CPU frames/s: kinetra %.1f fps (%d frames), "
              "ffmpeg %.1f fps (%d frames), ratio X/Y = %.2f (goal >= 0.9)\n",
              ourFps, ourFrames, peerFps, peerFrames, ourFps / peerFps);
  std::fflush(stdout);
  return 0;
}
