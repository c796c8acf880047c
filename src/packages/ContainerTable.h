// The record table of a container: the 4-byte count and the 141-byte records that open
// every container file, read from a package source and written with the packages.
//
// Layout: a signed 32-bit little-endian count N at offset 0, N records from offset 4, then
// the packages' stored bytes wherever the records' DataOffset and DataSize say.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/PackageSource.h"

namespace kvr {

class TZNPPackage;

constexpr size_t kPackageRecordSize = 141;
using TPackageRecord = std::array<uint8_t, kPackageRecordSize>;

// Offsets are signed 32-bit, so no table can reach past 2 GiB.
constexpr int32_t kMaxContainerRecords =
    static_cast<int32_t>((INT32_MAX - 4) / static_cast<int32_t>(kPackageRecordSize));
// The server's containers never hold more records than this.
constexpr int32_t kMaxInternetRecords = 255;

enum class TTableRead : uint8_t {
  Read,     // the records were read (possibly none)
  Empty,    // the source is too short for its count or its table: no packages, no error
  Damaged,  // a count beyond `maxCount` or below 0, or a range the source could not give
};

// Reads the count (range 0-3) and the table (one range) from the source. A source that
// knows its size and is shorter than the count or the table gives Empty; one that does not
// know it treats a short reply as damage. Nothing is allocated before the count has been
// checked against `maxCount` and the table's bytes arrive. On Damaged, `error` says why.
TTableRead ReadContainerTable(TPackageSource& source, int32_t maxCount,
                              std::vector<TPackageRecord>& records, std::string& error);

// Writes a container: the count, the records in the given order, then each package's
// stored bytes one after another. Sets every record's DataOffset and DataSize to the
// place its bytes take (DataSize 0 for a package without bytes). Written whole through the
// atomic writer or not at all. Throws EStreamError when the file cannot be written or
// would pass the format's 2 GiB.
void SaveContainer(const std::string& fileName, const std::vector<TZNPPackage*>& packages);

}  // namespace kvr
