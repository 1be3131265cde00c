/*
 * Answers questions about a built filter graph: its renderers, pins and splitter outputs, seeking
 * and duration, the module behind a class id and COM identity. The searches share one pattern: an
 * enumerator delivers one item at a time into a pointer local to the loop, so rejected items are
 * released at once and only the match is detached to the caller. FindRenderer builds on the pin
 * helpers CountFilterPins and GetPin, while the splitter search walks upstream from filter to
 * filter.
 */
#include "Kinetra/DSUtil/GraphInspection.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Uuids.h"
#include "vcl/SysUtils.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

// Takes a filter with exactly one input and no output as a renderer and compares the type of its
// connection with majorType. A step that fails ends the search with its code. When the filters run
// out without a match the result is still a success code, so callers must test *filter as well.
HRESULT FindRenderer(IGraphBuilder* graph, const GUID* majorType, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (!graph) return E_NOINTERFACE;
  if (!majorType) return E_POINTER;
  ComPtr<IEnumFilters> filters;
  HRESULT hr = graph->EnumFilters(&filters);
  if (FAILED(hr) || !filters) return FAILED(hr) ? hr : E_FAIL;
  hr = filters->Reset();
  for (;;) {
    ComPtr<IBaseFilter> candidate;
    if (filters->Next(1, &candidate, nullptr) != S_OK) break;
    ULONG inputs = 0, outputs = 0;
    hr = CountFilterPins(candidate.Get(), &inputs, &outputs);
    if (FAILED(hr)) break;
    if (inputs != 1 || outputs != 0) continue;
    ComPtr<IPin> input;
    hr = GetPin(candidate.Get(), PINDIR_INPUT, 0, &input);
    if (FAILED(hr)) break;
    AM_MEDIA_TYPE mt{};
    hr = input->ConnectionMediaType(&mt);
    if (FAILED(hr)) break;
    const bool match = mt.majortype == *majorType;
    // ConnectionMediaType allocates the format block inside mt, so it is freed before either
    // outcome of the comparison.
    UtilFreeMediaType(&mt);
    if (match) {
      *filter = candidate.Detach();
      break;
    }
  }
  return hr;
}

HRESULT FindAudioRenderer(IGraphBuilder* graph, IBaseFilter** filter) {
  return FindRenderer(graph, &MEDIATYPE_Audio, filter);
}

HRESULT FindVideoRenderer(IGraphBuilder* graph, IBaseFilter** filter) {
  return FindRenderer(graph, &MEDIATYPE_Video, filter);
}

HRESULT CountFilterPins(IBaseFilter* filter, ULONG* inputs, ULONG* outputs) {
  if (!filter || !inputs || !outputs) return E_POINTER;
  *inputs = 0;
  *outputs = 0;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  pins->Reset();
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, &pin, nullptr) != S_OK) return hr;
    // Preset so that a pin that does not report a direction counts as an input.
    PIN_DIRECTION direction = PINDIR_INPUT;
    hr = pin->QueryDirection(&direction);
    ++(direction == PINDIR_OUTPUT ? *outputs : *inputs);
  }
}

HRESULT CountTotalFilterPins(IBaseFilter* filter, ULONG* count) {
  if (!filter || !count) return E_POINTER;
  *count = 0;
  ComPtr<IEnumPins> pins;
  const HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, &pin, nullptr) != S_OK) return hr;
    ++*count;
  }
}

// n counts from 0 and only among pins of the wanted direction. For pins in, out, out and output n
// = 1, the first output lowers n to 0 and the second is returned. A negative n finds nothing and
// ends in E_FAIL.
HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, LONG n, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!filter) return E_POINTER;
  ComPtr<IEnumPins> pins;
  const HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  for (;;) {
    ComPtr<IPin> candidate;
    if (pins->Next(1, &candidate, nullptr) != S_OK) return E_FAIL;
    PIN_DIRECTION dir;
    if (FAILED(candidate->QueryDirection(&dir)) || dir != direction) continue;
    if (n-- == 0) {
      *pin = candidate.Detach();
      return S_OK;
    }
  }
}

