// The DVD subpicture mixer (CLSID_DvdSubpictureMixer): an in-place video transform with a
// second input. "Input" takes decoded video (RGB24, RGB32 or YUY2, as the renderer behind
// it agrees), "Output" passes the same pictures on, "SubPicture" takes the navigator's
// subpicture stream (MEDIASUBTYPE_DVD_SUBPICTURE: units that may span several samples,
// the first carrying the unit's time). Each picture gets the unit being displayed at its
// time drawn over it: a unit shows from its start command to its stop command or until
// the next unit starts; a unit that is not forced shows only while the navigator says
// subpictures are on. Inside the highlight's area the selected button's colours replace
// the unit's. The colour table, the highlight and the display state come from the
// navigator through IDvdSubpictureSink on the subpicture pin. While the video rests on a
// still picture, a change of any of these is shown at once: the last picture received is
// drawn again with the change and delivered untimed.
//
// Threads and locks: the video arrives on the decoder's streaming thread under the
// receive lock; the subpicture pin's Receive and the sink's calls come on the navigator's
// delivery thread of that stream and take the receive lock only to show a change on a
// still picture. FMixLock (a leaf) guards the units, the colours, the highlight and the
// display state; the last picture is used only under the receive lock.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/BaseClass/TransInPlace.h"
#include "filters/DvdSubpicture.h"

namespace kinetra::filters {

class TDvdSubpictureMixer;

class TSubpictureInputPin final : public TBCBaseInputPin, public IDvdSubpictureSink {
 public:
  TBC_DELEGATING_UNKNOWN
  TSubpictureInputPin(TDvdSubpictureMixer* mixer, HRESULT* hr);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // Navigator's delivery thread: collects the unit's bytes and hands each whole unit on.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // IDvdSubpictureSink
  HRESULT SetPalette(const DWORD* entries) override;
  HRESULT SetHighlight(const DvdHighlight* highlight) override;
  HRESULT SetDisplay(BOOL shown, BOOL still) override;

 private:
  TDvdSubpictureMixer* const FMixer;
  std::vector<uint8_t> FUnit;      // the unit being collected (navigator's thread)
  REFERENCE_TIME FUnitTime = -1;   // its time stamp (-1: none)
};

class TDvdSubpictureMixer final : public TBCTransInPlaceFilter {
 public:
  TDvdSubpictureMixer(TBCClassFactory* factory, IUnknown* controller);
  ~TDvdSubpictureMixer() override;

  int GetPinCount() override { return 3; }
  TBCBasePin* GetPin(int index) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override;
  using TBCTransInPlaceFilter::SetMediaType;
  HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT StopStreaming() override;
  // Decoder's streaming thread, receive lock held.
  HRESULT TransformInPlace(IMediaSample* sample) override;

  // Subpicture pin (navigator's thread). A whole unit with its time stamp (-1: none).
  void AddUnit(const uint8_t* data, size_t size, REFERENCE_TIME time);
  void DropUnits();
  void SetPalette(const DWORD* entries);
  void SetHighlight(const DvdHighlight& highlight);
  void SetDisplay(bool shown, bool still);

 private:
  struct Shown {
    REFERENCE_TIME start, stop;  // stop < 0: until the next unit
    DvdSubpictureUnit unit;
    std::array<DvdPixelColour, 4> colours;
  };
  // Receive lock held: draws what shows at `time` (-1: the newest unit) over the picture.
  void Compose(const DvdPicture& picture, REFERENCE_TIME time);
  // Takes the receive lock: delivers the last picture again with the present drawing when
  // the video rests on a still.
  void ShowChange();

  std::unique_ptr<TSubpictureInputPin> FSubpicture;

  std::mutex FMixLock;
  std::deque<Shown> FUnits;
  std::array<DWORD, 16> FPalette{};
  DvdHighlight FHighlight{};
  bool FShown = false, FStill = false;

  // The input's layout (receive lock, or the filter lock while connecting).
  bool FHaveFormat = false;
  TMixPixels FPixels = TMixPixels::Rgb32;
  LONG FWidth = 0, FHeight = 0;
  bool FBottomUp = false;
  size_t FStride = 0;
  // The last picture as it arrived, before drawing (receive lock).
  std::vector<BYTE> FLastPicture;
  REFERENCE_TIME FLastTime = -1;
};

}  // namespace kinetra::filters
