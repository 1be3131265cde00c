// Class identifiers in streams and whole objects saved to and loaded from streams.
#include "com/Com.h"

namespace {

// Makes a single Read call and does not loop: a call that succeeds with fewer than size bytes
// becomes STG_E_READFAULT.
HRESULT ReadExactly(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  if (HRESULT hr = stream->Read(data, size, &read); FAILED(hr)) return hr;
  return read == size ? S_OK : STG_E_READFAULT;
}

}  // namespace

// The 16 bytes of a GUID as stored: Data1, Data2 and Data3 little-endian, then Data4.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid) {
  if (!stream) return E_INVALIDARG;
  uint8_t bytes[16];
  // Shifting keeps the stored order the same on any host: Data1 0x00020401 becomes 01 04 02 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(clsid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(clsid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(clsid.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = clsid.Data4[i];
  ULONG written = 0;
  if (HRESULT hr = stream->Write(bytes, sizeof bytes, &written); FAILED(hr)) return hr;
  return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* stream, CLSID* clsid) {
  if (!stream || !clsid) return E_INVALIDARG;
  uint8_t b[16];
  // A failed or short read returns here, before *clsid is touched.
  if (HRESULT hr = ReadExactly(stream, b, sizeof b); FAILED(hr)) return hr;
  // b[3] is widened first because as a promoted int a value of 0x80 or more would not fit after
  // the shift by 24.
  clsid->Data1 = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  clsid->Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  clsid->Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) clsid->Data4[i] = b[8 + i];
  return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* object, IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // No object: the stream records that there is none.
  if (!object) return WriteClassStm(stream, CLSID_NULL);
  CLSID clsid;
  if (HRESULT hr = object->GetClassID(&clsid); FAILED(hr)) return hr;
  // The identifier goes first, since OleLoadFromStream needs it to create the object that reads
  // the rest.
  if (HRESULT hr = WriteClassStm(stream, clsid); FAILED(hr)) return hr;
  return object->Save(stream, TRUE);
}

HRESULT OleLoadFromStream(IStream* stream, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!stream) return E_INVALIDARG;
  CLSID clsid;
  if (HRESULT hr = ReadClassStm(stream, &clsid); FAILED(hr)) return hr;
  // Matches what OleSaveToStream writes for a null object; the 16 bytes are already consumed.
  if (clsid == CLSID_NULL) return OLE_E_BLANK;
  ComPtr<IPersistStream> persist;
  if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, persist.AsOut());
      FAILED(hr))
    return hr;
  if (HRESULT hr = persist->Load(stream); FAILED(hr)) return hr;
  // The caller's reference comes from QueryInterface; persist drops its own on return, so an
  // unsupported riid releases the loaded object.
  return persist->QueryInterface(riid, ppv);
}
