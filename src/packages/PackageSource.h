// Where a package list's bytes come from.
//
// A container is read in byte ranges, and only in byte ranges, whatever holds it: the
// 4-byte record count (range 0-3), then the record table (one range), then the stored
// bytes of each package the job needs (one range each, in the order the job asks for
// them). A container file answers them with pread; a server on the Internet answers them
// with HTTP range requests. TZNPPackages and the container table reader know no more of a
// source than this interface.
//
// Rules every source keeps:
//  - ReadRange delivers exactly `size` bytes starting at `offset`, in order, piece by
//    piece, to the sink, and returns true only when all of them were delivered. A range
//    that cannot be had whole (past the end, a short or failed reply, an abort, a sink
//    that returned false) gives false; the pieces delivered before are then worthless
//    and the caller drops them. LastError() then says why, in one line for a person.
//  - A source never sizes memory from the range it is asked for: pieces are handed on
//    as they arrive, so a lying record costs no more memory than the bytes really there.
//  - Abort() may be called at any time on the thread that reads (from a sink or a
//    progress event among them). A running ReadRange then stops at its next piece and
//    fails, and every later ReadRange fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/Streams.h"

namespace kvr {

class TPackageSource {
 public:
  // Takes one piece of a range; false stops the transfer (ReadRange then fails).
  using TPieceSink = std::function<bool(const uint8_t* data, size_t size)>;

  virtual ~TPackageSource() = default;

  // The file name or the address, for messages.
  virtual std::string Name() const = 0;
  // The container's size in bytes when the source knows it without a request, else -1.
  virtual int64_t Size() const { return -1; }
  // True when a range can be read again at no cost (a file): the package list then
  // streams a package's bytes from the source each time instead of keeping them in
  // memory. False (the default) for a source where every range is a transfer.
  virtual bool ReadsInPlace() const { return false; }
  // See the rules above. Offsets and sizes below 0 fail; a size of 0 succeeds at once.
  virtual bool ReadRange(int64_t offset, int64_t size, const TPieceSink& sink) = 0;
  virtual void Abort() = 0;
  virtual bool Aborted() const = 0;
  // Why the last ReadRange failed; empty after a success.
  virtual std::string LastError() const = 0;

  // A read-only stream over a range, positioned at 0, whose bytes are read as the
  // stream is read (a file source), or fetched whole first (the default, for sources
  // that can only send a range in one go). None when the range cannot be had; then
  // LastError() says why. The stream must not outlive the source.
  virtual std::unique_ptr<TStream> OpenRange(int64_t offset, int64_t size);
  // Copies a range into an open file descriptor: 0 when done, -1 when the range could
  // not be read (LastError() says why), else the errno of a failed write. The default
  // writes the pieces of ReadRange as they come; a file source lets the kernel copy.
  virtual int CopyRange(int64_t offset, int64_t size, int fd);
  // A read-only stream over a range, positioned at 0, that another thread may read while
  // this one goes on using the source; it reads in place and touches no state of the
  // source (LastError() stays as it is). None when the source cannot give one (the
  // default: only a source that reads in place can) or the range is not inside it. The
  // stream must not outlive the source.
  virtual std::unique_ptr<TStream> OpenRangeForThread(int64_t offset, int64_t size) const;
};

// A container file opened for reading. None when it cannot be opened; `error` then
// holds the reason. The file stays open as long as the source lives.
std::unique_ptr<TPackageSource> OpenFileSource(const std::string& fileName, std::string& error);

}  // namespace kvr
