// Seeking over the graph's renderers, and the interfaces passed to one filter.
//
// IMediaSeeking goes to every renderer that exposes it (dshow/FilterGraph.h says which
// filters count): capabilities are what all of them can do, durations and stop positions
// the longest, positions and rates are set on all. The current position, in a graph with
// a clock, is the position of the last seek plus the stream time (the clock while
// running, the time kept while paused, 0 while stopped: a run starts there), at most the
// stop position, and the stop position once every renderer stands at its end; without a
// clock it is the first renderer's answer (a renderer reports the stream position of its
// sample and the stop position at its end), else the reckoned one. A seek
// while running pauses the filters, seeks and runs them again from stream time 0; a seek
// while paused starts the stream time again at 0. Every seek re-arms the completion
// count. IMediaPosition is IMediaSeeking in seconds. The renderers are called without
// the graph lock (FilterGraph.h); seeks hold the state lock.
//
// IBasicAudio, IBasicVideo2, IVideoWindow and IVideoFrameStep go to the first filter, in
// the order added, that exposes the interface; E_NOINTERFACE when none does.
#include <algorithm>
#include <cmath>

#include "dshow/FilterGraph.h"
#include "dshow/GraphPins.h"

namespace kinetra {
namespace {

// Media time counts units of 100 ns, so 2.5 seconds become 25,000,000.
constexpr double kUnitsPerSecond = 1e7;

}  // namespace

// Gathers counted references under the graph lock and returns them, so that callers can talk to
// the renderers after the lock is released while the objects stay alive. Renderers without
// IMediaSeeking are left out, so the list can be empty even when the graph has renderers.
std::vector<ComPtr<IMediaSeeking>> FilterGraph::Seekers() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<ComPtr<IMediaSeeking>> seekers;
  for (const ComPtr<IBaseFilter>& r : Renderers()) {
    ComPtr<IMediaSeeking> s;
    if (SUCCEEDED(Query(r.Get(), std::addressof(s))) && s) seekers.push_back(std::move(s));
  }
  return seekers;
}

// Reads filters_ without locking, so the caller must hold lock_; the returned reference may then
// be used after the lock is gone.
template <class I>
ComPtr<I> FilterGraph::FirstWith() {
  for (const Entry& e : filters_) {
    ComPtr<I> p;
    if (SUCCEEDED(Query(e.filter.Get(), std::addressof(p))) && p) return p;
  }
  return nullptr;
}

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  const auto seekers = Seekers();
  if (seekers.empty()) {
    *capabilities = 0;
    return E_NOTIMPL;
  }
  // Starts with every bit set, and each renderer can only clear bits: answers of 0x7 and 0x5 leave
  // 0x5. The empty list has to be handled before this, or a graph with no seekers would claim
  // every capability.
  DWORD all = ~0u;
  for (const auto& s : seekers) {
    DWORD c = 0;
    // A renderer that fails to answer counts as able to do nothing, which brings the common set to
    // 0.
    if (FAILED(s->GetCapabilities(&c))) c = 0;
    all &= c;
  }
  *capabilities = all;
  return S_OK;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD have = 0;
  const HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  const DWORD asked = *capabilities;
  *capabilities = asked & have;
  // Asked for 0x7 with 0x5 available, the caller gets 0x5 back with S_FALSE; with no bit in common
  // it gets 0 and E_FAIL. Asking for 0 matches at once and gives S_OK.
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  const auto seekers = Seekers();
  // With no renderer to ask, media time is the one format the graph can reckon by itself.
  if (seekers.empty()) return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  for (const auto& s : seekers)
    if (s->IsFormatSupported(format) != S_OK) return S_FALSE;
  return S_OK;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

