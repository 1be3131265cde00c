// The ASF writer's network sink: ffmpeg reads the live stream over plain HTTP and over
// mmsh while the test camera and tone microphone record; the maximum of clients, clients
// that vanish or stop reading, bad requests and a port in use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureGraph.h"
#include "GraphHelpers.h"
#include "ProbeFile.h"
#include "dshow/Errors.h"
#include "dshow/Wmf.h"

extern char** environ;

namespace kinetra::test {
namespace {

// LAN 100 to 768 Kbps: 320x240 at 30 frames/s, the highest rate at that size, so that a
// client that stops reading falls behind soon.
constexpr GUID kLan768 = MakeGuid("{5BDB5A0E-979E-47D3-9596-73B386392A55}");

// A shell command run as a child process of its own (exec'd, so the pid is the tool's).
class TChild {
 public:
  explicit TChild(const std::string& command) {
    const std::string line = "exec " + command;
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&FPid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) FPid = -1;
  }
  ~TChild() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  void Signal(int signal) const { kill(FPid, signal); }
  bool Ended() {
    if (!FDone && FPid > 0 && waitpid(FPid, &FStatus, WNOHANG) == FPid) FDone = true;
    return FDone;
  }

 private:
  pid_t FPid = -1;
  int FStatus = 0;
  bool FDone = false;
};

// An ffmpeg client writing the CRC of every decoded picture to a file, line by line.
std::string ClientCommand(const std::string& input, const std::string& output) {
  return "ffmpeg -nostdin -loglevel quiet -rw_timeout 20000000 " + input +
         " -map 0:v -frames:v 100000 -flush_packets 1 -f framecrc -y '" + output + "'";
}

// Decoded pictures listed in a framecrc file.
int Pictures(const std::string& path) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') ++count;
  return count;
}

