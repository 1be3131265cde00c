// TWriterNetworkSink (CLSID_WMWriterNetworkSink): the ASF writer's network sink, an HTTP
// server on libmicrohttpd that serves the writer's stream live to each client: the
// stream's header first, then the data packets from the client's join onward.
//
// Two ways of reading it:
//  - plain progressive ASF over HTTP (any client: "GET /"), Content-Type video/x-ms-asf;
//  - the framed form Windows Media players ask for (mmsh), recognised by a User-Agent
//    beginning "NSPlayer" or a "Pragma: xClientGUID=" header: each header and packet
//    travels in a chunk ("$H", "$D": type, length, sequence, flags, length). A framed
//    request without "Pragma: xPlayStrm=1" asks only for the header (the client's
//    describe step): it gets the header chunk and the response ends.
// Requests other than GET or HEAD get 405, paths other than "/" 404, malformed requests
// 400 (libmicrohttpd's parser, strict: HTTP/1.1 needs a Host header); a request line that
// does not split into method, target and version is closed without an answer. Streaming
// clients beyond the maximum get 503 while the others keep streaming; describe requests
// do not count. A client that joins between two runs of the writer waits for the next
// header; when a run ends, every client's response ends after the packets it has queued.
//
// Each client has a queue of references to the writer's buffers (no copies of packets). A
// client that falls behind (it stopped reading, or reads slower than the stream) is
// dropped when the oldest packet it has not taken waited kMaxLagSeconds, or its queue
// holds kMaxQueuedPackets: the queue is released at once, the place freed, and the
// connection ends with an error the next time it can be served, or when it has been idle
// for kIdleSeconds. The server's socket send buffers are kSocketBuffer, so that a stalled
// client holds little beyond them (and is found out soon).
//
// Threads and lock: the writer calls OnHeader, OnDataUnit and OnEndWriting on its
// streaming or control thread; they take FLock briefly and never wait for a client. The
// server runs a thread per connection (libmicrohttpd's); its handlers take FLock, and a
// connection waiting for data waits on FChanged. Configuration runs on any thread under
// FLock; Close stops the server outside FLock after waking every waiting connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "Kinetra/BaseClass/ComBase.h"
#include "dshow/Wmf.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace kinetra::filters {

class TWriterNetworkSink final : public TBCUnknown, public IWMWriterNetworkSink {
 public:
  TBC_DELEGATING_UNKNOWN

  static constexpr int kMaxLagSeconds = 3;
  static constexpr size_t kMaxQueuedPackets = 256;
  static constexpr unsigned kIdleSeconds = 10;
  static constexpr int kSocketBuffer = 32 * 1024;

  TWriterNetworkSink(TBCClassFactory* factory, IUnknown* controller);
  ~TWriterNetworkSink() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IWMWriterSink (the writer's threads)
  HRESULT OnHeader(INSSBuffer* header) override;
  HRESULT IsRealTime(BOOL* realTime) override;
  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** buffer) override;
  HRESULT OnDataUnit(INSSBuffer* dataUnit) override;
  HRESULT OnEndWriting() override;

  // IWMWriterNetworkSink (any thread)
  HRESULT SetMaximumClients(DWORD maxClients) override;
  HRESULT GetMaximumClients(DWORD* maxClients) override;
  HRESULT SetNetworkProtocol(WMT_NET_PROTOCOL protocol) override;
  HRESULT GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) override;
  HRESULT GetHostURL(WCHAR* url, DWORD* length) override;
  HRESULT Open(DWORD* port) override;
  HRESULT Disconnect() override;
  HRESULT Close() override;

 private:
  // A buffer of the writer, referenced, with its bytes.
  struct TItem {
    ComPtr<INSSBuffer> buffer;
    const BYTE* data = nullptr;
    DWORD length = 0;
    bool header = false;
    std::chrono::steady_clock::time_point queued;  // when it was given to a client
  };
  // One response (FLock). Owned by the server's response; listed in FClients while it
  // takes packets.
  struct TClient {
    TWriterNetworkSink* sink = nullptr;
    bool framed = false;
    bool describeOnly = false;  // framed header request
    bool started = false;       // has the current run's header
    bool ended = false;         // no more items: the response ends after the queue
    bool dropped = false;       // the connection ends now, with an error
    std::deque<TItem> queue;
    size_t offset = 0;  // bytes of the queue's front already sent (chunk head included)
    DWORD sequence = 0;
  };

  // libmicrohttpd's callbacks (NetworkSink.cpp) reach the members below.
  friend struct TSinkCallbacks;

  // Server threads: a request's answer (an MHD_Result), a response's next bytes (a
  // content reader's result), and a response's end.
  int Answer(MHD_Connection* connection, const char* url, const char* method);
  long Fill(TClient& client, char* buffer, size_t max);
  void Forget(TClient* client);
  // FLock held: appends an item to a client, dropping it when it is too far behind.
  void Push(TClient& client, const TItem& item);
  // FLock held: the clients counted against the maximum.
  size_t StreamingClients() const;
  // FLock held: marks every listed client dropped and empties the list.
  void DropAll();

  std::mutex FLock;
  std::condition_variable FChanged;
  DWORD FMaxClients = 5;
  MHD_Daemon* FDaemon = nullptr;
  bool FStopping = false;  // Close is stopping the server: new requests are refused
  DWORD FPort = 0;
  TItem FHeader;  // the current run's header; no buffer between runs
  std::vector<TClient*> FClients;
};

}  // namespace kinetra::filters
