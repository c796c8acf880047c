// kvrpack expand: one compressed stream (or stored data) expanded into a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "Command.h"
#include "packages/Compress.h"
#include "platform/AtomicFile.h"
#include "util/Streams.h"

namespace kvrpack {
namespace {

// Writes to a descriptor this command does not own as a file of its own: standard output,
// a device, a pipe. Only writes; the position is the count written.
class TDescriptorStream : public kvr::TStream {
 public:
  TDescriptorStream(int fd, std::string name) : FFd(fd), FName(std::move(name)) {}
  size_t Read(void*, size_t) override { throw kvr::EReadError("\"" + FName + "\" is write-only"); }
  size_t Write(const void* buffer, size_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(FFd, p + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw kvr::EWriteError("Cannot write \"" + FName + "\". " + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    FWritten += static_cast<int64_t>(done);
    return done;
  }
  int64_t Seek(int64_t offset, kvr::TSeekOrigin origin) override {
    if (offset == 0 && origin != kvr::TSeekOrigin::soBeginning) return FWritten;
    throw kvr::EStreamError("Cannot seek in \"" + FName + "\"");
  }
  int64_t Size() override { return FWritten; }

 private:
  int FFd;
  std::string FName;
  int64_t FWritten = 0;
};

// The mode a new file gets: 0666 less the umask, as any file the user's shell creates.
unsigned NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Expands into something that is not a regular file (a device, a pipe, "-" for standard
// output): written directly, and never removed or replaced, whatever happens.
int ExpandDirect(kvr::TStream& in, const std::string& out) {
  int fd = 1;
  if (out != "-") {
    fd = ::open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open \"" + Printable(out) + "\". " + std::strerror(errno));
  }
  int code = 0;
  try {
    TDescriptorStream dest(fd, out == "-" ? "standard output" : out);
    kvr::TStreamCodec codec;
    codec.ExpandStream(dest, in);
  } catch (const std::exception& e) {
    code = Fail(Printable(e.what()));
  }
  if (fd != 1) ::close(fd);
  return code;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("expand");
  kvr::TFileStream in(args[0], kvr::TFileStream::TMode::fmOpenRead);
  std::string out = args[1];
  if (out == "-") return ExpandDirect(in, out);
  // OUT is never emptied before the expansion has succeeded, but the same file as IN is
  // still refused: replacing the input by its own content is no use to anyone.
  std::error_code ec;
  if (std::filesystem::equivalent(args[0], out, ec))
    return Fail("\"" + Printable(out) + "\" is the input file");
  // A link is followed, so the file it names gets the content and the link stays a link.
  struct stat st {};
  bool exists = ::lstat(out.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    out = std::filesystem::weakly_canonical(out, ec).string();
    if (ec) return Fail("cannot follow \"" + Printable(args[1]) + "\". " + ec.message());
    exists = ::lstat(out.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return Fail("\"" + Printable(args[1]) + "\" is a folder");
  if (exists && !S_ISREG(st.st_mode)) return ExpandDirect(in, out);
  // A regular or new file: the content goes into a temporary file beside it, renamed over
  // OUT only once the expansion succeeded. On any failure OUT stays as it was.
  try {
    kvr::TAtomicFile file(out);
    kvr::TStreamCodec codec;
    codec.ExpandStream(file, in);
    file.Commit(exists ? (st.st_mode & 07777) : NewFileMode(), kvr::TAtomicSync::WhenReplacing);
  } catch (const std::exception& e) {
    return Fail(Printable(e.what()));
  }
  return 0;
}

const TCommandRegistration registration({
    "expand",
    "IN OUT",
    "expand one compressed stream into a file",
    "Reads IN as a compressed stream (21-byte header and data in the NON, RLE, LZH or LH5\n"
    "method) and writes the expanded content to OUT. A file without a header, or of 21\n"
    "bytes or less, is copied unchanged. Locked streams cannot be expanded (no key).\n"
    "OUT is replaced only by a complete expansion (written beside it, then renamed; a\n"
    "link is followed and stays a link). OUT that is not a regular file (a device, a pipe,\n"
    "or - for standard output) is written directly and never removed. On any failure the\n"
    "codec's message is printed, OUT is left as it was and the exit code is 1.",
    Run,
});

}  // namespace
}  // namespace kvrpack
