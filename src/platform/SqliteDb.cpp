/*
 * Wraps one SQLite connection. The constructor opens it and sets the busy timeout; TStatement
 * prepares, binds, steps and reads columns; TTransaction and TSavepoint run BEGIN/COMMIT or
 * SAVEPOINT/RELEASE and roll back from their destructors when not finished. Every failure becomes
 * an ESqliteError carrying SQLite's primary result code. On a connection that keeps statements, a
 * finished TStatement hands its prepared statement back to the connection's list, and the next
 * TStatement with the same text takes it out again, so such statements must end before their
 * connection does.
 */
#include "platform/SqliteDb.h"

#include <sqlite3.h>

namespace kvr {

// Wraps the name in double quotes and doubles each inner quote: a"b becomes "a""b", so any name
// stays one identifier in SQL text.
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

TSqliteDb::TSqliteDb(const std::string& file, TOpenMode mode, int busyTimeoutMs) : FFile(file) {
  if (file.empty()) throw ESqliteError("no database file");
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case TOpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case TOpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case TOpenMode::Create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  // sqlite3_open_v2 can hand back a handle even when it fails, so the message is taken from that
  // handle when there is one, and the handle is closed before throwing because a throwing
  // constructor never reaches the destructor.
  const int rc = sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
    sqlite3_close(FDb);
    FDb = nullptr;
    // rc & 0xff reduces an extended result code to the primary one that Code() promises; extended
    // codes are also switched off below for every later call.
    throw ESqliteError("cannot open " + file + ": " + message, rc & 0xff);
  }
  sqlite3_extended_result_codes(FDb, 0);
  sqlite3_busy_timeout(FDb, busyTimeoutMs);
}

TSqliteDb::~TSqliteDb() {
  // Kept statements are finalized first, so the close does not find them still open.
  for (auto& kept : FKept) sqlite3_finalize(kept.second);
  sqlite3_close_v2(FDb);
}

void TSqliteDb::Fail(int rc) const {
  throw ESqliteError(sqlite3_errmsg(FDb), rc & 0xff);
}

void TSqliteDb::Exec(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw ESqliteError(message, rc & 0xff);
  }
}

void TSqliteDb::SetBusyTimeout(int ms) {
  sqlite3_busy_timeout(FDb, ms);
}

bool TSqliteDb::IsReadOnly() const {
  return sqlite3_db_readonly(FDb, "main") == 1;
}

void TSqliteDb::BackupTo(const std::string& file) {
  // The target gets a busy timeout of 0, so a locked target fails at the first step instead of
  // waiting.
  TSqliteDb target(file, TOpenMode::Create, 0);
  sqlite3_backup* backup = sqlite3_backup_init(target.FDb, "main", FDb, "main");
  if (!backup) target.Fail(sqlite3_errcode(target.FDb));
  int rc = SQLITE_OK;
  // In portions, so that a big table never sits in memory at once.
  do {
    // Each step copies up to 256 pages and returns SQLITE_OK while pages remain and SQLITE_DONE at
    // the end. BUSY, LOCKED or any error ends the loop and is thrown only after
    // sqlite3_backup_finish has freed the backup object. The target connection closes when
    // `target` leaves scope.
    rc = sqlite3_backup_step(backup, 256);
  } while (rc == SQLITE_OK);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw ESqliteError(sqlite3_errstr(rc), rc & 0xff);
}

int TSqliteDb::Changes() const {
  return sqlite3_changes(FDb);
}

int64_t TSqliteDb::LastInsertRowId() const {
  return sqlite3_last_insert_rowid(FDb);
}

TSqliteDb::TStatement::TStatement(TSqliteDb& db, std::string_view sql) : FDb(db) {
  // The first idle kept statement with the same text is taken out of the list, so two live
  // TStatements never share one prepared statement.
  if (db.FKeepStatements) {
    for (auto it = db.FKept.begin(); it != db.FKept.end(); ++it) {
      if (it->first == sql) {
        FSql = std::move(it->first);
        FStmt = it->second;
        db.FKept.erase(it);
        return;
      }
    }
    // Not found: the text is remembered so that the destructor can keep the newly prepared
    // statement.
    FSql = sql;
  }
  const int rc =
      sqlite3_prepare_v2(db.FDb, sql.data(), static_cast<int>(sql.size()), &FStmt, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc);
  // Text holding no statement (empty, or only comments) prepares to a null statement, which is
  // refused here.
  if (!FStmt) throw ESqliteError("empty statement");
}

