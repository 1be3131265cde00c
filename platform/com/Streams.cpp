/*
 * Implements IStream twice, over a byte buffer in memory and over a file descriptor. Each stream
 * object keeps its own seek position and a shared_ptr to state (buffer or open file) that it
 * shares with its clones; the lock in that state is held while a method touches either. Both kinds
 * compute seeks with one helper and copy with one chunked loop that goes through the public Read
 * and Write. Writes go straight to the shared state, so Revert has nothing to undo. The two global
 * functions at the end are plain entry points to the Create methods.
 */
#include "com/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "com/StgUtil.h"
#include "win32/Unicode.h"

namespace kinetra {

// Computes an absolute position without touching the stream; on failure *target is left alone, so
// callers keep their old position. A result past the end is allowed. With size 100,
// STREAM_SEEK_END and a move of -10 give 90; a move of -101 would land before the start and is
// refused.
HRESULT SeekTarget(ULONGLONG position, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG* target) {
  ULONGLONG base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = position;
      break;
    case STREAM_SEEK_END:
      base = size;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  LONGLONG delta = move.QuadPart;
  if (delta < 0) {
    // Negating the smallest LONGLONG directly would overflow. Adding 1 first keeps the negation in
    // range, and the missing 1 is restored in unsigned arithmetic: -5 becomes 4, then 5.
    ULONGLONG back = static_cast<ULONGLONG>(-(delta + 1)) + 1;
    if (back > base) return STG_E_INVALIDFUNCTION;
    *target = base - back;
  } else {
    ULONGLONG fwd = static_cast<ULONGLONG>(delta);
    // ~base equals the largest ULONGLONG minus base, the biggest forward step that does not wrap
    // around.
    if (fwd > ~base) return STG_E_INVALIDFUNCTION;
    *target = base + fwd;
  }
  return S_OK;
}

// Copies from the source's current position and moves both streams forward. No lock is taken here:
// each Read and Write locks for itself, so source and target may be clones over one buffer or
// file. Once the loop has been reached, both counts are reported even when the copy fails midway.
HRESULT CopyStreamBytes(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) {
  if (!target) return STG_E_INVALIDPOINTER;
  constexpr ULONG kChunk = 64 * 1024;
  std::vector<BYTE> chunk;
  ULONGLONG left = cb.QuadPart, read = 0, written = 0;
  HRESULT hr = S_OK;
  try {
    // A small copy allocates only what it needs; with cb 0 the buffer stays empty and the loop is
    // skipped.
    chunk.resize(static_cast<size_t>(std::min<ULONGLONG>(left, kChunk)));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  while (left > 0) {
    ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(left, kChunk));
    ULONG got = 0;
    hr = source->Read(chunk.data(), want, &got);
    if (FAILED(hr)) break;
    read += got;
    if (got == 0) break;
    ULONG put = 0;
    hr = target->Write(chunk.data(), got, &put);
    written += put;
    if (FAILED(hr)) break;
    // A target may report success yet take fewer bytes; that becomes an error here, and the read
    // count then exceeds the written count.
    if (put < got) {
      hr = STG_E_MEDIUMFULL;
      break;
    }
    left -= got;
    // A short read is taken as the end of the source. With cb 100000 and 70000 bytes available,
    // the first pass moves 65536, the second asks for 34464, gets 4464 and stops with S_OK.
    if (got < want) break;
  }
  if (pcbRead) pcbRead->QuadPart = read;
  if (pcbWritten) pcbWritten->QuadPart = written;
  // Other success codes from the last Read or Write are flattened to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// --- MemoryStream --------------------------------------------------------------------

HRESULT MemoryStream::Create(const void* data, size_t size, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null data is accepted with size 0 and gives an empty stream.
  if (size > 0 && !data) return E_POINTER;
  if (size > kMaxSize) return STG_E_MEDIUMFULL;
  try {
    auto buffer = std::make_shared<Buffer>();
    const auto* bytes = static_cast<const BYTE*>(data);
    // The bytes are copied, so the caller may free its memory after the call.
    buffer->bytes.assign(bytes, bytes + size);
    buffer->created = buffer->modified = FileTimeNow();
    *out = new MemoryStream(std::move(buffer), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

MemoryStream::MemoryStream(std::shared_ptr<Buffer> buffer, ULONGLONG position)
    : buffer_(std::move(buffer)), position_(position) {}

HRESULT MemoryStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ISequentialStream) return Hand(static_cast<IStream*>(this), ppv);
  return ComObject::QueryInterface(riid, ppv);
}

HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(buffer_->lock);
  const auto& bytes = buffer_->bytes;
  ULONG n = 0;
  // The test keeps the unsigned subtraction from wrapping when the position lies past the end;
  // such a read returns S_OK with 0 bytes. With 10 bytes and position 8, a request for 5 yields 2.
  if (position_ < bytes.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - position_));
  if (n) std::memcpy(pv, bytes.data() + position_, n);
  position_ += n;
  if (pcbRead) *pcbRead = n;
  return S_OK;
}

HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  // An empty write neither grows the buffer nor changes its modification time, even with the
  // position past the end.
  if (cb == 0) return S_OK;
  std::lock_guard lock(buffer_->lock);
  auto& bytes = buffer_->bytes;
  // Seek does not apply kMaxSize, so the position is checked first; only then is the subtraction
  // free of wrap-around.
  if (position_ > kMaxSize || cb > kMaxSize - position_) return STG_E_MEDIUMFULL;
  ULONGLONG end = position_ + cb;
  try {
    // Growing fills any gap with zeros: 4 bytes, position 10 and a write of 2 give size 12 with
    // bytes 4 to 9 zero. This precedes the copy, so a failed allocation leaves contents and
    // position unchanged.
    if (end > bytes.size()) bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  std::memcpy(bytes.data() + position_, pv, cb);
  position_ = end;
  buffer_->modified = FileTimeNow();
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  std::lock_guard lock(buffer_->lock);
  ULONGLONG target = 0;
  HRESULT hr = SeekTarget(position_, buffer_->bytes.size(), move, origin, &target);
  if (FAILED(hr)) return hr;
  position_ = target;
  if (newPosition) newPosition->QuadPart = target;
  return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize) {
  if (newSize.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
  std::lock_guard lock(buffer_->lock);
  try {
    // Positions are not adjusted. After shrinking, a stream positioned past the new end reads 0
    // bytes; growth adds zeros.
    buffer_->bytes.resize(static_cast<size_t>(newSize.QuadPart));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  buffer_->modified = FileTimeNow();
  return S_OK;
}

HRESULT MemoryStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                             ULARGE_INTEGER* pcbWritten) {
  return CopyStreamBytes(this, target, cb, pcbRead, pcbWritten);
}

HRESULT MemoryStream::Commit(DWORD) { return S_OK; }
HRESULT MemoryStream::Revert() { return S_OK; }
HRESULT MemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT MemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

// The stream has no name, so pwcsName stays null whatever the flag says. Reads are not timed, so
// the modification time also serves as access time.
HRESULT MemoryStream::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(buffer_->lock);
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = buffer_->bytes.size();
  stat->mtime = buffer_->modified;
  stat->ctime = buffer_->created;
  stat->atime = buffer_->modified;
  stat->grfMode = STGM_READWRITE;
  return S_OK;
}

// The clone starts at the same position and then seeks independently, while writes and size
// changes through either object show in both.
HRESULT MemoryStream::Clone(IStream** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(buffer_->lock);
  *out = new (std::nothrow) MemoryStream(buffer_, position_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// --- FileStream ----------------------------------------------------------------------

FileStream::File::~File() {
  // Runs when the last stream sharing this File lets go of it, so a clone keeps the descriptor
  // open after the original is released.
  if (fd >= 0) ::close(fd);
}

namespace {

// STGM_READ is zero and has no bit to test, so access modes are compared as whole values under
// this mask.
constexpr DWORD kAccessMask = STGM_WRITE | STGM_READWRITE;

bool CanRead(DWORD mode) { return (mode & kAccessMask) != STGM_WRITE; }
bool CanWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }

}  // namespace

HRESULT FileStream::Create(LPCOLESTR path, DWORD grfMode, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!path || !*path) return STG_E_INVALIDNAME;
  DWORD access = grfMode & kAccessMask;
  if (access == kAccessMask) return STG_E_INVALIDFLAG;
  bool create = (grfMode & STGM_CREATE) != 0;
  // STGM_CREATE empties an existing file, which needs write access.
  if (create && access == STGM_READ) return STG_E_INVALIDFLAG;
  int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
  if (create) flags |= O_CREAT | O_TRUNC;
  std::string native = Utf16ToUtf8(path);
  int fd = ::open(native.c_str(), flags, 0666);
  if (fd < 0) return StgOpenError(native, errno);
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX systems, so directories are turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return STG_E_ACCESSDENIED;
  }
  try {
    auto file = std::make_shared<File>();
    file->fd = fd;
    // The File now owns the descriptor; clearing the local copy keeps the handler below from
    // closing it a second time.
    fd = -1;
    file->mode = grfMode;
    file->path = path;
    *out = new FileStream(std::move(file), 0);
  } catch (const std::bad_alloc&) {
    if (fd >= 0) ::close(fd);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

FileStream::FileStream(std::shared_ptr<File> file, ULONGLONG position) : file_(std::move(file)), position_(position) {}

HRESULT FileStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ISequentialStream) return Hand(static_cast<IStream*>(this), ppv);
  return ComObject::QueryInterface(riid, ppv);
}

