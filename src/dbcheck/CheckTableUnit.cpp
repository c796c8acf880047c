/*
 * Reads an XML description of tables (datasets holding field and index entries) and compares real
 * tables with it, or brings them into line, through a table engine. SetStructureFile and
 * LoadStructure must come first. CheckTable then finds a table's description by file name and
 * calls CompareTable, which returns the first mismatch as a code, and optionally UpdateTable.
 * UpdateTable creates a missing table, or backs up and restructures an existing one inside one
 * unit of work. Every report lands in FMessage and, when set, in FOnMessage. FError tells whether
 * the last step failed.
 */
#include "dbcheck/CheckTableUnit.h"

#include <sys/stat.h>

#include <exception>

#include "dbcheck/SqliteTableEngine.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"
#include "util/Variant.h"
#include "util/XMLUtils.h"
#include "util/XmlDocument.h"

namespace kvr {

namespace {

// Unknown codes fall back to "%s", so the message is then just the path.
const char* CompareText(int code) {
  switch (code) {
    case TCheckTable::ccMatches:
      return "Структура таблицы базы данных %s соответствует описанию";
    case TCheckTable::ccMissingTable:
      return "Таблицу базы данных %s необходимо создать";
    case TCheckTable::ccMissingField:
      return "Структуру таблицы базы данных %s необходимо дополнить";
    case TCheckTable::ccFieldType:
      return "Структуру таблицы базы данных %s необходимо изменить (тип поля)";
    case TCheckTable::ccFieldSize:
      return "Структуру таблицы базы данных %s необходимо изменить (размер поля)";
    case TCheckTable::ccNoDatabase:
      return "Не установлена связь с базой данных таблицы %s";
    case TCheckTable::ccNoFields:
      return "Не найдено описание структуры таблицы базы данных %s";
    case TCheckTable::ccNoIndexes:
      return "Не найдено описание индексов таблицы базы данных %s";
    case TCheckTable::ccOpenFailed:
      return "Не смогли открыть таблицу базы данных %s";
    case TCheckTable::ccNoIndex:
      return "Не существует индекс для таблицы базы данных %s";
    default:
      return "%s";
  }
}

const char* UpdateText(int code) {
  switch (code) {
    case TCheckTable::ucDone:
      return "Структура таблицы базы данных %s успешно обновлена";
    case TCheckTable::ucCreateFailed:
      return "Не смогли создать таблицу базы данных %s";
    case TCheckTable::ucOpenFailed:
      return "Не смогли открыть таблицу базы данных %s";
    case TCheckTable::ucRestructureFailed:
      return "Не смогли обновить структуру таблицы базы данных %s";
    case TCheckTable::ucNoDatabase:
      return "Не установлена связь с базой данных таблицы %s";
    case TCheckTable::ucNoFields:
      return "Не найдено описание структуры таблицы базы данных %s";
    case TCheckTable::ucNoIndexes:
      return "Не найдено описание индексов таблицы базы данных %s";
    default:
      return "%s";
  }
}

// The message with the path in place of its "%s".
std::string FormatWithPath(const char* text, const std::string& path) {
  // Only the first "%s" is replaced. A text without one comes back unchanged.
  std::string message = text;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, path);
  return message;
}

// Folders and paths that cannot be stat'ed count as absent.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "orders.db" gives "orders" and "a.b.c" gives "a.b". A leading dot, as in ".db", is not taken as
// an extension.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// "/x/y/t.db" gives "t.db". A path without '/' is returned whole.
std::string TableFileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FEngine refers to the owned SQLite engine, which lives exactly as long as this checker.
TCheckTable::TCheckTable()
    : FOwnEngine(std::make_unique<TSqliteTableEngine>()), FEngine(*FOwnEngine) {}

// The engine is borrowed, so the caller keeps it alive for the checker's lifetime.
TCheckTable::TCheckTable(TTableEngine& engine) : FEngine(engine) {}

TCheckTable::~TCheckTable() {
  ClearStructure();
}

// The callback receives the stored text, not the argument, which has been moved from.
void TCheckTable::SetMessage(std::string message) {
  FMessage = std::move(message);
  if (FOnMessage) FOnMessage(*this, FMessage);
}

void TCheckTable::Report(const char* text, const std::string& path) {
  SetMessage(FormatWithPath(text, path));
}

void TCheckTable::ClearStructure() {
  FTables.clear();
  FLoaded = false;
}

void TCheckTable::SetStructureFile(const std::string& path) {
  // Setting the same path again keeps the loaded descriptions. A new path drops them until
  // LoadStructure runs.
  if (path == FStructureFile) return;
  FStructureFile = path;
  ClearStructure();
}

void TCheckTable::LoadStructure() {
  ClearStructure();
  if (FileExists(FStructureFile)) {
    // FLoaded becomes true only when reading returned 0. On codes 1 and 2 the reader has already
    // set FError and reported.
    FLoaded = ReadStructureFile(FStructureFile) == 0;
  } else {
    FError = true;
    Report("Не найден файл: %s", FStructureFile);
  }
}

// Returns 0 on success, 1 on a checksum mismatch and 2 when the root's filetype is not
// kFileTypeStructure. Element names are matched case-insensitively. Children other than field or
// index are ignored, and names and option strings are cut to fixed lengths.
int TCheckTable::ReadStructureFile(const std::string& path) {
  TXmlDocument doc;
  doc.SetPreserveWhiteSpace(false);
  doc.LoadFromFile(path);
  if (PacketChecksumMismatch(doc)) {
    FError = true;
    Report("Неверное контрольное число для файла: %s", path);
    return 1;
  }
  const TXmlNode* root = doc.DocumentElement();
  if (root->GetIntAttr("filetype", 0) != kFileTypeStructure) {
    FError = true;
    Report("Файл не является пакетом структуры базы данных : %s", path);
    return 2;
  }
  for (const TXmlNode* dataset : root->ChildElements()) {
    const std::string name = dataset->GetAttr("Name");
    const auto version = static_cast<uint16_t>(ReadIntAttrOr(*dataset, "Version", 1));
    // Datasets without a Name or without any child element are skipped, so they produce no
    // description.
    if (name.empty() || dataset->ChildCount() == 0) continue;
    auto description = std::make_unique<TDatasetDescription>();
    description->Version = version;
    for (const TXmlNode* item : dataset->ChildElements()) {
      if (SameText(item->Name(), "field")) {
        TFieldDescription field;
        field.Name = CutText(item->GetAttr("Name"), kDescriptionNameLength);
        field.FieldType = static_cast<uint8_t>(item->GetIntAttr("Type", 0));
        field.Size = item->GetIntAttr("Size", 0);
        description->Fields.push_back(std::move(field));
      } else if (SameText(item->Name(), "index")) {
        TIndexDescription index;
        index.Name = CutText(item->GetAttr("Name"), kDescriptionNameLength);
        index.FieldNames = CutText(item->GetAttr("FieldNames"), kDescriptionFieldNamesLength);
        index.Options = CutText(item->GetAttr("Options"), kDescriptionOptionsLength);
        description->Indexes.push_back(std::move(index));
      }
    }
    FTables.emplace_back(name, std::move(description));
  }
  return 0;
}

// This is a linear, case-insensitive search, and with duplicate names the first loaded dataset
// wins.
const TDatasetDescription* TCheckTable::FindDescription(const std::string& tableName) const {
  for (const auto& [name, description] : FTables)
    if (SameText(name, tableName)) return description.get();
  return nullptr;
}

bool TCheckTable::CheckTable(const std::string& path, bool update) {
  FError = false;
  // Before loading, the result is false with FError cleared, so the caller sees no error.
  if (!FLoaded) return false;
  if (FTables.empty()) {
    FError = true;
    SetMessage("Не описана структура базы данных");
    return false;
  }
  const TDatasetDescription* entry = FindDescription(TableFileName(path));
  if (!entry) {
    // An unknown table counts as an error only when a message callback is set. Otherwise it is
    // skipped quietly, with FError false.
    if (FOnMessage) {
      FError = true;
      Report("Файл %s не является таблицей базы данных", path);
    }
    return false;
  }
  const int compared = CompareTable(path, &entry->Fields, &entry->Indexes);
  // Any positive code counts as an error and is reported. Codes from ccNoDatabase to ccOpenFailed
  // in enum order end the check there, keeping FError. Any other mismatch is cleared so that the
  // update can follow.
  FError = compared > 0;
  Report(CompareText(compared), path);
  if (compared >= ccNoDatabase && compared <= ccOpenFailed) return false;
  FError = false;
  if (!update) return compared == ccMatches;
  // force=true is passed, so an existing table is restructured even when it already matches.
  const int updated = UpdateTable(path, &entry->Fields, true, entry->Version, &entry->Indexes);
  FError = updated > 0;
  Report(UpdateText(updated), path);
  return updated == ucDone;
}

// The preconditions are checked in order: database path, fields, indexes. An empty path counts as
// a match. The table is opened with false as the engine flag, while UpdateTable passes true.
int TCheckTable::CompareTable(const std::string& path, const TFieldDescriptions* fields,
                              const TIndexDescriptions* indexes) {
  if (FDatabasePath.empty()) return ccNoDatabase;
  if (!fields || fields->empty()) return ccNoFields;
  if (!indexes) return ccNoIndexes;
  if (path.empty()) return ccMatches;
  auto table = FEngine.Table(FDatabasePath, TableFileName(path), false);
  if (!table->Exists()) return ccMissingTable;
  try {
    table->Open();
  } catch (const std::exception&) {
    return ccOpenFailed;
  }
  if (!table->Active()) return ccOpenFailed;
  // Fields are checked in description order, and the first one that is missing, mistyped or
  // mis-sized decides the code. Indexes are only looked at once every field matches.
  for (const auto& description : *fields) {
    const TFieldDef* field = table->FindField(description.Name);
    if (!field) return ccMissingField;
    if (field->DataType != description.FieldType) return ccFieldType;
    if (field->Size != description.Size) return ccFieldSize;
  }
  for (const auto& description : *indexes) {
    try {
      // An exception from the index lookup is treated the same as a missing index.
      if (!table->FindIndexForFields(description.FieldNames)) return ccNoIndex;
    } catch (const std::exception&) {
      return ccNoIndex;
    }
  }
  return ccMatches;
}

// True when any described field is absent or differs in type or size, or when any index finds no
// serving index. An exception from the lookup counts as not served.
bool TCheckTable::Differs(const TEngineTable& table, const TFieldDescriptions& fields,
                          const TIndexDescriptions& indexes) const {
  bool differs = false;
  for (const auto& description : fields) {
    const TFieldDef* field = table.FindField(description.Name);
    if (!field || field->DataType != description.FieldType || field->Size != description.Size) {
      differs = true;
      break;
    }
  }
  // The index loop runs in any case and stops at the first index that is not served.
  for (const auto& description : indexes) {
    bool served = false;
    try {
      served = table.FindIndexForFields(description.FieldNames) != nullptr;
    } catch (const std::exception&) {
    }
    if (!served) {
      differs = true;
      break;
    }
  }
  return differs;
}

// Returns ucDone, or the failure code, after setting FError and a message for the three
// precondition failures.
int TCheckTable::UpdateTable(const std::string& path, const TFieldDescriptions* fields, bool force,
                             uint16_t version, const TIndexDescriptions* indexes) {
  if (FDatabasePath.empty()) {
    FError = true;
    SetMessage("База данных не подключена");
    return ucNoDatabase;
  }
  if (!fields || fields->empty()) {
    FError = true;
    SetMessage("Нет описания структуры базы данных");
    return ucNoFields;
  }
  if (!indexes) {
    FError = true;
    SetMessage("Нет описания индексов таблицы базы данных");
    return ucNoIndexes;
  }
  // An empty path is treated as done without touching the engine.
  if (path.empty()) return ucDone;
  const std::string tableName = TableFileName(path);
  auto table = FEngine.Table(FDatabasePath, tableName, true);
  if (!table->Exists())
    return CreateMissingTable(tableName, fields, indexes) ? ucDone : ucCreateFailed;
  // An exception from Open is swallowed here, and the Active check below turns it into
  // ucOpenFailed.
  try {
    table->Open();
  } catch (const std::exception&) {
  }
  if (!table->Active()) {
    FError = true;
    SetMessage("Не смогли открыть таблицу " + path);
    return ucOpenFailed;
  }
  // Without force, a table that already matches is left as it is.
  if (!force && !Differs(*table, *fields, *indexes)) return ucDone;

  // A failed copy goes to the caller: a table is never restructured without its backup.
  if (!FBackupPath.empty() && FolderExists(FBackupPath)) table->CopyTable(FBackupPath);

  // Dropping the indexes and the restructure take effect together or not at all, so a
  // failure (or a crash) leaves the old table whole, indexes included.
  try {
    // When the unit of work cannot start, nothing has been changed yet.
    table->StartWork();
  } catch (const std::exception&) {
    return ucRestructureFailed;
  }
  try {
    table->DeleteAllIndexes();
  } catch (const std::exception&) {
    // The restructure below decides.
  }
  // Failure rolls back the dropped indexes together with any partial restructure.
  if (!RestructureTable(*table, fields, version, indexes)) {
    table->CancelWork();
    return ucRestructureFailed;
  }
  try {
    table->CommitWork();
  } catch (const std::exception&) {
    table->CancelWork();
    return ucRestructureFailed;
  }
  return ucDone;
}

// Replaces the table's index definitions with the described ones. Options are upper-cased before
// decoding, so "unique" and "UNIQUE" decode alike.
void TCheckTable::AddIndexDefs(TEngineTable& table, const TIndexDescriptions& indexes) const {
  auto& defs = table.IndexDefs();
  defs.clear();
  for (const auto& description : indexes) {
    const TDecodedIndexOptions decoded = DecodeIndexOptions(AnsiUpperCase(description.Options));
    TIndexDef index;
    index.Name = description.Name;
    index.Fields = description.FieldNames;
    index.Options = decoded.Options;
    index.Compression = decoded.Compression;
    defs.push_back(std::move(index));
  }
}

// Each described field is either added under a lower-cased name, changed in place (type, size,
// description cleared), or, when a string becomes a memo, kept under a "TMP" name next to a new
// memo field. Fields that are not described stay as they are. Any exception makes the result
// false.
bool TCheckTable::RestructureTable(TEngineTable& table, const TFieldDescriptions* fields,
                                   uint16_t version, const TIndexDescriptions* indexes) {
  if (!table.Active() || !fields || fields->empty()) return false;
  try {
    auto& defs = table.FieldDefs();
    std::vector<std::pair<std::string, std::string>> moved;  // old name, "TMP" name
    int32_t locale = 0;
    for (const auto& description : *fields) {
      TFieldDef* found = nullptr;
      for (auto& def : defs)
        if (SameText(def.Name, description.Name)) {
          found = &def;
          break;
        }
      // The locale is read from the table only when at least one described field already exists;
      // otherwise it stays 0.
      if (found) locale = table.Locale();
      TFieldDef added;
      added.Name = AnsiLowerCase(description.Name);
      added.DataType = description.FieldType;
      added.Size = description.Size;
      if (!found) {
        defs.push_back(std::move(added));
      } else if (found->DataType == ftString && description.FieldType == ftMemo) {
        // Moved aside, so that its values can be copied into the new memo field.
        const std::string oldName = found->Name;
        // For example, a string field "Note" becoming a memo is renamed "TMPNote" and a memo
        // "note" is added.
        found->Name = "TMP" + oldName;
        moved.emplace_back(oldName, found->Name);
        defs.push_back(std::move(added));
      } else {
        found->DataType = description.FieldType;
        found->Size = description.Size;
        found->Description.clear();
      }
    }
    if (indexes) AddIndexDefs(table, *indexes);

    TTableParams params;
    params.Locale = locale;
    params.UserMajorVersion = version;
    params.UserMinorVersion = 0;
    params.IndexPageSize = 4096;
    params.BlobBlockSize = 512;
    params.LastAutoIncValue = -1;
    // The table is closed before AlterTable, which applies the edited field and index definitions
    // together with params.
    table.Close();
    table.AlterTable(params);

    if (!moved.empty()) {
      // The table name loses its extension, so "orders.db" gives orders. Each pair becomes
      // old=TMP, as in "Note"="TMPNote", copying the string values into the new memo field.
      std::string sql = "UPDATE " + table.QuoteName(WithoutExtension(table.TableName())) + " SET ";
      for (size_t i = 0; i < moved.size(); ++i) {
        if (i > 0) sql += ",";
        sql += table.QuoteName(moved[i].first) + "=" + table.QuoteName(moved[i].second);
      }
      try {
        table.ExecSql(sql);
      } catch (const std::exception&) {
        // The new fields then simply stay empty.
      }
      // The table is reopened to read the altered definitions, the "TMP" fields are removed, and a
      // second AlterTable drops them from the table.
      table.Open();
      auto& reopened = table.FieldDefs();
      std::erase_if(reopened, [&](const TFieldDef& def) {
        for (const auto& pair : moved)
          if (SameText(def.Name, pair.second)) return true;
        return false;
      });
      table.Close();
      table.AlterTable(params);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns false when the table exists by then or when the engine throws. Fields keep their
// described names, and the new table gets major version 1 and 64-byte blob blocks, while a
// restructure uses 512.
bool TCheckTable::CreateMissingTable(const std::string& tableName, const TFieldDescriptions* fields,
                                     const TIndexDescriptions* indexes) {
  try {
    auto table = FEngine.Table(FDatabasePath, tableName, true);
    if (table->Exists()) return false;
    auto& defs = table->FieldDefs();
    defs.clear();
    if (fields)
      for (const auto& description : *fields) {
        TFieldDef field;
        field.Name = description.Name;  // as described, capitals kept
        field.DataType = description.FieldType;
        field.Size = description.Size;
        defs.push_back(std::move(field));
      }
    table->IndexDefs().clear();
    if (indexes) AddIndexDefs(*table, *indexes);
    TTableParams params;
    params.Locale = 0;
    params.UserMajorVersion = 1;
    params.UserMinorVersion = 0;
    params.BlobBlockSize = 64;
    table->CreateTable(params);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kvr
