#include "engine/UpdateRules.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "engine/JobFlow.h"
#include "engine/PackageJob.h"
#include "packages/ZNPPack.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Library.h"
#include "platform/VersionInfo.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

// A failure the rules raise; its text becomes the protocol's last line.
class EUpdateFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kCopyLine = "Копируем файл : ";

bool InSortedList(const std::vector<std::string>& list, const std::string& lowerName) {
  return std::binary_search(list.begin(), list.end(), lowerName);
}

void AddOnce(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// The registered folder a package goes to; an update never writes anywhere else, so a
// copy without one is refused.
const std::string& RegisteredFolder(const std::string& folder) {
  if (folder.empty())
    throw EUpdateFailure("Не найдены папки установленной программы «KVR~Reports» !");
  return folder;
}

// Writes the package into `folder` under its name: the protocol line, the file, "...OK"
// when the list had no error, and the package kept for the update pack when asked.
// Returns the path written (empty when the name is refused). `fileName` replaces the
// package's name as the file's name when given.
std::string CopyPackage(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                        const std::string& folder, const TUpdateRun& run,
                        const std::string& fileName = {}) {
  const std::string name = fileName.empty() ? package.Name() : fileName;
  host.AddProtocolLine(kCopyLine + folder + name);
  if (!IsPlainFileName(name)) {
    // A name that is not a plain file name would place the file outside the folder.
    host.AddProtocolLine("Недопустимое имя файла в пакете : «" + name + "»");
    ++packages.ErrorCount;
    return {};
  }
  const std::string path = folder + name;
  RemoveUnfinishedCopies(folder, name);
  package.SaveToFile(path);
  if (packages.ErrorCount == 0) {
    host.AddProtocolLine(kProtocolOk, true);
    if (run.SaveUpdPack) package.SetKeep(true);
  }
  return path;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the pending replacements of the list hold `target` (paths keep their letter
// case).
bool IsPendingTarget(const TZNPPackages& packages, const std::string& target) {
  for (const TPendingReplacement& entry : packages.PendingReplacements())
    if (entry.Target == target) return true;
  return false;
}

void ApplySetupProgram(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                       TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.RootFolder);
  const std::string target = folder + package.Name();
  const auto [build, version] = SplitFileVersion(target);
  if (!IsNewerVersion(version, build, package.Version(), package.Build())) return;
  CopyPackage(host, packages, package, folder, run);
  if (packages.ErrorCount != 0 || !IsPendingTarget(packages, target)) return;

  // The running wizard is the file that was replaced: it went to the temporary folder and
  // the copier puts it in place when the window closes; the update goes on from there.
  const std::string self = FileNameOf(host.Globals().ProgramFile);
  const std::string message =
      "Обновление программы не завершено !\r\nКопия программы установки/обновления " + self +
      " (версия: " + GetFileVersionString(target) +
      ") устарела.\r\nПрограмма установки будет автоматически обновлена при закрытии "
      "приложения.\r\nЧтобы продолжить обновление, необходимо перезапустить программу " +
      self;
  host.AddProtocolLine(kProtocolSeparator);
  host.AddProtocolLine(message);
  host.AddProtocolLine(kProtocolSeparator);
  host.ShowJobMessage(message, TMsgIcon::Error);
  for (const TPendingReplacement& entry : packages.PendingReplacements())
    host.AddPendingReplacement(entry.Line(), 0);
  throw EUpdateFailure(kOutdatedWizardFailure);
}

void ApplyMainProgram(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                      TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.RootFolder);
  const auto [build, version] = SplitFileVersion(folder + package.Name());
  run.InstalledBuild = build;
  if (!IsNewerVersion(version, build, package.Version(), package.Build())) return;
  run.MainProgramUpdated = true;
  CopyPackage(host, packages, package, folder, run);
  if (packages.ErrorCount == 0) run.PackageBuild = package.Build();
}

void ApplyTable(TJobHost& host, TZNPPackages& packages, TZNPPackage& package, TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.DataRoot);
  run.DataFolder = folder;
  const std::string name = package.Name();
  const std::string lower = AnsiLowerCase(name);
  const size_t dot = lower.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : lower.substr(dot);
  if (ext == ".dat") {
    if (!InSortedList(run.ExistingDataFiles, lower)) {
      const std::string path = CopyPackage(host, packages, package, folder, run);
      if (!path.empty() && FileExists(path)) AddOnce(run.NewTables, path);
    } else if (IsPlainFileName(name) && FileExists(folder + name)) {
      // The table is there already: the check pass compares it with the description.
      AddOnce(run.ExistingTables, folder + name);
    }
  } else if (ext == ".blb") {
    const std::string dataName = lower.substr(0, dot) + ".dat";
    if (!InSortedList(run.ExistingBlobFiles, lower) &&
        !InSortedList(run.ExistingDataFiles, dataName))
      CopyPackage(host, packages, package, folder, run);
  }
}

void ApplyProgram(TJobHost& host, TZNPPackages& packages, TZNPPackage& package, TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.RootFolder);
  const std::string name = package.Name();
  if (!run.MainProgramUpdated && IsPlainFileName(name) && FileExists(folder + name)) return;
  CopyPackage(host, packages, package, folder, run);
}

