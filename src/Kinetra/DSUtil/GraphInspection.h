// Graph inspection: renderers by media type, pins by direction and index, the output pin
// of a stream upstream of a pin, frame stepping and seeking, a duration as text, a class's
// server file and object identity.
//
// Threads: any thread; nothing is locked here, and a graph that changes during a walk is
// seen as it is at each step. Platform failures come back as result codes; only the
// preconditions of IsEqualObject raise EAssertionFailed.
#pragma once

#include <string>

#include "dshow/Strmif.h"

// The first renderer of the graph (a filter with one input and no output pin) whose
// connection has the major type. *filter is null unless found. E_NOINTERFACE for a null
// graph, E_POINTER for a null major type or filter location; the first failure of the
// enumeration, of counting a filter's pins or of reading a renderer's connection (an
// unconnected renderer: VFW_E_NOT_CONNECTED) ends the search with that code. A success
// with *filter null when no renderer matched.
HRESULT FindRenderer(IGraphBuilder* graph, const GUID* majorType, IBaseFilter** filter);
HRESULT FindAudioRenderer(IGraphBuilder* graph, IBaseFilter** filter);
HRESULT FindVideoRenderer(IGraphBuilder* graph, IBaseFilter** filter);

// Input and output pins of a filter (a pin whose direction cannot be read counts as an
// input). E_POINTER for a missing argument; the enumerator's failure; else the last
// direction query's code (the enumerator's when there are no pins).
HRESULT CountFilterPins(IBaseFilter* filter, ULONG* inputs, ULONG* outputs);
// All pins of a filter; the enumerator's code.
HRESULT CountTotalFilterPins(IBaseFilter* filter, ULONG* count);

// The pin of that direction with zero-based index n among the filter's pins of that
// direction. E_POINTER for a null filter or pin location, the enumerator's failure, E_FAIL
// when there are not that many; *pin is null unless S_OK.
HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, LONG n, IPin** pin);
ComPtr<IPin> GetInPin(IBaseFilter* filter, LONG n);
ComPtr<IPin> GetOutPin(IBaseFilter* filter, LONG n);

// Walks upstream from the filter owning inputPin: in each filter, output pins whose first
// offered media type has the major type count down streamNumber, and the one that brings
// it to 0 is the result (S_OK); the peer of the filter's last input pin leads to the next
// filter. S_FALSE when a filter has no pin enumerator, E_FAIL when the walk ends upstream
// without a result, E_POINTER for a null pin or pin location. An output pin that offers no
// media type is passed over.
HRESULT FindOtherSplitterPin(IPin* inputPin, const GUID& majorType, LONG streamNumber, IPin** pin);

// Seeks to the next frame: in frame time format, the current frame + 1; when the source
// cannot seek by frames, to the middle of the given frame at framesPerSecond (reference
// time nearest(frame * 10^7 / fps) + nearest(5 * 10^6 / fps), halves to even). The time
// format in use before the call is in use again after it. E_POINTER for a null seeking
// interface, E_INVALIDARG for a frame rate that is not a positive finite number when it
// is needed; else the code of the failing step or of SetPositions.
HRESULT SeekNextFrame(IMediaSeeking* seeking, double framesPerSecond, LONG frame);
// True when the graph can step video frames (IVideoFrameStep::CanStep(0, null) is S_OK).
bool CanFrameStep(IGraphBuilder* graph);

// The duration as "<minutes>m:<seconds>.<milliseconds>s", the milliseconds with three
// digits (61005 ms: "1m:1.005s"); the time format in use before is restored. *text is
// "<00:00.000>" when a call fails after the arguments were checked. E_NOINTERFACE for a
// null seeking interface or one without media time, E_POINTER for a null text location,
// else the failing call's code (a failed GetDuration leaves media time selected).
HRESULT GetFileDurationString(IMediaSeeking* seeking, std::u16string* text);

// The registered in-process server file of a class: the default value of the key
// InprocServer32 of the class under HKLM Software\Classes\CLSID (empty when that value is
// missing); "<Unknown>" when the key does not exist.
void ShowFilenameByCLSID(REFCLSID clsid, std::u16string* fileName);

// True when a and b are the same COM object (compared through IUnknown). Unless a == b,
// both must be non-null and answer IUnknown (EAssertionFailed otherwise).
bool IsEqualObject(IUnknown* a, IUnknown* b);
