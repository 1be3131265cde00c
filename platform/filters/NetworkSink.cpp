/*
 * Serves a live Windows Media stream over HTTP to several clients at once. The writer's calls
 * (OnHeader, OnDataUnit, OnEndWriting) put items into a queue per client, and libmicrohttpd's
 * connection threads empty those queues in Fill. FLock guards the client list, the queues, the
 * stored header and the server's state; FChanged wakes the threads waiting for data. A client
 * starts with the header and then gets the packets that follow its arrival. FClients lists clients
 * without owning them: the HTTP response owns a client and frees it through Forget.
 */
#include "NetworkSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <microhttpd.h>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "NssBuffer.h"
#include "dshow/Errors.h"
#include "win32/Unicode.h"

namespace kinetra::filters {

namespace {

constexpr WORD kHeaderChunk = 0x4824;  // "$H"
constexpr WORD kDataChunk = 0x4424;    // "$D"
// The parts are filled in by Fill: type 2 bytes, length 2, sequence 4, two single bytes, and the
// length again in 2.
constexpr size_t kChunkHead = 12;

// Writes the low byte first whatever the host's byte order: 0x4824 goes out as 24 48, which reads
// "$H".
void Put16(BYTE* p, unsigned v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// What a request's headers say about the client.
struct TRequestKind {
  bool framed = false;  // a Windows Media player: chunks
  bool play = false;    // framed and asking for the stream, not just its header
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

MHD_Result ReadHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& kind = *static_cast<TRequestKind*>(cls);
  if (!key || !value) return MHD_YES;
  if (strcasecmp(key, MHD_HTTP_HEADER_USER_AGENT) == 0 && std::strncmp(value, "NSPlayer", 8) == 0) kind.framed = true;
  if (strcasecmp(key, MHD_HTTP_HEADER_PRAGMA) != 0) return MHD_YES;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view directive = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (directive.substr(0, 12) == "xClientGUID=") kind.framed = true;
    if (directive == "xPlayStrm=1") kind.play = true;
  }
  return MHD_YES;
}

// text must outlive the response, as MHD_RESPMEM_PERSISTENT neither copies nor frees it; the
// callers pass literals. Destroying the response gives up just this function's reference, while a
// queued one keeps its own.
MHD_Result Status(MHD_Connection* connection, unsigned status, const char* text) {
  MHD_Response* response =
      MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

// libmicrohttpd's callbacks, on the server's connection threads.
struct TSinkCallbacks {
  // libmicrohttpd starts a request with a null context and may call again for the same request.
  // Storing cls, which is not null, marks the request as answered and leaves nothing to free.
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, size_t* uploadSize, void** context) {
    if (*context) {  // a body after the answer: ignored
      *uploadSize = 0;
      return MHD_YES;
    }
    *context = cls;
    return MHD_Result(static_cast<TWriterNetworkSink*>(cls)->Answer(connection, url, method));
  }
  static ssize_t Read(void* cls, uint64_t, char* buffer, size_t max) {
    auto* client = static_cast<TWriterNetworkSink::TClient*>(cls);
    return client->sink->Fill(*client, buffer, max);
  }
  static void Free(void* cls) {
    auto* client = static_cast<TWriterNetworkSink::TClient*>(cls);
    client->sink->Forget(client);
  }
};

TWriterNetworkSink::TWriterNetworkSink(TBCClassFactory* factory, IUnknown* controller)
    : TBCUnknown(factory, controller) {}

// Close waits for the connection threads, which use this object, before its members go away.
TWriterNetworkSink::~TWriterNetworkSink() { Close(); }

HRESULT TWriterNetworkSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IWMWriterSink || riid == IID_IWMWriterNetworkSink)
    return GetInterface(static_cast<IWMWriterNetworkSink*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- The writer's side ----------------------------------------------------------------

HRESULT TWriterNetworkSink::OnHeader(INSSBuffer* header) {
  if (!header) return E_POINTER;
  TItem item;
  if (HRESULT hr = header->GetBufferAndLength(const_cast<BYTE**>(&item.data), &item.length); FAILED(hr)) return hr;
  item.buffer = header;
  item.header = true;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Kept for clients that connect during the run; Answer gives it to them first.
    FHeader = item;
    for (TClient* client : FClients) {
      if (client->started) {  // a run that was not ended: its clients end with it
        client->ended = true;
        continue;
      }
      // Clients that connected before the run receive the header now. One that asked for the
      // header alone is complete with it and leaves the list, but its response still sends what is
      // queued.
      Push(*client, item);
      client->started = true;
      client->ended = client->describeOnly;
    }
    std::erase_if(FClients, [](const TClient* c) { return c->ended || c->dropped; });
  }
  FChanged.notify_all();
  return S_OK;
}

HRESULT TWriterNetworkSink::IsRealTime(BOOL* realTime) {
  if (!realTime) return E_POINTER;
  *realTime = TRUE;
  return S_OK;
}

HRESULT TWriterNetworkSink::AllocateDataUnit(DWORD size, INSSBuffer** buffer) {
  if (!buffer) return E_POINTER;
  ComPtr<TNSSBuffer> created = TNSSBuffer::Create(size);
  *buffer = created.Detach();
  return *buffer ? S_OK : E_OUTOFMEMORY;
}

HRESULT TWriterNetworkSink::OnDataUnit(INSSBuffer* dataUnit) {
  if (!dataUnit) return E_POINTER;
  TItem item;
  if (HRESULT hr = dataUnit->GetBufferAndLength(const_cast<BYTE**>(&item.data), &item.length); FAILED(hr)) return hr;
  item.buffer = dataUnit;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (TClient* client : FClients)
      if (client->started) Push(*client, item);
    // Push marks slow clients but leaves the list alone, because it is called from loops over that
    // list. The callers remove them afterwards.
    std::erase_if(FClients, [](const TClient* c) { return c->dropped; });
  }
  FChanged.notify_all();
  return S_OK;
}

