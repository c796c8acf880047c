/*
 * Gives byte streams one interface over growable memory, a read-only byte span and POSIX file
 * descriptors. The base class builds whole-buffer reads and writes, size and copying from the
 * virtual primitives Read, Write and Seek, so a derived stream supplies those. The two memory
 * streams share position arithmetic and span reading; TFileStream maps each primitive onto one
 * system call and repeats calls interrupted by a signal. Failures are reported by throwing.
 */
#include "util/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kvr {

int64_t TStream::Size() {
  // Seeking to the end returns the size; the stream is then put back where it was, so the caller's
  // position is kept.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream cannot change its size");
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = Read(p + done, count - done);
    // Read returning 0 means the data ran out; short reads just loop, so this throws EReadError
    // only when the source ends before count bytes.
    if (n == 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = Write(p + done, count - done);
    if (n == 0) throw EWriteError("Stream write error");
    done += n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 or less copies the whole source from its start, not from its current position,
  // and returns that size.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr size_t kBufferSize = 64 * 1024;
  // The buffer is at most 64 KiB: 150000 bytes go over in pieces of 65536, 65536 and 18928. A
  // source that ends early throws from ReadBuffer after part of the data has been written.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kBufferSize)));
  int64_t left = count;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kBufferSize));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return count;
}

namespace {

// Shared position arithmetic of the memory streams; negative results are refused.
int64_t NewPosition(int64_t current, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = current;
      break;
    case TSeekOrigin::soEnd:
      base = size;
      break;
  }
  // The first test keeps the sum from overflowing: with base near the int64 maximum and a positive
  // offset it fails before any addition. Positions past the end are allowed.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    throw EStreamError("Invalid stream position");
  return base + offset;
}

size_t ReadSpan(std::span<const uint8_t> bytes, size_t& pos, void* buffer, size_t count) {
  // A position past the end, which Seek can reach, reads as end of data.
  if (pos >= bytes.size()) return 0;
  const size_t n = std::min(count, bytes.size() - pos);
  std::memcpy(buffer, bytes.data() + pos, n);
  pos += n;
  return n;
}

}  // namespace

size_t TMemoryStream::Read(void* buffer, size_t count) {
  return ReadSpan(FData, FPos, buffer, count);
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing past the end first grows the data to cover the new bytes, including any gap left by a
  // seek beyond the old size.
  if (FPos + count > FData.size()) FData.resize(FPos + count);
  std::memcpy(FData.data() + FPos, buffer, count);
  FPos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPos = static_cast<size_t>(
      NewPosition(static_cast<int64_t>(FPos), static_cast<int64_t>(FData.size()), offset, origin));
  return static_cast<int64_t>(FPos);
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  FData.resize(static_cast<size_t>(newSize));
  FPos = std::min(FPos, FData.size());
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, TFileStream::TMode::fmOpenRead);
  const int64_t size = file.Size();
  // The file is read into a separate buffer first, so a failed read leaves the stream's old
  // contents and position as they were.
  std::vector<uint8_t> data(static_cast<size_t>(size));
  file.ReadBuffer(data.data(), data.size());
  FData = std::move(data);
  FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  TFileStream file(path, TFileStream::TMode::fmCreate);
  file.WriteBuffer(FData.data(), FData.size());
}

size_t TBytesView::Read(void* buffer, size_t count) {
  return ReadSpan(FBytes, FPos, buffer, count);
}

size_t TBytesView::Write(const void*, size_t) {
  throw EWriteError("Stream is read-only");
}

int64_t TBytesView::Seek(int64_t offset, TSeekOrigin origin) {
  FPos = static_cast<size_t>(
      NewPosition(static_cast<int64_t>(FPos), static_cast<int64_t>(FBytes.size()), offset, origin));
  return static_cast<int64_t>(FPos);
}

TFileStream::TFileStream(const std::string& path, TMode mode, unsigned permissions)
    : FFileName(path) {
  // O_CLOEXEC keeps the descriptor out of child processes; permissions apply only when O_CREAT
  // makes a new file.
  int flags = O_CLOEXEC;
  switch (mode) {
    case TMode::fmOpenRead:
      flags |= O_RDONLY;
      break;
    case TMode::fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case TMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  FFd = ::open(path.c_str(), flags, permissions);
  if (FFd < 0) {
    const std::string reason = std::strerror(errno);
    if (mode == TMode::fmCreate)
      throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
  }
}

TFileStream::~TFileStream() {
  if (FFd >= 0) ::close(FFd);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, count);
    // A 0 return is end of file and passes through to the caller; a call interrupted by a signal
    // is repeated.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR)
      throw EReadError("Cannot read \"" + FFileName + "\". " + std::strerror(errno));
  }
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::write(FFd, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR)
      throw EWriteError("Cannot write \"" + FFileName + "\". " + std::strerror(errno));
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t r = ::lseek(FFd, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError("Invalid stream position");
  return static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
  // fstat gives the size without moving the file position, unlike the seek-based base version.
  struct stat st {};
  if (::fstat(FFd, &st) != 0) throw EStreamError("Cannot read size of \"" + FFileName + "\"");
  return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(FFd, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Cannot change size of \"" + FFileName + "\"");
}

std::string ReadFileBytes(const std::string& path) {
  TFileStream file(path, TFileStream::TMode::fmOpenRead);
  std::string data;
  char buffer[64 * 1024];
  // Reads until Read returns 0 instead of sizing the result from Size in advance.
  for (;;) {
    const size_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

}  // namespace kvr