TSqliteDb::TStatement::~TStatement() {
  // Only a statement of a connection that keeps statements has its text; any other may
  // outlive its connection (SQLite closes it once its last statement is finalized) and
  // must not look at it.
  if (FSql.empty()) {
    sqlite3_finalize(FStmt);
    return;
  }
  // Reset and unbound before being kept, so the next user starts a fresh run with no old values.
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
  // At most kMaxKeptStatements (32) stay idle. With 32 already kept, returning one more finalizes
  // the oldest at the front and appends this one at the back.
  if (FDb.FKept.size() >= kMaxKeptStatements) {
    sqlite3_finalize(FDb.FKept.front().second);
    FDb.FKept.erase(FDb.FKept.begin());
  }
  FDb.FKept.emplace_back(std::move(FSql), FStmt);
}

void TSqliteDb::TStatement::Check(int rc) {
  if (rc != SQLITE_OK) FDb.Fail(rc);
}

TSqliteDb::TStatement& TSqliteDb::TStatement::Bind(int index, int64_t value) {
  Check(sqlite3_bind_int64(FStmt, index, value));
  return *this;
}

TSqliteDb::TStatement& TSqliteDb::TStatement::Bind(int index, double value) {
  Check(sqlite3_bind_double(FStmt, index, value));
  return *this;
}

TSqliteDb::TStatement& TSqliteDb::TStatement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the statement.
  Check(sqlite3_bind_text(FStmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

TSqliteDb::TStatement& TSqliteDb::TStatement::BindBlob(int index, const void* data, size_t size) {
  Check(sqlite3_bind_blob64(FStmt, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

TSqliteDb::TStatement& TSqliteDb::TStatement::BindNull(int index) {
  Check(sqlite3_bind_null(FStmt, index));
  return *this;
}

bool TSqliteDb::TStatement::Step() {
  const int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result code throws; Fail never returns.
  FDb.Fail(rc);
}

// Lets the statement run again from the start; bindings are cleared too, so every value must be
// bound again.
void TSqliteDb::TStatement::Reset() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
}

int TSqliteDb::TStatement::ColumnCount() const {
  return sqlite3_column_count(FStmt);
}

int64_t TSqliteDb::TStatement::Int(int column) const {
  return sqlite3_column_int64(FStmt, column);
}

double TSqliteDb::TStatement::Float(int column) const {
  return sqlite3_column_double(FStmt, column);
}

int TSqliteDb::TStatement::Type(int column) const {
  return sqlite3_column_type(FStmt, column);
}

bool TSqliteDb::TStatement::IsNull(int column) const {
  return sqlite3_column_type(FStmt, column) == SQLITE_NULL;
}

// The text is fetched before the byte count, the order in which the count matches the returned
// text. A NULL column gives an empty string.
std::string TSqliteDb::TStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(FStmt, column);
  const int size = sqlite3_column_bytes(FStmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
              : std::string();
}

TSqliteDb::TTransaction::TTransaction(TSqliteDb& db, TKind kind) : FDb(db) {
  switch (kind) {
    case TKind::Read:
      FDb.Exec("BEGIN");
      break;
    case TKind::Write:
      FDb.Exec("BEGIN IMMEDIATE");
      break;
    case TKind::Exclusive:
      FDb.Exec("BEGIN EXCLUSIVE");
      break;
  }
}

TSqliteDb::TTransaction::~TTransaction() {
  // Errors of the rollback are ignored: a destructor must not throw, and it also runs while an
  // exception thrown inside the transaction unwinds.
  if (!FDone) sqlite3_exec(FDb.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteDb::TTransaction::Commit() {
  FDb.Exec("COMMIT");
  // FDone is set only after COMMIT succeeds; a failed COMMIT throws and leaves the destructor to
  // roll back.
  FDone = true;
}

TSqliteDb::TSavepoint::TSavepoint(TSqliteDb& db) : FDb(db) {
  // Every savepoint has the same name, so ROLLBACK TO and RELEASE always reach the innermost one
  // still open.
  FDb.Exec("SAVEPOINT kvr_work");
}

TSqliteDb::TSavepoint::~TSavepoint() {
  if (!FDone) {
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE follows; when this
    // savepoint began the transaction, that RELEASE also ends it.
    sqlite3_exec(FDb.FDb, "ROLLBACK TO kvr_work", nullptr, nullptr, nullptr);
    sqlite3_exec(FDb.FDb, "RELEASE kvr_work", nullptr, nullptr, nullptr);
  }
}

void TSqliteDb::TSavepoint::Release() {
  FDb.Exec("RELEASE kvr_work");
  FDone = true;
}

}  // namespace kvr
