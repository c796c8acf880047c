// The update rules: how an update applies each package of its container to the installed
// copy. Everything happens in the folders the installed copy registered (KVRRoot for
// program files, KVRData for the database), never in the folders shown in the wizard;
// nothing is recorded for uninstall. The update job (UpdateJob.h) drives them.
#pragma once

#include <string>
#include <vector>

#include "engine/JobHost.h"

namespace kvr {

class TZNPPackage;
class TZNPPackages;

// What one update run gathers while it applies its packages.
struct TUpdateRun {
  std::string RootFolder;  // KVRRoot, with its delimiter (empty: not registered)
  std::string DataRoot;    // KVRData, with its delimiter (empty: not registered)
  // Lower-case names of the *.dat and *.blb files in KVRData when the job started, sorted.
  std::vector<std::string> ExistingDataFiles;
  std::vector<std::string> ExistingBlobFiles;
  std::vector<std::string> NewTables;       // full paths to check: written or changed
  std::vector<std::string> ExistingTables;  // full paths of tables that were there before
  std::string DescriptionPath;              // the description extracted in this run
  std::string DataFolder;                   // KVRData once a table package was handled
  std::string InstalledBuild;  // build text of the installed main program before the update
  std::string PackageBuild;    // build text of the main program package written
  bool MainProgramUpdated = false;
  bool PatchLibraryCopied = false;
  bool SaveUpdPack = false;  // cbSaveUpdPack: applied packages are kept
};

// The message with which the update stops when it replaced the running wizard.
inline constexpr const char* kOutdatedWizardFailure =
    "Нажмите \"Далее >\" для завершения программы обновления.";

// Whether a package (version text, build text) is newer than the installed file: its
// version text sorts after the installed one, or both are equal and its build text sorts
// after. Byte-wise order, a prefix first.
bool IsNewerVersion(const std::string& installedVersion, const std::string& installedBuild,
                    const std::string& packageVersion, const std::string& packageBuild);

// Applies one package by its type. A package whose content cannot be read raises the
// list's ErrorCount (the job fails after it); a file that cannot be written and the
// outdated wizard throw.
void ApplyUpdatePackage(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                        TUpdateRun& run);

// The type-97 branch: compares the description with the installed one, rewrites the tables
// whose dataset version rose (after a backup), lists the tables to check and extracts the
// description into the data folder.
void ApplyDatabaseDescription(TJobHost& host, TZNPPackages& packages, TZNPPackage& package,
                              TUpdateRun& run);

// Rewrites every package whose name begins with one of `datasets` (lower-case dataset
// names, taken up to their first '.') into the data folder, after copying the file there to
// `backupFolder` as NAME.bkp (no backups when it is empty); a rewritten .dat file becomes a
// new table and its .idx file goes, so that the check pass rebuilds the index.
void RewriteRaisedDatasets(TJobHost& host, TZNPPackages& packages,
                           const std::vector<std::string>& datasets,
                           const std::string& backupFolder, TUpdateRun& run);

}  // namespace kvr
