#include "platform/RegistryStore.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

// Key 1 is the root; every other key names its parent. Values belong to a key; both go
// when their key goes (foreign keys with ON DELETE CASCADE, so a deleted key takes its
// whole subtree along). `fold` is the name in lower case (Latin and Cyrillic), which is
// what names are compared by; `name` keeps the case first written.
constexpr const char* SchemaSql =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');";

constexpr int64_t RootKeyId = 1;
constexpr int BusyTimeoutMs = 10000;

std::string FoldName(std::string_view name) {
  return AnsiLowerCase(name);
}

// Creates the folders above a hive file; true when the last one exists afterwards.
bool MakeParentFolders(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = file.substr(0, slash);
  std::string partial;
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    partial = folder.substr(0, next);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// One open connection to a hive file.
class TRegistry::THive : public TSqliteDb {
 public:
  THive(const std::string& file, bool writable)
      : TSqliteDb(Checked(file, writable), writable ? TOpenMode::Create : TOpenMode::ReadOnly,
                  BusyTimeoutMs) {
    // SQLite quietly falls back to reading when the file cannot be written; a write open
    // must fail instead, so that missing rights show at once.
    if (writable && IsReadOnly()) throw ERegistryError("hive " + file + " cannot be written");
    KeepStatements();  // the same few statements over and over, and the connection is kept
    Exec("PRAGMA foreign_keys = ON");
    // The schema is made once; later opens only look, without taking the write lock.
    if (writable && !HasSchema()) {
      TTransaction t(*this, true);
      Exec(SchemaSql);
      t.Commit();
    }
  }

  // The id of a key from its path parts; with `create`, missing keys are made.
  std::optional<int64_t> FindKey(const std::vector<std::string>& parts, bool create) {
    int64_t id = RootKeyId;
    for (const auto& part : parts) {
      const std::string fold = FoldName(part);
      TStatement find(*this, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
      find.Bind(1, id).Bind(2, fold);
      if (find.Step()) {
        id = find.Int(0);
        continue;
      }
      if (!create) return std::nullopt;
      TStatement insert(*this, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      insert.Bind(1, id).Bind(2, part).Bind(3, fold);
      insert.Step();
      id = LastInsertRowId();
    }
    return id;
  }

  // What the pool tells connections apart by.
  bool Writable = false;
  std::thread::id Thread;
  dev_t Device = 0;
  ino_t Inode = 0;

  bool HasSchema() {
    TStatement s(
        *this,
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')");
    return s.Step() && s.Int(0) == 2;
  }

 private:
  static const std::string& Checked(const std::string& file, bool writable) {
    if (file.empty()) throw ERegistryError("no hive file");
    if (writable && !MakeParentFolders(file))
      throw ERegistryError("cannot create the hive's folder");
    return file;
  }
};

namespace {

// Connections to hive files, kept open between uses: opening one (the file, its schema,
// the pragmas) costs more than most of the work done on it, and a setup script opens its
// hive for every item. An idle connection is taken again only by the thread that opened
// it (a connection has no lock of its own), for the same kind of use, and only while its
// path still names the file it was opened on: a hive replaced or removed meanwhile gets a
// new connection. Idle connections hold no transaction and so no lock on the file.
class THivePool {
 public:
  // Never destroyed: registry objects held in statics give their connections back at exit.
  static THivePool& Get() {
    static THivePool* pool = new THivePool;
    return *pool;
  }

  std::unique_ptr<TRegistry::THive> Take(const std::string& file, bool writable) {
    struct stat st {};
    const bool exists = stat(file.c_str(), &st) == 0;
    std::unique_ptr<TRegistry::THive> found;
    {
      std::lock_guard lock(FMutex);
      for (auto it = FIdle.begin(); it != FIdle.end(); ++it) {
        TRegistry::THive& h = **it;
        if (h.File() != file || h.Writable != writable || h.Thread != std::this_thread::get_id())
          continue;
        if (exists && h.Device == st.st_dev && h.Inode == st.st_ino) {
          found = std::move(*it);
          FIdle.erase(it);
          break;
        }
      }
    }
    if (found) return found;
    auto hive = std::make_unique<TRegistry::THive>(file, writable);
    hive->Writable = writable;
    hive->Thread = std::this_thread::get_id();
    if (stat(file.c_str(), &st) == 0) {
      hive->Device = st.st_dev;
      hive->Inode = st.st_ino;
    }
    return hive;
  }

  void Give(std::unique_ptr<TRegistry::THive> hive) {
    std::unique_ptr<TRegistry::THive> dropped;  // closed outside the lock
    std::lock_guard lock(FMutex);
    // A connection to the same file, kind and thread is already idle: keep the newer one.
    for (auto it = FIdle.begin(); it != FIdle.end(); ++it) {
      if ((*it)->File() == hive->File() && (*it)->Writable == hive->Writable &&
          (*it)->Thread == hive->Thread) {
        dropped = std::move(*it);
        FIdle.erase(it);
        break;
      }
    }
    if (!dropped && FIdle.size() >= kMaxIdle) {
      dropped = std::move(FIdle.front());
      FIdle.erase(FIdle.begin());
    }
    FIdle.push_back(std::move(hive));
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex FMutex;
  std::vector<std::unique_ptr<TRegistry::THive>> FIdle;
};

}  // namespace

std::string HiveFileOfRoot(TRegRoot root) {
  if (root == HKEY_LOCAL_MACHINE) return MachineRegistryFile();
  if (root == HKEY_CURRENT_USER) return UserRegistryFile();
  return {};
}

TRegistry::TRegistry(TRegRoot root, bool readOnly)
    : TRegistry(root, HiveFileOfRoot(root), readOnly) {}

TRegistry::TRegistry(TRegRoot root, std::string hiveFile, bool readOnly)
    : FRoot(root), FHiveFile(std::move(hiveFile)), FReadOnly(readOnly) {}

TRegistry::~TRegistry() {
  if (FHive) THivePool::Get().Give(std::move(FHive));
}

TRegistry::THive* TRegistry::Hive(bool forWriting) {
  if (forWriting && FReadOnly) return nullptr;
  if (FHive) return FHive.get();
  try {
    if (!forWriting) {
      // Reading never creates a hive: a missing file simply holds no keys.
      struct stat st {};
      if (stat(FHiveFile.c_str(), &st) != 0) return nullptr;
    }
    FHive = THivePool::Get().Take(FHiveFile, !FReadOnly);
  } catch (const ESqliteError&) {
    return nullptr;
  }
  return FHive.get();
}

std::vector<std::string> TRegistry::ResolvePath(std::string_view key) const {
  std::vector<std::string> parts;
  if (!(key.starts_with('\\')) && FCurrentKey) parts = *FCurrentKey;
  size_t pos = 0;
  while (pos <= key.size()) {
    size_t next = key.find('\\', pos);
    if (next == std::string_view::npos) next = key.size();
    if (next > pos) parts.emplace_back(key.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

std::string TRegistry::CurrentPath() const {
  std::string path;
  if (!FCurrentKey) return path;
  for (const auto& part : *FCurrentKey) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  const auto parts = ResolvePath(key);
  const bool create = canCreate && !FReadOnly;
  THive* hive = Hive(create);
  if (!hive) return false;
  try {
    THive::TTransaction t(*hive, create);
    if (!hive->FindKey(parts, create)) return false;
    t.Commit();
  } catch (const ESqliteError&) {
    return false;
  }
  FCurrentKey = parts;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) {
  const auto parts = ResolvePath(key);
  THive* hive = Hive(false);
  if (!hive) return false;
  try {
    if (!hive->FindKey(parts, false)) return false;
  } catch (const ESqliteError&) {
    return false;
  }
  FCurrentKey = parts;
  return true;
}

void TRegistry::CloseKey() {
  FCurrentKey.reset();
}

bool TRegistry::KeyExists(std::string_view key) {
  THive* hive = Hive(false);
  if (!hive) return false;
  try {
    return hive->FindKey(ResolvePath(key), false).has_value();
  } catch (const ESqliteError&) {
    return false;
  }
}

namespace {

struct TRawValue {
  TRegDataType Type = TRegDataType::rdUnknown;
  std::string Text;
  int64_t Number = 0;
  bool IsNumber = false;
};

}  // namespace

// Reads one value of the open key inside a read transaction.
static std::optional<TRawValue> ReadRaw(TRegistry::THive* hive,
                                        const std::optional<std::vector<std::string>>& key,
                                        std::string_view name) {
  if (!hive || !key) return std::nullopt;
  try {
    TRegistry::THive::TTransaction t(*hive, false);
    const auto id = hive->FindKey(*key, false);
    if (!id) return std::nullopt;
    TRegistry::THive::TStatement s(*hive,
                                   "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, *id).Bind(2, FoldName(name));
    if (!s.Step()) return std::nullopt;
    TRawValue v;
    v.Type = static_cast<TRegDataType>(s.Int(0));
    if (s.Type(1) == SQLITE_INTEGER) {
      v.IsNumber = true;
      v.Number = s.Int(1);
    } else {
      v.Text = s.Text(1);
    }
    return v;
  } catch (const ESqliteError&) {
    return std::nullopt;
  }
}

bool TRegistry::ValueExists(std::string_view name) {
  return ReadRaw(Hive(false), FCurrentKey, name).has_value();
}

TRegDataType TRegistry::GetDataType(std::string_view name) {
  auto v = ReadRaw(Hive(false), FCurrentKey, name);
  return v ? v->Type : TRegDataType::rdUnknown;
}

std::optional<std::string> TRegistry::ReadString(std::string_view name) {
  auto v = ReadRaw(Hive(false), FCurrentKey, name);
  if (!v || v->IsNumber) return std::nullopt;
  if (v->Type != TRegDataType::rdString && v->Type != TRegDataType::rdExpandString)
    return std::nullopt;
  return v->Text;
}

std::optional<int32_t> TRegistry::ReadInteger(std::string_view name) {
  auto v = ReadRaw(Hive(false), FCurrentKey, name);
  if (!v || !v->IsNumber || v->Type != TRegDataType::rdInteger) return std::nullopt;
  // A DWORD: anything outside 32 bits is not one of ours.
  if (v->Number < INT32_MIN || v->Number > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(v->Number));
}

std::optional<bool> TRegistry::ReadBool(std::string_view name) {
  auto v = ReadInteger(name);
  if (!v) return std::nullopt;
  return *v != 0;
}

// Writes one value (text or number) into the open key in its own transaction.
static bool WriteRaw(TRegistry::THive* hive, const std::optional<std::vector<std::string>>& key,
                     std::string_view name, TRegDataType type, std::string_view text,
                     std::optional<int64_t> number) {
  if (!hive || !key) return false;
  try {
    TRegistry::THive::TTransaction t(*hive, true);
    // The key may have been deleted by another process since it was opened.
    const auto id = hive->FindKey(*key, false);
    if (!id) return false;
    TRegistry::THive::TStatement s(
        *hive,
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, *id).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(type));
    if (number)
      s.Bind(5, *number);
    else
      s.Bind(5, text);
    s.Step();
    t.Commit();
    return true;
  } catch (const ESqliteError&) {
    return false;
  }
}

bool TRegistry::WriteString(std::string_view name, std::string_view value) {
  return WriteRaw(Hive(true), FCurrentKey, name, TRegDataType::rdString, value, std::nullopt);
}

bool TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  return WriteRaw(Hive(true), FCurrentKey, name, TRegDataType::rdExpandString, value, std::nullopt);
}

bool TRegistry::WriteInteger(std::string_view name, int32_t value) {
  return WriteRaw(Hive(true), FCurrentKey, name, TRegDataType::rdInteger, {},
                  static_cast<int64_t>(value));
}

bool TRegistry::DeleteValue(std::string_view name) {
  THive* hive = Hive(true);
  if (!hive || !FCurrentKey) return false;
  try {
    THive::TTransaction t(*hive, true);
    const auto id = hive->FindKey(*FCurrentKey, false);
    if (!id) return false;
    THive::TStatement s(*hive, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, *id).Bind(2, FoldName(name));
    s.Step();
    const bool deleted = hive->Changes() > 0;
    t.Commit();
    return deleted;
  } catch (const ESqliteError&) {
    return false;
  }
}

bool TRegistry::ProbeWrite(std::string_view name) {
  THive* hive = Hive(true);
  if (!hive || !FCurrentKey) return false;
  try {
    THive::TTransaction t(*hive, true);
    const auto id = hive->FindKey(*FCurrentKey, false);
    if (!id) return false;
    const std::string fold = FoldName(name);
    {
      THive::TStatement s(
          *hive,
          "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, 1) "
          "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
      s.Bind(1, *id).Bind(2, name).Bind(3, fold).Bind(
          4, static_cast<int64_t>(TRegDataType::rdInteger));
      s.Step();
    }
    THive::TStatement d(*hive, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    d.Bind(1, *id).Bind(2, fold);
    d.Step();
    if (hive->Changes() != 1) return false;
    t.Commit();
    return true;
  } catch (const ESqliteError&) {
    return false;
  }
}

bool TRegistry::DeleteKey(std::string_view key) {
  const auto parts = ResolvePath(key);
  if (parts.empty()) return false;  // never the root
  THive* hive = Hive(true);
  if (!hive) return false;
  try {
    THive::TTransaction t(*hive, true);
    const auto id = hive->FindKey(parts, false);
    if (!id) return false;
    THive::TStatement s(*hive, "DELETE FROM keys WHERE id = ?1");
    s.Bind(1, *id);
    s.Step();
    t.Commit();
  } catch (const ESqliteError&) {
    return false;
  }
  // An open key inside the deleted subtree is gone now.
  if (FCurrentKey && FCurrentKey->size() >= parts.size()) {
    bool inside = true;
    for (size_t i = 0; i < parts.size() && inside; ++i)
      inside = FoldName((*FCurrentKey)[i]) == FoldName(parts[i]);
    if (inside) FCurrentKey.reset();
  }
  return true;
}

std::vector<std::string> TRegistry::NamesOfCurrentKey(const char* sql) {
  std::vector<std::string> names;
  THive* hive = Hive(false);
  if (!hive || !FCurrentKey) return names;
  try {
    THive::TTransaction t(*hive, false);
    const auto id = hive->FindKey(*FCurrentKey, false);
    if (!id) return names;
    THive::TStatement s(*hive, sql);
    s.Bind(1, *id);
    while (s.Step()) names.push_back(s.Text(0));
  } catch (const ESqliteError&) {
    names.clear();
  }
  return names;
}

std::vector<std::string> TRegistry::GetKeyNames() {
  return NamesOfCurrentKey("SELECT name FROM keys WHERE parent = ?1 ORDER BY id");
}

std::vector<std::string> TRegistry::GetValueNames() {
  return NamesOfCurrentKey("SELECT name FROM vals WHERE key = ?1 ORDER BY rowid");
}

}  // namespace kvr
