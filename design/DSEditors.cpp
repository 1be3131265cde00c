/*
 * Bridges the designer and the two modal dialogs. Each Edit fills the dialog's own object from the
 * property, runs the dialog, and writes back only on mrOk, so an abandoned dialog leaves the
 * property untouched. Write-back, notification and Modified follow in that order, so a component
 * that reads the property when notified finds the new value. Register tells the designer host
 * which components and editors exist.
 */
#include "DSEditors.h"

#include <memory>

#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "Kinetra/Kinetra/ASFWriter.h"
#include "Kinetra/Kinetra/DSTrackBar.h"
#include "Kinetra/Kinetra/DSVideoWindowEx2.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "Kinetra/Kinetra/SampleGrabber.h"
#include "Kinetra/Kinetra/VideoWindow.h"
#include "BaseFilterEditor.h"
#include "MediaTypeEditor.h"

namespace {

// Tells the first selected component, when it contributes a filter to a graph, that its
// persisted description changed.
void NotifyRefresh(TPersistent* first) {
  auto* component = dynamic_cast<TComponent*>(first);
  IFilter* filter = nullptr;
  // A successful QueryInterface hands over a counted reference, which the Release below balances.
  // Anything that is not a component or lacks IFilter is skipped without an error.
  if (!component || FAILED(component->QueryInterface(IID_PPV_ARGS(&filter))) || !filter) return;
  filter->NotifyFilter(foRefresh, 0);
  filter->Release();
}

}  // namespace

TPropertyAttributes TMediaTypePropertyClass::GetAttributes() { return {paDialog}; }

void TMediaTypePropertyClass::Edit() {
  auto dialog = std::make_unique<TFormMediaType>(Application);
  // The ordinal value carries the address of the property's object, so the later Assign changes
  // that object in place.
  auto* value = reinterpret_cast<TMediaType*>(GetOrdValue());
  dialog->GetMediaType()->Assign(value);
  if (dialog->ShowModal() != mrOk) return;
  value->Assign(dialog->GetMediaType());
  NotifyRefresh(GetComponent(0));
  Designer().Modified();
}

TPropertyAttributes TBaseFilterPropertyClass::GetAttributes() { return {paDialog}; }

void TBaseFilterPropertyClass::Edit() {
  auto dialog = std::make_unique<TFormBaseFilter>(Application);
  auto* value = reinterpret_cast<TBaseFilter*>(GetOrdValue());
  // Null when the first selected component is not a TFilter; the dialog then has no live filter to
  // show and nobody is notified.
  auto* edited = dynamic_cast<TFilter*>(GetComponent(0));
  dialog->Filter->GetBaseFilter()->Assign(value);
  dialog->SetEditedFilter(edited);
  if (dialog->ShowModal() != mrOk) return;
  value->Assign(dialog->Filter->GetBaseFilter());
  if (edited) NotifyRefresh(edited);
  Designer().Modified();
}

extern "C" void Register() {
  RegisterComponents("Kinetra", {
                                    TFilterGraph::StaticClass(),
                                    TVideoWindow::StaticClass(),
                                    TSampleGrabber::StaticClass(),
                                    TFilter::StaticClass(),
                                    TASFWriter::StaticClass(),
                                    TDSTrackBar::StaticClass(),
                                    TDSVideoWindowEx2::StaticClass(),
                                });
  RegisterPropertyEditor(TMediaType::StaticClass(), nullptr, "", PropertyEditorClass<TMediaTypePropertyClass>());
  RegisterPropertyEditor(TBaseFilter::StaticClass(), nullptr, "", PropertyEditorClass<TBaseFilterPropertyClass>());
}
