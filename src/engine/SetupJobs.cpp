#include "engine/SetupJobs.h"

namespace kvr {

namespace {

// The job set of a build that does not carry the installation engine yet. Every job says
// so in the protocol and fails; nothing is reported as done that was not done.
class TUnavailableJobs final : public TSetupJobs {
 public:
  TJobOutcome RunPackageJob(TJobHost& host, const std::string& /*packageFile*/,
                            bool /*isInstall*/) override {
    return Refuse(host, "Установка и обновление пакетов недоступны в этой сборке программы !");
  }

  void WriteUninstallRecord(TJobHost& host) override {
    Refuse(host, "Запись данных для удаления программы недоступна в этой сборке программы !");
  }

  TJobOutcome RunUninstallJob(TJobHost& host) override {
    if (host.UninstallItems().empty()) return TJobOutcome::Failed;  // nothing to undo
    return Refuse(host, "Удаление программы недоступно в этой сборке программы !");
  }

  TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& /*path*/) override {
    host.ClearUninstallItems();
    return Refuse(host, "Удаление программы недоступно в этой сборке программы !");
  }

  // The copier is not carried yet: nothing is started, and the caller learns it.
  bool StartCopier(const std::string& /*source*/, const std::string& /*target*/) override {
    return false;
  }

 private:
  static TJobOutcome Refuse(TJobHost& host, const std::string& text) {
    host.AddProtocolLine(text);
    return TJobOutcome::Failed;
  }
};

}  // namespace

std::unique_ptr<TSetupJobs> CreateSetupJobs() {
  return std::make_unique<TUnavailableJobs>();
}

}  // namespace kvr