HRESULT TWriterNetworkSink::OnEndWriting() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // From here on, new clients wait for the next OnHeader. Started ones end once their queues are
    // sent; those not yet started stay listed for the next run.
    FHeader = TItem();
    for (TClient* client : FClients)
      if (client->started) client->ended = true;
    std::erase_if(FClients, [](const TClient* c) { return c->ended; });
  }
  FChanged.notify_all();
  return S_OK;
}

// Needs FLock. It does not wait for a slow client: one whose queue is full, or whose oldest item
// has waited more than kMaxLagSeconds, is dropped. So one slow connection holds up neither the
// writer nor the others, and the queue cannot exceed kMaxQueuedPackets.
void TWriterNetworkSink::Push(TClient& client, const TItem& item) {
  const auto now = std::chrono::steady_clock::now();
  if (client.queue.size() >= kMaxQueuedPackets ||
      (!client.queue.empty() && now - client.queue.front().queued > std::chrono::seconds(kMaxLagSeconds))) {
    client.dropped = true;
    client.queue.clear();
    return;
  }
  client.queue.push_back(item);
  client.queue.back().queued = now;
}

// Needs FLock. Requests for the header alone do not count towards the limit.
size_t TWriterNetworkSink::StreamingClients() const {
  return size_t(std::count_if(FClients.begin(), FClients.end(), [](const TClient* c) { return !c->describeOnly; }));
}

// Needs FLock. The client objects survive, as their responses own them; callers must notify
// FChanged so that waiting threads see the mark.
void TWriterNetworkSink::DropAll() {
  for (TClient* client : FClients) {
    client->dropped = true;
    client->queue.clear();
  }
  FClients.clear();
}

// ---- The server's side ----------------------------------------------------------------

