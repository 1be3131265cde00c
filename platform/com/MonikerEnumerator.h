// A moniker enumerator over a fixed list, for whoever hands out IEnumMoniker (the running
// object table, device enumeration).
#pragma once

#include <vector>

#include "com/ObjIdl.h"

namespace kinetra {

// Enumerates `monikers` in order. Clone shares the list and starts at the clone's current
// position. Next hands out a new reference per moniker, S_FALSE when fewer than asked
// remain. Any thread may call it; the position is guarded by the enumerator's own mutex.
ComPtr<IEnumMoniker> CreateMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers);

}  // namespace kinetra