// The result code is dropped: null stands for a missing pin as well as for a failed enumeration.
ComPtr<IPin> GetInPin(IBaseFilter* filter, LONG n) {
  ComPtr<IPin> pin;
  GetPin(filter, PINDIR_INPUT, n, &pin);
  return pin;
}

ComPtr<IPin> GetOutPin(IBaseFilter* filter, LONG n) {
  ComPtr<IPin> pin;
  GetPin(filter, PINDIR_OUTPUT, n, &pin);
  return pin;
}

namespace {

// The filter that owns pin; null when the pin does not say.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> owner;
  // QueryPinInfo returns pFilter with a reference already added; Attach takes that one over
  // instead of adding another.
  if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

// The major type of the first media type the pin offers; false when it offers none.
bool FirstOfferedMajorType(IPin* pin, GUID* majorType) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt) {
    UtilDeleteMediaType(mt);
    return false;
  }
  *majorType = mt->majortype;
  // The record belongs to the caller of Next, so the major type is copied out before it is
  // deleted.
  UtilDeleteMediaType(mt);
  return true;
}

}  // namespace

// Looks for the output pin offering majorType, starting at the filter that owns inputPin and
// moving upstream. streamNumber counts from 1 and carries on across filters: with 2, one match on
// the first filter lowers it to 1 and the next match, there or further up, is returned. Callers
// should test *pin, because S_FALSE is a success code that comes without one.
HRESULT FindOtherSplitterPin(IPin* inputPin, const GUID& majorType, LONG streamNumber, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!inputPin) return E_POINTER;
  ComPtr<IBaseFilter> filter = OwnerOf(inputPin);
  while (filter) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return S_FALSE;
    ComPtr<IPin> upstream;
    for (;;) {
      ComPtr<IPin> candidate;
      if (pins->Next(1, &candidate, nullptr) != S_OK) break;
      PIN_DIRECTION dir = PINDIR_INPUT;
      candidate->QueryDirection(&dir);
      if (dir == PINDIR_INPUT) {
        // Reset for each input, so the last input enumerated decides where the walk goes next; if
        // it is unconnected, the walk ends.
        upstream = nullptr;
        candidate->ConnectedTo(&upstream);
        continue;
      }
      GUID offered;
      if (!FirstOfferedMajorType(candidate.Get(), &offered) || offered != majorType) continue;
      if (--streamNumber == 0) {
        *pin = candidate.Detach();
        return S_OK;
      }
    }
    // Moves to the filter at the other end of the connection. A null owner ends the loop and gives
    // E_FAIL.
    filter = upstream ? OwnerOf(upstream.Get()) : nullptr;
  }
  return E_FAIL;
}

namespace {

// Restores the time format that was in use when it was made, unless that is the one in
// use already.
class TimeFormatRestore {
 public:
  // Keeps a plain pointer without a reference, so the seeking interface must outlive this object.
  explicit TimeFormatRestore(IMediaSeeking* seeking) : seeking_(seeking) {
    // If the format cannot be read, known_ stays false and the destructor changes nothing.
    known_ = SUCCEEDED(seeking_->GetTimeFormat(&format_));
  }
  TimeFormatRestore(const TimeFormatRestore&) = delete;
  TimeFormatRestore& operator=(const TimeFormatRestore&) = delete;
  ~TimeFormatRestore() {
    if (known_ && seeking_->IsUsingTimeFormat(&format_) != S_OK) seeking_->SetTimeFormat(&format_);
  }

 private:
  IMediaSeeking* seeking_;
  GUID format_ = GUID_NULL;
  bool known_ = false;
};

}  // namespace

