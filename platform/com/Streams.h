// Streams over memory and over files (IStream), created by CreateStreamOnMemory and
// CreateStreamOnFile.
//
// Each stream object has its own seek position; Clone makes a second object over the
// same bytes (the same buffer or the same open file) starting at the same position.
// Every method takes the lock of the shared bytes for its duration (CopyTo holds it
// only while reading, never while it calls the target), so clones may be used from
// different threads; one stream object is meant for one user at a time (interleaved
// Seek and Read from two threads race on the position, as they would on any file).
// Reference counts are atomic.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "com/ObjIdl.h"

namespace kinetra {

// A growable stream over a byte buffer in memory.
class MemoryStream final : public ComObject<IStream> {
 public:
  // Largest size a memory stream grows to; writes and SetSize beyond it fail with
  // STG_E_MEDIUMFULL.
  static constexpr ULONGLONG kMaxSize = 0xFFFFFFFFu;

  // A stream over a copy of `size` bytes at `data` (data may be null when size is 0).
  static HRESULT Create(const void* data, size_t size, IStream** out);

  // Also answers ISequentialStream.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  // Memory streams are direct: Commit and Revert do nothing and succeed.
  HRESULT Commit(DWORD grfCommitFlags) override;
  HRESULT Revert() override;
  // Region locks are not supported (STG_E_INVALIDFUNCTION).
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  // Type STGTY_STREAM, the current size; memory streams have no name.
  HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** out) override;

 private:
  struct Buffer {
    std::mutex lock;
    std::vector<BYTE> bytes;
    FILETIME created;
    FILETIME modified;
  };
  MemoryStream(std::shared_ptr<Buffer> buffer, ULONGLONG position);
  ~MemoryStream() override = default;

  std::shared_ptr<Buffer> buffer_;
  ULONGLONG position_;  // guarded by buffer_->lock
};

// A stream over an open file. Reads and writes go straight to the file at the
// object's own position.
class FileStream final : public ComObject<IStream> {
 public:
  // Opens `path` for the access in grfMode (STGM_READ, STGM_WRITE, STGM_READWRITE).
  // STGM_CREATE creates the file or truncates an existing one (write access required);
  // without it the file must exist (STG_E_FILENOTFOUND).
  static HRESULT Create(LPCOLESTR path, DWORD grfMode, IStream** out);

  // Also answers ISequentialStream.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  // Flushes the file's data to the device.
  HRESULT Commit(DWORD grfCommitFlags) override;
  // File streams are direct: Revert does nothing.
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  // The file's path (unless STATFLAG_NONAME), size, times and the open mode.
  HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** out) override;

 private:
  struct File {
    ~File();
    std::mutex lock;
    int fd = -1;
    DWORD mode = 0;
    std::u16string path;
  };
  FileStream(std::shared_ptr<File> file, ULONGLONG position);
  ~FileStream() override = default;

  std::shared_ptr<File> file_;
  ULONGLONG position_;  // guarded by file_->lock
};

// Copies up to cb bytes from `source` (at its position) to `target` in chunks, as
// IStream::CopyTo does. Neither stream's lock is held while the other is called.
HRESULT CopyStreamBytes(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten);

// The new position for Seek from `position` in a stream of `size` bytes, or
// STG_E_INVALIDFUNCTION for an unknown origin or a position before the start.
HRESULT SeekTarget(ULONGLONG position, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG* target);

}  // namespace kinetra
