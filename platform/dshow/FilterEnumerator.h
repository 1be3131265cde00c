// IEnumFilters over a snapshot of filters taken when the enumerator is made: later
// changes to the graph do not show, and the enumerator never goes out of sync. Each
// filter handed out carries a reference. Not for concurrent use of one enumerator.
#pragma once

#include <vector>

#include "dshow/Strmif.h"

namespace kinetra {

ComPtr<IEnumFilters> CreateFilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters);

}  // namespace kinetra
