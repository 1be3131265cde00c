/*
 * Opens a media source in a private filter graph, lists the output pins that carry its streams,
 * and answers questions about the current one or grabs pictures from it. Both setters empty the
 * detector, build a new graph and let Open fill the stream list that the getters read. A grab
 * first builds a chain of sample grabber and null renderer, kept for later grabs, then seeks, runs
 * the graph and waits. The streaming thread hands the frame over through FrameCatcher, which has
 * its own lock; all other state is guarded by the detector's lock_.
 */
#include "dshow/MediaDet.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>

#include "com/Com.h"
#include "dshow/BuiltinClass.h"
#include "dshow/Control.h"
#include "dshow/GraphPins.h"
#include "dshow/MediaTypeCopy.h"
#include "win32/Handle.h"
#include "win32/Synch.h"
#include "win32/Unicode.h"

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
  // Each failure up to here leaves *mt untouched, so a zeroed record passed in stays zeroed.
  if (types->Next(1, &first, &fetched) != S_OK || !first) return E_FAIL;
  hr = CopyMediaTypeInto(mt, *first);
  // Next hands over both the record and what it owns, so the contents go first and then the
  // record's own block, even when the copy failed.
  FreeMediaTypeContents(*first);
  CoTaskMemFree(first);
  return hr;
}

// Whether the pins deliver a byte stream that still has to be split.
bool CarriesByteStream(const std::vector<ComPtr<IPin>>& outputs) {
  for (const ComPtr<IPin>& pin : outputs) {
    const std::vector<GUID> pairs = OfferedTypePairs(pin.Get());
    // The list alternates major type and subtype, so the step of two looks at major types alone.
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
  // A pin that lists no types is looked up as a stream of unspecified subtype, GUID_NULL standing
  // for any.
  if (types.empty()) types = {MEDIATYPE_Stream, GUID_NULL};
  ComPtr<IEnumMoniker> candidates;
  // Asks for filters above MERIT_DO_NOT_USE that have an input for one of the types and at least
  // one output. The count is in pairs, hence half the size of the list: four GUIDs are two types.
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
      // The outputs are looked at after connecting because a splitter may create them only once it
      // has seen the stream. One that accepts the connection but shows no output is disconnected
      // at both ends, so that out is free for the next candidate.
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
  // MPEG1VIDEOINFO begins with a VIDEOINFOHEADER and MPEG2VIDEOINFO with a VIDEOINFOHEADER2, so
  // each pair of formats shares a cast. The size check comes before the read because a block can
  // be shorter than its format type promises. A result of 0 means the header is there but gives no
  // rate, which get_FrameRate treats differently from -1.
  if (!mt.pbFormat) return -1;
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  return -1;
}

// Switches the object to media time first when it counts in another format, since callers take the
// result as 100 ns units.
HRESULT DurationOf(IUnknown* object, LONGLONG* duration) {
  ComPtr<IMediaSeeking> seeking;
  if (FAILED(Query(object, std::addressof(seeking))) || !seeking) return E_NOINTERFACE;
  if (seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) {
    const HRESULT hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (FAILED(hr)) return hr;
  }
  return seeking->GetDuration(duration);
}

// Keeps the bytes of the first sample still showing after the armed stream time (its stop
// time, or its start plus the frame length when it has none, lies beyond it) and signals
// it. SampleCB runs on the streaming thread; the detector arms and takes under lock_.
class FrameCatcher final : public ComObject<ISampleGrabberCB> {
 public:
  // The event is manual-reset: once a frame is caught it stays signalled through the repeated
  // checks in WaitForFrame, until Arm resets it.
  FrameCatcher() : caught_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

  HRESULT SampleCB(double, IMediaSample* sample) override {
    // Samples that are skipped still return S_OK, so the stream keeps flowing towards the frame
    // wanted.
    if (!sample) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT times = sample->GetTime(&start, &stop);
    BYTE* buffer = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&buffer)) || !buffer || length <= 0) return S_OK;
    std::lock_guard<std::mutex> lock(lock_);
    if (!armed_) return S_OK;
    // A success code other than S_OK means the sample has a start but no stop time, so the stop is
    // worked out from the frame length.
    if (SUCCEEDED(times) && times != S_OK) stop = start + frameLength_;
    // With from_ at 0, a sample from -400000 to 0 has already ended and is skipped, while the
    // next, from 0 to 400000, is kept. A sample without any times can't be compared and is taken
    // as it comes.
    if (SUCCEEDED(times) && stop <= from_) return S_OK;
    // The bytes are copied because the sample's buffer goes back to its allocator for reuse after
    // the callback.
    frame_.assign(buffer, buffer + length);
    // Disarming makes later samples pass by, so the frame can't be overwritten before Take
    // collects it.
    armed_ = false;
    SetEvent(caught_);
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // from and frameLength in 100 ns units of stream time.
  void Arm(REFERENCE_TIME from, REFERENCE_TIME frameLength) {
    std::lock_guard<std::mutex> lock(lock_);
    from_ = from;
    frameLength_ = frameLength;
    armed_ = true;
    // Clearing also puts the vector back into a known state after Take has moved from it.
    frame_.clear();
    ResetEvent(caught_);
  }
  std::vector<BYTE> Take() {
    std::lock_guard<std::mutex> lock(lock_);
    armed_ = false;
    return std::move(frame_);
  }
  HANDLE Caught() const { return caught_; }
  bool Valid() const { return caught_ != nullptr; }

 private:
  // Private because the object is reference counted: the grabber may hold a reference beyond the
  // detector's own, and the last release destroys it.
  ~FrameCatcher() override {
    if (caught_) CloseHandle(caught_);
  }

  const HANDLE caught_;
  std::mutex lock_;
  bool armed_ = false;
  REFERENCE_TIME from_ = 0;
  REFERENCE_TIME frameLength_ = 0;
  std::vector<BYTE> frame_;
};