// Changes the format on all renderers or reports failure. stateLock_ is taken before lock_, the
// same order as in SetPositions and SetRate; keep it that way, since taking them the other way
// round in one place could deadlock.
HRESULT FilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  GUID old;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    old = timeFormat_;
  }
  const auto seekers = Seekers();
  if (seekers.empty() && *format != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
  for (const auto& s : seekers) {
    const HRESULT hr = s->SetTimeFormat(format);
    if (FAILED(hr)) {
      // The old format goes to every renderer, including the one that refused and those not
      // reached yet. Results are ignored, because the first error is the one to report.
      for (const auto& back : seekers) back->SetTimeFormat(&old);
      return hr;
    }
  }
  // The graph's own format follows only once every renderer has accepted the new one, so a failed
  // change leaves timeFormat_ as it was.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  timeFormat_ = *format;
  return S_OK;
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  // result also tells whether a value has been taken yet: the first successful answer is stored as
  // it is, later ones only if larger. Answers of 50 and 80 give 80, and renderers that fail are
  // passed over. If none succeeds, the caller gets 0 with E_NOTIMPL.
  HRESULT result = E_NOTIMPL;
  *duration = 0;
  for (const auto& s : Seekers()) {
    LONGLONG d;
    if (SUCCEEDED(s->GetDuration(&d))) {
      *duration = SUCCEEDED(result) ? std::max(*duration, d) : d;
      result = S_OK;
    }
  }
  return result;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  // Works as in GetDuration: the first success is stored, later ones raise it, and failures don't
  // count.
  HRESULT result = E_NOTIMPL;
  *stop = 0;
  for (const auto& s : Seekers()) {
    LONGLONG v;
    if (SUCCEEDED(s->GetStopPosition(&v))) {
      *stop = SUCCEEDED(result) ? std::max(*stop, v) : v;
      result = S_OK;
    }
  }
  return result;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  const auto seekers = Seekers();
  // Every renderer's answer: the first one's, and whether all of them stand at the end.
  LONGLONG stop = 0;
  // Without a stop position there is no end to compare with, so allEnded starts out false and
  // stays so.
  const bool haveStop = !seekers.empty() && SUCCEEDED(GetStopPosition(&stop));
  bool answered = false, allEnded = haveStop;
  LONGLONG first = 0;
  for (const auto& s : seekers) {
    LONGLONG p = 0;
    if (FAILED(s->GetCurrentPosition(&p))) {
      // A renderer that can't say where it is can't be taken to stand at its end. The first
      // position then comes from the next renderer that answers.
      allEnded = false;
      continue;
    }
    if (!answered) first = p;
    answered = true;
    // One renderer short of the common stop position is enough to keep the graph from counting as
    // ended. As that stop is the longest of all, a renderer with a shorter stream holds this false
    // if it reports its own, earlier end.
    if (p < stop) allEnded = false;
  }
  LONGLONG reckoned;
  bool clocked;
  {
    // The renderers have been asked by now, so lock_ covers only the graph's own fields and is not
    // held during calls into filters.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The reckoned position is in media time and would be wrong in another format, so only a
    // renderer's answer will do there.
    if (timeFormat_ != TIME_FORMAT_MEDIA_TIME && !answered) return E_NOTIMPL;
    clocked = timeFormat_ == TIME_FORMAT_MEDIA_TIME && clock_;
    REFERENCE_TIME streamTime = pausedStreamTime_;
    // start_ may still lie ahead of the clock; the lower bound of 0 keeps the position from
    // falling before startPosition_ until the clock gets there.
    if (state_ == State_Running && clock_) streamTime = std::max<REFERENCE_TIME>(0, ClockTime() - start_);
    // Comes last so that it overrides whatever pausedStreamTime_ still holds.
    if (state_ == State_Stopped) streamTime = 0;
    // Stream time is scaled by the rate and added to the last seek's target: from 30,000,000 (3
    // s), after 20,000,000 (2 s) at rate 1.5, the position is 60,000,000 (6 s).
    reckoned = startPosition_ + static_cast<LONGLONG>(std::llround(static_cast<double>(streamTime) * rate_));
  }
  if (clocked) {
    // With a clock the position is the stream time's: it moves on with the clock and
    // stays within the segment; at the end of every stream it is the stop position.
    // Stopped, it is where the next run starts.
    *current = allEnded ? stop : haveStop ? std::min(reckoned, stop) : reckoned;
  } else {
    // Without one (run as fast as the filters go) it is what the renderers have reached.
    *current = answered ? first : reckoned;
  }
  LONGLONG duration;
  // The duration caps both the clocked and the unclocked answer. If no renderer knows it, the
  // position stays uncapped. This asks the renderers again, so it runs after lock_ is released.
  if (!seekers.empty() && SUCCEEDED(GetDuration(&duration))) *current = std::min(*current, duration);
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  GUID to, from;
  {
    // A null format stands for the graph's current one. Both are copied under the lock, so the
    // comparison and the renderer calls below use the same pair.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    to = targetFormat ? *targetFormat : timeFormat_;
    from = sourceFormat ? *sourceFormat : timeFormat_;
  }
  // Equal formats need no renderer, so this succeeds in a graph that has none.
  if (to == from) {
    *target = source;
    return S_OK;
  }
  for (const auto& s : Seekers())
    if (SUCCEEDED(s->ConvertTimeFormat(target, &to, source, &from))) return S_OK;
  return E_NOTIMPL;
}

