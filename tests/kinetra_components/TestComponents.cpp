/*
 * Gives the tests things to hang on a filter graph. The contributor registers with a graph, makes
 * its filter when NotifyFilter reports foAdding and lets it go on foRemoved, so GetFilter is empty
 * outside that span. The event recorder appends what it hears in order of arrival. The grey
 * recorder takes samples on the streaming thread while a test reads them, so a mutex guards its
 * list.
 */
#include "TestComponents.h"

#include "Kinetra/DSUtil/FilterList.h"
#include "com/Com.h"
#include "vcl/FormStreaming.h"
#include "vcl/Streams.h"

namespace components_test {

void TTestContributor::SetFilterGraph(TFilterGraph* graph) {
  if (graph == graph_) return;
  if (graph_) graph_->RemoveFilter(this);
  if (graph) {
    graph->InsertFilter(this);
    // Asks to be told when the graph is destroyed; Notification then clears graph_, without which
    // the destructor would call RemoveFilter on a dead graph.
    graph->FreeNotification(this);
  }
  graph_ = graph;
}

void TTestContributor::NotifyFilter(TFilterOperation operation, LONG) {
  operations.push_back(operation);
  if (operation == foAdding)
    CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter_.AsOut());
  else if (operation == foRemoved)
    filter_ = nullptr;
}

void TTestContributor::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == graph_) graph_ = nullptr;
}

HRESULT TTestContributor::QueryInterface(REFIID iid, void** obj) {
  if (obj && (iid == IID_IUnknown || iid == IID_IFilter)) {
    *obj = static_cast<IFilter*>(this);
    return S_OK;
  }
  return TComponent::QueryInterface(iid, obj);
}

void TEventRecorder::GraphEvent(LONG event, LONG_PTR, LONG_PTR) {
  graphEvents.push_back(event);
  if (onGraphEvent) onGraphEvent(event);
}

void TEventRecorder::ControlEvent(TControlEvent event, LONG param) { controlEvents.emplace_back(event, param); }

HRESULT TEventRecorder::QueryInterface(REFIID iid, void** obj) {
  if (obj && (iid == IID_IUnknown || iid == IID_IEvent)) {
    *obj = static_cast<IEvent*>(this);
    return S_OK;
  }
  return TComponent::QueryInterface(iid, obj);
}

HRESULT TGreyRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT TGreyRecorder::SampleCB(double sampleTime, IMediaSample* sample) {
  BYTE* data = nullptr;
  // Stays -1 when the sample has no data pointer or holds less than one 4-byte pixel; the frame is
  // still recorded, so Count includes it.
  int grey = -1;
  // RGB32 is blue, green, red, unused: a grey frame has equal channels.
  if (SUCCEEDED(sample->GetPointer(&data)) && data && sample->GetActualDataLength() >= 4) grey = data[1];
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back({sampleTime, grey});
  return S_OK;
}

std::vector<TGreyRecorder::Frame> TGreyRecorder::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the caller can walk it while SampleCB goes on appending.
  return frames_;
}

size_t TGreyRecorder::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

void TGreyRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

void ReadBack(TComponent* from, TComponent* into) {
  TMemoryStream binary;
  WriteComponent(binary, from);
  // Writing leaves the position at the end of the stream; without the rewind the read would find
  // nothing.
  binary.SetPosition(0);
  ReadComponent(binary, into);
}

std::vector<CLSID> FilterClasses(TFilterGraph& graph) {
  ComPtr<IFilterGraph> fg;
  graph.QueryInterface(IID_IFilterGraph, fg.AsOut());
  std::vector<CLSID> out;
  const TFilterList filters(fg.Get());
  for (int i = 0; i < filters.GetCount(); ++i) {
    CLSID clsid = GUID_NULL;
    filters.GetFilter(i)->GetClassID(&clsid);
    out.push_back(clsid);
  }
  return out;
}

}  // namespace components_test
