/*
 * Implements the base of a renderer filter: its input pin takes samples, holds each one until it
 * is due, and has the descendant draw it. Receive runs on the upstream thread: PrepareReceive
 * stores and schedules the sample, WaitForRenderTime blocks until the clock or a release event
 * fires, and Render draws. Stop and BeginFlush open the release event and then wait for that
 * thread to leave. FFilterLock is taken before FSampleLock where both are needed; the second
 * guards the one pending sample and the streaming and end-of-stream flags. The end of the stream
 * is held back until the last sample's stop time and then reported as EC_COMPLETE.
 */
#include "Kinetra/BaseClass/Renderer.h"

#include <algorithm>
#include <cmath>

#include "Kinetra/BaseClass/BCAssert.h"
#include "dshow/Evcode.h"
#include "win32/MMSystem.h"

using kinetra::TBCAutoLock;

namespace {

// Wait slices of the upstream thread; the wait itself has no overall limit.
constexpr DWORD kRenderWaitSlice = 10000;
// End of stream due sooner than this is notified at once.
constexpr LONGLONG kMinTimerDelayMs = 50;
// The longest one-shot timer the platform takes; a later end of stream re-arms.
constexpr LONGLONG kMaxTimerDelayMs = 1000000;

// Folds the ASCII letters a to z; other characters compare exactly.
char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The size test comes first because std::equal, given three iterators, reads as many characters
  // from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace

// ---- TBCRendererInputPin ----------------------------------------------------------------

TBCRendererInputPin::TBCRendererInputPin(TBCBaseRenderer* renderer, HRESULT* hr, std::u16string name)
    : TBCBaseInputPin("Renderer pin", renderer, renderer->FFilterLock, hr, std::move(name)), FRenderer(renderer) {}

HRESULT TBCRendererInputPin::QueryId(LPWSTR* id) { return AMGetWideString(u"In", id); }

HRESULT TBCRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  return FRenderer->CheckMediaType(mediaType);
}

HRESULT TBCRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  const HRESULT hr = TBCBaseInputPin::SetMediaType(mediaType);
  // The renderer hears of the type after the base pin has accepted it.
  if (FAILED(hr)) return hr;
  return FRenderer->SetMediaType(mediaType);
}

HRESULT TBCRendererInputPin::CompleteConnect(IPin* receivePin) {
  // The renderer is asked first and can veto the connection before the base class completes it.
  const HRESULT hr = FRenderer->CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::CompleteConnect(receivePin);
}

HRESULT TBCRendererInputPin::BreakConnect() {
  const HRESULT hr = FRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::BreakConnect();
}

HRESULT TBCRendererInputPin::Active() { return FRenderer->Active(); }

HRESULT TBCRendererInputPin::Inactive() {
  // Clearing the mark lets the next activation report a run-time error of its own.
  FRunTimeError = false;
  return FRenderer->Inactive();
}

HRESULT TBCRendererInputPin::EndOfStream() {
  TBCAutoLock filter(FRenderer->FFilterLock);
  TBCAutoLock sample(&FRenderer->FSampleLock);
  HRESULT hr = CheckStreaming();
  // Anything but S_OK ends the call here, including the success code S_FALSE.
  if (hr != S_OK) return hr;
  hr = FRenderer->EndOfStream();
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::EndOfStream();
}

HRESULT TBCRendererInputPin::BeginFlush() {
  TBCAutoLock filter(FRenderer->FFilterLock);
  {
    TBCAutoLock sample(&FRenderer->FSampleLock);
    TBCBaseInputPin::BeginFlush();
    FRenderer->BeginFlush();
  }
  // This runs after the inner scope has released FSampleLock: it kills the timer synchronously,
  // and the timer's callback takes that lock, so holding it here could deadlock.
  return FRenderer->ResetEndOfStream();
}

HRESULT TBCRendererInputPin::EndFlush() {
  TBCAutoLock filter(FRenderer->FFilterLock);
  TBCAutoLock sample(&FRenderer->FSampleLock);
  // The renderer clears its own flush state before the base pin ends the flush.
  const HRESULT hr = FRenderer->EndFlush();
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::EndFlush();
}

