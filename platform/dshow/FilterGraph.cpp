/*
 * Keeps a list of filters, joins and cuts their pins, gives them one clock and moves them together
 * between stopped, paused and running. Public state calls take stateLock_ and hand over to
 * PauseLocked(), RunLocked() or StopLocked(), which call the filters in downstream-first order on
 * a snapshot and take lock_ only around the graph's own fields. Where both locks are needed,
 * stateLock_ comes first. Edits to the filter list or to connections are made under lock_ and
 * raise version_. Events, completion tracking and deferred work are passed to events_, which calls
 * back into Repaint().
 */
#include "dshow/FilterGraph.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <set>

#include "com/Com.h"
#include "dshow/BuiltinClass.h"
#include "dshow/FilterEnumerator.h"
#include "dshow/GraphPins.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/RegKey.h"
#include "dshow/SystemClock.h"
#include "dshow/StreamingThread.h"
#include "dshow/SystemFilters.h"
#include "win32/Handle.h"
#include "win32/Synch.h"
#include "win32/SysInfo.h"
#include "win32/Unicode.h"

namespace kinetra {
namespace {

// A run starts this far after the clock's present time, so that every filter is running
// before the first sample is due.
constexpr REFERENCE_TIME kRunOffset = 10 * 10000;

// Both class ids lead to the same CreateFilterGraph, so a graph made under either one behaves
// alike and GetClassID() reports CLSID_FilterGraph for both.
const BuiltinClassRegistration graphRegistration(CLSID_FilterGraph, &BuiltinClassObject<&CreateFilterGraph>);
const BuiltinClassRegistration noThreadRegistration(CLSID_FilterGraphNoThread,
                                                    &BuiltinClassObject<&CreateFilterGraph>);

// Both values are success codes that mean the change is still under way, so callers test FAILED()
// first and then fold either one into S_FALSE.
bool IsStateIntermediate(HRESULT hr) { return hr == S_FALSE || hr == VFW_S_STATE_INTERMEDIATE; }

}  // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  if (const HRESULT registered = EnsureSystemFilters(); FAILED(registered)) return registered;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  FilterGraph* graph;
  // An exception must not cross the COM boundary, so a failure while constructing becomes an
  // HRESULT.
  try {
    graph = new FilterGraph;
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  // QueryInterface takes the caller's reference and Release() gives up the creating one, so a
  // graph that does not know riid is destroyed right here.
  const HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

FilterGraph::FilterGraph() : timeFormat_(TIME_FORMAT_MEDIA_TIME), events_([this] { Repaint(); }) {}

FilterGraph::~FilterGraph() {
  // Runs before either lock is taken: the repaint callback and a deferred Stop(), which events_
  // may hold, both point at this graph and both take stateLock_.
  events_.Shutdown();
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  // Needs stateLock_ but runs before lock_ is taken, so that filters are stopped while their
  // threads can still get into the graph's lock_.
  StopLocked();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Most recently added first, as the graph's own order goes.
  while (!filters_.empty()) RemoveFilterLocked(filters_.back().filter.Get(), true);
  cache_.clear();
  clock_ = nullptr;
  site_ = nullptr;
}

// ---- IUnknown ----------------------------------------------------------------------

HRESULT FilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // COM identity requires the same pointer for each IID_IUnknown query. With this many bases every
  // cast can give a different address, so the choice of IFilterGraph2 here must stay fixed.
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
    p = static_cast<IFilterGraph2*>(this);
  else if (riid == IID_IMediaControl || riid == IID_IDispatch)
    p = static_cast<IMediaControl*>(this);
  else if (riid == IID_IMediaFilter)
    p = static_cast<IMediaFilter*>(this);
  else if (riid == IID_IPersist || riid == IID_IPersistStream)
    p = static_cast<IPersistStream*>(this);
  else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
    p = static_cast<IMediaEventEx*>(this);
  else if (riid == IID_IMediaEventSink)
    p = static_cast<IMediaEventSink*>(this);
  else if (riid == IID_IMediaSeeking)
    p = static_cast<IMediaSeeking*>(this);
  else if (riid == IID_IMediaPosition)
    p = static_cast<IMediaPosition*>(this);
  else if (riid == IID_IBasicAudio)
    p = static_cast<IBasicAudio*>(this);
  else if (riid == IID_IBasicVideo || riid == IID_IBasicVideo2)
    p = static_cast<IBasicVideo2*>(this);
  else if (riid == IID_IVideoWindow)
    p = static_cast<IVideoWindow*>(this);
  else if (riid == IID_IVideoFrameStep)
    p = static_cast<IVideoFrameStep*>(this);
  else if (riid == IID_IGraphConfig)
    p = static_cast<IGraphConfig*>(this);
  else if (riid == IID_IGraphVersion)
    p = static_cast<IGraphVersion*>(this);
  else if (riid == IID_IObjectWithSite)
    p = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IServiceProvider)
    p = static_cast<IServiceProvider*>(this);
  if (!p) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *ppv = p;
  return S_OK;
}

