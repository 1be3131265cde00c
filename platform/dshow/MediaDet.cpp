#include "dshow/MediaDet.h"

#include <new>

#include "com/Com.h"
#include "dshow/BuiltinClass.h"
#include "dshow/GraphPins.h"
#include "dshow/MediaTypeCopy.h"

namespace kinetra {

namespace {

const BuiltinClassRegistration registration(CLSID_MediaDet, &BuiltinClassObject<&MediaDet::Create>);

// The pin's first offered media type into *mt (E_FAIL when it offers none).
HRESULT FirstOfferedType(IPin* pin, AM_MEDIA_TYPE* mt) {
  ComPtr<IEnumMediaTypes> types;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) return hr;
  if (!types) return E_FAIL;
  AM_MEDIA_TYPE* first = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &first, &fetched) != S_OK || !first) return E_FAIL;
  hr = CopyMediaTypeInto(mt, *first);
  FreeMediaTypeContents(*first);
  CoTaskMemFree(first);
  return hr;
}

// Whether the pins deliver a byte stream that still has to be split.
bool CarriesByteStream(const std::vector<ComPtr<IPin>>& outputs) {
  for (const ComPtr<IPin>& pin : outputs) {
    const std::vector<GUID> pairs = OfferedTypePairs(pin.Get());
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == MEDIATYPE_Stream) return true;
    }
  }
  return false;
}

// Connects out to the first filter the mapper offers for its types that accepts it and
// then has output pins; that filter is added to the graph and returned.
HRESULT ConnectSplitter(IGraphBuilder* graph, IPin* out, ComPtr<IBaseFilter>* splitter) {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut());
  if (FAILED(hr)) return hr;
  std::vector<GUID> types = OfferedTypePairs(out);
  if (types.empty()) types = {MEDIATYPE_Stream, GUID_NULL};
  ComPtr<IEnumMoniker> candidates;
  hr = mapper->EnumMatchingFilters(&candidates, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, DWORD(types.size() / 2),
                                   types.data(), nullptr, nullptr, FALSE, TRUE, 0, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (!candidates) return VFW_E_INVALIDMEDIATYPE;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (candidates->Next(1, &moniker, &fetched) != S_OK || !moniker) break;
    ComPtr<IBaseFilter> filter;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.AsOut())) || !filter) continue;
    if (FAILED(graph->AddFilter(filter.Get(), nullptr))) continue;
    for (const ComPtr<IPin>& in : PinsOf(filter.Get(), PINDIR_INPUT)) {
      if (FAILED(graph->ConnectDirect(out, in.Get(), nullptr))) continue;
      if (!PinsOf(filter.Get(), PINDIR_OUTPUT).empty()) {
        *splitter = filter;
        return S_OK;
      }
      graph->Disconnect(out);
      graph->Disconnect(in.Get());
      break;
    }
    graph->RemoveFilter(filter.Get());
  }
  return VFW_E_INVALIDMEDIATYPE;
}

// AvgTimePerFrame of a video format block, or -1 when the block carries none.
REFERENCE_TIME AverageTimePerFrame(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return -1;
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  return -1;
}

HRESULT DurationOf(IUnknown* object, LONGLONG* duration) {
  ComPtr<IMediaSeeking> seeking;
  if (FAILED(Query(object, std::addressof(seeking))) || !seeking) return E_NOINTERFACE;
  if (seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) {
    const HRESULT hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (FAILED(hr)) return hr;
  }
  return seeking->GetDuration(duration);
}

}  // namespace

struct MediaDet::Stream {
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { FreeMediaTypeContents(type); }

  ComPtr<IPin> pin;
  AM_MEDIA_TYPE type{};
};

HRESULT MediaDet::Create(REFIID riid, void** ppv) {
  ComPtr<MediaDet> det;
  det.Attach(new (std::nothrow) MediaDet());
  if (!det) return E_OUTOFMEMORY;
  return det->QueryInterface(riid, ppv);
}

MediaDet::MediaDet() = default;

MediaDet::~MediaDet() { Close(); }

void MediaDet::Close() {
  streams_.clear();
  source_ = nullptr;
  graph_ = nullptr;
  fileName_.clear();
  current_ = 0;
}

const MediaDet::Stream* MediaDet::Current() const {
  if (current_ < 0 || size_t(current_) >= streams_.size()) return nullptr;
  return streams_[size_t(current_)].get();
}

HRESULT MediaDet::Open(IGraphBuilder* graph, IBaseFilter* source) {
  std::vector<ComPtr<IPin>> pins = PinsOf(source, PINDIR_OUTPUT);
  if (pins.empty()) return VFW_E_INVALIDMEDIATYPE;
  if (CarriesByteStream(pins)) {
    ComPtr<IBaseFilter> splitter;
    const HRESULT hr = ConnectSplitter(graph, pins.front().Get(), std::addressof(splitter));
    if (FAILED(hr)) return hr;
    pins = PinsOf(splitter.Get(), PINDIR_OUTPUT);
  }
  std::vector<std::unique_ptr<Stream>> streams;
  for (ComPtr<IPin>& pin : pins) {
    auto stream = std::unique_ptr<Stream>(new (std::nothrow) Stream());
    if (!stream) return E_OUTOFMEMORY;
    HRESULT hr = pin->ConnectionMediaType(&stream->type);
    if (FAILED(hr)) hr = FirstOfferedType(pin.Get(), &stream->type);
    if (hr == E_OUTOFMEMORY) return hr;
    stream->pin = std::move(pin);
    streams.push_back(std::move(stream));
  }
  streams_ = std::move(streams);
  graph_ = graph;
  source_ = source;
  return S_OK;
}