// Bytes in a 24-bit row, padded to a multiple of four as bitmaps require: a width of 5 needs 15
// bytes and takes 16.
size_t RowBytes(LONG width) { return (size_t(width) * 3 + 3) / 4 * 4; }

// Waits for the catcher or for the graph to end or fail; S_OK when the frame came.
HRESULT WaitForFrame(FrameCatcher* catcher, IMediaEvent* events) {
  OAEVENT handle = 0;
  HRESULT hr = events->GetEventHandle(&handle);
  if (FAILED(hr)) return hr;
  const HANDLE waits[2] = {catcher->Caught(), reinterpret_cast<HANDLE>(handle)};
  for (;;) {
    // The limit of 10 seconds applies to each wait and starts again after every batch of graph
    // events. When both handles are signalled the lower index wins, so a caught frame goes before
    // an event.
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, 10000);
    if (woken == WAIT_OBJECT_0) return S_OK;
    if (woken != WAIT_OBJECT_0 + 1) return VFW_E_TIMEOUT;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      events->FreeEventParams(code, param1, param2);
      // Looks for the frame again before judging the event: the last frame and the end of the
      // stream can arrive close together, and the frame then counts as found.
      if (WaitForSingleObject(catcher->Caught(), 0) == WAIT_OBJECT_0) return S_OK;
      // The stream ended before the time asked for: there is no frame there.
      if (code == EC_COMPLETE) return E_INVALIDARG;
      // The first parameter of these events is the HRESULT that stopped the graph; a success code
      // there is turned into E_FAIL so the caller doesn't take it for a frame.
      if (code == EC_ERRORABORT || code == EC_ERRORABORTEX) return FAILED(HRESULT(param1)) ? HRESULT(param1) : E_FAIL;
    }
  }
}

}  // namespace

// What grab mode adds to the graph, together with the format it was connected with. The destructor
// takes the catcher off the grabber, because a caller of GetSampleGrabber may keep the grabber
// alive after the mode has ended.
struct MediaDet::GrabChain {
  GrabChain() = default;
  GrabChain(const GrabChain&) = delete;
  GrabChain& operator=(const GrabChain&) = delete;
  ~GrabChain() {
    if (grabber) grabber->SetCallback(nullptr, 0);
  }