ULONG FilterGraph::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FilterGraph::Release() {
  // The acquire-release order makes writes done by other threads before their own Release()
  // visible to the thread that goes on to delete the graph.
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // Filters leaving the graph may still query and release it on their way out: a
    // count far from zero keeps those calls from destroying it a second time.
    refs_.store(1u << 30, std::memory_order_relaxed);
    delete this;
  }
  return left;
}

// ---- Filters -----------------------------------------------------------------------

FilterGraph::Entry* FilterGraph::Find(IBaseFilter* filter) {
  // Tries plain pointer equality first and asks for COM identity only when that fails, as one
  // filter may be known by more than one interface pointer. The result points into filters_, so it
  // holds only under lock_ and until the list next grows or shrinks.
  for (Entry& e : filters_)
    if (e.filter.Get() == filter) return &e;
  if (!filter) return nullptr;
  for (Entry& e : filters_)
    if (IsSameObject(e.filter.Get(), filter)) return &e;
  return nullptr;
}

// The name a filter gets when none is given: its class's registered name, else "Filter".
static std::u16string DefaultName(IBaseFilter* filter) {
  ComPtr<IPersist> persist;
  CLSID clsid;
  // StringFromGUID2 writes 38 characters and a terminator, 39 in all, so 40 is enough.
  WCHAR text[40];
  std::u16string name;
  if (SUCCEEDED(Query(filter, std::addressof(persist))) && persist && SUCCEEDED(persist->GetClassID(&clsid)) &&
      StringFromGUID2(clsid, text, 40) > 0) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(text)) == ERROR_SUCCESS) key.ReadString(u"", &name);
  }
  return name.empty() ? std::u16string(u"Filter") : name;
}

// Returns the name to give the filter, or an empty string when no free one is left, which
// AddFilter() turns into VFW_E_DUPLICATE_NAME. It reads filters_, so lock_ must be held.
std::u16string FilterGraph::UniqueName(LPCWSTR name, IBaseFilter* filter) const {
  const bool given = name && *name;
  std::u16string base = given ? std::u16string(name) : DefaultName(filter);
  // Leaves room for the five characters of a suffix such as " 0001" and the terminator, so that a
  // numbered name still fits in MAX_FILTER_NAME.
  if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  auto taken = [this](const std::u16string& n) {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == n; });
  };
  // The fallback name is numbered from the start: the first nameless filter without a registered
  // class name becomes "Filter 0001". A caller who passes "Filter" gets it unchanged while it is
  // free.
  if (!taken(base) && (given || base != u"Filter")) return base;
  // Takes the lowest free number: with "Decoder" and "Decoder 0001" in the graph, another
  // "Decoder" becomes "Decoder 0002". After 9999 the search gives up.
  for (unsigned i = 1; i < 10000; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, " %04u", i);
    std::u16string candidate = base + Utf8ToUtf16(suffix);
    if (!taken(candidate)) return candidate;
  }
  return {};
}

// Callers hold lock_, which QueryVersion() takes as well to read the count.
void FilterGraph::Changed() { ++version_; }

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (Find(filter)) return E_INVALIDARG;
  const std::u16string unique = UniqueName(name, filter);
  if (unique.empty()) return VFW_E_DUPLICATE_NAME;
  // The filter joins before it is listed, so a refusal leaves the graph as it was.
  const HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
  if (FAILED(hr)) return hr;
  filters_.push_back(Entry{ComPtr<IBaseFilter>(filter), unique, 0});
  // A clock picked earlier must reach filters that come later too, because PauseLocked() does not
  // hand it out again once one has been chosen.
  if (clock_) filter->SetSyncSource(clock_.Get());
  Changed();
  Log("AddFilter '" + Utf16ToUtf8(unique) + "'");
  // A name that had to be changed is reported, as the filter now carries another one.
  return name && *name && unique != name ? VFW_S_DUPLICATE_NAME : S_OK;
}

// The caller holds lock_. The order matters: stop the filter, part its pins, take back its clock,
// tell it that it has left, and only then drop the list entry. With disconnect false the pins stay
// joined to their peers.
HRESULT FilterGraph::RemoveFilterLocked(IBaseFilter* filter, bool disconnect) {
  Entry* entry = Find(filter);
  if (!entry) return VFW_E_NOT_FOUND;
  // Keeps the filter alive to the end of the method, as erasing the entry may drop the last other
  // reference. The name is copied for the same reason: the log line comes after the erase.
  ComPtr<IBaseFilter> held = entry->filter;
  const std::string name = Utf16ToUtf8(entry->name);
  // Comes before the pins are touched, since pins commonly refuse to disconnect while their filter
  // is active.
  held->Stop();
  if (disconnect) {
    for (const ComPtr<IPin>& pin : PinsOf(held.Get())) {
      if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
        // IPin::Disconnect clears only the pin it is called on, so both ends have to be told.
        peer->Disconnect();
        pin->Disconnect();
      }
    }
  }
  events_.ForgetRenderer(held.Get());
  // A filter can itself be the reference clock, seen through another interface, so object identity
  // is compared and not the pointers. Other filters must let go of it before it leaves.
  if (clock_ && IsSameObject(clock_.Get(), held.Get())) {
    // The clock leaves with its filter; the next run chooses again.
    for (Entry& e : filters_) e.filter->SetSyncSource(nullptr);
    clock_ = nullptr;
    clockChosen_ = false;
  }
  held->SetSyncSource(nullptr);
  held->JoinFilterGraph(nullptr, nullptr);
  filters_.erase(std::find_if(filters_.begin(), filters_.end(),
                              [&](const Entry& e) { return e.filter.Get() == held.Get(); }));
  Changed();
  Log("RemoveFilter '" + name + "'");
  return S_OK;
}

