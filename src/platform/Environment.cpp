/*
 * Reads the process environment through an override table that is checked before the real
 * environment. Every named accessor goes through GetEnvironmentValue or
 * GetNonEmptyEnvironmentValue, so an override set by TScopedEnvironmentOverride reaches all of
 * them. ChildEnvironment folds the same table into the block it builds for a child. One mutex
 * guards the table, and an override whose value is none hides a variable the real environment does
 * set.
 */
#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

// The process's own environment block, which ChildEnvironment walks entry by entry.
extern char** environ;

namespace kvr {

namespace {

// Overrides set by tests: name -> value (none = "not set").
struct TOverrides {
  std::mutex Lock;
  // std::less<> lets find take a string_view without building a string; a mapped value of none
  // makes the variable read as unset even when the real environment has it.
  std::map<std::string, std::optional<std::string>, std::less<>> Values;
};

TOverrides& Overrides() {
  // A function-local static, so the table is built on first use, thread-safely, whatever the order
  // of static initialisation.
  static TOverrides overrides;
  return overrides;
}

// Keeps a lone "/" intact: "/home/u//" gives "/home/u", and "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> GetEnvironmentValue(std::string_view name) {
  {
    auto& o = Overrides();
    std::lock_guard guard(o.Lock);
    auto it = o.Values.find(name);
    // An override wins even when its value is none; the real environment is then not consulted at
    // all.
    if (it != o.Values.end()) return it->second;
  }
  // getenv needs a NUL-terminated name, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> GetNonEmptyEnvironmentValue(std::string_view name) {
  auto value = GetEnvironmentValue(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

TScopedEnvironmentOverride::TScopedEnvironmentOverride(std::string name,
                                                       std::optional<std::string> value)
    : FName(std::move(name)) {
  auto& o = Overrides();
  std::lock_guard guard(o.Lock);
  // Saves an existing override so the destructor can put it back; overrides of the same name must
  // be destroyed in reverse order of creation for the outer one to return.
  auto it = o.Values.find(FName);
  if (it != o.Values.end()) {
    FHadPrevious = true;
    FPrevious = it->second;
    it->second = std::move(value);
  } else {
    o.Values.emplace(FName, std::move(value));
  }
}

TScopedEnvironmentOverride::~TScopedEnvironmentOverride() {
  auto& o = Overrides();
  std::lock_guard guard(o.Lock);
  if (FHadPrevious)
    o.Values[FName] = FPrevious;
  else
    o.Values.erase(FName);
}

std::string HomeFolder() {
  if (auto home = GetNonEmptyEnvironmentValue("HOME")) return WithoutTrailingSlash(*home);
  // getpwuid_r with a buffer of the size the system suggests.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system has no suggestion; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // Success needs both a zero return and a non-null result: a missing entry also returns zero,
  // with result left null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0')
    return WithoutTrailingSlash(result->pw_dir);
  return "/";
}

std::string XdgConfigHome() {
  if (auto v = GetNonEmptyEnvironmentValue("XDG_CONFIG_HOME")) return WithoutTrailingSlash(*v);
  return HomeFolder() + "/.config";
}

std::string XdgDataHome() {
  if (auto v = GetNonEmptyEnvironmentValue("XDG_DATA_HOME")) return WithoutTrailingSlash(*v);
  return HomeFolder() + "/.local/share";
}

std::string FirstXdgDataDir() {
  if (auto v = GetNonEmptyEnvironmentValue("XDG_DATA_DIRS")) {
    // Only the text before the first ':' counts: "/opt/share:/usr/share" gives "/opt/share", while
    // ":/usr/share" gives an empty first entry and so the default.
    const std::string first = v->substr(0, v->find(':'));
    if (!first.empty()) return WithoutTrailingSlash(first);
  }
  return "/usr/local/share";
}

std::string MachineRegistryFile() {
  // Returned as given, trailing slashes included, unlike the folder accessors.
  if (auto v = GetNonEmptyEnvironmentValue("KVR_MACHINE_REGISTRY")) return *v;
  return "/var/lib/orvek/registry.db";
}

std::string UserRegistryFile() {
  if (auto v = GetNonEmptyEnvironmentValue("KVR_USER_REGISTRY")) return *v;
  return XdgConfigHome() + "/orvek/registry.db";
}

std::string TmpDirVariable() {
  // Reads the raw value, so TMPDIR set to empty and TMPDIR not set both give empty here.
  return GetEnvironmentValue("TMPDIR").value_or(std::string());
}

std::string RuntimeDirVariable() {
  return GetNonEmptyEnvironmentValue("XDG_RUNTIME_DIR").value_or(std::string());
}

std::string UpdateUrlOverride() {
  return GetNonEmptyEnvironmentValue("KVR_UPDATE_URL").value_or(std::string());
}

std::string CaBundleVariable() {
  return GetNonEmptyEnvironmentValue("CURL_CA_BUNDLE").value_or(std::string());
}

bool DisplayAvailable() {
  return GetNonEmptyEnvironmentValue("DISPLAY").has_value() ||
         GetNonEmptyEnvironmentValue("WAYLAND_DISPLAY").has_value();
}

std::optional<std::string> FrontEndVariable() {
  return GetNonEmptyEnvironmentValue("KVRSETUP_UI");
}

std::vector<std::string> ChildEnvironment(const std::vector<TEnvironmentChange>& changes) {
  // Later entries of the same name replace earlier ones; the order of first appearance stays.
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  // A linear search keeps the order of first appearance; a later value for a known name replaces
  // it in place.
  auto set = [&entries](const std::string& name, const std::optional<std::string>& value) {
    for (auto& entry : entries) {
      if (entry.first == name) {
        entry.second = value;
        return;
      }
    }
    entries.emplace_back(name, value);
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // Entries with no '=' or an empty name are skipped; only the first '=' splits, so "A=b=c"
    // gives A with the value "b=c".
    if (eq == std::string::npos || eq == 0) continue;
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  {
    auto& o = Overrides();
    std::lock_guard guard(o.Lock);
    // Overrides come in the map's name order, after the inherited entries; a none value keeps its
    // slot but drops the name from the block.
    for (const auto& [name, value] : o.Values) set(name, value);
  }
  for (const auto& [name, value] : changes) set(name, value);
  std::vector<std::string> block;
  for (const auto& [name, value] : entries)
    if (value) block.push_back(name + "=" + *value);
  return block;
}

}  // namespace kvr
