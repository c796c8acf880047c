#include "dbcheck/SqliteTableEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "platform/SqliteDb.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvr {

namespace {

constexpr const char* kMetaTable = "kvrsetup_table";
constexpr const char* kIndexTable = "kvrsetup_indexes";
constexpr const char* kRebuildTable = "kvrsetup_rebuild";

// The affinity word of a type code: text for strings and memos, integer for whole numbers
// and flags, real for floating values, numeric for exact decimals and dates (kept as ISO
// texts, which numeric affinity leaves alone), blob (no conversion) for the rest.
const char* AffinityOf(uint8_t dataType) {
  switch (dataType) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
    case ftOraClob:
    case ftGuid:
    case ftFixedWideChar:
    case ftWideMemo:
      return "TEXT";
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
    case ftLargeint:
      return "INTEGER";
    case ftFloat:
    case ftCurrency:
      return "REAL";
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
      return "NUMERIC";
    default:
      return "BLOB";
  }
}

bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithSlash(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + '/';
}

// A name for a file being made in `folder`, beside `name`, that nobody else uses.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    const std::string path =
        folder + "." + name + ".kvrnew" + std::to_string(random() % 1000000000ULL);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
}

void RemoveFileAndJournal(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
}

// Copies a file's bytes into a new file and flushes it to the disk. Throws
// ETableEngineError.
void CopyFileBytes(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw ETableEngineError("cannot read " + from + ": " + std::strerror(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const std::string reason = std::strerror(errno);
    ::close(in);
    throw ETableEngineError("cannot create " + to + ": " + reason);
  }
  std::string failure;
  bool fallback = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      fallback = true;
    } else {
      failure = std::strerror(errno);
    }
    break;
  }
  if (fallback) {
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = std::strerror(errno);
        break;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          failure = std::strerror(errno);
          break;
        }
        done += w;
      }
      if (!failure.empty()) break;
    }
  }
  if (failure.empty() && ::fsync(out) != 0) failure = std::strerror(errno);
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty())
    throw ETableEngineError("cannot copy " + from + " to " + to + ": " + failure);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

// Gives a finished file its mode and puts it on the disk. Throws ETableEngineError.
void SyncFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ETableEngineError("cannot open " + path + ": " + std::strerror(errno));
  const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const std::string reason = std::strerror(errno);
  ::close(fd);
  if (!ok) throw ETableEngineError("cannot write " + path + ": " + reason);
}

// A rename is on the disk once its folder is.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Field names of an index text, trimmed.
TStringList SplitFields(std::string_view fields) {
  TStringList names;
  for (auto& part : SplitList(fields, ";")) names.emplace_back(TrimBlanks(part));
  return names;
}

}  // namespace

std::string DeclaredType(uint8_t dataType, int32_t size) {
  return std::string(AffinityOf(dataType)) + " KVR(" + std::to_string(dataType) + "," +
         std::to_string(size) + ")";
}

bool ParseDeclaredType(std::string_view declared, uint8_t& dataType, int32_t& size) {
  const size_t open = declared.find(" KVR(");
  if (open == std::string_view::npos || declared.empty() || declared.back() != ')') return false;
  const std::string_view word = declared.substr(0, open);
  const std::string_view inside = declared.substr(open + 5, declared.size() - open - 6);
  const size_t comma = inside.find(',');
  if (comma == std::string_view::npos) return false;
  int64_t code = 0;
  int64_t length = 0;
  if (!ParseNumber(inside.substr(0, comma), code) || !ParseNumber(inside.substr(comma + 1), length))
    return false;
  if (code < 0 || code > 255 || length < INT32_MIN || length > INT32_MAX) return false;
  if (word != AffinityOf(static_cast<uint8_t>(code))) return false;
  dataType = static_cast<uint8_t>(code);
  size = static_cast<int32_t>(length);
  return true;
}

namespace {

class TSqliteTable : public TEngineTable {
 public:
  TSqliteTable(const std::string& folder, const std::string& tableName, bool exclusive)
      : FFolder(WithSlash(folder)), FTableName(tableName), FExclusive(exclusive) {
    const size_t dot = tableName.find_last_of('.');
    FSqlName = dot == std::string::npos || dot == 0 ? tableName : tableName.substr(0, dot);
    FPath = FFolder + FTableName;
  }
  ~TSqliteTable() override { CancelWork(); }

