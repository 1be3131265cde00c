/*
 * Builds a DVD playback graph for the tests and lets them look at its events and its decoded data.
 * Render has to come first, since it fills the interface pointers that the other methods use.
 * GrabVideo and GrabAudio both go through GrabStream, which swaps a stream's renderer for a sample
 * grabber that feeds a SampleRecorder. WaitFor collects graph events into a history, and Of picks
 * events by code from it.
 */
#include "DvdGraph.h"

#include <chrono>
#include <cstdlib>

#include "dshow/MediaTypeCopy.h"

#include "WindowTestSupport.h"

namespace dvd_test {

HRESULT DvdGraph::Render(const std::string& path, bool clock, DWORD flags) {
  HRESULT hr = CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = builder->GetFiltergraph(&graph))) return hr;
  // Each byte becomes one UTF-16 unit, so the path has to be plain ASCII.
  const std::u16string wide(path.begin(), path.end());
  hr = builder->RenderDvdVideoVolume(wide.c_str(), flags, &status);
  if (FAILED(hr)) return hr;
  graph->QueryInterface(IID_PPV_ARGS(&control));
  graph->QueryInterface(IID_PPV_ARGS(&mediaEvents));
  builder->GetDvdInterface(IID_PPV_ARGS(&dvd));
  builder->GetDvdInterface(IID_PPV_ARGS(&info));
  // Without a reference clock the renderers do not wait for presentation times, and the disc plays
  // as fast as it can be decoded.
  if (!clock) {
    ComPtr<IMediaFilter> filter;
    graph->QueryInterface(IID_PPV_ARGS(&filter));
    if (filter) filter->SetSyncSource(nullptr);
  }
  return hr;
}

// Counts no reference for the pointer it hands out, so the recorder's owner has to keep it alive
// while a grabber may call it.
HRESULT SampleRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Runs on a streaming thread, hence the lock. The buffer is only lent for the call, so its bytes
// are copied.
HRESULT SampleRecorder::BufferCB(double sampleTime, BYTE* buffer, LONG length) {
  std::lock_guard lock(lock_);
  samples_.push_back({sampleTime, std::vector<BYTE>(buffer, buffer + length)});
  return S_OK;
}

// Returns a copy, so a test can walk through the samples while more arrive.
std::vector<SampleRecorder::Sample> SampleRecorder::Samples() const {
  std::lock_guard lock(lock_);
  return samples_;
}

size_t SampleRecorder::Count() const {
  std::lock_guard lock(lock_);
  return samples_.size();
}

namespace {

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  pin->ConnectedTo(&peer);
  return peer;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo has already added a reference to the filter; Attach takes it over without adding
  // another.
  filter.Attach(info.pFilter);
  return filter;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> e;
  filter->EnumPins(&e);
  ComPtr<IPin> pin;
  while (e && e->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
    pin = nullptr;
  }
  return nullptr;
}

}  // namespace

// On success the caller owns the format block in connected and has to free it.
HRESULT DvdGraph::GrabStream(const char16_t* pinName, const AM_MEDIA_TYPE* type, SampleRecorder* recorder,
                             AM_MEDIA_TYPE* connected) {
  ComPtr<IBaseFilter> navigator;
  if (HRESULT hr = graph->FindFilterByName(u"DVD Navigator", &navigator); FAILED(hr)) return hr;
  ComPtr<IPin> out;
  if (HRESULT hr = navigator->FindPin(pinName, &out); FAILED(hr)) return hr;
  // Follow the stream to its renderer (the filter without a connected output).
  ComPtr<IPin> rendererIn = PeerOf(out.Get());
  // With navigator, decoder and renderer in a row, this starts at the decoder's input, moves to
  // the renderer's input and stops there. Only the first output of each filter is followed, and
  // the depth limit ends the walk in any case.
  for (int depth = 0; rendererIn && depth < 8; ++depth) {
    ComPtr<IPin> next = FirstPin(FilterOf(rendererIn.Get()).Get(), PINDIR_OUTPUT);
    if (!next || !PeerOf(next.Get())) break;
    rendererIn = PeerOf(next.Get());
  }
  if (!rendererIn) return VFW_E_NOT_CONNECTED;
  // Has to be read before the renderer is removed, because removal breaks the connection.
  ComPtr<IPin> decoderOut = PeerOf(rendererIn.Get());
  ComPtr<IBaseFilter> renderer = FilterOf(rendererIn.Get());
  graph->RemoveFilter(renderer.Get());
  ComPtr<IBaseFilter> grabberFilter, sink;
  if (HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter));
      FAILED(hr))
    return hr;
  if (HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sink)); FAILED(hr))
    return hr;
  graph->AddFilter(grabberFilter.Get(), u"Grabber");
  graph->AddFilter(sink.Get(), u"Sink");
  ComPtr<ISampleGrabber> grabber;
  grabberFilter->QueryInterface(IID_PPV_ARGS(&grabber));
  // Set before connecting, so that Connect agrees on this type and may insert a converter to reach
  // it.
  grabber->SetMediaType(type);
  // The 1 selects BufferCB instead of SampleCB.
  grabber->SetCallback(recorder, 1);
  if (HRESULT hr = graph->Connect(decoderOut.Get(), FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get()); FAILED(hr))
    return hr;
  if (HRESULT hr = graph->Connect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                  FirstPin(sink.Get(), PINDIR_INPUT).Get());
      FAILED(hr))
    return hr;
  return grabber->GetConnectedMediaType(connected);
}

