// The example filter module: the factories of the example filters, registered as filters
// of the legacy category (DllRegisterServer).
#include "ExampleFilters.h"

namespace {

using namespace kinetra::examples;

// GUID_NULL as major type and subtype is the wildcard of filter registration, so these pins are
// listed as taking any type.
const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGPINTYPES kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
// The second flag of an entry marks an output pin. The entry only describes the pin for
// registration; the types a running filter accepts are decided by its CheckInputMediaType and
// CheckTransform.
const REGFILTERPINS kTransformPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};
// Narrowed to RGB32 video because the video copy filter's CheckInputMediaType takes nothing else.
const REGFILTERPINS kVideoPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32},
};
// The first flag, set here and not on the transforms' inputs, says that the filter renders what
// arrives at this pin.
const REGFILTERPINS kRendererPin[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};
const REGFILTERPINS kVideoRendererPin[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32},
};

// These are built while the module's static objects are initialized. The pin tables stand above
// because objects in one source file are initialized in the order of their definition. The number
// before each table must equal its entries: 2 for the transforms, 1 for the renderers.
// CreateFromFactory needs the filter's constructor taking a factory and a controller.
// MERIT_DO_NOT_USE keeps intelligent connect from picking these filters by itself.
const TBCClassFactory* const kFactories[] = {
    new TBCClassFactory(CreateFromFactory<TInvertFilter>, "Kinetra Example Invert", CLSID_ExampleInvert,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kTransformPins),
    new TBCClassFactory(CreateFromFactory<TCopyFilter>, "Kinetra Example Copy", CLSID_ExampleCopy,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kTransformPins),
    new TBCClassFactory(CreateFromFactory<TVideoCopyFilter>, "Kinetra Example Video Copy", CLSID_ExampleVideoCopy,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kVideoPins),
    new TBCClassFactory(CreateFromFactory<TNullRenderer>, "Kinetra Example Null Renderer", CLSID_ExampleNullRenderer,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kRendererPin),
    new TBCClassFactory(CreateFromFactory<TStatsVideoRenderer>, "Kinetra Example Statistics Renderer",
                        CLSID_ExampleStatsRenderer, CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1,
                        kVideoRendererPin),
};

}  // namespace