  // The stream index the chain was built for; EnterGrabMode refuses the chain to any other stream.
  LONG stream = 0;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<FrameCatcher> catcher;
  // The header of the connected RGB24 format. A positive biHeight means rows stored bottom-up, a
  // negative one top-down.
  BITMAPINFOHEADER picture{};
  // Frame length in 100 ns units, 0 when the format doesn't give one.
  REFERENCE_TIME perFrame = 0;
};

// One output pin and its media type. The record owns its format block, so copying is disabled to
// keep two streams from freeing the same block.
struct MediaDet::Stream {
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { FreeMediaTypeContents(type); }

  ComPtr<IPin> pin;
  AM_MEDIA_TYPE type{};
};

// The local pointer gives up its reference on return, so an object that doesn't support riid is
// destroyed again.
HRESULT MediaDet::Create(REFIID riid, void** ppv) {
  ComPtr<MediaDet> det;
  det.Attach(new (std::nothrow) MediaDet());
  if (!det) return E_OUTOFMEMORY;
  return det->QueryInterface(riid, ppv);
}

MediaDet::MediaDet() = default;

MediaDet::~MediaDet() { Close(); }

// Stops the graph before letting anything go, so no sample is in flight while the chain and pins
// are released. Works on an empty detector too, which lets the setters and the destructor call it
// without a check.
void MediaDet::Close() {
  if (graph_) {
    ComPtr<IMediaControl> control;
    if (SUCCEEDED(Query(graph_.Get(), std::addressof(control))) && control) control->Stop();
  }
  grab_.reset();
  streams_.clear();
  source_ = nullptr;
  graph_ = nullptr;
  fileName_.clear();
  current_ = 0;
}

const MediaDet::Stream* MediaDet::Current() const {
  // current_ is 0 even when there are no streams, so the range check is what yields null on an
  // empty detector.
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
  // The streams are gathered in a local list and the members set only at the end, so a failure
  // part way leaves the detector as Close left it.
  std::vector<std::unique_ptr<Stream>> streams;
  for (ComPtr<IPin>& pin : pins) {
    auto stream = std::unique_ptr<Stream>(new (std::nothrow) Stream());
    if (!stream) return E_OUTOFMEMORY;
    HRESULT hr = pin->ConnectionMediaType(&stream->type);
    if (FAILED(hr)) hr = FirstOfferedType(pin.Get(), &stream->type);
    // Other failures are tolerated: a pin that offers no type still becomes a stream, so the
    // stream numbers keep matching the pin order.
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
  // The old file is dropped before the new name is looked at, so an empty name or a failed open
  // leaves the detector empty. A null name returns earlier and changes nothing.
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
  // Set last, so the name is empty unless the file really opened. After put_Filter it is empty as
  // well, and get_Filename then returns an empty string with S_OK.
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
  // QueryFilterInfo returns the graph with a reference that has to be released. These checks come
  // before Close, so a refused filter leaves the current source in place. The filter get_Filter
  // returns is refused here as long as it sits in the detector's graph.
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
    // The filter belongs to the caller, who can offer it again only once it is out of this graph.
    graph->RemoveFilter(source.Get());
    Close();
  }
  return hr;
}

HRESULT MediaDet::get_Filter(IUnknown** filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *filter = source_.Get();
  // An empty detector gives a null filter and still S_OK.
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
  // Changing the stream doesn't end grab mode: grabs on the new stream fail with E_INVALIDARG, and
  // work again after switching back.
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
  // Called without holding lock_, because get_StreamType takes it and the mutex isn't recursive.
  const HRESULT hr = get_StreamType(&type);
  if (FAILED(hr)) return hr;
  // The text form of a GUID is 38 characters with its braces, plus the terminating null.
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
    // Some sources offer seeking on the filter rather than on the pin, so a failure on the pin
    // gets a second try there.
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
  // A frame time of 400000 gives 25 frames per second. With a frame time of 0 the rate stays 0 and
  // the call succeeds.
  if (perFrame > 0) *framesPerSecond = 1e7 / double(perFrame);
  return S_OK;
}