// Flags of 0 mean that the filter's connections are broken as it goes.
HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) { return RemoveFilterEx(filter, 0); }

HRESULT FilterGraph::EnumFilters(IEnumFilters** out) {
  if (!out) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> snapshot;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Walks the list backwards, so filters added as A, B, C are enumerated as C, B, A. The
    // references in the snapshot keep them alive after lock_ is released.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) snapshot.push_back(it->filter);
  }
  ComPtr<IEnumFilters> e = CreateFilterEnumerator(std::move(snapshot));
  if (!e) return E_OUTOFMEMORY;
  *out = e.Detach();
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (!name) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The match is exact, including case. AddFilter() keeps names unique, so there is at most one
  // hit.
  for (const Entry& e : filters_) {
    if (e.name == name) {
      e.filter.CopyTo(filter);
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Joins exactly these two pins and never puts a filter between them. Both owners must already be
// in the graph, and the argument order counts: output first, then input.
HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ComPtr<IBaseFilter> outFilter = FilterOf(out), inFilter = FilterOf(in);
  if (!outFilter || !inFilter || !Find(outFilter.Get()) || !Find(inFilter.Get())) return VFW_E_NOT_IN_GRAPH;
  if (!DirectionIs(out, PINDIR_OUTPUT) || !DirectionIs(in, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsSameObject(outFilter.Get(), inFilter.Get())) return VFW_E_CIRCULAR_GRAPH;
  const HRESULT hr = out->Connect(in, pmt);
  Log("ConnectDirect " + Describe(out) + " -> " + Describe(in) + (SUCCEEDED(hr) ? ": connected" : ": failed"));
  if (SUCCEEDED(hr)) Changed();
  return hr;
}

// Clears this one pin only; the caller has to disconnect the other end with a call of its own.
HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const HRESULT hr = pin->Disconnect();
  if (SUCCEEDED(hr)) Changed();
  return hr;
}

HRESULT FilterGraph::Reconnect(IPin* pin) { return ReconnectEx(pin, nullptr); }

HRESULT FilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  if (!pin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return ReconnectLocked(pin, pmt);
}

// Accepts either end of a connection and joins the same two pins again, with pmt or, when that is
// null, a type the pins agree on. The caller holds lock_.
HRESULT FilterGraph::ReconnectLocked(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  ComPtr<IPin> peer = PeerOf(pin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  ComPtr<IBaseFilter> filter = FilterOf(pin);
  if (!filter || !Find(filter.Get())) return VFW_E_NOT_IN_GRAPH;
  ComPtr<IPin> out = pin, in = peer;
  // Connect is a call on the output pin, so the pair is put in that order whichever end was passed
  // in.
  if (DirectionIs(pin, PINDIR_INPUT)) std::swap(out, in);
  // The present type has to be read before the pins part, as a disconnected pin no longer has one
  // to report.
  AM_MEDIA_TYPE old{};
  const bool haveOld = SUCCEEDED(out->ConnectionMediaType(&old));
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in.Get(), pmt);
  Log("Reconnect " + Describe(out.Get()) + " -> " + Describe(in.Get()) + (SUCCEEDED(hr) ? ": connected" : ": failed"));
  // A refused type leaves the pins as they were when the old type still works.
  if (FAILED(hr) && haveOld) out->Connect(in.Get(), &old);
  // The format block inside the copied type belongs to this method and is freed whether or not the
  // old type was needed.
  if (haveOld) FreeMediaTypeContents(old);
  // Counted on failure too, since the connection was broken in any case. The result is that of the
  // requested type, so a failure code can come back with the pins joined again by the old one.
  Changed();
  return hr;
}

// ---- Clock -------------------------------------------------------------------------

HRESULT FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return ChooseDefaultClock();
}

// Takes the first filter in downstream order that offers IReferenceClock, so a clock at the
// rendering end wins over one further up. A system clock is made only when no filter has one.
HRESULT FilterGraph::ChooseDefaultClock() {
  ComPtr<IReferenceClock> chosen;
  for (const ComPtr<IBaseFilter>& f : DownstreamOrder())
    if (SUCCEEDED(Query(f.Get(), std::addressof(chosen))) && chosen) break;
  if (!chosen) {
    const HRESULT hr = CreateSystemClock(IID_IReferenceClock, chosen.AsOut());
    if (FAILED(hr)) return hr;
  }
  return UseClock(chosen.Get());
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return UseClock(clock);
}

