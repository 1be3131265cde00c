// Byte streams: the abstract TStream, TMemoryStream (growable, in memory), TStringStream
// (over a std::string) and TFileStream (a file descriptor). A stream is used by one thread
// at a time; none of them locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/Classes.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  KINETRA_CLASS(TStream, TObject)

 public:
  // Reads up to count bytes and returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes and returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one; EStreamError for a position before 0.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t size) = 0;

  // Exactly count bytes, or EReadError/EWriteError "Stream read error"/"Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position; count 0 copies all of source from its start.
  // Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
  KINETRA_CLASS(TMemoryStream, TStream)

 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  uint8_t* GetMemory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Clear();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  // EFOpenError/EFCreateError for a file that cannot be opened or created.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

class TStringStream : public TStream {
  KINETRA_CLASS(TStringStream, TStream)

 public:
  explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::string& GetDataString() const { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

// File open modes: one access mode, or fmCreate, combined with one sharing mode.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
// Creates the file, or truncates an existing one, for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;

// A file opened by name. Sharing modes are advisory locks (flock) that TFileStreams of
// every process honour: fmShareExclusive and fmShareDenyRead (and fmCreate without a
// sharing mode) take the file exclusively, every other mode takes it shared, so an exclusive opener fails while the file is open
// elsewhere and any opener fails while it is held exclusively.
class TFileStream : public TStream {
  KINETRA_CLASS(TFileStream, TStream)

 public:
  // EFCreateError or EFOpenError "Cannot create/open file "<name>". <reason>".
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  // The file descriptor.
  int GetHandle() const { return fd_; }
  const std::string& GetFileName() const { return fileName_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};
