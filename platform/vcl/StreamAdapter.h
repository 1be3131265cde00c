// Bridges between framework streams and COM streams: TStreamAdapter presents a TStream as an
// IStream, TOleStream presents an IStream as a TStream.
#pragma once

#include <atomic>

#include "com/ObjIdl.h"
#include "vcl/Streams.h"

enum TStreamOwnership { soReference, soOwned };

// A COM object (reference-counted, created with one reference held by the creator through
// ComPtr) whose IStream methods call the TStream. Exceptions of the stream never cross the
// interface: they become STG_E_* results. Called on whichever thread uses the stream, one
// at a time, as the TStream requires.
class TStreamAdapter final : public IStream {
 public:
  // With soOwned the adapter frees the stream when its last reference goes; with
  // soReference the stream must outlive the adapter.
  static ComPtr<IStream> Create(TStream* stream, TStreamOwnership ownership = soReference);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  // Nothing is buffered: S_OK.
  HRESULT Commit(DWORD grfCommitFlags) override;
  // Direct mode only: STG_E_REVERTED.
  HRESULT Revert() override;
  // Not supported: STG_E_INVALIDFUNCTION.
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  // Type STGTY_STREAM and the size; the stream has no name.
  HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** out) override;

  TStream* GetStream() const { return stream_; }

 private:
  TStreamAdapter(TStream* stream, TStreamOwnership ownership) : stream_(stream), ownership_(ownership) {}
  ~TStreamAdapter();

  std::atomic<ULONG> refs_{0};
  TStream* stream_;
  TStreamOwnership ownership_;
};

// A TStream over a COM stream; holds one reference on it. A failed call of the COM stream
// raises EReadError, EWriteError or EStreamError with the result code.
class TOleStream : public TStream {
  KINETRA_CLASS(TOleStream, TStream)

 public:
  explicit TOleStream(IStream* stream) : stream_(stream) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  IStream* GetIStream() const { return stream_.Get(); }

 private:
  ComPtr<IStream> stream_;
};