// The caller holds lock_, and the graph must be stopped. Every filter is offered the clock even
// after one refuses it; the first failure is returned, yet the new clock is kept.
HRESULT FilterGraph::UseClock(IReferenceClock* clock) {
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT result = S_OK;
  for (Entry& e : filters_) {
    const HRESULT hr = e.filter->SetSyncSource(clock);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // The graph's first clock is no change: only replacing a clock that was in use is.
  const bool changed = clockInUse_ && clock_.Get() != clock;
  clock_ = clock;
  // A null clock counts as a choice as well: after SetSyncSource(nullptr) the next pause does not
  // pick a default, and the graph runs without a clock.
  clockChosen_ = true;
  // Stays set once any clock has been used. Setting A first sends no event, A to B sends one, and
  // so do B to null and null to C.
  clockInUse_ = clockInUse_ || clock;
  if (changed) events_.Notify(EC_CLOCK_CHANGED, 0, 0);
  return result;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  clock_.CopyTo(clock);
  return S_OK;
}

REFERENCE_TIME FilterGraph::ClockTime() const {
  REFERENCE_TIME now = 0;
  // A failing clock may have written something to now, so the result is put back to 0, the same
  // value as without a clock.
  if (clock_ && FAILED(clock_->GetTime(&now))) now = 0;
  return now;
}

// ---- States ------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraph::DownstreamOrder() const {
  // Post-order over the output connections: a filter comes after everything below it.
  std::vector<ComPtr<IBaseFilter>> order;
  // Filters are marked before their outputs are followed, which ends the recursion on a loop and
  // lists a filter fed from two sides just once.
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!seen.insert(f).second) return;
    for (const ComPtr<IPin>& pin : PinsOf(f, PINDIR_OUTPUT)) {
      ComPtr<IBaseFilter> below = FilterOf(PeerOf(pin.Get()).Get());
      if (!below) continue;
      // Going through filters_ swaps the peer's owner for the pointer stored in the list, so that
      // seen recognises it, and leaves out filters that are not in this graph.
      for (const Entry& e : filters_)
        if (IsSameObject(e.filter.Get(), below.Get())) visit(e.filter.Get());
    }
    order.emplace_back(f);
  };
  // Starting from every entry brings in unconnected filters and separate chains. A source, decoder
  // and renderer in a row come out as renderer, decoder, source, whichever was added first.
  for (const Entry& e : filters_) visit(e.filter.Get());
  return order;
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::Renderers() const {
  std::vector<ComPtr<IBaseFilter>> renderers;
  for (const Entry& e : filters_)
    if (IsRenderer(e.filter.Get())) renderers.push_back(e.filter);
  return renderers;
}

// Filters name themselves in EC_COMPLETE by their IBaseFilter pointer.
static IBaseFilter* CompletionId(IBaseFilter* renderer) {
  ComPtr<IBaseFilter> self;
  return SUCCEEDED(Query(renderer, std::addressof(self))) && self ? self.Get() : renderer;
}

// Gives events_ the renderers whose EC_COMPLETE is to be awaited. It reads filters_, so lock_ must
// be held.
void FilterGraph::ArmCompletion() {
  std::vector<IBaseFilter*> ids;
  for (const ComPtr<IBaseFilter>& r : Renderers()) ids.push_back(CompletionId(r.Get()));
  events_.ArmCompletion(ids);
}

// Tells whether data can still reach a filter: one without input pins is a source and counts as
// fed, any other needs at least one connected input whose upstream filter is fed. With the decoder
// taken out of source, decoder, renderer, the renderer's input has no peer and the answer is
// false.
bool FilterGraph::IsFed(IBaseFilter* filter, std::map<IBaseFilter*, bool>& known) const {
  if (auto it = known.find(filter); it != known.end()) return it->second;
  known[filter] = false;  // a filter met again on its own way up is in a cycle
  const std::vector<ComPtr<IPin>> inputs = PinsOf(filter, PINDIR_INPUT);
  bool fed = inputs.empty();
  for (const ComPtr<IPin>& pin : inputs) {
    if (fed) break;
    ComPtr<IBaseFilter> above = FilterOf(PeerOf(pin.Get()).Get());
    if (!above) continue;
    for (const Entry& e : filters_)
      if (IsSameObject(e.filter.Get(), above.Get()) && IsFed(e.filter.Get(), known)) fed = true;
  }
  known[filter] = fed;
  return fed;
}

// Narrows the awaited completions to renderers that still have a source above them. One map serves
// all of them, so answers about shared upstream filters are reused.
void FilterGraph::CutUnfedRenderers() {
  std::map<IBaseFilter*, bool> known;
  std::vector<IBaseFilter*> fed;
  for (const ComPtr<IBaseFilter>& r : Renderers())
    if (IsFed(r.Get(), known)) fed.push_back(CompletionId(r.Get()));
  events_.KeepRenderers(fed);
}

// The returned references keep the filters alive while the callers work through them after lock_
// is released.
std::vector<ComPtr<IBaseFilter>> FilterGraph::StateOrder() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return DownstreamOrder();
}

