/*
 * Gives the mixing renderer tests their input clips and a ready-made filter graph. Clips go into
 * one folder per process, created on first use, so tests that ask for the same clip name share a
 * single encode. A TVmrGraph is configured in its constructor, ahead of Render, because the mode
 * and stream count have to be set before anything connects. When construction stops early its
 * later pointers stay null, so tests check vmr before they go on.
 */
#include "VmrFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "FixtureCache.h"
#include "com/Com.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

// The test program's folder of clips and frames, removed at exit.
struct TFolder {
  TFolder() : path(std::filesystem::temp_directory_path() / ("kinetra-vmr-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  const std::filesystem::path path;
};

const std::filesystem::path& Folder() {
  static const TFolder folder;
  return folder.path;
}

}  // namespace

std::string MakeClip(const std::string& name, const std::string& source) {
  const std::string path = (Folder() / (name + ".avi")).string();
  // The name alone is the key: a second call with the same name but another source gets the first
  // clip back.
  if (std::filesystem::exists(path)) return path;
  const std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i '" + source + ":rate=10' -t 1 -c:v mpeg4 -q:v 2 -pix_fmt yuv420p '{out}'";
  return MakeFixtureFile(command, path) ? path : std::string();
}

TPicture CurrentImage(IBaseFilter* vmr) {
  ComPtr<IVMRWindowlessControl9> control;
  EXPECT_EQ(Query(vmr, std::addressof(control)), S_OK);
  BYTE* dib = nullptr;
  if (!control) return {};
  EXPECT_EQ(control->GetCurrentImage(&dib), S_OK);
  if (!dib) return {};
  // The pixels are taken out before the block is freed; the caller of GetCurrentImage owns that
  // block.
  TPicture picture = FromPackedDib(dib);
  CoTaskMemFree(dib);
  return picture;
}

TVmrGraph::TVmrGraph(DWORD mode, DWORD streams, REFCLSID renderer) {
  graph = NewGraph();
  if (!graph) return;
  vmr = AddNew(graph.Get(), renderer, u"VMR");
  if (!vmr) return;
  EXPECT_EQ(Query(vmr.Get(), std::addressof(config)), S_OK);
  EXPECT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  if (config) {
    EXPECT_EQ(config->SetRenderingMode(mode), S_OK);
    if (streams) {
      EXPECT_EQ(config->SetNumberOfStreams(streams), S_OK);
    }
  }
}

TVmrGraph::~TVmrGraph() {
  // Streaming ends before the members release the graph and the renderer. The pointer is null when
  // construction stopped early.
  if (control) control->Stop();
}

HRESULT TVmrGraph::Render(const std::string& clip) {
  if (!graph) return E_FAIL;
  const std::u16string name(clip.begin(), clip.end());
  return graph->RenderFile(name.c_str(), nullptr);
}

bool TVmrGraph::PauseForPicture() {
  if (!control || FAILED(control->Pause())) return false;
  OAFilterState state = 0;
  // Pause can return while the change is still under way, so the state is polled with a zero
  // timeout. S_OK is required because an intermediate state is reported by another success code.
  return WaitUntil([&] { return control->GetState(0, &state) == S_OK && state == State_Paused; });
}

bool TVmrGraph::RunToCompletion() {
  ComPtr<IMediaEvent> events;
  if (!control || FAILED(Query(graph.Get(), std::addressof(events))) || FAILED(control->Run())) return false;
  LONG code = 0;
  // Polls without blocking. The code check tells a normal end of the stream from an abort, for
  // which WaitForCompletion also returns S_OK.
  return WaitUntil([&] { return events->WaitForCompletion(0, &code) == S_OK; }, 20000) && code == EC_COMPLETE;
}

}  // namespace kinetra::test
