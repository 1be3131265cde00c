/*
 * Lets other processes of the same user list, inspect and control this process's graphs over a
 * Unix socket, and holds the client side as well. StartGraphService creates the one Service, whose
 * thread takes connections one after another: ReadLine fetches the request, ParseRequest checks
 * it, Carry performs it on the graphs, and the answer goes back before the next connection is
 * accepted. Carry takes a new snapshot of the running object table for each request, so nothing
 * about graphs is kept between requests. On the client side, ListPublishedGraphs finds the sockets
 * by file name and asks each through Send. Both sides rely on SocketDirectory for the place and
 * GraphAddressOf for the number that identifies a graph.
 */
#include "Kinetra/DSUtil/GraphService.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/Guid.h"
#include "dshow/Control.h"
#include "dshow/Strmif.h"
#include "win32/Log.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

namespace kinetra::graphservice {

namespace {

const LogCategory kLog("graphservice");

// Bounds the reading of the whole request line. Connections are served one at a time, so a client
// that connects and stays silent holds up the others for this long.
constexpr int kRequestTimeoutMs = 1000;

struct VerbName {
  Verb verb;
  std::string_view name;
  bool graph;  // takes a graph
};
// ParseRequest takes both the verb and its argument count from this table. The flag distinguishes
// one word from two; Seek, with a time as third word, is a special case there.
constexpr VerbName kVerbs[] = {
    {Verb::Graphs, "graphs", false}, {Verb::Filters, "filters", true}, {Verb::State, "state", true},
    {Verb::Run, "run", true},        {Verb::Pause, "pause", true},     {Verb::Stop, "stop", true},
    {Verb::Position, "position", true}, {Verb::Seek, "seek", true},
};

// Sixteen digits fill 64 bits exactly, so the length check also rules out overflow. The whole text
// must be digits: "1F" gives 31, while "1G" stops at the G and fails, though *value may already
// have been written. A "0x" prefix fails the same way.
bool ParseHex(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// A field of an answer line: tabs and line breaks become spaces.
std::string Field(std::string text) {
  // Tabs separate fields and line breaks separate lines, so a filter or pin name containing either
  // would shift the fields the client reads or end the answer early.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// Owns one descriptor. A negative one is ignored, so the result of a failed socket() can be
// wrapped before it is checked; copying is barred because two owners would close the same number
// twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which comes from the clearing above since
  // copy() adds none. An empty path, SocketPath's sign that there is no directory, is refused here
  // too.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  path.copy(address->sun_path, path.size());
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into an error return; otherwise SIGPIPE could end the whole process.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads until a line end, at most limit bytes, within timeoutMs. Returns the line without
// its "\n"; false on a time-out, end of data or an over-long line (then *tooLong is set).
bool ReadLine(int fd, size_t limit, int timeoutMs, std::string* line, bool* tooLong) {
  // The deadline is fixed once, so a sender that trickles single bytes cannot extend it. Each poll
  // waits only for what is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line->clear();
  *tooLong = false;
  char buffer[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line->append(buffer, size_t(n));
    if (const size_t end = line->find('\n'); end != std::string::npos) {
      // The limit excludes the line end: with a limit of 256, a line of 256 bytes passes and one
      // of 257 is refused. Whatever follows the line end is discarded.
      if (end > limit) {
        *tooLong = true;
        return false;
      }
      line->resize(end);
      return true;
    }
    // Without a line end yet, exactly limit bytes are still acceptable, as the next byte may be
    // the line end. This check keeps the line from growing without bound.
    if (line->size() > limit) {
      *tooLong = true;
      return false;
    }
  }
}

// The graphs of this process's running object table, by name.
struct Published {
  // One entry of a snapshot; its reference keeps the graph alive while the snapshot exists, even
  // if the graph is withdrawn from the table meanwhile.
  std::string name;
  uint64_t address = 0;
  ComPtr<IFilterGraph> graph;
};

std::vector<Published> PublishedHere() {
  std::vector<Published> found;
  ComPtr<IRunningObjectTable> rot;
  ComPtr<IEnumMoniker> names;
  if (FAILED(GetRunningObjectTable(0, &rot)) || FAILED(rot->EnumRunning(&names))) return found;
  ComPtr<IMoniker> moniker;
  while (names->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR text = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &text)) && text) {
      std::string name = Utf16ToUtf8(text);
      CoTaskMemFree(text);
      // An item moniker's display name starts with its delimiter "!", whereas GraphAddressOf
      // expects "FilterGraph " at the very start.
      if (!name.empty() && name[0] == '!') name.erase(0, 1);
      Published entry;
      ComPtr<IUnknown> object;
      // The name is tested first, so objects registered under other kinds of names are neither
      // fetched nor queried.
      if (GraphAddressOf(name, &entry.address) && SUCCEEDED(rot->GetObject(moniker.Get(), &object)) &&
          SUCCEEDED(object.As(std::addressof(entry.graph)))) {
        entry.name = std::move(name);
        found.push_back(std::move(entry));
      }
    }
    moniker.Reset();
  }
  return found;
}

std::string StateName(OAFilterState state) {
  switch (state) {
    case State_Running:
      return "running";
    case State_Paused:
      return "paused";
    default:
      return "stopped";
  }
}

std::string Failure(const char* what, HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, "%s failed (0x%08X)", what, unsigned(hr));
  return text;
}

