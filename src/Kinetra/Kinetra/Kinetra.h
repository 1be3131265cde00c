// The components: the graph component with its event dispatch and registry of attached
// components, and the seek track bar.
#pragma once

#include "Kinetra/Kinetra/DSTrackBar.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
