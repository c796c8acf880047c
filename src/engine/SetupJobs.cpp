#include "engine/SetupJobs.h"

#include "engine/Copier.h"
#include "engine/JobFlow.h"
#include "engine/PackageJob.h"
#include "engine/UninstallJob.h"
#include "engine/UninstallRecord.h"
#include "engine/UpdateJob.h"

namespace kvr {

namespace {

// The jobs of this build: install, update from a file or over the Internet, uninstall.
class TInstallJobs final : public TSetupJobs {
 public:
  TJobOutcome RunPackageJob(TJobHost& host, const std::string& packageFile,
                            bool isInstall) override {
    if (isInstall) return RunInstallPackageJob(host, packageFile);
    return RunUpdatePackageJob(host, packageFile);
  }

  void WriteUninstallRecord(TJobHost& host) override { kvr::WriteUninstallRecord(host); }

  TJobOutcome RunUninstallJob(TJobHost& host) override { return kvr::RunUninstallJob(host); }

  TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& path) override {
    return kvr::ReadUninstallRecord(host, path);
  }

  // The copier is part of every build.
  bool StartCopier(const std::string& source, const std::string& target) override {
    return kvr::StartCopier(source, target);
  }
};

}  // namespace

std::unique_ptr<TSetupJobs> CreateSetupJobs() {
  return std::make_unique<TInstallJobs>();
}

}  // namespace kvr
