/*
 * Implements the stream classes on one contract: Read and Write may move fewer bytes than asked,
 * and Seek returns the new position. The base class builds exact-count reads and writes, size
 * queries and stream-to-stream copies on those three calls. The memory and string streams share
 * the templates ReadFrom and WriteTo and the bounds check NewPosition, each keeping its own
 * container and position. The file stream leaves its position to the kernel and takes its lock
 * before it truncates anything.
 */
#include "vcl/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// --- TStream ----------------------------------------------------------------------

int64_t TStream::GetSize() {
  // Measures by seeking to the end and back, so the caller's position survives. TFileStream relies
  // on this version; the in-memory streams override it.
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Read(p, count);
    // Zero counts as failure here, because repeating a read that returns nothing would loop
    // forever. Bytes read before the throw stay in the buffer and the position stays advanced.
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count is replaced by the source's size, so an empty source leaves it 0 and the loop never
  // runs.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  int64_t copied = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 64 * 1024)));
  while (copied < count) {
    // The last block is cut to what remains: a count of 150000 goes as 65536, 65536 and 18928
    // bytes.
    int64_t n = std::min<int64_t>(count - copied, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    copied += n;
  }
  return copied;
}

namespace {

int64_t NewPosition(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
  // Base is never negative, so a negative offset cannot overflow the sum, and a positive one is
  // compared before adding. With size 10, soEnd and -4 give 6, while -11 throws. Positions past
  // the end are allowed.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
    throw EStreamError("Invalid stream position");
  return base + offset;
}

template <class Container>
int64_t ReadFrom(const Container& data, int64_t& position, void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(data.size());
  // A seek may have left the position past the end, so this test also keeps size - position from
  // going negative below.
  if (count <= 0 || position >= size) return 0;
  int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
  position += n;
  return n;
}

template <class Container>
int64_t WriteTo(Container& data, int64_t& position, const void* buffer, int64_t count) {
  // Nothing can be written where the end would pass the largest position.
  if (count <= 0 || position > INT64_MAX - count) return 0;
  int64_t end = position + count;
  // Writing past the end fills the gap with zeros: with 3 bytes held, 2 bytes written at position
  // 5 make the size 7, and bytes 3 and 4 are zero.
  if (end > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(end));
  std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
  position = end;
  return count;
}

}  // namespace

// --- TMemoryStream ----------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) { return ReadFrom(data_, position_, buffer, count); }

int64_t TMemoryStream::Write(const void* buffer, int64_t count) { return WriteTo(data_, position_, buffer, count); }

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return position_ = NewPosition(offset, origin, position_, GetSize());
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end; growing leaves it where it was.
  position_ = std::min(position_, size);
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t size = stream.GetSize();
  // Sizes the buffer first, since ReadBuffer writes straight into it. The old content is gone even
  // if the read then throws.
  SetSize(size);
  if (size) stream.ReadBuffer(data_.data(), size);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  // Writes the whole content whatever position_ is, starting at the target's current position.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), GetSize());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// --- TStringStream ----------------------------------------------------------------

int64_t TStringStream::Read(void* buffer, int64_t count) { return ReadFrom(data_, position_, buffer, count); }

int64_t TStringStream::Write(const void* buffer, int64_t count) { return WriteTo(data_, position_, buffer, count); }

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  return position_ = NewPosition(offset, origin, position_, GetSize());
}

void TStringStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  position_ = std::min(position_, size);
}

// --- TFileStream ------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
  // fmCreate spans several bits, so they must all be set. The access bits are then ignored and the
  // file is opened for reading and writing.
  bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (mode & 3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  fd_ = ::open(fileName.c_str(), flags, 0666);
  int share = mode & 0xF0;
  // fmShareCompat is 0, the same as giving no sharing mode, so a plain fmCreate becomes exclusive
  // here, while a plain open falls through to a shared lock.
  if (create && share == fmShareCompat) share = fmShareExclusive;
  int lockError = 0;
  if (fd_ >= 0) {
    int op = (share == fmShareExclusive || share == fmShareDenyRead) ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of blocking the
    // caller.
    if (::flock(fd_, op | LOCK_NB) != 0) lockError = errno;
  }
  // Truncation waits for the lock, so that a file held by another stream is left intact.
  if (fd_ >= 0 && !lockError && create && ::ftruncate(fd_, 0) != 0) lockError = errno;
  if (fd_ < 0 || lockError) {
    // The error is saved before close, which may change errno. The descriptor must be closed here
    // because the destructor does not run when a constructor throws.
    int error = fd_ < 0 ? errno : lockError;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string reason = error == EWOULDBLOCK ? "The file is in use by another stream" : std::strerror(error);
    if (create) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  // A signal may interrupt the call before any byte is moved, so EINTR is retried. Other errors
  // return 0, which ReadBuffer turns into EReadError.
  do n = ::read(fd_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::write(fd_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, offset, whence);
  if (pos < 0) throw EStreamError("Invalid stream position in \"" + fileName_ + "\"");
  return pos;
}

void TFileStream::SetSize(int64_t size) {
  if (size < 0 || ::ftruncate(fd_, size) != 0) throw EStreamError("Cannot set the size of \"" + fileName_ + "\"");
  // ftruncate does not move the file offset, so an offset past the new end is brought back to it.
  if (GetPosition() > size) Seek(size, soBeginning);
}
