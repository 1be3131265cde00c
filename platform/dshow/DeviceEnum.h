// The system device enumerator (CLSID_SystemDeviceEnum, built in): ICreateDevEnum lists
// the filters of a device category as device monikers (dshow/DeviceMoniker.h).
//
// A category lists
//   - the software entries registered in it, HKCR\CLSID\{category}\Instance\{instance}
//     (the filter mappers write them; CLSID_ActiveMovieCategories lists the categories
//     themselves, one entry per category with FriendlyName, CLSID and Merit), and
//   - the hardware devices present in it (dshow/HardwareDevices.h: V4L2 cameras among
//     the video input devices).
// Monikers come sorted by friendly name (ignoring ASCII letter case, then exactly), then
// by display name, so that the order does not depend on registry or device node order.
// An empty or unknown category gives S_FALSE and a null enumerator.
//
// Flags: CDEF_MERIT_ABOVE_DO_NOT_USE leaves out entries whose Merit is MERIT_DO_NOT_USE
// or lower (entries without one, and hardware devices, count as MERIT_DO_NOT_USE). With
// any bit of CDEF_DEVMON_SELECTIVE_MASK set only the kinds asked for are listed:
// CDEF_DEVMON_FILTER software entries, CDEF_DEVMON_PNP_DEVICE hardware devices (there are
// no class-manager or DMO entries here). CDEF_CLASS_DEFAULT and CDEF_BYPASS_CLASS_MANAGER
// change nothing: nothing is cached, every call reads the registry and probes the devices.
//
// The first enumeration in a process writes the standard categories that are missing
// (RegisterStandardCategories). Any thread may call; the enumerator keeps no state.
#pragma once

#include "dshow/Strmif.h"

namespace kinetra {

// Registers under CLSID_ActiveMovieCategories each standard category that is not there
// yet (audio and video capture sources, compressors, renderers, the legacy filter
// category, effects, ...); existing entries, and categories made with
// IFilterMapper2::CreateCategory, are kept as they are. The system filter module calls it
// from its registration; the device enumerator calls it once per process.
HRESULT RegisterStandardCategories();

// The creation function of the built-in class.
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv);

}  // namespace kinetra
