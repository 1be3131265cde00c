// The graph service of a publishing process, asked over its socket as another process
// asks it: the socket is the user's alone, a published graph is listed, described and
// controlled through its own interfaces, and malformed requests get an error answer while
// the service goes on answering.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/GraphService.h"
#include "Kinetra/DSUtil/RunningObjectTable.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

// POSIX has the program declare environ itself; posix_spawn below passes it on, so the child runs
// with this process's environment.
extern char** environ;

namespace kinetra::test {
namespace {

namespace gs = graphservice;

// Initialising this constant calls Register before the tests start; the value is not read
// afterwards.
const bool kEnvironment = MediaFiles::Register();

// Gives the hex text that requests use to name a graph. It is parsed out of the published name, so
// the tests address the graph as a client would: 0x7f10 becomes "7f10", without a prefix. The
// buffer has room for the 16 digits of a 64-bit value and the terminator.
std::string Address(IFilterGraph* graph) {
  uint64_t address = 0;
  EXPECT_TRUE(gs::GraphAddressOf(RotGraphName(graph), &address));
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(address));
  return text;
}

// Sends raw bytes and returns the whole answer.
std::string Raw(const std::string& bytes) {
  // Uses the socket directly instead of gs::Send so that requests without a newline or with a null
  // byte go out unchanged.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = gs::SocketPath(GetCurrentProcessId());
  // std::string::copy writes no terminator; the zeroed array and the limit of one byte less keep
  // the path terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  std::string answer;
  // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE would end the whole test
  // process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
    char buffer[1024];
    // Reads until the service closes the connection. The sending side stays open meanwhile, so the
    // service has to end the exchange without waiting for end of input.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  }
  close(fd);
  return answer;
}

// Renders a clip into a graph, publishes it in this process's table and starts the service, so
// each test is client and server at once. Requests reach the graph through socket_ and id_.
class GraphService : public ::testing::Test {
 protected:
  void SetUp() override {
    KINETRA_NEED_MEDIA();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
    ASSERT_EQ(graph_->RenderFile(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
    ASSERT_EQ(AddGraphToRot(graph_.Get(), &registration_), S_OK);
    // Nothing here stops the service, so when the tests share a process each later start must
    // return S_OK too.
    ASSERT_EQ(gs::StartGraphService(), S_OK);
    socket_ = gs::SocketPath(GetCurrentProcessId());
    id_ = Address(graph_.Get());
  }
  // Runs even when SetUp stopped halfway, hence the two checks. The graph leaves the table before
  // it is stopped, and is released with the fixture.
  void TearDown() override {
    if (registration_) RemoveGraphFromRot(registration_);
    if (graph_) graph_.As<IMediaControl>()->Stop();
  }

  // Send succeeds once an answer arrives, even an error answer; a refusal is found in reply.error.
  gs::Reply Ask(const std::string& request) {
    gs::Reply reply;
    EXPECT_TRUE(gs::Send(socket_, request, &reply)) << request;
    return reply;
  }

  ComPtr<IGraphBuilder> graph_;
  // Zero while nothing is published. A test that unpublishes the graph resets it, so TearDown does
  // not remove it twice.
  LONG registration_ = 0;
  std::string socket_, id_;
};

TEST_F(GraphService, TheSocketIsTheUsersAloneAndListsThePublishedGraph) {
  // lstat does not follow links, so a symbolic link to a socket would fail the type check.
  struct stat info {};
  ASSERT_EQ(lstat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(stat(gs::SocketDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::string name = RotGraphName(graph_.Get());
  bool listed = false;
  // Other processes may publish graphs too, so one entry matching in name, process and socket is
  // enough.
  for (const gs::PublishedGraph& g : gs::ListPublishedGraphs(true))
    listed |= g.name == name && g.pid == GetCurrentProcessId() && g.socket == socket_;
  EXPECT_TRUE(listed) << name;
  // Another process's editor does not list its own process.
  for (const gs::PublishedGraph& g : gs::ListPublishedGraphs()) EXPECT_NE(g.pid, GetCurrentProcessId());

  // The graph object is still alive after this, so the two answers below show that publication
  // decides what the service will touch, not existence.
  ASSERT_EQ(RemoveGraphFromRot(registration_), S_OK);
  registration_ = 0;
  EXPECT_TRUE(Ask("graphs").lines.empty());
  EXPECT_EQ(Ask("state " + id_).error, "no such graph");
}

TEST_F(GraphService, AnswersWithTheGraphsFiltersAndControlsItThroughItsInterfaces) {
  const gs::Reply filters = Ask("filters " + id_);
  ASSERT_TRUE(filters.ok) << filters.error;
  int filterLines = 0, connected = 0;
  for (const std::string& line : filters.lines) {
    filterLines += line.rfind("filter\t", 0) == 0;
    // Fields are separated by tabs. Two tabs after "out" mean an empty field, which marks an
    // output pin without a partner and is not counted.
    if (line.rfind("pin\t", 0) == 0 && line.find("\tout\t") != std::string::npos &&
        line.find("\tout\t\t") == std::string::npos)
      ++connected;
  }
  EXPECT_EQ(filterLines, TFilterList(graph_.Get()).GetCount());
  EXPECT_GE(connected, 3);  // source to splitter, splitter to both decoders at least

  const ComPtr<IMediaControl> control = graph_.As<IMediaControl>();
  ASSERT_TRUE(Ask("pause " + id_).ok);
  OAFilterState state = State_Stopped;
  // Pausing may finish later than the request; waiting up to 5000 ms here makes the "paused"
  // answer below certain.
  EXPECT_EQ(control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(Ask("state " + id_).lines, std::vector<std::string>{"paused"});

  // Times are in units of 100 ns, so this seeks to 1 s; the duration below is 2e7 for 2 s, with
  // 0.1 s allowed either way.
  ASSERT_TRUE(Ask("seek " + id_ + " 10000000").ok);
  const gs::Reply position = Ask("position " + id_);
  ASSERT_EQ(position.lines.size(), 1u);
  long long current = 0, duration = 0;
  ASSERT_EQ(std::sscanf(position.lines[0].c_str(), "%lld %lld", &current, &duration), 2);
  EXPECT_EQ(current, 10000000);
  EXPECT_NEAR(double(duration), 2e7, 1e6);  // the clip is made 2 s long

  ASSERT_TRUE(Ask("stop " + id_).ok);
  EXPECT_EQ(control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphService, MalformedRequestsGetAnErrorAnswer) {
  // One byte over the limit. It is sent with and without a newline, so the length alone must cause
  // the refusal.
  const std::string longLine(gs::kMaxRequest + 1, 'x');
  // Arguments are split at each single space, so the doubled space yields an empty extra one.
  // Seventeen hex digits exceed 64 bits, as does the time of twenty nines. The explicit length 7
  // keeps the bytes after the embedded null.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"\n", "unknown request"},
      {"list\n", "unknown request"},
      {"GRAPHS\n", "unknown request"},
      {"graphs extra\n", "wrong number of arguments"},
      {"state\n", "wrong number of arguments"},
      {"state  " + id_ + "\n", "wrong number of arguments"},
      {"stop " + id_ + " now\n", "wrong number of arguments"},
      {"stop 12345678901234567\n", "bad graph address"},
      {"stop -1\n", "bad graph address"},
      {"stop xyz\n", "bad graph address"},
      {"seek " + id_ + " -5\n", "bad time"},
      {"seek " + id_ + " 1.5\n", "bad time"},
      {"seek " + id_ + " 99999999999999999999\n", "bad time"},
      {"stop 1\n", "no such graph"},
      {std::string("st\0p 1\n", 7), "unknown request"},
      {longLine + "\n", "request too long"},
      {longLine, "request too long"},
  };
  // An error answer is one line followed by an empty line that ends it.
  for (const auto& c : cases) EXPECT_EQ(Raw(c.bytes), "error " + c.error + "\n\n") << c.bytes;
  // A connection that sends nothing is dropped without an answer, and the service answers on.
  EXPECT_EQ(Raw(""), "");
  EXPECT_TRUE(Ask("graphs").ok);
}

TEST(GraphServiceDirectory, TheSocketOfAProcessThatEndedIsRemovedWhenListing) {
  // A process that has ended, and a socket at its place that nobody listens on.
  pid_t child = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  // Reaping matters: until then the child is a zombie that still holds its process id and could
  // pass for a running process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string path = gs::SocketPath(DWORD(child));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind creates the socket file and close leaves it behind, which gives the stale entry.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The listing call itself removes the stale file, as the check after the loop shows.
  for (const gs::PublishedGraph& g : gs::ListPublishedGraphs()) EXPECT_NE(g.pid, DWORD(child));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GraphServiceDirectory, ADirectoryOpenToOthersIsRefused) {
  const std::filesystem::path runtime = std::filesystem::path(MediaFiles::Get().Dir()) / "runtime";
  std::filesystem::create_directories(runtime / "kinetra-graphs");
  // The mode is set explicitly because the one given at creation depends on the umask.
  chmod((runtime / "kinetra-graphs").c_str(), 0755);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(gs::SocketDirectory(), "");
  EXPECT_TRUE(gs::ListPublishedGraphs(true).empty());
  // The same directory is accepted once only its owner has access, so the mode was the reason for
  // the refusal.
  chmod((runtime / "kinetra-graphs").c_str(), 0700);
  EXPECT_EQ(gs::SocketDirectory(), (runtime / "kinetra-graphs").string());
  // An unset variable is not the same as an empty one, so it is unset again. The checks above are
  // EXPECT, not ASSERT, so this restore is reached.
  if (saved)
    setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kinetra::test
