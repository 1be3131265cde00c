// Stored filter registrations and saved device monikers: any bytes are refused or read,
// never crash, and what reads encodes back to the same bytes.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "com/Com.h"
#include "dshow/FilterData.h"
#include "dshow/Uuids.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kinetra::FilterRegistration reg;
  if (kinetra::DecodeFilterData(data, size, &reg)) {
    const std::vector<BYTE> again = kinetra::EncodeFilterData(reg);
    Check(again.size() == size && std::equal(again.begin(), again.end(), data));
  }

  // The same bytes as a saved device moniker.
  ComPtr<IPersistStream> moniker;
  Check(SUCCEEDED(CoCreateInstance(CLSID_CDeviceMoniker, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream,
                                   moniker.AsOut())));
  ComPtr<IStream> stream;
  Check(SUCCEEDED(CreateStreamOnMemory(data, static_cast<ULONG>(size), &stream)));
  if (SUCCEEDED(moniker->Load(stream.Get()))) {
    ComPtr<IMoniker> m;
    Check(SUCCEEDED(moniker.As(std::addressof(m))));
    LPOLESTR name = nullptr;
    Check(SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &name)));
    CoTaskMemFree(name);
  }
  return 0;
}
