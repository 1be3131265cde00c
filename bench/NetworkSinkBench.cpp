// The ASF writer's network sink, cost per client: the sink is fed like the writer feeds
// it (a header, then 3200-byte data packets paced at 2 Mbit/s, the top rate of the system
// profiles) for a few seconds, once with no client and once with 8 (half of them plain
// HTTP, half framed mmsh). The clients are sockets of a child process that read
// everything, so this process's CPU time is the sink's and its server's alone. Per
// client: the difference of the two runs' CPU time (as a share of one core) and of the
// resident memory sampled in the middle of each run, divided by 8. The packets are shared:
// a client holds references to them, not copies, so its memory is its server thread and
// its socket's buffers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GStreamerPeer.h"
#include "com/Com.h"
#include "dshow/Wmf.h"

namespace {

constexpr int kClients = 8;
constexpr DWORD kPacket = 3200;
constexpr int kPacketsPerSecond = 2000000 / 8 / kPacket;  // 78: 2 Mbit/s
constexpr int kSeconds = 4;

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The child: on each port read from the pipe, connects kClients readers and reads until
// every one has ended; writes the bytes received back. A port of 0 ends it.
[[noreturn]] void Readers(int commands, int results) {
  for (DWORD port = 0; read(commands, &port, sizeof port) == sizeof port && port;) {
    std::vector<pollfd> fds;
    for (int i = 0; i < kClients; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(uint16_t(port));
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(2);
      const std::string request = i % 2 ? "GET / HTTP/1.0\r\nUser-Agent: NSPlayer/4.1\r\nPragma: xPlayStrm=1\r\n\r\n"
                                        : "GET / HTTP/1.0\r\n\r\n";
      if (write(fd, request.data(), request.size()) != ssize_t(request.size())) _exit(2);
      fds.push_back({fd, POLLIN, 0});
    }
    uint64_t bytes = 0;
    for (int open = kClients; open > 0;) {
      if (poll(fds.data(), fds.size(), 10000) <= 0) break;
      for (pollfd& p : fds) {
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
          bytes += uint64_t(n);
          continue;
        }
        close(p.fd);
        p.fd = -1;
        --open;
      }
    }
    if (write(results, &bytes, sizeof bytes) != sizeof bytes) _exit(2);
  }
  _exit(0);
}

struct Run {
  kinetra::bench::Timing time;
  long residentKiB = 0;
  uint64_t received = 0;
};

// One run with `clients` readers (0 or kClients). false when the sink cannot be made.
bool Feed(int clients, int commands, int results, Run* run) {
  ComPtr<IWMWriterNetworkSink> sink;
  DWORD port = 0;
  if (FAILED(WMCreateWriterNetworkSink(&sink)) || FAILED(sink->SetMaximumClients(kClients)) ||
      FAILED(sink->Open(&port)))
    return false;
  ComPtr<INSSBuffer> header;
  if (FAILED(sink->AllocateDataUnit(5000, &header)) || FAILED(header->SetLength(5000))) return false;
  sink->OnHeader(header.Get());
  if (clients && write(commands, &port, sizeof port) != sizeof port) return false;
  // The readers join while the first packets go out: counted from here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kinetra::bench::Stopwatch watch;
  const auto start = std::chrono::steady_clock::now();
  const int total = kPacketsPerSecond * kSeconds;
  for (int i = 0; i < total; ++i) {
    ComPtr<INSSBuffer> packet;
    BYTE* bytes = nullptr;
    if (FAILED(sink->AllocateDataUnit(kPacket, &packet)) || FAILED(packet->SetLength(kPacket)) ||
        FAILED(packet->GetBuffer(&bytes)))
      return false;
    std::memset(bytes, i & 0xFF, kPacket);
    sink->OnDataUnit(packet.Get());
    if (i == total / 2) run->residentKiB = ResidentKiB();
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * (i + 1) / kPacketsPerSecond));
  }
  run->time = watch.Elapsed();
  sink->OnEndWriting();
  if (clients && read(results, &run->received, sizeof run->received) != sizeof run->received) return false;
  sink->Close();
  return true;
}

}  // namespace

int main() {
  int commands[2], results[2];
  if (pipe(commands) != 0 || pipe(results) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) Readers(commands[0], results[1]);
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  CoInitialize(nullptr);
  Run idle, busy;
  // A first run warms the module up (registration, loading); then the two measured runs.
  const bool ok = Feed(0, commands[1], results[0], &idle) && Feed(0, commands[1], results[0], &idle) &&
                  Feed(kClients, commands[1], results[0], &busy);
  CoUninitialize();
  const DWORD stop = 0;
  if (write(commands[1], &stop, sizeof stop) != sizeof stop) return 1;
  waitpid(child, nullptr, 0);
  if (!ok) {
    std::printf("network sink: the sink could not be made or fed: no figures\n");
    return 0;
  }
  const double seconds = busy.time.wall > 0 ? busy.time.wall : 1;
  const double cpuPerClient = (busy.time.cpu - idle.time.cpu) / seconds / kClients * 100;
  const double memoryPerClient = double(busy.residentKiB - idle.residentKiB) / kClients;
  const double sent = double(kPacketsPerSecond) * kSeconds * kPacket;
  std::printf(
      "network sink, %d clients at 2 Mbit/s for %d s: per client %.2f%% of a core and %.0f KiB resident "
      "(sink %.2f%% of a core with no client; clients received %.1f%% of the stream)\n",
      kClients, kSeconds, cpuPerClient, memoryPerClient, idle.time.cpu / seconds * 100,
      100.0 * double(busy.received) / (sent * kClients));
  std::fflush(stdout);
  return 0;
}
