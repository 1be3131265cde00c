/*
 * Builds capture graphs by finding pins, adding and connecting filters, and walking connections in
 * search of an interface. Small helpers wrap single pin and filter queries; Find combines them to
 * pick the n-th matching pin for FindPin, SetOutputFileName and RenderStream. RenderStream settles
 * on one output pin, going through ThroughSmartTee when a source lacks a preview pin, and then
 * connects it onward. The graph pointer is the only state kept between calls: RenderStream fails
 * without one, while GetFiltergraph and SetOutputFileName create it on demand, after which
 * SetFiltergraph is refused.
 */
#include "dshow/CaptureGraphBuilder.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"
#include "dshow/MediaTypeCopy.h"

namespace kinetra {

namespace {

// Its constructor does the registering during static initialization; nothing needs to refer to the
// object by name.
const BuiltinClassRegistration registration(CLSID_CaptureGraphBuilder2,
                                            &BuiltinClassObject<&CreateCaptureGraphBuilder>);

// Writes *category only on success. The returned size is checked as well, so a partly filled GUID
// is not taken for a category.
bool PinCategory(IPin* pin, GUID* category) {
  ComPtr<IKsPropertySet> props;
  if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&props)))) return false;
  GUID value = GUID_NULL;
  DWORD returned = 0;
  if (FAILED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &value, sizeof value, &returned)) ||
      returned != sizeof value)
    return false;
  *category = value;
  return true;
}

// Null means unconnected, or that the pin failed to answer; callers treat both as free.
ComPtr<IPin> Peer(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
  return peer;
}

// A connected pin is judged by its connection type alone; its preferred types are enumerated only
// when ConnectionMediaType does not return S_OK.
bool HasMajorType(IPin* pin, const GUID& major) {
  AM_MEDIA_TYPE mt{};
  if (pin->ConnectionMediaType(&mt) == S_OK) {
    const bool match = mt.majortype == major;
    // The format block and any object in the media type belong to the caller and must be released
    // on each path.
    FreeMediaTypeContents(mt);
    return match;
  }
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  bool match = false;
  AM_MEDIA_TYPE* next = nullptr;
  while (!match && types->Next(1, &next, nullptr) == S_OK && next) {
    match = next->majortype == major;
    // An enumerated type needs two frees: what the structure points to, then the structure itself.
    // Both run before the loop tests match, so a hit leaks nothing.
    FreeMediaTypeContents(*next);
    CoTaskMemFree(next);
    next = nullptr;
  }
  return match;
}

// Null dir, category or type skips that test. A pin that cannot report its direction or category
// fails a test that asks for one.
bool Matches(IPin* pin, const PIN_DIRECTION* dir, const GUID* category, const GUID* type, bool unconnected) {
  if (dir) {
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != *dir) return false;
  }
  if (category) {
    GUID c;
    if (!PinCategory(pin, &c) || c != *category) return false;
  }
  if (unconnected && Peer(pin)) return false;
  return !type || HasMajorType(pin, *type);
}

// Takes a snapshot that holds a reference to each pin, so callers can connect pins while going
// through the list. An enumeration that fails midway simply ends the list early.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  ComPtr<IPin> pin;
  while (e->Next(1, &pin, nullptr) == S_OK && pin) pins.push_back(std::move(pin));
  return pins;
}

// The pins of a filter, or the pin itself.
std::vector<ComPtr<IPin>> Candidates(IUnknown* source) {
  ComPtr<IPin> pin;
  if (SUCCEEDED(source->QueryInterface(IID_PPV_ARGS(&pin)))) return {pin};
  ComPtr<IBaseFilter> filter;
  if (SUCCEEDED(source->QueryInterface(IID_PPV_ARGS(&filter)))) return Pins(filter.Get());
  return {};
}

// The index counts matching pins only, since && leaves it untouched for the others. With index 1,
// the first match compares 1 and lowers it to 0; the second compares 0 and is returned.
ComPtr<IPin> Find(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected,
                  int index = 0) {
  for (ComPtr<IPin>& pin : Candidates(source))
    if (Matches(pin.Get(), &dir, category, type, unconnected) && index-- == 0) return pin;
  return nullptr;
}

ComPtr<IBaseFilter> Owner(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo hands out pFilter with a reference already added; Attach takes that one over
  // without adding another.
  filter.Attach(info.pFilter);
  return filter;
}

bool IsSmartTee(IBaseFilter* filter) {
  CLSID clsid;
  return SUCCEEDED(filter->GetClassID(&clsid)) && clsid == CLSID_SmartTee;
}