  const std::string& Folder() const override { return FFolder; }
  const std::string& TableName() const override { return FTableName; }

  bool Exists() override { return IsRegularFile(FPath); }

  void Open() override {
    try {
      Connect();
      // A consistent read; inside a running piece of work it simply nests.
      TSqliteDb::TSavepoint read(*FDb);
      if (!HasTable(FSqlName)) throw ETableEngineError("no table " + FSqlName + " in " + FPath);
      LoadDefinitions();
      read.Release();
    } catch (const ESqliteError& e) {
      FActive = false;
      if (!FInWork) FDb.reset();
      throw ETableEngineError(e.what());
    }
    FActive = true;
  }

  void Close() override { FActive = false; }
  bool Active() const override { return FActive; }

  const TFieldDef* FindField(std::string_view name) const override {
    for (const auto& field : FOpenFields)
      if (SameText(field.Name, name)) return &field;
    return nullptr;
  }

  const TIndexDef* FindIndexForFields(std::string_view fields) const override {
    const std::string wanted = AnsiLowerCase(TrimBlanks(fields));
    for (const auto& index : FOpenIndexes) {
      if (index.Expression || (index.Options & ixDescending) != 0) continue;
      const std::string have = AnsiLowerCase(index.Fields);
      if (have == wanted) return &index;
      if (have.size() > wanted.size() && have.compare(0, wanted.size(), wanted) == 0 &&
          have[wanted.size()] == ';')
        return &index;
    }
    return nullptr;
  }

  std::vector<TFieldDef>& FieldDefs() override { return FFieldDefs; }
  std::vector<TIndexDef>& IndexDefs() override { return FIndexDefs; }

