// What the table checker needs of a database engine, and nothing more. A table is
// addressed by its folder and its file name with extension (`clients.dat`); the checker
// reads and edits the table's field and index definitions as plain values and hands them
// back to the engine's alter and create operations.
//
// Every operation that fails throws ETableEngineError (or a subclass) with the engine's
// own message; the checker turns those into its codes and messages.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbcheck/StructureDescription.h"

namespace kvr {

class ETableEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One field definition. `Source` is the engine's link to the field as the table has it
// now (empty for a field being added), so that a renamed or retyped field keeps its
// values through an alteration.
struct TFieldDef {
  std::string Name;
  uint8_t DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  std::string Source;
};

// One index definition. `Fields` and `DescFields` list field names separated by ';'.
struct TIndexDef {
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  std::string DescFields;
  TIndexCompression Compression = TIndexCompression::icFull;
  bool Expression = false;  // the index is on an expression, not on plain fields
};

// The arguments of the alter-table and create-table operations.
struct TTableParams {
  int32_t Locale = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int64_t LastAutoIncValue = -1;
};

// An engine's table object, on one table of one folder, shared or exclusive.
class TEngineTable {
 public:
  virtual ~TEngineTable() = default;

  virtual const std::string& Folder() const = 0;
  virtual const std::string& TableName() const = 0;  // the file name with extension

  virtual bool Exists() = 0;
  // Opens the table (exclusive access fails while another connection holds it). Loads
  // the field and index definitions from the table.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  // The open table's field of that name (letter case ignored), or nullptr.
  virtual const TFieldDef* FindField(std::string_view name) const = 0;
  // An ascending, non-expression index of the open table whose field list equals
  // `fields` or begins with it up to a ';' (letter case ignored), or nullptr.
  virtual const TIndexDef* FindIndexForFields(std::string_view fields) const = 0;

  // The definitions that alter and create use; after Open they describe the table.
  virtual std::vector<TFieldDef>& FieldDefs() = 0;
  virtual std::vector<TIndexDef>& IndexDefs() = 0;

  // Copies the open table into another folder under the same file name.
  virtual void CopyTable(const std::string& folder) = 0;
  // Removes every index of the open table.
  virtual void DeleteAllIndexes() = 0;
  // Gives the (closed) table the field and index definitions, whole or not at all.
  virtual void AlterTable(const TTableParams& params) = 0;
  // Makes the table, which must not exist, from the definitions, whole or not at all.
  virtual void CreateTable(const TTableParams& params) = 0;
  virtual int32_t Locale() = 0;
  virtual TTableParams UserParams() = 0;  // locale and user versions, as stored
  virtual int64_t RecordCount() = 0;

  // A statement in the engine's SQL on the same folder and session (the connection of
  // this table object). Names in it must be quoted with QuoteName.
  virtual void ExecSql(const std::string& sql) = 0;
  virtual std::string QuoteName(std::string_view name) const = 0;

  // Groups the following operations on the table so that they take effect together or
  // not at all: a restructure never leaves a half-altered table behind.
  virtual void StartWork() = 0;
  virtual void CommitWork() = 0;
  virtual void CancelWork() = 0;
};

class TTableEngine {
 public:
  virtual ~TTableEngine() = default;
  // A table object on `folder` (with trailing delimiter) and `tableName`; nothing is
  // opened yet.
  virtual std::unique_ptr<TEngineTable> Table(const std::string& folder,
                                              const std::string& tableName, bool exclusive) = 0;
};

}  // namespace kvr