void ApplyPatchLibrary(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                       TUpdateRun& run) {
  if (!SameText(package.Name(), PatchLibraryName)) return;
  const std::string& folder = RegisteredFolder(run.RootFolder);
  // The job runs the library under its own name; file names here tell letter case apart.
  CopyPackage(host, packages, package, folder, run, std::string(PatchLibraryName));
  if (packages.ErrorCount == 0) run.PatchLibraryCopied = true;
}

// Copies a table file aside before it is replaced; a failure is not reported.
void BackUp(const std::string& path, const std::string& backupFolder) {
  std::error_code ec;
  std::filesystem::copy_file(path, backupFolder + FileNameOf(path) + ".bkp",
                             std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

bool IsNewerVersion(const std::string& installedVersion, const std::string& installedBuild,
                    const std::string& packageVersion, const std::string& packageBuild) {
  const int byVersion = installedVersion.compare(packageVersion);
  if (byVersion != 0) return byVersion < 0;
  return installedBuild.compare(packageBuild) < 0;
}

void RewriteRaisedDatasets(TJobHost& host, TZNPPackages& packages,
                           const std::vector<std::string>& datasets,
                           const std::string& backupFolder, TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.DataRoot);
  std::vector<std::string> sorted(datasets);
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& dataset : sorted) {
    const std::string prefix = dataset.substr(0, dataset.find('.'));
    for (TZNPPackage* package : packages.FindByPrefix(prefix)) {
      const std::string name = package->Name();
      host.AddProtocolLine(kCopyLine + folder + name);
      if (!IsPlainFileName(name)) {
        host.AddProtocolLine("Недопустимое имя файла в пакете : «" + name + "»");
        ++packages.ErrorCount;
        return;
      }
      const std::string path = folder + name;
      if (!backupFolder.empty() && FileExists(path)) BackUp(path, backupFolder);
      RemoveUnfinishedCopies(folder, name);
      package->SaveToFile(path);
      if (packages.ErrorCount != 0) return;  // the job fails after this package
      host.AddProtocolLine(kProtocolOk, true);
      if (run.SaveUpdPack) package->SetKeep(true);
      const std::string lower = AnsiLowerCase(name);
      if (lower.find(".dat") != std::string::npos) {
        AddOnce(run.NewTables, path);
        const size_t dot = path.find_last_of('.');
        const std::string index = path.substr(0, dot) + ".idx";
        if (FileExists(index)) ::unlink(index.c_str());
      }
    }
  }
}

void ApplyDatabaseDescription(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                              TUpdateRun& run) {
  const std::string& folder = RegisteredFolder(run.DataRoot);
  const std::string name = package.Name();
  if (!IsPlainFileName(name)) {
    host.AddProtocolLine("Недопустимое имя файла в пакете : «" + name + "»");
    ++packages.ErrorCount;
    return;
  }
  const std::string target = folder + name;

  // The installed description counts only with at least three datasets.
  TZNPPackage installed;
  bool haveInstalled = false;
  if (FileExists(target)) {
    installed.SetPackageType(ptStructure);
    installed.SetName(name);
    installed.LoadFromFile(target);
    haveInstalled = installed.GetDatasets().size() >= 3;
  }

  std::vector<std::string> tables;
  if (!haveInstalled) {
    for (const TDatasetEntry& dataset : package.GetDatasets()) tables.push_back(dataset.Name);
  } else {
    const std::optional<TStringList> raised = RaisedVersionDatasets(installed, package);
    if (raised && !raised->empty()) {
      const std::string backup = folder + "Backup";
      if (!DirectoryExists(backup)) ForceDirectories(backup);  // a failure only means no backups
      const std::string backupFolder = IsFolderWritable(backup) ? backup + "/" : std::string();
      RewriteRaisedDatasets(host, packages, *raised, backupFolder, run);
      if (packages.ErrorCount != 0) return;
    }
    tables = ChangedStructureDatasets(installed, package);
  }
  for (const std::string& table : tables)
    if (IsPlainFileName(table)) AddOnce(run.NewTables, folder + table);

  // The new description replaces the installed one; the check pass reads it from there.
  const std::string path = package.SaveToFolder(folder);
  if (path.empty() || packages.ErrorCount != 0) return;
  run.DescriptionPath = path;
  if (run.SaveUpdPack) package.SetKeep(true);
}

void ApplyUpdatePackage(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                        TUpdateRun& run) {
  switch (package.PackageType()) {
    case ptSetupProgram:
      ApplySetupProgram(host, packages, package, run);
      break;
    case ptMainProgram:
      ApplyMainProgram(host, packages, package, run);
      break;
    case ptTable:
      ApplyTable(host, packages, package, run);
      break;
    case ptProgram:
      ApplyProgram(host, packages, package, run);
      break;
    case ptPatchLibrary:
      ApplyPatchLibrary(host, packages, package, run);
      break;
    case ptStructure:
      ApplyDatabaseDescription(host, packages, package, run);
      break;
    default:
      break;  // setup scripts and every other type are not applied by an update
  }
}

}  // namespace kvr