// Seeks all renderers and then moves the graph's own time base to match. A seek of the current
// position on a running graph goes through pause, seek, new base and run, in that order; a change
// of the stop position alone touches neither the state nor the base.
HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  // The flags hold a positioning kind in the masked bits and modifiers such as
  // AM_SEEKING_ReturnTime outside them, so only the masked part tells whether a position is to be
  // set.
  const DWORD currentPositioning = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopPositioning = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((currentPositioning && !current) || (stopPositioning && !stop)) return E_POINTER;
  // A deferred call works on its own copies of the times, so values returned into them would reach
  // nobody; the return flag is taken out.
  constexpr DWORD noReturn = ~static_cast<DWORD>(AM_SEEKING_ReturnTime);
  // The times are captured by value because the caller's pointers may be gone when the call is
  // carried out. S_FALSE then tells the caller that the seek has been put off, and its times are
  // left unchanged.
  if (DeferredFromStreamingCall([this, c = current ? *current : 0, e = stop ? *stop : 0, currentFlags,
                                 stopFlags]() mutable {
        SetPositions(&c, currentFlags & noReturn, &e, stopFlags & noReturn);
      }))
    return S_FALSE;
  // Held to the end of the method, so that no other holder of stateLock_ can change the state
  // between the pause and the new run.
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  const auto seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  FILTER_STATE was;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    was = state_;
  }
  // A running graph is paused for the seek and runs again from stream time 0.
  if (currentPositioning && was == State_Running) {
    for (const ComPtr<IBaseFilter>& f : StateOrder()) f->Pause();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state_ = State_Paused;
  }
  HRESULT result = S_OK;
  bool first = true;
  for (const auto& s : seekers) {
    // Every renderer gets the caller's values; the times it returns come from the first.
    LONGLONG c = current ? *current : 0, e = stop ? *stop : 0;
    // c and e are fresh copies for each renderer, since a renderer may write to them. Passing the
    // caller's variables would hand the second renderer what the first one returned, and a
    // relative offset would be spoiled.
    const HRESULT hr = s->SetPositions(current ? &c : nullptr, currentFlags, stop ? &e : nullptr, stopFlags);
    if (SUCCEEDED(hr) && first) {
      if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = c;
      if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = e;
      first = false;
    }
    // A failure doesn't end the loop: the remaining renderers are still sought, and the first
    // error is kept for the return value. Nothing is rolled back here, unlike in SetRate.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (currentPositioning) {
    LONGLONG position = 0;
    // An absolute seek has its target in *current, or the time the first successful renderer
    // returned there if that was asked for. For the other kinds the target depends on where the
    // renderers stood, so the first one that answers is asked.
    if (currentPositioning == AM_SEEKING_AbsolutePositioning)
      position = *current;
    else
      for (const auto& s : seekers)
        if (SUCCEEDED(s->GetCurrentPosition(&position))) break;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      // With the kept stream time at 0, GetCurrentPosition reckons exactly this position while the
      // graph stays paused.
      startPosition_ = position;
      pausedStreamTime_ = 0;
      // Armed before RunLocked, so that the filters start again with a fresh count. A stopped
      // graph is left alone.
      if (was != State_Stopped) ArmCompletion();
    }
    // Tests the state saved at the start, because state_ now says paused. The run is tried even if
    // a renderer failed to seek, and its own error is reported only when the seek had none.
    if (was == State_Running) {
      const HRESULT hr = RunLocked(nullptr, 0);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  HRESULT hr = S_OK;
  // Either pointer may be null, and with both null the result is S_OK. If the current position
  // can't be had, the stop position is not asked for.
  if (current) hr = GetCurrentPosition(current);
  if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  // The range is that of the first renderer that answers; ranges are not combined.
  for (const auto& s : Seekers())
    if (SUCCEEDED(s->GetAvailable(earliest, latest))) return S_OK;
  return E_NOTIMPL;
}

