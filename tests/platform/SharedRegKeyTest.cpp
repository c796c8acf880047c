// The shared registry key under nested guards: an inner guard must hand the key back to
// the outer one, so that the outer guard's reads and writes still reach its own key.
#include "PlatformTestSupport.h"
#include "platform/RegistryUnit.h"

namespace kvr {
namespace {

using test::TSandboxEnvironment;
using test::TTempDir;
using test::WriteFile;

const char* const kProductKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";
const char* const kSettingsKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu\\Setup";

std::optional<std::string> StoredString(const std::string& key, const std::string& name) {
  auto reg = OpenRegKey(key, true, HKEY_CURRENT_USER);
  if (!reg) return std::nullopt;
  return reg->ReadString(name);
}

class SharedRegKeyTest : public ::testing::Test {
 protected:
  TTempDir FDir;
  TSandboxEnvironment FEnv{FDir.Path()};
};

TEST_F(SharedRegKeyTest, AnInnerGuardGivesTheKeyBackToTheOuterOne) {
  {
    TSharedRegKeyGuard outer(kProductKey, HKEY_CURRENT_USER);
    ASSERT_TRUE(outer);
    RegWriteString("KVRRoot", "/opt/kvr/");
    {
      TSharedRegKeyGuard inner(kSettingsKey, HKEY_CURRENT_USER);
      ASSERT_TRUE(inner);
      RegWriteString("UpdateFile", "/srv/u.inst");
      EXPECT_EQ(RegReadString("UpdateFile", "none"), "/srv/u.inst");
      EXPECT_EQ(RegReadString("KVRRoot", "none"), "none");  // not the outer key's value
    }
    // Back on the outer key: its values read, and a write lands in it.
    EXPECT_EQ(RegReadString("KVRRoot", "none"), "/opt/kvr/");
    RegWriteString("KVRData", "/srv/kvr/DATA/");
  }
  EXPECT_EQ(StoredString(kProductKey, "KVRData"), "/srv/kvr/DATA/");
  EXPECT_EQ(StoredString(kSettingsKey, "KVRData"), std::nullopt);
  EXPECT_EQ(StoredString(kSettingsKey, "UpdateFile"), "/srv/u.inst");
  // Every guard has ended: no key is shared any more.
  EXPECT_EQ(RegReadString("KVRRoot", "none"), "none");
}

TEST_F(SharedRegKeyTest, AnInnerGuardThatCannotOpenStillRestoresTheOuterKey) {
  TSharedRegKeyGuard outer(kProductKey, HKEY_CURRENT_USER);
  ASSERT_TRUE(outer);
  RegWriteInteger("SetupType", 2);
  {
    // The machine hive below a regular file cannot be created.
    WriteFile(FDir / "blocker", "x");
    TScopedEnvironmentOverride machine("KVR_MACHINE_REGISTRY", FDir / "blocker/registry.db");
    TSharedRegKeyGuard inner(kProductKey, HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(inner);
    EXPECT_EQ(RegReadInteger("SetupType", -1), -1);  // while it lasts, nothing is shared
  }
  EXPECT_EQ(RegReadInteger("SetupType", -1), 2);
}

}  // namespace
}  // namespace kvr
