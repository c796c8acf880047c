// The install-folder and update-source pages: browsing, typing and leaving the folder and
// file edits, the update source, and the disk-space lines.
#include "app/MainSetup.h"
#include "app/WizardSupport.h"
#include "platform/FileCtrlUtils.h"

namespace kvr {

using wizard::Decimal;
using wizard::FileSize;
using wizard::WithDelimiter;

void TfrmKVRSetup::UpdateFromClick() {
  // While FLoading is set, UpdateFromClick returns at once, so the enabling and SetupMode below
  // stay untouched; FormCreate clears FLoading at its end.
  if (FLoading) return;
  const bool fromFile = rbUpdateFromFile.Checked;
  const bool fromInet = rbUpdateFromInet.Checked;
  // The file edit and its browse button take input only when the file source is chosen.
  UpdateEdit.Enabled = UpdateButton.Enabled = fromFile;
  cbUpdUseProxy.Enabled = edUpdateURL.Enabled = cbUpdKeepAlive.Enabled = fromInet;
  // The four proxy fields are enabled only when the Internet source is chosen and the proxy box is
  // checked as well.
  const bool proxy = fromInet && cbUpdUseProxy.Checked;
  edProxyAddr.Enabled = edProxyPort.Enabled = edUserName.Enabled = edUserPassword.Enabled = proxy;
  // When neither source radio is checked, SetupMode keeps whatever value it had.
  if (fromFile) {
    FGlobals->SetupMode = smUpdateFromFile;
  } else if (fromInet) {
    FGlobals->SetupMode = smUpdateFromInet;
  }
  // The estimate follows the chosen source: a file chosen earlier must not be shown as
  // the need of an update over the Internet, and choosing the file again brings it back.
  ShowDiskSpace(UpdateEdit.Text, false);
  Changed();
}

void TfrmKVRSetup::UpdateButtonClick() {
  const std::string& current = FGlobals->UpdateFileName;
  TOpenDialogRequest request;
  request.Filter = "Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*";
  request.FileMustExist = true;
  // With no name yet, the dialog starts at update.upd in the wizard's own folder. A stored name
  // whose file is gone leaves InitialFile unset.
  if (current.empty()) {
    request.InitialFile = ProgramFolder() + "update.upd";
  } else if (FileExists(current)) {
    request.InitialFile = current;
  }
  const std::optional<std::string> chosen = FUi->OpenFile(request);
  // A cancelled dialog changes nothing: not the stored name, the edit or the estimate.
  if (!chosen) return;
  FGlobals->UpdateFileName = *chosen;
  SetEditText(UpdateEdit, *chosen);
  ShowDiskSpace(*chosen, false);
}

void TfrmKVRSetup::UpdateEditChange() {
  FGlobals->UpdateFileName = UpdateEdit.Text;
  ShowDiskSpace(UpdateEdit.Text, false);
}

void TfrmKVRSetup::BrowseButtonClick(const TControl& sender) {
  // One handler serves both browse buttons, told apart by the sender's address. Any sender other
  // than BrowseButton is treated as the data-folder button.
  const bool programFolder = &sender == &BrowseButton;
  TControl& edit = programFolder ? PathEdit : DataPathEdit;
  TFolderDialogRequest request;
  request.Caption = edit.Text.empty() ? std::string("Выберите папку.")
                                      : "Выберите папку.\r\nТекущая указанная папка: " + edit.Text;
  request.InitialFolder = edit.Text;
  const std::optional<std::string> chosen = FUi->SelectFolder(request);
  if (!chosen) return;
  if (programFolder) {
    SetEditText(PathEdit, *chosen);
    ShowDiskSpace(PathEdit.Text, true);
    // SetEditText runs the edit's change handler, so the folder with its trailing delimiter is
    // stored after that handler has run.
    FAppDir = WithDelimiter(*chosen);
  } else {
    SetEditText(DataPathEdit, *chosen);
    // The three working folders sit inside the user folder, e.g. "/home/u/kvr" gives
    // "/home/u/kvr/DATA/".
    FUserDir = WithDelimiter(*chosen);
    FDataDir = FUserDir + "DATA/";
    FBackupDir = FUserDir + "BACKUP/";
    FUpdateDir = FUserDir + "UPDATES/";
  }
  Changed();
}

void TfrmKVRSetup::PathEditChange() {
  // Before FormCreate has run, typing into the edit leaves FAppDir alone.
  if (!FCreated) return;
  FAppDir = PathEdit.Text;
  // While typing, the free space is shown only once the text names an existing folder. Leaving the
  // edit shows it for any text.
  if (DirectoryExists(FAppDir)) ShowDiskSpace(FAppDir, true);
}

void TfrmKVRSetup::PathEditPropertiesValidate() {
  FAppDir = PathEdit.Text;
  ShowDiskSpace(FAppDir, true);
}

void TfrmKVRSetup::DataPathEditPropertiesChange() {
  if (!FCreated) return;
  FUserDir = DataPathEdit.Text;
}

void TfrmKVRSetup::DataPathEditPropertiesValidate(const std::string& enteredText) {
  // On leaving, the entered text is kept only if that folder exists; otherwise the edit's current
  // text is used.
  FUserDir = DirectoryExists(enteredText) ? enteredText : DataPathEdit.Text;
}

void TfrmKVRSetup::ShowDiskSpace(const std::string& path, bool installPage) {
  if (installPage) {
    // The free-space line is cleared first, so an empty path leaves it blank.
    Label22.Caption.clear();
    Label21.Caption = "Для установки программы «KVR~Reports» потребуется\r\nоколо " +
                      Decimal(RoundToMegabytes(FInstallSpace)) + " МБ дискового пространства";
    if (!path.empty()) {
      int64_t freeBytes = FFreeDiskSpace(path);
      if (freeBytes < 0) freeBytes = 0;  // an unanswered query counts as nothing free
      Label22.Caption = "Всего на выбранном диске доступно " +
                        Decimal(RoundToMegabytes(freeBytes)) + " МБ дискового пространства";
      // Red whenever the need is not strictly below the free space, so equal values also show red.
      Label22.FontColor = FInstallSpace < freeBytes ? TColor::WindowText : TColor::Red;
    }
  } else if (rbUpdateFromFile.Checked && FileExists(path)) {
    FUpdateSpace = EstimateUpdateSpace(FileSize(path));
  } else if (rbUpdateFromInet.Checked) {
    FUpdateSpace = 0;
  }
  Changed();
}

}  // namespace kvr
