// Loading and saving the wizard's settings with real registry hives.
#include "WizardFixture.h"

namespace kvr::test {
namespace {

// Without machine rights, the first start writes the default folder under the current user and
// never creates the machine hive file. The data, backup and update folders are made from it by
// adding "DATA/", "BACKUP/" and "UPDATES/".
TEST_F(WizardTest, FirstStartWithoutRightsKeepsSettingsUnderTheUser) {
  TakeAwayMachineRights();
  HasMachineRights = CanWriteMachineSettings();
  ASSERT_FALSE(HasMachineRights);
  TfrmKVRSetup& f = Create();

  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, UserHive, kProductKey, "KVRRoot"), DefaultFolder());
  // The settings key must not keep a value named "_test".
  EXPECT_TRUE(ReadInteger(HKEY_CURRENT_USER, UserHive, kSettingsKey, "_test") == std::nullopt);
  EXPECT_FALSE(fs::exists(MachineHive));
  EXPECT_EQ(f.PathEdit.Text, DefaultFolder());
  EXPECT_EQ(f.DataPathEdit.Text, DefaultFolder());
  EXPECT_EQ(f.DataDir(), DefaultFolder() + "DATA/");
  EXPECT_EQ(f.BackupDir(), DefaultFolder() + "BACKUP/");
  EXPECT_EQ(f.UpdateDir(), DefaultFolder() + "UPDATES/");

  // With no stored task, the task page checks install, and the update source defaults to a file.
  f.NextButtonClick();
  EXPECT_EQ(f.ActivePage, TPage::Sheet2);
  EXPECT_TRUE(f.RadioInstall.Checked);
  EXPECT_FALSE(f.RadioUpdate.Checked);
  EXPECT_FALSE(f.RadioUninstall.Checked);
  EXPECT_TRUE(f.rbUpdateFromFile.Checked);
  EXPECT_FALSE(f.rbUpdateFromInet.Checked);
  EXPECT_EQ(Globals.SetupMode, smInstall);
  EXPECT_TRUE(Ui.Shown.empty());
}

TEST_F(WizardTest, WithMachineRightsSettingsGoToTheMachine) {
  HasMachineRights = CanWriteMachineSettings();
  ASSERT_TRUE(HasMachineRights);
  Create();
  // Without machine rights the default lies below the home folder; with them below /opt/
  // when it exists, else the root.
  const std::string expected = fs::is_directory("/opt") ? "/opt/Orvek/ROVIvorevu/" : "/";
  // The folder is written only to the machine hive, and the user hive gets no KVRRoot.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, MachineHive, kProductKey, "KVRRoot"), expected);
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, UserHive, kProductKey, "KVRRoot").has_value());
}

// The user hive path points below a plain file, so that hive cannot be created, and machine rights
// are taken away as well. No settings key opens, no task is checked, and Next stays on the task
// page. Once update is checked by hand, Next moves on to the update page.
TEST_F(WizardTest, NoSettingsKeyMeansNoTaskAndNextDoesNothing) {
  // Neither hive can be created: no key opens at all.
  std::ofstream(Root / "blocker") << "x";
  Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>(
      "KVR_USER_REGISTRY", (Root / "blocker" / "user.db").string()));
  TakeAwayMachineRights();
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet2);
  EXPECT_FALSE(f.RadioInstall.Checked || f.RadioUpdate.Checked || f.RadioUninstall.Checked);
  f.NextButtonClick();
  EXPECT_EQ(f.ActivePage, TPage::Sheet2);
  EXPECT_EQ(Globals.SetupMode, smNothing);
  EXPECT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  EXPECT_EQ(f.ActivePage, TPage::Sheet4);
}

