// Helpers of the render tests: graphs of system filters, pins (the library's graph
// inspection functions, included here), waiting on the UI thread,
// and a recording sample grabber callback.
#pragma once

#include <atomic>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Qedit.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace kinetra::test {

ComPtr<IGraphBuilder> NewGraph();
// A system filter added to graph under name (null filter and a test failure otherwise).
ComPtr<IBaseFilter> AddNew(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name);
ComPtr<IPin> PinNamed(IBaseFilter* filter, const char16_t* id);
// Connects the first output of from to the first input of to, directly.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to);
// Runs Qt events until pred holds (10 s at most).
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Runs the graph until it completes (EC_COMPLETE) on the UI thread, timeoutMs at most.
bool RunToCompletion(IGraphBuilder* graph, int timeoutMs = 10000);
// Every event code queued on the graph so far (taken off the queue).
std::vector<LONG> DrainEvents(IGraphBuilder* graph);

// A sample grabber callback that records the sample times and bytes it sees. Hooks let a
// test block or throw inside the call. Reference counting is real; the object lives on
// the test's stack and must outlive the graph's use of it.
class TRecordingCallback final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG bufferLen) override;

  size_t Count() const;
  std::vector<double> Times() const;
  std::vector<BYTE> LastBytes() const;
  // How many of the samples given to SampleCB carried a start time.
  int TimedSamples() const { return timedSamples_; }
  int SampleCalls() const { return sampleCalls_; }
  int BufferCalls() const { return bufferCalls_; }

  // Called inside every callback, after recording (on the streaming thread).
  std::function<void()> during;
  std::atomic<bool> inside{false};

 private:
  void Record(double time, const BYTE* data, LONG length);

  std::atomic<ULONG> refs_{0};
  std::atomic<int> sampleCalls_{0};
  std::atomic<int> timedSamples_{0};
  std::atomic<int> bufferCalls_{0};
  mutable std::mutex mutex_;
  std::vector<double> times_;
  std::vector<BYTE> last_;
};

}  // namespace kinetra::test