HRESULT TBCRendererInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = FRenderer->Receive(sample);
  if (SUCCEEDED(hr)) return hr;
  TBCAutoLock filter(FRenderer->FFilterLock);
  // A failure that comes from stopping, flushing or an abort already signalled is no news for the
  // graph. FRunTimeError limits the report to one until the pin goes inactive.
  if (!IsStopped() && !FFlushing && !FRenderer->FAbortSignal && !FRunTimeError) {
    FRenderer->NotifyEvent(EC_ERRORABORT, hr, 0);
    {
      TBCAutoLock lock(&FRenderer->FSampleLock);
      // The aborted stream is also reported as complete, unless that was already done, so that a
      // graph waiting for this renderer can finish.
      if (FRenderer->FStreaming && !FRenderer->FEndOfStreamSent) FRenderer->NotifyEndOfStream();
    }
    FRunTimeError = true;
  }
  return hr;
}

// ---- TBCBaseRenderer --------------------------------------------------------------------

TBCBaseRenderer::TBCBaseRenderer(REFCLSID rendererClass, std::string name, IUnknown* unk, HRESULT*)
    : TBCBaseFilter(std::move(name), unk, new TBCCritSec, rendererClass), FFilterLock(FLock.get()) {
  // A new filter is stopped with no transition pending, so GetState need not wait.
  Ready();
}

TBCBaseRenderer::~TBCBaseRenderer() {
  // The timer goes first, since its callback works on this object; the pass-through goes before
  // the pin it was built on.
  ResetEndOfStreamTimer();
  StopStreaming();
  ClearPendingSample();
  if (TBCRendererPosPassThru* passThru = FSeekPassThru.exchange(nullptr)) passThru->NonDelegatingRelease();
  FInPin.reset();
  if (FQualitySink) FQualitySink->Release();
}

HRESULT TBCBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) return GetMediaPositionInterface(riid, ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseRenderer::CreateSeekPassThru() {
  // The lock is recursive, and GetPin below takes it again.
  TBCAutoLock lock(&FCreationLock);
  if (FSeekPassThru) return S_OK;
  TBCBasePin* pin = GetPin(0);
  if (!pin) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  // The pass-through is aggregated into the filter's outermost object, so its interfaces share the
  // filter's identity.
  IUnknown* outer = FOwner ? FOwner : NonDelegatingUnknown();
  auto* passThru = new TBCRendererPosPassThru("Renderer TBCPosPassThru", outer, &hr, static_cast<IPin*>(pin));
  if (FAILED(hr)) {
    delete passThru;
    return E_NOINTERFACE;
  }
  // The reference is counted on the pass-through itself. A delegating AddRef would go to the outer
  // object and make the filter keep itself alive.
  passThru->NonDelegatingAddRef();
  // Published once it is complete, because the streaming methods read this pointer without
  // FCreationLock.
  FSeekPassThru = passThru;
  return S_OK;
}

HRESULT TBCBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (const HRESULT hr = CreateSeekPassThru(); FAILED(hr)) return hr;
  return FSeekPassThru.load()->NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME TBCBaseRenderer::StreamPosition(REFERENCE_TIME sampleTime) const {
  // At the normal rate the time needs no scaling (and stays exact beyond a double's 53 bits).
  const double rate = FInPin->FRate;
  if (rate == 1.0) return FInPin->FStart + sampleTime;
  // With rate 2.0 and a start of 50000000, sample time 10000000 maps to position 70000000.
  return FInPin->FStart + static_cast<REFERENCE_TIME>(std::llround(static_cast<double>(sampleTime) * rate));
}

void TBCBaseRenderer::RegisterMediaTime(IMediaSample* sample) {
  TBCRendererPosPassThru* passThru = FSeekPassThru;
  if (!passThru) return;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return;
  // Another success code than S_OK means the sample carries no stop time, so it is given the
  // shortest length of one unit.
  if (hr != S_OK) stop = start + 1;
  passThru->RegisterMediaTime(StreamPosition(start), StreamPosition(stop));
}

void TBCBaseRenderer::ResetMediaTime() {
  if (TBCRendererPosPassThru* passThru = FSeekPassThru) passThru->ResetMediaTime();
}

void TBCBaseRenderer::EndOfStreamReached() {
  if (TBCRendererPosPassThru* passThru = FSeekPassThru) passThru->MarkEndOfStream();
}

TBCBasePin* TBCBaseRenderer::GetPin(int index) {
  if (index != 0) return nullptr;
  TBCAutoLock lock(&FCreationLock);
  if (!FInPin) {
    HRESULT hr = S_OK;
    auto pin = std::make_unique<TBCRendererInputPin>(this, &hr, u"In");
    // On failure FInPin stays null, and the next call tries again.
    if (FAILED(hr)) return nullptr;
    FInPin = std::move(pin);
  }
  return FInPin.get();
}

HRESULT TBCBaseRenderer::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  if (!SameTextIgnoringCase(id, u"In")) return VFW_E_NOT_FOUND;
  TBCBasePin* found = GetPin(0);
  if (!found) return E_OUTOFMEMORY;
  found->AddRef();
  *pin = static_cast<IPin*>(found);
  return S_OK;
}

