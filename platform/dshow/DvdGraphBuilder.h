// The DVD graph builder (CLSID_DvdGraphBuilder, built in): IDvdGraphBuilder over a filter
// graph manager that it creates (CoCreateInstance(CLSID_FilterGraph)) the first time one
// is needed, and reaches only through IGraphBuilder.
//
// RenderDvdVideoVolume(path, flags, status) puts the DVD navigator (CLSID_DVDNavigator)
// into the graph, gives it the volume and renders each of its output pins with the
// graph's intelligent connect (decoders, then the default renderers; with
// AM_DVD_VMR9_ONLY the video goes into a mixing renderer placed first). When the volume
// has subpictures, the decoded video passes through the subpicture mixer
// (CLSID_DvdSubpictureMixer) on its way to the renderer and the navigator's subpicture
// pin is connected to the mixer; without the mixer the video is rendered directly and
// the subpicture stream counts as failed. The path is a
// folder holding VIDEO_TS or VIDEO_TS itself; null or empty takes the first DVD drive
// that exists (/dev/dvd, /dev/sr0 .. /dev/sr3). Results:
//   S_OK      every stream rendered;
//   S_FALSE   the volume plays but some streams did not render: status counts the
//             navigator's pins (iNumStreams) and those that failed, with their kinds in
//             dwFailedStreamsFlag (AM_DVD_STREAM_VIDEO/AUDIO/SUBPIC);
//   VFW_E_DVD_INVALID_DISC   no DVD-Video volume at the path (status.bDvdVolInvalid) or no
//             drive found (status.bDvdVolUnknown);
//   VFW_E_DVD_RENDERFAIL     the video stream did not render;
//   VFW_E_DVD_DECNOTENOUGH   AM_DVD_HWDEC_ONLY (decoding is in software here);
//   E_INVALIDARG             flags outside AM_DVD_MASK or the EVR choices (no EVR here);
//   VFW_E_DVD_GRAPHNOTREADY  the volume was rendered before;
//   the creation result when the graph or the navigator cannot be made.
// A failure removes what the call put into the graph, unless AM_DVD_DO_NOT_CLEAR. No
// line-21 data comes from the decoders here: bNoLine21In is always set; hrVPEStatus is
// S_OK (there is no video port).
//
// GetDvdInterface(riid): the navigator's interfaces (IDvdControl2, IDvdInfo2 ...), then
// those of the video renderer the navigator's video stream reaches (IVideoWindow,
// IBasicVideo, the mixing renderer's controls). E_NOINTERFACE when neither has it, or
// nothing was rendered yet.
//
// Any thread may call. The builder's fields are guarded by its mutex, which is held
// across a rendering (the graph is not called back into the builder).
#pragma once

#include "dshow/DvdIf.h"

namespace kinetra {

// The creation function of the built-in class.
HRESULT CreateDvdGraphBuilder(REFIID riid, void** ppv);

}  // namespace kinetra
