/*
 * Reads and writes the head of a container file: a little-endian 32-bit record count followed by
 * fixed-size records. ReadContainerTable fetches the count, then the whole table, from a package
 * source through bounded collectors. It checks the count against the caller's limit and the
 * source's known size before anything is sized from it. SaveContainer lays the packages' bytes out
 * one after another behind the table, stamps each record with its offset and size, and writes
 * count, table and bytes through an atomic file committed at the end.
 */
#include "packages/ContainerTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "packages/ZNPPack.h"
#include "platform/AtomicFile.h"

namespace kvr {

namespace {

// Little-endian: bytes 01 00 00 00 give 1, and a last byte of 0x80 or more gives a negative value.
int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// Collects a range whose size was checked before; pieces beyond it are refused.
TPackageSource::TPieceSink Collect(std::vector<uint8_t>& into, size_t want) {
  // The lambda keeps a reference to `into`, so the vector must outlive the read. With want 4 and 2
  // bytes held, a piece of 3 is refused, since 3 > 4 - 2.
  return [&into, want](const uint8_t* data, size_t n) {
    if (n > want - into.size()) return false;
    into.insert(into.end(), data, data + n);
    return true;
  };
}

}  // namespace

TTableRead ReadContainerTable(TPackageSource& source, int32_t maxCount,
                              std::vector<TPackageRecord>& records, std::string& error) {
  records.clear();
  const int64_t size = source.Size();
  // A size below 0 means the source does not know it; the size tests are then skipped and only the
  // replies' lengths are checked.
  if (size >= 0 && size < 4) return TTableRead::Empty;  // shorter than the count
  std::vector<uint8_t> countBytes;
  if (!source.ReadRange(0, 4, Collect(countBytes, 4)) || countBytes.size() != 4) {
    error = "Cannot read the record count: " + source.LastError();
    return TTableRead::Damaged;
  }
  const int32_t count = ReadInt32(countBytes.data());
  if (count < 0 || count > maxCount) {
    error = "Bad record count " + std::to_string(count);
    return TTableRead::Damaged;
  }
  // Computed in 64 bits so no count can overflow; a count of 3 gives 423 bytes, ending at file
  // offset 427.
  const int64_t tableSize = static_cast<int64_t>(count) * static_cast<int64_t>(kPackageRecordSize);
  // A table longer than the file gives no packages; only bytes that are there are read.
  if (size >= 0 && tableSize > size - 4) return TTableRead::Empty;
  std::vector<uint8_t> table;
  if (tableSize > 0) {
    // Reserved only when the size is known, because only then has tableSize been checked against
    // real bytes.
    table.reserve(size >= 0 ? static_cast<size_t>(tableSize) : 0);
    if (!source.ReadRange(4, tableSize, Collect(table, static_cast<size_t>(tableSize))) ||
        table.size() != static_cast<size_t>(tableSize)) {
      error = "Cannot read the record table: " + source.LastError();
      return TTableRead::Damaged;
    }
  }
  records.resize(static_cast<size_t>(count));
  // Record i is bytes i*141 to i*141+140 of the table; with a count of 0 nothing is copied.
  for (size_t i = 0; i < records.size(); ++i)
    std::memcpy(records[i].data(), table.data() + i * kPackageRecordSize, kPackageRecordSize);
  return TTableRead::Read;
}

void SaveContainer(const std::string& fileName, const std::vector<TZNPPackage*>& packages) {
  if (packages.size() > static_cast<size_t>(kMaxContainerRecords))
    throw EWriteError("Too many packages for one container");
  std::vector<uint8_t> table(packages.size() * kPackageRecordSize);
  // The stored bytes begin right behind count and table: two packages put the first at 4 + 282 =
  // 286.
  int64_t next = 4 + static_cast<int64_t>(table.size());
  for (size_t slot = 0; slot < packages.size(); ++slot) {
    TZNPPackage* p = packages[slot];
    const int64_t size = p->Data() ? p->Data()->Size() : 0;
    // Checked before the narrowing casts below, because offsets and sizes are stored as signed
    // 32-bit values.
    if (next + size > std::numeric_limits<int32_t>::max())
      throw EWriteError("A container cannot pass 2 GiB: \"" + fileName + "\"");
    p->SetDataSize(static_cast<int32_t>(size));
    p->SetDataOffset(static_cast<int32_t>(next));
    next += size;
    // Copied after the setters, so the table carries the new offset and size.
    std::memcpy(table.data() + slot * kPackageRecordSize, p->Record().data(), kPackageRecordSize);
  }
  const auto count = static_cast<uint32_t>(packages.size());
  const uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                 static_cast<uint8_t>(count >> 16),
                                 static_cast<uint8_t>(count >> 24)};
  // Replaced whole or not at all: a pack cut short by a full disk would still open and
  // would take the place of a good one of the same name.
  TAtomicFile file(fileName);
  file.WriteBuffer(countBytes, 4);
  file.WriteBuffer(table.data(), table.size());
  // Written in the order the offsets were assigned, so each package's bytes land where its record
  // says; one without bytes takes no room, matching its size 0.
  for (TZNPPackage* p : packages)
    if (p->Data() != nullptr)
      file.WriteBuffer(p->Data()->Bytes().data(), p->Data()->Bytes().size());
  file.Commit(0644, TAtomicSync::WhenReplacing);
}

}  // namespace kvr
