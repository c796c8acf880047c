/*
 * Writes a container as a 4-byte little-endian package count, one fixed-size record per package,
 * then the packages' data. The constructor writes the whole table as zeros to reserve its room,
 * and each Add streams a package after what is already there and copies that package's record into
 * the in-memory table. Commit then writes the filled table over the zeros. The order must be the
 * constructor, exactly `count` Adds, then Commit.
 */
#include "packer/ContainerWriter.h"

#include <cstring>
#include <limits>

namespace kvr {
namespace {

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutInt32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TContainerWriter::TContainerWriter(const std::string& fileName, size_t count)
    : FFileName(fileName), FFile(fileName), FCount(count) {
  // Keeps the table, 4 + count * kPackageRecordSize bytes, within int32_t, so every data offset
  // after it still fits the format's 32-bit fields.
  if (count > static_cast<size_t>((std::numeric_limits<int32_t>::max() - 4) /
                                  static_cast<int32_t>(kPackageRecordSize)))
    throw EWriteError("Too many packages for one container");
  FTable.assign(4 + count * kPackageRecordSize, 0);
  PutInt32(FTable.data(), static_cast<uint32_t>(count));
  FFile.WriteBuffer(FTable.data(), FTable.size());
}

TPackResult TContainerWriter::Add(TZNPPackage& package, TStream& source, TCodecMethod method) {
  if (FAdded == FCount) throw EWriteError("More packages than announced for \"" + FFileName + "\"");
  const int64_t offset = FFile.Position();
  const TPackResult result = PackStream(source, FFile, method);
  // Offsets and sizes are stored as int32_t, so the package must end at or below 2^31 - 1.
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
  // The table is written again only here, once every record is known.
  FFile.SetPosition(0);
  FFile.WriteBuffer(FTable.data(), FTable.size());
  FFile.Commit(0644);
}

}  // namespace kvr
