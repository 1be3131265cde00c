// Small filters written directly on the media graph interfaces, for the graph manager's
// tests: pins that accept and offer given (major, subtype) pairs, state changes recorded
// in a shared journal, an optional "stays intermediate until released" pause, events
// sent through the graph's sink, optional seeking and persistence.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Strmif.h"
#include "win32/Synch.h"
#include "win32/Unicode.h"

namespace kinetra::test {

// Builds in-process filters from a FilterShape, so a graph can connect, run and seek them without
// real media. A TestFilter owns its TestPins, which pass their reference counts to it and
// negotiate types pin to pin. State changes go through one private helper that records the state
// and writes to the journal, while condition variables let a test hold a pause or wait for seeks
// made on another thread. The ClassSlot table at the end ties shapes to class identifiers:
// register the shape first, and the COM runtime can then create such filters itself.
struct TypePair {
  GUID major;
  GUID subtype;
};

// Calls made to filters, in order, across all filters of a test ("Pause:Renderer").
class Journal {
 public:
  // The lock lets filters on different threads share one journal. The order of entries is the
  // order in which the calls got here.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Hands over the entries and leaves the journal empty, so a second Take returns what was added
  // after the first.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class TestFilter;

// Enumerates a copy of the type list, so it doesn't depend on the pin that made it. A clone
// carries on from the same position.
class TestMediaTypes final : public ComObject<IEnumMediaTypes> {
 public:
  TestMediaTypes(std::vector<TypePair> types, size_t pos = 0) : types_(std::move(types)), pos_(pos) {}
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    // Gives fewer types than asked for when the list runs out: with two types left and a count of
    // 3, n ends at 2 and the result is S_FALSE.
    ULONG n = 0;
    while (n < count && pos_ < types_.size()) {
      // Each type is a separate task-memory block that passes to the caller, who frees it. No
      // format block is attached, so there is nothing further to free inside it.
      auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      *mt = AM_MEDIA_TYPE{};
      mt->majortype = types_[pos_].major;
      mt->subtype = types_[pos_].subtype;
      mt->bFixedSizeSamples = TRUE;
      mt->lSampleSize = 1;
      out[n++] = mt;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Stops at the end of the list, so pos_ stays a valid position for Next and Clone: skipping 5
    // from position 1 of 3 types gives 3.
    pos_ = std::min(types_.size(), pos_ + count);
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** out) override {
    *out = new TestMediaTypes(types_, pos_);
    return S_OK;
  }