int Connect(DWORD port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `want` bytes arrived, the peer closed or 5 s passed.
std::string Receive(int fd, size_t want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// The status code of the answer to a raw request (-1 when there is none).
int Status(const std::string& response) {
  if (response.compare(0, 5, "HTTP/") != 0 || response.size() < 12) return -1;
  return std::atoi(response.c_str() + 9);
}

int RequestStatus(DWORD port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return -1;
  if (write(fd, request.data(), request.size()) != ssize_t(request.size())) {
    close(fd);
    return -1;
  }
  const int status = Status(Receive(fd, 12));
  close(fd);
  return status;
}

ComPtr<IWMWriterNetworkSink> OpenSink(DWORD maxClients, DWORD* port) {
  ComPtr<IWMWriterNetworkSink> sink;
  EXPECT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
  if (!sink) return sink;
  EXPECT_EQ(sink->SetNetworkProtocol(WMT_PROTOCOL_HTTP), S_OK);
  EXPECT_EQ(sink->SetMaximumClients(maxClients), S_OK);
  *port = 0;
  EXPECT_EQ(sink->Open(port), S_OK);
  EXPECT_GT(*port, 0u);
  return sink;
}

ComPtr<IWMWriterAdvanced2> Advanced(IBaseFilter* writer) {
  ComPtr<IServiceProvider> provider;
  ComPtr<IWMWriterAdvanced2> advanced;
  if (Query(writer, std::addressof(provider)) == S_OK)
    provider->QueryService(IID_IWMWriterAdvanced2, IID_IWMWriterAdvanced2, advanced.AsOut());
  return advanced;
}

// The ASF header at the start of a plain response body: whether its file properties say
// "broadcast" with no file size.
bool BroadcastHeader(const std::string& response) {
  const size_t body = response.find("\r\n\r\n");
  static const unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const size_t at = response.find(std::string(reinterpret_cast<const char*>(kFileProperties), 16), body);
  if (body == std::string::npos || at == std::string::npos || at + 104 > response.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(response.data() + at);
  uint64_t fileSize = 0;
  std::memcpy(&fileSize, p + 40, 8);
  return fileSize == 0 && (p[88] & 1) == 1;
}

TEST(NetworkSink, ConfigurationAndHostUrl) {
  ComPtr<IWMWriterNetworkSink> sink;
  ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
  DWORD length = 0, max = 0;
  EXPECT_EQ(sink->GetHostURL(nullptr, &length), HRESULT_FROM_WIN32(WSAENOTCONN));
  EXPECT_EQ(sink->GetMaximumClients(&max), S_OK);
  EXPECT_EQ(max, 5u);
  EXPECT_EQ(sink->SetNetworkProtocol(WMT_NET_PROTOCOL(1)), E_INVALIDARG);

  DWORD port = 0;
  ASSERT_EQ(sink->Open(&port), S_OK);
  EXPECT_EQ(sink->Open(&port), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink->GetHostURL(nullptr, &length), S_OK);
  std::u16string url(length, u'\0');
  DWORD small = 3;
  EXPECT_EQ(sink->GetHostURL(url.data(), &small), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(sink->GetHostURL(url.data(), &length), S_OK);
  url.resize(length - 1);
  const std::string digits = std::to_string(port);
  const std::u16string tail = u":" + std::u16string(digits.begin(), digits.end()) + u"/";
  EXPECT_EQ(url.substr(0, 7), u"http://");
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(sink->GetHostURL(nullptr, &length), HRESULT_FROM_WIN32(WSAENOTCONN));
}

// A port taken by another socket fails Open with the socket error, and the writer does
// not take a sink that is not open.
TEST(NetworkSink, PortInUseFailsOpenAndAddSink) {
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  DWORD port = ntohs(address.sin_port);

  ComPtr<IWMWriterNetworkSink> sink;
  ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
  EXPECT_EQ(sink->Open(&port), HRESULT_FROM_WIN32(WSAEADDRINUSE));
  close(taken);

  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> writer = AddNew(graph.Get(), CLSID_WMAsfWriter, u"Writer");
  ComPtr<IWMWriterAdvanced2> advanced = Advanced(writer.Get());
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->AddSink(sink.Get()), HRESULT_FROM_WIN32(WSAENOTCONN));
  DWORD count = 9;
  ASSERT_EQ(advanced->GetSinkCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  // Once open it is taken, once; and removed again.
  DWORD any = 0;
  ASSERT_EQ(sink->Open(&any), S_OK);
  EXPECT_EQ(advanced->AddSink(sink.Get()), S_OK);
  EXPECT_EQ(advanced->AddSink(sink.Get()), E_INVALIDARG);
  ASSERT_EQ(advanced->GetSinkCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(advanced->RemoveSink(sink.Get()), S_OK);
  EXPECT_EQ(advanced->RemoveSink(sink.Get()), E_INVALIDARG);
}

struct BadRequest {
  const char* name;
  const char* request;
  int status;  // -1: the connection is closed without an answer
};

const BadRequest kBadRequests[] = {
    // A request line that does not split into method, target and version.
    {"garbage", "GARBAGE\r\n\r\n", -1},
    {"space_in_target", "GET / x HTTP/1.1\r\nHost: x\r\n\r\n", -1},
    {"no_version", "GET /\r\n\r\n", 400},
    {"no_host", "GET / HTTP/1.1\r\n\r\n", 400},
    {"header_without_colon", "GET / HTTP/1.1\r\nHost: x\r\nPragma\r\n\r\n", 400},
    {"bad_version", "GET / HTTP/9.z\r\nHost: x\r\n\r\n", 400},
    {"other_path", "GET /other HTTP/1.0\r\n\r\n", 404},
    {"post", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
};

class NetworkSinkRequests : public ::testing::TestWithParam<BadRequest> {};

TEST_P(NetworkSinkRequests, AreRefusedWithTheirStatus) {
  DWORD port = 0;
  ComPtr<IWMWriterNetworkSink> sink = OpenSink(2, &port);
  ASSERT_TRUE(sink);
  EXPECT_EQ(RequestStatus(port, GetParam().request), GetParam().status);
  // The server still answers.
  EXPECT_EQ(RequestStatus(port, "HEAD / HTTP/1.0\r\n\r\n"), 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkSinkRequests, ::testing::ValuesIn(kBadRequests),
                         [](const ::testing::TestParamInfo<BadRequest>& info) { return info.param.name; });

// Two clients with a maximum of two: a third is refused; one killed or one that stops
// reading leaves the graph and the other client running, and the one that stopped is
// dropped so that its place comes free. The file is written all the while.
TEST(NetworkSink, LiveClientsWhileRecording) {
  const CaptureGraph g = NewCaptureGraph();
  ASSERT_TRUE(g.Complete());
  ComPtr<IBaseFilter> writer = AddNew(g.graph.Get(), CLSID_WMAsfWriter, u"Writer");
  ASSERT_TRUE(writer);
  ComPtr<IConfigAsfWriter2> config;
  ASSERT_EQ(Query(writer.Get(), std::addressof(config)), S_OK);
  ASSERT_EQ(config->ConfigureFilterUsingProfileGuid(kLan768), S_OK);
  const std::string path = OutputPath("broadcast.asf");
  ComPtr<IFileSinkFilter> file;
  ASSERT_EQ(Query(writer.Get(), std::addressof(file)), S_OK);
  ASSERT_EQ(file->SetFileName(std::u16string(path.begin(), path.end()).c_str(), nullptr), S_OK);
  ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, g.camera.Get(), nullptr, writer.Get()),
            S_OK);
  ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, g.microphone.Get(), nullptr, writer.Get()),
            S_OK);

  DWORD port = 0;
  ComPtr<IWMWriterNetworkSink> sink = OpenSink(2, &port);
  ASSERT_TRUE(sink);
  ComPtr<IWMWriterAdvanced2> advanced = Advanced(writer.Get());
  ASSERT_TRUE(advanced);
  ASSERT_EQ(advanced->AddSink(sink.Get()), S_OK);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(Query(writer.Get(), std::addressof(seeking)), S_OK);
  auto written = [&] {
    LONGLONG t = 0;
    seeking->GetCurrentPosition(&t);
    return t;
  };
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));

  const std::string url = "127.0.0.1:" + std::to_string(port) + "/";
  const std::string plainOut = OutputPath("plain.crc"), framedOut = OutputPath("framed.crc");
  TChild plain(ClientCommand("-f asf -i http://" + url, plainOut));
  ASSERT_TRUE(WaitUntil([&] { return Pictures(plainOut) >= 5; }, 20000)) << "plain HTTP client";
  TChild framed(ClientCommand("-i mmsh://" + url, framedOut));
  ASSERT_TRUE(WaitUntil([&] { return Pictures(framedOut) >= 5; }, 20000)) << "mmsh client";
  EXPECT_EQ(RequestStatus(port, "GET / HTTP/1.0\r\n\r\n"), 503);
  EXPECT_FALSE(plain.Ended());

  // The plain client vanishes: the writer and the other client go on.
  plain.Signal(SIGKILL);
  ASSERT_TRUE(plain.Ended() || WaitUntil([&] { return plain.Ended(); }, 5000));
  const int framedBefore = Pictures(framedOut);
  const LONGLONG writtenBefore = written();
  EXPECT_TRUE(WaitUntil([&] { return Pictures(framedOut) >= framedBefore + 15 && written() > writtenBefore + 5000000; },
                        10000));

  // A client that reads the header and then nothing: it gets a place (the killed
  // client's), then falls behind and is dropped, which frees the place again.
  int stalled = -1;
  std::string answer;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (stalled >= 0) close(stalled);
        stalled = Connect(port, 4096);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        if (stalled < 0 || write(stalled, request.data(), request.size()) != ssize_t(request.size())) return false;
        answer = Receive(stalled, 2048);
        return Status(answer) == 200;
      },
      10000));
  EXPECT_TRUE(BroadcastHeader(answer));
  EXPECT_EQ(RequestStatus(port, "GET / HTTP/1.0\r\n\r\n"), 503);
  const int framedAtStall = Pictures(framedOut);
  EXPECT_TRUE(WaitUntil([&] { return RequestStatus(port, "HEAD / HTTP/1.0\r\n\r\n") == 200; }, 30000))
      << "the stalled client was not dropped";
  close(stalled);
  EXPECT_GT(Pictures(framedOut), framedAtStall + 30);
  OAFilterState state = State_Stopped;
  EXPECT_EQ(g.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  framed.Signal(SIGINT);
  EXPECT_TRUE(WaitUntil([&] { return framed.Ended(); }, 10000));
  g.control->Stop();
  EXPECT_EQ(sink->Disconnect(), S_OK);
  EXPECT_EQ(sink->Close(), S_OK);

  // The file was written beside the broadcast.
  const ProbedFile probed = Probe(path);
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.streams.size(), 2u);
  EXPECT_NEAR(probed.duration, written() / 1e7, 0.3);
}

}  // namespace
}  // namespace kinetra::test