void ListFilters(IFilterGraph* graph, std::vector<std::string>* lines) {
  const TFilterList filters(graph);
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    if (!filter) continue;
    const FILTER_INFO info = filters.GetFilterInfo(i);
    // The info carries a counted reference to the graph; only the name is wanted, so it is given
    // back at once. The pin and peer infos below are treated likewise.
    if (info.pGraph) info.pGraph->Release();
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    lines->push_back("filter\t" + Field(Utf16ToUtf8(info.achName)) + "\t" + GuidToString(clsid));
    const TPinList pins(filter.Get());
    for (int p = 0; p < pins.GetCount(); ++p) {
      const ComPtr<IPin> pin = pins.GetPin(p);
      if (!pin) continue;
      PIN_INFO pinInfo = pins.GetPinInfo(p);
      if (pinInfo.pFilter) pinInfo.pFilter->Release();
      std::string line = "pin\t" + Field(Utf16ToUtf8(pinInfo.achName)) +
                         (pinInfo.dir == PINDIR_OUTPUT ? "\tout\t" : "\tin\t");
      ComPtr<IPin> peer;
      PIN_INFO peerInfo{};
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer && SUCCEEDED(peer->QueryPinInfo(&peerInfo))) {
        // Zeroed so that a failed query leaves an empty name. The peer's filter is released only
        // after it has been asked for its info.
        FILTER_INFO peerFilter{};
        if (peerInfo.pFilter) {
          if (SUCCEEDED(peerInfo.pFilter->QueryFilterInfo(&peerFilter)) && peerFilter.pGraph)
            peerFilter.pGraph->Release();
          peerInfo.pFilter->Release();
        }
        AM_MEDIA_TYPE mt{};
        std::string type;
        // A successful call hands over a format block that must be freed. On failure the type
        // field stays empty and the pin is still listed as connected.
        if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
          type = GetMediaTypeDescription(&mt);
          FreeMediaType(&mt);
        }
        line += Field(Utf16ToUtf8(peerFilter.achName)) + "\t" + Field(Utf16ToUtf8(peerInfo.achName)) + "\t" +
                Field(type);
      } else {
        // With the tab already after the direction, these two give three empty fields, so a pin
        // line has six fields whether connected or not.
        line += "\t\t";
      }
      lines->push_back(std::move(line));
    }
  }
}

