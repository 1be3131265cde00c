// TDSVideoWindowEx2::UpdateGraph: the overlay mixer put between the decoder(s) and the
// Video Renderer of a rendered graph, with a change log that is undone in reverse order
// when a later step fails.
#include <vector>

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/Kinetra/DSVideoWindowEx2.h"
#include "com/Com.h"
#include "dshow/Uuids.h"

namespace {

// One entry of the change log. kMade: the rebuild connected the pins (undo disconnects
// them); kBroken: the rebuild broke their connection (undo connects output `first` to
// input `second` again).
enum TConnectionKind : LONG { kMade = 0, kBroken = 1 };
// In both kinds first is the output pin and second the input pin. The counted references keep the
// pins alive until undo has used them.
struct TConnection {
  ComPtr<IPin> first;
  ComPtr<IPin> second;
  TConnectionKind kind;
};

// A null filter gives GUID_NULL, which matches none of the classes compared in this rebuild.
CLSID ClassOf(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

// The filter owning the pin, or null.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  ComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  // QueryPinInfo adds a reference to the filter, which Attach takes over so that it is released
  // with owner.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) owner.Attach(info.pFilter);
  return owner;
}

// The filter's first pin; hr receives the failing code.
ComPtr<IPin> FirstPin(IBaseFilter* filter, HRESULT& hr) {
  ComPtr<IPin> pin;
  ComPtr<IEnumPins> pins;
  hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return pin;
  if (!pins) {
    hr = E_FAIL;
    return pin;
  }
  hr = pins->Next(1, &pin, nullptr);
  if (hr != S_OK || !pin) {
    // Next reports a filter without pins as S_FALSE, a success code; E_FAIL replaces it so that a
    // caller passing hr to undo does not report success.
    hr = FAILED(hr) ? hr : E_FAIL;
    pin = nullptr;
  }
  return pin;
}

// The filter's n-th pin in enumeration order, or null.
ComPtr<IPin> PinAt(IBaseFilter* filter, int n) {
  const TPinList pins(filter);
  return n < pins.GetCount() ? pins.GetPin(n) : ComPtr<IPin>();
}

// ConnectedTo fails on an unconnected pin, so that failure simply means no.
bool Connected(IPin* pin) {
  ComPtr<IPin> other;
  return pin && SUCCEEDED(pin->ConnectedTo(&other)) && other;
}

// The mixer's first input pin with nothing connected, or null.
ComPtr<IPin> FreeMixerInput(IBaseFilter* mixer) {
  // The pins are read afresh on each call, so an input filled by the previous Connect is passed
  // over.
  const TPinList pins(mixer);
  for (int i = 0; i < pins.GetCount(); ++i) {
    const ComPtr<IPin> pin = pins.GetPin(i);
    PIN_DIRECTION direction;
    if (pin && SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT && !Connected(pin.Get()))
      return pin;
  }
  return ComPtr<IPin>();
}

// A mixer with an output feeding `renderer` and at least one connected input.
bool MixerWorks(IBaseFilter* mixer, IBaseFilter* renderer) {
  if (!renderer) return false;
  bool feedsRenderer = false, fed = false;
  const TPinList pins(mixer);
  for (int i = 0; i < pins.GetCount(); ++i) {
    const ComPtr<IPin> pin = pins.GetPin(i);
    PIN_DIRECTION direction;
    ComPtr<IPin> other;
    // Unconnected pins and pins that fail a query count for neither flag.
    if (!pin || FAILED(pin->QueryDirection(&direction)) || FAILED(pin->ConnectedTo(&other)) || !other) continue;
    if (direction == PINDIR_INPUT)
      fed = true;
    else if (OwnerOf(other.Get()).Get() == renderer)
      feedsRenderer = true;
  }
  return feedsRenderer && fed;
}

}  // namespace