HRESULT DvdGraph::GrabVideo(SampleRecorder* recorder, int* width, int* height) {
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  AM_MEDIA_TYPE connected{};
  if (HRESULT hr = GrabStream(u"Video", &rgb, recorder, &connected); FAILED(hr)) return hr;
  const BITMAPINFOHEADER* bih = nullptr;
  if (connected.formattype == FORMAT_VideoInfo)
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
  else if (connected.formattype == FORMAT_VideoInfo2)
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(connected.pbFormat)->bmiHeader;
  // A positive height means that the bottom row is stored first, the layout PixelAt expects. Other
  // pictures are refused, though their size is still reported.
  const bool bottomUp = bih && bih->biHeight > 0;
  if (bih) {
    *width = bih->biWidth;
    *height = std::abs(bih->biHeight);
  }
  // The header pointer points into this block, so the size is read out before it is freed.
  kinetra::FreeMediaTypeContents(connected);
  return bottomUp ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT DvdGraph::GrabAudio(SampleRecorder* recorder, WAVEFORMATEX* wfx) {
  AM_MEDIA_TYPE pcm{};
  pcm.majortype = MEDIATYPE_Audio;
  pcm.subtype = MEDIASUBTYPE_PCM;
  AM_MEDIA_TYPE connected{};
  if (HRESULT hr = GrabStream(u"Audio", &pcm, recorder, &connected); FAILED(hr)) return hr;
  const bool wave = connected.formattype == FORMAT_WaveFormatEx && connected.cbFormat >= sizeof(WAVEFORMATEX);
  if (wave) *wfx = *reinterpret_cast<const WAVEFORMATEX*>(connected.pbFormat);
  kinetra::FreeMediaTypeContents(connected);
  return wave ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

Rgb PixelAt(const std::vector<BYTE>& dib, int width, int height, int x, int y) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // Row 0 is the top of the picture but lies last in memory: at width 5 and height 4, pixel (1, 0)
  // starts at 16 * 3 + 3 = 51.
  const size_t at = stride * static_cast<size_t>(height - 1 - y) + static_cast<size_t>(x) * 3;
  // No byte can be -1, so a failed read cannot pass for a colour.
  if (at + 3 > dib.size()) return {-1, -1, -1};
  return {dib[at + 2], dib[at + 1], dib[at]};
}

// Stops the graph before the members are released; control is null if Render failed early.
DvdGraph::~DvdGraph() {
  if (control) control->Stop();
}

// Shows each new event to pred once and stops at the first match, leaving later ones queued for
// the next call. Events recorded by earlier calls are not looked at again.
bool DvdGraph::WaitFor(const std::function<bool(const Event&)>& pred, int timeoutMs) {
  bool found = false;
  kinetra::test::PumpUntil(
      [&] {
        LONG code;
        LONG_PTR p1, p2;
        while (!found && mediaEvents && mediaEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
          events_.push_back({code, p1, p2});
          // The history keeps the raw parameters after this, so a stored one may be used as a
          // number but not followed as a pointer.
          mediaEvents->FreeEventParams(code, p1, p2);
          found = pred(events_.back());
        }
        return found;
      },
      timeoutMs);
  return found;
}

// Passing an earlier history size as from leaves out the events before that point; one past the
// end gives an empty list.
std::vector<Event> DvdGraph::Of(LONG code, size_t from) const {
  std::vector<Event> out;
  for (size_t i = from; i < events_.size(); ++i)
    if (events_[i].code == code) out.push_back(events_[i]);
  return out;
}

}  // namespace dvd_test
