// The graph service: the face that a process's published graphs (the running object
// table's "FilterGraph <address> pid <id>" entries, AddGraphToRot) show to other processes
// of the same user, so that a graph editor elsewhere can list them, view them and control
// them.
//
// Where. Each publishing process listens on one Unix stream socket, "<pid>.sock" in
// SocketDirectory(): "$XDG_RUNTIME_DIR/kinetra-graphs" when XDG_RUNTIME_DIR names a
// directory, else "kinetra-graphs-<uid>" in TMPDIR (or /tmp). The directory is made with
// mode 0700 and refused when it is a symbolic link, is not owned by the user or is open to
// others; the socket has mode 0600; a connecting peer whose SO_PEERCRED user differs from
// the process's effective user gets "error permission denied" and nothing else.
//
// Protocol. One request per connection: a line of UTF-8 text ended by "\n", at most
// kMaxRequest bytes, words separated by single spaces:
//   graphs                 the names of the process's published graphs, one per line
//   filters GRAPH          one line per filter, "filter\t<name>\t<class id>", each followed
//                          by a line per pin, "pin\t<name>\tin|out\t<peer filter>\t<peer
//                          pin>\t<media type>" (the last three empty when unconnected)
//   state GRAPH            "stopped", "paused" or "running" (the state being entered when
//                          a transition is under way)
//   run GRAPH | pause GRAPH | stop GRAPH
//                          changes the graph's state through its IMediaControl
//   position GRAPH         "<current> <duration>", 100-ns units, from its IMediaSeeking
//   seek GRAPH TIME        sets the current position (TIME: decimal 100-ns units, >= 0)
// GRAPH is the address field of the graph's name (1 to 16 hexadecimal digits, any case).
// The answer is a line "ok" or "error <text>", then the answer's lines, then an empty
// line, after which the service closes the connection. Text fields never hold tabs or
// line breaks (they are replaced by spaces). A malformed request is answered with an
// error; a request not finished within a second is dropped.
//
// Threads. The service runs on a thread of its own (COM initialised, multithreaded),
// started by the first StartGraphService and kept for the life of the process; it calls
// the graphs' own interfaces, which any thread may call. The client functions block the
// calling thread for at most kClientTimeoutMs per process asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Types.h"

namespace kinetra::graphservice {

inline constexpr size_t kMaxRequest = 256;
inline constexpr int kClientTimeoutMs = 2000;

enum class Verb { Graphs, Filters, State, Run, Pause, Stop, Position, Seek };

struct Request {
  Verb verb = Verb::Graphs;
  uint64_t graph = 0;  // the graph's address, for every verb but Graphs
  LONGLONG time = 0;   // Seek only
};

// Parses a request line (without its "\n"). Returns false and says why in *error when the
// line is malformed.
bool ParseRequest(std::string_view line, Request* request, std::string* error);

// The directory of the user's service sockets; empty when no safe one can be had. Makes
// it when missing.
std::string SocketDirectory();
// The socket path of the process pid; empty without a directory.
std::string SocketPath(DWORD pid);

// Starts this process's service once; later calls return the first call's result. Any
// thread.
HRESULT StartGraphService();

// An answer of a service.
struct Reply {
  bool ok = false;
  std::string error;               // the text after "error " when not ok
  std::vector<std::string> lines;  // the answer's lines
};
// Sends request (without "\n") to the service listening at socketPath. False when no
// complete answer came (no service there, a time-out, a broken answer).
bool Send(const std::string& socketPath, const std::string& request, Reply* reply);

struct PublishedGraph {
  DWORD pid = 0;
  std::string name;    // "FilterGraph <address> pid <id>"
  uint64_t graph = 0;  // the address, as requests name the graph
  std::string socket;
};
// The graphs that the user's other processes (and this one, when includeOwn) publish, by
// process id and then in each process's order. Sockets left by processes that ended are
// removed.
std::vector<PublishedGraph> ListPublishedGraphs(bool includeOwn = false);
// The address field of a published name; false when name is not a graph's name.
bool GraphAddressOf(std::string_view name, uint64_t* address);

}  // namespace kinetra::graphservice
