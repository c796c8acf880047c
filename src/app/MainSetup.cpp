// The wizard's construction, its form events and the helpers every part of it shares;
// the free functions of the wizard's texts and estimates.
#include "app/MainSetup.h"

#include "app/WizardSupport.h"
#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"
#include "platform/VersionInfo.h"

#ifndef KVR_BUILTIN_UPDATE_URL
// Used only when the build does not define its own address.
#define KVR_BUILTIN_UPDATE_URL "https://download.orvek.example/download/data/rovivorevu/"
#endif

namespace kvr {

using wizard::WithDelimiter;

namespace {

const int32_t kInstallSpace = 45000000;

// Halves to the even neighbour, as the wizard's Round does.
int64_t DivideRoundHalfEven(int64_t numerator, int64_t denominator) {
  // Both operands are positive here, so q is the floor and r the remainder. E.g. 7/2 gives q=3,
  // r=1; 2r equals the divisor and q is odd, so the result is 4. For 5/2, q=2 is even and stays 2.
  int64_t q = numerator / denominator;
  const int64_t r = numerator % denominator;
  if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

std::string GetJobErrorText(uint8_t mode) {
  // Any mode other than the three job modes gets an empty text.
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
  // Zero and negative sizes count as 0 MB, so the division never sees them. E.g. 1572864 bytes is
  // 1.5 MB and rounds to 2; 2621440 bytes is 2.5 MB and rounds to 2.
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
  // A non-empty override from the environment always wins over the compiled address.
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
  // TPage::None yields an empty name.
  return "";
}

// ---- construction ------------------------------------------------------------------------

TfrmKVRSetup::TfrmKVRSetup(const TWizardContext& context)
    : FGlobals(context.Globals),
      FUi(context.Ui),
      FJobs(context.Jobs),
      FPasswords(context.Passwords),
      FFreeDiskSpace(context.FreeDiskSpace) {
  // Without a free-space function in the context, the platform query is used, so FFreeDiskSpace is
  // never empty afterwards.
  if (!FFreeDiskSpace) FFreeDiskSpace = [](const std::string& p) { return GetFreeDiskSpace(p); };
  InitControls();
  FormCreate();
}

TfrmKVRSetup::~TfrmKVRSetup() {
  // FormDestroy sets FDestroyed, so after an explicit FormDestroy the destructor does not run the
  // pending replacements a second time.
  if (!FDestroyed) FormDestroy();
}

// ---- helpers -------------------------------------------------------------------------------

void TfrmKVRSetup::Changed() {
  // With no UI host attached, the notification is simply dropped.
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
  // E.g. "/opt/x/kvrsetup" gives "/opt/x/". A name without a slash gives an empty folder.
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// ---- form events -----------------------------------------------------------------------------

void TfrmKVRSetup::FormCreate() {
  // FCreated lets the edit change handlers react to the SetEditText calls below. FLoading keeps
  // UpdateFromClick inert until the load is done.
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
  // When the base folder does not exist, the root folder "/" is the default.
  const std::string defaultDir =
      DirectoryExists(base) ? WithDelimiter(base + FGroupFolderName) : std::string("/");
  FAppDir = defaultDir;
  FUserDir = defaultDir;
  FDataDir = FUserDir + "DATA/";
  FBackupDir = FUserDir + "BACKUP/";
  FUpdateDir = FUserDir + "UPDATES/";

  // LoadSettings runs after the defaults are set, so anything it stores replaces them before the
  // edits are filled.
  LoadSettings();

  SetEditText(PathEdit, FAppDir);
  // The user folder is taken back from the data folder, so the edit shows the folder that holds
  // DATA/.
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
  // An uninstall run saves no settings.
  if (FGlobals->SetupMode != smUninstall) SaveSettings();
}

void TfrmKVRSetup::FormDestroy() {
  // Marked first, so the destructor skips a second FormDestroy.
  FDestroyed = true;
  RunPendingReplacements();
  ClearUninstallItems();
}

void TfrmKVRSetup::RunPendingReplacements() {
  for (const TTaggedLine& line : FPendingReplacements) {
    if (line.Tag == 0) {
      // Tag 0 lines read "target@@source". E.g. "/opt/a/x.so@@/tmp/x.so" copies /tmp/x.so over
      // /opt/a/x.so. A line without "@@" is skipped, and so is any pair where either file is
      // missing.
      const size_t at = line.Text.find("@@");
      if (at == std::string::npos) continue;
      const std::string target = line.Text.substr(0, at);
      const std::string source = line.Text.substr(at + 2);
      if (FileExists(source) && FileExists(target)) FJobs->StartCopier(source, target);
    } else if (line.Tag == 1) {
      // Tag 1 passes the text with an empty target; lines with any other tag are ignored.
      FJobs->StartCopier(line.Text, "");
    }
  }
  // Emptied so a later call finds nothing to run again.
  FPendingReplacements.clear();
  // The wizard leaves with the product it removed, and only then: a run in the uninstall
  // task that was cancelled before the job, or whose record was missing, keeps the wizard,
  // so the installed product does not lose its own setup program.
  if (FGlobals->SetupMode == smUninstall && FJobFinished)
    FJobs->StartCopier(FGlobals->ProgramFile, "");
}

}  // namespace kvr
