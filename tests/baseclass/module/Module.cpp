// A filter module for the tests: the pass-through filter, served under the class
// identifier and name given at build time (so that one source makes two modules).
#include "PassThrough.h"

namespace {

using kinetra::test::TPassThroughFilter;

const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};

constexpr GUID kClassId = MakeGuid(KINETRA_TEST_MODULE_CLSID);

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TPassThroughFilter>, KINETRA_TEST_MODULE_NAME, kClassId,
                        CLSID_LegacyAmFilterCategory, MERIT_UNLIKELY, static_cast<ULONG>(std::size(kPins)), kPins);

}  // namespace