int TWriterNetworkSink::Answer(MHD_Connection* connection, const char* url, const char* method) {
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return Status(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD are served.\n");
  if (std::strcmp(url, "/") != 0) return Status(connection, MHD_HTTP_NOT_FOUND, "The stream is at \"/\".\n");
  TRequestKind kind;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, ReadHeader, &kind);

  auto client = std::make_unique<TClient>();
  client->sink = this;
  client->framed = kind.framed;
  // A player first asks for the header alone and then, with xPlayStrm=1, for the stream. Unframed
  // clients get the stream at once.
  client->describeOnly = kind.framed && !kind.play;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) return Status(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "The server is closing.\n");
    // A limit of 0 means none. The check and the insertion share one hold of FLock, so two
    // requests cannot both take the last place: with a limit of 2 and two streaming, the third
    // gets 503.
    if (!client->describeOnly && FMaxClients && StreamingClients() >= FMaxClients)
      return Status(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "The maximum number of clients is reached.\n");
    if (FHeader.buffer) {
      Push(*client, FHeader);
      client->started = true;
      client->ended = client->describeOnly;
    }
    // A header request that could be answered from FHeader has all it needs and is not listed.
    // Without a stored header it is listed and waits.
    if (!client->ended) FClients.push_back(client.get());
  }
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, TSinkCallbacks::Read, client.get(),
                                                             TSinkCallbacks::Free);
  if (!response) {
    // The client may already be in FClients, so it has to be taken out before it is deleted.
    Forget(client.release());
    return MHD_NO;
  }
  client.release();  // the response owns it now: destroying the response frees it
  const char* type = !kind.framed ? "video/x-ms-asf"
                     : kind.play  ? "application/x-mms-framed"
                                  : "application/vnd.ms.wms-hdr.asfv1";
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  if (kind.framed) MHD_add_response_header(response, MHD_HTTP_HEADER_PRAGMA, "no-cache,features=\"broadcast\"");
  const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // Gives up this function's reference. If queueing failed, it was the last one, and the Free
  // callback runs now.
  MHD_destroy_response(response);
  return result;
}

long TWriterNetworkSink::Fill(TClient& client, char* out, size_t max) {
  std::unique_lock<std::mutex> lock(FLock);
  // Blocking is acceptable because each connection has its own thread; the wait releases FLock.
  FChanged.wait(lock, [&] { return client.dropped || client.ended || !client.queue.empty(); });
  // Tells the server to break off the connection, so the client sees a cut stream and not a
  // regular end.
  if (client.dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  size_t n = 0;
  while (n < max && !client.queue.empty()) {
    const TItem& item = client.queue.front();
    BYTE head[kChunkHead] = {};
    size_t headLength = 0;
    if (client.framed) {
      // The 16-bit length field counts the payload plus 8 of the 12 head bytes, which leaves at
      // most 65527 bytes of payload. A 1400-byte packet has length 1408 and takes 1412 bytes in
      // all.
      if (item.length > 0xFFFF - 8) return MHD_CONTENT_READER_END_WITH_ERROR;
      const unsigned length = unsigned(item.length) + 8;
      Put16(head, item.header ? kHeaderChunk : kDataChunk);
      Put16(head + 2, length);
      Put32(head + 4, item.header ? 0 : client.sequence);
      head[8] = 0;
      head[9] = item.header ? 0x0C : 0x00;
      Put16(head + 10, length);
      headLength = kChunkHead;
    }
    const size_t total = headLength + item.length;
    // offset runs over head and payload together and survives between calls. With 1412 bytes to
    // send and room for 1000, the first call copies 12 + 988 and the next resumes at 1000 for the
    // other 412. The head is rebuilt identically, since sequence moves on only after the whole
    // item.
    while (n < max && client.offset < total) {
      const bool inHead = client.offset < headLength;
      const BYTE* from = inHead ? head + client.offset : item.data + (client.offset - headLength);
      const size_t count = std::min((inHead ? headLength : total) - client.offset, max - n);
      std::memcpy(out + n, from, count);
      n += count;
      client.offset += count;
    }
    if (client.offset < total) break;
    if (!item.header) ++client.sequence;
    client.queue.pop_front();
    client.offset = 0;
  }
  // An ended client still gets its queued items; the end of the body is reported by a call that
  // copies nothing.
  return n ? long(n) : MHD_CONTENT_READER_END_OF_STREAM;
}

void TWriterNetworkSink::Forget(TClient* client) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Finds nothing when the client has left the list already, which does no harm. The delete
    // follows outside the lock.
    std::erase(FClients, client);
  }
  delete client;
}

