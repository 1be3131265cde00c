// The seeking pass-through object (CLSID_SeekingPassThru), a built-in class that may be
// created aggregated. After ISeekingPassThru::Init(renderer, pin) it answers
// IMediaSeeking and IMediaPosition (with its IDispatch side from the media control type
// library) by forwarding every call to the same interface of the pin connected to `pin`:
// VFW_E_NOT_CONNECTED while that pin is not connected, E_NOTIMPL when its peer lacks the
// interface, E_UNEXPECTED before Init. A zero rate is E_INVALIDARG.
//
// Initialised as a renderer's pass-through it also answers ISeekingPassThruMediaTime,
// through which the renderer registers the time stamps of the sample it presents; the
// current position (IMediaSeeking::GetCurrentPosition) is then the registered start,
// converted to the upstream's time format, and after EndOfStream the upstream's stop
// position.
//
// The pin is not referenced (its references would be its filter's, which owns the pass-
// through): it must outlive the object. An aggregated object also counts the references
// handed out on its interfaces on itself, so that it outlives its owner's own reference
// while a caller still holds one of its interfaces.
//
// Threads: any thread; the time stamps have their own lock, which is never held while a
// call goes upstream.
#pragma once

#include "dshow/Strmif.h"

struct ISeekingPassThruMediaTime : IUnknown {
  // Streaming thread: the stamps of the sample about to be presented; the sample's GetTime
  // failure (VFW_E_SAMPLE_TIME_NOT_SET) is returned and nothing changes.
  virtual HRESULT RegisterMediaTime(IMediaSample* sample) = 0;
  virtual HRESULT RegisterMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  // Forgets the stamps (the renderer became inactive or flushed).
  virtual HRESULT ResetMediaTime() = 0;
  // The stream ended: the current position becomes the upstream stop position. E_FAIL
  // while no stamps are registered.
  virtual HRESULT EndOfStream() = 0;
};
KINETRA_INTERFACE_IID(ISeekingPassThruMediaTime, "{F13AA359-385B-40A8-9114-D043B6DDCE04}");
