// The capture graph builder (CLSID_CaptureGraphBuilder2, built in): ICaptureGraphBuilder2
// over a filter graph manager that the application hands over (SetFiltergraph) or that
// the builder creates with CoCreateInstance(CLSID_FilterGraph) the first time it is
// needed (GetFiltergraph, SetOutputFileName). It reaches the graph only through
// IGraphBuilder.
//
// Pin categories come from a pin's IKsPropertySet (AMPROPSETID_Pin,
// AMPROPERTY_PIN_CATEGORY); a pin without one has no category. A media type given to
// FindPin, FindInterface or RenderStream is a major type: a pin matches when its
// connection type (connected) or one of its preferred types (unconnected) has it.
//
// FindPin(source, ...): the pins of a filter in enumeration order, or a pin alone, that
// have the direction, category and type asked for (null: any) and, when asked, no
// connection; the index-th of them (from 0). E_FAIL when there is none.
//
// FindInterface(category, type, filter, ...): the first object answering the interface
// among the filter, then its pins (of the category and type, when category is a pin
// category), then the pins and filters downstream (from the output pins of the category
// and type) and then upstream, each direction followed through connections one filter
// after another. LOOK_UPSTREAM_ONLY or LOOK_DOWNSTREAM_ONLY as category searches the
// filter, all its pins and that direction only. E_NOINTERFACE when nothing answers.
//
// RenderStream(category, type, source, intermediate, sink): from the source's unconnected
// output pin of the category and type (or the source pin itself) through the optional
// intermediate filter (its first free input and then its first free output) into the
// sink's first free input that takes it (tried in order; the first one's failure when none
// does), with IGraphBuilder::Connect (intelligent connect), or into
// IGraphBuilder::Render when no sink is given. The intermediate alone ends the stream
// when it has no output and there is no sink. A source with a capture pin but no preview
// pin renders both PIN_CATEGORY_CAPTURE and PIN_CATEGORY_PREVIEW from a smart tee
// (CLSID_SmartTee) put behind its capture pin by whichever call comes first, so they may
// come in either order (a capture pin without video, MEDIATYPE_Video or
// MEDIATYPE_Interleaved, gets a tee only for a preview); the preview answers
// VFW_S_NOPREVIEWPIN. The tee's outputs are
// found by pin category, else by position (capture first, preview second). When no tee
// can be made, the capture pin is rendered directly and the preview fails with the tee's
// creation result (such as REGDB_E_CLASSNOTREG); a capture pin connected to something
// other than a tee gives E_FAIL for the preview. E_FAIL when a pin is missing; the
// graph's result when a connection fails (what was connected before the failure stays
// connected). E_UNEXPECTED without a graph.
//
// SetOutputFileName(type, file, mux, sink): MEDIASUBTYPE_Avi makes an AVI mux
// (CLSID_AviDest) followed by a file writer (CLSID_FileWriter), MEDIASUBTYPE_Asf an ASF
// writer (CLSID_WMAsfWriter); any other type is the class of a multiplexer, followed by
// a file writer unless it takes the file name itself (IFileSinkFilter). The writer gets
// the file name, the filters join the graph, and the first filter (the one to render
// streams into) and the writer's IFileSinkFilter are handed out. A class that cannot be
// created fails the call with its creation result and nothing stays in the graph.
//
// ControlStream, AllocCapFile and CopyCaptureFile answer E_NOTIMPL: no filter here
// offers stream control, and capture files are written by the file writer as they come.
//
// Any thread may call. The graph reference is guarded by the builder's mutex, which is
// never held while the graph or a filter is called.
#pragma once

#include "dshow/Strmif.h"

namespace kinetra {

// The creation function of the built-in class.
HRESULT CreateCaptureGraphBuilder(REFIID riid, void** ppv);

}  // namespace kinetra
