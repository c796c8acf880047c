#include "engine/SetupJobs.h"

#include "engine/Copier.h"

namespace kvr {

namespace {

// The job set of a build that does not carry the installation engine yet. Every job says
// so in the protocol and fails; nothing is reported as done that was not done. The copier
// is real.
class TUnavailableJobs final : public TSetupJobs {
 public:
  bool RunPackageJob(TJobHost& host, const std::string& /*packageFile*/,
                     bool /*isInstall*/) override {
    Refuse(host, "Установка и обновление пакетов недоступны в этой сборке программы !");
    return false;
  }

  void WriteUninstallRecord(TJobHost& host) override {
    Refuse(host, "Запись данных для удаления программы недоступна в этой сборке программы !");
  }

  void RunUninstallJob(TJobHost& host) override {
    if (host.UninstallItems().empty()) return;  // nothing recorded, nothing to undo
    Refuse(host, "Удаление программы недоступно в этой сборке программы !");
  }

  void ReadUninstallRecord(TJobHost& host, const std::string& /*path*/) override {
    host.ClearUninstallItems();
    Refuse(host, "Удаление программы недоступно в этой сборке программы !");
  }

  // The copier is part of every build.
  bool StartCopier(const std::string& source, const std::string& target) override {
    return kvr::StartCopier(source, target);
  }

 private:
  static void Refuse(TJobHost& host, const std::string& text) {
    host.AddProtocolLine(text);
    host.SetJobRunning(false);
  }
};

}  // namespace

std::unique_ptr<TSetupJobs> CreateSetupJobs() {
  return std::make_unique<TUnavailableJobs>();
}

}  // namespace kvr
