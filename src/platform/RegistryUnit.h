// The registry helpers the whole program uses: open a key (proving write access), and
// read and write values through one module-level shared key. Registry failures give
// defaults silently; nothing here reports an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/RegistryStore.h"

namespace kvr {

// The machine-wide key whose write access decides where settings live.
inline constexpr std::string_view MachineSettingsKey = "\\Software\\Orvek";

// Whether `MachineSettingsKey` under HKEY_LOCAL_MACHINE can be written. Process-wide;
// computed at start from CanWriteMachineSettings and again by each setup script run.
extern bool HasMachineRights;

// HKEY_LOCAL_MACHINE when HasMachineRights holds, else HKEY_CURRENT_USER.
TRegRoot SettingsRoot();

// Opens `key` under `root`; unless read-only, creates it when missing and proves write
// access by writing the integer "_test" = 1 and deleting it. None on any failure
// (read-only: also when the key does not exist; nothing is created then).
std::unique_ptr<TRegistry> OpenRegKey(std::string_view key, bool readOnly, TRegRoot root);

// OpenRegKey for writing; the result (also none) becomes the shared key, which the
// RegRead*/RegWrite* helpers use. The returned pointer stays owned by this module until
// CloseSharedRegKey.
TRegistry* OpenSharedRegKey(std::string_view key, TRegRoot root);

// Closes and frees the shared key when `reg` is not none; the shared key becomes none.
void CloseSharedRegKey(TRegistry* reg);

// Makes the key the shared one for the guard's lifetime, in the manner of a finally block.
// Guards nest: the key that was shared before the guard (if any) is set aside meanwhile
// and becomes the shared key again when the guard ends, so an outer guard's reads and
// writes keep reaching its own key after an inner one. Code that needs no shared key can
// take the registry object directly (Get, or OpenRegKey).
class TSharedRegKeyGuard {
 public:
  TSharedRegKeyGuard(std::string_view key, TRegRoot root);
  ~TSharedRegKeyGuard();
  TSharedRegKeyGuard(const TSharedRegKeyGuard&) = delete;
  TSharedRegKeyGuard& operator=(const TSharedRegKeyGuard&) = delete;
  TRegistry* Get() const { return FReg; }
  explicit operator bool() const { return FReg != nullptr; }

 private:
  std::unique_ptr<TRegistry> FPrevious;
  TRegistry* FReg;
};

// Reads from the shared key: the value when the key is open and holds `name` with the
// right type, else `defaultValue`.
bool RegReadBool(std::string_view name, bool defaultValue);
std::string RegReadString(std::string_view name, std::string_view defaultValue);
int32_t RegReadInteger(std::string_view name, int32_t defaultValue);

// Writes into the shared key when it is open; failures are ignored.
void RegWriteBool(std::string_view name, bool value);
void RegWriteString(std::string_view name, std::string_view value);
void RegWriteInteger(std::string_view name, int32_t value);

// Opens `MachineSettingsKey` under HKEY_LOCAL_MACHINE for writing (creating it, with the
// "_test" probe) and closes it again; true when that worked.
bool CanWriteMachineSettings();

}  // namespace kvr
