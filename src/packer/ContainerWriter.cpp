#include "packer/ContainerWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace kvr {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PutInt32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& target) : FTarget(target) {
  FTemp = FolderOf(target) + "." + NameOf(target) + ".XXXXXX";
  FFd = ::mkostemp(FTemp.data(), O_CLOEXEC);
  if (FFd < 0)
    throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(errno));
}

TAtomicFile::~TAtomicFile() {
  Discard();
}

void TAtomicFile::Discard() {
  if (FFd >= 0) {
    ::close(FFd);
    ::unlink(FTemp.c_str());
    FFd = -1;
  }
}

size_t TAtomicFile::Read(void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EReadError("Cannot read \"" + FTemp + "\". " + std::strerror(errno));
  }
}

size_t TAtomicFile::Write(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FFd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TAtomicFile::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t pos = ::lseek(FFd, offset, whence);
  if (pos < 0) throw EStreamError("Cannot seek in \"" + FTemp + "\". " + std::strerror(errno));
  return pos;
}

int64_t TAtomicFile::Size() {
  struct stat st {};
  if (::fstat(FFd, &st) != 0)
    throw EStreamError("Cannot read the size of \"" + FTemp + "\". " + std::strerror(errno));
  return st.st_size;
}

void TAtomicFile::SetSize(int64_t newSize) {
  if (::ftruncate(FFd, newSize) != 0)
    throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(errno));
}

void TAtomicFile::Commit(unsigned mode) {
  if (::fchmod(FFd, mode) != 0 || ::fsync(FFd) != 0) {
    const int err = errno;
    Discard();
    throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(err));
  }
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(FTemp.c_str());
    throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(err));
  }
  if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
    const int err = errno;
    ::unlink(FTemp.c_str());
    throw EWriteError("Cannot replace \"" + FTarget + "\". " + std::strerror(err));
  }
}

TContainerWriter::TContainerWriter(const std::string& fileName, size_t count)
    : FFileName(fileName), FFile(fileName), FCount(count) {
  if (count > static_cast<size_t>((std::numeric_limits<int32_t>::max() - 4) /
                                  static_cast<int32_t>(kPackageRecordSize)))
    throw EWriteError("Too many packages for one container");
  FTable.assign(4 + count * kPackageRecordSize, 0);
  PutInt32(FTable.data(), static_cast<uint32_t>(count));
  FFile.WriteBuffer(FTable.data(), FTable.size());
}

TPackResult TContainerWriter::Add(TZNPPackage& package, TStream& source, TCompressMethod method) {
  if (FAdded == FCount) throw EWriteError("More packages than announced for \"" + FFileName + "\"");
  const int64_t offset = FFile.Position();
  const TPackResult result = PackStream(source, FFile, method);
  if (offset + result.StoredSize > std::numeric_limits<int32_t>::max())
    throw EWriteError("A container cannot pass 2 GiB: \"" + FFileName + "\"");
  package.SetDataOffset(static_cast<int32_t>(offset));
  package.SetDataSize(static_cast<int32_t>(result.StoredSize));
  package.SetCompressed(result.Compressed);
  std::memcpy(FTable.data() + 4 + FAdded * kPackageRecordSize, package.Record().data(),
              kPackageRecordSize);
  ++FAdded;
  return result;
}

void TContainerWriter::Commit() {
  if (FAdded != FCount)
    throw EWriteError("Fewer packages than announced for \"" + FFileName + "\"");
  FFile.SetPosition(0);
  FFile.WriteBuffer(FTable.data(), FTable.size());
  FFile.Commit(0644);
}

}  // namespace kvr
