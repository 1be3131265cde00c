// Graph building: intelligent connect, rendering, source selection for files, the log.
//
// Intelligent connect (Connect) tries, in order: the two pins directly; filters of the
// graph's cache (IGraphConfig); filters already in the graph with a free input pin; and
// filters the filter mapper offers for the output pin's media types, highest merit first.
// A candidate is connected to the output pin and then, from each of its free outputs,
// connected on to the input pin in the same way, at most kMaxDepth filters deep. What
// works is kept; a candidate that was added for the attempt and failed is removed again,
// one that was already in the graph is disconnected again.
//
// Render works alike but ends at any filter without free outputs (a renderer): filters in
// the graph first, then the mapper's. Of the filters in the graph, those with outputs (a
// sample grabber, an effect the application put there) are tried before the renderers,
// each group in the order the filters were added: a stream reaches a renderer through the
// application's transform rather than past it. With AM_RENDEREX_RENDERTOEXISTINGRENDERERS
// the mapper may supply intermediate filters but no renderers.
//
// Source selection for RenderFile and AddSourceFilter, below HKEY_CLASSES_ROOT:
//   1. "scheme://..." names: key <scheme>, value "Source Filter" = {clsid}.
//   2. The extension: key "Media Type\Extensions\.ext", value "Source Filter" = {clsid},
//      optional values "Media Type" and "Subtype" = {guid} for the type given to Load.
//   3. Byte patterns: keys "Media Type\{major}\{subtype}"; every value other than
//      "Source Filter" is a pattern string; the first key with a matching pattern gives
//      its "Source Filter" (CLSID_AsyncReader when absent) and the type {major, subtype}.
//      A pattern is one or more groups "offset,length,mask,value" separated by commas,
//      all of which must match: offset in decimal bytes (negative: from the end of the
//      file), length in decimal bytes (1..256), mask and value in hexadecimal, two digits
//      per byte, mask empty for all bits. Example: "0,4,,52494646,8,4,,57415645" (RIFF/WAVE).
//   4. Otherwise CLSID_AsyncReader without a type.
// Malformed patterns never match.
//
// The log (SetLogFile) is one line of text per building step, written to the given file
// descriptor as it happens; the descriptor stays the caller's.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "com/Com.h"
#include "dshow/FilterGraph.h"
#include "dshow/GraphPins.h"
#include "dshow/RegKey.h"
#include "win32/Unicode.h"