// Searches filters and pins through connections for an interface, each filter once.
class InterfaceSearch {
 public:
  // Keeps riid by reference, so the search must not outlive the caller's argument. The first
  // successful Try stores the interface, with its reference, straight into *ppv.
  InterfaceSearch(REFIID riid, void** ppv) : riid_(riid), ppv_(ppv) {}

  // True when `object` answers.
  bool Try(IUnknown* object) { return SUCCEEDED(object->QueryInterface(riid_, ppv_)); }

  // Marks a filter as searched; false when it already was.
  bool Visit(IBaseFilter* filter) {
    // COM guarantees one IUnknown pointer per object, so comparing it recognizes a filter reached
    // through different interfaces. The stored references keep the objects alive, so an address
    // cannot be reused during the search. A filter without an identity is reported as visited and
    // not entered.
    ComPtr<IUnknown> identity;
    if (FAILED(filter->QueryInterface(IID_PPV_ARGS(&identity)))) return false;
    if (std::find(visited_.begin(), visited_.end(), identity) != visited_.end()) return false;
    visited_.push_back(std::move(identity));
    return true;
  }

  // From `pin` across its connection and on in the same direction.
  bool Follow(IPin* pin, PIN_DIRECTION onward) {
    // Goes depth first: the peer pin, its filter, that filter's other pins, then each pin in the
    // onward direction. Going downstream, it enters a filter by an input and leaves by its
    // outputs. Visit ends the recursion where branches join again or form a loop.
    ComPtr<IPin> peer = Peer(pin);
    if (!peer) return false;
    if (Try(peer.Get())) return true;
    ComPtr<IBaseFilter> next = Owner(peer.Get());
    if (!next || !Visit(next.Get())) return false;
    if (Try(next.Get())) return true;
    const std::vector<ComPtr<IPin>> pins = Pins(next.Get());
    for (const ComPtr<IPin>& p : pins)
      if (!IsSameObject(p.Get(), peer.Get()) && Try(p.Get())) return true;
    for (const ComPtr<IPin>& p : pins)
      if (Matches(p.Get(), &onward, nullptr, nullptr, false) && Follow(p.Get(), onward)) return true;
    return false;
  }

 private:
  REFIID riid_;
  void** ppv_;
  std::vector<ComPtr<IUnknown>> visited_;
};

