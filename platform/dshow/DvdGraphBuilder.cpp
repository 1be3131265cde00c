/*
 * Builds a DVD playback graph around a navigator filter and reports how many of its output pins
 * could be rendered. RenderDvdVideoVolume checks the flags, picks a volume, snapshots the graph's
 * filters and lets Render do the wiring, then uses the snapshot to undo a failure. Render sorts
 * the pins by media type and remembers the navigator and its video pin. GetDvdInterface later
 * starts from those two, so it finds nothing until a rendering has succeeded. The graph itself is
 * created on first need and reused.
 */
#include "dshow/DvdGraphBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"
#include "dshow/MediaTypeCopy.h"

namespace kinetra {
namespace {

const BuiltinClassRegistration registration(CLSID_DvdGraphBuilder, &BuiltinClassObject<&CreateDvdGraphBuilder>);

// Copies the filters into a vector, so callers can remove filters while looping without disturbing
// a live enumerator. A failed enumeration looks the same as an empty graph.
std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e))) return filters;
  ComPtr<IBaseFilter> f;
  while (e->Next(1, &f, nullptr) == S_OK) filters.push_back(std::move(f));
  return filters;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e))) return pins;
  ComPtr<IPin> pin;
  while (e->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) pins.push_back(pin);
    // The push copied the reference, so the local one is dropped before its address receives the
    // next pin.
    pin = nullptr;
  }
  return pins;
}

// The kind of a navigator pin, from its media type.
DWORD StreamFlagOf(IPin* pin) {
  ComPtr<IEnumMediaTypes> e;
  AM_MEDIA_TYPE* mt = nullptr;
  // Video is the fallback: a pin that offers no media type, or one matching neither test below,
  // counts as video. Only the first type offered is examined.
  DWORD flag = AM_DVD_STREAM_VIDEO;
  if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e->Next(1, &mt, nullptr) == S_OK) {
    if (mt->majortype == MEDIATYPE_Audio) flag = AM_DVD_STREAM_AUDIO;
    else if (mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE) flag = AM_DVD_STREAM_SUBPIC;
    // The enumerator hands over ownership of the type, so its contents go first and then the
    // structure itself.
    FreeMediaTypeContents(*mt);
    CoTaskMemFree(mt);
  }
  return flag;
}

// The filter at the end of the chain that pin feeds (its first connected output each time).
ComPtr<IBaseFilter> RendererBehind(IPin* pin) {
  ComPtr<IPin> at = pin;
  // With navigator, decoder, mixer and renderer in a row, the third pass returns the renderer. The
  // bound of 16 stops the walk if the connections form a loop.
  for (int depth = 0; depth < 16; ++depth) {
    ComPtr<IPin> peer;
    if (FAILED(at->ConnectedTo(&peer))) return nullptr;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
    ComPtr<IBaseFilter> filter;
    // QueryPinInfo returns pFilter with a reference added; Attach takes it over without adding
    // another.
    filter.Attach(info.pFilter);
    ComPtr<IPin> next;
    for (const auto& out : PinsOf(filter.Get(), PINDIR_OUTPUT)) {
      ComPtr<IPin> p;
      if (SUCCEEDED(out->ConnectedTo(&p))) {
        next = out;
        break;
      }
    }
    if (!next) return filter;
    at = next;
  }
  return nullptr;
}

std::u16string DefaultDrive() {
  for (const char* dev : {"/dev/dvd", "/dev/sr0", "/dev/sr1", "/dev/sr2", "/dev/sr3"}) {
    struct stat st {};
    // This tests only that the device node exists, not that a disc is inserted.
    if (stat(dev, &st) == 0) return std::u16string(dev, dev + std::char_traits<char>::length(dev));
  }
  return {};
}