HRESULT MediaDet::EnterGrabMode() {
  const Stream* stream = Current();
  if (!stream) return E_INVALIDARG;
  // The chain is built once per opened source. Later calls reuse it, provided the current stream
  // is the one it was built for.
  if (grab_) return grab_->stream == current_ ? S_OK : E_INVALIDARG;
  if (stream->type.majortype != MEDIATYPE_Video) return VFW_E_INVALIDMEDIATYPE;
  auto chain = std::unique_ptr<GrabChain>(new (std::nothrow) GrabChain());
  if (!chain) return E_OUTOFMEMORY;
  chain->stream = current_;
  chain->catcher.Attach(new (std::nothrow) FrameCatcher());
  if (!chain->catcher || !chain->catcher->Valid()) return E_OUTOFMEMORY;
  ComPtr<IBaseFilter> grabberFilter, null;
  HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                grabberFilter.AsOut());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, null.AsOut())))
    return hr;
  if (FAILED(hr = Query(grabberFilter.Get(), std::addressof(chain->grabber)))) return hr;
  // Only the types are given, without a format block, so any picture size is accepted. Asking for
  // RGB24 is what makes the graph put a decoder in front of the grabber.
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = MEDIASUBTYPE_RGB24;
  wanted.formattype = FORMAT_VideoInfo;
  if (FAILED(hr = chain->grabber->SetMediaType(&wanted))) return hr;
  if (FAILED(hr = graph_->AddFilter(grabberFilter.Get(), u"Sample Grabber"))) return hr;
  if (FAILED(hr = graph_->AddFilter(null.Get(), u"Null Renderer"))) {
    graph_->RemoveFilter(grabberFilter.Get());
    return hr;
  }
  const std::vector<ComPtr<IPin>> in = PinsOf(grabberFilter.Get(), PINDIR_INPUT);
  const std::vector<ComPtr<IPin>> out = PinsOf(grabberFilter.Get(), PINDIR_OUTPUT);
  const std::vector<ComPtr<IPin>> nullIn = PinsOf(null.Get(), PINDIR_INPUT);
  // Connect may insert filters such as the decoder, whereas the link from grabber to null renderer
  // needs none and is made directly.
  hr = in.empty() || out.empty() || nullIn.empty() ? E_UNEXPECTED : graph_->Connect(stream->pin.Get(), in.front().Get());
  if (SUCCEEDED(hr)) hr = graph_->ConnectDirect(out.front().Get(), nullIn.front().Get(), nullptr);
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(hr)) hr = chain->grabber->GetConnectedMediaType(&connected);
  if (SUCCEEDED(hr)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    // GrabFrame relies on these checks: it computes rows from 24-bit pixels and divides the
    // picture by its width and height, so other depths and empty sizes are turned away here.
    if (connected.formattype == FORMAT_VideoInfo && vih && connected.cbFormat >= sizeof(VIDEOINFOHEADER) &&
        vih->bmiHeader.biBitCount == 24 && vih->bmiHeader.biWidth > 0 && vih->bmiHeader.biHeight != 0) {
      chain->picture = vih->bmiHeader;
      chain->perFrame = vih->AvgTimePerFrame;
    } else {
      hr = VFW_E_INVALIDMEDIATYPE;
    }
    FreeMediaTypeContents(connected);
  }
  // The grabber needn't keep a copy of its own since the catcher makes one. The 0 in the next call
  // selects SampleCB rather than BufferCB.
  if (SUCCEEDED(hr)) hr = chain->grabber->SetBufferSamples(FALSE);
  if (SUCCEEDED(hr)) hr = chain->grabber->SetCallback(chain->catcher.Get(), 0);
  ComPtr<IMediaFilter> clock;
  if (SUCCEEDED(hr)) hr = Query(graph_.Get(), std::addressof(clock));
  // Without a clock the samples aren't held back until their presentation time, so the graph
  // reaches the wanted frame as fast as it can decode.
  if (SUCCEEDED(hr)) hr = clock->SetSyncSource(nullptr);
  if (FAILED(hr)) {
    // Take out what the connection put between the stream and the grabber, too.
    if (ComPtr<IPin> peer = PeerOf(stream->pin.Get())) {
      if (ComPtr<IBaseFilter> decoder = FilterOf(peer.Get()); decoder && !IsSameObject(decoder.Get(), grabberFilter.Get()))
        graph_->RemoveFilter(decoder.Get());
    }
    // Destroying the chain first detaches the callback, before the grabber leaves the graph.
    chain.reset();
    graph_->RemoveFilter(grabberFilter.Get());
    graph_->RemoveFilter(null.Get());
    return hr;
  }
  // grab_ is set only when every step has worked, so after a failure the next call starts from the
  // beginning.
  grab_ = std::move(chain);
  return S_OK;
}

