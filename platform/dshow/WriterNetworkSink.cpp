// WMCreateWriterNetworkSink: the network sink lives in the system filter module; creating
// it by class loads (and if need be registers) that module.
#include "com/Com.h"
#include "dshow/Wmf.h"

HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink) {
  if (!sink) return E_POINTER;
  *sink = nullptr;
  return CoCreateInstance(CLSID_WMWriterNetworkSink, nullptr, CLSCTX_INPROC_SERVER, IID_IWMWriterNetworkSink,
                          reinterpret_cast<void**>(sink));
}
