// A filter module with one in-place transform: "Kinetra Example Negative" turns RGB32
// video into its negative (every colour byte inverted, alpha kept) in the sample it
// receives, without a copy. Build it as a MODULE library linked with Kinetra::FilterModule;
// its DllRegisterServer (in Kinetra::FilterModule) registers the filter from the factory
// below, and graphs then create it by its class identifier through the registry.
#include <iterator>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/TransInPlace.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

constexpr GUID CLSID_ExampleNegative = MakeGuid("{0B6E3F52-7C1D-4E8A-9F20-5D4C3B2A1E10}");

class TNegativeFilter final : public TBCTransInPlaceFilter {
 public:
  // The constructor the class factory calls (through CreateFromFactory).
  TNegativeFilter(TBCClassFactory* factory, IUnknown* controller) : TBCTransInPlaceFilter(factory, controller) {}

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                      : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Runs on the streaming thread, once per sample.
  HRESULT TransformInPlace(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_FAIL;
    const LONG length = sample->GetActualDataLength();
    for (LONG i = 0; i + 3 < length; i += 4)
      for (int c = 0; c < 3; ++c) data[i + c] = static_cast<BYTE>(255 - data[i + c]);
    return S_OK;
  }
};

const REGPINTYPES kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32},
};

// MERIT_DO_NOT_USE: intelligent connect never picks it on its own; a program adds it to
// the graph (the player's --with option) and the graph connects it where RGB32 video flows.
const TBCClassFactory* const kFactory = new TBCClassFactory(
    CreateFromFactory<TNegativeFilter>, "Kinetra Example Negative", CLSID_ExampleNegative,
    CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, std::size(kPins), kPins);

}  // namespace
