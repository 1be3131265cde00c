// The sample grabber's interfaces: ISampleGrabber on the filter, ISampleGrabberCB on the
// application's callback object.
//
// Threads: the callback runs on the graph's streaming thread that delivers the sample.
// SetCallback may be called from any thread; replacing or removing the callback waits
// until a callback call in progress on another thread has returned.
#pragma once

#include "dshow/Strmif.h"

struct ISampleGrabberCB : IUnknown {
  // which = 0: the sample itself, valid during the call.
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  // which = 1: the sample's bytes, valid during the call.
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG bufferLen) = 0;
};
KINETRA_INTERFACE_IID(ISampleGrabberCB, "{0579154A-2B53-4994-B0D0-E773148EFF85}");

struct ISampleGrabber : IUnknown {
  // TRUE: after one sample the grabber passes no more and ends the stream downstream.
  virtual HRESULT SetOneShot(BOOL oneShot) = 0;
  // The types the input accepts: null GUIDs of the record are wildcards; the format
  // block is not compared. Null accepts everything.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  // A deep copy of the input's connection type (free its contents); VFW_E_NOT_CONNECTED.
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  // TRUE: keep a copy of the last sample's bytes for GetCurrentBuffer.
  virtual HRESULT SetBufferSamples(BOOL bufferThem) = 0;
  // Null buffer: *bufferSize receives the size of the kept copy. Otherwise the copy goes
  // into buffer, which holds *bufferSize bytes (E_OUTOFMEMORY when too small), and
  // *bufferSize receives the bytes copied. E_INVALIDARG without buffering,
  // VFW_E_WRONG_STATE before the first sample.
  virtual HRESULT GetCurrentBuffer(LONG* bufferSize, LONG* buffer) = 0;
  // Not supported (E_NOTIMPL), as on the platform.
  virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
  // which: 0 SampleCB, 1 BufferCB (else E_INVALIDARG); a null callback removes it.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) = 0;
};
KINETRA_INTERFACE_IID(ISampleGrabber, "{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