 private:
  std::vector<TypePair> types_;
  size_t pos_;
};

// One end of a connection. The pin has no reference count of its own: AddRef and Release go to the
// filter that owns it, so holding a pin keeps the whole filter alive. Each side records its own
// peer and type; Connect on the output drives ReceiveConnection on the input.
class TestPin final : public IPin {
 public:
  TestPin(TestFilter* filter, PIN_DIRECTION dir, std::u16string name, std::vector<TypePair> types)
      : filter_(filter), dir_(dir), name_(std::move(name)), types_(std::move(types)) {}
  ~TestPin() { FreeMediaTypeContents(mt_); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPin) {
      AddRef();
      *ppv = static_cast<IPin*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;

  // Tries this pin's types in order until the other pin takes one. A GUID_NULL major type or
  // subtype in pmt counts as "any", so a partial type narrows the choice without fixing it; a null
  // pmt tries the whole list.
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    for (const TypePair& t : types_) {
      if (pmt && pmt->majortype != GUID_NULL && pmt->majortype != t.major) continue;
      if (pmt && pmt->subtype != GUID_NULL && pmt->subtype != t.subtype) continue;
      AM_MEDIA_TYPE mt{};
      // The caller's other fields and its format block are copied first, then the two GUIDs are
      // replaced by this pin's own. That turns a partial type into a complete one before it is
      // offered.
      if (pmt) CopyMediaTypeInto(&mt, *pmt);
      mt.majortype = t.major;
      mt.subtype = t.subtype;
      // The input pin records its side inside this call, while this pin's peer_ is still empty.
      // Code that runs there sees the connection from the input end alone.
      const HRESULT hr = receive->ReceiveConnection(this, &mt);
      if (SUCCEEDED(hr)) {
        peer_ = receive;
        FreeMediaTypeContents(mt_);
        // The format block of mt now belongs to mt_, so this path doesn't free mt; a refused offer
        // is freed below instead.
        mt_ = mt;
        return S_OK;
      }
      FreeMediaTypeContents(mt);
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  // Checks state, direction and type before changing anything, so a refusal leaves the pin as it
  // was.
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (dir_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = connector;
    FreeMediaTypeContents(mt_);
    CopyMediaTypeInto(&mt_, *pmt);
    // Called last, when peer_ and mt_ are set, so the hook sees this pin connected. It can call
    // back into the pin on the same thread because the mutex is recursive.
    if (onReceive) onReceive();
    return S_OK;
  }
  // Runs inside ReceiveConnection once the connection is made (the pin's lock held).
  std::function<void()> onReceive;
  // Clears this side alone; the other pin keeps its peer until it is disconnected too. S_FALSE
  // tells that there was no connection to undo.
  HRESULT Disconnect() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!peer_) return S_FALSE;
    peer_ = nullptr;
    FreeMediaTypeContents(mt_);
    return S_OK;
  }
  HRESULT ConnectedTo(IPin** pin) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    peer_.CopyTo(pin);
    return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
  }
  // Gives the caller a copy whose contents the caller frees. An unconnected pin clears the
  // structure, so freeing it afterwards does no harm.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!peer_) {
      *pmt = AM_MEDIA_TYPE{};
      return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaTypeInto(pmt, mt_);
  }
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override {
    *dir = dir_;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR* id) override {
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    // Copies one element past the text to include the terminator: "In0" takes 4 characters. The
    // caller frees the block with CoTaskMemFree.
    std::copy(name_.c_str(), name_.c_str() + name_.size() + 1, *id);
    return S_OK;
  }
  // The major type has to match exactly. A GUID_NULL subtype in the pin's own list takes any
  // subtype of that major type.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    for (const TypePair& t : types_)
      if (pmt->majortype == t.major && (t.subtype == GUID_NULL || pmt->subtype == t.subtype)) return S_OK;
    return S_FALSE;
  }
  // Input pins give an empty enumeration: they judge what is offered through QueryAccept and
  // propose nothing themselves.
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new TestMediaTypes(dir_ == PINDIR_OUTPUT ? types_ : std::vector<TypePair>{});
    return S_OK;
  }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  const AM_MEDIA_TYPE& Type() const { return mt_; }
  const std::u16string& Name() const { return name_; }

 private:
  // Not counted, since the filter owns its pins and a counted pointer back would keep both alive
  // forever.
  TestFilter* filter_;
  PIN_DIRECTION dir_;
  std::u16string name_;
  std::vector<TypePair> types_;
  // Recursive because onReceive runs with it held and may query this same pin.
  std::recursive_mutex mutex_;
  // Keeps the connected pin, and through it that pin's filter, alive until Disconnect. Two
  // connected filters hold each other this way, so both ends need disconnecting before they can
  // go.
  ComPtr<IPin> peer_;
  // The agreed type, with its format block owned here. It is freed when replaced, on Disconnect
  // and in the destructor.
  AM_MEDIA_TYPE mt_{};
};

// Describes a filter before it exists. The filter keeps its own copy, so one shape can serve for
// several filters.
struct FilterShape {
  std::string label;
  // What GetClassID answers, and the identifier RegisterTestClass registers.
  CLSID clsid = GUID_NULL;
  std::vector<TypePair> inputs;   // one input pin "In<i>" per entry
  std::vector<TypePair> outputs;  // one output pin "Out<i>" per entry
  // Turns on the answer to IMediaSeeking in QueryInterface; without it the filter refuses that
  // interface.
  bool seeking = false;
  bool fileSource = false;  // answers IFileSourceFilter
  bool clock = false;       // answers IReferenceClock (a system clock inside)
  // Not owned, so it has to outlive the filters that write to it. Null records nothing.
  Journal* journal = nullptr;
};

