// Renders every page of the wizard's window, and its two kinds of message box, into PNG
// files, so that the window can be looked at without a desktop (./dev screenshot runs this
// under Xvfb). The wizard runs in a sandbox folder of its own: registry hives, home folder
// and the program's folder with an empty install container; the jobs are stand-ins that
// write a protocol and move the progress bar.
//
//   kvrsetup_screenshots OUTPUT_FOLDER
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainSetup.h"
#include "engine/SetupJobs.h"
#include "gui/GuiFrontEnd.h"
#include "gui/WizardWindow.h"
#include "platform/Environment.h"
#include "platform/RegistryUnit.h"

namespace {

using namespace kvr;
namespace fs = std::filesystem;

// Jobs that write a protocol like a real installation and take a picture half way.
class TPictureJobs final : public TSetupJobs {
 public:
  std::function<void()> Halfway;

  TJobOutcome RunPackageJob(TJobHost& host, const std::string&, bool isInstall) override {
    host.AddProtocolLine(isInstall ? "Начало установки программы" : "Начало обновления программы");
    host.AddProtocolLine(kProtocolSeparator);
    const char* steps[] = {"Распаковка файла kvrreports",      "Распаковка файла kvrreports.hlp",
                           "Распаковка файла kvrdatabase.dbs", "Создание таблицы clients.dat",
                           "Создание таблицы orders.dat",      "Запись параметров в реестр"};
    for (const char* step : steps) {
      host.AddProtocolLine(step);
      host.AddProtocolLine(kProtocolOk, true);
    }
    host.ShowProgress(true);
    host.DoProgressText("Получено 2 516 582 из 4 194 304 байт");
    host.DoProgressMax(4194304);
    host.DoProgress(2516582);
    if (Halfway) Halfway();
    host.ShowProgress(false);
    host.AddProtocolLine(kProtocolSeparator);
    host.AddProtocolLine("Установка программы завершена успешно");
    return TJobOutcome::Finished;
  }
  void WriteUninstallRecord(TJobHost&) override {}
  TJobOutcome RunUninstallJob(TJobHost&) override { return TJobOutcome::Failed; }
  TJobOutcome ReadUninstallRecord(TJobHost&, const std::string&) override {
    return TJobOutcome::Failed;
  }
  bool StartCopier(const std::string&, const std::string&) override { return true; }
};

class TShooter {
 public:
  TShooter(QString folder, TWizardWindow& window) : FFolder(std::move(folder)), FWindow(window) {}

  void Page(const char* name) {
    // A protocol that changed is painted a moment later; the picture waits for that.
    QElapsedTimer waited;
    waited.start();
    do {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (waited.elapsed() < 150);
    Save(FWindow.grab(), name);
  }
  // Takes a picture of the next message box and presses the button of that name.
  void NextMessage(const char* name, const char* button) {
    QTimer::singleShot(50, [this, name, button] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box) {
        NextMessage(name, button);
        return;
      }
      QApplication::processEvents();
      Save(box->grab(), name);
      if (auto* b = box->findChild<QAbstractButton*>(QString::fromLatin1(button))) b->click();
    });
  }
  bool Ok() const { return FOk; }

 private:
  void Save(const QPixmap& picture, const char* name) {
    const QString file = FFolder + QLatin1Char('/') + QString::fromLatin1(name) + ".png";
    if (picture.save(file, "PNG")) {
      std::printf("%s\n", qPrintable(file));
    } else {
      std::fprintf(stderr, "kvrsetup_screenshots: cannot write %s\n", qPrintable(file));
      FOk = false;
    }
  }

  QString FFolder;
  TWizardWindow& FWindow;
  bool FOk = true;
};

