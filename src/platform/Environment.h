// The one place where the program reads its environment: KVR_*, XDG_*, HOME, TMPDIR, the
// display variables, KVRSETUP_UI and CURL_CA_BUNDLE.
//
// Every location the program touches outside its own folders (registry hives, temporary
// and runtime folders, Start-menu and desktop folders) can be moved through these
// variables, so that tests, the demo and CI never touch the real system. Tests may also
// replace a variable inside the process only, with TScopedEnvironmentOverride.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

// The value of an environment variable, or none when it is not set. An override set in
// this process wins over the real environment.
std::optional<std::string> GetEnvironmentValue(std::string_view name);

// Like GetEnvironmentValue, but an empty value counts as not set (as XDG asks).
std::optional<std::string> GetNonEmptyEnvironmentValue(std::string_view name);

// Replaces one variable for this process (value, or none for "not set") until the object
// is destroyed; the previous override, if any, comes back then. Child processes started
// with an argument vector inherit the real environment, not these overrides.
class TScopedEnvironmentOverride {
 public:
  TScopedEnvironmentOverride(std::string name, std::optional<std::string> value);
  ~TScopedEnvironmentOverride();
  TScopedEnvironmentOverride(const TScopedEnvironmentOverride&) = delete;
  TScopedEnvironmentOverride& operator=(const TScopedEnvironmentOverride&) = delete;

 private:
  std::string FName;
  bool FHadPrevious = false;
  std::optional<std::string> FPrevious;
};

// The user's home folder without a trailing '/': $HOME, else the password database entry,
// else "/".
std::string HomeFolder();

// Full paths of the two registry hive files.
//   machine: $KVR_MACHINE_REGISTRY, else /var/lib/orvek/registry.db
//   user:    $KVR_USER_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/orvek/registry.db
std::string MachineRegistryFile();
std::string UserRegistryFile();

// $TMPDIR as set (may be empty when unset); GetTempFolder decides whether it is usable.
std::string TmpDirVariable();

// $XDG_RUNTIME_DIR, empty when unset or empty.
std::string RuntimeDirVariable();

// ${XDG_DATA_HOME:-~/.local/share}, without a trailing '/'.
std::string XdgDataHome();

// The first folder of ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}, without a trailing '/'.
std::string FirstXdgDataDir();

// ${XDG_CONFIG_HOME:-~/.config}, without a trailing '/'.
std::string XdgConfigHome();

// The update address that replaces the built-in one ($KVR_UPDATE_URL), empty when unset.
std::string UpdateUrlOverride();

// Another CA file for verifying servers ($CURL_CA_BUNDLE), empty when unset; the system's
// store is used otherwise.
std::string CaBundleVariable();

// Whether a display is there to show a window on: $DISPLAY or $WAYLAND_DISPLAY not empty.
bool DisplayAvailable();

// The front-end asked for ($KVRSETUP_UI: "gui" or "text"), none when unset or empty.
std::optional<std::string> FrontEndVariable();

// One change of a child's environment: the variable's new value, or none to leave it out.
using TEnvironmentChange = std::pair<std::string, std::optional<std::string>>;

// The environment block ("NAME=VALUE" entries) for a child started now: this process's
// environment with its overrides applied, then `changes`.
std::vector<std::string> ChildEnvironment(const std::vector<TEnvironmentChange>& changes = {});

}  // namespace kvr