// Carries out a parsed request; returns the answer's first line ("ok" or "error ...").
std::string Carry(const Request& request, std::vector<std::string>* lines) {
  // Held until return, so the graph found below stays referenced through all calls made on it.
  const std::vector<Published> graphs = PublishedHere();
  if (request.verb == Verb::Graphs) {
    for (const Published& p : graphs) lines->push_back(p.name);
    return "ok";
  }
  const auto it = std::find_if(graphs.begin(), graphs.end(),
                               [&](const Published& p) { return p.address == request.graph; });
  // The requested address is only compared with those parsed from published names, never turned
  // into a pointer. A stale or made-up number therefore ends here.
  if (it == graphs.end()) return "error no such graph";
  IFilterGraph* graph = it->graph.Get();
  if (request.verb == Verb::Filters) {
    ListFilters(graph, lines);
    return "ok";
  }
  if (request.verb == Verb::Position || request.verb == Verb::Seek) {
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(graph->QueryInterface(IID_PPV_ARGS(&seeking)))) return "error the graph cannot seek";
    HRESULT hr = S_OK;
    if (request.verb == Verb::Seek) {
      LONGLONG position = request.time;
      // Only the current position moves; the stop position is left as it is.
      hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      return FAILED(hr) ? "error " + Failure("seek", hr) : "ok";
    }
    LONGLONG current = 0, duration = 0;
    if (FAILED(hr = seeking->GetCurrentPosition(&current))) return "error " + Failure("position", hr);
    // A graph without a known duration still reports its position, with 0 as the duration.
    if (FAILED(seeking->GetDuration(&duration))) duration = 0;
    lines->push_back(std::to_string(current) + " " + std::to_string(duration));
    return "ok";
  }
  ComPtr<IMediaControl> control;
  if (FAILED(graph->QueryInterface(IID_PPV_ARGS(&control)))) return "error the graph has no control";
  HRESULT hr = S_OK;
  switch (request.verb) {
    case Verb::Run:
      hr = control->Run();
      break;
    case Verb::Pause:
      hr = control->Pause();
      break;
    case Verb::Stop:
      hr = control->Stop();
      break;
    // Only State gets here, the other verbs having returned above. The wait is at most 100 ms; a
    // transition still under way then comes back as a success code, so the state being entered is
    // reported.
    default: {
      OAFilterState state = State_Stopped;
      hr = control->GetState(100, &state);
      if (FAILED(hr)) return "error " + Failure("state", hr);
      lines->push_back(StateName(state));
      return "ok";
    }
  }
  // Success codes other than S_OK, such as S_FALSE for a transition not yet complete, also count
  // as "ok".
  return FAILED(hr) ? "error " + Failure("state change", hr) : "ok";
}

// Owns the socket file, both descriptors and the thread. Start may fail at any step and leaves
// cleaning up to the destructor, which checks separately what was reached. The thread starts last,
// so it sees the descriptors already set.
class Service {
 public:
  // Binds the socket and starts the thread; S_OK when listening.
  HRESULT Start() {
    path_ = SocketPath(GetCurrentProcessId());
    sockaddr_un address;
    if (!FillAddress(path_, &address)) return E_FAIL;
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (listen_ < 0 || wake_ < 0) return E_FAIL;
    // A socket left by a process that had this id before is ours (the directory is the
    // user's own) and stale.
    unlink(path_.c_str());
    if (bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      LogWrite(kLog, LogLevel::Warning, "cannot bind %s: %s", path_.c_str(), std::strerror(errno));
      return E_FAIL;
    }
    // Tells the destructor that the file at path_ was made by this object and is its to remove.
    bound_ = true;
    // Clients cannot connect before listen, so the mode is already narrowed when the first one
    // can.
    if (chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(listen_, 8) != 0) return E_FAIL;
    thread_ = std::thread([this] { Serve(); });
    return S_OK;
  }

