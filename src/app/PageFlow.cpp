// The page flow: Next, Back and Cancel, the checks on leaving a task page, the
// confirmation, the job start and how a job's outcome becomes the wizard's state.
#include <filesystem>

#include "app/MainSetup.h"
#include "app/WizardSupport.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"

namespace kvr {

using wizard::Decimal;
using wizard::WithDelimiter;

// Without a running job this closes at once. With a job running, it asks the same question as
// Cancel, unless that question is already open. If the user agrees, FJobRunning is now false and
// FCloseAfterJob is set, so RunJob closes the window once the job has wound down. If the user
// refuses, nothing changes.
void TfrmKVRSetup::RequestClose() {
  if (FClosed) return;
  if (!FJobRunning) {
    Close();
    return;
  }
  if (FCancelAsking) return;  // the question is already open
  CancelButtonClick();
  if (!FJobRunning) FCloseAfterJob = true;
}

void TfrmKVRSetup::Close() {
  // FClosed makes a second call do nothing, so RequestClose, Cancel and RunJob's deferred close
  // can all reach this without running FormClose twice.
  if (FClosed) return;
  if (FInRunJob) {
    // The job is still on its way out; the window goes once RunJob has finished.
    FCloseAfterJob = true;
    return;
  }
  FormClose();
  FClosed = true;
  Changed();
}

// The active page decides the step. Each branch either moves to another page or refuses with a
// message and stays. Changed() at the end tells the front-end to redraw, whatever the branch did.
void TfrmKVRSetup::NextButtonClick() {
  TSetupGlobals& g = *FGlobals;
  switch (ActivePage) {
    case TPage::Sheet1:
      // A mode preset from the command line preselects the matching radio on Sheet2. Both update
      // modes select RadioUpdate. With smNothing the radios keep their state.
      if (g.SetupMode != smNothing) {
        RadioInstall.Checked = g.SetupMode == smInstall;
        RadioUpdate.Checked = g.SetupMode == smUpdateFromFile || g.SetupMode == smUpdateFromInet;
        RadioUninstall.Checked = g.SetupMode == smUninstall;
      }
      // SetEditText runs UpdateEdit's change handler as well, as if the user had typed the name.
      if (g.SetupMode == smUpdateFromFile) SetEditText(UpdateEdit, g.UpdateFileName);
      ShowPage(TPage::Sheet2);
      break;
    case TPage::Sheet2:
      // The checked task sets SetupMode. Uninstall skips the task pages and goes straight to the
      // confirmation. With no task radio checked the page stays as it is.
      if (RadioInstall.Checked) {
        g.SetupMode = smInstall;
        ShowPage(TPage::Sheet3);
        PriorButton.Visible = true;
      } else if (RadioUpdate.Checked) {
        // With neither source radio checked, SetupMode keeps the value it had; CheckTaskPage then
        // decides on that value.
        if (rbUpdateFromFile.Checked) {
          g.SetupMode = smUpdateFromFile;
        } else if (rbUpdateFromInet.Checked) {
          g.SetupMode = smUpdateFromInet;
        }
        ShowPage(TPage::Sheet4);
        UpdateFromClick();
        PriorButton.Visible = true;
        ShowDiskSpace(g.UpdateFileName, false);
      } else if (RadioUninstall.Checked) {
        g.SetupMode = smUninstall;
        PriorButton.Visible = true;
        ShowConfirmation();
      }
      break;
    case TPage::Sheet3:
    case TPage::Sheet4:
      // CheckTaskPage moves on to the confirmation only when the page's checks pass.
      CheckTaskPage();
      break;
    case TPage::Sheet6:
      // Install over a product that is already installed asks whether to abort: Yes ends on the
      // finish page as failed, and No runs the job anyway. An update is refused outright when the
      // product is not installed. Uninstall and any other mode run the job without a check.
      if (g.SetupMode == smInstall) {
        if (IsProductInstalled() &&
            Ask("Программа «KVR~Reports» уже установлена на данном компьютере !\r\n"
                "Установленная копия программы может быть обновлена, но перед обновлением\r\n"
                "рекомендуем сделать резервную копию данных установленной программы.\r\n"
                "Желаете прервать процесс установки программы?") == TMsgResult::Yes) {
          ShowFinishPage(true);
        } else {
          RunJob();
        }
      } else if (g.SetupMode == smUpdateFromFile || g.SetupMode == smUpdateFromInet) {
        if (!IsProductInstalled()) {
          Refuse(
              "Программа «KVR~Reports» не установлена на данном компьютере !\r\n"
              "Выполнить обновление неустановленной программы невозможно!");
          ShowFinishPage(true);
        } else {
          RunJob();
        }
      } else {
        RunJob();
      }
      break;
    case TPage::Sheet7:
      // After a job, Next leads to the finish page, which reports failure unless ApplyJobOutcome
      // saw Finished. While the job runs, Next is disabled, so this branch is reached only
      // afterwards.
      ShowFinishPage(!FJobFinished);
      break;
    case TPage::Sheet8:
    case TPage::None:
      break;
  }
  Changed();
}

void TfrmKVRSetup::PriorButtonClick() {
  // Back from a task page returns to the choice on Sheet2. From the confirmation it returns to the
  // page the mode came from. Uninstall came straight from Sheet2, so it goes back there and hides
  // Back.
  switch (ActivePage) {
    case TPage::Sheet3:
    case TPage::Sheet4:
      ShowPage(TPage::Sheet2);
      PriorButton.Visible = false;
      break;
    case TPage::Sheet6:
      switch (FGlobals->SetupMode) {
        case smInstall:
          ShowPage(TPage::Sheet3);
          break;
        case smUpdateFromFile:
        case smUpdateFromInet:
          ShowPage(TPage::Sheet4);
          break;
        case smUninstall:
          ShowPage(TPage::Sheet2);
          PriorButton.Visible = false;
          break;
        default:
          break;
      }
      break;
    case TPage::Sheet1:
    case TPage::Sheet2:
      PriorButton.Visible = false;
      break;
    default:
      break;
  }
  Changed();
}

void TfrmKVRSetup::CancelButtonClick() {
  // Without a running job, Cancel closes the window.
  if (!FJobRunning) {
    Close();
    return;
  }
  if (FCancelAsking) return;  // the question is open already
  // The flag is set before ProcessMessages, so a second Cancel click or close request delivered
  // while the question is pending returns early instead of stacking a second question.
  FCancelAsking = true;
  Changed();
  FUi->ProcessMessages();
  // Only Yes ends the run state: the button becomes "Exit" and FJobRunning is cleared. No leaves
  // the job running.
  if (Ask("Вы действительно желаете прервать выполнение задания ?") == TMsgResult::Yes) {
    ShowExitButton();
    FJobRunning = false;
  }
  FCancelAsking = false;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::CheckTaskPage() {
  // Each failed check shows Refuse and leaves the user on the task page, except a missing install
  // package, which ends on the finish page as failed. Only when every check of the mode passes
  // does the confirmation follow.
  switch (FGlobals->SetupMode) {
    case smInstall:
      if (!FileExists(ProgramFolder() + kInstallPackageName)) {
        Refuse(
            "Не найден файл с именем: rovivorevu.inst\r\n"
            "Установка программы «KVR~Reports» невозможна !");
        ShowFinishPage(true);
        return;
      }
      break;
    case smUpdateFromFile:
      if (UpdateEdit.Text.empty()) {
        Refuse("Вы не выбрали файл.\r\nОбновление программы «KVR~Reports» невозможно !");
        return;
      }
      if (!FileExists(UpdateEdit.Text)) {
        Refuse("Вы указали неверное имя файла.\r\nНе найден файл с именем: " + UpdateEdit.Text +
               "\r\n" + "Обновление программы " + kProductName + " невозможно !");
        return;
      }
      break;
    case smUpdateFromInet:
      // The proxy address and port are required only when the proxy box is checked; the user name
      // and password are never checked here.
      if (cbUpdUseProxy.Checked && (edProxyAddr.Text.empty() || edProxyPort.Text.empty())) {
        Refuse(
            "Адрес прокси-сервера не описан.\r\nОбновление программы «KVR~Reports» невозможно !");
        return;
      }
      if (edUpdateURL.Text.empty()) {
        Refuse(
            "Интернет-адрес для обновления не указан.\r\n"
            "Обновление программы «KVR~Reports» невозможно !");
        return;
      }
      break;
    default:
      // Reached for smNothing, or for an update whose source radio was never chosen.
      Refuse(
          "Не выбран способ обновления программы.\r\n"
          "Обновление программы «KVR~Reports» невозможно !");
      return;
  }
  ShowConfirmation();
}

// The folder edits are read at this point into FAppDir, FUserDir and FDataDir, so the job works
// with the paths as they stood when confirmed. Editing them later requires going Back and through
// this method again.
void TfrmKVRSetup::ShowConfirmation() {
  PriorButton.Visible = true;
  auto& lines = AcceptMemo.Lines;
  lines.clear();
  FAppDir = PathEdit.Text;  // as typed; the jobs add the delimiter where they need one
  FUserDir = DataPathEdit.Text;
  FDataDir = WithDelimiter(FUserDir) + "DATA/";

  lines.push_back("Вы выбрали:");
  lines.push_back("");
  switch (FGlobals->SetupMode) {
    case smNothing:
      lines.push_back("НИЧЕГО !");
      break;
    case smInstall:
      lines.push_back("Установка программы «KVR~Reports»");
      lines.push_back("Программа будет установлена: " + FAppDir);
      lines.push_back("Требуемое дисковое пространство, Байт: " + Decimal(FInstallSpace));
      break;
    case smUpdateFromFile:
    case smUpdateFromInet:
      lines.push_back("Обновление программы «KVR~Reports»");
      // The update source shown follows the source radios, and for a file it shows the globals'
      // UpdateFileName.
      if (rbUpdateFromFile.Checked) {
        lines.push_back("Программа будет обновлена из файла-обновления:");
        lines.push_back(FGlobals->UpdateFileName);
      } else if (rbUpdateFromInet.Checked) {
        lines.push_back("Программа будет обновлена через интернет");
        if (cbUpdUseProxy.Checked) {
          lines.push_back("Подключение к интернет через прокси-сервер:");
          lines.push_back("Адрес:" + edProxyAddr.Text + " порт:" + edProxyPort.Text);
        }
        lines.push_back("Интернет-адрес для обновления:");
        lines.push_back(edUpdateURL.Text);
      }
      lines.push_back("Требуемое дисковое пространство, Байт: " + Decimal(FUpdateSpace));
      break;
    case smUninstall:
      lines.push_back("Удаление программы «KVR~Reports»");
      lines.push_back("Программа будет удалена из: " + FAppDir);
      lines.push_back("");
      lines.push_back("Внимание! Будут удалены также все данные, независимо от их объема!");
      lines.push_back("Если Вы желаете сохранить данные, прервите данную процедуру");
      lines.push_back("и скопируйте их в надежное место.");
      break;
    default:
      break;
  }
  lines.push_back("");
  lines.push_back("Для начала выполнения выбранного задания нажмите «Далее»");
  lines.push_back("Для изменения задания нажмите «Назад»");
  ShowPage(TPage::Sheet6);
}

// The machine root is tried before the user root, and within a root the names KVRRoot, KVRROOT and
// KVRData are tried in that order. The first root that yields a non-empty folder decides alone.
// Example: HKLM names "/opt/kvr", which does not exist, so the result is false without looking at
// HKCU.
bool TfrmKVRSetup::IsProductInstalled() {
  for (TRegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::string folder;
    {
      // The guard lives in its own block, so the key is released before DirectoryExists runs.
      TSharedRegKeyGuard key(FProductKey, root);
      if (key) {
        folder = RegReadString("KVRRoot", "");
        if (folder.empty()) folder = RegReadString("KVRROOT", "");
        if (folder.empty()) folder = RegReadString("KVRData", "");
      }
    }
    if (!folder.empty()) return DirectoryExists(folder);
  }
  return false;
}

// The job runs synchronously inside the Next click. Before it starts, Back is hidden, Next is
// disabled, the protocol is cleared and the run flags are set. Afterwards the outcome is applied,
// Next is re-enabled as the default button, and a close requested during the run is carried out.
void TfrmKVRSetup::RunJob() {
  TSetupGlobals& g = *FGlobals;
  PriorButton.Visible = false;
  NextButton.Visible = true;
  ProtocolMemo.Lines.clear();
  ShowPage(TPage::Sheet7);
  FJobRunning = true;
  NextButton.Enabled = false;
  // While FInRunJob is set, Close only records FCloseAfterJob, so the form is not torn down under
  // the running job.
  FInRunJob = true;
  Changed();

  const std::string programFolder = ProgramFolder();
  // Until a job says otherwise the run has not succeeded (an error escaping a job, or no
  // job at all).
  TJobOutcome outcome = TJobOutcome::Failed;
  try {
    switch (g.SetupMode) {
      case smNothing:
        // No job runs: the finish page shows with an empty text for this mode, and outcome stays
        // Failed.
        ShowFinishPage(false);
        break;
      case smInstall:
        Label26.Caption = "Протокол установки программы «KVR~Reports»";
        FUi->ProcessMessages();
        ClearUninstallItems();
        outcome =
            FJobs->RunPackageJob(*this, programFolder + kInstallPackageName, /*isInstall=*/true);
        // Only a Finished install writes the uninstall record. Failed, Cancelled and NotStarted
        // all run the uninstall job as a rollback and are reported as Failed.
        if (outcome == TJobOutcome::Finished) {
          FJobs->WriteUninstallRecord(*this);
        } else {
          // However the rollback ends, the installation it undoes has failed.
          FJobs->RunUninstallJob(*this);
          outcome = TJobOutcome::Failed;
        }
        break;
      case smUpdateFromFile:
      case smUpdateFromInet:
        Label26.Caption = "Протокол обновления программы «KVR~Reports»:";
        FUi->ProcessMessages();
        ClearUninstallItems();
        outcome = FJobs->RunPackageJob(*this, g.UpdateFileName, /*isInstall=*/false);
        break;
      case smUninstall: {
        Label26.Caption = "Протокол удаления программы «KVR~Reports»:";
        FUi->ProcessMessages();
        ClearUninstallItems();
        // The record is named after the program file. For example, ProgramFile "/opt/kvr/kvrsetup"
        // gives "kvrsetup.uninst", looked up in ProgramFolder().
        const std::string record =
            std::filesystem::path(g.ProgramFile).filename().replace_extension(".uninst").string();
        outcome = FJobs->ReadUninstallRecord(*this, programFolder + record);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    // What escapes a job is shown the way the application shows any error it did not
    // expect; the user still reaches the finish page through Next.
    outcome = TJobOutcome::Failed;
    FUi->MessageBox({kApplicationTitle, e.what(), TMsgIcon::Error, TMsgButtons::Ok, true});
  }
  ApplyJobOutcome(outcome);
  CancelButton.Default = false;
  NextButton.Default = true;
  NextButton.Enabled = true;
  FInRunJob = false;
  Changed();
  // FInRunJob is already false here, so this Close really closes the window.
  if (FCloseAfterJob) {
    FCloseAfterJob = false;
    Close();
  }
}

void TfrmKVRSetup::ApplyJobOutcome(TJobOutcome outcome) {
  // FJobFinished is what Sheet7's Next later turns into the finish page's success or failure text.
  FJobFinished = outcome == TJobOutcome::Finished;
  switch (outcome) {
    case TJobOutcome::Finished:
    case TJobOutcome::Cancelled:
      ShowExitButton();  // a job that ended or was stopped leaves "Выход"
      break;
    case TJobOutcome::NotStarted:
      // With Back and Next hidden, only Exit remains: a job that never started does not lead to
      // the finish page.
      HideNavigation();
      ShowExitButton();
      break;
    case TJobOutcome::Failed:
      break;  // Next leads to the finish page, which says how it went
  }
  // Whatever the job did, it has ended: Cancel closes the window from now on.
  FJobRunning = false;
}

// The finish page always leaves Exit as the only button; Label11's wording depends on SetupMode
// and `failed`.
void TfrmKVRSetup::ShowFinishPage(bool failed) {
  ShowPage(TPage::Sheet8);
  PriorButton.Visible = false;
  NextButton.Visible = false;
  ShowExitButton();
  switch (FGlobals->SetupMode) {
    case smInstall:
      Label11.Caption = failed ? "Установка программы «KVR~Reports» не выполнена"
                               : "Программа установила комплекс «KVR~Reports» на Вашем компьютере";
      break;
    // An update over the Internet ends with the same words as one from a file.
    case smUpdateFromFile:
    case smUpdateFromInet:
      Label11.Caption = failed ? "Обновление программы «KVR~Reports» не выполнено"
                               : "Программа обновила комплекс «KVR~Reports» на Вашем компьютере";
      break;
    case smUninstall:
      Label11.Caption = failed ? "Удаление программы «KVR~Reports» не выполнено"
                               : "Программа «KVR~Reports» удалена из Вашего компьютера";
      break;
    default:
      Label11.Caption.clear();
      break;
  }
  Changed();
}

void TfrmKVRSetup::ShowExitButton() {
  // Cancel becomes the Exit button and takes over the default role from Next.
  CancelButton.Caption = kExitCaption;
  CancelButton.Default = true;
  NextButton.Default = false;
  Changed();
}

void TfrmKVRSetup::HideNavigation() {
  PriorButton.Visible = false;
  NextButton.Visible = false;
  Changed();
}

}  // namespace kvr