HRESULT MediaDet::GrabFrame(double seconds, LONG width, LONG height, std::vector<BYTE>* bitmap) {
  // Written as a negated comparison so that NaN is refused too. The upper limit keeps the
  // conversion in range: 1e9 seconds are 1e16 units, well inside 64 bits.
  if (!(seconds >= 0) || seconds > 1e9) return E_INVALIDARG;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaEvent> events;
  HRESULT hr = Query(graph_.Get(), std::addressof(control));
  if (SUCCEEDED(hr)) hr = Query(graph_.Get(), std::addressof(seeking));
  if (SUCCEEDED(hr)) hr = Query(graph_.Get(), std::addressof(events));
  if (FAILED(hr)) return hr;
  // Stops the graph and empties its event queue, because an EC_COMPLETE left over from an earlier
  // grab would make WaitForFrame report the end of the stream at once.
  control->Stop();
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) events->FreeEventParams(code, param1, param2);
  LONGLONG start = LONGLONG(seconds * 1e7);
  if (FAILED(hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
    return hr;
  // Sample times count from the seek position: the frame showing there is the first one
  // ending after it.
  grab_->catcher->Arm(0, grab_->perFrame > 0 ? grab_->perFrame : 1);
  hr = control->Run();
  if (SUCCEEDED(hr)) hr = WaitForFrame(grab_->catcher.Get(), events.Get());
  control->Stop();
  // Taken even after a failed wait, since this also disarms the catcher.
  const std::vector<BYTE> frame = grab_->catcher->Take();
  if (FAILED(hr)) return hr;

  const BITMAPINFOHEADER& picture = grab_->picture;
  const LONG sourceWidth = picture.biWidth;
  const LONG sourceHeight = picture.biHeight < 0 ? -picture.biHeight : picture.biHeight;
  const size_t sourceStride = RowBytes(sourceWidth);
  // The scaling loop reads whole source rows, so a frame shorter than the connected format
  // promises is refused before any pixel is touched.
  if (frame.size() < sourceStride * size_t(sourceHeight)) return VFW_E_INVALIDMEDIATYPE;
  const size_t stride = RowBytes(width);
  // Zero filling takes care of the padding bytes at the row ends, which the loop doesn't write.
  bitmap->assign(sizeof(BITMAPINFOHEADER) + stride * size_t(height), 0);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = DWORD(stride * size_t(height));
  std::memcpy(bitmap->data(), &header, sizeof header);
  BYTE* bits = bitmap->data() + sizeof header;
  // Nearest-neighbour scaling, rows counted from the top of the picture.
  for (LONG y = 0; y < height; ++y) {
    // The product is formed in 64 bits to avoid overflow. Scaling 480 rows to 240, y = 1 picks
    // picture row 2, which is stored row 477 in a bottom-up frame, and goes to output row 238.
    const LONG sy = LONG(int64_t(y) * sourceHeight / height);
    const size_t sourceRow = size_t(picture.biHeight > 0 ? sourceHeight - 1 - sy : sy);
    const BYTE* from = frame.data() + sourceRow * sourceStride;
    BYTE* to = bits + size_t(height - 1 - y) * stride;
    for (LONG x = 0; x < width; ++x) std::memcpy(to + size_t(x) * 3, from + size_t(int64_t(x) * sourceWidth / width) * 3, 3);
  }
  return S_OK;
}

namespace {

// The byte size of a bitmap of GetBitmapBits, or 0 when the picture is too large.
LONG BitmapSize(LONG width, LONG height) {
  const uint64_t size = sizeof(BITMAPINFOHEADER) + uint64_t(RowBytes(width)) * uint64_t(height);
  // The limit is the largest LONG, as the size is handed out through a LONG pointer. 320 x 240
  // gives 40 + 960 * 240 = 230440.
  return size > 0x7FFFFFFF ? 0 : LONG(size);
}

}  // namespace

HRESULT MediaDet::EnterBitmapGrabMode(double seekTime) {
  std::lock_guard<std::mutex> lock(lock_);
  HRESULT hr = EnterGrabMode();
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER picture = grab_->picture;
  std::vector<BYTE> bitmap;
  // Grabs one frame at its own size and drops it, so the caller learns right away whether the time
  // can be served. The mode stays entered even if this grab fails.
  return GrabFrame(seekTime, picture.biWidth, picture.biHeight < 0 ? -picture.biHeight : picture.biHeight, &bitmap);
}

HRESULT MediaDet::GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width, LONG height) {
  if (!bufferSize && !buffer) return E_POINTER;
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  const LONG size = BitmapSize(width, height);
  if (size == 0) return E_INVALIDARG;
  // A size query is answered from width and height alone, so it needs no open file and doesn't
  // enter grab mode.
  if (!buffer) {
    *bufferSize = size;
    return S_OK;
  }
  if (bufferSize && *bufferSize < size) return E_OUTOFMEMORY;
  std::lock_guard<std::mutex> lock(lock_);
  HRESULT hr = EnterGrabMode();
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bitmap;
  if (FAILED(hr = GrabFrame(streamTime, width, height, &bitmap))) return hr;
  std::memcpy(buffer, bitmap.data(), bitmap.size());
  return S_OK;
}