namespace kinetra {
namespace {

constexpr int kMaxDepth = 5;

bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

bool ParseDecimal(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 18) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = text[0] == '-' ? -v : v;
  return true;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether the file's bytes match a pattern string (format above).
bool MatchesPattern(std::ifstream& file, long long fileSize, const std::string& pattern) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    const size_t comma = pattern.find(',', pos);
    fields.push_back(Trim(pattern.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (fields.empty() || fields.size() % 4) return false;
  for (size_t g = 0; g < fields.size(); g += 4) {
    long long offset, length;
    std::vector<BYTE> mask, value;
    if (!ParseDecimal(fields[g], &offset) || !ParseDecimal(fields[g + 1], &length)) return false;
    if (length < 1 || length > 256 || !ParseHex(fields[g + 3], &value) || value.size() != size_t(length)) return false;
    if (fields[g + 2].empty())
      mask.assign(size_t(length), 0xFF);
    else if (!ParseHex(fields[g + 2], &mask) || mask.size() != size_t(length))
      return false;
    if (offset < 0) offset += fileSize;
    if (offset < 0 || offset + length > fileSize) return false;
    std::vector<char> bytes(static_cast<size_t>(length));
    file.clear();
    file.seekg(offset);
    if (!file.read(bytes.data(), length)) return false;
    for (long long i = 0; i < length; ++i)
      if ((BYTE(bytes[size_t(i)]) & mask[size_t(i)]) != (value[size_t(i)] & mask[size_t(i)])) return false;
  }
  return true;
}

bool ReadGuid(const RegKey& key, const std::u16string& name, GUID* guid) {
  std::u16string text;
  return key.ReadString(name, &text) && SUCCEEDED(CLSIDFromString(text.c_str(), guid));
}

struct SourceChoice {
  CLSID clsid = CLSID_AsyncReader;
  GUID major = GUID_NULL;
  GUID subtype = GUID_NULL;
  bool matched = false;
};

SourceChoice ChooseSource(const std::u16string& fileName) {
  SourceChoice choice;
  const size_t scheme = fileName.find(u"://");
  if (scheme != std::u16string::npos && scheme > 0) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, fileName.substr(0, scheme)) == ERROR_SUCCESS &&
        ReadGuid(key, u"Source Filter", &choice.clsid)) {
      choice.matched = true;
      return choice;
    }
  }
  const size_t dot = fileName.find_last_of(u'.');
  const size_t slash = fileName.find_last_of(u'/');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\" + fileName.substr(dot)) == ERROR_SUCCESS &&
        ReadGuid(key, u"Source Filter", &choice.clsid)) {
      ReadGuid(key, u"Media Type", &choice.major);
      ReadGuid(key, u"Subtype", &choice.subtype);
      choice.matched = true;
      return choice;
    }
  }
  // Only a regular file is read for its check bytes: opening a FIFO would block until a
  // writer came, and opening a device may act on it. The file source refuses the others.
  struct stat st {};
  if (::stat(Utf16ToUtf8(fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return choice;
  std::ifstream file(Utf16ToUtf8(fileName), std::ios::binary);
  if (!file) return choice;
  file.seekg(0, std::ios::end);
  const long long size = file.tellg();
  if (size <= 0) return choice;
  RegKey types;
  if (types.Open(HKEY_CLASSES_ROOT, u"Media Type") != ERROR_SUCCESS) return choice;
  for (const std::u16string& majorName : types.SubKeys()) {
    GUID major;
    if (FAILED(CLSIDFromString(majorName.c_str(), &major))) continue;
    RegKey majorKey;
    if (majorKey.Open(types.Get(), majorName) != ERROR_SUCCESS) continue;
    for (const std::u16string& subName : majorKey.SubKeys()) {
      GUID subtype;
      RegKey subKey;
      if (FAILED(CLSIDFromString(subName.c_str(), &subtype)) || subKey.Open(majorKey.Get(), subName) != ERROR_SUCCESS)
        continue;
      for (const RegKey::Value& v : subKey.Values()) {
        std::u16string pattern;
        if (v.type != REG_SZ || v.name.empty() || v.name == u"Source Filter" || !subKey.ReadString(v.name, &pattern))
          continue;
        if (!MatchesPattern(file, size, Utf16ToUtf8(pattern))) continue;
        if (!ReadGuid(subKey, u"Source Filter", &choice.clsid)) choice.clsid = CLSID_AsyncReader;
        choice.major = major;
        choice.subtype = subtype;
        choice.matched = true;
        return choice;
      }
    }
  }
  return choice;
}

std::u16string FriendlyName(IMoniker* moniker) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut())) || !bag) return {};
  VARIANT v;
  VariantInit(&v);
  std::u16string name;
  if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) name = v.bstrVal;
  VariantClear(&v);
  return name;
}

// Filters upstream of the pin's filter (inclusive): never candidates, so no cycle forms.
std::set<IBaseFilter*> UpstreamOf(IPin* out, const std::function<IBaseFilter*(IBaseFilter*)>& canonical) {
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!f || !seen.insert(f).second) return;
    for (const ComPtr<IPin>& in : PinsOf(f, PINDIR_INPUT))
      if (ComPtr<IBaseFilter> up = FilterOf(PeerOf(in.Get()).Get())) visit(canonical(up.Get()));
  };
  ComPtr<IBaseFilter> start = FilterOf(out);
  visit(canonical(start.Get()));
  return seen;
}

}  // namespace

struct FilterGraph::BuildContext {
  bool existingRenderersOnly = false;
  ComPtr<IAMGraphBuilderCallback> builderCallback;
};

void FilterGraph::Log(const std::string& line) {
  if (logFd_ < 0) return;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(logFd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string FilterGraph::Describe(IPin* pin) {
  ComPtr<IBaseFilter> f = FilterOf(pin);
  const Entry* e = f ? Find(f.Get()) : nullptr;
  return "'" + Utf16ToUtf8(e ? e->name : FilterName(f.Get())) + "'.'" + Utf16ToUtf8(PinName(pin)) + "'";
}

HRESULT FilterGraph::SetLogFile(DWORD_PTR file) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  logFd_ = (file == 0 || file == reinterpret_cast<DWORD_PTR>(INVALID_HANDLE_VALUE)) ? -1 : static_cast<int>(file);
  return S_OK;
}

HRESULT FilterGraph::Abort() {
  abort_.store(true, std::memory_order_relaxed);
  return S_OK;
}

HRESULT FilterGraph::ShouldOperationContinue() { return Aborted() ? S_FALSE : S_OK; }

HRESULT FilterGraph::CreateCandidates(IPin* out, bool needOutput,
                                      std::vector<std::pair<ComPtr<IMoniker>, std::u16string>>* candidates) {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut());
  if (FAILED(hr)) return hr;
  std::vector<GUID> types = OfferedTypePairs(out);
  if (types.empty()) types = {GUID_NULL, GUID_NULL};
  ComPtr<IEnumMoniker> e;
  hr = mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, DWORD(types.size() / 2), types.data(),
                                   nullptr, nullptr, FALSE, needOutput ? TRUE : FALSE, 0, nullptr, nullptr, nullptr);
  if (FAILED(hr) || !e) return hr;
  for (;;) {
    IMoniker* m = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &m, &fetched) != S_OK || !m) break;
    ComPtr<IMoniker> held;
    held.Attach(m);
    candidates->emplace_back(held, FriendlyName(m));
  }
  return S_OK;
}

