// Seeking pass-through: a filter that does not seek by itself answers IMediaPosition and
// IMediaSeeking by forwarding every call to the same interface of the pin connected to
// one of its own pins. TBCRendererPosPassThru also knows the time stamps of the sample a
// renderer presents, and reports the start of that sample as the current position, and
// the stop position once the stream has ended. CreatePosPassThru makes the platform's
// own pass-through object instead.
//
// Lifetime. The forward pin is not referenced: it is the creating filter's own pin, and a
// pin's references are its filter's, so holding one would keep the filter alive for
// ever. The pin must outlive the pass-through. An aggregated pass-through (the usual
// case: its owner is the filter) counts every reference handed out on its interfaces on
// itself as well as on its owner, so a caller still holding IMediaSeeking keeps it alive
// after the owner has released its own reference (a renderer leaving its graph).
//
// Threads: the graph's threads call the seeking methods while the renderer's streaming
// thread registers times; FTimeStampLock makes each update and each read of the stamps
// atomic. No lock of the pass-through is held while a call goes upstream.
#pragma once

#include "Kinetra/BaseClass/AutoObjects.h"
#include "dshow/Strmif.h"

class TBCPosPassThru : public TBCMediaPosition, public IMediaSeeking {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return TBCUnknown::QueryInterface(riid, ppv); }
  // Aggregated: the owner's count and this object's own (see Lifetime above).
  ULONG AddRef() override;
  ULONG Release() override;

  // pin must not be null (a broken invariant otherwise); hr is not written.
  TBCPosPassThru(std::string name, IUnknown* unk, HRESULT* hr, IPin* pin);

  // IMediaPosition, IMediaSeeking and IDispatch are answered by the object itself.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The connected pin's interface; E_NOTIMPL when the pin is not connected or its peer
  // lacks the interface.
  HRESULT GetPeer(IMediaPosition** position);
  HRESULT GetPeerSeeking(IMediaSeeking** seeking);
  // The media time of what is being presented: E_FAIL here (not known).
  virtual HRESULT GetMediaTime(LONGLONG* startTime, LONGLONG* stopTime);
  HRESULT ForceRefresh() { return S_OK; }

  // IMediaPosition: forwarded (E_NOTIMPL without a peer); put_Rate(0) is E_INVALIDARG.
  HRESULT get_Duration(REFTIME* length) override;
  HRESULT put_CurrentPosition(REFTIME time) override;
  HRESULT get_CurrentPosition(REFTIME* time) override;
  HRESULT get_StopTime(REFTIME* time) override;
  HRESULT put_StopTime(REFTIME time) override;
  HRESULT get_PrerollTime(REFTIME* time) override;
  HRESULT put_PrerollTime(REFTIME time) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* rate) override;
  HRESULT CanSeekForward(LONG* canSeek) override;
  HRESULT CanSeekBackward(LONG* canSeek) override;

  // IMediaSeeking: forwarded (E_NOTIMPL without a peer); SetRate(0) is E_INVALIDARG;
  // GetCurrentPosition answers from GetMediaTime when that succeeds.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  IPin* const FForwardPin;

 private:
  template <class F>
  HRESULT ViaPosition(F call);
  template <class F>
  HRESULT ViaSeeking(F call);
};

class TBCRendererPosPassThru : public TBCPosPassThru {
 public:
  TBCRendererPosPassThru(std::string name, IUnknown* unk, HRESULT* hr, IPin* pin);

  // Streaming thread. Stores the sample's time stamps; the sample's GetTime failure
  // (VFW_E_SAMPLE_TIME_NOT_SET) is returned and nothing changes. sample must not be null.
  HRESULT RegisterMediaTime(IMediaSample* sample);
  HRESULT RegisterMediaTime(LONGLONG startTime, LONGLONG endTime);
  // E_FAIL while no time is registered; else the stamps converted from reference time to
  // the upstream's current time format.
  HRESULT GetMediaTime(LONGLONG* startTime, LONGLONG* endTime) override;
  HRESULT ResetMediaTime();
  // End of stream: both stamps become the upstream stop position. E_FAIL while no time is
  // registered.
  HRESULT EOS();
  // Streaming thread, end of stream, for callers that hold locks a seek may need: nothing
  // is asked upstream here. From now on GetMediaTime answers the upstream stop position
  // (asked on the reader's thread), or the last registered stop when upstream has none
  // or an open one; the next registration or reset ends this.
  void MarkEndOfStream();

 private:
  TBCCritSec FTimeStampLock;
  LONGLONG FSampleStart = 0;
  LONGLONG FSampleStop = 0;
  bool FNoMediaTime = true;
  bool FAtEnd = false;
};

// Creates the platform's seeking pass-through aggregated into agg (or alone when agg is
// null), initialised for pin, and hands out its IUnknown.
HRESULT CreatePosPassThru(IUnknown* agg, bool renderer, IPin* pin, IUnknown** passThru);
