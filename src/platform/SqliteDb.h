// A thin wrapper over one SQLite connection, shared by the registry store and the table
// engine: open with a busy timeout, prepared statements with bound values, transactions
// that roll back unless committed, and identifier quoting. Values never go into SQL text:
// they are bound; names that must go into SQL text go through QuoteIdentifier.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kvr {

// Any failure of SQLite: a file that cannot be opened, a statement that fails, a lock
// that is not granted in time. The message is SQLite's own.
class ESqliteError : public std::runtime_error {
 public:
  explicit ESqliteError(const std::string& message, int code = 0)
      : std::runtime_error(message), FCode(code) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...), 0 when none.
  int Code() const { return FCode; }

 private:
  int FCode;
};

// "name" with every '"' doubled: the one way names reach SQL text.
std::string QuoteIdentifier(std::string_view name);

class TSqliteDb {
 public:
  enum class TOpenMode { ReadOnly, ReadWrite, Create };

  // Opens (or with Create makes) the database file. Throws ESqliteError. The connection
  // is for one thread at a time (no mutex inside SQLite).
  TSqliteDb(const std::string& file, TOpenMode mode, int busyTimeoutMs);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  sqlite3* Handle() const { return FDb; }
  const std::string& File() const { return FFile; }

  // Runs one or more statements without results. Throws ESqliteError.
  void Exec(const char* sql);
  void Exec(const std::string& sql) { Exec(sql.c_str()); }
  void SetBusyTimeout(int ms);
  // True when SQLite opened the file for reading only although writing was asked for.
  bool IsReadOnly() const;
  int Changes() const;
  // Copies the whole database, as this connection sees it, into `file` (created or
  // replaced) through SQLite's online backup. Throws ESqliteError.
  void BackupTo(const std::string& file);
  int64_t LastInsertRowId() const;
  // From now on, statements are kept prepared after use and taken again by the next
  // statement of the same text (reset, their values unbound). For connections that run
  // the same few statements over and over on a fixed schema.
  void KeepStatements() { FKeepStatements = true; }

  // A prepared statement with bound values; finalized by its destructor, or kept for the
  // next use of its text on a connection that keeps statements.
  class TStatement {
   public:
    TStatement(TSqliteDb& db, std::string_view sql);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, int64_t value);
    TStatement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
    TStatement& Bind(int index, double value);
    TStatement& Bind(int index, std::string_view value);
    TStatement& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
    TStatement& Bind(int index, const std::string& value) {
      return Bind(index, std::string_view(value));
    }
    TStatement& BindBlob(int index, const void* data, size_t size);
    TStatement& BindNull(int index);
    // True while rows come. Throws ESqliteError.
    bool Step();
    // Runs the statement to its end.
    void Run() {
      while (Step()) {
      }
    }
    void Reset();

    int ColumnCount() const;
    int64_t Int(int column) const;
    double Float(int column) const;
    int Type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
    bool IsNull(int column) const;
    std::string Text(int column) const;

   private:
    void Check(int rc);
    TSqliteDb& FDb;
    sqlite3_stmt* FStmt = nullptr;
    std::string FSql;  // set only on a connection that keeps statements
  };

  // A transaction: BEGIN IMMEDIATE for writes (the write lock is taken at once, so two
  // processes never deadlock upgrading), BEGIN EXCLUSIVE when asked, BEGIN for consistent
  // reads; rolled back unless committed.
  class TTransaction {
   public:
    enum class TKind { Read, Write, Exclusive };
    TTransaction(TSqliteDb& db, TKind kind);
    TTransaction(TSqliteDb& db, bool write)
        : TTransaction(db, write ? TKind::Write : TKind::Read) {}
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit();

   private:
    TSqliteDb& FDb;
    bool FDone = false;
  };

  // A savepoint: nests inside a running transaction or starts one; rolled back to (and
  // released) unless released first.
  class TSavepoint {
   public:
    explicit TSavepoint(TSqliteDb& db);
    ~TSavepoint();
    TSavepoint(const TSavepoint&) = delete;
    TSavepoint& operator=(const TSavepoint&) = delete;
    void Release();

   private:
    TSqliteDb& FDb;
    bool FDone = false;
  };

 private:
  [[noreturn]] void Fail(int rc) const;
  static constexpr size_t kMaxKeptStatements = 32;
  sqlite3* FDb = nullptr;
  std::string FFile;
  bool FKeepStatements = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> FKept;  // idle, reset, unbound
};

}  // namespace kvr