HRESULT FilterGraph::SetRate(double rate) {
  // A rate of 0 would hold the reckoned position still, and infinity or NaN would make it
  // meaningless. Negative rates pass here and are left to the renderers to accept or refuse.
  if (rate == 0.0 || !std::isfinite(rate)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  const auto seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  double old;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    old = rate_;
  }
  for (const auto& s : seekers) {
    const HRESULT hr = s->SetRate(rate);
    if (FAILED(hr)) {
      // One refusal sets every renderer back to the old rate, so that they don't play at different
      // speeds; rate_ has not been changed yet.
      for (const auto& back : seekers) back->SetRate(old);
      return hr;
    }
  }
  // The position reckoned from the stream time goes on from where it stands.
  LONGLONG now = 0;
  // Must come before rate_ changes, because GetCurrentPosition multiplies the whole stream time by
  // it.
  const bool reckoned = SUCCEEDED(GetCurrentPosition(&now));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Makes the present position the new base, so the new rate applies only from here on. After 10 s
  // at rate 1 from position 0, a change to 2 sets the base to 10 s; 3 s later the position is 16
  // s. With the old base it would jump to 26 s.
  if (reckoned && state_ == State_Running && clock_) {
    startPosition_ = now;
    pausedStreamTime_ = 0;
    start_ = ClockTime();
  }
  rate_ = rate;
  return S_OK;
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  // The first renderer that answers decides; the graph's stored rate is the fallback, so this
  // succeeds without seekers too.
  for (const auto& s : Seekers())
    if (SUCCEEDED(s->GetRate(rate))) return S_OK;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  *rate = rate_;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  // The largest preroll wins, counted from 0, so a negative answer can't lower it.
  HRESULT result = E_NOTIMPL;
  for (const auto& s : Seekers()) {
    LONGLONG p;
    if (SUCCEEDED(s->GetPreroll(&p))) {
      *preroll = std::max(*preroll, p);
      result = S_OK;
    }
  }
  return result;
}

// ---- IMediaPosition ----------------------------------------------------------------

