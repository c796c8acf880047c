// The registry: two hives, each an SQLite database file, with the semantics the program
// relies on from the Windows registry.
//
// - A tree of keys below each root; key and value names are compared without regard to
//   letter case (Latin and Cyrillic) and kept with the case first written.
// - String values (an expandable string reads as it is) and 32-bit integer values.
// - Opening for writing creates missing keys (and the hive file with its folder);
//   opening read-only never creates anything.
// - Deleting a key removes its subkeys and values.
// - Every write is one transaction, so the product and the wizard may share a hive.
//
// Key paths use '\' as the delimiter. A path that starts with '\' is taken from the root;
// any other path is taken from the key that is open (the root when none is).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SqliteDb.h"

namespace kvr {

// Root handles, with the values the uninstall record stores for them.
using TRegRoot = uint32_t;
inline constexpr TRegRoot HKEY_CURRENT_USER = 0x80000001u;
inline constexpr TRegRoot HKEY_LOCAL_MACHINE = 0x80000002u;

// Value type codes as the registry numbers them.
enum class TRegDataType : int32_t {
  rdUnknown = 0,
  rdString = 1,        // REG_SZ
  rdExpandString = 2,  // REG_EXPAND_SZ, read as it is
  rdInteger = 4,       // REG_DWORD
};

// A hive file that cannot be opened, read or written, or a damaged hive.
class ERegistryError : public ESqliteError {
 public:
  explicit ERegistryError(const std::string& message) : ESqliteError(message) {}
};

// The hive file of a root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER), from the environment.
// Other values give an empty text.
std::string HiveFileOfRoot(TRegRoot root);

// The registry object: one root, an access mode, and at most one open key.
// Operations report failure by their result; nothing here throws to the caller.
class TRegistry {
 public:
  // `readOnly`: open keys for reading only; the hive is then never created.
  explicit TRegistry(TRegRoot root, bool readOnly = false);
  // Same, over an explicit hive file (tests, tools).
  TRegistry(TRegRoot root, std::string hiveFile, bool readOnly);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TRegRoot RootKey() const { return FRoot; }
  const std::string& HiveFile() const { return FHiveFile; }
  bool ReadOnly() const { return FReadOnly; }

  // Opens a key; with `canCreate` (and not read-only) missing keys are created. True when
  // the key is open afterwards; on failure the key that was open stays open.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  bool HasCurrentKey() const { return FCurrentKey.has_value(); }
  // The open key's path from the root, parts joined with '\', no leading '\' ("" = root).
  std::string CurrentPath() const;

  bool KeyExists(std::string_view key);
  bool ValueExists(std::string_view name);
  TRegDataType GetDataType(std::string_view name);

  // Typed reads of a value of the open key: none when there is no open key, no such
  // value, or the value has another type.
  std::optional<std::string> ReadString(std::string_view name);
  std::optional<int32_t> ReadInteger(std::string_view name);
  std::optional<bool> ReadBool(std::string_view name);  // integer, non-zero is true

  // Writes into the open key, replacing a value of the same name (whose stored name keeps
  // its first spelling). False when there is no open key, the object is read-only, the
  // key was deleted meanwhile, or the hive cannot be written.
  bool WriteString(std::string_view name, std::string_view value);
  bool WriteExpandString(std::string_view name, std::string_view value);
  bool WriteInteger(std::string_view name, int32_t value);
  bool WriteBool(std::string_view name, bool value) { return WriteInteger(name, value ? 1 : 0); }

  bool DeleteValue(std::string_view name);
  // Writes the integer value `name` = 1 and deletes it again, in one transaction: proves
  // that the open key can be written, without a moment in which another process sharing
  // the hive could see the value or remove it first.
  bool ProbeWrite(std::string_view name);
  // Deletes a key with all its subkeys and values. The root itself cannot be deleted.
  // When the open key lies inside the deleted one, it is closed.
  bool DeleteKey(std::string_view key);

  // Names as first written, in the order they were created.
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  class THive;  // the open hive file; opaque outside the store

 private:
  std::vector<std::string> ResolvePath(std::string_view key) const;
  THive* Hive(bool forWriting);
  // The names a query over the open key's id (?1) returns; empty on any failure.
  std::vector<std::string> NamesOfCurrentKey(const char* sql);

  TRegRoot FRoot;
  std::string FHiveFile;
  bool FReadOnly;
  std::unique_ptr<THive> FHive;
  std::optional<std::vector<std::string>> FCurrentKey;
};

}  // namespace kvr
