#include "Kinetra/DSUtil/MediaBuffer.h"

#include <new>

TMediaBuffer::TMediaBuffer(DWORD capacity) : FMaximum(capacity), FBytes(new BYTE[capacity]()) {}

HRESULT TMediaBuffer::CreateBuffer(DWORD capacity, REFIID riid, void** ppv) {
  TMediaBuffer* buffer = nullptr;
  try {
    buffer = new TMediaBuffer(capacity);
  } catch (const std::bad_alloc&) {
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = buffer->QueryInterface(riid, ppv);
  if (FAILED(hr)) delete buffer;
  return hr;
}

HRESULT TMediaBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IMediaBuffer && riid != IID_IUnknown) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IMediaBuffer*>(this);
  AddRef();
  return S_OK;
}

ULONG TMediaBuffer::AddRef() { return ULONG(FReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG TMediaBuffer::Release() {
  const LONG left = FReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT TMediaBuffer::SetLength(DWORD length) {
  if (length > FMaximum) return E_INVALIDARG;
  FCurrentLength = length;
  return S_OK;
}

HRESULT TMediaBuffer::GetMaxLength(DWORD* maxLength) {
  if (!maxLength) return E_POINTER;
  *maxLength = FMaximum;
  return S_OK;
}

HRESULT TMediaBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  if (!buffer || !length) return E_POINTER;
  *buffer = FBytes.get();
  *length = FCurrentLength;
  return S_OK;
}
