// The wizard's settings in the registry: the installed copy's folders and the update page,
// loaded at start and saved when the window closes.
#include "app/MainSetup.h"
#include "platform/RegistryUnit.h"

namespace kvr {

namespace {

const char* const kSettingsSubKey = "\\Setup";

}  // namespace

void TfrmKVRSetup::LoadSettings() {
  const TRegRoot root = SettingsRoot();
  {
    TSharedRegKeyGuard key(FProductKey, root);
    if (key) {
      FDataDir = RegReadString("KVRData", FDataDir);
      std::string appDir = RegReadString("KVRRoot", "");
      if (appDir.empty()) {
        appDir = FAppDir;
        RegWriteString("KVRRoot", appDir);
      }
      FAppDir = appDir;
      FBackupDir = RegReadString("KVRBackup", FBackupDir);
      FUpdateDir = RegReadString("KVRBackup", FUpdateDir);
    }
  }
  TSharedRegKeyGuard key(FProductKey + kSettingsSubKey, root);
  if (!key) return;
  TSetupGlobals& g = *FGlobals;
  const bool fromFile = RegReadBool("UpdateFromFile", true);
  SetChecked(rbUpdateFromFile, fromFile);
  SetChecked(rbUpdateFromInet, !fromFile);
  if (g.UpdateFileName.empty()) {
    SetEditText(UpdateEdit, RegReadString("UpdateFile", ""));
  } else {
    SetEditText(UpdateEdit, g.UpdateFileName);  // the file named on the command line wins
  }
  SetChecked(cbUpdUseProxy, RegReadBool("UseProxy", false));
  edProxyAddr.Text = RegReadString("ProxyAddr", "");
  edProxyPort.Text = RegReadString("ProxyPort", "");  // loaded as stored, digits or not
  edUserName.Text = RegReadString("UserName", "");
  // The password never lives in the registry; only the secret store may remember it.
  std::optional<std::string> password = FPasswords ? FPasswords->Load() : std::nullopt;
  edUserPassword.Text = password.value_or("");
  edUpdateURL.Text = BuiltInUpdateURL();
  SetChecked(cbUpdKeepAlive, RegReadBool("KeepAlive", false));
  SetChecked(cbSaveUpdPack, RegReadBool("SaveUpdPack", false));
  if (g.SetupMode == smNothing)
    g.SetupMode = static_cast<uint8_t>(RegReadInteger("SetupType", smInstall) & 0xFF);
  RadioInstall.Checked = g.SetupMode == smInstall;
  RadioUpdate.Checked = g.SetupMode == smUpdateFromFile || g.SetupMode == smUpdateFromInet;
  RadioUninstall.Checked = g.SetupMode == smUninstall;
}

void TfrmKVRSetup::SaveSettings() {
  {
    TSharedRegKeyGuard key(FProductKey + kSettingsSubKey, SettingsRoot());
    if (!key) return;
    RegWriteBool("UpdateFromFile", !rbUpdateFromInet.Checked);
    RegWriteString("UpdateFile", UpdateEdit.Text);
    RegWriteBool("UseProxy", cbUpdUseProxy.Checked);
    RegWriteString("ProxyAddr", edProxyAddr.Text);
    RegWriteString("ProxyPort", edProxyPort.Text);
    RegWriteString("UserName", edUserName.Text);
    // Kept empty, which also wipes a password that an older wizard stored in clear text.
    RegWriteString("UserPassword", "");
    RegWriteString("UpdateURL", edUpdateURL.Text);
    RegWriteBool("KeepAlive", cbUpdKeepAlive.Checked);
    RegWriteBool("SaveUpdPack", cbSaveUpdPack.Checked);
    RegWriteInteger("SetupType", FGlobals->SetupMode);
  }
  if (FPasswords) FPasswords->Save(edUserPassword.Text);
}

}  // namespace kvr