// ---- State ------------------------------------------------------------------------------

void TBCBaseRenderer::CommitAllocator() {
  if (FInPin && FInPin->FAllocator) FInPin->FAllocator->Commit();
}

HRESULT TBCBaseRenderer::CompleteStateChange(FILTER_STATE oldState) {
  // The change is complete when no data can be expected or a sample is already held. Coming from
  // stopped, a fresh sample is needed; until Receive or EndOfStream calls Ready, S_FALSE tells the
  // caller to wait.
  if (!FInPin->IsConnected() || IsEndOfStream() || (HaveCurrentSample() && oldState != State_Stopped)) {
    Ready();
    return S_OK;
  }
  NotReady();
  return S_FALSE;
}

HRESULT TBCBaseRenderer::Stop() {
  TBCAutoLock lock(FFilterLock);
  if (FState == State_Stopped) return S_OK;
  // This makes sure the pin object exists before FInPin is used.
  GetPin(0);
  if (!FInPin->IsConnected()) {
    FState = State_Stopped;
    return S_OK;
  }
  TBCBaseFilter::Stop();
  // Decommitting makes an upstream thread that is blocked waiting for a buffer return.
  if (FInPin->FAllocator) FInPin->FAllocator->Decommit();
  SetRepaintStatus(true);
  StopStreaming();
  SourceThreadCanWait(false);
  ResetEndOfStream();
  CancelNotification();
  Ready();
  // This wait must follow SourceThreadCanWait(false): the upstream thread may be asleep until its
  // sample's time, and without the release event it could stay there.
  WaitForReceiveToComplete();
  FAbortSignal = false;
  return S_OK;
}

HRESULT TBCBaseRenderer::Pause() {
  TBCAutoLock lock(FFilterLock);
  const FILTER_STATE oldState = FState;
  // A repeated pause changes nothing but tells anew whether the first one has completed.
  if (oldState == State_Paused) return CompleteStateChange(State_Paused);
  GetPin(0);
  if (!FInPin->IsConnected()) {
    FState = State_Paused;
    return CompleteStateChange(State_Paused);
  }
  const HRESULT hr = TBCBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  SetRepaintStatus(true);
  StopStreaming();
  SourceThreadCanWait(true);
  CancelNotification();
  // The timer goes but FEndOfStreamSeen stays, so a later Run sends the end of stream again
  // through StartStreaming.
  ResetEndOfStreamTimer();
  CommitAllocator();
  if (oldState == State_Stopped) {
    FAbortSignal = false;
    // A sample left from before the stop would make PrepareReceive refuse the first new one.
    ClearPendingSample();
  }
  return CompleteStateChange(oldState);
}

HRESULT TBCBaseRenderer::Run(REFERENCE_TIME startTime) {
  TBCAutoLock lock(FFilterLock);
  const FILTER_STATE oldState = FState;
  if (oldState == State_Running) return S_OK;
  GetPin(0);
  if (!FInPin->IsConnected()) {
    // An unconnected renderer gets no data, so it reports completion at once instead of holding up
    // the graph.
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    FState = State_Running;
    return S_OK;
  }
  Ready();
  const HRESULT hr = TBCBaseFilter::Run(startTime);
  if (FAILED(hr)) return hr;
  // The pause on the way from stopped waited for data; running does not.
  Ready();
  SourceThreadCanWait(true);
  SetRepaintStatus(false);
  // Old advises are cancelled before StartStreaming makes a new one, which this call would
  // otherwise remove.
  CancelNotification();
  CommitAllocator();
  if (oldState == State_Stopped) {
    FAbortSignal = false;
    ClearPendingSample();
  }
  return StartStreaming();
}