// The caller holds stateLock_. Filters are called outside the lock_ blocks here, and S_FALSE means
// that at least one is still on its way to paused; GetState() can wait for it.
HRESULT FilterGraph::PauseLocked() {
  FILTER_STATE from;
  bool choose;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    from = state_;
    // The default clock is picked only on the way up from stopped, as UseClock() refuses in any
    // other state.
    choose = from == State_Stopped && !clockChosen_;
    if (choose) {
      const HRESULT hr = ChooseDefaultClock();
      if (FAILED(hr)) return hr;
    }
  }
  {
    // Stream time is how far the clock has passed start_. With start_ at 3,100,000 and the clock
    // at 5,100,000, a pause keeps 2,000,000, which the next Run() takes off its start time to
    // carry on from there.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Paused before the run's start time came, the stream time is still 0.
    if (from == State_Running) pausedStreamTime_ = clock_ ? std::max<REFERENCE_TIME>(0, ClockTime() - start_) : 0;
    if (from == State_Stopped) pausedStreamTime_ = 0;
  }
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& f : StateOrder()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        Log("Pause '" + Utf16ToUtf8(FilterName(f.Get())) + "' failed");
      }
      // The graph does not stay half paused.
      StopLocked();
      return hr;
    }
    if (IsStateIntermediate(hr)) result = S_FALSE;
  }
  // state_ changes only after all filters have accepted the pause; on a failure StopLocked() has
  // already set it to stopped.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  state_ = State_Paused;
  return result;
}

// The caller holds stateLock_ and has ruled out a running graph. A given start is passed on as it
// is, and streamTimeOffset counts only when start is null.
HRESULT FilterGraph::RunLocked(const REFERENCE_TIME* start, REFERENCE_TIME streamTimeOffset) {
  FILTER_STATE from;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    from = state_;
  }
  HRESULT result = S_OK;
  // Filters go from stopped to running by way of paused, so a stopped graph is paused first. An
  // S_FALSE from that step is carried into the result.
  if (from != State_Paused) {
    result = PauseLocked();
    if (FAILED(result)) return result;
  }
  REFERENCE_TIME at;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // With the clock at 5,000,000 and 2,000,000 already played, the start is 5,000,000 + 100,000 -
    // 2,000,000 = 3,100,000. When the clock reaches 5,100,000 the stream time is 2,000,000 again,
    // just where the pause left it.
    start_ = start ? *start : clock_ ? ClockTime() + kRunOffset - streamTimeOffset : 0;
    at = start_;
    // Armed before any renderer runs, so that no completion comes too early to count;
    // the first run after a stop arms it, whether the graph was paused on the way or not.
    if (!ranSinceStop_) ArmCompletion();
    ranSinceStop_ = true;
  }
  // All filters get the same start time, however long the calls before theirs took.
  for (const ComPtr<IBaseFilter>& f : StateOrder()) {
    const HRESULT hr = f->Run(at);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
    if (IsStateIntermediate(hr)) result = S_FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  state_ = State_Running;
  return result;
}

// The caller holds stateLock_. Each filter is told to stop even when an earlier one failed, and
// the graph counts as stopped afterwards in any case; the first failure is only reported.
HRESULT FilterGraph::StopLocked() {
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& f : StateOrder()) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  {
    // Taken after the filters have stopped: a Stop() may wait for a streaming thread, and that
    // thread could itself be waiting for lock_.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state_ = State_Stopped;
    pausedStreamTime_ = 0;
    ranSinceStop_ = false;
  }
  events_.DisarmCompletion();
  return result;
}

HRESULT FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  FILTER_STATE now;
  REFERENCE_TIME kept;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    now = state_;
    kept = pausedStreamTime_;
  }
  if (now == State_Running) return S_OK;
  // The kept stream time applies only when resuming from a pause; from stopped, playback begins at
  // stream time 0.
  return RunLocked(nullptr, now == State_Paused ? kept : 0);
}

HRESULT FilterGraph::Run(REFERENCE_TIME start) {
  // A start time of 0 asks for a start as soon as possible and not for clock time 0, so the graph
  // works out the time itself.
  if (start == 0) return Run();
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ == State_Running) return S_OK;
  }
  return RunLocked(&start, 0);
}

HRESULT FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ == State_Paused) return S_OK;
  }
  return PauseLocked();
}

// Stopping a filter usually waits for its streaming thread to end, so a stop made on such a thread
// would wait for itself. The work is queued with events_ instead, and true tells the caller to
// return at once.
bool FilterGraph::DeferredFromStreamingCall(std::function<void()> work) {
  if (!InStreamingCall()) return false;
  events_.Defer(std::move(work));
  return true;
}

HRESULT FilterGraph::Stop() {
  // S_FALSE says that the stop has been queued and the graph may still be running when this
  // returns.
  if (DeferredFromStreamingCall([this] { Stop(); })) return S_FALSE;
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  return StopLocked();
}

HRESULT FilterGraph::GetState(DWORD timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *state = state_;
    filters = DownstreamOrder();
  }
  // Each filter gets what is left of the caller's time-out; the graph lock is not held.
  const DWORD begin = GetTickCount();
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& f : filters) {
    DWORD left = timeout;
    if (timeout != INFINITE) {
      // With a time-out of 1000 ms and 300 ms spent on earlier filters, the next one gets 700 ms;
      // once the time is used up, the rest are asked with 0. The unsigned subtraction stays right
      // when the tick count wraps.
      const DWORD spent = GetTickCount() - begin;
      left = spent >= timeout ? 0 : timeout - spent;
    }
    FILTER_STATE fs;
    const HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr)) return hr;
    // An unfinished change outranks a filter that cannot cue: VFW_S_CANT_CUE is reported only if
    // no filter is intermediate, in whatever order they answer.
    if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = VFW_S_CANT_CUE;
  }
  return result;
}