  void CopyTable(const std::string& folder) override {
    RequireOpen();
    const std::string target = WithSlash(folder);
    const std::string temporary = TemporaryName(target, FTableName);
    try {
      // Holding the exclusive lock outside a transaction, the file is the whole table and
      // nobody changes it: the bytes are copied as they are, by the kernel. Inside a
      // transaction SQLite's own backup copies what this connection sees.
      if (FExclusive && !FInWork)
        CopyFileBytes(FPath, temporary);
      else
        FDb->BackupTo(temporary);
    } catch (const ESqliteError& e) {
      RemoveFileAndJournal(temporary);
      throw ETableEngineError(e.what());
    } catch (...) {
      RemoveFileAndJournal(temporary);
      throw;
    }
    if (::rename(temporary.c_str(), (target + FTableName).c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      RemoveFileAndJournal(temporary);
      throw ETableEngineError("cannot copy " + FPath + " to " + target + ": " + reason);
    }
  }

  void DeleteAllIndexes() override {
    RequireOpen();
    FOpenIndexes.clear();
    if (FInWork) {
      // Inside a piece of work the indexes go with the old table when it is rebuilt (or
      // at the commit, when no rebuild came): until then SQLite can copy the table
      // together with its indexes instead of sorting every index anew.
      FIndexesDropped = true;
      return;
    }
    Guard([&] { DropOwnIndexes(); });
  }

  void AlterTable(const TTableParams& params) override {
    if (FInWork && FSwapWork) {
      Guard([&] { RebuildIntoNewFile(params); });
      FActive = false;
      return;
    }
    Guard([&] {
      Connect();
      TSqliteDb::TSavepoint work(*FDb);
      if (!HasTable(FSqlName)) throw ETableEngineError("no table " + FSqlName + " in " + FPath);
      const std::string table = QuoteIdentifier(FSqlName);
      const std::string rebuild = QuoteIdentifier(kRebuildTable);
      const std::vector<std::string> current = CurrentColumns();
      FDb->Exec("DROP TABLE IF EXISTS " + rebuild);
      FDb->Exec("CREATE TABLE " + rebuild + ColumnList());
      // The new indexes exist before the rows come; they take names the old ones do not
      // have, since those live until the old table goes.
      const auto indexNames = NewIndexNames();
      CreateIndexes(*FDb, kRebuildTable, indexNames);
      CopyRows(rebuild, table, CanCopyWhole(current));
      FDb->Exec("DROP TABLE " + table);
      FDb->Exec("ALTER TABLE " + rebuild + " RENAME TO " + table);
      WriteMeta(*FDb, params, indexNames);
      work.Release();
      FIndexesDropped = false;
    });
    FActive = false;
  }

  void CreateTable(const TTableParams& params) override {
    if (IsRegularFile(FPath)) throw ETableEngineError("table " + FPath + " exists");
    const std::string temporary = TemporaryName(FFolder, FTableName);
    try {
      {
        TSqliteDb db(temporary, TSqliteDb::TOpenMode::Create, kExclusiveOpenWaitMs);
        db.Exec("PRAGMA journal_mode=DELETE");
        TSqliteDb::TTransaction t(db, true);
        db.Exec("CREATE TABLE " + QuoteIdentifier(FSqlName) + ColumnList());
        const auto indexNames = NewIndexNames({});
        CreateIndexes(db, FSqlName, indexNames);
        WriteMeta(db, params, indexNames);
        t.Commit();
      }
      // link() does not replace: a table that someone made meanwhile stays as it is.
      if (::link(temporary.c_str(), FPath.c_str()) != 0)
        throw ETableEngineError("cannot create " + FPath + ": " + std::strerror(errno));
      RemoveFileAndJournal(temporary);
    } catch (const ESqliteError& e) {
      RemoveFileAndJournal(temporary);
      throw ETableEngineError(e.what());
    } catch (...) {
      RemoveFileAndJournal(temporary);
      throw;
    }
  }

  int32_t Locale() override { return UserParams().Locale; }

  TTableParams UserParams() override {
    TTableParams params;
    params.UserMajorVersion = 0;
    Guard([&] {
      Connect();
      if (!HasTable(kMetaTable)) return;
      TSqliteDb::TStatement s(*FDb, std::string("SELECT major, minor, locale FROM ") +
                                        QuoteIdentifier(kMetaTable) + " LIMIT 1");
      if (s.Step()) {
        params.UserMajorVersion = static_cast<uint16_t>(s.Int(0));
        params.UserMinorVersion = static_cast<uint16_t>(s.Int(1));
        params.Locale = static_cast<int32_t>(s.Int(2));
      }
    });
    return params;
  }

  int64_t RecordCount() override {
    int64_t count = 0;
    Guard([&] {
      Connect();
      TSqliteDb::TStatement s(*FDb, "SELECT count(*) FROM " + QuoteIdentifier(FSqlName));
      if (s.Step()) count = s.Int(0);
    });
    return count;
  }

  void ExecSql(const std::string& sql) override {
    Guard([&] {
      Connect();
      FDb->Exec(sql);
    });
  }

  std::string QuoteName(std::string_view name) const override { return QuoteIdentifier(name); }

  void StartWork() override {
    Guard([&] {
      Connect();
      // A table file that holds only this table (and its notes) is rebuilt into a new
      // file that replaces it at the commit: nothing of the old file is rewritten. Any
      // other file is changed in place inside one transaction.
      FSwapWork = FExclusive && OnlyThisTable();
      if (!FSwapWork) FDb->Exec("BEGIN IMMEDIATE");
      FInWork = true;
    });
  }

  void CommitWork() override {
    Guard([&] {
      if (!FDb || !FInWork) return;
      if (FSwapWork && FLockDb) {
        // The new file, complete and on the disk, takes the table's name in one step; the
        // old one goes with the lock that kept everybody out.
        FDb.reset();
        const std::string fresh = FWorkFiles.back();
        SyncFile(fresh, ModeOf(FPath));
        if (::rename(fresh.c_str(), FPath.c_str()) != 0)
          throw ETableEngineError("cannot replace " + FPath + ": " + std::strerror(errno));
        FWorkFiles.pop_back();
        SyncFolder(FFolder);
        FLockDb.reset();
        RemoveWorkFiles();
        FInWork = false;
        FIndexesDropped = false;
        Connect();
        return;
      }
      if (FSwapWork) FDb->Exec("BEGIN IMMEDIATE");
      if (FIndexesDropped) DropOwnIndexes();
      FIndexesDropped = false;
      FDb->Exec("COMMIT");
      FInWork = false;
    });
  }

  void CancelWork() override {
    if (!FInWork) return;
    FInWork = false;
    FIndexesDropped = false;
    if (FSwapWork) {
      if (FLockDb) FDb = std::move(FLockDb);
      RemoveWorkFiles();
      return;
    }
    if (!FDb) return;
    try {
      FDb->Exec("ROLLBACK");
    } catch (const ESqliteError&) {
    }
  }

 private:
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const ESqliteError& e) {
      throw ETableEngineError(e.what());
    }
  }

