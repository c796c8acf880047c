/*
 * A container file as a package source: OpenFileSource opens a read-only descriptor and hands it
 * to TFileSource, which closes it when destroyed. Every read uses pread at an explicit offset, so
 * the descriptor's file position never matters and range streams may share it. ReadRange,
 * OpenRange and CopyRange first test the range against the file's current size through CheckRange,
 * which also clears the last error; each failure stores a one-line reason. The TPackageSource
 * defaults build OpenRange and CopyRange on ReadRange for sources that cannot read in place.
 */
#include "packages/PackageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kvr {

namespace {

// The largest piece ReadRange hands to its sink and the largest copy buffer; a smaller range
// allocates only its own size.
constexpr size_t kPieceSize = 64 * 1024;

// Writes all bytes to a descriptor; 0 or the errno of the failure.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A stream over a range of a file, read with pread as the stream is read.
class TFileRangeStream : public TStream {
 public:
  TFileRangeStream(int fd, int64_t offset, int64_t size) : FFd(fd), FOffset(offset), FSize(size) {}

  size_t Read(void* buffer, size_t count) override {
    // Reads are capped to what is left of the range: with FSize 10, FPosition 8 and count 5, only
    // 2 bytes are asked for, and at or past the end the result is 0.
    const int64_t left = FSize - FPosition;
    if (left <= 0 || count == 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    size_t done = 0;
    while (done < want) {
      const ssize_t n = ::pread(FFd, static_cast<uint8_t*>(buffer) + done, want - done,
                                FOffset + FPosition + static_cast<int64_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the file shrank under us: a short read
      done += static_cast<size_t>(n);
    }
    FPosition += static_cast<int64_t>(done);
    return done;
  }
  size_t Write(const void*, size_t) override { throw EWriteError("Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // An out-of-range target is clamped rather than refused: seeking -5 from the beginning lands
    // at 0, and seeking past the end lands at FSize.
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? FPosition
                                                      : FSize;
    FPosition = std::clamp<int64_t>(base + offset, 0, FSize);
    return FPosition;
  }
  int64_t Size() override { return FSize; }

 private:
  int FFd;
  int64_t FOffset;
  int64_t FSize;
  int64_t FPosition = 0;
};

class TFileSource : public TPackageSource {
 public:
  TFileSource(std::string name, int fd) : FName(std::move(name)), FFd(fd) {}
  ~TFileSource() override { ::close(FFd); }
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  std::string Name() const override { return FName; }
  bool ReadsInPlace() const override { return true; }

  int64_t Size() const override {
    struct stat st {};
    // The size is asked of the file on every call, so a file that grew or shrank is seen by the
    // next range check; -1 makes every check fail.
    return ::fstat(FFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

  bool ReadRange(int64_t offset, int64_t size, const TPieceSink& sink) override {
    if (!CheckRange(offset, size)) return false;
    // Sized only after CheckRange and never above one piece, so memory follows the bytes really in
    // the file, not the size asked for.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(size, kPieceSize)));
    int64_t from = offset, left = size;
    while (left > 0) {
      // Checked before each piece, so an Abort made from inside the sink stops the transfer on the
      // next pass.
      if (FAborted) return Failed("Reading was aborted");
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, kPieceSize));
      const ssize_t n = ::pread(FFd, buffer.data(), want, from);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(std::string("Cannot read: ") + std::strerror(errno));
      // A zero read means the file ended inside the range, which can happen when it shrank after
      // CheckRange.
      if (n == 0) return Failed("The container ended early");
      if (!sink(buffer.data(), static_cast<size_t>(n))) return Failed("Reading was stopped");
      from += n;
      left -= n;
    }
    return true;
  }

  void Abort() override { FAborted = true; }
  bool Aborted() const override { return FAborted; }
  std::string LastError() const override { return FError; }

  std::unique_ptr<TStream> OpenRange(int64_t offset, int64_t size) override {
    if (!CheckRange(offset, size)) return nullptr;
    return std::make_unique<TFileRangeStream>(FFd, offset, size);
  }

  std::unique_ptr<TStream> OpenRangeForThread(int64_t offset, int64_t size) const override {
    // Repeats CheckRange's bounds test without calling it, because this const method must leave
    // FError as it is.
    const int64_t fileSize = Size();
    if (FAborted || offset < 0 || size < 0 || fileSize < 0 || offset > fileSize ||
        size > fileSize - offset)
      return nullptr;
    // pread keeps no file position, so both threads may read the one descriptor.
    return std::make_unique<TFileRangeStream>(FFd, offset, size);
  }

  int CopyRange(int64_t offset, int64_t size, int fd) override {
    if (!CheckRange(offset, size)) return -1;
    // copy_file_range advances `from` itself, so the pread fallback below resumes exactly where
    // the kernel copy stopped.
    loff_t from = offset;
    auto left = static_cast<size_t>(size);
    // The kernel copies between the files; where it cannot, a buffer does.
    while (left > 0 && !FAborted) {
      const ssize_t n = ::copy_file_range(FFd, &from, fd, nullptr, left, 0);
      if (n > 0) {
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // These errors mean the kernel cannot copy between these two files, so the loop breaks to
      // the buffered copy; any other errno is returned as is. A zero result also falls through to
      // the buffer.
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return errno;
      break;
    }
    // Empty when the kernel copied everything, and the loop below is then skipped.
    std::vector<uint8_t> buffer(std::min<size_t>(left, kPieceSize));
    while (left > 0) {
      if (FAborted) {
        Failed("Reading was aborted");
        return -1;
      }
      const ssize_t n = ::pread(FFd, buffer.data(), std::min(left, buffer.size()), from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Failed(n < 0 ? std::string("Cannot read: ") + std::strerror(errno)
                     : std::string("The container ended early"));
        return -1;
      }
      // A failed write returns its errno and leaves FError unset, as CopyRange's contract
      // separates write errors from read failures.
      if (const int err = WriteAll(fd, buffer.data(), static_cast<size_t>(n)); err != 0) return err;
      from += n;
      left -= static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  bool Failed(std::string why) {
    FError = std::move(why);
    return false;
  }
  // The range must lie inside the file before anything is read or allocated for it.
  bool CheckRange(int64_t offset, int64_t size) {
    FError.clear();
    if (FAborted) return Failed("Reading was aborted");
    if (offset < 0 || size < 0) return Failed("Bad range");
    const int64_t fileSize = Size();
    if (fileSize < 0 || offset > fileSize || size > fileSize - offset)
      return Failed("Package data beyond the end of the container");
    return true;
  }

  std::string FName;
  int FFd;
  // Atomic, so the flag can be set and read without a data race, including by the const
  // OpenRangeForThread.
  std::atomic<bool> FAborted = false;
  std::string FError;
};

}  // namespace

std::unique_ptr<TStream> TPackageSource::OpenRange(int64_t offset, int64_t size) {
  auto stream = std::make_unique<TMemoryStream>();
  // The whole range is gathered into memory before the stream is returned; on failure the partial
  // stream is dropped with the pointer.
  if (!ReadRange(offset, size, [&](const uint8_t* data, size_t n) {
        stream->WriteBuffer(data, n);
        return true;
      }))
    return nullptr;
  stream->SetPosition(0);
  return stream;
}

std::unique_ptr<TStream> TPackageSource::OpenRangeForThread(int64_t, int64_t) const {
  return nullptr;
}

int TPackageSource::CopyRange(int64_t offset, int64_t size, int fd) {
  int writeError = 0;
  // A failed write makes the sink return false, which fails ReadRange too; keeping writeError lets
  // the errno win over -1 in that case.
  const bool read = ReadRange(offset, size, [&](const uint8_t* data, size_t n) {
    writeError = WriteAll(fd, data, n);
    return writeError == 0;
  });
  if (writeError != 0) return writeError;
  return read ? 0 : -1;
}

std::unique_ptr<TPackageSource> OpenFileSource(const std::string& fileName, std::string& error) {
  const int fd =
      ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang us
  if (fd < 0) {
    error = "Cannot open file \"" + fileName + "\". " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Only regular files are accepted, since Size relies on fstat's st_size and reads on pread
  // offsets; the descriptor is closed before returning none.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "Cannot open file \"" + fileName + "\". Not a regular file";
    return nullptr;
  }
  return std::make_unique<TFileSource>(fileName, fd);
}

}  // namespace kvr