HRESULT TBCBaseRenderer::GetState(DWORD timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  const bool ready = FStateReadyEvent.WaitMsg(timeout);
  *state = FState;
  return ready ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

void TBCBaseRenderer::SourceThreadCanWait(bool canWait) {
  // The event works in reverse: set, it releases the upstream thread from its wait; reset, it lets
  // the thread sleep.
  if (canWait)
    FSourceWaitEvent.Reset();
  else
    FSourceWaitEvent.SetEv();
}

void TBCBaseRenderer::SetInsideReceive(bool inside) {
  // Sequentially consistent with the waiter's flag: either the waiter sees the thread out,
  // or this sees the waiter and wakes it. Without a waiter no event call is made.
  FInsideReceive = inside;
  if (!inside && FReceiveWaiter) FReceiveIdle.SetEv();
}

void TBCBaseRenderer::WaitForReceiveToComplete() {
  // The upstream thread enters Receive only under FFilterLock, which the caller holds, so
  // once it has left it stays out, and waiters come one at a time.
  if (!FInsideReceive) return;
  // The reset comes before the flag goes up. A wake-up follows the flag, so it cannot be wiped
  // out; the second test of FInsideReceive covers a thread that left before it saw the flag.
  FReceiveIdle.Reset();
  FReceiveWaiter = true;
  if (FInsideReceive) FReceiveIdle.WaitMsg(INFINITE);
  FReceiveWaiter = false;
}

// ---- Streaming --------------------------------------------------------------------------

HRESULT TBCBaseRenderer::GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A sample without times is drawn as soon as it arrives, and so is one in a graph without a
  // clock.
  if (FAILED(sample->GetTime(start, stop))) return S_OK;
  if (*stop < *start) return VFW_E_START_TIME_AFTER_END;
  if (!FClock) return S_OK;
  return ShouldDrawSampleNow(sample, *start, stop);
}

// S_FALSE means wait for the start time. An override can return S_OK to draw at once, or a failure
// to drop the sample.
HRESULT TBCBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME, REFERENCE_TIME*) { return S_FALSE; }

bool TBCBaseRenderer::ScheduleSample(IMediaSample* sample) {
  if (!sample) return false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT hr = GetSampleTimes(sample, &start, &stop);
  // False means that the sample should not be drawn or could not be scheduled; PrepareReceive then
  // rejects it.
  if (FAILED(hr)) return false;
  // Due now: the mark alone lets WaitForRenderTime go on without touching the event.
  FDrawNow = hr == S_OK;
  if (hr == S_OK) return true;
  DWORD_PTR cookie = 0;
  // Marked before the advise, since the clock may set the event before AdviseTime returns. With
  // FStart 1000000000 and start 400000, the event is due at clock time 1000400000.
  FRenderTimeEventArmed = true;
  if (FAILED(FClock->AdviseTime(FStart, start, reinterpret_cast<HEVENT>(FRenderTimeEvent.Handle()), &cookie))) return false;
  FClockCookie = cookie;
  return true;
}

HRESULT TBCBaseRenderer::CancelNotification() {
  // The exchange gives the cookie to one caller, so an advise is not cancelled twice.
  const DWORD_PTR cookie = FClockCookie.exchange(0);
  if (cookie != 0 && FClock) FClock->Unadvise(cookie);
  FDrawNow = false;
  // The event is reset after the Unadvise; the other way round, an advise firing in between would
  // leave it set for the next sample.
  if (FRenderTimeEventArmed.exchange(false)) FRenderTimeEvent.Reset();
  return cookie != 0 ? S_OK : S_FALSE;
}

void TBCBaseRenderer::SignalRenderTime() {
  // The mark tells CancelNotification that the event needs a reset, as after a clock advise.
  FRenderTimeEventArmed = true;
  FRenderTimeEvent.SetEv();
}

void TBCBaseRenderer::ClearPendingSample() {
  TBCAutoLock lock(&FSampleLock);
  if (FPendingSample) {
    FPendingSample->Release();
    FPendingSample = nullptr;
  }
}

bool TBCBaseRenderer::HaveCurrentSample() {
  TBCAutoLock lock(&FSampleLock);
  return FPendingSample != nullptr;
}

IMediaSample* TBCBaseRenderer::GetCurrentSample() {
  TBCAutoLock lock(&FSampleLock);
  // The caller owns this reference. Taking it under the lock keeps ClearPendingSample from
  // releasing the sample in between.
  if (FPendingSample) FPendingSample->AddRef();
  return FPendingSample;
}