// Uses pread with the object's own position, because the kernel's file offset would be shared
// among clones. Position and *pcbRead advance with each piece, so after an error they still tell
// how much arrived. Reaching the end gives S_OK with a short count.
HRESULT FileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(file_->lock);
  if (!CanRead(file_->mode)) return STG_E_ACCESSDENIED;
  ULONG done = 0;
  while (done < cb) {
    ssize_t n = ::pread(file_->fd, static_cast<BYTE*>(pv) + done, cb - done, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StgErrorFromErrno(errno, STG_E_READFAULT);
    if (n == 0) break;
    done += static_cast<ULONG>(n);
    position_ += static_cast<ULONGLONG>(n);
    if (pcbRead) *pcbRead = done;
  }
  return S_OK;
}

HRESULT FileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(file_->lock);
  if (!CanWrite(file_->mode)) return STG_E_ACCESSDENIED;
  ULONG done = 0;
  while (done < cb) {
    ssize_t n =
        ::pwrite(file_->fd, static_cast<const BYTE*>(pv) + done, cb - done, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    // A zero return for a non-empty request is treated as a full disk; retrying it could loop
    // forever.
    if (n <= 0) return StgErrorFromErrno(n < 0 ? errno : ENOSPC, STG_E_WRITEFAULT);
    done += static_cast<ULONG>(n);
    position_ += static_cast<ULONGLONG>(n);
    if (pcbWritten) *pcbWritten = done;
  }
  return S_OK;
}

