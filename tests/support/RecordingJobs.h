// Job sets and jobs for tests: TRecordingJobs records how the wizard called it and runs
// what the test tells it; RunStepJob is a job of a few steps that makes the cancel check
// between them, as the real jobs do.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/PasswordStore.h"
#include "engine/JobControl.h"
#include "engine/SetupJobs.h"

namespace kvr::test {

class TRecordingJobs final : public TSetupJobs {
 public:
  std::vector<std::string> Calls;  // "RunPackageJob FILE install|update", ...
  // The package job (install or update); finishes at once unless the test says otherwise.
  std::function<TJobOutcome(TJobHost&)> PackageJob = [](TJobHost&) {
    return TJobOutcome::Finished;
  };
  // The uninstall job, behind both the rollback and the uninstall record.
  std::function<TJobOutcome(TJobHost&)> UninstallJob = [](TJobHost&) {
    return TJobOutcome::Finished;
  };
  std::vector<std::pair<std::string, std::string>> Copiers;  // (source, target) per start

  TJobOutcome RunPackageJob(TJobHost& host, const std::string& packageFile,
                            bool isInstall) override;
  void WriteUninstallRecord(TJobHost& host) override;
  TJobOutcome RunUninstallJob(TJobHost& host) override;
  TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& path) override;
  bool StartCopier(const std::string& source, const std::string& target) override;
};

// The texts of a step job's protocol.
struct TStepJobTexts {
  std::string Title = "Обновление программы «KVR~Reports»";
  std::string Step = "Шаг ";  // followed by the step's number
  std::string Finished = "Обновление программы завершено !";
  std::string Cancelled = "Обновление программы прервано !";
};

// Writes the title and a separator, then `steps` steps each followed by "...OK", making the
// cancel check before each; counts the steps done. Finished or Cancelled.
TJobOutcome RunStepJob(TJobHost& host, int steps, int& stepsDone, const TStepJobTexts& texts = {});

// A password store that keeps the password in memory.
class TMemoryPasswordStore final : public TPasswordStore {
 public:
  std::optional<std::string> Value;
  std::optional<std::string> Load() override { return Value; }
  bool Save(const std::string& password) override;
};

}  // namespace kvr::test