// Sorts out which renderers and mixer the graph holds, then either accepts a working overlay mixer
// or adds one and rewires the video through it, and last registers the callback for exclusive
// mode. Failures after the mixer was added go through undo.
HRESULT TDSVideoWindowEx2::UpdateGraph() {
  overlayMixer_ = nullptr;
  graphRenderer_ = nullptr;
  // Set before the first check, so an attempt that fails counts as made too.
  graphUpdated_ = true;
  if (!filterGraph_) return E_FAIL;
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = filterGraph_->QueryInterface(IidOf<IGraphBuilder>(), graph.AsOut());
  if (FAILED(hr)) return hr;
  if (!graph) return E_NOINTERFACE;

  ComPtr<IBaseFilter> mixingRenderer;
  {
    const TFilterList filters(graph.Get());
    // If a class occurs more than once, the last one enumerated is kept.
    for (int i = 0; i < filters.GetCount(); ++i) {
      const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
      const CLSID clsid = ClassOf(filter.Get());
      if (clsid == CLSID_OverlayMixer)
        overlayMixer_ = filter;
      else if (clsid == CLSID_VideoMixingRenderer)
        mixingRenderer = filter;
      else if (clsid == CLSID_VideoRenderer)
        graphRenderer_ = filter;
    }
  }

  std::vector<TConnection> log;
  ComPtr<IBaseFilter> replacedCaptions;  // the Line 21 Decoder 2 taken out on success
  ComPtr<IBaseFilter> newCaptions;       // the classic Line 21 decoder put in
  // Noted now because overlayMixer_ is filled in later; undo removes the mixer only if this
  // rebuild added it.
  const bool mixerWasThere = overlayMixer_ != nullptr;

  // Restores every logged connection in reverse order and takes the new filters out.
  const auto undo = [&](HRESULT code) -> HRESULT {
    // Say the log holds decoder to renderer as kBroken, then decoder to mixer as kMade. Undo frees
    // the decoder from the mixer and then reconnects it to the renderer; walking forward, the
    // second entry would cut the restored connection again.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      // A connection has two ends, and each pin has to be told to let go.
      it->first->Disconnect();
      it->second->Disconnect();
      if (it->kind == kBroken) graph->Connect(it->first.Get(), it->second.Get());
    }
    // The mixer is told to drop the callback before the callback is detached and released.
    if (exclusive_) exclusive_->SetCallbackInterface(nullptr, 0);
    exclusive_ = nullptr;
    if (overlayCallback_) overlayCallback_->Detach();
    overlayCallback_ = nullptr;
    if (newCaptions) graph->RemoveFilter(newCaptions.Get());
    if (!mixerWasThere) {
      const HRESULT removed = graph->RemoveFilter(overlayMixer_.Get());
      if (FAILED(removed)) return removed;
    }
    overlayMixer_ = nullptr;
    if (mixingRenderer) AdoptMixingRenderer(graph.Get(), mixingRenderer.Get());
    return code;
  };

  ComPtr<IPin> rendererPin;
  if (mixerWasThere) {
    // Nothing in the graph has been changed yet, so this returns without undo.
    if (!MixerWorks(overlayMixer_.Get(), graphRenderer_.Get())) {
      overlayMixer_ = nullptr;
      return E_FAIL;
    }
  } else {
    hr = CoCreateInstance(CLSID_OverlayMixer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IidOf<IBaseFilter>(), overlayMixer_.AsOut());
    if (FAILED(hr) || !overlayMixer_) {
      overlayMixer_ = nullptr;
      return FAILED(hr) ? hr : E_FAIL;
    }
    hr = graph->AddFilter(overlayMixer_.Get(), u"Overlay Mixer");
    if (FAILED(hr)) {
      overlayMixer_ = nullptr;
      return hr;
    }
    // From here on a mixer that cannot be connected leaves the graph again.
    if (!graphRenderer_) return undo(E_FAIL);
    rendererPin = FirstPin(graphRenderer_.Get(), hr);
    if (!rendererPin) return undo(hr);
    PIN_DIRECTION direction;
    hr = rendererPin->QueryDirection(&direction);
    if (FAILED(hr)) return undo(hr);
    if (direction != PINDIR_INPUT) return undo(E_FAIL);

    if (!mixingRenderer) {
      ComPtr<IPin> upstream;
      hr = rendererPin->ConnectedTo(&upstream);
      if (FAILED(hr) || !upstream) return undo(FAILED(hr) ? hr : E_FAIL);
      hr = rendererPin->Disconnect();
      if (FAILED(hr)) return undo(hr);
      // Logged between the two Disconnect calls, so undo restores the connection even if the
      // second one fails.
      log.push_back({upstream, rendererPin, kBroken});
      hr = upstream->Disconnect();
      if (FAILED(hr)) return undo(hr);
      const ComPtr<IPin> input = FreeMixerInput(overlayMixer_.Get());
      if (!input) return undo(E_FAIL);
      hr = graph->Connect(upstream.Get(), input.Get());
      if (FAILED(hr)) return undo(hr);
      log.push_back({upstream, input, kMade});
    } else {
      // Every connected input of the mixing renderer is taken off it.
      std::vector<ComPtr<IPin>> upstreams;
      const TPinList pins(mixingRenderer.Get());
      for (int i = 0; i < pins.GetCount(); ++i) {
        const ComPtr<IPin> pin = pins.GetPin(i);
        ComPtr<IPin> upstream;
        if (!pin || FAILED(pin->ConnectedTo(&upstream)) || !upstream) continue;
        hr = upstream->Disconnect();
        if (FAILED(hr)) return undo(hr);
        log.push_back({upstream, pin, kBroken});
        hr = pin->Disconnect();
        if (FAILED(hr)) return undo(hr);
        // All inputs are cut before any is rewired; upstreams keeps the order in which they are
        // then attached to the mixer.
        upstreams.push_back(upstream);
      }
      for (const ComPtr<IPin>& upstream : upstreams) {
        const ComPtr<IPin> input = FreeMixerInput(overlayMixer_.Get());
        if (!input) return undo(E_FAIL);
        const ComPtr<IBaseFilter> owner = OwnerOf(upstream.Get());
        if (ClassOf(owner.Get()) == CLSID_Line21Decoder2) {
          // The captions decoder made for the mixing renderer gives way to the classic one.
          const ComPtr<IPin> decoderIn = FirstPin(owner.Get(), hr);
          if (!decoderIn) return undo(hr);
          ComPtr<IPin> source;
          hr = decoderIn->ConnectedTo(&source);
          if (FAILED(hr) || !source) return undo(FAILED(hr) ? hr : E_FAIL);
          hr = decoderIn->Disconnect();
          if (FAILED(hr)) return undo(hr);
          log.push_back({source, decoderIn, kBroken});
          hr = source->Disconnect();
          if (FAILED(hr)) return undo(hr);
          // The old decoder stays in the graph until the rebuild has succeeded, because undo may
          // have to connect its pins again.
          replacedCaptions = owner;
          hr = CoCreateInstance(CLSID_Line21Decoder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IidOf<IBaseFilter>(), newCaptions.AsOut());
          if (FAILED(hr) || !newCaptions) {
            newCaptions = nullptr;
            return undo(FAILED(hr) ? hr : E_FAIL);
          }
          hr = graph->AddFilter(newCaptions.Get(), u"Line21 Decoder");
          if (FAILED(hr)) {
            // The filter did not get into the graph, so undo must not try to remove it.
            newCaptions = nullptr;
            return undo(hr);
          }
          // Relies on the decoder listing its input pin first and its output pin second.
          const ComPtr<IPin> captionsIn = PinAt(newCaptions.Get(), 0);
          const ComPtr<IPin> captionsOut = PinAt(newCaptions.Get(), 1);
          if (!captionsIn || !captionsOut) return undo(E_FAIL);
          hr = graph->Connect(source.Get(), captionsIn.Get());
          if (FAILED(hr)) return undo(hr);
          log.push_back({source, captionsIn, kMade});
          hr = graph->Connect(captionsOut.Get(), input.Get());
          if (FAILED(hr)) return undo(hr);
          log.push_back({captionsOut, input, kMade});
        } else {
          hr = graph->Connect(upstream.Get(), input.Get());
          if (FAILED(hr)) return undo(hr);
          log.push_back({upstream, input, kMade});
        }
      }
    }

    ComPtr<IPin> output;
    hr = overlayMixer_->FindPin(u"Output", &output);
    if (FAILED(hr) || !output) return undo(FAILED(hr) ? hr : E_FAIL);
    hr = graph->Connect(output.Get(), rendererPin.Get());
    if (FAILED(hr)) return undo(hr);
    log.push_back({output, rendererPin, kMade});
  }

  // Both paths meet here. With a mixer that was already present the log is empty, so undo restores
  // no connections and leaves that mixer in the graph.
  hr = overlayMixer_->QueryInterface(IidOf<IDDrawExclModeVideo>(), exclusive_.AsOut());
  if (FAILED(hr) || !exclusive_) return undo(FAILED(hr) ? hr : E_NOINTERFACE);
  overlayCallback_.Attach(new TOverlayCallback(this));
  hr = exclusive_->SetCallbackInterface(overlayCallback_.Get(), 0);
  if (FAILED(hr)) return undo(hr);
  // No step can fail back into undo from here on, so the replaced filters may leave the graph now;
  // any earlier, undo could not have reconnected them.
  if (replacedCaptions) graph->RemoveFilter(replacedCaptions.Get());
  if (mixingRenderer) graph->RemoveFilter(mixingRenderer.Get());
  return hr;
}

// Called by undo to show the video through the mixing renderer again: graphRenderer_ and
// videoWindow_ are both switched to it.
void TDSVideoWindowEx2::AdoptMixingRenderer(IGraphBuilder* graph, IBaseFilter* mixingRenderer) {
  if (videoWindow_) {
    ComPtr<IBaseFilter> own;
    videoWindow_->QueryInterface(IidOf<IBaseFilter>(), own.AsOut());
    // The object behind the old video window may itself be a filter; it is taken out of the graph
    // before videoWindow_, the way to reach it, is cleared.
    if (own) graph->RemoveFilter(own.Get());
    videoWindow_ = nullptr;
  }
  graphRenderer_ = mixingRenderer;
  mixingRenderer->QueryInterface(IidOf<IVideoWindow>(), videoWindow_.AsOut());
}