bool TBCBaseRenderer::IsStreaming() {
  TBCAutoLock lock(&FSampleLock);
  return FStreaming;
}

bool TBCBaseRenderer::IsEndOfStream() {
  TBCAutoLock lock(&FSampleLock);
  return FEndOfStreamSeen;
}

bool TBCBaseRenderer::EndOfStreamTimerSet() {
  TBCAutoLock lock(&FSampleLock);
  return FEndOfStreamTimerId != 0;
}

HRESULT TBCBaseRenderer::PrepareReceive(IMediaSample* sample) {
  TBCAutoLock filter(FFilterLock);
  // On S_OK the mark stays set and the caller must clear it; the other returns clear it here. A
  // path that forgets this would leave WaitForReceiveToComplete waiting forever.
  SetInsideReceive(true);
  HRESULT hr = FInPin->InheritedReceive(sample);
  if (hr != S_OK) {
    // The check's own answer: S_FALSE while flushing stays a success, so that upstream
    // goes on after a seek; stopped and run-time errors keep their codes.
    SetInsideReceive(false);
    return hr;
  }
  const AM_SAMPLE2_PROPERTIES* props = FInPin->SampleProps();
  // A sample can bring a new format, which has to be in force before the sample is scheduled or
  // drawn.
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
    hr = FInPin->SetMediaType(props->pMediaType);
    if (FAILED(hr)) {
      SetInsideReceive(false);
      return hr;
    }
  }
  TBCAutoLock lock(&FSampleLock);
  // There is room for one pending sample, and nothing may follow the end of the stream. Ready
  // frees anyone waiting for a pause that this sample will not complete.
  if (FPendingSample || FEndOfStreamSeen || FAbortSignal) {
    Ready();
    SetInsideReceive(false);
    return E_UNEXPECTED;
  }
  RegisterMediaTime(sample);
  // While paused, the sample is kept without an advise; StartStreaming schedules it when the
  // filter runs.
  if (!FStreaming || ScheduleSample(sample)) {
    // Remembered as the stream's end, in case this turns out to be the last sample.
    FEndOfStreamTime = props->tStop;
    sample->AddRef();
    FPendingSample = sample;
    if (!FStreaming) SetRepaintStatus(true);
    return S_OK;
  }
  SetInsideReceive(false);
  // Receive turns this code into S_OK: a dropped sample must not stop the upstream filter.
  return VFW_E_SAMPLE_REJECTED;
}

bool TBCBaseRenderer::ReceiveWithoutWait(IMediaSample* sample, HRESULT* result) {
  TBCAutoLock filter(FFilterLock);
  TBCAutoLock lock(&FSampleLock);
  // False sends Receive on the ordinary path. True means the sample has been dealt with and
  // *result holds the answer, a failure included.
  if (FState != State_Running || !FStreaming || FClock) return false;
  // The steps below take both locks again, recursively: one taking of each per sample.
  const HRESULT hr = PrepareReceive(sample);
  *result = hr == VFW_E_SAMPLE_REJECTED ? S_OK : hr;
  if (hr != S_OK) return true;
  // Without a clock a sample is due at once: nothing is waited for.
  WaitForRenderTime();
  PrepareRender();
  ComPtr<IMediaSample> pending;
  // Attach takes over the reference held by FPendingSample, which is released when this scope
  // ends.
  pending.Attach(FPendingSample);
  FPendingSample = nullptr;
  Render(pending.Get());
  FinishRender();
  SetInsideReceive(false);
  return true;
}

void TBCBaseRenderer::FinishRender() {
  // An end of stream that arrived while this sample was pending was merely noted by EndOfStream;
  // it is sent now that the sample is done.
  if (FEndOfStreamSeen) SendEndOfStream();
  // Leftover marks are cleared, as an event still set would end the next sample's wait too early.
  // The test saves the call when there is nothing to clear.
  if (FClockCookie != 0 || FDrawNow || FRenderTimeEventArmed) CancelNotification();
}

