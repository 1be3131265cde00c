// A source filter of bytes in memory: one output pin of MEDIATYPE_Stream with
// IAsyncReader whose synchronous reads complete at once; the queued operations are not
// offered (a puller that needs them fails to connect). Reads that reach failAt fail with
// E_FAIL, as a broken disk would. Any thread may read.
#pragma once

#include <functional>

#include <vector>

#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/BasePin.h"

namespace media_test {

inline constexpr GUID CLSID_MemorySource = MakeGuid("{5C0D7A61-3E2B-4F19-9A8D-6E4B2C1F0A78}");

// IPin and IAsyncReader both have BeginFlush and EndFlush; each side gets its own.
class TMemoryPinBase : public TBCBasePin {
 public:
  using TBCBasePin::TBCBasePin;
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
};

struct TMemoryReaderFlush : IAsyncReader {
  HRESULT BeginFlush() final { return S_OK; }
  HRESULT EndFlush() final { return S_OK; }
};

class TMemoryPin final : public TMemoryPinBase, public TMemoryReaderFlush {
 public:
  TBC_DELEGATING_UNKNOWN
  TMemoryPin(TBCBaseFilter* filter, std::vector<uint8_t> data, LONGLONG failAt);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

  HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
  HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

  // Called on the reading thread before each SyncRead, outside any lock; set while the
  // graph is stopped.
  std::function<void()> OnSyncRead;

 private:
  const std::vector<uint8_t> FData;
  const LONGLONG FFailAt;
};

class TMemorySource final : public TBCBaseFilter {
 public:
  // failAt < 0: no read fails.
  TMemorySource(std::vector<uint8_t> data, LONGLONG failAt = -1);
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? &FPin : nullptr; }
  TMemoryPin& Pin() { return FPin; }

 private:
  TMemoryPin FPin;
};

}  // namespace media_test
