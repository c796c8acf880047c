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

// HOME is given with a trailing delimiter, yet the expected user file has a single slash, so the
// join does not double it. The machine default is a fixed path that does not depend on HOME.
TEST(EnvironmentTest, RegistryFilesFollowTheirVariablesOrTheXdgDefaults) {
  TScopedEnvironmentOverride home("HOME", std::string("/home/someone/"));
  TScopedEnvironmentOverride machine("KVR_MACHINE_REGISTRY", std::nullopt);
  TScopedEnvironmentOverride user("KVR_USER_REGISTRY", std::nullopt);
  TScopedEnvironmentOverride config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(MachineRegistryFile(), "/var/lib/orvek/registry.db");
  EXPECT_EQ(UserRegistryFile(), "/home/someone/.config/orvek/registry.db");
  {
    // A set XDG_CONFIG_HOME takes the place of HOME plus ".config"; when this scope ends, the
    // unset value from the outer override comes back.
    TScopedEnvironmentOverride xdg("XDG_CONFIG_HOME", std::string("/cfg"));
    EXPECT_EQ(UserRegistryFile(), "/cfg/orvek/registry.db");
  }
  // These are set after the XDG scope has closed. The explicit file variables win over both
  // defaults for their own hive.
  TScopedEnvironmentOverride m("KVR_MACHINE_REGISTRY", std::string("/sandbox/m.db"));
  TScopedEnvironmentOverride u("KVR_USER_REGISTRY", std::string("/sandbox/u.db"));
  EXPECT_EQ(MachineRegistryFile(), "/sandbox/m.db");
  EXPECT_EQ(UserRegistryFile(), "/sandbox/u.db");
}

// An empty XDG_DATA_HOME counts as unset, so the default HOME plus ".local/share" applies. With
// XDG_DATA_DIRS unset, the first default entry is used. In "/first/:/second" only the part before
// the first ':' counts, and its trailing delimiter is dropped.
TEST(EnvironmentTest, XdgDataFoldersHaveTheirDefaults) {
  TScopedEnvironmentOverride home("HOME", std::string("/home/someone"));
  TScopedEnvironmentOverride dataHome("XDG_DATA_HOME", std::string());
  TScopedEnvironmentOverride dataDirs("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(XdgDataHome(), "/home/someone/.local/share");
  EXPECT_EQ(FirstXdgDataDir(), "/usr/local/share");
  TScopedEnvironmentOverride dirs("XDG_DATA_DIRS", std::string("/first/:/second"));
  EXPECT_EQ(FirstXdgDataDir(), "/first");
}

// A display counts as available when DISPLAY or WAYLAND_DISPLAY is non-empty. The front end is
// KVRSETUP_UI only when it is non-empty, and the last case shows it does not depend on a display.
TEST(EnvironmentTest, DisplayAndFrontEndVariables) {
  const struct {
    std::optional<std::string> display, wayland, ui;
    bool available;
    std::optional<std::string> frontEnd;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
      {":0", std::nullopt, "text", true, "text"},
      {"", "wayland-0", "", true, std::nullopt},  // empty counts as not set
      {"", "", "gui", false, "gui"},
  };
  for (const auto& c : cases) {
    TScopedEnvironmentOverride display("DISPLAY", c.display);
    TScopedEnvironmentOverride wayland("WAYLAND_DISPLAY", c.wayland);
    TScopedEnvironmentOverride ui("KVRSETUP_UI", c.ui);
    // The streamed value names the failing case, with "-" for an unset variable.
    EXPECT_EQ(DisplayAvailable(), c.available) << c.display.value_or("-");
    EXPECT_EQ(FrontEndVariable(), c.frontEnd) << c.ui.value_or("-");
  }
}

// The block starts from the live environment as the overrides left it: PATH is removed and
// KVR_TEST_CHILD is set. The changes then apply in order, so a nullopt removes a name and a later
// entry for the same name wins. A value holding '=' is kept whole, as in "a=b".
TEST(EnvironmentTest, AChildGetsTheEnvironmentWithOverridesAndChangesApplied) {
  TScopedEnvironmentOverride gone("PATH", std::nullopt);
  TScopedEnvironmentOverride set("KVR_TEST_CHILD", std::string("from override"));
  TScopedEnvironmentOverride replaced("KVR_TEST_REPLACED", std::string("first"));
  const std::vector<std::string> block = ChildEnvironment({{"KVR_TEST_REPLACED", "second"},
                                                           {"KVR_TEST_ADDED", "a=b"},
                                                           {"KVR_TEST_CHILD", std::nullopt},
                                                           {"KVR_TEST_CHILD", "last"}});
  // rfind with start position 0 can only match at the front, so this counts the entries that begin
  // with the prefix.
  auto count = [&block](const std::string& prefix) {
    int n = 0;
    for (const std::string& e : block) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("PATH="), 0);
  EXPECT_EQ(count("KVR_TEST_REPLACED=second"), 1);
  // Exactly one entry for the name, so a changed variable replaces the old entry rather than being
  // added next to it.
  EXPECT_EQ(count("KVR_TEST_REPLACED="), 1);
  EXPECT_EQ(count("KVR_TEST_ADDED=a=b"), 1);
  EXPECT_EQ(count("KVR_TEST_CHILD=last"), 1);
  EXPECT_EQ(count("KVR_TEST_CHILD="), 1);
}

}  // namespace
}  // namespace kvr