  ~Service() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      // An eventfd takes an 8-byte count, which makes wake_ readable and ends the poll in Serve.
      // The join must precede the closing of the descriptors the thread polls; a request in
      // progress is finished first.
      if (write(wake_, &one, sizeof one) != sizeof one) LogText(kLog, LogLevel::Error, "cannot wake the service");
      thread_.join();
    }
    if (bound_) unlink(path_.c_str());
    if (listen_ >= 0) close(listen_);
    if (wake_ >= 0) close(wake_);
  }

 private:
  void Serve() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the listening socket, so stopping takes precedence over waiting
      // connections.
      if (p[1].revents) break;
      if (!(p[0].revents & POLLIN)) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      FdCloser closer(fd);
      Answer(fd);
    }
    CoUninitialize();
  }

  static void Answer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    std::string head;
    std::vector<std::string> lines;
    // The kernel supplies the peer's user id, and it is compared before a byte of the request is
    // read.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
      head = "error permission denied";
    } else {
      std::string line, error;
      bool tooLong = false;
      Request request;
      if (!ReadLine(fd, kMaxRequest, kRequestTimeoutMs, &line, &tooLong)) {
        // A time-out or an early close gets no answer at all; only an over-long line is worth an
        // error.
        if (!tooLong) return;
        head = "error request too long";
      } else if (!ParseRequest(line, &request, &error)) {
        head = "error " + error;
      } else {
        head = Carry(request, &lines);
      }
    }
    std::string answer = head + "\n";
    for (const std::string& l : lines) answer += l + "\n";
    // This empty line marks the answer as complete; Send rejects an answer without it.
    answer += "\n";
    WriteAll(fd, answer);
  }

  std::string path_;
  int listen_ = -1;
  // An eventfd used only to end Serve; -1, as for listen_, means not opened.
  int wake_ = -1;
  bool bound_ = false;
  std::thread thread_;
};

}  // namespace

bool ParseRequest(std::string_view line, Request* request, std::string* error) {
  *request = {};
  if (line.size() > kMaxRequest) {
    *error = "request too long";
    return false;
  }
  std::vector<std::string_view> words;
  // Every single space splits, so a doubled or trailing one yields an empty word: "run  1A" has
  // three words and fails the count below. Even an empty line gives one word, so words[0] exists.
  for (size_t start = 0;;) {
    const size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  const auto verb = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                 [&](const VerbName& v) { return v.name == words[0]; });
  if (verb == std::end(kVerbs)) {
    *error = "unknown request";
    return false;
  }
  request->verb = verb->verb;
  const size_t expected = !verb->graph ? 1 : verb->verb == Verb::Seek ? 3 : 2;
  if (words.size() != expected) {
    *error = "wrong number of arguments";
    return false;
  }
  if (verb->graph && !ParseHex(words[1], &request->graph)) {
    *error = "bad graph address";
    return false;
  }
  if (verb->verb == Verb::Seek) {
    const std::string_view t = words[2];
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), request->time);
    // from_chars accepts a minus sign, so negative times need their own test. Trailing characters
    // ("12x") and values beyond 64 bits are refused as well.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || request->time < 0) {
      *error = "bad time";
      return false;
    }
  }
  return true;
}

bool GraphAddressOf(std::string_view name, uint64_t* address) {
  constexpr std::string_view kPrefix = "FilterGraph ";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  const size_t space = name.find(' ');
  // The missing space is tested first because substr would throw for that position. "FilterGraph
  // 00001F pid 42" yields 31; what follows " pid " is not examined.
  if (space == std::string_view::npos || name.substr(space, 5) != " pid ") return false;
  return ParseHex(name.substr(0, space), address);
}

std::string SocketDirectory() {
  std::string dir;
  struct stat info {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
    dir = std::string(runtime) + "/kinetra-graphs";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kinetra-graphs-" + std::to_string(geteuid());
  }
  // An existing entry is accepted for now, and under a shared /tmp it could be anyone's, so the
  // checks below apply to it as well. lstat does not follow a link, so a link fails the directory
  // test; mode 0755 fails for its group and other bits.
  if (mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return {};
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    LogWrite(kLog, LogLevel::Warning, "%s is not a private directory of this user", dir.c_str());
    return {};
  }
  return dir;
}