// Stored folders replace the defaults. The data edit shows the data folder without its last part:
// "/data/kvr/DATA/" becomes "/data/kvr/", which is also UserDir. With KVRBackup stored, the update
// folder is "/backup/kvr/" too, not a folder under the root.
TEST_F(WizardTest, StoredFoldersReplaceTheDefaults) {
  WriteValues(
      HKEY_CURRENT_USER, UserHive, kProductKey,
      {{"KVRRoot", "/srv/kvr/"}, {"KVRData", "/data/kvr/DATA/"}, {"KVRBackup", "/backup/kvr/"}});
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(f.PathEdit.Text, "/srv/kvr/");
  EXPECT_EQ(f.DataDir(), "/data/kvr/DATA/");
  EXPECT_EQ(f.DataPathEdit.Text, "/data/kvr/");
  EXPECT_EQ(f.UserDir(), "/data/kvr/");
  EXPECT_EQ(f.BackupDir(), "/backup/kvr/");
  EXPECT_EQ(f.UpdateDir(), "/backup/kvr/");
}

// A stored SetupType of 3 gives smUpdateFromInet and checks the update task.
TEST_F(WizardTest, StoredSetupTypeThreeChoosesTheUpdate) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {}, {{"SetupType", 3}});
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(Globals.SetupMode, smUpdateFromInet);
  EXPECT_TRUE(f.RadioUpdate.Checked);
  EXPECT_FALSE(f.RadioInstall.Checked);
}

// A mode given on the command line outweighs the stored SetupType.
TEST_F(WizardTest, UninstallArgumentIgnoresTheStoredTask) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {}, {{"SetupType", 3}});
  Globals.SetupMode = smUninstall;  // "/uninst"
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  EXPECT_EQ(Globals.SetupMode, smUninstall);
  EXPECT_TRUE(f.RadioUninstall.Checked);
  EXPECT_FALSE(f.RadioUpdate.Checked);
}

// Only the low byte of SetupType is used: 0x104 gives 0x04, the uninstall mode.
TEST_F(WizardTest, StoredSetupTypeKeepsItsLowByte) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {}, {{"SetupType", 0x104}});
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(Globals.SetupMode, smUninstall);
  EXPECT_TRUE(f.RadioUninstall.Checked);
}

// Every stored option reaches its control, and UpdateFromFile 0 checks the internet source.
TEST_F(WizardTest, StoredUpdateOptionsAreLoaded) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey,
              {{"ProxyAddr", "proxy.local"},
               {"ProxyPort", "eighty"},
               {"UserName", "ivan"},
               {"UpdateFile", "/nowhere/update.inst"},
               {"UpdateURL", "https://other.example/"}},
              {{"UpdateFromFile", 0}, {"UseProxy", 1}, {"KeepAlive", 1}, {"SaveUpdPack", 1}});
  TfrmKVRSetup& f = Create();
  EXPECT_FALSE(f.rbUpdateFromFile.Checked);
  EXPECT_TRUE(f.rbUpdateFromInet.Checked);
  EXPECT_TRUE(f.cbUpdUseProxy.Checked);
  EXPECT_TRUE(f.cbUpdKeepAlive.Checked);
  EXPECT_TRUE(f.cbSaveUpdPack.Checked);
  EXPECT_EQ(f.edProxyAddr.Text, "proxy.local");
  EXPECT_EQ(f.edProxyPort.Text, "eighty");  // loaded as stored, even when not a number
  EXPECT_EQ(f.edUserName.Text, "ivan");
  EXPECT_EQ(f.UpdateEdit.Text, "/nowhere/update.inst");
  EXPECT_EQ(Globals.UpdateFileName, "/nowhere/update.inst");
  // The stored address is never read back; the built-in one is shown.
  EXPECT_EQ(f.edUpdateURL.Text, BuiltInUpdateURL());
  EXPECT_NE(f.edUpdateURL.Text, "https://other.example/");
}

// With the mode and file given on the command line, the stored UpdateFile never replaces the file
// in the edit. Two Nexts reach the update page.
TEST_F(WizardTest, CommandLineFileWinsOverTheStoredOne) {
  const std::string file = (Root / "cmd.upd").string();
  std::ofstream(file) << "x";
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {{"UpdateFile", "/stored.inst"}});
  Globals.SetupMode = smUpdateFromFile;
  Globals.UpdateFileName = file;
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet4);
  EXPECT_EQ(f.UpdateEdit.Text, file);
  EXPECT_EQ(Globals.SetupMode, smUpdateFromFile);
}

