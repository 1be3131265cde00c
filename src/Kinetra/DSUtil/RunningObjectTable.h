// Publication of a filter graph in the running object table, where an external graph
// viewer finds it by its item name "FilterGraph <address> pid <process id>" (address and
// id in upper-case hexadecimal; the address has all sixteen digits of a 64-bit pointer).
// Any thread may call these. The first registration also starts the process's graph
// service (GraphService.h), through which the user's other processes see the graph.
#pragma once

#include "dshow/Strmif.h"

// Registers graph under its item moniker; the registration number comes back through
// registration. Returns the result of the first failing step.
HRESULT AddGraphToRot(IFilterGraph* graph, LONG* registration);
// Revokes a registration made by AddGraphToRot.
HRESULT RemoveGraphFromRot(LONG registration);

namespace kinetra {
// The item name under which AddGraphToRot registers graph in this process.
std::string RotGraphName(const IFilterGraph* graph);
}  // namespace kinetra