inline FilterShape Shape(std::string label, std::vector<TypePair> inputs = {}, std::vector<TypePair> outputs = {},
                       CLSID clsid = GUID_NULL) {
  FilterShape s;
  s.label = std::move(label);
  s.inputs = std::move(inputs);
  s.outputs = std::move(outputs);
  s.clsid = clsid;
  return s;
}

inline FilterShape FileSourceShape(std::string label, std::vector<TypePair> outputs, CLSID clsid) {
  FilterShape s = Shape(std::move(label), {}, std::move(outputs), clsid);
  s.fileSource = true;
  return s;
}

// A filter with the given pins. Optional: IMediaSeeking (a 10-second stream),
// IFileSourceFilter (remembers what Load was given) and IReferenceClock; IPersistStream
// over one 32-bit value.
class TestFilter final : public IBaseFilter,
                         public IMediaSeeking,
                         public IPersistStream,
                         public IFileSourceFilter,
                         public IReferenceClock {
 public:
  // Makes one pin per entry, inputs before outputs, and gives each pin a single type. In and Out
  // rely on that order: with two inputs and one output, pins_ holds In0, In1, Out0.
  explicit TestFilter(FilterShape shape) : shape_(std::move(shape)) {
    for (size_t i = 0; i < shape_.inputs.size(); ++i)
      pins_.push_back(std::make_unique<TestPin>(this, PINDIR_INPUT, u"In" + Utf8ToUtf16(std::to_string(i)),
                                                std::vector<TypePair>{shape_.inputs[i]}));
    for (size_t i = 0; i < shape_.outputs.size(); ++i)
      pins_.push_back(std::make_unique<TestPin>(this, PINDIR_OUTPUT, u"Out" + Utf8ToUtf16(std::to_string(i)),
                                                std::vector<TypePair>{shape_.outputs[i]}));
    if (shape_.clock &&
        FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                innerClock_.AsOut())))
      std::abort();
    ++Live();
  }
  // Number of filters constructed and not yet released to zero, across the whole process.
  // Comparing it before and after shows whether a graph let go of its filters.
  static std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
  }

  // The class inherits the optional interfaces in any case, so the shape's flags decide here which
  // of them a caller can see. IUnknown goes through IBaseFilter whichever interface is asked,
  // because COM compares IUnknown pointers to tell objects apart.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    void* p = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter)
      p = static_cast<IBaseFilter*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStream)
      p = static_cast<IPersistStream*>(this);
    else if (riid == IID_IMediaSeeking && shape_.seeking)
      p = static_cast<IMediaSeeking*>(this);
    else if (riid == IID_IFileSourceFilter && shape_.fileSource)
      p = static_cast<IFileSourceFilter*>(this);
    else if (riid == IID_IReferenceClock && shape_.clock)
      p = static_cast<IReferenceClock*>(this);
    if (!p) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *ppv = p;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Keeps the new count in a local, because the members are gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) {
      --Live();
      delete this;
    }
    return left;
  }

  // IMediaFilter
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = shape_.clsid;
    return S_OK;
  }
  HRESULT Stop() override {
    // Runs before the state changes and without stateMutex_, so the hook still sees the old state
    // and may call State() or wait for another thread that does.
    if (onStop) onStop();
    return Change(State_Stopped, "Stop", 0);
  }
  HRESULT Pause() override { return Change(State_Paused, "Pause", 0); }
  HRESULT Run(REFERENCE_TIME start) override { return Change(State_Running, "Run", start); }
  // Answers at once unless a held pause is in progress. In that case it waits for ReleasePause, up
  // to the time-out, and then reports VFW_S_STATE_INTERMEDIATE, which is a success code. A
  // time-out of 0 is a plain poll.
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override {
    std::unique_lock<std::mutex> lock(stateMutex_);
    *state = state_;
    if (!holdPause_ || state_ != State_Paused) return S_OK;
    // INFINITE needs its own branch, since as a number of milliseconds it would be a finite wait
    // of about 49 days. Both waits give up the mutex while sleeping, so ReleasePause can take it.
    if (timeout == INFINITE)
      released_.wait(lock, [this] { return !holdPause_; });
    else if (!released_.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return !holdPause_; }))
      return VFW_S_STATE_INTERMEDIATE;
    return S_OK;
  }
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::mutex> lock(stateMutex_);
    clock_ = clock;
    return S_OK;
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    std::lock_guard<std::mutex> lock(stateMutex_);
    clock_.CopyTo(clock);
    return S_OK;
  }

  // IBaseFilter
  HRESULT EnumPins(IEnumPins** out) override;
  // The pin's name doubles as its identifier, matching what QueryId hands out. The pin returned
  // carries a reference the caller releases.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override {
    for (auto& p : pins_)
      if (p->Name() == id) {
        *pin = p.get();
        (*pin)->AddRef();
        return S_OK;
      }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  // Filling with zeros and copying at most MAX_FILTER_NAME - 1 characters keeps a long name
  // terminated. The graph pointer is returned with a reference, which the caller has to release.
  HRESULT QueryFilterInfo(FILTER_INFO* info) override {
    std::fill(std::begin(info->achName), std::end(info->achName), 0);
    std::copy_n(name_.c_str(), std::min<size_t>(name_.size(), MAX_FILTER_NAME - 1), info->achName);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  // Called with a graph on joining and with null on leaving; both pointers are reset in either
  // case, so nothing of an earlier graph remains.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    graph_ = graph;
    name_ = name ? name : u"";
    sink_ = nullptr;
    if (graph) {
      ComPtr<IMediaEventSink> sink;
      // The sink is kept as a plain pointer after the local reference is dropped. The graph holds
      // its filters, so a counted pointer back would form a cycle. std::addressof gets the
      // ComPtr's own address, which its overloaded & doesn't give.
      if (SUCCEEDED(Query(graph, std::addressof(sink)))) sink_ = sink.Get();
    }
    return S_OK;
  }
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* c) override {
    *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | extraCapabilities;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* d) override {
    *d = duration;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* s) override {
    *s = stop;
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // Takes absolute positions and ignores other kinds of positioning, but counts the call as a seek
  // either way. Waiters are woken after the lock is released, so they can take it at once.
  HRESULT SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      if ((cf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) current = *c;
      if ((sf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) stop = *s;
      ++seeks_;
    }
    seeked_.notify_all();
    return S_OK;
  }
  // Waits until `count` seeks have been made (or the time-out passes); the position then.
  bool WaitForSeeks(int count, LONGLONG* position) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    const bool done = seeked_.wait_for(lock, std::chrono::seconds(30), [&] { return seeks_ >= count; });
    *position = current;
    return done;
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    if (c) *c = current;
    if (s) *s = stop;
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    if (e) *e = 0;
    if (l) *l = duration;
    return S_OK;
  }
  HRESULT SetRate(double r) override {
    if (r < 0) return E_INVALIDARG;
    rate = r;
    return S_OK;
  }
  HRESULT GetRate(double* r) override {
    *r = rate;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

  // IPersistStream: one 32-bit value.
  HRESULT IsDirty() override { return S_OK; }
  // A short read fails even when the stream reports success, so a truncated stream isn't taken for
  // a saved value.
  HRESULT Load(IStream* s) override {
    ULONG n = 0;
    if (FAILED(s->Read(&persisted, 4, &n)) || n != 4) return E_FAIL;
    return S_OK;
  }
  HRESULT Save(IStream* s, BOOL) override {
    ULONG n = 0;
    return s->Write(&persisted, 4, &n);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    size->QuadPart = 4;
    return S_OK;
  }

  // IFileSourceFilter
  HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* pmt) override {
    // The request is recorded before loadResult is returned, so a test that makes Load fail can
    // still see what was asked. A missing type is recorded as a pair of GUID_NULLs.
    loadedFile = fileName;
    loadedType = pmt ? TypePair{pmt->majortype, pmt->subtype} : TypePair{GUID_NULL, GUID_NULL};
    return loadResult;
  }
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) override {
    *fileName = nullptr;
    if (pmt) *pmt = AM_MEDIA_TYPE{};
    return E_NOTIMPL;
  }

  // IReferenceClock
  HRESULT GetTime(REFERENCE_TIME* time) override { return innerClock_->GetTime(time); }
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) override {
    return innerClock_->AdviseTime(base, stream, event, cookie);
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override {
    return innerClock_->AdvisePeriodic(start, period, semaphore, cookie);
  }
  HRESULT Unadvise(DWORD_PTR cookie) override { return innerClock_->Unadvise(cookie); }

  // Test controls.
  TestPin* Pin(size_t i) { return pins_[i].get(); }
  TestPin* In(size_t i = 0) { return pins_[i].get(); }
  // Outputs follow the inputs, so Out(0) of a filter with two inputs is pins_[2].
  TestPin* Out(size_t i = 0) { return pins_[shape_.inputs.size() + i].get(); }
  size_t PinCount() const { return pins_.size(); }
  // Pause stays intermediate (GetState) until Release is called.
  void HoldPause() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    holdPause_ = true;
  }
  void ReleasePause() {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      holdPause_ = false;
    }
    released_.notify_all();
  }
  // Sends an event as a filter would, or returns E_NOTIMPL outside a graph that has a sink. For
  // EC_COMPLETE the second parameter is replaced by this filter's IBaseFilter pointer, which names
  // the sender; the cast matters because the other base classes lie at other addresses.
  HRESULT SendEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    IMediaEventSink* sink = sink_;
    if (!sink) return E_NOTIMPL;
    if (code == EC_COMPLETE) p2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, p1, p2);
  }
  FILTER_STATE State() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_;
  }
  REFERENCE_TIME RunStart() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return start_;
  }
  ComPtr<IReferenceClock> Clock() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return clock_;
  }
  IFilterGraph* Graph() const { return graph_; }
  const std::u16string& Name() const { return name_; }
  const FilterShape& Shape() const { return shape_; }

  // Runs at the start of every Stop (as a filter ending its streaming thread).
  std::function<void()> onStop;
  // Media time counts units of 100 nanoseconds: 100000000 of them make 10 seconds.
  LONGLONG duration = 100000000;
  LONGLONG current = 0;
  LONGLONG stop = 100000000;
  double rate = 1.0;
  uint32_t persisted = 0;
  DWORD extraCapabilities = 0;
  std::u16string loadedFile;
  TypePair loadedType{};
  HRESULT loadResult = S_OK;

 private:
  // Common path of Stop, Pause and Run. The state is set under the lock, but the journal is
  // written after it is released, so the two locks are not held together.
  HRESULT Change(FILTER_STATE to, const char* what, REFERENCE_TIME start) {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      state_ = to;
      // Pause and Stop leave the start time alone, so RunStart still gives the last Run's value
      // after them.
      if (to == State_Running) start_ = start;
    }
    if (shape_.journal) shape_.journal->Add(std::string(what) + ":" + shape_.label);
    // S_FALSE tells the graph that the pause is not complete yet, and that it has to ask GetState
    // for the end of it.
    return to == State_Paused && holdPause_ ? S_FALSE : S_OK;
  }

  FilterShape shape_;
  // Starts at one for the creator; MakeFilter takes over that reference without adding another.
  std::atomic<ULONG> refs_{1};
  std::vector<std::unique_ptr<TestPin>> pins_;
  IFilterGraph* graph_ = nullptr;
  IMediaEventSink* sink_ = nullptr;
  std::u16string name_;
  std::mutex stateMutex_;
  std::condition_variable released_;
  std::condition_variable seeked_;
  int seeks_ = 0;
  FILTER_STATE state_ = State_Stopped;
  bool holdPause_ = false;
  REFERENCE_TIME start_ = 0;
  ComPtr<IReferenceClock> clock_;
  ComPtr<IReferenceClock> innerClock_;
};

