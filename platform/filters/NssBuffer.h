// TNSSBuffer: a reference-counted byte buffer of fixed capacity (INSSBuffer). The ASF
// writer hands each header and data packet to its sinks in one of these; a sink that
// serves many clients keeps references to the one buffer rather than copies.
//
// Threads: reference counting on any thread; the contents are not locked, so the creator
// fills a buffer before handing it out and nobody changes it afterwards.
#pragma once

#include <cstring>
#include <memory>

#include "com/ComObject.h"
#include "dshow/Wmf.h"

namespace kinetra::filters {

class TNSSBuffer final : public kinetra::ComObject<INSSBuffer> {
 public:
  // A buffer of capacity bytes, length 0; null when out of memory.
  static ComPtr<TNSSBuffer> Create(DWORD capacity) {
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[capacity ? capacity : 1]);
    if (!data) return {};
    ComPtr<TNSSBuffer> buffer;
    buffer.Attach(new (std::nothrow) TNSSBuffer(std::move(data), capacity));
    return buffer;
  }
  // A buffer holding a copy of size bytes.
  static ComPtr<TNSSBuffer> Copy(const BYTE* bytes, DWORD size) {
    ComPtr<TNSSBuffer> buffer = Create(size);
    if (buffer) {
      if (size) std::memcpy(buffer->FData.get(), bytes, size);
      buffer->FLength = size;
    }
    return buffer;
  }

  HRESULT GetLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = FLength;
    return S_OK;
  }
  HRESULT SetLength(DWORD length) override {
    if (length > FCapacity) return E_INVALIDARG;
    FLength = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = FCapacity;
    return S_OK;
  }
  HRESULT GetBuffer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = FData.get();
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (!buffer || !length) return E_POINTER;
    *buffer = FData.get();
    *length = FLength;
    return S_OK;
  }

  const BYTE* Data() const { return FData.get(); }
  DWORD Length() const { return FLength; }

 private:
  TNSSBuffer(std::unique_ptr<BYTE[]> data, DWORD capacity) : FData(std::move(data)), FCapacity(capacity) {}

  std::unique_ptr<BYTE[]> FData;
  const DWORD FCapacity;
  DWORD FLength = 0;
};

}  // namespace kinetra::filters
