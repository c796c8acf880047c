// TCheckTable: brings one table of the product's database to the structure the table
// structure description gives for it. It reads the description once (LoadStructure), then
// checks table after table (CheckTable), keeping an error flag and a Russian message for
// the caller to read after each call.
//
// Tables lie in one folder, FDatabasePath (with trailing delimiter), and are addressed by
// their file name; the engine (SQLite unless a caller brings another) does the work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbcheck/StructureDescription.h"
#include "dbcheck/TableEngine.h"

namespace kvr {

class TCheckTable {
 public:
  using TMessageHandler = std::function<void(TCheckTable& sender, const std::string& message)>;

  // Codes of CompareTable and UpdateTable.
  enum : int {
    ccMatches = 0,
    ccMissingTable = 1,
    ccMissingField = 2,
    ccFieldType = 3,
    ccFieldSize = 4,
    ccNoDatabase = 5,
    ccNoFields = 6,
    ccNoIndexes = 7,
    ccOpenFailed = 8,
    ccNoIndex = 9,
  };
  enum : int {
    ucDone = 0,
    ucCreateFailed = 1,
    ucOpenFailed = 2,
    ucRestructureFailed = 3,
    ucNoDatabase = 5,
    ucNoFields = 6,
    ucNoIndexes = 7,
  };

  TCheckTable();
  explicit TCheckTable(TTableEngine& engine);
  ~TCheckTable();
  TCheckTable(const TCheckTable&) = delete;
  TCheckTable& operator=(const TCheckTable&) = delete;

  // Set by the caller before checking.
  std::string FBackupPath;    // tables are copied here first when the folder exists
  std::string FDatabasePath;  // the database folder; empty: no database connected
  // Read by the caller after each check.
  bool FError = false;
  std::string FMessage;
  TMessageHandler FOnMessage;

  bool Loaded() const { return FLoaded; }
  const std::string& StructureFile() const { return FStructureFile; }
  // The descriptions read, in document order (duplicates kept).
  const std::vector<std::pair<std::string, std::unique_ptr<TDatasetDescription>>>& Tables() const {
    return FTables;
  }

  void ClearStructure();
  void SetStructureFile(const std::string& path);
  // Reads the description file. A file that is not well-formed XML, has no root element
  // or holds a `filetype`, `Type` or `Size` that is not an integer throws the XML
  // library's error (EXmlError, EConvertError).
  void LoadStructure();
  // 0 read, 1 wrong checksum, 2 not a structure description. Throws as LoadStructure.
  int ReadStructureFile(const std::string& path);

  // Checks one table (full path; looked up in the description by its file name), with
  // `update` creating or restructuring it. True when the table is as described
  // afterwards. A failed backup copy throws ETableEngineError.
  bool CheckTable(const std::string& path, bool update);

  int CompareTable(const std::string& path, const TFieldDescriptions* fields,
                   const TIndexDescriptions* indexes);
  int UpdateTable(const std::string& path, const TFieldDescriptions* fields, bool force,
                  uint16_t version, const TIndexDescriptions* indexes);
  bool RestructureTable(TEngineTable& table, const TFieldDescriptions* fields, uint16_t version,
                        const TIndexDescriptions* indexes);
  bool CreateMissingTable(const std::string& tableName, const TFieldDescriptions* fields,
                          const TIndexDescriptions* indexes);

 private:
  void Report(const char* text, const std::string& path);
  void SetMessage(std::string message);
  const TDatasetDescription* FindDescription(const std::string& tableName) const;
  // True when the open table lacks something the descriptions ask for.
  bool Differs(const TEngineTable& table, const TFieldDescriptions& fields,
               const TIndexDescriptions& indexes) const;
  void AddIndexDefs(TEngineTable& table, const TIndexDescriptions& indexes) const;

  std::unique_ptr<TTableEngine> FOwnEngine;
  TTableEngine& FEngine;
  std::string FStructureFile;
  bool FLoaded = false;
  std::vector<std::pair<std::string, std::unique_ptr<TDatasetDescription>>> FTables;
};

// The file name of a path (the part after the last '/').
std::string TableFileName(const std::string& path);

}  // namespace kvr
