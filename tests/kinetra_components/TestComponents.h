// Components and helpers the component tests attach to a TFilterGraph: a filter
// contributor that makes a system filter for every graph, an event receiver that records
// what it hears, and a sample grabber callback that reads the grey level of each frame.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../vcl/UiPump.h"
#include "Kinetra/Kinetra/Kinetra.h"
#include "dshow/Qedit.h"

namespace components_test {

// Contributes a new filter of `clsid` to every graph of the component it is attached to.
class TTestContributor : public TComponent, public IFilter {
  KINETRA_CLASS(TTestContributor, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  explicit TTestContributor(TComponent* owner) : TComponent(owner) {}
  ~TTestContributor() override { SetFilterGraph(nullptr); }

  CLSID Class = GUID_NULL;
  void SetFilterGraph(TFilterGraph* graph);

  ComPtr<IBaseFilter> GetFilter() override { return filter_; }
  std::string GetName() override { return TComponent::GetName(); }
  void NotifyFilter(TFilterOperation operation, LONG param) override;
  void Notification(TComponent* component, TOperation operation) override;

  std::vector<TFilterOperation> operations;

 private:
  TFilterGraph* graph_ = nullptr;
  ComPtr<IBaseFilter> filter_;
};

// Records every graph event and control event; `onGraphEvent` runs inside GraphEvent.
class TEventRecorder : public TComponent, public IEvent {
  KINETRA_CLASS(TEventRecorder, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  explicit TEventRecorder(TComponent* owner) : TComponent(owner) {}

  void GraphEvent(LONG event, LONG_PTR param1, LONG_PTR param2) override;
  void ControlEvent(TControlEvent event, LONG param) override;

  std::vector<LONG> graphEvents;
  std::vector<std::pair<TControlEvent, LONG>> controlEvents;
  std::function<void(LONG event)> onGraphEvent;
};

// Records the time and the first pixel's grey level (of RGB32 frames) of every sample,
// on the streaming thread.
class TGreyRecorder final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }

  struct Frame {
    double time;
    int grey;
  };
  std::vector<Frame> Frames() const;
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
};

// Writes `from` in the binary form format and reads it into `into`.
void ReadBack(TComponent* from, TComponent* into);

// The graph's filters and their class identifiers.
std::vector<CLSID> FilterClasses(TFilterGraph& graph);

}  // namespace components_test