// Creates a candidate from its moniker, asking the site first and after.
static ComPtr<IBaseFilter> CreateCandidate(IAMGraphBuilderCallback* callback, IMoniker* moniker) {
  ComPtr<IBaseFilter> filter;
  if (callback && FAILED(callback->SelectedFilter(moniker))) return filter;
  if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.AsOut())) || !filter) return nullptr;
  if (callback && FAILED(callback->CreatedFilter(filter.Get()))) return nullptr;
  return filter;
}

HRESULT FilterGraph::TryCandidate(BuildContext& ctx, IBaseFilter* filter, IPin* out, IPin* in, int depth, bool added) {
  for (const ComPtr<IPin>& pin : PinsOf(filter, PINDIR_INPUT)) {
    if (Aborted()) break;
    if (IsConnected(pin.Get()) || FAILED(ConnectDirect(out, pin.Get(), nullptr))) continue;
    if (in) {
      for (const ComPtr<IPin>& next : PinsOf(filter, PINDIR_OUTPUT)) {
        if (IsConnected(next.Get()) || IsHiddenPin(next.Get())) continue;
        if (SUCCEEDED(ConnectVia(ctx, next.Get(), in, depth + 1))) return S_OK;
      }
    } else {
      bool any = false;
      const HRESULT hr = RenderOutputs(ctx, filter, depth + 1, &any);
      if (SUCCEEDED(hr)) return hr;
    }
    Log("Disconnect " + Describe(out) + " -> " + Describe(pin.Get()));
    pin->Disconnect();
    out->Disconnect();
    Changed();
    break;
  }
  if (added) RemoveFilterLocked(filter, true);
  if (Aborted()) return E_ABORT;
  return in ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::ConnectVia(BuildContext& ctx, IPin* out, IPin* in, int depth) {
  if (Aborted()) return E_ABORT;
  if (SUCCEEDED(ConnectDirect(out, in, nullptr))) return S_OK;
  if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
  auto canonical = [this](IBaseFilter* f) -> IBaseFilter* {
    Entry* e = Find(f);
    return e ? e->filter.Get() : f;
  };
  const std::set<IBaseFilter*> upstream = UpstreamOf(out, canonical);
  ComPtr<IBaseFilter> inFilter = FilterOf(in);
  IBaseFilter* target = canonical(inFilter.Get());

  for (const ComPtr<IBaseFilter>& f : std::vector<ComPtr<IBaseFilter>>(cache_)) {
    if (Find(f.Get()) || FAILED(AddFilter(f.Get(), nullptr))) continue;
    Log("Trying cached filter '" + Utf16ToUtf8(FilterName(f.Get())) + "'");
    if (SUCCEEDED(TryCandidate(ctx, f.Get(), out, in, depth, true))) {
      RemoveFilterFromCache(f.Get());
      return S_OK;
    }
  }
  std::vector<ComPtr<IBaseFilter>> present;
  for (const Entry& e : filters_)
    if (!upstream.count(e.filter.Get()) && e.filter.Get() != target) present.push_back(e.filter);
  for (const ComPtr<IBaseFilter>& f : present) {
    if (!Find(f.Get())) continue;
    if (SUCCEEDED(TryCandidate(ctx, f.Get(), out, in, depth, false))) return S_OK;
  }
  std::vector<std::pair<ComPtr<IMoniker>, std::u16string>> candidates;
  CreateCandidates(out, true, &candidates);
  for (auto& [moniker, name] : candidates) {
    if (Aborted()) return E_ABORT;
    Log("Trying filter '" + Utf16ToUtf8(name) + "' for " + Describe(out));
    ComPtr<IBaseFilter> filter = CreateCandidate(ctx.builderCallback.Get(), moniker.Get());
    if (!filter) {
      Log("  not used");
      continue;
    }
    if (FAILED(AddFilter(filter.Get(), name.c_str()))) continue;
    if (SUCCEEDED(TryCandidate(ctx, filter.Get(), out, in, depth, true))) return S_OK;
  }
  return Aborted() ? E_ABORT : VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::RenderOutputs(BuildContext& ctx, IBaseFilter* filter, int depth, bool* anyRendered) {
  int outputs = 0, rendered = 0;
  bool partial = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter, PINDIR_OUTPUT)) {
    if (IsConnected(pin.Get()) || IsHiddenPin(pin.Get())) continue;
    ++outputs;
    const HRESULT hr = RenderPin(ctx, pin.Get(), depth);
    if (hr == E_ABORT) return hr;
    if (SUCCEEDED(hr)) {
      ++rendered;
      if (hr == VFW_S_PARTIAL_RENDER) partial = true;
    }
  }
  *anyRendered = rendered > 0;
  if (outputs == 0) return S_OK;
  if (rendered == 0) return VFW_E_CANNOT_RENDER;
  return rendered < outputs || partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

HRESULT FilterGraph::RenderPin(BuildContext& ctx, IPin* out, int depth) {
  if (Aborted()) return E_ABORT;
  auto canonical = [this](IBaseFilter* f) -> IBaseFilter* {
    Entry* e = Find(f);
    return e ? e->filter.Get() : f;
  };
  const std::set<IBaseFilter*> upstream = UpstreamOf(out, canonical);
  std::vector<ComPtr<IBaseFilter>> present, renderers;
  for (const Entry& e : filters_)
    if (!upstream.count(e.filter.Get())) (IsRenderer(e.filter.Get()) ? renderers : present).push_back(e.filter);
  present.insert(present.end(), renderers.begin(), renderers.end());
  for (const ComPtr<IBaseFilter>& f : present) {
    if (!Find(f.Get())) continue;
    const HRESULT hr = TryCandidate(ctx, f.Get(), out, nullptr, depth, false);
    if (SUCCEEDED(hr) || hr == E_ABORT) return hr;
  }
  if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
  std::vector<std::pair<ComPtr<IMoniker>, std::u16string>> candidates;
  CreateCandidates(out, false, &candidates);
  for (auto& [moniker, name] : candidates) {
    if (Aborted()) return E_ABORT;
    Log("Trying filter '" + Utf16ToUtf8(name) + "' to render " + Describe(out));
    ComPtr<IBaseFilter> filter = CreateCandidate(ctx.builderCallback.Get(), moniker.Get());
    if (!filter) {
      Log("  not used");
      continue;
    }
    if (ctx.existingRenderersOnly && IsRenderer(filter.Get())) {
      Log("  a renderer: only those in the graph are used");
      continue;
    }
    if (FAILED(AddFilter(filter.Get(), name.c_str()))) continue;
    const HRESULT hr = TryCandidate(ctx, filter.Get(), out, nullptr, depth, true);
    if (SUCCEEDED(hr) || hr == E_ABORT) return hr;
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::RenderWithCallback(BuildContext& ctx, IPin* out) {
  HRESULT hr = RenderPin(ctx, out, 0);
  if (SUCCEEDED(hr) || hr == E_ABORT) return hr;
  Log("Cannot render " + Describe(out));
  ComPtr<IAMFilterGraphCallback> callback;
  if (site_) Query(site_.Get(), std::addressof(callback));
  // S_OK from the site means it did something about the pin: one more attempt.
  if (callback && callback->UnableToRender(out) == S_OK) hr = IsConnected(out) ? S_OK : RenderPin(ctx, out, 0);
  return hr;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ComPtr<IBaseFilter> outFilter = FilterOf(out), inFilter = FilterOf(in);
  if (!outFilter || !inFilter || !Find(outFilter.Get()) || !Find(inFilter.Get())) return VFW_E_NOT_IN_GRAPH;
  if (!DirectionIs(out, PINDIR_OUTPUT) || !DirectionIs(in, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;
  abort_ = false;
  BuildContext ctx;
  if (site_) Query(site_.Get(), std::addressof(ctx.builderCallback));
  Log("Connect " + Describe(out) + " -> " + Describe(in));
  const HRESULT hr = ConnectVia(ctx, out, in, 0);
  Log(SUCCEEDED(hr) ? "Connect done" : "Connect failed");
  return hr;
}

HRESULT FilterGraph::Render(IPin* out) { return RenderEx(out, 0, nullptr); }

HRESULT FilterGraph::RenderEx(IPin* out, DWORD flags, DWORD* context) {
  if (!out) return E_POINTER;
  if (context || (flags & ~AM_RENDEREX_RENDERTOEXISTINGRENDERERS)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ComPtr<IBaseFilter> filter = FilterOf(out);
  if (!filter || !Find(filter.Get())) return VFW_E_NOT_IN_GRAPH;
  if (!DirectionIs(out, PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
  abort_ = false;
  BuildContext ctx;
  ctx.existingRenderersOnly = (flags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0;
  if (site_) Query(site_.Get(), std::addressof(ctx.builderCallback));
  Log("Render " + Describe(out));
  const HRESULT hr = RenderWithCallback(ctx, out);
  Log(SUCCEEDED(hr) ? "Render done" : "Render failed");
  return hr;
}

HRESULT FilterGraph::AddSourceFilterLocked(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** out, bool* matched) {
  const SourceChoice choice = ChooseSource(fileName);
  *matched = choice.matched;
  Log("Source for '" + Utf16ToUtf8(fileName) + "': " + (choice.matched ? "registered" : "default file source"));
  ComPtr<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(choice.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsOut());
  if (FAILED(hr) || !filter) return choice.matched ? VFW_E_CANNOT_LOAD_SOURCE_FILTER : VFW_E_UNKNOWN_FILE_TYPE;
  ComPtr<IAMGraphBuilderCallback> callback;
  if (site_) Query(site_.Get(), std::addressof(callback));
  if (callback && FAILED(hr = callback->CreatedFilter(filter.Get()))) return hr;
  ComPtr<IFileSourceFilter> source;
  if (FAILED(Query(filter.Get(), std::addressof(source))) || !source) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  hr = AddFilter(filter.Get(), filterName && *filterName ? filterName : fileName);
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE mt{};
  mt.majortype = choice.major;
  mt.subtype = choice.subtype;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  hr = source->Load(fileName, choice.major == GUID_NULL ? nullptr : &mt);
  if (FAILED(hr)) {
    Log("Load failed");
    RemoveFilterLocked(filter.Get(), true);
    return hr;
  }
  *out = filter.Detach();
  return S_OK;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** filter) {
  if (!fileName || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bool matched;
  return AddSourceFilterLocked(fileName, filterName, filter, &matched);
}

HRESULT FilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* ctx, LPCWSTR filterName,
                                               IBaseFilter** filter) {
  if (!moniker || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ComPtr<IAMGraphBuilderCallback> callback;
  if (site_) Query(site_.Get(), std::addressof(callback));
  if (callback && FAILED(callback->SelectedFilter(moniker))) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  ComPtr<IBaseFilter> source;
  if (FAILED(moniker->BindToObject(ctx, nullptr, IID_IBaseFilter, source.AsOut())) || !source)
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  HRESULT hr;
  if (callback && FAILED(hr = callback->CreatedFilter(source.Get()))) return hr;
  hr = AddFilter(source.Get(), filterName);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  return S_OK;
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  if (!file) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  abort_ = false;
  Log("RenderFile '" + Utf16ToUtf8(file) + "'");
  ComPtr<IBaseFilter> source;
  bool matched = false;
  HRESULT hr = AddSourceFilterLocked(file, file, &source, &matched);
  if (FAILED(hr)) return hr;
  BuildContext ctx;
  if (site_) Query(site_.Get(), std::addressof(ctx.builderCallback));
  int outputs = 0, rendered = 0;
  bool partial = false;
  for (const ComPtr<IPin>& pin : PinsOf(source.Get(), PINDIR_OUTPUT)) {
    if (IsConnected(pin.Get()) || IsHiddenPin(pin.Get())) continue;
    ++outputs;
    hr = RenderWithCallback(ctx, pin.Get());
    if (hr == E_ABORT) break;
    if (SUCCEEDED(hr)) {
      ++rendered;
      partial = partial || hr == VFW_S_PARTIAL_RENDER;
    }
  }
  if (hr == E_ABORT || rendered == 0) {
    RemoveFilterLocked(source.Get(), true);
    const HRESULT failure = hr == E_ABORT ? E_ABORT : matched ? VFW_E_CANNOT_RENDER : VFW_E_UNKNOWN_FILE_TYPE;
    Log("RenderFile failed");
    return failure;
  }
  Log("RenderFile done");
  return rendered < outputs || partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

}  // namespace kinetra