  void RequireOpen() const {
    if (!FActive || !FDb) throw ETableEngineError("table " + FPath + " is not open");
  }

  // The connection of this table object; exclusive access takes SQLite's exclusive lock
  // here and keeps it until the object goes.
  void Connect() {
    if (FDb) return;
    if (!IsRegularFile(FPath)) throw ETableEngineError("table " + FPath + " does not exist");
    auto db = std::make_unique<TSqliteDb>(FPath, TSqliteDb::TOpenMode::ReadWrite,
                                          FExclusive ? kExclusiveOpenWaitMs : kSharedOpenWaitMs);
    if (db->IsReadOnly() && FExclusive)
      throw ETableEngineError("table " + FPath + " cannot be written");
    if (FExclusive) {
      db->Exec("PRAGMA locking_mode=EXCLUSIVE");
      TSqliteDb::TTransaction lock(*db, TSqliteDb::TTransaction::TKind::Exclusive);
      // Reading the schema proves that the file is a database; nothing is written.
      db->Exec("SELECT count(*) FROM sqlite_master");
      lock.Commit();
    }
    FDb = std::move(db);
    if (FExclusive) RemoveStaleDrafts();
  }

  bool HasTable(std::string_view name) { return HasTable(*FDb, name); }
  static bool HasTable(TSqliteDb& db, std::string_view name) {
    TSqliteDb::TStatement s(db,
                            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                            "COLLATE NOCASE");
    s.Bind(1, name);
    return s.Step();
  }