HRESULT MediaDet::put_Filename(BSTR fileName) {
  if (!fileName) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  Close();
  if (!*fileName) return E_INVALIDARG;
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut());
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> source;
  hr = graph->AddSourceFilter(fileName, fileName, &source);
  if (FAILED(hr)) return hr;
  hr = Open(graph.Get(), source.Get());
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  fileName_ = fileName;
  return S_OK;
}

HRESULT MediaDet::get_Filename(BSTR* fileName) {
  if (!fileName) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *fileName = SysAllocString(fileName_.c_str());
  return *fileName ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaDet::put_Filter(IUnknown* filter) {
  if (!filter) return E_POINTER;
  ComPtr<IBaseFilter> source;
  if (FAILED(Query(filter, std::addressof(source))) || !source) return E_NOINTERFACE;
  FILTER_INFO info{};
  if (FAILED(source->QueryFilterInfo(&info))) return E_INVALIDARG;
  if (info.pGraph) {
    // A filter serves one graph at a time.
    info.pGraph->Release();
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> lock(lock_);
  Close();
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut());
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(source.Get(), u"Source");
  if (FAILED(hr)) return hr;
  hr = Open(graph.Get(), source.Get());
  if (FAILED(hr)) {
    graph->RemoveFilter(source.Get());
    Close();
  }
  return hr;
}

HRESULT MediaDet::get_Filter(IUnknown** filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *filter = source_.Get();
  if (*filter) (*filter)->AddRef();
  return S_OK;
}

HRESULT MediaDet::get_OutputStreams(LONG* streams) {
  if (!streams) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *streams = LONG(streams_.size());
  return S_OK;
}

HRESULT MediaDet::get_CurrentStream(LONG* stream) {
  if (!stream) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *stream = current_;
  return S_OK;
}

HRESULT MediaDet::put_CurrentStream(LONG stream) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stream < 0 || size_t(stream) >= streams_.size()) return E_INVALIDARG;
  current_ = stream;
  return S_OK;
}

HRESULT MediaDet::get_StreamType(GUID* majorType) {
  if (!majorType) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  const Stream* stream = Current();
  if (!stream) return E_INVALIDARG;
  *majorType = stream->type.majortype;
  return S_OK;
}

HRESULT MediaDet::get_StreamTypeB(BSTR* majorType) {
  if (!majorType) return E_POINTER;
  *majorType = nullptr;
  GUID type;
  const HRESULT hr = get_StreamType(&type);
  if (FAILED(hr)) return hr;
  OLECHAR text[39];
  StringFromGUID2(type, text, 39);
  *majorType = SysAllocString(text);
  return *majorType ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaDet::get_StreamMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  const Stream* stream = Current();
  if (!stream) return E_INVALIDARG;
  return CopyMediaTypeInto(type, stream->type);
}

HRESULT MediaDet::get_StreamLength(double* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = 0;
  std::lock_guard<std::mutex> lock(lock_);
  const Stream* stream = Current();
  if (!stream) return E_INVALIDARG;
  LONGLONG duration = 0;
  HRESULT hr = DurationOf(stream->pin.Get(), &duration);
  if (FAILED(hr)) {
    if (ComPtr<IBaseFilter> filter = FilterOf(stream->pin.Get())) hr = DurationOf(filter.Get(), &duration);
  }
  if (FAILED(hr)) return hr;
  *seconds = double(duration) / 1e7;
  return S_OK;
}

HRESULT MediaDet::get_FrameRate(double* framesPerSecond) {
  if (!framesPerSecond) return E_POINTER;
  *framesPerSecond = 0;
  std::lock_guard<std::mutex> lock(lock_);
  const Stream* stream = Current();
  if (!stream) return E_INVALIDARG;
  if (stream->type.majortype != MEDIATYPE_Video) return VFW_E_INVALIDMEDIATYPE;
  const REFERENCE_TIME perFrame = AverageTimePerFrame(stream->type);
  if (perFrame < 0) return VFW_E_INVALIDMEDIATYPE;
  if (perFrame > 0) *framesPerSecond = 1e7 / double(perFrame);
  return S_OK;
}

HRESULT MediaDet::GetBitmapBits(double, LONG*, char*, LONG, LONG) { return E_NOTIMPL; }
HRESULT MediaDet::WriteBitmapBits(double, LONG, LONG, BSTR) { return E_NOTIMPL; }
HRESULT MediaDet::GetSampleGrabber(ISampleGrabber** grabber) {
  if (grabber) *grabber = nullptr;
  return E_NOTIMPL;
}
HRESULT MediaDet::EnterBitmapGrabMode(double) { return E_NOTIMPL; }

}  // namespace kinetra
