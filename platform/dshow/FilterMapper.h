// The filter mappers (CLSID_FilterMapper2 and CLSID_FilterMapper; one object answers both
// IFilterMapper2 and IFilterMapper): filter registrations kept in the registry, so that
// every process sees what any process registered.
//
// A registration is the category instance key HKCR\CLSID\{category}\Instance\{instance}
// (a device moniker names it, dshow/DeviceMoniker.h) with FriendlyName, CLSID, FilterData
// and Merit, and the class key HKCR\CLSID\{clsid} whose default value is the friendly
// name. The instance name is the filter's class identifier in registry form unless one is
// given; the category is CLSID_LegacyAmFilterCategory unless one is given. A device
// moniker passed in through RegisterFilter's moniker argument names the place instead
// (and stays the caller's); a null one there receives a moniker of the new entry. Entries
// without a stored merit count as MERIT_DO_NOT_USE. The older
// interface works on that category only, adding pins and types to the FilterData one
// call at a time. Categories made with CreateCategory are instances of
// CLSID_ActiveMovieCategories.
//
// Matching (EnumMatchingFilters) looks at the legacy category's filters whose merit is
// at least the one asked for. Input and output sides are checked alike: when a side is
// needed, or types, a medium or a pin category are given for it (or, on the input side,
// rendering is asked for), the filter must have a pin of that direction that matches all
// of them. A type pair matches a registered type when each GUID is equal or the asked
// one is GUID_NULL; a registered GUID_NULL matches anything unless an exact match is
// asked for. Results come sorted by merit, highest first, registration order otherwise.
//
// Any thread may call the mappers. Changes that read and rewrite a registration
// (RegisterPin, RegisterPinType, UnregisterPin) are serialised within the process by one
// mutex; each registry write is atomic.
#pragma once

#include "dshow/Strmif.h"

namespace kinetra {

// The creation function of both built-in mapper classes.
HRESULT CreateFilterMapper(REFIID riid, void** ppv);

}  // namespace kinetra
