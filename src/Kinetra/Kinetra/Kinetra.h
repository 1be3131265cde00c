// The components: the graph component with its event dispatch and registry of attached
// components, the seek track bar, the sample grabber, the filter component and the ASF
// writer.
#pragma once

#include "Kinetra/Kinetra/ASFWriter.h"
#include "Kinetra/Kinetra/DSTrackBar.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "Kinetra/Kinetra/SampleGrabber.h"
