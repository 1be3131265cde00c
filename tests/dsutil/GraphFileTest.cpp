// Graph files of real graphs: a rendered clip saved with SaveGraphFile is a compound file
// that olefile and libgsf's `gsf` read, it loads with LoadGraphFile into a graph that plays
// to its end, and damaged, truncated or foreign files are refused without building
// anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/GraphFiles.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

namespace fs = std::filesystem;

// The initializer makes the Register call while globals are being set up, before the tests run; no
// test below reads the constant by name.
const bool kEnvironment = MediaFiles::Register();

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  // An ASSERT needs a function returning void, so a failure is only recorded here and the caller
  // gets a null pointer.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
  return graph;
}

// Returns what the command writes to standard output. The exit status is dropped, and a command
// that can't be started gives an empty string. Reading with fread keeps zero bytes, which the
// binary graph stream needs.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::u16string> names;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return names;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo hands out a counted reference to the graph; without this release the graph
    // would never be freed.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    // Next also returns a counted reference, which is given back once the name is taken.
    filter->Release();
  }
  // Sorted so that two graphs holding the same filters compare equal whatever order they enumerate
  // them in.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a directory named after it, so files of different tests can't collide, and
// removes it afterwards.
class GraphFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    KINETRA_NEED_MEDIA();
    dir_ = fs::path(MediaFiles::Get().Dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ is still empty if SetUp ended before assigning it, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The clip rendered by the graph manager and saved as dir_/clip.grf.
  fs::path SavedClip(std::vector<std::u16string>* names = nullptr) {
    const fs::path file = dir_ / "clip.grf";
    ComPtr<IGraphBuilder> graph = NewGraph();
    EXPECT_EQ(graph->RenderFile(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
    EXPECT_EQ(SaveGraphFile(graph.Get(), Utf8ToUtf16(file.string())), S_OK);
    // Taken from the graph that was saved, as the reference for the graph loaded later.
    if (names) *names = FilterNames(graph.Get());
    return file;
  }

  fs::path dir_;
};

TEST_F(GraphFiles, ARenderedClipSavedOpensInOtherToolsAndLoadsIntoAGraphThatPlaysToItsEnd) {
  std::vector<std::u16string> names;
  const fs::path file = SavedClip(&names);
  ASSERT_GE(names.size(), 4u) << "source, splitter, decoders and renderers";
  EXPECT_EQ(fs::directory_iterator(dir_)->path(), file) << "only the graph file is left in the directory";

  // olefile checks the structure and lists the one stream; gsf lists it too, and both read
  // the same contents, which are the graph's saved state.
  const std::string olefile = Output(
      "/usr/bin/python3 -c 'import olefile, sys, hashlib\n"
      "o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
      "print(o.listdir())\n"
      "print(hashlib.md5(o.openstream(\"ActiveMovieGraph\").read()).hexdigest())' " +
      Quoted(file) + " 2>&1");
  const std::string stream = Output("/usr/bin/gsf cat " + Quoted(file) + " ActiveMovieGraph");
  const std::string md5 = Output("/usr/bin/gsf cat " + Quoted(file) + " ActiveMovieGraph | md5sum | cut -c1-32");
  // Both sides end in a newline: print adds one on the left, and md5 still carries the one from
  // cut. Python's errors are sent to the same output, so they show up in this comparison.
  EXPECT_EQ(olefile, "[['ActiveMovieGraph']]\n" + md5);
  EXPECT_EQ(stream.substr(0, 4), "KGRF");
  const std::string list = Output("/usr/bin/gsf list " + Quoted(file));
  EXPECT_NE(list.find("ActiveMovieGraph"), std::string::npos) << list;
  // The listing must also show the stream's size in bytes, matching what gsf cat delivered.
  EXPECT_NE(list.find(std::to_string(stream.size())), std::string::npos) << list;

  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_EQ(LoadGraphFile(graph.Get(), Utf8ToUtf16(file.string())), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), names);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  const double probed = std::stod(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                         Quoted(MediaFiles::Get().mp4)));
  // Durations are in units of 100 ns, so dividing by 1e7 gives seconds to compare with ffprobe's
  // figure.
  EXPECT_NEAR(double(duration) / 1e7, probed, 0.1);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  // Run may return S_FALSE while the graph is still changing state, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // The wait is limited to 30 seconds, so a graph that stalls fails the test instead of hanging
  // it.
  EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
  // Completion can also be reported for an abort or an error; only EC_COMPLETE means the clip
  // played to its end.
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
}