// Moves one frame on from the current position when the graph can seek by frames, and then frame
// and framesPerSecond are not used. Otherwise it computes a time from those two arguments.
HRESULT SeekNextFrame(IMediaSeeking* seeking, double framesPerSecond, LONG frame) {
  if (!seeking) return E_POINTER;
  TimeFormatRestore previous(seeking);
  LONGLONG position = 0;
  if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME))) {
    const HRESULT hr = seeking->GetCurrentPosition(&position);
    if (FAILED(hr)) return hr;
    ++position;
  } else {
    // The negated comparison also rejects NaN, and isfinite rejects infinity, so the divisions
    // below get a usable rate.
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return E_INVALIDARG;
    const double start = std::nearbyint(static_cast<double>(frame) * 10000000.0 / framesPerSecond);
    // Half a frame is added to aim at the middle of the frame, away from rounding at its edges. In
    // 100 ns units, frame 10 at 25 frames per second starts at 4000000, half a frame is 200000,
    // and the position is 4200000.
    const double half = std::nearbyint(5000000.0 / framesPerSecond);
    position = static_cast<LONGLONG>(start) + static_cast<LONGLONG>(half);
  }
  // The call finishes before previous is destroyed, so a frame number is still read as frames when
  // the seek happens.
  return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

bool CanFrameStep(IGraphBuilder* graph) {
  ComPtr<IVideoFrameStep> step;
  if (!graph || FAILED(Query(graph, std::addressof(step))) || !step) return false;
  // S_FALSE means the graph cannot step, so the test is for S_OK and not merely for success.
  return step->CanStep(0, nullptr) == S_OK;
}

// The text tells how far it got: empty without a seeking interface, the bracketed zero time when a
// later step fails, and the duration on success.
HRESULT GetFileDurationString(IMediaSeeking* seeking, std::u16string* text) {
  if (text) text->clear();
  if (!seeking) return E_NOINTERFACE;
  if (!text) return E_POINTER;
  *text = u"<00:00.000>";
  if (seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME) != S_OK) return E_NOINTERFACE;
  GUID previous;
  HRESULT hr = seeking->GetTimeFormat(&previous);
  if (FAILED(hr)) return hr;
  hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  if (FAILED(hr)) return hr;
  LONGLONG duration = 0;
  hr = seeking->GetDuration(&duration);
  if (FAILED(hr)) return hr;
  if (previous != TIME_FORMAT_MEDIA_TIME) {
    hr = seeking->SetTimeFormat(&previous);
    if (FAILED(hr)) return hr;
  }
  // Durations come in 100 ns units, so 1234560000 becomes 123456 ms and prints as 2m:3.456s.
  // Minutes are not wrapped into hours, and seconds have no leading zero.
  const auto ms = static_cast<DWORD>(duration / 10000);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%um:%u.%03us", static_cast<unsigned>(ms / 60000),
                static_cast<unsigned>((ms / 1000) % 60), static_cast<unsigned>(ms % 1000));
  *text = kinetra::Utf8ToUtf16(buffer);
  return hr;
}

// Reads the default value of the class's InprocServer32 key. The placeholder stays only when the
// key cannot be opened; a key without a usable default value gives an empty name.
void ShowFilenameByCLSID(REFCLSID clsid, std::u16string* fileName) {
  if (!fileName) return;
  *fileName = u"<Unknown>";
  const std::u16string path = u"Software\\Classes\\CLSID\\" + kinetra::GuidToWString(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  fileName->clear();
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only asks for the size in bytes, which is why it is
  // divided by the character size below.
  if (RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    // The stored bytes need not end in a NUL: read them into a buffer one character
    // longer and cut at the first NUL.
    std::vector<WCHAR> value(size / sizeof(WCHAR) + 1, u'\0');
    DWORD read = size;
    if (RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &read) ==
        ERROR_SUCCESS)
      *fileName = std::u16string(value.data());
  }
  RegCloseKey(key);
}

// COM guarantees a stable pointer only for IUnknown, so two different interface pointers can
// belong to one object. Equal pointers, two nulls included, return early; a single null breaks the
// precondition asserted next.
bool IsEqualObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  Assert(a && b);
  ComPtr<IUnknown> identityA, identityB;
  Assert(SUCCEEDED(a->QueryInterface(IID_IUnknown, identityA.AsOut())) && identityA);
  Assert(SUCCEEDED(b->QueryInterface(IID_IUnknown, identityB.AsOut())) && identityB);
  return identityA == identityB;
}
