// The plug-in's registration and its property editors. Register puts the library's
// components on the designer's palette page "Kinetra" and registers the editors of media
// type and filter properties. User-interface thread (the designer host calls everything here there).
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

// Edits a TBaseFilter property (the chosen filter's moniker) in the filter selection
// dialog (TFormBaseFilter).
class TBaseFilterPropertyClass : public TClassProperty {
 public:
  using TClassProperty::TClassProperty;

  // Only paDialog.
  TPropertyAttributes GetAttributes() override;
  // Opens the dialog on the stored moniker (showing the filter the edited TFilter holds,
  // when it holds one); after OK stores the chosen moniker's bytes, tells a first selected
  // TFilter (IFilter::NotifyFilter foRefresh, so a live graph gets the new filter) and marks
  // the form modified. Cancel changes nothing.
  void Edit() override;
};

// The entry point the designer host calls once after loading the plug-in.
extern "C" void Register();