HRESULT FilterGraph::GetState(LONG timeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE fs = State_Stopped;
  // Any negative time-out, such as -1, means wait without limit. The state is written even when
  // the call fails, which is why fs starts out as stopped.
  const HRESULT hr = GetState(timeout < 0 ? INFINITE : static_cast<DWORD>(timeout), &fs);
  *state = static_cast<OAFilterState>(fs);
  return hr;
}

// Pauses the graph, waits until the filters have cued their data and then stops it, so that a
// renderer can show the current frame. stateLock_ is released for the wait, which has no limit, so
// another thread can still change the state meanwhile.
HRESULT FilterGraph::StopWhenReady() {
  {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    FILTER_STATE now;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      now = state_;
    }
    if (now != State_Paused) {
      const HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
  }
  FILTER_STATE fs;
  const HRESULT hr = GetState(INFINITE, &fs);
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  const HRESULT stopped = StopLocked();
  // A failure of the wait takes precedence over one of the stop, but the stop is carried out
  // either way.
  return FAILED(hr) ? hr : stopped;
}

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ---- IDispatch and the collection properties ----------------------------------------

HRESULT FilterGraph::GetTypeInfoCount(UINT* count) {
  // Reporting no type information tells automation clients that calls by name are not available,
  // in line with E_NOTIMPL from the other IDispatch methods.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}
HRESULT FilterGraph::get_FilterCollection(IDispatch** collection) {
  if (collection) *collection = nullptr;
  return E_NOTIMPL;
}
HRESULT FilterGraph::get_RegFilterCollection(IDispatch** collection) {
  if (collection) *collection = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterGraph::RenderFile(BSTR fileName) { return RenderFile(fileName, nullptr); }

HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch** filterInfo) {
  // The automation filter-info object is not offered; nothing is added.
  if (filterInfo) *filterInfo = nullptr;
  return E_NOTIMPL;
}

// ---- Events ------------------------------------------------------------------------

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) { return events_.GetEventHandle(event); }
HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
  return events_.GetEvent(code, param1, param2, timeout);
}
HRESULT FilterGraph::WaitForCompletion(LONG timeout, LONG* code) {
  if (!code) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Running) {
      *code = 0;
      return VFW_E_WRONG_STATE;
    }
  }
  // The wait is made with lock_ released; otherwise StopLocked() could not record its state until
  // the wait was over.
  return events_.WaitForCompletion(timeout, code);
}
HRESULT FilterGraph::CancelDefaultHandling(LONG code) { return events_.CancelDefaultHandling(code); }
HRESULT FilterGraph::RestoreDefaultHandling(LONG code) { return events_.RestoreDefaultHandling(code); }
HRESULT FilterGraph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
  return GraphEvents::FreeEventParams(code, param1, param2);
}
HRESULT FilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) {
  return events_.SetNotifyWindow(window, message, instanceData);
}
HRESULT FilterGraph::SetNotifyFlags(LONG flags) { return events_.SetNotifyFlags(flags); }
HRESULT FilterGraph::GetNotifyFlags(LONG* flags) { return events_.GetNotifyFlags(flags); }
// Takes neither graph lock, so a filter can post an event from its own thread while a state change
// is in progress.
HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  return events_.Notify(code, param1, param2);
}

// stateLock_ is held through the seek so that the graph cannot leave the paused state between the
// check and the new position. The stop position is left alone.
void FilterGraph::Repaint() {
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Paused) return;
  }
  // A seek to where the graph stands makes the sources deliver the frame again.
  LONGLONG current = 0;
  if (FAILED(GetCurrentPosition(&current))) return;
  SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// ---- IGraphConfig ------------------------------------------------------------------