  // Names of the indexes made by CREATE INDEX (the ones that can be dropped).
  std::vector<std::string> OwnIndexNames() {
    std::vector<std::string> names;
    TSqliteDb::TStatement s(*FDb, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'c'");
    s.Bind(1, FSqlName);
    while (s.Step()) names.push_back(s.Text(0));
    return names;
  }

  void LoadDefinitions() {
    FOpenFields.clear();
    {
      TSqliteDb::TStatement s(*FDb,
                              "SELECT name, type FROM pragma_table_xinfo(?1) WHERE hidden = 0 "
                              "ORDER BY cid");
      s.Bind(1, FSqlName);
      while (s.Step()) {
        TFieldDef field;
        field.Name = s.Text(0);
        field.Source = field.Name;
        if (!ParseDeclaredType(s.Text(1), field.DataType, field.Size)) {
          field.DataType = ftUnknown;
          field.Size = 0;
        }
        FOpenFields.push_back(std::move(field));
      }
    }
    FOpenIndexes.clear();
    const bool hasIndexTable = HasTable(kIndexTable);
    TSqliteDb::TStatement list(
        *FDb, "SELECT name, \"unique\", partial FROM pragma_index_list(?1) ORDER BY seq DESC");
    list.Bind(1, FSqlName);
    while (list.Step()) {
      TIndexDef index;
      const std::string sqlName = list.Text(0);
      index.Name = sqlName;
      if (list.Int(1) != 0) index.Options |= ixUnique;
      // A partial index does not cover every row: it serves nothing.
      index.Expression = list.Int(2) != 0;
      bool allDescending = true;
      bool allNoCase = true;
      bool any = false;
      TSqliteDb::TStatement columns(*FDb,
                                    "SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1) "
                                    "WHERE key = 1 ORDER BY seqno");
      columns.Bind(1, sqlName);
      while (columns.Step()) {
        any = true;
        if (columns.Int(0) < 0) index.Expression = true;
        if (!index.Fields.empty()) index.Fields += ";";
        index.Fields += columns.Text(1);
        if (columns.Int(2) == 0) allDescending = false;
        if (!SameText(columns.Text(3), "NOCASE")) allNoCase = false;
      }
      if (any && allDescending) index.Options |= ixDescending;
      if (any && allNoCase) index.Options |= ixCaseInsensitive;
      if (hasIndexTable) {
        TSqliteDb::TStatement meta(*FDb, std::string("SELECT name, options, compression FROM ") +
                                             QuoteIdentifier(kIndexTable) + " WHERE sql_name = ?1");
        meta.Bind(1, sqlName);
        if (meta.Step()) {
          index.Name = meta.Text(0);
          if ((meta.Int(1) & ixPrimary) != 0) index.Options |= ixPrimary;
          index.Compression = static_cast<TIndexCompression>(meta.Int(2) & 3);
        }
      }
      FOpenIndexes.push_back(std::move(index));
    }
    FFieldDefs = FOpenFields;
    FIndexDefs = FOpenIndexes;
    FLoadedFields = FOpenFields;
    FLoadedIndexes = FOpenIndexes;
  }

  std::string ColumnList() const {
    if (FFieldDefs.empty()) throw ETableEngineError("a table needs at least one field");
    std::string columns = "(";
    for (size_t i = 0; i < FFieldDefs.size(); ++i) {
      if (i > 0) columns += ", ";
      columns += QuoteIdentifier(FFieldDefs[i].Name) + " " +
                 DeclaredType(FFieldDefs[i].DataType, FFieldDefs[i].Size);
    }
    return columns + ")";
  }

  // The column of the definitions that an index field names (letter case ignored).
  std::string ColumnOf(const std::string& name) const {
    for (const auto& field : FFieldDefs)
      if (SameText(field.Name, name)) return field.Name;
    throw ETableEngineError("index field " + name + " is not a field of " + FSqlName);
  }

  // True when the file holds nothing but this table and the engine's notes.
  bool OnlyThisTable() {
    TSqliteDb::TStatement s(*FDb,
                            "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view', "
                            "'trigger') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND "
                            "lower(name) NOT IN (lower(?1), ?2, ?3)");
    s.Bind(1, FSqlName).Bind(2, kMetaTable).Bind(3, kIndexTable);
    return s.Step() && s.Int(0) == 0;
  }

  // The rebuild of a piece of work: the new table, its indexes and notes are written into
  // a new file beside the table (no journal: until the commit it is only a draft), which
  // then serves as the table for the rest of the work. The file the work started from
  // stays locked and untouched until the commit.
  void RebuildIntoNewFile(const TTableParams& params) {
    Connect();
    if (!HasTable(FSqlName)) throw ETableEngineError("no table " + FSqlName + " in " + FPath);
    const std::vector<std::string> current = CurrentColumns();
    const bool whole = CanCopyWhole(current);
    const std::string target = TemporaryName(FFolder, FTableName);
    FWorkFiles.push_back(target);
    std::vector<std::string> names;
    for (size_t n = 1; n <= FIndexDefs.size(); ++n)
      names.push_back(FSqlName + "#" + std::to_string(n));
    bool attached = false;
    try {
      // The connection may not create files: the draft starts as an empty file, which
      // SQLite takes for an empty database.
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) throw ETableEngineError("cannot create " + target + ": " + std::strerror(errno));
      ::close(fd);
      TSqliteDb::TStatement attach(*FDb, "ATTACH ?1 AS kvrnew");
      attach.Bind(1, target);
      attach.Run();
      attached = true;
      FDb->Exec("PRAGMA kvrnew.journal_mode=OFF; PRAGMA kvrnew.synchronous=OFF");
      {
        TSqliteDb::TTransaction t(*FDb, true);
        const std::string table = QuoteIdentifier(FSqlName);
        FDb->Exec("CREATE TABLE kvrnew." + table + ColumnList());
        CreateIndexes(*FDb, FSqlName, names, "kvrnew.");
        CopyRows("kvrnew." + table, "main." + table, whole);
        WriteMeta(*FDb, params, names, "kvrnew.");
        t.Commit();
      }
      FDb->Exec("DETACH kvrnew");
      attached = false;
      auto next = std::make_unique<TSqliteDb>(target, TSqliteDb::TOpenMode::ReadWrite,
                                              kExclusiveOpenWaitMs);
      next->Exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
      if (!FLockDb) {
        FLockDb = std::move(FDb);
      } else {
        // The draft this one was made from is of no use any more.
        FDb.reset();
        RemoveFileAndJournal(FWorkFiles[FWorkFiles.size() - 2]);
        FWorkFiles.erase(FWorkFiles.end() - 2);
      }
      FDb = std::move(next);
      FIndexesDropped = false;
    } catch (...) {
      if (attached && FDb) {
        sqlite3_exec_ignore(*FDb, "ROLLBACK");
        sqlite3_exec_ignore(*FDb, "DETACH kvrnew");
      }
      RemoveFileAndJournal(target);
      FWorkFiles.erase(std::remove(FWorkFiles.begin(), FWorkFiles.end(), target), FWorkFiles.end());
      throw;
    }
  }