// ---- Configuration --------------------------------------------------------------------

HRESULT TWriterNetworkSink::SetMaximumClients(DWORD maxClients) {
  std::lock_guard<std::mutex> lock(FLock);
  // Applies to later requests; lowering it disconnects nobody.
  FMaxClients = maxClients;
  return S_OK;
}

HRESULT TWriterNetworkSink::GetMaximumClients(DWORD* maxClients) {
  if (!maxClients) return E_POINTER;
  std::lock_guard<std::mutex> lock(FLock);
  *maxClients = FMaxClients;
  return S_OK;
}

HRESULT TWriterNetworkSink::SetNetworkProtocol(WMT_NET_PROTOCOL protocol) {
  return protocol == WMT_PROTOCOL_HTTP ? S_OK : E_INVALIDARG;
}

HRESULT TWriterNetworkSink::GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) {
  if (!protocol) return E_POINTER;
  *protocol = WMT_PROTOCOL_HTTP;
  return S_OK;
}

HRESULT TWriterNetworkSink::GetHostURL(WCHAR* url, DWORD* length) {
  if (!length) return E_POINTER;
  DWORD port = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FDaemon) return HRESULT_FROM_WIN32(WSAENOTCONN);
    port = FPort;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  const std::u16string text = Utf8ToUtf16("http://" + std::string(host) + ":" + std::to_string(port) + "/");
  const DWORD needed = DWORD(text.size() + 1);
  const DWORD given = *length;
  *length = needed;
  if (!url) return S_OK;
  if (given < needed) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.c_str(), text.c_str() + needed, url);
  return S_OK;
}

HRESULT TWriterNetworkSink::Open(DWORD* port) {
  if (!port) return E_POINTER;
  if (*port > 65535) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(FLock);
  if (FDaemon || FStopping) return VFW_E_WRONG_STATE;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted connections inherit the listener's send buffer size.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  // Port 0 lets the system choose. getsockname then puts the real port into address, from where it
  // reaches FPort and the caller.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(uint16_t(*port));
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved first because close may change errno.
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? HRESULT_FROM_WIN32(WSAEADDRINUSE) : error == EACCES ? E_ACCESSDENIED : E_FAIL;
  }
  // One thread per connection is what allows Fill to block. FLock is still held, so a request
  // arriving at once waits in Answer until Open has set FPort.
  FDaemon =
      MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
                       nullptr, TSinkCallbacks::Access, this, MHD_OPTION_LISTEN_SOCKET, fd,
                       MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!FDaemon) {
    close(fd);
    return E_FAIL;
  }
  FPort = ntohs(address.sin_port);
  *port = FPort;
  return S_OK;
}

HRESULT TWriterNetworkSink::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The server stays open and FHeader is kept, so a dropped client can connect again and resume
    // with the header.
    DropAll();
  }
  FChanged.notify_all();
  return S_OK;
}

HRESULT TWriterNetworkSink::Close() {
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FDaemon) return S_OK;
    // While the lock is released below, this makes Answer turn new requests away and Open refuse
    // to start a second server.
    FStopping = true;
    DropAll();
    std::swap(daemon, FDaemon);
    FPort = 0;
  }
  FChanged.notify_all();
  // Waits for the connection threads to finish. They must have been woken first, or one blocked in
  // Fill would never return, and FLock must be free because Fill and Forget take it.
  MHD_stop_daemon(daemon);
  std::lock_guard<std::mutex> lock(FLock);
  FStopping = false;
  return S_OK;
}

namespace {

// Registered with no pins: this object is created for a writer to use and is not a filter in a
// graph.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TWriterNetworkSink>, "WM Writer Network Sink", CLSID_WMWriterNetworkSink,
                        CLSID_WMWriterNetworkSink, MERIT_DO_NOT_USE, 0, nullptr);

}  // namespace

}  // namespace kinetra::filters