class DvdGraphBuilder final : public ComObject<IDvdGraphBuilder> {
 public:
  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = nullptr;
    std::lock_guard lock(FLock);
    if (const HRESULT hr = EnsureGraph(); FAILED(hr)) return hr;
    *graph = FGraph.Get();
    FGraph->AddRef();
    return S_OK;
  }

  HRESULT GetDvdInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard lock(FLock);
    if (!FNavigator) return E_NOINTERFACE;
    if (SUCCEEDED(FNavigator->QueryInterface(riid, ppv))) return S_OK;
    if (FVideoPin)
      if (ComPtr<IBaseFilter> renderer = RendererBehind(FVideoPin.Get()))
        if (SUCCEEDED(renderer->QueryInterface(riid, ppv))) return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderDvdVideoVolume(LPCWSTR path, DWORD flags, AM_DVD_RENDERSTATUS* status) override {
    AM_DVD_RENDERSTATUS local{};
    // With no status from the caller the results go into a local record, so the code below writes
    // without null checks.
    AM_DVD_RENDERSTATUS& st = status ? *status : local;
    st = AM_DVD_RENDERSTATUS{};
    st.bNoLine21In = TRUE;
    // Both tests are needed: 0x10000 lies outside the mask, while AM_DVD_EVR_ONLY (0x1000) lies
    // inside it and is caught by the second.
    if (flags & ~AM_DVD_MASK || flags & (AM_DVD_EVR_ONLY | AM_DVD_EVR_QOS)) return E_INVALIDARG;
    if (flags & AM_DVD_HWDEC_ONLY) return VFW_E_DVD_DECNOTENOUGH;
    std::lock_guard lock(FLock);
    // A set FNavigator marks the graph as already rendered; a failure below clears it, which
    // permits another attempt.
    if (FNavigator) return VFW_E_DVD_GRAPHNOTREADY;
    if (const HRESULT hr = EnsureGraph(); FAILED(hr)) return hr;
    std::u16string volume = path ? std::u16string(path) : std::u16string();
    if (volume.empty()) {
      volume = DefaultDrive();
      if (volume.empty()) {
        st.bDvdVolUnknown = TRUE;
        return VFW_E_DVD_INVALID_DISC;
      }
    }
    // Taken before anything is added, so filters the application placed in the graph itself
    // survive a cleanup.
    const std::vector<ComPtr<IBaseFilter>> before = FiltersOf(FGraph.Get());
    const HRESULT hr = Render(volume, flags, st);
    // S_FALSE is a success code, so a partly rendered volume keeps its filters and fields.
    if (FAILED(hr)) {
      if (!(flags & AM_DVD_DO_NOT_CLEAR)) RemoveAddedFilters(before);
      FNavigator = nullptr;
      FVideoPin = nullptr;
    }
    return hr;
  }

 private:
  // FLock held.
  HRESULT EnsureGraph() {
    if (FGraph) return S_OK;
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&FGraph));
  }

  HRESULT Render(const std::u16string& volume, DWORD flags, AM_DVD_RENDERSTATUS& st) {
    ComPtr<IBaseFilter> navigator;
    if (HRESULT hr = CoCreateInstance(CLSID_DVDNavigator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&navigator));
        FAILED(hr))
      return hr;
    ComPtr<IDvdControl2> control;
    if (FAILED(navigator->QueryInterface(IID_PPV_ARGS(&control)))) return E_NOINTERFACE;
    if (FAILED(control->SetDVDDirectory(volume.c_str()))) {
      st.bDvdVolInvalid = TRUE;
      return VFW_E_DVD_INVALID_DISC;
    }
    if (HRESULT hr = FGraph->AddFilter(navigator.Get(), u"DVD Navigator"); FAILED(hr)) return hr;
    FNavigator = navigator;
    ComPtr<IBaseFilter> vmr;
    // The renderer must be in the graph before any pin is rendered, because
    // AM_RENDEREX_RENDERTOEXISTINGRENDERERS uses only renderers already there.
    if (flags & AM_DVD_VMR9_ONLY) {
      if (HRESULT hr = CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&vmr));
          FAILED(hr))
        return hr;
      if (HRESULT hr = FGraph->AddFilter(vmr.Get(), u"Video Mixing Renderer 9"); FAILED(hr)) return hr;
    }
    ComPtr<IFilterGraph2> graph2;
    FGraph->QueryInterface(IID_PPV_ARGS(&graph2));
    const std::vector<ComPtr<IPin>> pins = PinsOf(navigator.Get(), PINDIR_OUTPUT);
    // Found out ahead of the loop, since the video pin's route depends on whether a subpicture pin
    // exists.
    const bool subpictures =
        std::any_of(pins.begin(), pins.end(), [](const auto& p) { return StreamFlagOf(p.Get()) == AM_DVD_STREAM_SUBPIC; });
    ComPtr<IBaseFilter> mixer;
    const auto renderVideo = [&](IPin* out) {
      return vmr && graph2 ? graph2->RenderEx(out, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr) : FGraph->Render(out);
    };
    for (const auto& pin : pins) {
      const DWORD kind = StreamFlagOf(pin.Get());
      ++st.iNumStreams;
      HRESULT hr;
      if (kind == AM_DVD_STREAM_VIDEO) {
        if (subpictures) mixer = RenderThroughMixer(pin.Get(), renderVideo);
        hr = mixer ? S_OK : renderVideo(pin.Get());
      } else if (kind == AM_DVD_STREAM_SUBPIC) {
        ComPtr<IPin> mixerIn;
        // The mixer is set while the video pin is handled, so this relies on that pin being
        // enumerated earlier; without a mixer the stream counts as failed.
        hr = mixer ? mixer->FindPin(u"SubPicture", &mixerIn) : VFW_E_CANNOT_RENDER;
        if (SUCCEEDED(hr)) hr = FGraph->ConnectDirect(pin.Get(), mixerIn.Get(), nullptr);
      } else {
        hr = FGraph->Render(pin.Get());
      }
      if (FAILED(hr)) {
        ++st.iNumStreamsFailed;
        st.dwFailedStreamsFlag |= kind;
      } else if (kind == AM_DVD_STREAM_VIDEO) {
        FVideoPin = pin;
      }
    }
    // If video and subpicture connect but audio fails, the status holds 3 streams, 1 failed and
    // flag 0x2, and the result is S_FALSE. A failed video pin fails the whole call.
    if (st.dwFailedStreamsFlag & AM_DVD_STREAM_VIDEO) return VFW_E_DVD_RENDERFAIL;
    return st.iNumStreamsFailed ? S_FALSE : S_OK;
  }

  // The video through the subpicture mixer: the navigator's pin to the mixer's video input
  // (the decoder between them), the mixer's output rendered. Null, and the mixer gone,
  // when that cannot be built.
  template <typename TRender>
  ComPtr<IBaseFilter> RenderThroughMixer(IPin* video, const TRender& render) {
    ComPtr<IBaseFilter> mixer;
    if (FAILED(CoCreateInstance(CLSID_DvdSubpictureMixer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mixer))) ||
        FAILED(FGraph->AddFilter(mixer.Get(), u"DVD Subpicture Mixer")))
      return nullptr;
    ComPtr<IPin> in, out;
    // The mixer is already in the graph here and so counts as old, which is why the failure path
    // removes it separately.
    const std::vector<ComPtr<IBaseFilter>> before = FiltersOf(FGraph.Get());
    if (SUCCEEDED(mixer->FindPin(u"In", &in)) && SUCCEEDED(mixer->FindPin(u"Out", &out)) &&
        SUCCEEDED(FGraph->Connect(video, in.Get())) && SUCCEEDED(render(out.Get())))
      return mixer;
    // What the attempt added besides the mixer goes with it.
    RemoveAddedFilters(before);
    FGraph->RemoveFilter(mixer.Get());
    return nullptr;
  }

  void RemoveAddedFilters(const std::vector<ComPtr<IBaseFilter>>& before) {
    for (const auto& f : FiltersOf(FGraph.Get())) {
      const bool old = std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.Get() == f.Get(); });
      if (!old) FGraph->RemoveFilter(f.Get());
    }
  }

  std::mutex FLock;
  ComPtr<IGraphBuilder> FGraph;
  ComPtr<IBaseFilter> FNavigator;
  // Set only when the video rendered; the starting point of the walk to the renderer.
  ComPtr<IPin> FVideoPin;
};

}  // namespace

HRESULT CreateDvdGraphBuilder(REFIID riid, void** ppv) {
  DvdGraphBuilder* builder = new DvdGraphBuilder;
  const HRESULT hr = builder->QueryInterface(riid, ppv);
  // Drops the creating reference: after a successful query the caller holds the remaining one,
  // after a failed one the object is destroyed.
  builder->Release();
  return hr;
}

}  // namespace kinetra
