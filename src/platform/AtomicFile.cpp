/*
 * Writes a file under a hidden temporary name beside its target and renames it over the target
 * only in Commit. FFd is the shared state: Discard and Commit set it to -1, so a destructor after
 * either does nothing, and Commit after Discard throws. Errors from Read, Seek and Size name the
 * temporary file; those from Write, SetSize and Commit name the target.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvr {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A path without a slash gives "./", so the temporary file lands in the working folder; "a/b"
  // gives "a/".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& target) : FTarget(target) {
  FTemp = FolderOf(target) + "." + NameOf(target) + ".XXXXXX";
  // mkostemp replaces the six X's of FTemp in place, which is why the whole name is built first.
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
    // A short write is continued from where it stopped, so the full count is returned or an error
    // thrown.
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

void TAtomicFile::Commit(unsigned mode, TAtomicSync sync) {
  if (FFd < 0) throw EWriteError("Cannot write \"" + FTarget + "\". The file was discarded");
  // A file that replaces an existing one reaches the disk before the rename, so the old
  // content is never lost to an empty new file.
  struct stat st {};
  const bool flush = sync == TAtomicSync::Always ||
                     (sync == TAtomicSync::WhenReplacing && ::lstat(FTarget.c_str(), &st) == 0);
  if (::fchmod(FFd, mode) != 0 || (flush && ::fsync(FFd) != 0)) {
    const int err = errno;
    Discard();
    throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(err));
  }
  const int fd = FFd;
  // FFd is cleared before close so that a failed close cannot lead Discard to close the descriptor
  // again; the temporary file is unlinked here instead.
  FFd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(FTemp.c_str());
    throw EWriteError("Cannot write \"" + FTarget + "\". " + std::strerror(err));
  }
  // The temporary file sits in the target's folder, so rename replaces the target in one step.
  if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
    const int err = errno;
    ::unlink(FTemp.c_str());
    throw EWriteError("Cannot replace \"" + FTarget + "\". " + std::strerror(err));
  }
}

bool WriteFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode,
                         TAtomicSync sync, std::string* error) {
  try {
    TAtomicFile file(path);
    file.WriteBuffer(bytes, size);
    file.Commit(mode, sync);
    return true;
  } catch (const EStreamError& e) {
    if (error != nullptr) *error = e.what();
    // By the time the error is caught, the destructor of file has removed any temporary file that
    // was not committed.
    return false;
  }
}

bool IsFileInUse(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_NOFOLLOW and O_NONBLOCK guard the open itself should the name change after lstat; an open
  // that succeeds means the file is not being executed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Any other failure, such as a missing permission, counts as not in use.
  return errno == ETXTBSY;
}

}  // namespace kvr