HRESULT FileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  std::lock_guard lock(file_->lock);
  struct stat st {};
  // The size matters only for STREAM_SEEK_END; otherwise st stays zeroed and SeekTarget ignores
  // it.
  if (origin == STREAM_SEEK_END && ::fstat(file_->fd, &st) != 0) return STG_E_SEEKERROR;
  ULONGLONG target = 0;
  HRESULT hr = SeekTarget(position_, static_cast<ULONGLONG>(st.st_size), move, origin, &target);
  if (FAILED(hr)) return hr;
  // Positions are later cast to the signed off_t, so larger values are refused.
  if (target > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
  position_ = target;
  if (newPosition) newPosition->QuadPart = target;
  return S_OK;
}

HRESULT FileStream::SetSize(ULARGE_INTEGER newSize) {
  std::lock_guard lock(file_->lock);
  if (!CanWrite(file_->mode)) return STG_E_ACCESSDENIED;
  if (newSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_MEDIUMFULL;
  if (::ftruncate(file_->fd, static_cast<off_t>(newSize.QuadPart)) != 0)
    return StgErrorFromErrno(errno, STG_E_WRITEFAULT);
  return S_OK;
}

HRESULT FileStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                           ULARGE_INTEGER* pcbWritten) {
  return CopyStreamBytes(this, target, cb, pcbRead, pcbWritten);
}

HRESULT FileStream::Commit(DWORD) {
  std::lock_guard lock(file_->lock);
  // pwrite has already handed the data to the kernel; this waits until it reaches the storage
  // device. Read-only streams have nothing to flush.
  if (CanWrite(file_->mode) && ::fdatasync(file_->fd) != 0) return StgErrorFromErrno(errno, STG_E_WRITEFAULT);
  return S_OK;
}

HRESULT FileStream::Revert() { return S_OK; }
HRESULT FileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT FileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT FileStream::Stat(STATSTG* stat, DWORD grfStatFlag) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(file_->lock);
  struct stat st {};
  // Querying the file before allocating the name means no later error path has a string to free.
  if (::fstat(file_->fd, &st) != 0) return StgErrorFromErrno(errno, STG_E_ACCESSDENIED);
  *stat = STATSTG{};
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    stat->pwcsName = TaskMemString(file_->path);
    if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
  stat->mtime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  stat->ctime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  stat->atime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  stat->grfMode = file_->mode;
  return S_OK;
}

HRESULT FileStream::Clone(IStream** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  std::lock_guard lock(file_->lock);
  *out = new (std::nothrow) FileStream(file_, position_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kinetra

HRESULT CreateStreamOnMemory(const void* data, ULONG size, IStream** out) {
  return kinetra::MemoryStream::Create(data, size, out);
}

// After any failure *out is null, provided out itself was not.
HRESULT CreateStreamOnFile(LPCOLESTR path, DWORD grfMode, IStream** out) {
  return kinetra::FileStream::Create(path, grfMode, out);
}