HRESULT TBCBaseRenderer::Receive(IMediaSample* sample) {
  HRESULT hr = S_OK;
  if (ReceiveWithoutWait(sample, &hr)) return hr;
  hr = PrepareReceive(sample);
  if (hr != S_OK) return hr == VFW_E_SAMPLE_REJECTED ? S_OK : hr;

  if (FState == State_Paused) {
    // This sample completes the pause.
    PrepareRender();
    SetInsideReceive(false);
    {
      TBCAutoLock filter(FFilterLock);
      // Both locks were free for a moment, so a Stop may have come in between; state and sample
      // are checked again before use.
      if (FState == State_Stopped) return S_OK;
      TBCAutoLock lock(&FSampleLock);
      // A flush that came and went while the locks were free took the sample: nothing
      // would end the wait for its time.
      if (FPendingSample != sample) return S_OK;
      SetInsideReceive(true);
      OnReceiveFirstSample(sample);
    }
    Ready();
  }

  hr = WaitForRenderTime();
  if (FAILED(hr)) {
    SetInsideReceive(false);
    // A stop or flush ended the wait, which is no error for the upstream filter.
    return S_OK;
  }

  PrepareRender();
  // The mark must be cleared before FFilterLock is taken: Stop and BeginFlush hold that lock while
  // they wait for this thread to leave, and each side would wait for the other.
  SetInsideReceive(false);
  TBCAutoLock filter(FFilterLock);
  if (FState == State_Stopped) return S_OK;
  TBCAutoLock lock(&FSampleLock);
  ComPtr<IMediaSample> pending;
  pending.Attach(FPendingSample);
  FPendingSample = nullptr;
  // A flush may have taken the sample in the meantime; Render does nothing with a null one.
  Render(pending.Get());
  FinishRender();
  return S_OK;
}

