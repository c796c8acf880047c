// Fuzz target for the table structure description as the checker and the package views
// read it. The input is loaded as a document; when it loads it is signed (so that the
// checker reads its datasets instead of stopping at the checksum) and read by the
// checker, whose only allowed failures are the XML library's errors; the first described
// table with a plain name is then made, checked again and compared in a scratch folder
// (its SQLite file costs most of a run, so one table per run; the table engine's tests
// check several together). The package views read the unsigned bytes and must never throw.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dbcheck/CheckTableUnit.h"
#include "packages/ZNPPack.h"
#include "util/Streams.h"
#include "util/Variant.h"
#include "util/XMLUtils.h"
#include "util/XmlDocument.h"

namespace {

namespace fs = std::filesystem;

// In /dev/shm when there is one: the table engine syncs its files, which costs nothing
// there. Removed when the process ends.
struct TScratch {
  std::string Folder;
  TScratch() {
    const fs::path base =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kvr-fuzz-structure-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    Folder = pattern + "/";
  }
  ~TScratch() {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }
};

const std::string& Scratch() {
  static const TScratch scratch;
  return scratch.Folder;
}

void ClearScratch() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Scratch(), ignored))
    fs::remove_all(entry.path(), ignored);
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() < 100;
}

// The installed description the comparisons hold the input against: two of the seeds'
// datasets, one at the items a seed has and a lower version, so that every branch of both
// comparisons is reachable. Comparing the input with itself would read it twice and never
// find a dataset changed or raised.
constexpr std::string_view kInstalled =
    "<packet filetype=\"4\">"
    "<dataset Name=\"clients.dat\" Version=\"2\"><field Name=\"id\" Type=\"3\" Size=\"0\"/>"
    "<index Name=\"\" FieldNames=\"id\" Options=\"PU\"/></dataset>"
    "<dataset Name=\"orders.dat\" Version=\"0\"><field Name=\"n\" Type=\"11\"/>"
    "<index FieldNames=\"n;missing\" Options=\"U\"/></dataset></packet>";

// Each public view reads the whole document anew; the two comparisons walk the same dataset
// lists and item lines, so they stand for them all. Their own work is a few walks over the
// read documents, and reading the two costs about a quarter of a run (the checker reads the
// input on every run as well), so a run makes one comparison, picked by the input's length:
// inputs whose length is 0 mod 8 take one, 4 mod 8 the other, the rest neither. Mutations
// reach all three, and an input always takes the same path.
void Views(std::string_view bytes) {
  if (bytes.size() % 4 != 0) return;
  kvr::TZNPPackage package;
  package.SetPackageType(kvr::ptStructure);
  kvr::TMemoryStream data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  package.SetData(&data);
  kvr::TZNPPackage installed;
  installed.SetPackageType(kvr::ptStructure);
  kvr::TMemoryStream installedData(std::vector<uint8_t>(kInstalled.begin(), kInstalled.end()));
  installed.SetData(&installedData);
  if (bytes.size() % 8 == 0)
    kvr::ChangedStructureDatasets(installed, package);
  else
    kvr::RaisedVersionDatasets(installed, package);
}

void Checker(std::string_view bytes) {
  kvr::TXmlDocument doc;
  try {
    doc.LoadXML(bytes);
    if (!doc.DocumentElement()) return;
    kvr::SetPacketChecksum(doc);
  } catch (const kvr::EXmlError&) {
    return;
  } catch (const kvr::EConvertError&) {
    return;
  }
  ClearScratch();
  const std::string description = Scratch() + "kvrdatabase.dbs";
  try {
    doc.SaveToFile(description);
  } catch (const std::exception&) {
    return;  // a value without a text form
  }
  kvr::TCheckTable checker;
  checker.SetStructureFile(description);
  checker.FDatabasePath = Scratch();
  checker.FBackupPath = Scratch() + "Backup";
  try {
    checker.LoadStructure();
  } catch (const kvr::EXmlError&) {
    return;
  } catch (const kvr::EConvertError&) {
    return;
  }
  fs::create_directory(checker.FBackupPath);
  int made = 0;
  for (const auto& [name, table] : checker.Tables()) {
    if (!PlainName(name) || name == "kvrdatabase.dbs" || ++made > 1) continue;
    const std::string path = Scratch() + name;
    checker.CheckTable(path, true);
    checker.CheckTable(path, true);
    checker.CheckTable(path, false);
  }
}

}  // namespace

// A run allocates and frees about 370 KB. The address sanitizer keeps freed memory from
// being handed out again for a while, so that a late access to it is caught; its default of
// 256 MB outgrows the processor's caches, and taking the blocks back cold cost a fifth of
// this target's time. 16 MB still keeps what the last forty-odd runs freed, so a use after
// free within a run is caught as before.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Views(bytes);
  Checker(bytes);
  return 0;
}
