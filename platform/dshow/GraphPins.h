// Small pin and filter queries shared by the graph manager's parts. Each calls the
// filter or pin it is given; none takes a lock of its own.
#pragma once

#include <string>
#include <vector>

#include "dshow/Strmif.h"

namespace kinetra {

// The filter's pins in enumeration order, all or of one direction.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir);
// The pin's owning filter (null when it reports none).
ComPtr<IBaseFilter> FilterOf(IPin* pin);
ComPtr<IPin> PeerOf(IPin* pin);
bool IsConnected(IPin* pin);
bool DirectionIs(IPin* pin, PIN_DIRECTION dir);
std::u16string PinName(IPin* pin);
std::u16string FilterName(IBaseFilter* filter);
// Pins whose name starts with '~' are not rendered.
bool IsHiddenPin(IPin* pin);
// A filter counts as a renderer when IAMFilterMiscFlags says so or, without it, when it
// has input pins and no output pin.
bool IsRenderer(IBaseFilter* filter);
// The (major type, subtype) pairs of the media types the pin offers.
std::vector<GUID> OfferedTypePairs(IPin* pin);

}  // namespace kinetra
