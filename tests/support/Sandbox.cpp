/*
 * Builds a temporary folder tree for each test and points the environment at it. It also offers
 * static helpers that write and read registry values directly. SetUp must run before anything that
 * uses Root. TearDown destroys the environment overrides before it deletes the tree.
 */
#include "support/Sandbox.h"

#include <unistd.h>

#include <fstream>

#include "platform/RegistryUnit.h"

namespace kvr::test {

void SandboxTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The prefix, the process id, the suite name and the test name together keep parallel runs and
  // separate tests from sharing a folder.
  Root = fs::temp_directory_path() / (FPrefix + "-" + std::to_string(::getpid()) + "-" +
                                      info->test_suite_name() + "-" + info->name());
  // Parameterised tests carry a '/' in their suite name.
  std::string name = Root.filename().string();
  for (char& c : name)
    if (c == '/') c = '_';
  Root = Root.parent_path() / name;
  // A folder left by an earlier run with the same name is removed first, so each test starts
  // empty.
  fs::remove_all(Root);
  // Only home, prog and run are created; the machine and user folders that hold the hives are left
  // absent.
  for (const char* sub : {"home", "prog", "run"}) fs::create_directories(Root / sub);
  MachineHive = (Root / "machine" / "registry.db").string();
  UserHive = (Root / "user" / "registry.db").string();
  Override("KVR_MACHINE_REGISTRY", MachineHive);
  Override("KVR_USER_REGISTRY", UserHive);
  Override("HOME", (Root / "home").string());
  Override("XDG_RUNTIME_DIR", (Root / "run").string());
  Override("KVR_UPDATE_URL", std::nullopt);
  Globals.ProgramFile = (Root / "prog" / "kvrsetup").string();
  HasMachineRights = false;
}

void SandboxTest::TearDown() {
  // The scoped overrides are destroyed before the tree is removed.
  Overrides.clear();
  fs::remove_all(Root);
}

void SandboxTest::Override(const std::string& name, std::optional<std::string> value) {
  Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>(name, std::move(value)));
}

void SandboxTest::TakeAwayMachineRights() {
  // A regular file named blocker makes blocker/registry.db a path below a file, so no folder can
  // be created there.
  std::ofstream(Root / "blocker") << "x";
  MachineHive = (Root / "blocker" / "registry.db").string();
  Override("KVR_MACHINE_REGISTRY", MachineHive);
}

void SandboxTest::WriteValues(TRegRoot root, const std::string& hive, const std::string& key,
                              const std::vector<std::pair<std::string, std::string>>& strings,
                              const std::vector<std::pair<std::string, int32_t>>& integers) {
  TRegistry reg(root, hive, false);
  // ASSERT_TRUE returns from this void function on failure, so no later values are written.
  ASSERT_TRUE(reg.OpenKey(key, true));
  for (const auto& [name, value] : strings) ASSERT_TRUE(reg.WriteString(name, value));
  for (const auto& [name, value] : integers) ASSERT_TRUE(reg.WriteInteger(name, value));
}

std::optional<std::string> SandboxTest::ReadString(TRegRoot root, const std::string& hive,
                                                   const std::string& key,
                                                   const std::string& name) {
  TRegistry reg(root, hive, true);
  // A key that cannot be opened gives nullopt without any read.
  if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
  return reg.ReadString(name);
}

std::optional<int32_t> SandboxTest::ReadInteger(TRegRoot root, const std::string& hive,
                                                const std::string& key, const std::string& name) {
  TRegistry reg(root, hive, true);
  if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
  return reg.ReadInteger(name);
}

}  // namespace kvr::test
