// The table engine on SQLite. A table is one SQLite database file in its folder, named as
// the dataset (`clients.dat`), holding one SQL table named after the file without its
// extension. How the engine's notions are kept so that any SQLite tool sees them:
//
// - A field's type code and size are its column's declared type, "<AFFINITY> KVR(code,size)"
//   (for example `TEXT KVR(1,80)`, `INTEGER KVR(3,0)`): the first word gives SQLite the
//   column affinity that suits the type, the rest gives back code and size exactly. A
//   column declared otherwise (a table made by another tool) reads as type 0, size 0.
// - Indexes are real SQLite indexes: unique, descending (every column) and NOCASE (every
//   column) as the options say. Their names in the description and the options SQLite
//   has no use for (primary, compression) are kept in the table "kvrsetup_indexes".
// - User major and minor version and locale are kept in the one row of "kvrsetup_table".
// - Journal mode DELETE: no companion file stays beside a table.
//
// Exclusive access holds SQLite's exclusive lock for the life of the table object, so
// nobody else can read or write the table meanwhile; opening fails (after a short wait)
// while another connection reads or writes it. Alter is a rebuild inside one transaction;
// create writes a new file under a temporary name and links it in place. A crash at any
// point leaves the old table or the new one, whole.
#pragma once

#include <string>
#include <string_view>

#include "dbcheck/TableEngine.h"

namespace kvr {

// The declared column type of a field type code and size, and back. ParseDeclaredType
// gives false for a declared type this engine did not write.
std::string DeclaredType(uint8_t dataType, int32_t size);
bool ParseDeclaredType(std::string_view declared, uint8_t& dataType, int32_t& size);

// How long an open waits for another connection's lock before it fails.
inline constexpr int kSharedOpenWaitMs = 2000;
inline constexpr int kExclusiveOpenWaitMs = 250;

class TSqliteTableEngine : public TTableEngine {
 public:
  std::unique_ptr<TEngineTable> Table(const std::string& folder, const std::string& tableName,
                                      bool exclusive) override;
};

}  // namespace kvr