HRESULT TBCBaseRenderer::WaitForRenderTime() {
  OnWaitStart();
  // A release (Stop, flush) clears the mark through CancelNotification, so a taken mark
  // means the sample was due with nothing to wait for.
  if (FDrawNow.exchange(false)) {
    OnWaitEnd();
    return S_OK;
  }
  // The release event stands first because the wait reports the lowest signalled index: when both
  // are set, the stop or flush wins and the sample is not drawn.
  const HANDLE handles[2] = {FSourceWaitEvent.Handle(), FRenderTimeEvent.Handle()};
  DWORD result;
  do {
    result = WaitForMultipleObjects(2, handles, FALSE, kRenderWaitSlice);
  } while (result == WAIT_TIMEOUT);
  OnWaitEnd();
  if (result == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
  SignalTimerFired();
  return S_OK;
}

HRESULT TBCBaseRenderer::Render(IMediaSample* sample) {
  // A sample is not drawn after streaming has stopped, even if its wait ended normally.
  if (!sample || !FStreaming) return S_FALSE;
  OnRenderStart(sample);
  RenderSampleData(sample);
  OnRenderEnd(sample);
  return S_OK;
}

HRESULT TBCBaseRenderer::StartStreaming() {
  TBCAutoLock lock(&FSampleLock);
  if (FStreaming) return S_OK;
  FStreaming = true;
  timeBeginPeriod(1);
  OnStartStreaming();
  // With no sample at hand there may still be an end of stream to report, seen while paused.
  if (!FPendingSample) return SendEndOfStream();
  // The upstream thread may already wait for this sample on the event: wake it either way.
  if (!ScheduleSample(FPendingSample) || FDrawNow) SignalRenderTime();
  return S_OK;
}

HRESULT TBCBaseRenderer::StopStreaming() {
  TBCAutoLock lock(&FSampleLock);
  // Cleared even when not streaming, so that the next run reports its completion again.
  FEndOfStreamSent = false;
  if (FStreaming) {
    FStreaming = false;
    OnStopStreaming();
    // Pairs with the timeBeginPeriod in StartStreaming; FStreaming keeps the two calls balanced.
    timeEndPeriod(1);
  }
  return S_OK;
}

// ---- End of stream ----------------------------------------------------------------------

HRESULT TBCBaseRenderer::EndOfStream() {
  if (FState == State_Stopped) return S_OK;
  TBCAutoLock lock(&FSampleLock);
  FEndOfStreamSeen = true;
  // The pending sample is drawn first; FinishRender then sends the end of stream.
  if (FPendingSample) return S_OK;
  // No more data will come, so a pause waiting for a sample is complete.
  Ready();
  if (FStreaming) SendEndOfStream();
  return S_OK;
}

HRESULT TBCBaseRenderer::SendEndOfStream() {
  TBCAutoLock lock(&FSampleLock);
  // Returns when there is nothing to send, it was already sent, or a timer is already running for
  // it.
  if (!FEndOfStreamSeen || FEndOfStreamSent || FEndOfStreamTimerId != 0) return S_OK;
  if (!FClock) return NotifyEndOfStream();
  REFERENCE_TIME now = 0;
  FClock->GetTime(&now);
  // With FStart 1000000000, end time 20000000 and clock time 1005000000, 1500 ms remain and a
  // timer is set; at 1019700000 only 30 ms remain and the notice goes out at once.
  const LONGLONG delay = (FStart + FEndOfStreamTime - now) / 10000;
  if (delay < kMinTimerDelayMs) return NotifyEndOfStream();
  // A delay of 2500000 ms takes three timers, of 1000000, 1000000 and about 500000 ms, as the
  // callback calls this method again each time.
  const UINT timer = timeSetEvent(static_cast<UINT>(std::min(delay, kMaxTimerDelayMs)), 10, &EndOfStreamTimerProc,
                                  reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
  // Without a timer the notice is sent early rather than not at all.
  if (timer == 0) return NotifyEndOfStream();
  // Stored under FSampleLock, which the callback also takes, so a timer that fires at once still
  // finds its id here.
  FEndOfStreamTimerId = timer;
  return S_OK;
}

void TBCBaseRenderer::EndOfStreamTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<TBCBaseRenderer*>(user)->TimerCallback(timerId);
}

void TBCBaseRenderer::TimerCallback(UINT timerId) {
  TBCAutoLock lock(&FSampleLock);
  // A callback whose timer was cancelled or replaced no longer finds its id and does nothing.
  if (FEndOfStreamTimerId == 0 || FEndOfStreamTimerId != timerId) return;
  // Cleared first, because SendEndOfStream returns without action while an id is set.
  FEndOfStreamTimerId = 0;
  SendEndOfStream();
}

HRESULT TBCBaseRenderer::NotifyEndOfStream() {
  TBCAutoLock lock(&FSampleLock);
  // While paused nothing is sent; StartStreaming comes back to it.
  if (!FStreaming) return S_OK;
  FEndOfStreamTimerId = 0;
  EndOfStreamReached();
  FEndOfStreamSent = true;
  return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void TBCBaseRenderer::ResetEndOfStreamTimer() {
  // The callback may be starting a follow-up timer while this runs: take ids until none
  // is left, killing each without FSampleLock held.
  for (;;) {
    UINT timer;
    {
      TBCAutoLock lock(&FSampleLock);
      timer = FEndOfStreamTimerId;
      FEndOfStreamTimerId = 0;
    }
    if (timer == 0) return;
    // The kill waits for a running callback, which needs FSampleLock to finish; hence the inner
    // scope above.
    timeKillEvent(timer);
  }
}

HRESULT TBCBaseRenderer::ResetEndOfStream() {
  ResetEndOfStreamTimer();
  TBCAutoLock lock(&FSampleLock);
  FEndOfStreamSeen = false;
  FEndOfStreamSent = false;
  FEndOfStreamTime = 0;
  return S_OK;
}

// ---- Pin hooks --------------------------------------------------------------------------

HRESULT TBCBaseRenderer::BeginFlush() {
  // A flush discards the sample that completed the pause, so the pause is open again until new
  // data arrives.
  if (FState == State_Paused) NotReady();
  SourceThreadCanWait(false);
  CancelNotification();
  ClearPendingSample();
  // Last, after the release event has been set; the upstream thread then leaves its wait and
  // clears its mark without needing a lock.
  WaitForReceiveToComplete();
  return S_OK;
}

HRESULT TBCBaseRenderer::EndFlush() {
  ResetMediaTime();
  CancelNotification();
  // The release event stays set for the whole flush and is reset here, so a late arrival cannot
  // fall asleep in between.
  SourceThreadCanWait(true);
  return S_OK;
}

HRESULT TBCBaseRenderer::CompleteConnect(IPin*) {
  // The pass-through records the positions from the first sample on, also for a graph that
  // asks for one only after the end.
  CreateSeekPassThru();
  FAbortSignal = false;
  // A pin connected while the filter runs gets no call of Run, so streaming starts here.
  if (GetRealState() == State_Running) {
    const HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    SetRepaintStatus(false);
  } else {
    SetRepaintStatus(true);
  }
  return S_OK;
}

HRESULT TBCBaseRenderer::BreakConnect() {
  {
    // The quality sink has its own lock and is given up before the checks, even when the
    // disconnection is then refused.
    std::lock_guard<std::mutex> lock(FQualitySinkLock);
    if (FQualitySink) FQualitySink->Release();
    FQualitySink = nullptr;
  }
  if (!FInPin->IsConnected()) return S_FALSE;
  // Outside the stopped state, a connection can be broken only if the pin allows reconnection
  // while active.
  if (FState != State_Stopped && !FInPin->FCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  SetRepaintStatus(false);
  ResetEndOfStream();
  ClearPendingSample();
  FAbortSignal = false;
  if (FState == State_Running) StopStreaming();
  return S_OK;
}

HRESULT TBCBaseRenderer::Inactive() {
  ResetMediaTime();
  ClearPendingSample();
  return S_OK;
}

// ---- Notifications ----------------------------------------------------------------------

void TBCBaseRenderer::SetRepaintStatus(bool repaint) {
  TBCAutoLock lock(&FSampleLock);
  FRepaintStatus = repaint;
}

void TBCBaseRenderer::SendRepaint() {
  TBCAutoLock lock(&FSampleLock);
  if (!FAbortSignal && FInPin && FInPin->IsConnected() && !FInPin->IsFlushing() && !FEndOfStreamSeen &&
      FRepaintStatus) {
    NotifyEvent(EC_REPAINT, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(FInPin.get())), 0);
    // One request is enough: further ones are held back until SetRepaintStatus allows them again.
    FRepaintStatus = false;
  }
}

void TBCBaseRenderer::SendNotifyWindow(IPin* pin, HWND wnd) {
  ComPtr<IMediaEventSink> sink;
  // The window is announced to the given pin if it has an event sink, and to this filter's own
  // event path in either case.
  if (pin && SUCCEEDED(Query<IMediaEventSink>(pin, std::addressof(sink))) && sink)
    sink->Notify(EC_NOTIFY_WINDOW, reinterpret_cast<LONG_PTR>(wnd), 0);
  NotifyEvent(EC_NOTIFY_WINDOW, reinterpret_cast<LONG_PTR>(wnd), 0);
}

bool TBCBaseRenderer::OnDisplayChange() {
  TBCAutoLock lock(&FSampleLock);
  if (!FInPin || !FInPin->IsConnected()) return false;
  NotifyEvent(EC_DISPLAY_CHANGED, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(FInPin.get())), 0);
  // From now on PrepareReceive refuses samples and the pin does not report that as an error; Stop,
  // a fresh start from stopped, or a new connection clears the flag.
  FAbortSignal = true;
  ClearPendingSample();
  return true;
}

// ---- TBCRenderedInputPin ----------------------------------------------------------------

TBCRenderedInputPin::TBCRenderedInputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock,
                                         HRESULT* hr, std::u16string name)
    : TBCBaseInputPin(std::move(objectName), filter, lock, hr, std::move(name)) {}