class CaptureGraphBuilder final : public ComObject<ICaptureGraphBuilder2> {
 public:
  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    std::lock_guard lock(mutex_);
    // The graph can be set once only; one that EnsureGraph has already created also blocks it.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    return S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = nullptr;
    ComPtr<IGraphBuilder> g;
    if (HRESULT hr = EnsureGraph(g); FAILED(hr)) return hr;
    *graph = g.Detach();
    return S_OK;
  }

  // Both filters are created and the file name is set before anything joins the graph, so a
  // failure up to that point needs no clean-up there.
  HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) override {
    if (!type || !file || !mux) return E_POINTER;
    *mux = nullptr;
    if (sink) *sink = nullptr;
    ComPtr<IGraphBuilder> graph;
    if (HRESULT hr = EnsureGraph(graph); FAILED(hr)) return hr;

    const bool avi = *type == MEDIASUBTYPE_Avi, asf = *type == MEDIASUBTYPE_Asf;
    // For any other type, the GUID passed in is itself used as the class to create.
    const CLSID firstClass = avi ? CLSID_AviDest : asf ? CLSID_WMAsfWriter : *type;
    ComPtr<IBaseFilter> first, writer;
    if (HRESULT hr = CoCreateInstance(firstClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&first)); FAILED(hr))
      return hr;
    // Whether a separate writer is needed depends on this interface, not on the type: a first
    // filter that accepts a file name gets no writer behind it.
    ComPtr<IFileSinkFilter> fileSink = first.As<IFileSinkFilter>();
    if (!fileSink) {
      if (HRESULT hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&writer));
          FAILED(hr))
        return hr;
      fileSink = writer.As<IFileSinkFilter>();
      if (!fileSink) return E_NOINTERFACE;
    }
    if (HRESULT hr = fileSink->SetFileName(file, nullptr); FAILED(hr)) return hr;

    if (HRESULT hr = graph->AddFilter(first.Get(), avi ? u"AVI Mux" : asf ? u"ASF Writer" : u"Mux"); FAILED(hr))
      return hr;
    if (writer) {
      HRESULT hr = graph->AddFilter(writer.Get(), u"File Writer");
      if (SUCCEEDED(hr)) {
        ComPtr<IPin> out = Find(first.Get(), PINDIR_OUTPUT, nullptr, nullptr, true);
        ComPtr<IPin> in = Find(writer.Get(), PINDIR_INPUT, nullptr, nullptr, true);
        // ConnectDirect joins exactly these two pins, with no converting filter put in between.
        hr = out && in ? graph->ConnectDirect(out.Get(), in.Get(), nullptr) : E_FAIL;
        // Undoes the additions in reverse: the writer goes here if it was added, the first filter
        // just below in either case.
        if (FAILED(hr)) graph->RemoveFilter(writer.Get());
      }
      if (FAILED(hr)) {
        graph->RemoveFilter(first.Get());
        return hr;
      }
    }
    *mux = first.Detach();
    if (sink) *sink = fileSink.Detach();
    return S_OK;
  }

  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                        void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!filter) return E_POINTER;
    bool up = true, down = true;
    const GUID* pinCategory = category;
    if (category && *category == LOOK_UPSTREAM_ONLY) {
      down = false;
      pinCategory = nullptr;
    } else if (category && *category == LOOK_DOWNSTREAM_ONLY) {
      up = false;
      pinCategory = nullptr;
    }
    // One search serves both directions, so a filter already reached downstream is not searched
    // again upstream.
    InterfaceSearch search(riid, ppv);
    // Marks the starting filter, so that a path leading back to it stops there.
    search.Visit(filter);
    if (search.Try(filter)) return S_OK;
    std::vector<ComPtr<IPin>> pins;
    for (ComPtr<IPin>& pin : Pins(filter))
      if (Matches(pin.Get(), nullptr, pinCategory, type, false)) pins.push_back(std::move(pin));
    for (const ComPtr<IPin>& pin : pins)
      if (search.Try(pin.Get())) return S_OK;
    const PIN_DIRECTION output = PINDIR_OUTPUT, input = PINDIR_INPUT;
    if (down)
      for (const ComPtr<IPin>& pin : pins)
        if (Matches(pin.Get(), &output, nullptr, nullptr, false) && search.Follow(pin.Get(), PINDIR_OUTPUT))
          return S_OK;
    // Upstream starts from all input pins of the filter, since the category and type describe the
    // pins asked for, usually outputs.
    if (up)
      for (const ComPtr<IPin>& pin : Pins(filter))
        if (Matches(pin.Get(), &input, nullptr, nullptr, false) && search.Follow(pin.Get(), PINDIR_INPUT))
          return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                       IBaseFilter* sink) override {
    if (!source) return E_POINTER;
    // Uses Graph rather than EnsureGraph: a graph created here would not contain the caller's
    // source filter.
    ComPtr<IGraphBuilder> graph = Graph();
    if (!graph) return E_UNEXPECTED;
    HRESULT result = S_OK;
    ComPtr<IPin> out;
    if (SUCCEEDED(source->QueryInterface(IID_PPV_ARGS(&out)))) {
      // A pin given as the source is rendered as it is.
    } else {
      ComPtr<IBaseFilter> filter;
      if (FAILED(source->QueryInterface(IID_PPV_ARGS(&filter)))) return E_NOINTERFACE;
      const bool capturing = category && *category == PIN_CATEGORY_CAPTURE;
      const bool previewing = category && *category == PIN_CATEGORY_PREVIEW;
      ComPtr<IPin> capture;
      if (capturing || previewing) {
        // Connected pins count too, because an earlier call may already have put the tee behind
        // the capture pin. If a preview pin exists, no tee is used and the ordinary lookup below
        // applies.
        capture = Find(filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, false);
        if (Find(filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, type, false)) capture = nullptr;
        // Capturing sound needs no tee: nothing previews it.
        if (capture && capturing && !HasMajorType(capture.Get(), MEDIATYPE_Video) &&
            !HasMajorType(capture.Get(), MEDIATYPE_Interleaved))
          capture = nullptr;
      }
      if (capture) {
        // No preview pin: capture and preview both come from a smart tee.
        const HRESULT hr = ThroughSmartTee(graph.Get(), capture.Get(), previewing, out);
        if (FAILED(hr)) {
          // Without a tee the capture pin is still rendered directly.
          if (previewing || Peer(capture.Get())) return hr;
          out = capture;
        }
        if (previewing) result = VFW_S_NOPREVIEWPIN;
      } else {
        out = Find(filter.Get(), PINDIR_OUTPUT, category, type, true);
      }
    }
    if (!out) return E_FAIL;

    if (intermediate) {
      ComPtr<IPin> in = Find(intermediate, PINDIR_INPUT, nullptr, nullptr, true);
      if (!in) return E_FAIL;
      if (HRESULT hr = graph->Connect(out.Get(), in.Get()); FAILED(hr)) return hr;
      out = Find(intermediate, PINDIR_OUTPUT, nullptr, nullptr, true);
      // With neither an output nor a sink, the stream ends in the intermediate filter, and result
      // still carries a missing preview pin's code.
      if (!out) return sink ? E_FAIL : result;
    }
    HRESULT hr;
    if (sink) {
      // The first free input that takes the stream: a writer's inputs each take one kind.
      hr = E_FAIL;
      for (int i = 0; ComPtr<IPin> in = Find(sink, PINDIR_INPUT, nullptr, nullptr, true, i); ++i) {
        const HRESULT tried = graph->Connect(out.Get(), in.Get());
        // Keeps the first input's failure unless a later one succeeds: if inputs 0 and 1 refuse
        // and 2 accepts, hr is the result for 2; if all refuse, it is the one for 0.
        if (i == 0 || SUCCEEDED(tried)) hr = tried;
        if (SUCCEEDED(tried)) break;
      }
    } else {
      hr = graph->Render(out.Get());
    }
    if (FAILED(hr)) return hr;
    // The preview notice takes precedence over a plain success code from the graph.
    return result != S_OK ? result : hr;
  }

  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                        WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }

  HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
                  int index, IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!source) return E_POINTER;
    // Find counts the index down to zero, which a negative one would not reach.
    if (index < 0) return E_FAIL;
    ComPtr<IPin> found = Find(source, dir, category, type, unconnected != 0, index);
    if (!found) return E_FAIL;
    *pin = found.Detach();
    return S_OK;
  }

 private:
  // Returns a counted copy, so the graph stays alive for the caller after the lock is released.
  ComPtr<IGraphBuilder> Graph() {
    std::lock_guard lock(mutex_);
    return graph_;
  }

  // Creation happens under the lock, so two threads needing the first graph end up sharing one.
  HRESULT EnsureGraph(ComPtr<IGraphBuilder>& out) {
    std::lock_guard lock(mutex_);
    if (!graph_) {
      ComPtr<IGraphBuilder> created;
      if (HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created));
          FAILED(hr))
        return hr;
      graph_ = std::move(created);
    }
    out = graph_;
    return S_OK;
  }

  // The free output of a smart tee behind `capture` (capture or preview), putting a new
  // tee there when the pin is still free.
  static HRESULT ThroughSmartTee(IGraphBuilder* graph, IPin* capture, bool preview, ComPtr<IPin>& out) {
    ComPtr<IBaseFilter> tee;
    // A peer means the pin is already in use; that helps only if its owner is a smart tee, whose
    // other output can then serve this call.
    if (ComPtr<IPin> peer = Peer(capture)) {
      tee = Owner(peer.Get());
      if (!tee || !IsSmartTee(tee.Get())) return E_FAIL;
    } else {
      if (HRESULT hr = CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&tee));
          FAILED(hr))
        return hr;
      if (HRESULT hr = graph->AddFilter(tee.Get(), u"Smart Tee"); FAILED(hr)) return hr;
      ComPtr<IPin> in = Find(tee.Get(), PINDIR_INPUT, nullptr, nullptr, true);
      const HRESULT hr = in ? graph->Connect(capture, in.Get()) : E_FAIL;
      if (FAILED(hr)) {
        // Removing the unconnected tee leaves the capture pin free, which lets RenderStream fall
        // back to rendering it directly.
        graph->RemoveFilter(tee.Get());
        return hr;
      }
    }
    const GUID& category = preview ? PIN_CATEGORY_PREVIEW : PIN_CATEGORY_CAPTURE;
    // Connected outputs are included on purpose: a taken pin of the right category must fail
    // rather than fall through to the lookup by position.
    if (ComPtr<IPin> byCategory = Find(tee.Get(), PINDIR_OUTPUT, &category, nullptr, false)) {
      if (Peer(byCategory.Get())) return E_FAIL;
      out = std::move(byCategory);
      return S_OK;
    }
    // Positions are counted over all outputs. Counting only free ones would shift them: once
    // output 0 is connected, the preview output would be found at index 0 instead of 1.
    ComPtr<IPin> byPosition = Find(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, false, preview ? 1 : 0);
    if (!byPosition || Peer(byPosition.Get())) return E_FAIL;
    out = std::move(byPosition);
    return S_OK;
  }

  std::mutex mutex_;
  ComPtr<IGraphBuilder> graph_;  // guarded by mutex_
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(REFIID riid, void** ppv) {
  auto* builder = new (std::nothrow) CaptureGraphBuilder;
  if (!builder) return E_OUTOFMEMORY;
  const HRESULT hr = builder->QueryInterface(riid, ppv);
  // Drops the creation reference: after a successful query the caller holds the only one, and
  // after a failed query the object is destroyed.
  builder->Release();
  return hr;
}

}  // namespace kinetra
