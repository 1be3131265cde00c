/*
 * Reads pins, names and media types off DirectShow filters through their COM interfaces. Failures
 * come back as an empty list, null, false or an empty string, so a caller can't tell an error from
 * an absence. The full pin list feeds both the list by direction and the renderer test, and the
 * pin name decides whether a pin is hidden.
 */
#include "dshow/GraphPins.h"

#include "com/Com.h"
#include "dshow/MediaTypeCopy.h"

namespace kinetra {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(&e)) || !e) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin) break;
    ComPtr<IPin> held;
    // Next returns a reference already counted for the caller, so Attach takes it over without
    // another AddRef.
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> pins;
  for (ComPtr<IPin>& p : PinsOf(filter))
    if (DirectionIs(p.Get(), dir)) pins.push_back(std::move(p));
  return pins;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
  ComPtr<IBaseFilter> filter;
  PIN_INFO info{};
  // QueryPinInfo hands out a counted pFilter; Attach makes the result its owner.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) filter.Attach(info.pFilter);
  return filter;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin && FAILED(pin->ConnectedTo(&peer))) peer = nullptr;
  return peer;
}

bool IsConnected(IPin* pin) { return PeerOf(pin) != nullptr; }

bool DirectionIs(IPin* pin, PIN_DIRECTION dir) {
  PIN_DIRECTION d;
  return pin && SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
}

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // Only the name is wanted, so the filter reference that came with it is given back.
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  return info.achName;
}

std::u16string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
  if (info.pGraph) info.pGraph->Release();
  info.achName[MAX_FILTER_NAME - 1] = 0;
  return info.achName;
}

bool IsHiddenPin(IPin* pin) {
  const std::u16string name = PinName(pin);
  return !name.empty() && name[0] == u'~';
}

bool IsRenderer(IBaseFilter* filter) {
  ComPtr<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(Query(filter, std::addressof(flags))) && flags) return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  bool input = false;
  for (const ComPtr<IPin>& p : PinsOf(filter)) {
    // One output pin settles it; a filter without pins ends as false.
    if (DirectionIs(p.Get(), PINDIR_OUTPUT)) return false;
    input = true;
  }
  return input;
}

std::vector<GUID> OfferedTypePairs(IPin* pin) {
  std::vector<GUID> pairs;
  ComPtr<IEnumMediaTypes> e;
  if (!pin || FAILED(pin->EnumMediaTypes(&e)) || !e) return pairs;
  // The bound ends the loop on an enumerator that never runs out.
  for (int guard = 0; guard < 256; ++guard) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt) break;
    pairs.push_back(mt->majortype);
    pairs.push_back(mt->subtype);
    FreeMediaTypeContents(*mt);
    CoTaskMemFree(mt);
  }
  return pairs;
}

}  // namespace kinetra
