#include "engine/UpdateJob.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "engine/CheckPassHook.h"
#include "engine/InternetUpdate.h"
#include "engine/JobFlow.h"
#include "engine/PackageJob.h"
#include "engine/PatchHook.h"
#include "engine/UpdateRules.h"
#include "packages/ZNPPack.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Library.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

constexpr const char* kUpdateHeader = "Обновление программы «KVR~Reports»";
constexpr const char* kNoUpdateData = "Новые пакеты данных для обновления отстутствуют !";
constexpr const char* kUpdateDone = "Обновление программы завершено !";
constexpr const char* kUpdateCancelled = "Обновление программы прервано !";
constexpr const char* kDescriptionName = "kvrdatabase.dbs";
// Its first letter is the Latin capital O, as the protocol has always written it.
constexpr const char* kProtocolError = "...Oшибка";

class EUpdateJobFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lower-case names of the files of `folder` matching `mask`, sorted.
std::vector<std::string> LowerCaseNames(const std::string& folder, const char* mask) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  for (const std::string& name : ListFiles(folder, mask, false))
    names.push_back(AnsiLowerCase(name));
  std::sort(names.begin(), names.end());
  return names;
}

void CheckTables(TJobHost& host, const TUpdateRun& run) {
  const std::string description = run.DescriptionPath.empty()
                                      ? WithDelimiter(run.DataFolder) + kDescriptionName
                                      : run.DescriptionPath;
  if (!run.NewTables.empty()) RunCheckDatabaseTables(host, run.NewTables, description);
  if (!run.ExistingTables.empty()) RunCheckDatabaseTables(host, run.ExistingTables, description);
}

// Runs the patch library the update wrote, and deletes it in every case.
void RunPatchLibrary(TJobHost& host, const TUpdateRun& run) {
  if (run.RootFolder.empty()) return;
  const std::string path = run.RootFolder + std::string(PatchLibraryName);
  if (!FileExists(path)) return;
  if (!run.PatchLibraryCopied) {
    ::unlink(path.c_str());
    return;
  }
  host.AddProtocolLine("Выполняем файл: " + path);
  const int outcome =
      RunDatabasePatch(run.RootFolder, run.DataFolder, PatchBuildNumber(run.InstalledBuild),
                       PatchBuildNumber(run.PackageBuild));
  host.AddProtocolLine(outcome == poPatchDone ? kProtocolOk : kProtocolError, true);
  host.AddProtocolLine("Удаляем файл: " + path);
  host.AddProtocolLine(::unlink(path.c_str()) == 0 ? kProtocolOk : kProtocolError, true);
  host.AddProtocolLine(kProtocolSeparator);
}

// The read error of the setup mode; over the Internet the list's own reason (a refused
// certificate, a status, a dropped connection) follows on a line of its own.
[[noreturn]] void FailOnReadError(TJobHost& host, const TZNPPackages& packages, uint8_t mode) {
  if (mode == smUpdateFromInet && !packages.LastError().empty()) {
    host.AddProtocolLine(PackageReadErrorText(mode));
    throw EUpdateJobFailure(packages.LastError());
  }
  throw EUpdateJobFailure(PackageReadErrorText(mode));
}

// The update pack of a finished update over the Internet: the kept packages into the
// registered backup folder, or the temporary folder when that cannot be written. A pack
// that cannot be written is told in the protocol; the update itself stays done.
void SaveUpdatePack(TJobHost& host, TZNPPackages& packages) {
  std::string folder = ReadProductPath(ProductBackupValue);
  if (!folder.empty()) {
    ForceDirectories(folder);
    if (!IsFolderWritable(folder)) folder.clear();
  }
  try {
    packages.SaveKeptPackages(folder);
  } catch (const std::exception& e) {
    host.AddProtocolLine(e.what());
  }
}

}  // namespace

TJobOutcome RunUpdatePackageJob(TJobHost& host, const std::string& packageFile,
                                TUpdateRun* gathered) {
  const uint8_t mode = host.Globals().SetupMode;
  TUpdateRun run;
  run.RootFolder = WithDelimiter(ReadProductPath(ProductRootValue));
  run.DataRoot = WithDelimiter(ReadProductPath(ProductDataValue));
  run.SaveUpdPack = host.UpdateOptions().SaveUpdPack;
  // The database as it was before the update; not refreshed while the job runs.
  run.ExistingDataFiles = LowerCaseNames(run.DataRoot, "*.dat");
  run.ExistingBlobFiles = LowerCaseNames(run.DataRoot, "*.blb");

  host.SetBusyCursor(true);
  host.AddProtocolLine(kUpdateHeader);
  host.AddProtocolLine(kProtocolSeparator);
  const size_t headerLines = host.ProtocolLineCount();

  TJobOutcome outcome = TJobOutcome::Failed;
  TZNPPackages packages;
  try {
    if (mode == smUpdateFromInet) {
      host.ShowProgress(true);
      PrepareInternetUpdate(packages, host);
      packages.OpenURL();
    } else {
      packages.LoadFromFile(packageFile);
    }
    if (packages.ErrorCount != 0) FailOnReadError(host, packages, mode);

    const int count = packages.Count();
    for (int i = 0; i < count; ++i) {
      if (!JobMayGoOn(host)) {
        packages.Abort();
        break;
      }
      ApplyUpdatePackage(host, packages, *packages.Items(i), run);
      if (packages.ErrorCount != 0) FailOnReadError(host, packages, mode);
    }

    CheckTables(host, run);
    RunPatchLibrary(host, run);
    host.AddProtocolLine(kProtocolSeparator);
    if (host.JobRunning()) {
      host.AddProtocolLine(host.ProtocolLineCount() == headerLines ? kNoUpdateData : kUpdateDone);
    } else {
      host.AddProtocolLine(kUpdateCancelled);
    }
    outcome = host.JobRunning() ? TJobOutcome::Finished : TJobOutcome::Cancelled;
    // Files that were in use went elsewhere; the copier puts them in place after the
    // wizard has closed. A failed or cancelled job drops them.
    if (outcome == TJobOutcome::Finished)
      for (const TPendingReplacement& entry : packages.PendingReplacements())
        host.AddPendingReplacement(entry.Line(), 0);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    host.AddProtocolLine(text.empty() ? "При обновлении программы возникла непредвиденная ошибка."
                                      : text);
    outcome = TJobOutcome::Failed;
  } catch (...) {
    host.AddProtocolLine("При обновлении программы возникла непредвиденная ошибка.");
    outcome = TJobOutcome::Failed;
  }
  host.ShowProgress(false);
  if (outcome == TJobOutcome::Finished && mode == smUpdateFromInet && run.SaveUpdPack)
    SaveUpdatePack(host, packages);
  host.SetBusyCursor(false);
  if (gathered != nullptr) *gathered = run;
  return outcome;
}

}  // namespace kvr