TEST_F(GraphFiles, DamagedTruncatedAndForeignFilesAreRefusedWithoutBuildingAnything) {
  const std::string saved = ReadBytes(SavedClip());
  const std::string stream = Output("/usr/bin/gsf cat " + Quoted(dir_ / "clip.grf") + " ActiveMovieGraph");
  // Makes sure that the half kept for the cut stream below still holds at least 32 bytes.
  ASSERT_GT(stream.size(), 64u);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(3);
  std::string noise(4096, '\0');
  for (char& c : noise) c = char(random());

  // Compound files made by gsf from files named as their streams.
  const auto ole = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& streams) {
    const fs::path parts = dir_ / (name + ".parts");
    fs::create_directories(parts);
    // Changes into the parts directory first, so the file names passed to gsf are the bare stream
    // names.
    std::string command = "cd " + Quoted(parts) + " && /usr/bin/gsf createole " + Quoted(dir_ / name);
    for (const auto& [stream, bytes] : streams) {
      WriteBytes(parts / stream, bytes);
      // The name goes into the command unquoted, so stream names must not contain spaces.
      command += " " + stream;
    }
    EXPECT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
    return dir_ / name;
  };
  const auto plain = [&](const std::string& name, const std::string& bytes) {
    WriteBytes(dir_ / name, bytes);
    return dir_ / name;
  };

  struct Case {
    const char* what;
    fs::path file;
    // 0 stands for any failure code; the loop then checks only that loading fails.
    HRESULT expected;
  };
  // The files are written while this table is being initialized. The damaged file keeps the
  // 512-byte header and has noise for all the rest. The last case is a sound compound file around
  // half a graph stream, so the refusal has to come from reading the graph data and not from the
  // container.
  const Case cases[] = {
      {"plain text", plain("notes.txt", "filter graph\n"), E_FAIL},
      {"empty file", plain("empty.grf", ""), E_FAIL},
      {"missing file", dir_ / "missing.grf", STG_E_FILENOTFOUND},
      {"compound file cut after its header", plain("cut.grf", saved.substr(0, 1024)), STG_E_READFAULT},
      {"compound file with a damaged sector table", plain("damaged.grf", saved.substr(0, 512) + noise), 0},
      {"foreign compound file", ole("foreign.grf", {{"WordDocument", noise}}), STG_E_FILENOTFOUND},
      {"graph stream of noise", ole("noise.grf", {{"ActiveMovieGraph", noise}}), VFW_E_INVALID_FILE_FORMAT},
      {"graph stream cut short", ole("short.grf", {{"ActiveMovieGraph", stream.substr(0, stream.size() / 2)}}),
       VFW_E_FILE_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new graph for each case, so filters left behind by one can't be blamed on the next.
    ComPtr<IGraphBuilder> graph = NewGraph();
    const HRESULT hr = LoadGraphFile(graph.Get(), Utf8ToUtf16(c.file.string()));
    EXPECT_TRUE(FAILED(hr));
    if (c.expected) {
      EXPECT_EQ(hr, c.expected);
    }
    EXPECT_TRUE(FilterNames(graph.Get()).empty()) << "nothing is left in the graph";
  }
}

TEST_F(GraphFiles, ASaveIntoAMissingDirectoryFailsAndLeavesNoFile) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
  // The directory "none" doesn't exist. The save must not create it, nor leave a partial file
  // beside it, which the check for an empty directory confirms.
  EXPECT_EQ(SaveGraphFile(graph.Get(), Utf8ToUtf16((dir_ / "none" / "clip.grf").string())), STG_E_PATHNOTFOUND);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace kinetra::test
