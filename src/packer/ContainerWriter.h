// Writing files whole or not at all, and containers written package by package.
//
// A container is written under a temporary name beside its target and renamed over it
// once complete, so a failed or interrupted run keeps the earlier container. The record
// table goes in first as blank room and is filled in at the end; each package's content is
// streamed into the data area through a fixed buffer, so packing takes the same memory
// whatever the sizes of the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packages/ZNPPack.h"
#include "packer/StreamPacker.h"
#include "util/Streams.h"

namespace kvr {

// A new file under a temporary name in the target's folder, readable and writable as a
// stream; Commit renames it over the target, and one never committed is removed.
class TAtomicFile : public TStream {
 public:
  // Throws EFCreateError when the temporary file cannot be made.
  explicit TAtomicFile(const std::string& target);
  ~TAtomicFile() override;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // Gives the file `mode`, brings it to the disk and renames it over the target. Throws
  // EWriteError (the temporary file is then removed).
  void Commit(unsigned mode);
  const std::string& TempName() const { return FTemp; }

 private:
  void Discard();

  std::string FTarget;
  std::string FTemp;
  int FFd = -1;
};

class TContainerWriter {
 public:
  // Starts a container for `count` packages; throws EStreamError.
  TContainerWriter(const std::string& fileName, size_t count);

  // Appends the content of `source` (from its position to its end) as the next package:
  // compressed with `method` unless that does not make it smaller, in which case it is
  // stored as it is. Sets the package's DataOffset, DataSize and Compressed byte and
  // takes its record into the table. Throws EWriteError past the format's 2 GiB.
  TPackResult Add(TZNPPackage& package, TStream& source, TCompressMethod method);

  // Writes the record table and puts the container in place. Every announced package
  // must have been added.
  void Commit();

 private:
  std::string FFileName;
  TAtomicFile FFile;
  std::vector<uint8_t> FTable;
  size_t FCount;
  size_t FAdded = 0;
};

}  // namespace kvr