HRESULT MediaDet::WriteBitmapBits(double streamTime, LONG width, LONG height, BSTR fileName) {
  if (!fileName) return E_POINTER;
  if (width <= 0 || height <= 0 || !*fileName || BitmapSize(width, height) == 0) return E_INVALIDARG;
  // Declared outside the locked block so that the file is written after lock_ is released and a
  // slow disk doesn't hold up other callers.
  std::vector<BYTE> bitmap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    HRESULT hr = EnterGrabMode();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = GrabFrame(streamTime, width, height, &bitmap))) return hr;
  }
  // The file header, then the bitmap as GetBitmapBits gives it (header and rows).
  const uint32_t offset = 14 + sizeof(BITMAPINFOHEADER);
  const uint32_t fileSize = uint32_t(14 + bitmap.size());
  const BYTE fileHeader[14] = {'B', 'M',
                               BYTE(fileSize), BYTE(fileSize >> 8), BYTE(fileSize >> 16), BYTE(fileSize >> 24),
                               0, 0, 0, 0,
                               BYTE(offset), BYTE(offset >> 8), BYTE(offset >> 16), BYTE(offset >> 24)};
  // Opened only after the grab has worked, so a failed grab doesn't truncate an existing file.
  std::ofstream out(Utf16ToUtf8(fileName), std::ios::binary | std::ios::trunc);
  if (!out) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  out.write(reinterpret_cast<const char*>(fileHeader), sizeof fileHeader);
  out.write(reinterpret_cast<const char*>(bitmap.data()), std::streamsize(bitmap.size()));
  // Flushing brings out errors still hidden by buffering, and it also fails if one of the writes
  // above did.
  return out.flush() ? S_OK : STG_E_WRITEFAULT;
}

HRESULT MediaDet::GetSampleGrabber(ISampleGrabber** grabber) {
  if (!grabber) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *grabber = grab_ ? grab_->grabber.Get() : nullptr;
  if (!*grabber) return VFW_E_WRONG_STATE;
  (*grabber)->AddRef();
  return S_OK;
}

}  // namespace kinetra