HRESULT FilterGraph::Reconnect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* firstConnection,
                               IBaseFilter* usingFilter, HANDLE abortEvent, DWORD flags) {
  // Rejoins two pins after clearing out whatever lies between them. Either pin may be null, in
  // which case the other one's peer stands in for it.
  if (!outputPin && !inputPin) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Polls with a time-out of 0 and never blocks; without an event the answer is always false.
  auto aborted = [&] { return abortEvent && WaitForSingleObject(abortEvent, 0) == WAIT_OBJECT_0; };
  if (!outputPin) outputPin = PeerOf(inputPin).Get();
  if (!outputPin) return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> out = outputPin, in = inputPin ? ComPtr<IPin>(inputPin) : PeerOf(outputPin);
  if (!in) return VFW_E_NOT_CONNECTED;
  if (!DirectionIs(out.Get(), PINDIR_OUTPUT) || !DirectionIs(in.Get(), PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;

  // The filters between the two pins leave the graph (into the cache when asked).
  ComPtr<IBaseFilter> inFilter = FilterOf(in.Get());
  std::vector<ComPtr<IBaseFilter>> between;
  // Follows output pins from one filter to the next until it meets the input pin. Filters are
  // recorded as the recursion returns, so out, A, B, in gives B and then A, and side branches that
  // do not lead to the pin are left out.
  std::function<bool(IPin*)> walk = [&](IPin* o) -> bool {
    ComPtr<IPin> p = PeerOf(o);
    if (!p) return false;
    if (p.Get() == in.Get() || IsSameObject(p.Get(), in.Get())) return true;
    ComPtr<IBaseFilter> f = FilterOf(p.Get());
    if (!f || IsSameObject(f.Get(), inFilter.Get())) return false;
    for (const ComPtr<IPin>& next : PinsOf(f.Get(), PINDIR_OUTPUT)) {
      if (walk(next.Get())) {
        between.push_back(f);
        return true;
      }
    }
    return false;
  };
  // Checked before anything is cut, so an output that leads elsewhere is reported with the graph
  // untouched. An output without a connection passes.
  if (PeerOf(out.Get()) && !walk(out.Get())) return VFW_E_NOT_CONNECTED;
  if (ComPtr<IPin> p = PeerOf(out.Get())) {
    p->Disconnect();
    out->Disconnect();
  }
  // With filters in between, the input's peer is not the pin just released, so this end is cut
  // separately. After a direct connection there is no peer left and nothing happens.
  if (ComPtr<IPin> p = PeerOf(in.Get())) {
    p->Disconnect();
    in->Disconnect();
  }
  for (const ComPtr<IBaseFilter>& f : between) {
    // The references in between keep the filter alive after it leaves the graph, so that it can
    // still go into the cache.
    RemoveFilterLocked(f.Get(), true);
    if (flags & AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS) AddFilterToCache(f.Get());
  }
  if (aborted()) return E_ABORT;

  HRESULT hr;
  if (usingFilter) {
    if (!Find(usingFilter)) {
      hr = AddFilter(usingFilter, nullptr);
      if (FAILED(hr)) return hr;
    }
    // These start values are what the caller gets when the filter has no free pin on that side.
    // The first free input that accepts the output is used, then the first free output that
    // reaches the input pin.
    hr = E_FAIL;
    for (const ComPtr<IPin>& pin : PinsOf(usingFilter, PINDIR_INPUT)) {
      if (IsConnected(pin.Get())) continue;
      hr = (flags & AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT) ? ConnectDirect(out.Get(), pin.Get(), firstConnection)
                                                             : Connect(out.Get(), pin.Get());
      if (SUCCEEDED(hr)) break;
    }
    if (FAILED(hr)) return hr;
    hr = VFW_E_CANNOT_CONNECT;
    for (const ComPtr<IPin>& pin : PinsOf(usingFilter, PINDIR_OUTPUT)) {
      if (IsConnected(pin.Get())) continue;
      hr = (flags & AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT) ? ConnectDirect(pin.Get(), in.Get(), nullptr)
                                                             : Connect(pin.Get(), in.Get());
      if (SUCCEEDED(hr)) break;
    }
    return hr;
  }
  // The attempts go from narrow to wide: the requested type, then any type the pins agree on, then
  // other filters in between if the flags allow it. E_FAIL merely sends a call without a type on
  // to the second attempt.
  hr = firstConnection ? ConnectDirect(out.Get(), in.Get(), firstConnection) : E_FAIL;
  if (FAILED(hr) && aborted()) return E_ABORT;
  if (FAILED(hr)) hr = ConnectDirect(out.Get(), in.Get(), nullptr);
  if (FAILED(hr) && !(flags & AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT)) {
    if (flags & AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS) {
      // Loops over a copy, because the body takes filters out of cache_ and puts them back.
      // Filters moved there a moment ago by this same call are candidates too.
      for (const ComPtr<IBaseFilter>& f : std::vector<ComPtr<IBaseFilter>>(cache_)) {
        if (aborted()) return E_ABORT;
        if (FAILED(AddFilter(f.Get(), nullptr))) continue;
        RemoveFilterFromCache(f.Get());
        bool connected = false;
        for (const ComPtr<IPin>& pin : PinsOf(f.Get(), PINDIR_INPUT)) {
          if (FAILED(ConnectDirect(out.Get(), pin.Get(), nullptr))) continue;
          for (const ComPtr<IPin>& o : PinsOf(f.Get(), PINDIR_OUTPUT))
            if (!connected && SUCCEEDED(ConnectDirect(o.Get(), in.Get(), nullptr))) connected = true;
          // Only the first input that accepts the output is tried; if no output then reaches the
          // input pin, the filter is given up.
          break;
        }
        if (connected) return S_OK;
        // Removal with disconnect also frees the output pin again, so the next candidate can
        // connect to it. The filter then returns to the cache.
        RemoveFilterLocked(f.Get(), true);
        AddFilterToCache(f.Get());
      }
      return VFW_E_CANNOT_CONNECT;
    }
    hr = Connect(out.Get(), in.Get());
  }
  return hr;
}

HRESULT FilterGraph::Reconfigure(IGraphConfigCallback* callback, void* context, DWORD flags, HANDLE) {
  if (!callback) return E_POINTER;
  // The callback may change states and connections alike: both locks, in their order.
  std::lock_guard<std::recursive_mutex> state(stateLock_);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Both locks are recursive, so the callback can call the graph's methods on this thread while
  // other threads are kept out.
  return callback->Reconfigure(context, flags);
}

// Only stores a reference: a filter that is still in the graph is not removed from it. Adding one
// twice leaves a single entry and returns S_FALSE.
HRESULT FilterGraph::AddFilterToCache(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const ComPtr<IBaseFilter>& f : cache_)
    if (IsSameObject(f.Get(), filter)) return S_FALSE;
  cache_.emplace_back(filter);
  return S_OK;
}

HRESULT FilterGraph::EnumCacheFilter(IEnumFilters** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The enumerator receives its own copy of the list, so later changes to the cache do not show in
  // it.
  ComPtr<IEnumFilters> e = CreateFilterEnumerator(cache_);
  if (!e) return E_OUTOFMEMORY;
  *out = e.Detach();
  return S_OK;
}

HRESULT FilterGraph::RemoveFilterFromCache(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (IsSameObject(it->Get(), filter)) {
      cache_.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT FilterGraph::GetStartTime(REFERENCE_TIME* start) {
  if (!start) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // start_ keeps its last value after a pause or stop, so it is handed out only while it is in
  // force.
  if (state_ != State_Running) return VFW_E_WRONG_STATE;
  *start = start_;
  return S_OK;
}

// Sends an end of stream down from outputPin's peer and waits until it arrives at the end pin, by
// which time the data ahead of it has gone through. Without a connection the peer itself must
// offer IPinConnection. No graph lock is held during the wait.
HRESULT FilterGraph::PushThroughData(IPin* outputPin, IPinConnection* connection, HANDLE abortEvent) {
  if (!outputPin) return E_POINTER;
  ComPtr<IPin> peer = PeerOf(outputPin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  ComPtr<IPinConnection> end = connection;
  if (!end && FAILED(Query(peer.Get(), std::addressof(end)))) return E_NOINTERFACE;
  HANDLE reached = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!reached) return E_OUTOFMEMORY;
  // The event is registered before the end of stream is sent, as that could otherwise arrive
  // before the pin knows what to signal.
  HRESULT hr = end->NotifyEndOfStream(reached);
  if (SUCCEEDED(hr)) {
    // The end of stream travels down to the end pin, which signals instead of passing it on.
    hr = peer->EndOfStream();
    if (SUCCEEDED(hr)) {
      HANDLE waits[2] = {reached, abortEvent};
      // Without an abort event only the first handle is waited on. If both are signalled, the
      // lower index wins and the call succeeds.
      const DWORD w = WaitForMultipleObjects(abortEvent ? 2 : 1, waits, FALSE, INFINITE);
      hr = w == WAIT_OBJECT_0 ? S_OK : E_ABORT;
    }
    // Makes the pin forget the event before its handle is closed, also after an abort, when the
    // end of stream may still be on its way.
    end->NotifyEndOfStream(nullptr);
  }
  CloseHandle(reached);
  return hr;
}

HRESULT FilterGraph::SetFilterFlags(IBaseFilter* filter, DWORD flags) {
  if (!filter) return E_POINTER;
  // AM_FILTER_FLAGS_REMOVABLE is the one flag accepted; any other bit is refused and the stored
  // flags stay as they were.
  if (flags & ~static_cast<DWORD>(AM_FILTER_FLAGS_REMOVABLE)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Entry* e = Find(filter);
  if (!e) return VFW_E_NOT_IN_GRAPH;
  e->flags = flags;
  return S_OK;
}

HRESULT FilterGraph::GetFilterFlags(IBaseFilter* filter, DWORD* flags) {
  if (!filter || !flags) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Entry* e = Find(filter);
  if (!e) return VFW_E_NOT_IN_GRAPH;
  *flags = e->flags;
  return S_OK;
}

HRESULT FilterGraph::RemoveFilterEx(IBaseFilter* filter, DWORD flags) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const HRESULT hr = RemoveFilterLocked(filter, !(flags & REMFILTERF_LEAVECONNECTED));
  // Renderers the removal cut off from their source will not complete any more.
  if (SUCCEEDED(hr) && state_ != State_Stopped) CutUnfedRenderers();
  return hr;
}

HRESULT FilterGraph::QueryVersion(LONG* version) {
  if (!version) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  *version = version_;
  return S_OK;
}

// ---- Site --------------------------------------------------------------------------

HRESULT FilterGraph::SetSite(IUnknown* site) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  site_ = site;
  return S_OK;
}

HRESULT FilterGraph::GetSite(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> site;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The pointer is copied under lock_ and the site called after its release, so foreign code
    // does not run while the graph is locked.
    site = site_;
  }
  if (!site) return E_FAIL;
  return site->QueryInterface(riid, ppv);
}

HRESULT FilterGraph::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IServiceProvider> provider;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The graph offers no services of its own: the request goes to the site, and without a site
    // that is a service provider the answer is E_NOINTERFACE.
    if (site_) Query(site_.Get(), std::addressof(provider));
  }
  if (!provider) return E_NOINTERFACE;
  return provider->QueryService(service, riid, ppv);
}

}  // namespace kinetra
