// A program of the registration tests, run as several processes at once on one registry
// (KINETRA_REGISTRY, KINETRA_FILTERS from the environment). Its first call creates a
// sample grabber, before any graph, mapper or device enumerator exists; then it prints
// "filters N" with the number of filters in the legacy filter category and exits 0. A
// failure prints "failed 0x%08X" and exits 1. With the argument "touch" it only writes a
// key, so that the registry file exists; with "register MODULE N" it registers the filter
// module N times and prints "failures K".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com/Com.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "touch") == 0) {
    HKEY key;
    return RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kinetra Tests", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) == ERROR_SUCCESS && RegCloseKey(key) == ERROR_SUCCESS
               ? 0
               : 1;
  }
  if (argc > 3 && std::strcmp(argv[1], "register") == 0) {
    HMODULE module = LoadLibrary(kinetra::Utf8ToUtf16(argv[2]).c_str());
    if (!module) return 1;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    if (!registerServer) return 1;
    CoInitialize(nullptr);
    int failures = 0;
    for (int i = std::atoi(argv[3]); i > 0; --i) failures += FAILED(registerServer());
    CoUninitialize();
    std::printf("failures %d\n", failures);
    return 0;
  }
  CoInitialize(nullptr);
  int status = 1;
  {
    ComPtr<IBaseFilter> grabber;
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> filters;
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.AsOut());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                            devices.AsOut());
    if (SUCCEEDED(hr)) hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &filters, 0);
    if (hr == S_OK) {
      int count = 0;
      IMoniker* moniker = nullptr;
      while (filters->Next(1, &moniker, nullptr) == S_OK) {
        moniker->Release();
        ++count;
      }
      std::printf("filters %d\n", count);
      status = 0;
    } else {
      std::printf("failed 0x%08X\n", static_cast<unsigned>(hr));
    }
  }
  CoUninitialize();
  return status;
}
