// The sample grabber's interfaces: ISampleGrabber on the filter, ISampleGrabberCB on the
// application's callback object.
//
// Threads: the callback runs on the graph's streaming thread that delivers the sample.
// SetCallback may be called from any thread; replacing or removing the callback waits
// until a callback call in progress on another thread has returned.
#pragma once

#include "com/Variant.h"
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

// The media detector (CLSID_MediaDet): the streams of a media file, read from a private
// graph of the file's source and the filter that splits it. Each method takes the
// detector's own lock; any thread may call.
struct IMediaDet : IUnknown {
  // The source filter of the detected file, or one to detect from (its graph is private).
  virtual HRESULT get_Filter(IUnknown** filter) = 0;
  virtual HRESULT put_Filter(IUnknown* filter) = 0;
  virtual HRESULT get_OutputStreams(LONG* streams) = 0;
  virtual HRESULT get_CurrentStream(LONG* stream) = 0;
  virtual HRESULT put_CurrentStream(LONG stream) = 0;
  // The current stream's major type, as a GUID or as its text "{...}".
  virtual HRESULT get_StreamType(GUID* majorType) = 0;
  virtual HRESULT get_StreamTypeB(BSTR* majorType) = 0;
  // Seconds.
  virtual HRESULT get_StreamLength(double* seconds) = 0;
  virtual HRESULT get_Filename(BSTR* fileName) = 0;
  virtual HRESULT put_Filename(BSTR fileName) = 0;
  virtual HRESULT GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width, LONG height) = 0;
  virtual HRESULT WriteBitmapBits(double streamTime, LONG width, LONG height, BSTR fileName) = 0;
  // A deep copy of the current stream's media type; the caller frees its contents.
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetSampleGrabber(ISampleGrabber** grabber) = 0;
  // Frames per second of the current video stream.
  virtual HRESULT get_FrameRate(double* framesPerSecond) = 0;
  virtual HRESULT EnterBitmapGrabMode(double seekTime) = 0;
};
KINETRA_INTERFACE_IID(IMediaDet, "{65BD0710-24D2-4FF7-9324-ED2E5D3ABAFA}");
