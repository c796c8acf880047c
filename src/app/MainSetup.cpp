#include "app/MainSetup.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"
#include "platform/VersionInfo.h"

#ifndef KVR_BUILTIN_UPDATE_URL
#define KVR_BUILTIN_UPDATE_URL "https://download.orvek.example/download/data/rovivorevu/"
#endif

namespace kvr {

namespace {

const char* const kSettingsSubKey = "\\Setup";
const int32_t kInstallSpace = 45000000;

std::string WithDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

// Delphi's Format("%d") for the space lines.
std::string Decimal(int64_t value) {
  return std::to_string(value);
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// Halves to the even neighbour, as the wizard's Round does.
int64_t DivideRoundHalfEven(int64_t numerator, int64_t denominator) {
  int64_t q = numerator / denominator;
  const int64_t r = numerator % denominator;
  if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

std::string GetJobErrorText(uint8_t mode) {
  switch (mode) {
    case smInstall:
      return "Ошибка чтения данных для установки программы";
    case smUpdateFromFile:
      return "Ошибка чтения данных для обновления программы";
    case smUpdateFromInet:
      return "Ошибка получения данных для обновления по Интернет";
    default:
      return "";
  }
}

int64_t RoundToMegabytes(int64_t bytes) {
  if (bytes <= 0) return 0;
  return DivideRoundHalfEven(bytes, 1048576);
}

int64_t EstimateUpdateSpace(int64_t size) {
  if (size <= 0) return 0;
  // size × 165 / 100 in whole numbers, so that the estimate is exact; far beyond any real
  // file the product would not fit, and the double is exact enough there.
  if (size > INT64_MAX / 165) return static_cast<int64_t>(static_cast<double>(size) * 1.65);
  return DivideRoundHalfEven(size * 165, 100);
}

std::string BuiltInUpdateURL() {
  std::string overrideUrl = UpdateUrlOverride();
  return overrideUrl.empty() ? std::string(KVR_BUILTIN_UPDATE_URL) : overrideUrl;
}

const char* PageName(TPage page) {
  switch (page) {
    case TPage::Sheet1:
      return "Sheet1";
    case TPage::Sheet2:
      return "Sheet2";
    case TPage::Sheet3:
      return "Sheet3";
    case TPage::Sheet4:
      return "Sheet4";
    case TPage::Sheet6:
      return "Sheet6";
    case TPage::Sheet7:
      return "Sheet7";
    case TPage::Sheet8:
      return "Sheet8";
    case TPage::None:
      break;
  }
  return "";
}

// ---- construction ------------------------------------------------------------------------

TfrmKVRSetup::TfrmKVRSetup(const TWizardContext& context)
    : FGlobals(context.Globals),
      FUi(context.Ui),
      FJobs(context.Jobs),
      FPasswords(context.Passwords),
      FFreeDiskSpace(context.FreeDiskSpace) {
  if (!FFreeDiskSpace) FFreeDiskSpace = [](const std::string& p) { return GetFreeDiskSpace(p); };
  InitControls();
  FormCreate();
}

TfrmKVRSetup::~TfrmKVRSetup() {
  if (!FDestroyed) FormDestroy();
}

void TfrmKVRSetup::InitControls() {
  auto init = [](TControl& c, const char* name, TPage page, const char* caption = "") {
    c.Name = name;
    c.Page = page;
    c.Caption = caption;
  };
  using enum TPage;
  init(PriorButton, "PriorButton", None, "< Назад");
  PriorButton.Visible = false;
  init(NextButton, "NextButton", None, "Далее >");
  NextButton.Default = true;
  init(CancelButton, "CancelButton", None, "Отмена");

  init(Label1, "Label1", Sheet1, "ВАС ПРИВЕТСТВУЕТ МАСТЕР УСТАНОВКИ");
  init(Label2, "Label2", Sheet1);
  init(Label3, "Label3", Sheet1,
       "Рекомендуется закрыть все прочие приложения перед тем, как продолжить");
  init(Label4, "Label4", Sheet1,
       "Нажмите «Далее», чтобы продолжить, или «Отмена», чтобы выйти из программы установки");

  init(Label5, "Label5", Sheet2, "Выбор варианта работы мастера установки");
  init(Label23, "Label23", Sheet2, "Выберите один из вариантов работы мастера и нажмите «Далее».");
  init(RadioInstall, "RadioInstall", Sheet2);
  init(RadioUpdate, "RadioUpdate", Sheet2);
  init(RadioUninstall, "RadioUninstall", Sheet2);

  init(Label6, "Label6", Sheet3);
  init(Label14, "Label14", Sheet3);
  init(PathEdit, "PathEdit", Sheet3);
  init(BrowseButton, "BrowseButton", Sheet3, "Обзор ...");
  init(Label34, "Label34", Sheet3);
  init(DataPathEdit, "DataPathEdit", Sheet3);
  init(DataBrowseButton, "DataBrowseButton", Sheet3, "Обзор ...");
  init(Label20, "Label20", Sheet3, "Если Вы хотите выбрать другую папку, нажмите «Обзор».");
  init(cbMakeLinksOnDesktop, "cbMakeLinksOnDesktop", Sheet3,
       "Создать ярлык программы на рабочем столе");
  cbMakeLinksOnDesktop.Checked = true;
  init(Label21, "Label21", Sheet3);
  init(Label22, "Label22", Sheet3);

  init(Label7, "Label7", Sheet4);
  init(rbUpdateFromFile, "rbUpdateFromFile", Sheet4);
  init(UpdateEdit, "UpdateEdit", Sheet4);
  init(UpdateButton, "UpdateButton", Sheet4, "Обзор ...");
  init(Label28, "Label28", Sheet4, "Если Вы хотите выбрать другой файл, нажмите «Обзор».");
  init(rbUpdateFromInet, "rbUpdateFromInet", Sheet4, "Программа будет обновлена через интернет:");
  init(cbUpdUseProxy, "cbUpdUseProxy", Sheet4, "Использовать прокси-сервер");
  init(lblProxyAddr, "lblProxyAddr", Sheet4, "Адрес сервера");
  init(edProxyAddr, "edProxyAddr", Sheet4);
  init(lblProxyPort, "lblProxyPort", Sheet4, "Порт сервера");
  init(edProxyPort, "edProxyPort", Sheet4);
  edProxyPort.DigitsOnly = true;
  init(cxLabel1, "cxLabel1", Sheet4, "Пользователь");
  init(edUserName, "edUserName", Sheet4);
  init(cxLabel2, "cxLabel2", Sheet4, "Пароль");
  init(edUserPassword, "edUserPassword", Sheet4);
  edUserPassword.PasswordChar = '*';
  init(cbUpdKeepAlive, "cbUpdKeepAlive", Sheet4, "Поддерживать подключение при задержках");
  init(cbSaveUpdPack, "cbSaveUpdPack", Sheet4, "Сохранять пакеты обновлений в файл");
  init(lblUpdateURL, "lblUpdateURL", Sheet4, "Интернет-адрес для обновления");
  lblUpdateURL.Visible = false;
  init(edUpdateURL, "edUpdateURL", Sheet4);
  edUpdateURL.Visible = false;
  edUpdateURL.ReadOnly = true;

  init(Label8, "Label8", Sheet6, "Подтверждение перед началом выполнения задания");
  AcceptMemo.Name = "AcceptMemo";
  AcceptMemo.Page = Sheet6;

  init(Label9, "Label9", Sheet7, "Ход выполнения задания");
  init(Label26, "Label26", Sheet7);
  ProtocolMemo.Name = "ProtocolMemo";
  ProtocolMemo.Page = Sheet7;
  init(ProgressLabel, "ProgressLabel", Sheet7);
  ProgressLabel.Visible = false;
  SetupProgress.Name = "SetupProgress";
  SetupProgress.Page = Sheet7;
  SetupProgress.Visible = false;

  init(Label10, "Label10", Sheet8, "ЗАВЕРШЕНИЕ РАБОТЫ МАСТЕРА УСТАНОВКИ");
  init(Label11, "Label11", Sheet8);
  init(Label12, "Label12", Sheet8, "Для завершения работы программы нажмите «Выход»");
  init(Label13, "Label13", Sheet8);

  init(Label15, "Label15", Sheet2);
  init(Label16, "Label16", Sheet3);
  init(Label17, "Label17", Sheet4);
  init(Label18, "Label18", Sheet6);
  init(Label19, "Label19", Sheet7);
}

std::vector<TControl*> TfrmKVRSetup::Controls() {
  return {&PriorButton,      &NextButton,       &CancelButton,
          &Label1,           &Label2,           &Label3,
          &Label4,           &Label5,           &Label23,
          &RadioInstall,     &RadioUpdate,      &RadioUninstall,
          &Label6,           &Label14,          &PathEdit,
          &BrowseButton,     &Label34,          &DataPathEdit,
          &DataBrowseButton, &Label20,          &cbMakeLinksOnDesktop,
          &Label21,          &Label22,          &Label7,
          &rbUpdateFromFile, &UpdateEdit,       &UpdateButton,
          &Label28,          &rbUpdateFromInet, &cbUpdUseProxy,
          &lblProxyAddr,     &edProxyAddr,      &lblProxyPort,
          &edProxyPort,      &cxLabel1,         &edUserName,
          &cxLabel2,         &edUserPassword,   &cbUpdKeepAlive,
          &cbSaveUpdPack,    &lblUpdateURL,     &edUpdateURL,
          &Label8,           &Label9,           &Label26,
          &ProgressLabel,    &Label10,          &Label11,
          &Label12,          &Label13,          &Label15,
          &Label16,          &Label17,          &Label18,
          &Label19};
}

TControl* TfrmKVRSetup::FindControl(const std::string& name) {
  for (TControl* c : Controls())
    if (c->Name == name) return c;
  return nullptr;
}

// ---- helpers -------------------------------------------------------------------------------

void TfrmKVRSetup::Changed() {
  if (FUi) FUi->StateChanged();
}

void TfrmKVRSetup::ShowPage(TPage page) {
  ActivePage = page;
  Changed();
}

TMsgResult TfrmKVRSetup::Ask(const std::string& text) {
  return FUi->MessageBox({kAttention, text, TMsgIcon::Question, TMsgButtons::YesNo, true});
}

void TfrmKVRSetup::Refuse(const std::string& text) {
  FUi->MessageBox({kAttention, text, TMsgIcon::Error, TMsgButtons::Ok, true});
}

std::string TfrmKVRSetup::ProgramFolder() const {
  const std::string& file = FGlobals->ProgramFile;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

void TfrmKVRSetup::SetEditText(TControl& edit, const std::string& text) {
  edit.Text = text;
  if (&edit == &PathEdit) {
    PathEditChange();
  } else if (&edit == &DataPathEdit) {
    DataPathEditPropertiesChange();
  } else if (&edit == &UpdateEdit) {
    UpdateEditChange();
  }
  Changed();
}

void TfrmKVRSetup::SetChecked(TControl& button, bool checked) {
  const bool wasChecked = button.Checked;
  button.Checked = checked;
  const bool isRadio = &button == &rbUpdateFromFile || &button == &rbUpdateFromInet ||
                       &button == &RadioInstall || &button == &RadioUpdate ||
                       &button == &RadioUninstall;
  if (isRadio && checked) {
    // Radio buttons of one panel exclude each other.
    TControl* group[3] = {};
    if (&button == &rbUpdateFromFile || &button == &rbUpdateFromInet) {
      group[0] = &rbUpdateFromFile;
      group[1] = &rbUpdateFromInet;
    } else {
      group[0] = &RadioInstall;
      group[1] = &RadioUpdate;
      group[2] = &RadioUninstall;
    }
    for (TControl* other : group)
      if (other && other != &button) other->Checked = false;
  }
  // A radio button reports a click when it becomes checked, a check box on every change.
  const bool clicked = isRadio ? (checked && !wasChecked) : (checked != wasChecked);
  if (clicked &&
      (&button == &rbUpdateFromFile || &button == &rbUpdateFromInet || &button == &cbUpdUseProxy))
    UpdateFromClick();
  Changed();
}

// ---- front-end entry points ----------------------------------------------------------------

bool TfrmKVRSetup::Click(const std::string& name) {
  TControl* c = FindControl(name);
  if (!c || !c->Visible || !c->Enabled) return false;
  if (c->Page != TPage::None && c->Page != ActivePage) return false;
  if (c == &NextButton) {
    NextButtonClick();
  } else if (c == &PriorButton) {
    PriorButtonClick();
  } else if (c == &CancelButton) {
    CancelButtonClick();
  } else if (c == &BrowseButton || c == &DataBrowseButton) {
    BrowseButtonClick(*c);
  } else if (c == &UpdateButton) {
    UpdateButtonClick();
  } else if (c == &RadioInstall || c == &RadioUpdate || c == &RadioUninstall ||
             c == &rbUpdateFromFile || c == &rbUpdateFromInet) {
    SetChecked(*c, true);
  } else if (c == &cbMakeLinksOnDesktop || c == &cbUpdUseProxy || c == &cbUpdKeepAlive ||
             c == &cbSaveUpdPack) {
    SetChecked(*c, !c->Checked);
  } else {
    return false;  // labels and edits take no clicks
  }
  return true;
}

bool TfrmKVRSetup::EnterText(const std::string& name, const std::string& text) {
  TControl* c = FindControl(name);
  const bool isEdit = c == &PathEdit || c == &DataPathEdit || c == &UpdateEdit ||
                      c == &edProxyAddr || c == &edProxyPort || c == &edUserName ||
                      c == &edUserPassword;
  if (!isEdit || !c->Visible || !c->Enabled || c->ReadOnly) return false;
  if (c->Page != ActivePage) return false;
  if (c->DigitsOnly && text.find_first_not_of("0123456789") != std::string::npos) return false;
  SetEditText(*c, text);
  return true;
}

void TfrmKVRSetup::LeaveEdit(const std::string& name) {
  if (name == PathEdit.Name) {
    PathEditPropertiesValidate();
  } else if (name == DataPathEdit.Name) {
    DataPathEditPropertiesValidate(DataPathEdit.Text);
  }
  Changed();
}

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

// ---- form events -----------------------------------------------------------------------------

void TfrmKVRSetup::FormCreate() {
  FCreated = true;
  FLoading = true;
  Caption = kApplicationTitle;

  FProductKey = std::string(ProductRegistryKey);
  FGroupFolderName = "Orvek/ROVIvorevu";

  FJobFinished = false;
  FJobRunning = false;
  FCancelAsking = false;
  ActivePage = TPage::Sheet1;

  FSetupVersion = GetFileVersionText(FileVersionSubBlock);
  const std::string& file = FGlobals->ProgramFile;
  const std::string fileName =
      file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  const std::string status =
      " " + fileName + " (версия: " + FSetupVersion + ")" + std::string(kMakerCopyright);
  for (TControl* c : {&Label15, &Label16, &Label17, &Label18, &Label19, &Label13})
    c->Caption = status;
  Label26.Caption.clear();

  FUninstallItems.clear();
  FPendingReplacements.clear();
  FInstallSpace = kInstallSpace;
  FUpdateSpace = 0;

  // Without machine rights the product goes below the user's home folder.
  const std::string base = HasMachineRights ? std::string("/opt/") : WithDelimiter(HomeFolder());
  const std::string defaultDir =
      DirectoryExists(base) ? WithDelimiter(base + FGroupFolderName) : std::string("/");
  FAppDir = defaultDir;
  FUserDir = defaultDir;
  FDataDir = FUserDir + "DATA/";
  FBackupDir = FUserDir + "BACKUP/";
  FUpdateDir = FUserDir + "UPDATES/";

  LoadSettings();

  SetEditText(PathEdit, FAppDir);
  FUserDir = ParentFolder(FDataDir);
  SetEditText(DataPathEdit, FUserDir);
  ShowDiskSpace(FAppDir, true);

  Label2.Caption =
      "Сейчас будет произведена установка, обновление или удаление программы «KVR~Reports» на "
      "Вашем компьютере";
  RadioInstall.Caption = Label6.Caption = "Установка программы «KVR~Reports»";
  RadioUpdate.Caption = Label7.Caption = "Обновление программы «KVR~Reports»";
  RadioUninstall.Caption = "Удаление программы «KVR~Reports»";
  Label14.Caption = "Программа «KVR~Reports» будет установлена в папку:";
  Label34.Caption = "Файлы пользователя «KVR~Reports» будут установлены в:";
  rbUpdateFromFile.Caption = "Программа «KVR~Reports» будет обновлена из файла:";
  ProgressLabel.Caption.clear();

  NextButton.Enabled = true;
  FLoading = false;
  Changed();
}

void TfrmKVRSetup::FormClose() {
  if (FGlobals->SetupMode != smUninstall) SaveSettings();
}

void TfrmKVRSetup::FormDestroy() {
  FDestroyed = true;
  RunPendingReplacements();
  ClearUninstallItems();
}

void TfrmKVRSetup::RunPendingReplacements() {
  for (const TTaggedLine& line : FPendingReplacements) {
    if (line.Tag == 0) {
      const size_t at = line.Text.find("@@");
      if (at == std::string::npos) continue;
      const std::string target = line.Text.substr(0, at);
      const std::string source = line.Text.substr(at + 2);
      if (FileExists(source) && FileExists(target)) FJobs->StartCopier(source, target);
    } else if (line.Tag == 1) {
      FJobs->StartCopier(line.Text, "");
    }
  }
  FPendingReplacements.clear();
  // The wizard leaves with the product it removed, and only then: a run in the uninstall
  // task that was cancelled before the job, or whose record was missing, keeps the wizard,
  // so the installed product does not lose its own setup program.
  if (FGlobals->SetupMode == smUninstall && FJobFinished)
    FJobs->StartCopier(FGlobals->ProgramFile, "");
}

// ---- page flow --------------------------------------------------------------------------------

void TfrmKVRSetup::NextButtonClick() {
  TSetupGlobals& g = *FGlobals;
  switch (ActivePage) {
    case TPage::Sheet1:
      if (g.SetupMode != smNothing) {
        RadioInstall.Checked = g.SetupMode == smInstall;
        RadioUpdate.Checked = g.SetupMode == smUpdateFromFile || g.SetupMode == smUpdateFromInet;
        RadioUninstall.Checked = g.SetupMode == smUninstall;
      }
      if (g.SetupMode == smUpdateFromFile) SetEditText(UpdateEdit, g.UpdateFileName);
      ShowPage(TPage::Sheet2);
      break;
    case TPage::Sheet2:
      if (RadioInstall.Checked) {
        g.SetupMode = smInstall;
        ShowPage(TPage::Sheet3);
        PriorButton.Visible = true;
      } else if (RadioUpdate.Checked) {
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
      CheckTaskPage();
      break;
    case TPage::Sheet6:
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
      ShowFinishPage(!FJobFinished);
      break;
    case TPage::Sheet8:
    case TPage::None:
      break;
  }
  Changed();
}

void TfrmKVRSetup::PriorButtonClick() {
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
  if (!FJobRunning) {
    Close();
    return;
  }
  if (FCancelAsking) return;  // the question is open already
  FCancelAsking = true;
  Changed();
  FUi->ProcessMessages();
  if (Ask("Вы действительно желаете прервать выполнение задания ?") == TMsgResult::Yes) {
    ShowExitButton();
    FJobRunning = false;
  }
  FCancelAsking = false;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::CheckTaskPage() {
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
      Refuse(
          "Не выбран способ обновления программы.\r\n"
          "Обновление программы «KVR~Reports» невозможно !");
      return;
  }
  ShowConfirmation();
}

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

bool TfrmKVRSetup::IsProductInstalled() {
  for (TRegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::string folder;
    {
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

void TfrmKVRSetup::RunJob() {
  TSetupGlobals& g = *FGlobals;
  PriorButton.Visible = false;
  NextButton.Visible = true;
  ProtocolMemo.Lines.clear();
  ShowPage(TPage::Sheet7);
  FJobRunning = true;
  NextButton.Enabled = false;
  FInRunJob = true;
  Changed();

  const std::string programFolder = ProgramFolder();
  try {
    switch (g.SetupMode) {
      case smNothing:
        ShowFinishPage(false);
        break;
      case smInstall:
        Label26.Caption = "Протокол установки программы «KVR~Reports»";
        FUi->ProcessMessages();
        ClearUninstallItems();
        FJobFinished =
            FJobs->RunPackageJob(*this, programFolder + kInstallPackageName, /*isInstall=*/true);
        if (FJobFinished) {
          FJobs->WriteUninstallRecord(*this);
        } else {
          FJobs->RunUninstallJob(*this);
          // The rollback reports its own end as finished; the installation still failed.
          FJobFinished = false;
        }
        break;
      case smUpdateFromFile:
      case smUpdateFromInet:
        Label26.Caption = "Протокол обновления программы «KVR~Reports»:";
        FUi->ProcessMessages();
        ClearUninstallItems();
        FJobFinished = FJobs->RunPackageJob(*this, g.UpdateFileName, /*isInstall=*/false);
        break;
      case smUninstall: {
        Label26.Caption = "Протокол удаления программы «KVR~Reports»:";
        FUi->ProcessMessages();
        ClearUninstallItems();
        const std::string record =
            std::filesystem::path(g.ProgramFile).filename().replace_extension(".uninst").string();
        FJobs->ReadUninstallRecord(*this, programFolder + record);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    // What escapes a job is shown the way the application shows any error it did not
    // expect; the user still reaches the finish page through Next.
    FUi->MessageBox({kApplicationTitle, e.what(), TMsgIcon::Error, TMsgButtons::Ok, true});
  }
  CancelButton.Default = false;
  NextButton.Default = true;
  NextButton.Enabled = true;
  // Whatever the job did, it has ended: Cancel closes the window from now on.
  FJobRunning = false;
  FInRunJob = false;
  Changed();
  if (FCloseAfterJob) {
    FCloseAfterJob = false;
    Close();
  }
}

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

void TfrmKVRSetup::WaitCancelQuestion() {
  while (FCancelAsking) FUi->WaitForEvents(std::chrono::milliseconds(50));
}

// ---- install-folder and update-source pages ------------------------------------------------

void TfrmKVRSetup::UpdateFromClick() {
  if (FLoading) return;
  const bool fromFile = rbUpdateFromFile.Checked;
  const bool fromInet = rbUpdateFromInet.Checked;
  UpdateEdit.Enabled = UpdateButton.Enabled = fromFile;
  cbUpdUseProxy.Enabled = edUpdateURL.Enabled = cbUpdKeepAlive.Enabled = fromInet;
  const bool proxy = fromInet && cbUpdUseProxy.Checked;
  edProxyAddr.Enabled = edProxyPort.Enabled = edUserName.Enabled = edUserPassword.Enabled = proxy;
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
  if (current.empty()) {
    request.InitialFile = ProgramFolder() + "update.upd";
  } else if (FileExists(current)) {
    request.InitialFile = current;
  }
  const std::optional<std::string> chosen = FUi->OpenFile(request);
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
    FAppDir = WithDelimiter(*chosen);
  } else {
    SetEditText(DataPathEdit, *chosen);
    FUserDir = WithDelimiter(*chosen);
    FDataDir = FUserDir + "DATA/";
    FBackupDir = FUserDir + "BACKUP/";
    FUpdateDir = FUserDir + "UPDATES/";
  }
  Changed();
}

void TfrmKVRSetup::PathEditChange() {
  if (!FCreated) return;
  FAppDir = PathEdit.Text;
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
  FUserDir = DirectoryExists(enteredText) ? enteredText : DataPathEdit.Text;
}

void TfrmKVRSetup::ShowDiskSpace(const std::string& path, bool installPage) {
  if (installPage) {
    Label22.Caption.clear();
    Label21.Caption = "Для установки программы «KVR~Reports» потребуется\r\nоколо " +
                      Decimal(RoundToMegabytes(FInstallSpace)) + " МБ дискового пространства";
    if (!path.empty()) {
      int64_t freeBytes = FFreeDiskSpace(path);
      if (freeBytes < 0) freeBytes = 0;  // an unanswered query counts as nothing free
      Label22.Caption = "Всего на выбранном диске доступно " +
                        Decimal(RoundToMegabytes(freeBytes)) + " МБ дискового пространства";
      Label22.FontColor = FInstallSpace < freeBytes ? TColor::WindowText : TColor::Red;
    }
  } else if (rbUpdateFromFile.Checked && FileExists(path)) {
    FUpdateSpace = EstimateUpdateSpace(FileSize(path));
  } else if (rbUpdateFromInet.Checked) {
    FUpdateSpace = 0;
  }
  Changed();
}

// ---- settings ----------------------------------------------------------------------------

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

// ---- protocol, items, progress ----------------------------------------------------------------

void TfrmKVRSetup::AddProtocolLine(const std::string& text, bool appendToLast) {
  auto& lines = ProtocolMemo.Lines;
  if (appendToLast) {
    if (lines.empty()) {
      lines.push_back(text);
    } else {
      lines.back() += " " + text;
    }
  } else if (lines.empty() || lines.back() != text) {
    lines.push_back(text);
  }
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::ClearProtocol() {
  ProtocolMemo.Lines.clear();
  Changed();
}

void TfrmKVRSetup::AddUninstallItem(uint8_t placeType, int32_t regKeyHandle,
                                    const std::string& nameRoot, const std::string& nameValue) {
  FUninstallItems.emplace_back(placeType, regKeyHandle, nameRoot, nameValue);
}

void TfrmKVRSetup::ClearUninstallItems() {
  while (!FUninstallItems.empty()) FUninstallItems.pop_back();
}

void TfrmKVRSetup::ShowProgress(bool visible) {
  SetupProgress.Visible = visible;
  ProgressLabel.Visible = visible;
  Changed();
}

void TfrmKVRSetup::DoProgressMax(int64_t total) {
  SetupProgress.Position = 0;
  SetupProgress.Max = total;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::DoProgress(int64_t position) {
  SetupProgress.Position = position;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::DoProgressDone() {
  // The full bar stays for half a second; the window keeps answering meanwhile.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(500);
  for (auto now = clock::now(); now < deadline; now = clock::now())
    FUi->WaitForEvents(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                       std::chrono::milliseconds(1));
  SetupProgress.Position = 0;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::DoProgressText(const std::string& text) {
  ProgressLabel.Caption = text;
  Changed();
}

// ---- the rest of the jobs' view ---------------------------------------------------------------

TUpdateOptions TfrmKVRSetup::UpdateOptions() const {
  TUpdateOptions o;
  o.FromFile = rbUpdateFromFile.Checked;
  o.FromInet = rbUpdateFromInet.Checked;
  o.UseProxy = cbUpdUseProxy.Checked;
  o.ProxyAddr = edProxyAddr.Text;
  o.ProxyPort = edProxyPort.Text;
  o.UserName = edUserName.Text;
  o.UserPassword = edUserPassword.Text;
  o.KeepAlive = cbUpdKeepAlive.Checked;
  o.SaveUpdPack = cbSaveUpdPack.Checked;
  o.UpdateURL = edUpdateURL.Text;
  return o;
}

void TfrmKVRSetup::ShowExitButton() {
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

void TfrmKVRSetup::SetBusyCursor(bool busy) {
  FUi->SetBusyCursor(busy);
}

void TfrmKVRSetup::AddPendingReplacement(const std::string& line, int tag) {
  FPendingReplacements.push_back({line, tag});
}

void TfrmKVRSetup::ShowJobMessage(const std::string& text, TMsgIcon icon) {
  FUi->MessageBox({kAttention, text, icon, TMsgButtons::Ok, true});
}

}  // namespace kvr