// Walks the filter's pins by index. It holds a reference on the filter, so the pins stay valid
// even if the caller lets go of the filter first.
class TestPins final : public ComObject<IEnumPins> {
 public:
  TestPins(TestFilter* filter, size_t pos = 0) : filter_(filter), pos_(pos) { filter_->AddRef(); }
  ~TestPins() override { filter_->Release(); }
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && pos_ < filter_->PinCount()) {
      pins[n] = filter_->Pin(pos_++);
      // Adds the caller's reference to the pin, which in effect counts on the filter.
      pins[n++]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    pos_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** out) override {
    *out = new TestPins(filter_, pos_);
    return S_OK;
  }

 private:
  TestFilter* filter_;
  size_t pos_;
};

// Defined down here because it needs the complete TestPins class, which in turn needs TestFilter.
inline HRESULT TestFilter::EnumPins(IEnumPins** out) {
  *out = new TestPins(this);
  return S_OK;
}

// Both forward to the filter and stand here because TestFilter is just a declared name where
// TestPin is defined.
inline ULONG TestPin::AddRef() { return filter_->AddRef(); }
inline ULONG TestPin::Release() { return filter_->Release(); }
inline HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
  // The filter pointer goes out with a reference, which the caller has to release.
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = dir_;
  std::fill(std::begin(info->achName), std::end(info->achName), 0);
  std::copy_n(name_.c_str(), std::min<size_t>(name_.size(), MAX_PIN_NAME - 1), info->achName);
  return S_OK;
}