  static void sqlite3_exec_ignore(TSqliteDb& db, const char* sql) {
    try {
      db.Exec(sql);
    } catch (const ESqliteError&) {
    }
  }

  void RemoveWorkFiles() {
    for (const auto& file : FWorkFiles) RemoveFileAndJournal(file);
    FWorkFiles.clear();
  }

  // Drafts a killed run left beside the table; only the holder of the table's exclusive
  // lock can have made them, so they can go.
  void RemoveStaleDrafts() {
    const std::string prefix = "." + FTableName + ".kvrnew";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0) ::unlink(entry.path().c_str());
    }
  }

  void DropOwnIndexes() {
    TSqliteDb::TSavepoint work(*FDb);
    for (const auto& name : OwnIndexNames()) FDb->Exec("DROP INDEX " + QuoteIdentifier(name));
    if (HasTable(kIndexTable))
      FDb->Exec(std::string("DELETE FROM ") + QuoteIdentifier(kIndexTable));
    work.Release();
  }

  // True when the new table differs from the old one only in what SQLite does not look
  // at when it copies a table whole (declared sizes, versions): every field in its place
  // with its affinity, the same indexes. Row ids are kept then, as on the other path.
  // Copies the rows of `from` into `into` (quoted, qualified names) inside SQLite, never
  // through our memory. With `whole` (every field stays in its place) SQLite copies the
  // table, and the indexes that did not change, as a whole; otherwise row by row from each
  // field's source, keeping each row's id.
  void CopyRows(const std::string& into, const std::string& from, bool whole) {
    if (whole) {
      FDb->Exec("INSERT INTO " + into + " SELECT * FROM " + from);
      return;
    }
    std::string targets = "rowid";
    std::string sources = "rowid";
    for (const auto& field : FFieldDefs) {
      if (field.Source.empty()) continue;
      targets += "," + QuoteIdentifier(field.Name);
      sources += "," + QuoteIdentifier(field.Source);
    }
    FDb->Exec("INSERT INTO " + into + "(" + targets + ") SELECT " + sources + " FROM " + from +
              " ORDER BY rowid");
  }

  bool CanCopyWhole(const std::vector<std::string>& current) const {
    if (current.size() != FFieldDefs.size() || current.size() != FLoadedFields.size()) return false;
    for (size_t i = 0; i < current.size(); ++i) {
      const TFieldDef& field = FFieldDefs[i];
      const TFieldDef& loaded = FLoadedFields[i];
      if (field.Source != current[i] || loaded.Name != current[i] || field.Name != loaded.Name)
        return false;
      if (loaded.DataType == ftUnknown && loaded.Size == 0) return false;  // not declared by us
      if (std::string_view(AffinityOf(field.DataType)) != AffinityOf(loaded.DataType)) return false;
    }
    if (FIndexDefs.size() != FLoadedIndexes.size()) return false;
    constexpr TIndexOptions kShape = ixUnique | ixDescending | ixCaseInsensitive;
    for (const auto& index : FIndexDefs) {
      bool found = false;
      for (const auto& loaded : FLoadedIndexes)
        if (!loaded.Expression && (loaded.Options & kShape) == (index.Options & kShape) &&
            SameText(loaded.Fields, index.Fields))
          found = true;
      if (!found) return false;
    }
    return true;
  }

  std::vector<std::string> CurrentColumns() {
    std::vector<std::string> names;
    TSqliteDb::TStatement s(*FDb, "SELECT name FROM pragma_table_xinfo(?1) ORDER BY cid");
    s.Bind(1, FSqlName);
    while (s.Step()) names.push_back(s.Text(0));
    return names;
  }

  // SQL names for the index definitions: "<table>#<n>", or "<table>#<n>b" while indexes
  // of the first form exist.
  std::vector<std::string> NewIndexNames() { return NewIndexNames(OwnIndexNames()); }
  std::vector<std::string> NewIndexNames(const std::vector<std::string>& existing) {
    bool taken = false;
    for (size_t n = 1; n <= FIndexDefs.size() && !taken; ++n)
      for (const auto& name : existing)
        if (SameText(name, FSqlName + "#" + std::to_string(n))) taken = true;
    std::vector<std::string> names;
    for (size_t n = 1; n <= FIndexDefs.size(); ++n)
      names.push_back(FSqlName + "#" + std::to_string(n) + (taken ? "b" : ""));
    return names;
  }

  void CreateIndexes(TSqliteDb& db, const std::string& onTable,
                     const std::vector<std::string>& names, const std::string& schema = {}) const {
    for (size_t i = 0; i < FIndexDefs.size(); ++i) {
      const TIndexDef& index = FIndexDefs[i];
      std::string sql = (index.Options & ixUnique) != 0 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
      sql += schema + QuoteIdentifier(names[i]) + " ON " + QuoteIdentifier(onTable) + "(";
      bool first = true;
      for (const auto& name : SplitFields(index.Fields)) {
        if (name.empty()) continue;
        if (!first) sql += ", ";
        first = false;
        sql += QuoteIdentifier(ColumnOf(name));
        if ((index.Options & ixCaseInsensitive) != 0) sql += " COLLATE NOCASE";
        if ((index.Options & ixDescending) != 0) sql += " DESC";
      }
      if (first) throw ETableEngineError("index " + index.Name + " names no field");
      db.Exec(sql + ")");
    }
  }

  void WriteMeta(TSqliteDb& db, const TTableParams& params,
                 const std::vector<std::string>& indexNames, const std::string& schema = {}) const {
    const std::string indexTable = schema + QuoteIdentifier(kIndexTable);
    const std::string metaTable = schema + QuoteIdentifier(kMetaTable);
    db.Exec("CREATE TABLE IF NOT EXISTS " + metaTable +
            "(major INTEGER NOT NULL, minor INTEGER NOT NULL, locale INTEGER NOT NULL)");
    db.Exec("CREATE TABLE IF NOT EXISTS " + indexTable +
            "(sql_name TEXT PRIMARY KEY, name TEXT NOT NULL, options INTEGER NOT NULL, "
            "compression INTEGER NOT NULL)");
    db.Exec("DELETE FROM " + indexTable);
    db.Exec("DELETE FROM " + metaTable);
    for (size_t i = 0; i < FIndexDefs.size(); ++i) {
      const TIndexDef& index = FIndexDefs[i];
      TSqliteDb::TStatement meta(db, "INSERT INTO " + indexTable +
                                         "(sql_name, name, options, compression) "
                                         "VALUES(?1, ?2, ?3, ?4)");
      meta.Bind(1, indexNames[i])
          .Bind(2, index.Name)
          .Bind(3, static_cast<int64_t>(index.Options))
          .Bind(4, static_cast<int64_t>(index.Compression));
      meta.Run();
    }
    TSqliteDb::TStatement meta(
        db, "INSERT INTO " + metaTable + "(major, minor, locale) VALUES(?1, ?2, ?3)");
    meta.Bind(1, static_cast<int64_t>(params.UserMajorVersion))
        .Bind(2, static_cast<int64_t>(params.UserMinorVersion))
        .Bind(3, static_cast<int64_t>(params.Locale));
    meta.Run();
  }

  std::string FFolder;
  std::string FTableName;
  std::string FSqlName;
  std::string FPath;
  bool FExclusive;
  bool FActive = false;
  bool FInWork = false;
  bool FIndexesDropped = false;
  bool FSwapWork = false;               // the running work rebuilds into new files
  std::unique_ptr<TSqliteDb> FLockDb;   // the table's own file, locked, while drafts serve
  std::vector<std::string> FWorkFiles;  // drafts of the running work, the newest last  // dropped
                                        // inside the running work, not yet in the file
  std::unique_ptr<TSqliteDb> FDb;
  std::vector<TFieldDef> FOpenFields;
  std::vector<TIndexDef> FOpenIndexes;
  std::vector<TFieldDef> FFieldDefs;
  std::vector<TFieldDef> FLoadedFields;  // as the last Open found them
  std::vector<TIndexDef> FLoadedIndexes;
  std::vector<TIndexDef> FIndexDefs;
};

}  // namespace

std::unique_ptr<TEngineTable> TSqliteTableEngine::Table(const std::string& folder,
                                                        const std::string& tableName,
                                                        bool exclusive) {
  return std::make_unique<TSqliteTable>(folder, tableName, exclusive);
}

}  // namespace kvr
