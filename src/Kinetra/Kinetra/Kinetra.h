// The components: the graph component with its event dispatch and registry of attached
// components, the seek track bar, the sample grabber, the filter component, the ASF writer,
// the video window with its mixer bitmap, and the overlay video window with its colour
// controls.
#pragma once

#include "Kinetra/Kinetra/ASFWriter.h"
#include "Kinetra/Kinetra/ColorControl.h"
#include "Kinetra/Kinetra/DSTrackBar.h"
#include "Kinetra/Kinetra/DSVideoWindowEx2.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "Kinetra/Kinetra/SampleGrabber.h"
#include "Kinetra/Kinetra/VMRBitmap.h"
#include "Kinetra/Kinetra/VideoWindow.h"
