// The saved graph (IPersistStream), as stored in the "ActiveMovieGraph" stream of a
// graph file. Little-endian binary:
//
//   "KGRF"  u32 version (1)
//   u32 filter count, then per filter:
//     CLSID (16 bytes: Data1, Data2, Data3, Data4)   string name
//     u32 data length, data: the filter's IPersistStream::Save output (0: none)
//   u32 connection count, then per connection:
//     u32 output filter index, string output pin id, u32 input filter index,
//     string input pin id, media type
//   u32 0 (end mark)
// string: u32 count of UTF-16 units (at most 1024), the units. media type: majortype,
// subtype, u32 bFixedSizeSamples, u32 bTemporalCompression, u32 lSampleSize, formattype,
// u32 cbFormat (at most 16 MiB), format bytes. Filter data is at most 64 MiB.
//
// Save fails with VFW_E_NOT_ALLOWED_TO_SAVE for a filter that cannot name its class
// (IPersist), and with a filter's own code when its IPersistStream::Save fails.
// Graph files come from outside: Load refuses more than 256 filters or 1024 connections
// (VFW_E_CORRUPT_GRAPH_FILE) before it creates anything.
// Load adds the filters (created by class, named as saved, each loaded from its data
// through a stream of its own) and connects the pins directly with the saved types,
// upstream filters first; a connection refused (a transform whose input is not connected
// yet) is tried again after the others while they make progress. A
// stream that is not a saved graph fails with VFW_E_INVALID_FILE_FORMAT, another version
// with VFW_E_INVALID_FILE_VERSION, a short one with VFW_E_FILE_TOO_SHORT, inconsistent
// contents with VFW_E_CORRUPT_GRAPH_FILE; a filter that cannot be created, loaded or
// connected fails with that step's code, and names the filter (and the pins) in the graph's
// log and on stderr. A failed load leaves the graph as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/FilterGraph.h"
#include "dshow/GraphPins.h"
#include "dshow/MediaTypeCopy.h"
#include "win32/Unicode.h"

