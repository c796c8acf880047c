#include "engine/PackageJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "engine/CheckPassHook.h"
#include "engine/JobFlow.h"
#include "engine/SetupScript.h"
#include "packages/ZNPPack.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Library.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

constexpr const char* kInstallHeader = "Установка программы «KVR~Reports»";
constexpr const char* kNoInstallData = "Нет данных для установки программы !";
constexpr const char* kInstallDone = "Установка программы завершена !";
constexpr const char* kInstallCancelled = "Установка программы прервана !";
constexpr const char* kFolderBlocked = "Заблокирован доступ к папке : ";
constexpr const char* kDescriptionName = "kvrdatabase.dbs";

// A failure the job itself raises; its text becomes the protocol's last line.
class EJobFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string DateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

// Creates `folder` with its missing parents and records every level it made, from the top
// down, so that the uninstall job (and the rollback of a failed install) takes away the
// folders this install created once they are empty, deepest first.
void CreateFolderRecorded(TJobHost& host, const std::string& folder) {
  std::vector<std::string> missing;
  for (std::string level = WithDelimiter(folder); !level.empty() && level != "/";
       level = ParentFolder(level)) {
    if (DirectoryExists(level)) break;
    missing.push_back(level);
  }
  ForceDirectories(folder);  // a failure shows as a blocked folder next
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (DirectoryExists(*it)) host.AddUninstallItem(ptGroupFolder, 0, *it, "");
}

// What one run of the job gathers for its finishing steps.
struct TInstallRun {
  std::vector<std::string> NewTables;
  std::string DescriptionPath;
  std::string DataFolder;
};

void InstallPackage(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                    TInstallRun& run) {
  const int32_t type = package.PackageType();
  std::string folder;
  switch (type) {
    case ptSetupProgram:
    case ptMainProgram:
    case ptProgram:
    case ptPatchLibrary:
      folder = WithDelimiter(host.AppDir());
      break;
    case ptTable:
    case ptStructure:
      folder = WithDelimiter(host.DataDir());
      break;
    default:
      break;
  }

  if (folder.empty()) {
    if (type == ptScript1 || type == ptScript2) {
      auto script = package.GetStream();
      if (script) RunSetupScript(host, script.get());
    }
    return;
  }

  if (!DirectoryExists(folder)) CreateFolderRecorded(host, folder);
  if (!IsFolderWritable(folder)) {
    if (type == ptProgram) {
      host.AddProtocolLine(kFolderBlocked + folder);
      return;
    }
    throw EJobFailure(kFolderBlocked + folder);
  }

  const std::string name = package.Name();
  host.AddProtocolLine("Копируем файл : " + folder + name);
  if (!IsPlainFileName(name)) {
    // A name that is not a plain file name would place the file outside the folder.
    host.AddProtocolLine("Недопустимое имя файла в пакете : «" + name + "»");
    ++packages.ErrorCount;
    return;
  }
  const std::string path = folder + name;
  RemoveUnfinishedCopies(folder, name);
  // A file is recorded only when it was written: a package that could not be read
  // leaves an earlier file of that name alone, also in the rollback.
  if (!package.SaveToFile(path)) return;
  if (type == ptTable && FileExists(path)) {
    run.DataFolder = folder;
    run.NewTables.push_back(path);
  }
  if (type == ptStructure) run.DescriptionPath = path;
  if (packages.ErrorCount == 0) host.AddProtocolLine(kProtocolOk, true);
  host.AddUninstallItem(ptFile, 0, folder, name);
}

void FinishInstall(TJobHost& host, const TInstallRun& run) {
  if (!run.NewTables.empty()) {
    const std::string description = run.DescriptionPath.empty()
                                        ? WithDelimiter(run.DataFolder) + kDescriptionName
                                        : run.DescriptionPath;
    RunCheckDatabaseTables(host, run.NewTables, description);
  }
  // An install never runs a patch library; one that a type-70 package brought into the
  // registered program folder is removed again (its uninstall item stays).
  const std::string root = ReadProductPath(ProductRootValue);
  if (!root.empty()) {
    const std::string patch = WithDelimiter(root) + std::string(PatchLibraryName);
    if (FileExists(patch)) ::unlink(patch.c_str());
  }
}

}  // namespace

std::string PackageReadErrorText(uint8_t setupMode) {
  switch (setupMode) {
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

bool IsFolderWritable(const std::string& folder) {
  try {
    const std::string path = WithDelimiter(folder) + "rovivorevu.chk";
    // Never through a link someone left under the probe's name.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = Utf8ToAnsi("«KVR~Reports» " + DateTimeText());
    bool written = true;
    size_t done = 0;
    while (written && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        written = false;
      else
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) written = false;
    const bool deleted = ::unlink(path.c_str()) == 0;
    return written && deleted;
  } catch (...) {
    return false;
  }
}

TJobOutcome RunInstallPackageJob(TJobHost& host, const std::string& packageFile) {
  const uint8_t mode = host.Globals().SetupMode;
  host.SetBusyCursor(true);
  host.AddProtocolLine(kInstallHeader);
  host.AddProtocolLine(kProtocolSeparator);
  const size_t headerLines = host.ProtocolLineCount();

  TJobOutcome outcome = TJobOutcome::Failed;
  try {
    TZNPPackages packages;
    packages.LoadFromFile(packageFile);
    if (packages.ErrorCount != 0) throw EJobFailure(PackageReadErrorText(mode));

    TInstallRun run;
    const int count = packages.Count();
    for (int i = 0; i < count; ++i) {
      if (!JobMayGoOn(host)) {
        packages.Abort();
        break;
      }
      packages.NeedNext(i + 1 < count ? packages.Items(i + 1) : nullptr);
      InstallPackage(host, packages, *packages.Items(i), run);
      if (packages.ErrorCount != 0) throw EJobFailure(PackageReadErrorText(mode));
    }

    FinishInstall(host, run);
    host.AddProtocolLine(kProtocolSeparator);
    if (host.JobRunning()) {
      host.AddProtocolLine(host.ProtocolLineCount() == headerLines ? kNoInstallData : kInstallDone);
    } else {
      host.AddProtocolLine(kInstallCancelled);
    }
    outcome = host.JobRunning() ? TJobOutcome::Finished : TJobOutcome::Cancelled;
    // Files that were in use went elsewhere; the copier puts them in place after the
    // wizard has closed. A failed job drops them.
    if (outcome == TJobOutcome::Finished)
      for (const TPendingReplacement& entry : packages.PendingReplacements())
        host.AddPendingReplacement(entry.Line(), 0);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    host.AddProtocolLine(text.empty()
                             ? std::string(mode == smInstall ? "При установке" : "При обновлении") +
                                   " программы возникла непредвиденная ошибка."
                             : text);
    outcome = TJobOutcome::Failed;
  } catch (...) {
    host.AddProtocolLine(std::string(mode == smInstall ? "При установке" : "При обновлении") +
                         " программы возникла непредвиденная ошибка.");
    outcome = TJobOutcome::Failed;
  }
  host.ShowProgress(false);
  host.SetBusyCursor(false);
  return outcome;
}

}  // namespace kvr