HRESULT TBCRenderedInputPin::Active() {
  FAtEndOfStream = false;
  FCompleteNotified = false;
  return TBCBaseInputPin::Active();
}

HRESULT TBCRenderedInputPin::Run(REFERENCE_TIME) {
  // Each run reports completion anew, including for an end of stream that arrived while paused.
  FCompleteNotified = false;
  if (FAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

HRESULT TBCRenderedInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // A second end of stream in the same activation is ignored, and the base check's answer is
  // passed on.
  if (hr != S_OK || FAtEndOfStream) return hr;
  FAtEndOfStream = true;
  FILTER_STATE state = State_Stopped;
  // A timeout of 0 asks for the current state without waiting for a transition to finish.
  BCAssert(SUCCEEDED(FFilter->GetState(0, &state)));
  if (state == State_Running) DoCompleteHandling();
  return S_OK;
}

HRESULT TBCRenderedInputPin::EndFlush() {
  TBCAutoLock lock(FLock);
  // Data may follow a flush, so the earlier end of stream no longer counts.
  FAtEndOfStream = false;
  FCompleteNotified = false;
  return TBCBaseInputPin::EndFlush();
}

void TBCRenderedInputPin::DoCompleteHandling() {
  BCAssert(FAtEndOfStream);
  if (FCompleteNotified) return;
  // Set before the event goes out, so a repeated call does not send a second EC_COMPLETE.
  FCompleteNotified = true;
  FFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}