namespace kinetra {
namespace {

constexpr char kMagic[4] = {'K', 'G', 'R', 'F'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxString = 1024;
constexpr uint32_t kMaxFormat = 16u << 20;
constexpr uint32_t kMaxData = 64u << 20;
// What one graph file may make the process create: filters (each may bring windows and
// threads of its own) and connections.
constexpr uint32_t kMaxFilters = 256;
constexpr uint32_t kMaxConnections = 1024;

class Writer {
 public:
  explicit Writer(IStream* s) : s_(s) {}
  void Bytes(const void* p, size_t n) {
    if (FAILED(hr_) || n == 0) return;
    ULONG done = 0;
    hr_ = s_->Write(p, ULONG(n), &done);
    if (SUCCEEDED(hr_) && done != n) hr_ = STG_E_MEDIUMFULL;
  }
  void U32(uint32_t v) {
    BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    Bytes(b, 4);
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    BYTE b[4] = {BYTE(g.Data2), BYTE(g.Data2 >> 8), BYTE(g.Data3), BYTE(g.Data3 >> 8)};
    Bytes(b, 4);
    Bytes(g.Data4, 8);
  }
  void String(const std::u16string& s) {
    const size_t n = std::min<size_t>(s.size(), kMaxString);
    U32(uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
      BYTE b[2] = {BYTE(s[i]), BYTE(s[i] >> 8)};
      Bytes(b, 2);
    }
  }
  HRESULT Result() const { return hr_; }
  void Fail(HRESULT hr) {
    if (SUCCEEDED(hr_)) hr_ = hr;
  }

 private:
  IStream* s_;
  HRESULT hr_ = S_OK;
};

class Reader {
 public:
  explicit Reader(IStream* s) : s_(s) {}
  bool Bytes(void* p, size_t n) {
    if (FAILED(hr_)) return false;
    if (n == 0) return true;
    ULONG done = 0;
    const HRESULT hr = s_->Read(p, ULONG(n), &done);
    if (FAILED(hr)) hr_ = hr;
    else if (done != n) hr_ = VFW_E_FILE_TOO_SHORT;
    return SUCCEEDED(hr_);
  }
  bool U32(uint32_t* v) {
    BYTE b[4];
    if (!Bytes(b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool Guid(GUID* g) {
    BYTE b[4];
    return U32(&g->Data1) && Bytes(b, 4) && Bytes(g->Data4, 8) &&
           ((g->Data2 = uint16_t(b[0] | b[1] << 8)), (g->Data3 = uint16_t(b[2] | b[3] << 8)), true);
  }
  bool String(std::u16string* s) {
    uint32_t n;
    if (!U32(&n)) return false;
    if (n > kMaxString) return Corrupt();
    std::vector<BYTE> b(size_t(n) * 2);
    if (!Bytes(b.data(), b.size())) return false;
    s->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*s)[i] = char16_t(b[2 * i] | b[2 * i + 1] << 8);
    return true;
  }
  bool Corrupt() {
    if (SUCCEEDED(hr_)) hr_ = VFW_E_CORRUPT_GRAPH_FILE;
    return false;
  }
  HRESULT Result() const { return hr_; }
  void Fail(HRESULT hr) {
    if (SUCCEEDED(hr_)) hr_ = hr;
  }

 private:
  IStream* s_;
  HRESULT hr_ = S_OK;
};

struct SavedConnection {
  uint32_t outFilter;
  std::u16string outPin;
  uint32_t inFilter;
  std::u16string inPin;
  AM_MEDIA_TYPE mt{};
  std::vector<BYTE> format;
};

std::u16string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  std::u16string text;
  if (SUCCEEDED(pin->QueryId(&id)) && id) text = id;
  CoTaskMemFree(id);
  return text;
}

// Everything a stream holds from its present position, in memory.
HRESULT SaveToMemory(IPersistStream* persist, std::vector<BYTE>* data) {
  ComPtr<IStream> mem;
  HRESULT hr = CreateStreamOnMemory(nullptr, 0, &mem);
  if (FAILED(hr)) return hr;
  hr = persist->Save(mem.Get(), TRUE);
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  if (FAILED(hr = mem->Seek(zero, STREAM_SEEK_CUR, &end))) return hr;
  if (end.QuadPart > kMaxData) return E_OUTOFMEMORY;
  if (FAILED(hr = mem->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  data->resize(size_t(end.QuadPart));
  ULONG done = 0;
  if (!data->empty() && (FAILED(hr = mem->Read(data->data(), ULONG(data->size()), &done)) || done != data->size()))
    return FAILED(hr) ? hr : STG_E_READFAULT;
  return S_OK;
}

// The connections' order for loading: by their output filter, every filter after the
// filters that feed it (filters in a cycle last, in the order saved).
std::vector<size_t> UpstreamFirst(const std::vector<SavedConnection>& connections, size_t filterCount) {
  std::vector<size_t> feeding(filterCount, 0), rank(filterCount, filterCount);
  std::vector<std::vector<uint32_t>> below(filterCount);
  for (const SavedConnection& c : connections) {
    ++feeding[c.inFilter];
    below[c.outFilter].push_back(c.inFilter);
  }
  std::vector<uint32_t> ready;
  for (uint32_t f = 0; f < filterCount; ++f)
    if (feeding[f] == 0) ready.push_back(f);
  size_t next = 0;
  for (size_t i = 0; i < ready.size(); ++i) {
    rank[ready[i]] = next++;
    for (uint32_t d : below[ready[i]])
      if (--feeding[d] == 0) ready.push_back(d);
  }
  std::vector<size_t> order(connections.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rank[connections[a].outFilter] < rank[connections[b].outFilter];
  });
  return order;
}

std::string ErrorText(HRESULT hr) {
  char text[256] = {};
  AMGetErrorText(hr, text, DWORD(sizeof text));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return (*text ? std::string(text) + " (" : std::string("(")) + code + ")";
}

std::string DescribeFailure(const char* what, const std::vector<ComPtr<IBaseFilter>>& loaded, const SavedConnection& c,
                            HRESULT hr) {
  return "the connection from '" + Utf16ToUtf8(FilterName(loaded[c.outFilter].Get())) + "' pin '" +
         Utf16ToUtf8(c.outPin) + "' to '" + Utf16ToUtf8(FilterName(loaded[c.inFilter].Get())) + "' pin '" +
         Utf16ToUtf8(c.inPin) + "' " + what + ": " + ErrorText(hr);
}

}  // namespace

void FilterGraph::ReportLoadFailure(const std::string& text) {
  Log("Load: " + text);
  std::fprintf(stderr, "kinetra: loading a graph: %s\n", text.c_str());
}

HRESULT FilterGraph::IsDirty() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return version_ != savedVersion_ ? S_OK : S_FALSE;
}

HRESULT FilterGraph::GetSizeMax(ULARGE_INTEGER* size) {
  if (size) size->QuadPart = 0;
  return E_NOTIMPL;
}

HRESULT FilterGraph::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Writer w(stream);
  w.Bytes(kMagic, 4);
  w.U32(kVersion);
  w.U32(uint32_t(filters_.size()));
  for (const Entry& e : filters_) {
    CLSID clsid = GUID_NULL;
    ComPtr<IPersist> persist;
    if (FAILED(Query(e.filter.Get(), std::addressof(persist))) || !persist || FAILED(persist->GetClassID(&clsid)) ||
        clsid == GUID_NULL) {
      w.Fail(VFW_E_NOT_ALLOWED_TO_SAVE);
      break;
    }
    w.Guid(clsid);
    w.String(e.name);
    std::vector<BYTE> data;
    ComPtr<IPersistStream> ps;
    if (SUCCEEDED(Query(e.filter.Get(), std::addressof(ps))) && ps) {
      const HRESULT hr = SaveToMemory(ps.Get(), &data);
      if (FAILED(hr)) w.Fail(hr);
    }
    w.U32(uint32_t(data.size()));
    w.Bytes(data.data(), data.size());
  }
  // Connections, from each output pin.
  std::vector<SavedConnection> connections;
  for (uint32_t i = 0; i < filters_.size(); ++i) {
    for (const ComPtr<IPin>& pin : PinsOf(filters_[i].filter.Get(), PINDIR_OUTPUT)) {
      ComPtr<IPin> peer = PeerOf(pin.Get());
      if (!peer) continue;
      ComPtr<IBaseFilter> down = FilterOf(peer.Get());
      uint32_t j = 0;
      while (j < filters_.size() && !IsSameObject(filters_[j].filter.Get(), down.Get())) ++j;
      if (j == filters_.size()) continue;
      SavedConnection c;
      c.outFilter = i;
      c.outPin = PinId(pin.Get());
      c.inFilter = j;
      c.inPin = PinId(peer.Get());
      if (FAILED(pin->ConnectionMediaType(&c.mt))) continue;
      if (c.mt.cbFormat && c.mt.pbFormat) c.format.assign(c.mt.pbFormat, c.mt.pbFormat + std::min(c.mt.cbFormat, kMaxFormat));
      FreeMediaTypeContents(c.mt);
      connections.push_back(std::move(c));
    }
  }
  w.U32(uint32_t(connections.size()));
  for (const SavedConnection& c : connections) {
    w.U32(c.outFilter);
    w.String(c.outPin);
    w.U32(c.inFilter);
    w.String(c.inPin);
    w.Guid(c.mt.majortype);
    w.Guid(c.mt.subtype);
    w.U32(uint32_t(c.mt.bFixedSizeSamples));
    w.U32(uint32_t(c.mt.bTemporalCompression));
    w.U32(c.mt.lSampleSize);
    w.Guid(c.mt.formattype);
    w.U32(uint32_t(c.format.size()));
    w.Bytes(c.format.data(), c.format.size());
  }
  w.U32(0);
  if (SUCCEEDED(w.Result()) && clearDirty) savedVersion_ = version_;
  return w.Result();
}

HRESULT FilterGraph::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  Reader r(stream);
  char magic[4];
  uint32_t version = 0, filterCount = 0;
  if (!r.Bytes(magic, 4)) return r.Result() == VFW_E_FILE_TOO_SHORT ? VFW_E_INVALID_FILE_FORMAT : r.Result();
  if (std::memcmp(magic, kMagic, 4) != 0) return VFW_E_INVALID_FILE_FORMAT;
  if (!r.U32(&version)) return r.Result();
  if (version != kVersion) return VFW_E_INVALID_FILE_VERSION;
  if (!r.U32(&filterCount)) return r.Result();
  if (filterCount > kMaxFilters) return VFW_E_CORRUPT_GRAPH_FILE;

  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  std::vector<ComPtr<IBaseFilter>> loaded;
  auto fail = [&](HRESULT hr) {
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) RemoveFilterLocked(it->Get(), true);
    return hr;
  };
  for (uint32_t i = 0; i < filterCount; ++i) {
    CLSID clsid;
    std::u16string name;
    uint32_t size = 0;
    if (!r.Guid(&clsid) || !r.String(&name) || !r.U32(&size)) return fail(r.Result());
    if (size > kMaxData) return fail(VFW_E_CORRUPT_GRAPH_FILE);
    // Read in steps so that a false size does not allocate more than the stream holds.
    std::vector<BYTE> data;
    while (data.size() < size) {
      const size_t step = std::min<size_t>(size - data.size(), 1u << 20);
      const size_t at = data.size();
      data.resize(at + step);
      if (!r.Bytes(data.data() + at, step)) return fail(r.Result());
    }
    const std::string named = "the filter '" + Utf16ToUtf8(name) + "'";
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsOut());
    if (FAILED(hr) || !filter) {
      if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
      ReportLoadFailure(named + " cannot be created: " + ErrorText(hr));
      return fail(hr);
    }
    if (size) {
      ComPtr<IPersistStream> ps;
      if (FAILED(Query(filter.Get(), std::addressof(ps))) || !ps) return fail(VFW_E_CORRUPT_GRAPH_FILE);
      ComPtr<IStream> mem;
      if (FAILED(hr = CreateStreamOnMemory(data.data(), ULONG(data.size()), &mem))) return fail(hr);
      if (FAILED(hr = ps->Load(mem.Get()))) {
        ReportLoadFailure(named + " cannot take its saved settings: " + ErrorText(hr));
        return fail(hr);
      }
    }
    if (FAILED(hr = AddFilter(filter.Get(), name.c_str()))) return fail(hr);
    loaded.push_back(filter);
  }
  uint32_t connectionCount = 0;
  if (!r.U32(&connectionCount)) return fail(r.Result());
  if (connectionCount > kMaxConnections) return fail(VFW_E_CORRUPT_GRAPH_FILE);
  std::vector<SavedConnection> connections(connectionCount);
  for (SavedConnection& c : connections) {
    uint32_t fixed = 0, temporal = 0, formatSize = 0;
    if (!r.U32(&c.outFilter) || !r.String(&c.outPin) || !r.U32(&c.inFilter) || !r.String(&c.inPin) ||
        !r.Guid(&c.mt.majortype) || !r.Guid(&c.mt.subtype) || !r.U32(&fixed) || !r.U32(&temporal) ||
        !r.U32(&c.mt.lSampleSize) || !r.Guid(&c.mt.formattype) || !r.U32(&formatSize))
      return fail(r.Result());
    if (formatSize > kMaxFormat) return fail(VFW_E_CORRUPT_GRAPH_FILE);
    c.format.resize(formatSize);
    if (!r.Bytes(c.format.data(), c.format.size())) return fail(r.Result());
    if (c.outFilter >= loaded.size() || c.inFilter >= loaded.size() || c.outFilter == c.inFilter)
      return fail(VFW_E_CORRUPT_GRAPH_FILE);
    c.mt.bFixedSizeSamples = fixed ? TRUE : FALSE;
    c.mt.bTemporalCompression = temporal ? TRUE : FALSE;
    c.mt.cbFormat = formatSize;
    c.mt.pbFormat = formatSize ? c.format.data() : nullptr;
  }
  uint32_t end = 1;
  if (!r.U32(&end)) return fail(r.Result());
  if (end != 0) return fail(VFW_E_CORRUPT_GRAPH_FILE);
  // A filter's outputs may only connect once its inputs are (a transform takes its output
  // type from its input): upstream first, and a connection refused meanwhile is tried
  // again after the others, as long as some of them succeed.
  std::vector<const SavedConnection*> pending;
  for (size_t i : UpstreamFirst(connections, loaded.size())) pending.push_back(&connections[i]);
  while (!pending.empty()) {
    std::vector<const SavedConnection*> deferred;
    HRESULT refused = S_OK;
    for (const SavedConnection* c : pending) {
      ComPtr<IPin> out, in;
      HRESULT hr = loaded[c->outFilter]->FindPin(c->outPin.c_str(), &out);
      if (SUCCEEDED(hr) && out) hr = loaded[c->inFilter]->FindPin(c->inPin.c_str(), &in);
      if (FAILED(hr) || !out || !in) {
        ReportLoadFailure(DescribeFailure("names a pin that does not exist", loaded, *c, VFW_E_NOT_FOUND));
        return fail(VFW_E_NOT_FOUND);
      }
      hr = ConnectDirect(out.Get(), in.Get(), &c->mt);
      if (FAILED(hr)) {
        if (deferred.empty()) refused = hr;
        deferred.push_back(c);
      }
    }
    if (deferred.size() == pending.size()) {
      ReportLoadFailure(DescribeFailure("cannot be made", loaded, *deferred.front(), refused));
      return fail(refused);
    }
    pending = std::move(deferred);
  }
  savedVersion_ = version_;
  return S_OK;
}

}  // namespace kinetra
