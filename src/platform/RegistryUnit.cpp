#include "platform/RegistryUnit.h"

namespace kvr {

bool HasMachineRights = false;

namespace {

// The shared key: owned here between OpenSharedRegKey and CloseSharedRegKey.
std::unique_ptr<TRegistry>& SharedKey() {
  static std::unique_ptr<TRegistry> shared;
  return shared;
}

constexpr std::string_view ProbeValueName = "_test";

}  // namespace

TRegRoot SettingsRoot() {
  return HasMachineRights ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::unique_ptr<TRegistry> OpenRegKey(std::string_view key, bool readOnly, TRegRoot root) {
  auto reg = std::make_unique<TRegistry>(root, readOnly);
  if (readOnly) {
    if (!reg->OpenKeyReadOnly(key)) return nullptr;
    return reg;
  }
  if (!reg->OpenKey(key, true)) return nullptr;
  // Creating a key can succeed where writing values does not; only a value written and
  // deleted again proves write access. Both happen in one transaction: two processes
  // probing the same key at once would otherwise delete each other's probe and fail.
  if (!reg->ProbeWrite(ProbeValueName)) return nullptr;
  return reg;
}

TRegistry* OpenSharedRegKey(std::string_view key, TRegRoot root) {
  SharedKey() = OpenRegKey(key, false, root);
  return SharedKey().get();
}

void CloseSharedRegKey(TRegistry* reg) {
  // `reg` is only tested, never used: after a second OpenSharedRegKey an older pointer
  // no longer names a live object, and the shared key is the one to free anyway.
  if (reg == nullptr) return;
  SharedKey().reset();
}

TSharedRegKeyGuard::TSharedRegKeyGuard(std::string_view key, TRegRoot root)
    : FPrevious(std::move(SharedKey())), FReg(OpenSharedRegKey(key, root)) {}

TSharedRegKeyGuard::~TSharedRegKeyGuard() {
  // Whatever is shared now belongs to this guard's time; the key set aside comes back.
  SharedKey() = std::move(FPrevious);
}

bool RegReadBool(std::string_view name, bool defaultValue) {
  TRegistry* reg = SharedKey().get();
  if (!reg) return defaultValue;
  return reg->ReadBool(name).value_or(defaultValue);
}

std::string RegReadString(std::string_view name, std::string_view defaultValue) {
  TRegistry* reg = SharedKey().get();
  if (reg) {
    if (auto v = reg->ReadString(name)) return *v;
  }
  return std::string(defaultValue);
}

int32_t RegReadInteger(std::string_view name, int32_t defaultValue) {
  TRegistry* reg = SharedKey().get();
  if (!reg) return defaultValue;
  return reg->ReadInteger(name).value_or(defaultValue);
}

void RegWriteBool(std::string_view name, bool value) {
  if (TRegistry* reg = SharedKey().get()) reg->WriteBool(name, value);
}

void RegWriteString(std::string_view name, std::string_view value) {
  if (TRegistry* reg = SharedKey().get()) reg->WriteString(name, value);
}

void RegWriteInteger(std::string_view name, int32_t value) {
  if (TRegistry* reg = SharedKey().get()) reg->WriteInteger(name, value);
}

bool CanWriteMachineSettings() {
  return OpenRegKey(MachineSettingsKey, false, HKEY_LOCAL_MACHINE) != nullptr;
}

}  // namespace kvr
