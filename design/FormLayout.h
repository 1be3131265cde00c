// Building the plug-in's dialogs in code: a control created with its owner, named, placed
// on its parent at the given bounds. User-interface thread.
#pragma once

#include "vcl/StdCtrls.h"

namespace kinetra::design {

template <class C>
C* Place(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new C(owner);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

inline TLabel* PlaceLabel(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int left,
                          int top, int width = 90) {
  auto* label = Place<TLabel>(owner, parent, name, left, top, width, 16);
  label->SetCaption(caption);
  return label;
}

}  // namespace kinetra::design