HRESULT FilterGraph::get_Duration(REFTIME* length) {
  if (!length) return E_POINTER;
  LONGLONG d = 0;
  // GetDuration writes 0 before asking anyone, so on failure the caller gets 0 seconds along with
  // the error code.
  const HRESULT hr = GetDuration(&d);
  *length = static_cast<double>(d) / kUnitsPerSecond;
  return hr;
}
HRESULT FilterGraph::put_CurrentPosition(REFTIME time) {
  // Rounds to the nearest unit, where a plain cast would cut off: 1.5 s gives 15,000,000. The
  // result may be S_FALSE, when SetPositions defers the seek.
  LONGLONG t = std::llround(time * kUnitsPerSecond);
  return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
HRESULT FilterGraph::get_CurrentPosition(REFTIME* time) {
  if (!time) return E_POINTER;
  LONGLONG t = 0;
  const HRESULT hr = GetCurrentPosition(&t);
  *time = static_cast<double>(t) / kUnitsPerSecond;
  return hr;
}
HRESULT FilterGraph::get_StopTime(REFTIME* time) {
  if (!time) return E_POINTER;
  LONGLONG t = 0;
  const HRESULT hr = GetStopPosition(&t);
  *time = static_cast<double>(t) / kUnitsPerSecond;
  return hr;
}
HRESULT FilterGraph::put_StopTime(REFTIME time) {
  LONGLONG t = std::llround(time * kUnitsPerSecond);
  // Without positioning bits for the current time, SetPositions accepts the null pointer and
  // doesn't pause a running graph.
  return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
HRESULT FilterGraph::get_PrerollTime(REFTIME* time) {
  if (!time) return E_POINTER;
  LONGLONG t = 0;
  const HRESULT hr = GetPreroll(&t);
  *time = static_cast<double>(t) / kUnitsPerSecond;
  return hr;
}
HRESULT FilterGraph::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
HRESULT FilterGraph::put_Rate(double rate) { return SetRate(rate); }
HRESULT FilterGraph::get_Rate(double* rate) { return GetRate(rate); }
HRESULT FilterGraph::CanSeekForward(LONG* canSeek) {
  if (!canSeek) return E_POINTER;
  DWORD c = 0;
  // The result can be ignored: c stays 0 when the call fails for lack of seekers, and the answer
  // is then "no" with S_OK. True is -1, as in OLE Automation.
  GetCapabilities(&c);
  *canSeek = (c & AM_SEEKING_CanSeekForwards) ? -1 : 0;
  return S_OK;
}
HRESULT FilterGraph::CanSeekBackward(LONG* canSeek) {
  if (!canSeek) return E_POINTER;
  DWORD c = 0;
  GetCapabilities(&c);
  *canSeek = (c & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
  return S_OK;
}

// ---- Interfaces passed to the first filter having them ------------------------------

#define KINETRA_PASS(I, Method, Params, Args)          \
  HRESULT FilterGraph::Method Params {                  \
    ComPtr<I> target;                                   \
    {                                                   \
      std::lock_guard<std::recursive_mutex> lock(lock_); \
      target = FirstWith<I>();                          \
    }                                                   \
    if (!target) return E_NOINTERFACE;                  \
    return target->Method Args;                         \
  }

// Each line becomes a method that looks its target up anew, so adding or removing filters can
// change who answers. lock_ covers only the lookup; the counted reference keeps the filter's
// interface alive during the call, which runs unlocked. Parameters and arguments stand in
// parentheses so that their commas don't split the macro's arguments.
KINETRA_PASS(IBasicAudio, put_Volume, (LONG v), (v))
KINETRA_PASS(IBasicAudio, get_Volume, (LONG * v), (v))
KINETRA_PASS(IBasicAudio, put_Balance, (LONG v), (v))
KINETRA_PASS(IBasicAudio, get_Balance, (LONG * v), (v))

KINETRA_PASS(IVideoWindow, put_Caption, (BSTR v), (v))
KINETRA_PASS(IVideoWindow, get_Caption, (BSTR * v), (v))
KINETRA_PASS(IVideoWindow, put_WindowStyle, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_WindowStyle, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_WindowStyleEx, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_WindowStyleEx, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_AutoShow, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_AutoShow, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_WindowState, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_WindowState, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_BackgroundPalette, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_BackgroundPalette, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Visible, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_Visible, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Left, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_Left, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Width, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_Width, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Top, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_Top, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Height, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_Height, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_Owner, (OAHWND v), (v))
KINETRA_PASS(IVideoWindow, get_Owner, (OAHWND * v), (v))
KINETRA_PASS(IVideoWindow, put_MessageDrain, (OAHWND v), (v))
KINETRA_PASS(IVideoWindow, get_MessageDrain, (OAHWND * v), (v))
KINETRA_PASS(IVideoWindow, get_BorderColor, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_BorderColor, (LONG v), (v))
KINETRA_PASS(IVideoWindow, get_FullScreenMode, (LONG * v), (v))
KINETRA_PASS(IVideoWindow, put_FullScreenMode, (LONG v), (v))
KINETRA_PASS(IVideoWindow, SetWindowForeground, (LONG v), (v))
KINETRA_PASS(IVideoWindow, NotifyOwnerMessage, (OAHWND w, LONG m, LONG_PTR wp, LONG_PTR lp), (w, m, wp, lp))
KINETRA_PASS(IVideoWindow, SetWindowPosition, (LONG l, LONG t, LONG w, LONG h), (l, t, w, h))
KINETRA_PASS(IVideoWindow, GetWindowPosition, (LONG * l, LONG* t, LONG* w, LONG* h), (l, t, w, h))
KINETRA_PASS(IVideoWindow, GetMinIdealImageSize, (LONG * w, LONG* h), (w, h))
KINETRA_PASS(IVideoWindow, GetMaxIdealImageSize, (LONG * w, LONG* h), (w, h))
KINETRA_PASS(IVideoWindow, GetRestorePosition, (LONG * l, LONG* t, LONG* w, LONG* h), (l, t, w, h))
KINETRA_PASS(IVideoWindow, HideCursor, (LONG v), (v))
KINETRA_PASS(IVideoWindow, IsCursorHidden, (LONG * v), (v))

KINETRA_PASS(IBasicVideo, get_AvgTimePerFrame, (REFTIME * v), (v))
KINETRA_PASS(IBasicVideo, get_BitRate, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, get_BitErrorRate, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, get_VideoWidth, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, get_VideoHeight, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_SourceLeft, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_SourceLeft, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_SourceWidth, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_SourceWidth, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_SourceTop, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_SourceTop, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_SourceHeight, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_SourceHeight, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_DestinationLeft, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_DestinationLeft, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_DestinationWidth, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_DestinationWidth, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_DestinationTop, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_DestinationTop, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, put_DestinationHeight, (LONG v), (v))
KINETRA_PASS(IBasicVideo, get_DestinationHeight, (LONG * v), (v))
KINETRA_PASS(IBasicVideo, SetSourcePosition, (LONG l, LONG t, LONG w, LONG h), (l, t, w, h))
KINETRA_PASS(IBasicVideo, GetSourcePosition, (LONG * l, LONG* t, LONG* w, LONG* h), (l, t, w, h))
KINETRA_PASS(IBasicVideo, SetDefaultSourcePosition, (), ())
KINETRA_PASS(IBasicVideo, SetDestinationPosition, (LONG l, LONG t, LONG w, LONG h), (l, t, w, h))
KINETRA_PASS(IBasicVideo, GetDestinationPosition, (LONG * l, LONG* t, LONG* w, LONG* h), (l, t, w, h))
KINETRA_PASS(IBasicVideo, SetDefaultDestinationPosition, (), ())
KINETRA_PASS(IBasicVideo, GetVideoSize, (LONG * w, LONG* h), (w, h))
KINETRA_PASS(IBasicVideo, GetVideoPaletteEntries, (LONG s, LONG n, LONG* r, LONG* p), (s, n, r, p))
KINETRA_PASS(IBasicVideo, GetCurrentImage, (LONG * size, LONG* image), (size, image))
KINETRA_PASS(IBasicVideo, IsUsingDefaultSource, (), ())
KINETRA_PASS(IBasicVideo, IsUsingDefaultDestination, (), ())
KINETRA_PASS(IBasicVideo2, GetPreferredAspectRatio, (LONG * x, LONG* y), (x, y))

KINETRA_PASS(IVideoFrameStep, Step, (DWORD frames, IUnknown* object), (frames, object))
KINETRA_PASS(IVideoFrameStep, CanStep, (LONG multiple, IUnknown* object), (multiple, object))
KINETRA_PASS(IVideoFrameStep, CancelStep, (), ())

#undef KINETRA_PASS

}  // namespace kinetra
