/*
 * Serves a byte vector to a pulling filter: the pin offers a single stream type, gives out its
 * reader through the interface query, and answers a synchronous read by copying from the vector.
 * The vector and the failure offset are const after construction, so reads take no lock. The
 * optional hook runs before the arguments are checked, so it also sees reads that then fail.
 */
#include "MemorySource.h"

#include <cstring>

#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace media_test {

TMemoryPin::TMemoryPin(TBCBaseFilter* filter, std::vector<uint8_t> data, LONGLONG failAt)
    : TMemoryPinBase("Memory pin", filter, filter->Lock(), nullptr, u"Output", PINDIR_OUTPUT),
      FData(std::move(data)),
      FFailAt(failAt) {}

HRESULT TMemoryPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TMemoryPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TMemoryPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = MEDIATYPE_Stream;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  return S_OK;
}

HRESULT TMemoryPin::WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) {
  *sample = nullptr;
  *user = 0;
  return VFW_E_WRONG_STATE;
}

HRESULT TMemoryPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (OnSyncRead) OnSyncRead();
  if (position < 0 || length < 0) return E_INVALIDARG;
  // The end of the read counts: with failAt 700, 10 bytes at 690 succeed, but 20 bytes there fail
  // with nothing copied.
  if (FFailAt >= 0 && position + length > FFailAt) return E_FAIL;
  const LONGLONG size = LONGLONG(FData.size());
  // Of 1000 bytes, 20 at 990 give 10 and S_FALSE; at 1000 or beyond nothing is copied.
  const LONG n = position >= size ? 0 : LONG(std::min<LONGLONG>(length, size - position));
  if (n > 0) std::memcpy(buffer, FData.data() + position, size_t(n));
  return n < length ? S_FALSE : S_OK;
}

HRESULT TMemoryPin::Length(LONGLONG* total, LONGLONG* available) {
  *total = *available = LONGLONG(FData.size());
  return S_OK;
}

TMemorySource::TMemorySource(std::vector<uint8_t> data, LONGLONG failAt)
    : TBCBaseFilter("Memory source", nullptr, new TBCCritSec, CLSID_MemorySource),
      FPin(this, std::move(data), failAt) {}

}  // namespace media_test
