// TMediaBuffer: a media buffer of fixed capacity for media objects' input and output.
//
// Threads: the reference count is atomic, so a buffer may be released from any thread;
// the length and the contents are not protected (one thread fills or reads at a time).
#pragma once

#include <atomic>
#include <memory>

#include "dshow/MediaObj.h"

class TMediaBuffer final : public IMediaBuffer {
 public:
  // A zero-filled block of capacity bytes, length 0 and no reference yet (the first
  // QueryInterface or AddRef takes one). Throws std::bad_alloc when the block cannot be
  // allocated.
  explicit TMediaBuffer(DWORD capacity);

  // A new buffer queried for riid into *ppv: E_OUTOFMEMORY when it cannot be made; a
  // failed query's result is returned and the buffer is destroyed.
  static HRESULT CreateBuffer(DWORD capacity, REFIID riid, void** ppv);

  // IID_IMediaBuffer and IID_IUnknown; E_POINTER for a null ppv.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // Destroys the buffer when the count reaches 0.
  ULONG Release() override;

  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* maxLength) override;
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override;

 private:
  ~TMediaBuffer() = default;

  std::atomic<LONG> FReferenceCount{0};
  DWORD FCurrentLength = 0;
  DWORD FMaximum;
  std::unique_ptr<BYTE[]> FBytes;
};
