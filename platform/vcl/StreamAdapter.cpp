/*
 * Bridges the library's TStream and COM's IStream in both directions. TStreamAdapter presents a
 * TStream to COM callers, turning exceptions derived from std::exception into HRESULTs, while
 * TOleStream presents an IStream as a stream class, turning failed HRESULTs into exceptions. Both
 * keep no position of their own, so reads, writes and seeks move the wrapped stream's position,
 * which other users of that stream share.
 */
#include "vcl/StreamAdapter.h"

#include <cstring>
#include <limits>

// --- TStreamAdapter ---------------------------------------------------------------

ComPtr<IStream> TStreamAdapter::Create(TStream* stream, TStreamOwnership ownership) {
  return ComPtr<IStream>(new TStreamAdapter(stream, ownership));
}

// With soOwned the adapter deletes the TStream too; otherwise the TStream must outlive every
// reference to the adapter.
TStreamAdapter::~TStreamAdapter() {
  if (ownership_ == soOwned) delete stream_;
}

HRESULT TStreamAdapter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IStream derives from ISequentialStream, which derives from IUnknown, so one pointer serves all
  // three ids. The caller receives its own reference and must release it.
  if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TStreamAdapter::AddRef() { return ++refs_; }

ULONG TStreamAdapter::Release() {
  // The count is copied first because refs_ no longer exists after delete this.
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT TStreamAdapter::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv) return STG_E_INVALIDPOINTER;
  try {
    // Reaching the end of the stream is no error: the result is still S_OK and only pcbRead shows
    // the shortfall.
    int64_t n = stream_->Read(pv, cb);
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  } catch (const std::exception&) {
    if (pcbRead) *pcbRead = 0;
    return STG_E_READFAULT;
  }
}

HRESULT TStreamAdapter::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv) return STG_E_INVALIDPOINTER;
  try {
    int64_t n = stream_->Write(pv, cb);
    if (pcbWritten) *pcbWritten = static_cast<ULONG>(n);
    // A partial write counts as a failure, yet pcbWritten still reports the bytes that were
    // stored.
    return n == static_cast<int64_t>(cb) ? S_OK : STG_E_CANTSAVE;
  } catch (const std::exception&) {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_CANTSAVE;
  }
}

HRESULT TStreamAdapter::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  // DWORD is unsigned, so this one test limits origin to the set, current and end values before
  // the cast.
  if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    int64_t pos = stream_->Seek(move.QuadPart, static_cast<TSeekOrigin>(origin));
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(pos);
    return S_OK;
  } catch (const std::exception&) {
    return STG_E_INVALIDFUNCTION;
  }
}

HRESULT TStreamAdapter::SetSize(ULARGE_INTEGER newSize) {
  // A larger value would turn negative when cast to int64_t.
  if (newSize.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max())) return STG_E_INVALIDFUNCTION;
  try {
    stream_->SetSize(static_cast<int64_t>(newSize.QuadPart));
    return S_OK;
  } catch (const std::exception&) {
    return STG_E_MEDIUMFULL;
  }
}

// Copies from the current position in blocks of up to 16384 bytes: a cb of 40000 takes 16384,
// 16384 and then 7232. A source that ends early stops the loop without an error. Both counts are
// filled in even after a failure, so the caller can see how far the copy got.
HRESULT TStreamAdapter::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                               ULARGE_INTEGER* pcbWritten) {
  if (!target) return STG_E_INVALIDPOINTER;
  uint64_t read = 0, written = 0;
  HRESULT hr = S_OK;
  uint8_t buffer[16384];
  try {
    while (read < cb.QuadPart) {
      int64_t n = stream_->Read(buffer, static_cast<int64_t>(std::min<uint64_t>(sizeof buffer, cb.QuadPart - read)));
      if (n <= 0) break;
      read += static_cast<uint64_t>(n);
      ULONG w = 0;
      hr = target->Write(buffer, static_cast<ULONG>(n), &w);
      written += w;
      if (FAILED(hr)) break;
    }
  } catch (const std::exception&) {
    hr = STG_E_READFAULT;
  }
  if (pcbRead) pcbRead->QuadPart = read;
  if (pcbWritten) pcbWritten->QuadPart = written;
  return hr;
}

HRESULT TStreamAdapter::Commit(DWORD) { return S_OK; }

HRESULT TStreamAdapter::Revert() { return STG_E_REVERTED; }

HRESULT TStreamAdapter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT TStreamAdapter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT TStreamAdapter::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof *stat);
  stat->type = STGTY_STREAM;
  try {
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(stream_->GetSize());
  } catch (const std::exception&) {
    return STG_E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT TStreamAdapter::Clone(IStream** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// --- TOleStream -------------------------------------------------------------------

namespace {
std::string Hr(HRESULT hr) { return Format(" ($%x)", hr); }
}  // namespace

int64_t TOleStream::Read(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    // ULONG has 32 bits, so a larger count is split: 2.5 GiB is requested as 1 GiB, 1 GiB and 0.5
    // GiB.
    ULONG chunk = static_cast<ULONG>(std::min<int64_t>(count, 1 << 30));
    ULONG n = 0;
    HRESULT hr = stream_->Read(p, chunk, &n);
    if (FAILED(hr)) throw EReadError("Stream read error" + Hr(hr));
    total += n;
    p += n;
    count -= n;
    // A short chunk ends the loop, so the caller gets a total below count rather than an
    // exception.
    if (n < chunk) break;
  }
  return total;
}

int64_t TOleStream::Write(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<int64_t>(count, 1 << 30));
    ULONG n = 0;
    HRESULT hr = stream_->Write(p, chunk, &n);
    if (FAILED(hr)) throw EWriteError("Stream write error" + Hr(hr));
    total += n;
    p += n;
    count -= n;
    if (n < chunk) break;
  }
  return total;
}

int64_t TOleStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER pos{};
  HRESULT hr = stream_->Seek(move, static_cast<DWORD>(origin), &pos);
  if (FAILED(hr)) throw EStreamError("Invalid stream position" + Hr(hr));
  return static_cast<int64_t>(pos.QuadPart);
}

void TOleStream::SetSize(int64_t size) {
  ULARGE_INTEGER s;
  s.QuadPart = static_cast<ULONGLONG>(size);
  // A negative size would become a huge unsigned number, so it is rejected before the wrapped
  // stream is called.
  HRESULT hr = size < 0 ? E_INVALIDARG : stream_->SetSize(s);
  if (FAILED(hr)) throw EStreamError("Cannot set the stream size" + Hr(hr));
}
