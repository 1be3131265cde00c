/*
 * Keeps one DVD position in memory and converts it to and from a fixed 44-byte little-endian
 * record. SetData and Load replace all the fields in one step under the mutex, and the getters and
 * Save read them under the same mutex, so a caller gets one consistent position. Stream calls are
 * made outside the lock. Save and Load must handle the fields in the same order, because the
 * record holds no tags.
 */
#include "dshow/DvdState.h"

#include <mutex>

#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"

namespace kinetra {
namespace {

const BuiltinClassRegistration registration(CLSID_DvdState, &BuiltinClassObject<&CreateDvdState>);

constexpr DWORD kVersion = 1;
// The sum is 4 + 8 + 12 + 8 + 12 = 44 bytes, in the order Save writes. A changed field list needs
// this sum, Save and Load changed together, and a new kVersion.
constexpr ULONG kPersistedSize = 4 + 8 + 4 * 3 + 8 + 4 * 3;

// Shifting byte by byte fixes the order whatever the host's endianness: Put(p, 1, 4) writes 01 00
// 00 00. The pointer is taken by reference, so successive calls walk through the record.
void Put(BYTE*& p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<BYTE>(v >> (8 * i));
}
uint64_t Take(const BYTE*& p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{*p++} << (8 * i);
  return v;
}

class DvdState final : public ComObject<IDvdState, IDvdStateData, IPersistStream> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IPersist is only a base of IPersistStream and not in the ComObject list, so it is answered
    // here.
    if (ppv && riid == IidOf<IPersist>()) {
      *ppv = static_cast<IPersist*>(static_cast<IPersistStream*>(this));
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  HRESULT GetDiscID(ULONGLONG* discId) override {
    if (!discId) return E_POINTER;
    std::lock_guard lock(FLock);
    *discId = FData.discId;
    return S_OK;
  }
  HRESULT GetParentalLevel(ULONG* level) override {
    if (!level) return E_POINTER;
    std::lock_guard lock(FLock);
    *level = FData.parentalLevel;
    return S_OK;
  }

  HRESULT GetData(DVD_STATE_DATA* data) override {
    if (!data) return E_POINTER;
    std::lock_guard lock(FLock);
    *data = FData;
    return S_OK;
  }
  HRESULT SetData(const DVD_STATE_DATA* data) override {
    if (!data) return E_POINTER;
    std::lock_guard lock(FLock);
    FData = *data;
    return S_OK;
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_DvdState;
    return S_OK;
  }
  // S_OK means changed, so a container that asks will save the object each time.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    BYTE bytes[kPersistedSize];
    ULONG read = 0;
    if (const HRESULT hr = stream->Read(bytes, sizeof bytes, &read); FAILED(hr)) return hr;
    if (read < 4) return VFW_E_DVD_STATE_CORRUPT;
    const BYTE* p = bytes;
    // The version is tested before the full length, so a shorter record of another version reports
    // the version error.
    if (Take(p, 4) != kVersion) return VFW_E_DVD_STATE_WRONG_VERSION;
    if (read < sizeof bytes) return VFW_E_DVD_STATE_CORRUPT;
    DVD_STATE_DATA d{};
    d.discId = Take(p, 8);
    d.parentalLevel = static_cast<ULONG>(Take(p, 4));
    d.title = static_cast<ULONG>(Take(p, 4));
    d.chapter = static_cast<ULONG>(Take(p, 4));
    d.time90k = static_cast<LONGLONG>(Take(p, 8));
    d.angle = static_cast<ULONG>(Take(p, 4));
    d.audioStream = static_cast<ULONG>(Take(p, 4));
    d.subpictureStream = static_cast<ULONG>(Take(p, 4));
    std::lock_guard lock(FLock);
    FData = d;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    BYTE bytes[kPersistedSize];
    BYTE* p = bytes;
    {
      std::lock_guard lock(FLock);
      Put(p, kVersion, 4);
      Put(p, FData.discId, 8);
      Put(p, FData.parentalLevel, 4);
      Put(p, FData.title, 4);
      Put(p, FData.chapter, 4);
      Put(p, static_cast<uint64_t>(FData.time90k), 8);
      Put(p, FData.angle, 4);
      Put(p, FData.audioStream, 4);
      Put(p, FData.subpictureStream, 4);
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = kPersistedSize;
    return S_OK;
  }

 private:
  std::mutex FLock;
  DVD_STATE_DATA FData{};
};

}  // namespace

HRESULT CreateDvdState(REFIID riid, void** ppv) {
  DvdState* state = new DvdState;
  const HRESULT hr = state->QueryInterface(riid, ppv);
  // Drops the creation reference. If QueryInterface failed, this destroys the object.
  state->Release();
  return hr;
}

}  // namespace kinetra
