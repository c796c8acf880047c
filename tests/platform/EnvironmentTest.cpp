// Where the platform looks for its files, as the environment moves it.
#include "PlatformTestSupport.h"
#include "platform/Environment.h"

namespace kvr {
namespace {

TEST(EnvironmentTest, OverridesWinAndComeBackInOrder) {
  TScopedEnvironmentOverride outer("KVR_TEST_VARIABLE", std::string("outer"));
  EXPECT_EQ(GetEnvironmentValue("KVR_TEST_VARIABLE"), "outer");
  {
    TScopedEnvironmentOverride inner("KVR_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(GetEnvironmentValue("KVR_TEST_VARIABLE"), std::nullopt);
  }
  EXPECT_EQ(GetEnvironmentValue("KVR_TEST_VARIABLE"), "outer");
  TScopedEnvironmentOverride empty("KVR_TEST_EMPTY", std::string());
  EXPECT_EQ(GetEnvironmentValue("KVR_TEST_EMPTY"), "");
  EXPECT_EQ(GetNonEmptyEnvironmentValue("KVR_TEST_EMPTY"), std::nullopt);
}

TEST(EnvironmentTest, RegistryFilesFollowTheirVariablesOrTheXdgDefaults) {
  TScopedEnvironmentOverride home("HOME", std::string("/home/someone/"));
  TScopedEnvironmentOverride machine("KVR_MACHINE_REGISTRY", std::nullopt);
  TScopedEnvironmentOverride user("KVR_USER_REGISTRY", std::nullopt);
  TScopedEnvironmentOverride config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(MachineRegistryFile(), "/var/lib/orvek/registry.db");
  EXPECT_EQ(UserRegistryFile(), "/home/someone/.config/orvek/registry.db");
  {
    TScopedEnvironmentOverride xdg("XDG_CONFIG_HOME", std::string("/cfg"));
    EXPECT_EQ(UserRegistryFile(), "/cfg/orvek/registry.db");
  }
  TScopedEnvironmentOverride m("KVR_MACHINE_REGISTRY", std::string("/sandbox/m.db"));
  TScopedEnvironmentOverride u("KVR_USER_REGISTRY", std::string("/sandbox/u.db"));
  EXPECT_EQ(MachineRegistryFile(), "/sandbox/m.db");
  EXPECT_EQ(UserRegistryFile(), "/sandbox/u.db");
}

TEST(EnvironmentTest, XdgDataFoldersHaveTheirDefaults) {
  TScopedEnvironmentOverride home("HOME", std::string("/home/someone"));
  TScopedEnvironmentOverride dataHome("XDG_DATA_HOME", std::string());
  TScopedEnvironmentOverride dataDirs("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(XdgDataHome(), "/home/someone/.local/share");
  EXPECT_EQ(FirstXdgDataDir(), "/usr/local/share");
  TScopedEnvironmentOverride dirs("XDG_DATA_DIRS", std::string("/first/:/second"));
  EXPECT_EQ(FirstXdgDataDir(), "/first");
}

}  // namespace
}  // namespace kvr
