/*
 * Builds filter graphs for the render tests, runs them, and records what a sample grabber sees.
 * The graph helpers report failure by a null pointer, a failure code, false or an empty list, so
 * callers check the result before going on. The recording callback is entered on the streaming
 * thread while the test reads it from its own, so times and bytes share one mutex and the call
 * counters are atomic.
 */
#include "GraphHelpers.h"

#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "dshow/Evcode.h"

namespace kinetra::test {

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()),
            S_OK);
  return graph;
}

ComPtr<IBaseFilter> AddNew(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name) {
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsOut());
  EXPECT_EQ(hr, S_OK) << "creating " << std::hex << hr;
  if (FAILED(hr)) return nullptr;
  EXPECT_EQ(graph->AddFilter(filter.Get(), name), S_OK);
  return filter;
}

ComPtr<IPin> PinNamed(IBaseFilter* filter, const char16_t* id) {
  ComPtr<IPin> pin;
  if (!filter || FAILED(filter->FindPin(id, &pin))) return nullptr;
  return pin;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  ComPtr<IPin> out = GetOutPin(from, 0);
  ComPtr<IPin> in = GetInPin(to, 0);
  if (!out || !in) return E_FAIL;
  return graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) { return PumpUntil(pred, timeoutMs); }

bool RunToCompletion(IGraphBuilder* graph, int timeoutMs) {
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  if (FAILED(Query(graph, std::addressof(control))) || FAILED(Query(graph, std::addressof(events))) ||
      FAILED(control->Run()))
    return false;
  LONG code = 0;
  // A zero timeout makes WaitForCompletion a mere poll, so events keep being pumped between tries.
  // The code is compared too because an aborted graph also ends the wait with S_OK. The graph is
  // left running; stopping it is up to the caller.
  return WaitUntil([&] { return events->WaitForCompletion(0, &code) == S_OK; }, timeoutMs) && code == EC_COMPLETE;
}

std::vector<LONG> DrainEvents(IGraphBuilder* graph) {
  std::vector<LONG> codes;
  ComPtr<IMediaEvent> events;
  if (FAILED(Query(graph, std::addressof(events)))) return codes;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    codes.push_back(code);
    // Some events carry strings or interface pointers in their parameters, which would leak if not
    // freed here.
    events->FreeEventParams(code, p1, p2);
  }
  return codes;
}

HRESULT TRecordingCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void TRecordingCallback::Record(double time, const BYTE* data, LONG length) {
  {
    // The lock ends before the hook runs: a hook may block or call Count(), which takes this same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    times_.push_back(time);
    // An empty or null buffer adds its time but leaves the earlier bytes, so LastBytes() may
    // belong to an older call than the last of Times().
    if (data && length > 0) last_.assign(data, data + length);
  }
  inside = true;
  if (during) during();
  inside = false;
}

HRESULT TRecordingCallback::SampleCB(double sampleTime, IMediaSample* sample) {
  ++sampleCalls_;
  REFERENCE_TIME start, stop;
  // A sample with a start but no stop time still gives a success code and is counted.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) ++timedSamples_;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  Record(sampleTime, data, sample->GetActualDataLength());
  return S_OK;
}

HRESULT TRecordingCallback::BufferCB(double sampleTime, BYTE* buffer, LONG bufferLen) {
  ++bufferCalls_;
  Record(sampleTime, buffer, bufferLen);
  return S_OK;
}

size_t TRecordingCallback::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return times_.size();
}

std::vector<double> TRecordingCallback::Times() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return times_;
}

std::vector<BYTE> TRecordingCallback::LastBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace kinetra::test
