// The plug-in's registration and its property editors. Register puts the library's
// components on the designer's palette page "Kinetra" and registers the editor of media
// type properties. User-interface thread (the designer host calls everything here there).
#pragma once

#include "designer/DesignIntf.h"

// Edits a TMediaType property in the media type dialog (TFormMediaType).
class TMediaTypePropertyClass : public TClassProperty {
 public:
  using TClassProperty::TClassProperty;

  // Only paDialog: the value text with an ellipsis button that calls Edit.
  TPropertyAttributes GetAttributes() override;
  // Shows the dialog on a copy of the value; after OK stores the result, tells the first
  // selected component when it takes part in a graph (IFilter::NotifyFilter foRefresh) and
  // marks the form modified. Cancel changes nothing.
  void Edit() override;
};

// The entry point the designer host calls once after loading the plug-in.
extern "C" void Register();