inline ComPtr<TestFilter> MakeFilter(FilterShape shape) {
  ComPtr<TestFilter> f;
  // Attach adopts the reference the constructor starts with. Plain assignment would add a second
  // one and the filter would not be freed.
  f.Attach(new TestFilter(std::move(shape)));
  return f;
}

// Filters' names in the graph's enumeration order.
inline std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e))) return names;
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (e->Next(1, &f, &n) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo returns the graph with a reference; without this release, listing the names
    // would keep the graph alive.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

}  // namespace kinetra::test

namespace kinetra::test {

// Classes the COM runtime creates from FilterShapes: slot N of a fixed table, so that the
// graph (or a mapper moniker) can create test filters by class identifier. Every creation
// is counted per slot.
inline constexpr int kClassSlots = 16;

// onCreate, when set, gets the new filter before its creator does, so a test can adjust the filter
// or remember it.
struct ClassSlot {
  FilterShape shape;
  std::atomic<int> created{0};
  std::function<void(TestFilter*)> onCreate;
};

// A static inside an inline function is one table for all test sources that include this header.
// The index is not checked and has to be below kClassSlots.
inline ClassSlot& Slot(int i) {
  static ClassSlot slots[kClassSlots];
  return slots[i];
}

// Makes a filter from the slot's current shape. The local pointer drops its reference on return,
// so the caller's comes from QueryInterface; if that refuses the interface, the filter is
// destroyed but stays counted in created.
template <int N>
HRESULT CreateSlot(REFIID riid, void** ppv) {
  ClassSlot& slot = Slot(N);
  ++slot.created;
  ComPtr<TestFilter> f = MakeFilter(slot.shape);
  if (slot.onCreate) slot.onCreate(f.Get());
  return f->QueryInterface(riid, ppv);
}

// A built-in class factory for slot N (the COM runtime asks it for IClassFactory).
template <int N>
HRESULT SlotClassObject(REFIID riid, void** ppv) {
  // One static object per slot, so its reference counts are fixed numbers that don't control its
  // lifetime. The slot number sits in the type because the creator function has no argument to
  // carry it.
  struct Factory final : IClassFactory {
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
      *out = nullptr;
      // Aggregation is refused, since TestFilter has no support for an outer object.
      return outer ? CLASS_E_NOAGGREGATION : CreateSlot<N>(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  static Factory factory;
  return factory.QueryInterface(riid, ppv);
}

// Turns a run-time index into a template instance: the pack expands to a table with one function
// per slot, so index 3 yields SlotClassObject<3>.
template <int... N>
ClassFactoryCreator SlotClassObjectOf(int i, std::integer_sequence<int, N...>) {
  static const ClassFactoryCreator table[] = {&SlotClassObject<N>...};
  return table[i];
}

// Makes shape.clsid creatable through slot `i`.
inline void RegisterTestClass(int i, const FilterShape& shape) {
  // The slot is filled before the class is registered, so a creation finds the new shape. The
  // count restarts at zero, while onCreate stays as it was.
  Slot(i).shape = shape;
  Slot(i).created = 0;
  CoRegisterBuiltinClass(shape.clsid, SlotClassObjectOf(i, std::make_integer_sequence<int, kClassSlots>{}));
}

}  // namespace kinetra::test
