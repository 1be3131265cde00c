// The components: the graph component with its event dispatch and registry of attached
// components, the seek track bar, the video window and its mixer bitmap.
#pragma once

#include "Kinetra/Kinetra/DSTrackBar.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "Kinetra/Kinetra/VMRBitmap.h"
#include "Kinetra/Kinetra/VideoWindow.h"
