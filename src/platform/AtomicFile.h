// Files written whole or not at all, and the question whether a file is in use.
//
// Every file the program replaces (a package's content, a container, the uninstall record,
// the copier) is written under a temporary name beside its target and renamed over it
// once complete: a failed or interrupted write keeps the earlier file, and nobody ever
// sees a half-written one. The temporary name is "." + name + "." + six characters, so a
// leftover of a killed run can be recognised and removed.
#pragma once

#include <cstdint>
#include <string>

#include "util/Streams.h"

namespace kvr {

// When Commit brings the file's bytes to the disk before the rename.
enum class TAtomicSync : uint8_t {
  Always,         // records and containers: never an empty file in place of a good one
  WhenReplacing,  // many new files: only one that replaces an existing file waits
  Never,          // files that are made again when lost (the copier)
};

// A new file under a temporary name in the target's folder, readable and writable as a
// stream; Commit renames it over the target, and one never committed is removed.
class TAtomicFile : public TStream {
 public:
  // Throws EFCreateError (naming the target and the reason) when the temporary file
  // cannot be made.
  explicit TAtomicFile(const std::string& target);
  ~TAtomicFile() override;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // Gives the file `mode`, brings it to the disk as `sync` says and renames it over the
  // target. Throws EWriteError (the temporary file is then removed).
  void Commit(unsigned mode, TAtomicSync sync = TAtomicSync::Always);
  // Removes the temporary file now; nothing is left of this write.
  void Discard();

  const std::string& Target() const { return FTarget; }
  const std::string& TempName() const { return FTemp; }
  // The temporary file's descriptor while it is open (for copy_file_range and the like).
  int Handle() const { return FFd; }

 private:
  std::string FTarget;
  std::string FTemp;
  int FFd = -1;
};

// The whole of `bytes` as the file `path`, through a TAtomicFile. False (nothing changed
// at `path`) when any step fails; the reason is then in `error` when one is given.
bool WriteFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode,
                         TAtomicSync sync = TAtomicSync::Always, std::string* error = nullptr);

// True when `path` is a running program: a regular file (not followed through a link)
// that cannot be opened for writing because it is being executed (ETXTBSY). Anything else
// at the name (nothing, a link, a folder, a FIFO, a device) is not in use: it is looked
// at with lstat first and never opened, so a FIFO cannot block the caller and no device
// is ever opened for writing.
bool IsFileInUse(const std::string& path);

}  // namespace kvr
