// Byte streams with a position, in the manner of the classic stream classes: one abstract
// TStream, a growable memory stream, a read-only view over bytes somebody else owns, and a
// file stream. Readers of large inputs pull through fixed buffers instead of copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to `count` bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes `count` bytes; returns how many were written.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Moves the position; returns the new one. Positions past the end are allowed.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Grows or cuts the stream; streams that cannot throw EStreamError.
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Whole reads and writes: a short one throws EReadError / EWriteError.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
  void WriteBuffer(std::span<const uint8_t> bytes) { WriteBuffer(bytes.data(), bytes.size()); }

  // Copies `count` bytes from the source's position (0: the whole source from its start)
  // through a fixed buffer; returns the number copied. A short source throws EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable stream in memory. Capacity can be reserved ahead of writes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;

  void Reserve(size_t capacity) { FData.reserve(capacity); }
  void Clear() {
    FData.clear();
    FPos = 0;
  }
  const std::vector<uint8_t>& Bytes() const { return FData; }
  std::vector<uint8_t>& Bytes() { return FData; }
  std::vector<uint8_t> TakeBytes() {
    FPos = 0;
    return std::move(FData);
  }
  std::string ToString() const { return std::string(FData.begin(), FData.end()); }
  // Loads a whole file; throws EFOpenError / EReadError.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

 private:
  std::vector<uint8_t> FData;
  size_t FPos = 0;
};

// A read-only stream over bytes owned elsewhere; they must outlive the stream.
class TBytesView : public TStream {
 public:
  explicit TBytesView(std::span<const uint8_t> bytes) : FBytes(bytes) {}
  TBytesView(const void* data, size_t size) : FBytes(static_cast<const uint8_t*>(data), size) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }

 private:
  std::span<const uint8_t> FBytes;
  size_t FPos = 0;
};

// A file opened through a POSIX descriptor; unbuffered, so callers read in blocks.
class TFileStream : public TStream {
 public:
  enum class TMode { fmOpenRead, fmOpenReadWrite, fmCreate };
  // Throws EFOpenError (or EFCreateError for fmCreate) with the file name and reason.
  TFileStream(const std::string& path, TMode mode, unsigned permissions = 0644);
  ~TFileStream() override;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FFd; }

 private:
  std::string FFileName;
  int FFd = -1;
};

// Reads a whole file into a string of bytes; throws EFOpenError / EReadError.
std::string ReadFileBytes(const std::string& path);

}  // namespace kvr
