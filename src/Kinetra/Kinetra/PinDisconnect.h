// Taking a contributor's filter out of its connections without leaving a half connection
// behind: the peer's end is disconnected first, then the pin's own (the order the graph
// uses). User-interface thread, like the contributors.
#pragma once

#include "dshow/Strmif.h"

// Both ends of the pin's connection; an unconnected or null pin is left alone. Results are
// not examined.
inline void DisconnectPin(IPin* pin) {
  if (!pin) return;
  ComPtr<IPin> peer;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->Disconnect();
  pin->Disconnect();
}
