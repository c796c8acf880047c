// Containers written package by package (TAtomicFile of platform writes them whole).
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
#include "platform/AtomicFile.h"
#include "util/Streams.h"

namespace kvr {

class TContainerWriter {
 public:
  // Starts a container for `count` packages; throws EStreamError.
  TContainerWriter(const std::string& fileName, size_t count);

  // Appends the content of `source` (from its position to its end) as the next package:
  // compressed with `method` unless that does not make it smaller, in which case it is
  // stored as it is. Sets the package's DataOffset, DataSize and Compressed byte and
  // takes its record into the table. Throws EWriteError past the format's 2 GiB.
  TPackResult Add(TZNPPackage& package, TStream& source, TCodecMethod method);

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
