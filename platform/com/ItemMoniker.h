// Item monikers and bind contexts.
//
// An item moniker names an object by a delimiter and an item text; its display name is
// the two joined. Two item monikers are equal when their delimiters are equal and their
// items equal ignoring (ASCII) case; the hash follows the same rule. It persists as its
// two strings, each a 32-bit count of UTF-16 units followed by the units, little-endian.
// Bound without a moniker to its left it finds its object in the running object table
// (the bind context's, else the process's); composition with other monikers is not
// supported (E_NOTIMPL). Item monikers are immutable and may be used from any thread.
#pragma once

#include "com/ObjIdl.h"

inline constexpr CLSID CLSID_ItemMoniker = MakeGuid("{00000304-0000-0000-C000-000000000046}");
