// A test's own world: registry hives, home, runtime and program folders inside a fresh
// temporary folder, the environment pointed at them, and the process-wide values the
// wizard reads reset. Every test that runs the wizard starts from here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/SetupGlobals.h"
#include "platform/Environment.h"
#include "platform/RegistryStore.h"

namespace kvr::test {

namespace fs = std::filesystem;

inline const std::string kProductKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";
inline const std::string kSettingsKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu\\Setup";

class SandboxTest : public ::testing::Test {
 protected:
  // `prefix` names the folder, so that leftovers show which program made them.
  explicit SandboxTest(std::string prefix) : FPrefix(std::move(prefix)) {}

  void SetUp() override;
  void TearDown() override;

  // Replaces an environment variable for the rest of the test.
  void Override(const std::string& name, std::optional<std::string> value);
  // The machine hive below a regular file: nobody can create it, so no machine rights.
  void TakeAwayMachineRights();

  std::string ProgramFolder() const { return (Root / "prog").string() + "/"; }
  // Where the product goes by default without machine rights.
  std::string DefaultFolder() const { return (Root / "home").string() + "/Orvek/ROVIvorevu/"; }

  // Values written and read straight through the registry store, past the wizard.
  static void WriteValues(TRegRoot root, const std::string& hive, const std::string& key,
                          const std::vector<std::pair<std::string, std::string>>& strings,
                          const std::vector<std::pair<std::string, int32_t>>& integers = {});
  static std::optional<std::string> ReadString(TRegRoot root, const std::string& hive,
                                               const std::string& key, const std::string& name);
  static std::optional<int32_t> ReadInteger(TRegRoot root, const std::string& hive,
                                            const std::string& key, const std::string& name);

  fs::path Root;
  std::string MachineHive, UserHive;
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> Overrides;
  TSetupGlobals Globals;  // ProgramFile is the wizard's program in the program folder

 private:
  std::string FPrefix;
};

}  // namespace kvr::test
