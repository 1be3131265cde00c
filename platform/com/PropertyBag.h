// A property bag held in memory, for objects that describe themselves by named values
// (device monikers: "FriendlyName", "CLSID", ...).
#pragma once

#include "com/ObjIdl.h"

namespace kinetra {

// An empty bag. Names are compared case-insensitively (ASCII). Write stores a copy of the
// value. Read of a missing name gives E_INVALIDARG; otherwise when value->vt is VT_EMPTY
// the stored value is copied, else it is converted to value->vt with VariantChangeType
// (its failure is returned and value is left as it was). What value held on entry is
// only a type request: it is overwritten, never freed. The error log is not used.
// Any thread may call it; the bag's mutex is not held while values are converted or freed.
ComPtr<IPropertyBag> CreateMemoryPropertyBag();

}  // namespace kinetra
