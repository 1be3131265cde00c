// A graph's filters and a filter's pins, collected in their enumerators' order before the
// caller changes anything. Empty for a null graph or filter or a failing enumerator.
#pragma once

#include <vector>

#include "dshow/Strmif.h"

namespace kinetra::components {

std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);

}  // namespace kinetra::components