// The test fills the update page with the internet source, a proxy and credentials, then calls
// FormClose. Each value is saved under the current user, and KeepAlive is saved as 0 because it
// was never clicked. The password goes to the password store, and the registry value is written
// empty.
TEST_F(WizardTest, SaveWritesEverySettingAndNeverThePassword) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("rbUpdateFromInet"));
  ASSERT_TRUE(f.Click("cbUpdUseProxy"));
  ASSERT_TRUE(f.EnterText("edProxyAddr", "10.0.0.1"));
  ASSERT_TRUE(f.EnterText("edProxyPort", "3128"));
  ASSERT_TRUE(f.EnterText("edUserName", "ivan"));
  ASSERT_TRUE(f.EnterText("edUserPassword", "s3cret"));
  ASSERT_TRUE(f.Click("cbSaveUpdPack"));
  f.FormClose();

  auto s = [&](const char* name) {
    return ReadString(HKEY_CURRENT_USER, UserHive, kSettingsKey, name);
  };
  auto i = [&](const char* name) {
    return ReadInteger(HKEY_CURRENT_USER, UserHive, kSettingsKey, name);
  };
  EXPECT_EQ(i("UpdateFromFile"), 0);
  EXPECT_EQ(i("UseProxy"), 1);
  EXPECT_EQ(s("ProxyAddr"), "10.0.0.1");
  EXPECT_EQ(s("ProxyPort"), "3128");
  EXPECT_EQ(s("UserName"), "ivan");
  // UserPassword is written as an empty string, not left out.
  EXPECT_EQ(s("UserPassword"), "");
  EXPECT_EQ(s("UpdateURL"), BuiltInUpdateURL());
  EXPECT_EQ(i("KeepAlive"), 0);
  EXPECT_EQ(i("SaveUpdPack"), 1);
  EXPECT_EQ(i("SetupType"), smUpdateFromInet);
  EXPECT_EQ(Passwords.Value, "s3cret");

  // The next start finds the password in the secret store, not in the registry.
  Form.reset();
  // With the mode reset, the second form is set up from the stored settings alone.
  Globals.SetupMode = smNothing;
  TfrmKVRSetup& again = Create();
  EXPECT_EQ(again.edUserPassword.Text, "s3cret");
  // The password read back from the store is shown masked with '*'.
  EXPECT_EQ(again.edUserPassword.PasswordChar, '*');
  EXPECT_TRUE(again.rbUpdateFromInet.Checked);
}

// A clear-text password stored in the registry is not loaded into the edit, and closing the form
// overwrites it with an empty string.
TEST_F(WizardTest, AClearTextPasswordOfAnOlderWizardIsWipedNotShown) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {{"UserPassword", "old-clear"}});
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(f.edUserPassword.Text, "");
  f.FormClose();
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, UserHive, kSettingsKey, "UserPassword"), "");
}

// Closing after an uninstallation saves nothing: the stored ProxyAddr and a SetupType of 1 remain,
// although the edit was changed.
TEST_F(WizardTest, NoSettingsStoredAfterAnUninstallation) {
  WriteValues(HKEY_CURRENT_USER, UserHive, kSettingsKey, {{"ProxyAddr", "kept"}},
              {{"SetupType", 1}});
  Globals.SetupMode = smUninstall;
  TfrmKVRSetup& f = Create();
  f.edProxyAddr.Text = "changed";
  f.NextButtonClick();  // task page, uninstall checked
  f.NextButtonClick();  // confirmation
  f.NextButtonClick();  // the uninstall job
  f.NextButtonClick();  // finish page
  ASSERT_EQ(f.ActivePage, TPage::Sheet8);
  f.CancelButtonClick();  // "Выход": the window closes
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, UserHive, kSettingsKey, "ProxyAddr"), "kept");
  EXPECT_EQ(ReadInteger(HKEY_CURRENT_USER, UserHive, kSettingsKey, "SetupType"), 1);
  Form.reset();  // FormDestroy: the wizard hands its own file to the copier
  // Destroying the form hands its own program file to the copier once, with an empty target.
  ASSERT_EQ(Jobs.Copiers.size(), 1u);
  EXPECT_EQ(Jobs.Copiers[0].first, Globals.ProgramFile);
  EXPECT_EQ(Jobs.Copiers[0].second, "");
}

}  // namespace
}  // namespace kvr::test