std::string SocketPath(DWORD pid) {
  const std::string dir = SocketDirectory();
  return dir.empty() ? std::string() : dir + "/" + std::to_string(pid) + ".sock";
}

HRESULT StartGraphService() {
  static std::once_flag once;
  static HRESULT result = E_FAIL;
  // Never destroyed before exit: the destructor stops the thread and removes the socket.
  static std::unique_ptr<Service> service;
  // Callers arriving during the first call wait until Start has finished, so each reads the final
  // result. The object is kept even after a failed Start.
  std::call_once(once, [] {
    auto started = std::make_unique<Service>();
    result = started->Start();
    service = std::move(started);
  });
  return result;
}

bool Send(const std::string& socketPath, const std::string& request, Reply* reply) {
  *reply = {};
  sockaddr_un address;
  if (!FillAddress(socketPath, &address)) return false;
  FdCloser fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return false;
  if (!WriteAll(fd.get(), request + "\n")) return false;
  // The answer ends with an empty line, i.e. "\n\n" (or "\n" right after the head).
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // The service closes after answering, so end of data is the normal way out. An error also
    // leads here, and the ending check below decides whether the answer is whole.
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  if (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "\n\n") != 0) return false;
  // Drops the empty line: "ok\nA\n\n" becomes "ok\nA\n" and splits into "ok" and "A". Each
  // remaining line still has its line end, so the find below always succeeds.
  answer.resize(answer.size() - 1);
  std::vector<std::string> lines;
  for (size_t start = 0; start < answer.size();) {
    const size_t end = answer.find('\n', start);
    lines.push_back(answer.substr(start, end - start));
    start = end + 1;
  }
  if (lines[0] == "ok") {
    reply->ok = true;
  } else if (lines[0].rfind("error ", 0) == 0) {
    // Skips the six characters of "error ". An error answer still makes Send return true; callers
    // must look at reply->ok.
    reply->error = lines[0].substr(6);
  } else {
    return false;
  }
  reply->lines.assign(lines.begin() + 1, lines.end());
  return true;
}

std::vector<PublishedGraph> ListPublishedGraphs(bool includeOwn) {
  std::vector<PublishedGraph> graphs;
  const std::string dir = SocketDirectory();
  if (dir.empty()) return graphs;
  std::vector<DWORD> pids;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string_view name = entry->d_name;
      DWORD pid = 0;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // The number must be followed by exactly ".sock", so "1234.sock" gives 1234 and other
      // entries, including "." and "..", are passed over.
      if (ec == std::errc() && std::string_view(end) == ".sock" && (includeOwn || pid != GetCurrentProcessId()))
        pids.push_back(pid);
    }
    closedir(listing);
  }
  // readdir promises no order; sorting makes the result's order by process id.
  std::sort(pids.begin(), pids.end());
  for (const DWORD pid : pids) {
    const std::string socket = dir + "/" + std::to_string(pid) + ".sock";
    Reply reply;
    // Signal 0 delivers nothing and only tests whether the process exists. The file is removed
    // only when there is no such process; one that is merely slow or answers with an error is
    // skipped and keeps its socket.
    if (!Send(socket, "graphs", &reply) || !reply.ok) {
      // The socket of a process that ended without removing it.
      if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) unlink(socket.c_str());
      continue;
    }
    for (const std::string& name : reply.lines) {
      PublishedGraph graph{pid, name, 0, socket};
      // Fills in the address that later requests need; a line that is not a graph's name is left
      // out.
      if (GraphAddressOf(name, &graph.graph)) graphs.push_back(std::move(graph));
    }
  }
  return graphs;
}

}  // namespace kinetra::graphservice