void Click(TWizardWindow& window, const char* name) {
  if (auto* b = window.findChild<QAbstractButton*>(QString::fromLatin1(name))) b->click();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvrsetup_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  std::error_code ec;
  char sandboxTemplate[] = "/tmp/kvrsetup-screens-XXXXXX";
  const char* made = ::mkdtemp(sandboxTemplate);
  if (!made) {
    std::perror("kvrsetup_screenshots: mkdtemp");
    return 1;
  }
  const fs::path sandbox(made);
  for (const char* sub : {"home", "prog", "run", "machine", "user"})
    fs::create_directories(sandbox / sub);
  std::ofstream(sandbox / "prog" / "rovivorevu.inst") << "";
  std::ofstream(sandbox / "prog" / "update.upd") << std::string(300000, 'u');

  int status = 1;
  {
    TScopedEnvironmentOverride machine("KVR_MACHINE_REGISTRY",
                                       (sandbox / "machine" / "registry.db").string());
    TScopedEnvironmentOverride user("KVR_USER_REGISTRY",
                                    (sandbox / "user" / "registry.db").string());
    TScopedEnvironmentOverride home("HOME", (sandbox / "home").string());
    TScopedEnvironmentOverride runtime("XDG_RUNTIME_DIR", (sandbox / "run").string());
    HasMachineRights = false;

    TQtFrontEnd frontEnd(argc, argv);
    if (!QDir().mkpath(out)) {
      std::fprintf(stderr, "kvrsetup_screenshots: cannot create %s\n", argv[1]);
      return 1;
    }
    auto& host = static_cast<TQtUiHost&>(frontEnd.Host());
    TSetupGlobals globals;
    // The program's own file gives the status lines their name and version.
    globals.ProgramFile = (sandbox / "prog" / "kvrsetup").string();
    TPictureJobs jobs;
    TNoPasswordStore passwords;
    TWizardContext context;
    context.Globals = &globals;
    context.Ui = &host;
    context.Jobs = &jobs;
    context.Passwords = &passwords;
    TfrmKVRSetup form(context);
    TWizardWindow window(form);
    host.SetWindow(&window);
    window.ShowCentred();
    TShooter shot(out, window);

    shot.Page("1-welcome");
    Click(window, "NextButton");
    shot.Page("2-task");
    Click(window, "NextButton");
    shot.Page("3-install-folders");
    Click(window, "NextButton");
    shot.Page("6-confirmation-install");

    // The update page, from a file and over the Internet through a proxy.
    Click(window, "PriorButton");
    Click(window, "PriorButton");
    Click(window, "RadioUpdate");
    Click(window, "NextButton");
    Click(window, "rbUpdateFromFile");
    form.EnterText("UpdateEdit", "");
    window.Refresh();
    shot.NextMessage("9-message-refusal", "OkButton");
    Click(window, "NextButton");
    form.EnterText("UpdateEdit", (sandbox / "prog" / "update.upd").string());
    window.Refresh();
    shot.Page("4-update-file");
    Click(window, "rbUpdateFromInet");
    Click(window, "cbUpdUseProxy");
    form.EnterText("edProxyAddr", "proxy.example");
    form.EnterText("edProxyPort", "3128");
    form.EnterText("edUserName", "ivanov");
    form.EnterText("edUserPassword", "secret");
    window.Refresh();
    shot.Page("4-update-internet");
    Click(window, "NextButton");
    shot.Page("6-confirmation-update");

    // Uninstall confirmation.
    Click(window, "PriorButton");
    Click(window, "PriorButton");
    Click(window, "RadioUninstall");
    Click(window, "NextButton");
    shot.Page("6-confirmation-uninstall");

    // An installation: the progress page while the job runs, with the cancel question.
    Click(window, "PriorButton");
    Click(window, "RadioInstall");
    Click(window, "NextButton");
    Click(window, "NextButton");
    jobs.Halfway = [&] {
      shot.Page("7-progress-running");
      shot.NextMessage("9-message-question", "NoButton");
      Click(window, "CancelButton");
    };
    Click(window, "NextButton");
    shot.Page("7-progress-done");
    Click(window, "NextButton");
    shot.Page("8-finish");
    status = shot.Ok() ? 0 : 1;
    host.SetWindow(nullptr);
  }
  fs::remove_all(sandbox, ec);
  return status;
}
