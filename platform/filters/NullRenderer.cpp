// The Null Renderer (CLSID_NullRenderer): accepts every type and discards each sample at
// its time against the graph's clock, like any renderer; without a clock (the graph's
// SetSyncSource(null)) samples are discarded as fast as they come. Threads and locks are
// those of TBCBaseRenderer.
#include "Kinetra/BaseClass/Renderer.h"
#include "dshow/Uuids.h"

namespace {

class TNullRendererFilter final : public TBCBaseRenderer {
 public:
  TNullRendererFilter(TBCClassFactory* factory, IUnknown* controller)
      : TBCBaseRenderer(CLSID_NullRenderer, factory->FName, controller, &FConstructResult) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override { return mediaType ? S_OK : E_POINTER; }
  HRESULT RenderSampleData(IMediaSample*) override { return S_OK; }

 private:
  HRESULT FConstructResult = S_OK;
};

const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TNullRendererFilter>, "Null Renderer", CLSID_NullRenderer,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
