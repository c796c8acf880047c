// The protocol on the offscreen window: the time to append 1,000 and 10,000 lines, each
// followed by its outcome, the way a job writes them. Appending must cost the same
// whatever the protocol holds already, so the second time may be about ten times the first
// and no more. Prints the best of a few times for each and their ratio; exits 1 when the
// ratio exceeds 15.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/MainSetup.h"
#include "engine/SetupJobs.h"
#include "gui/GuiFrontEnd.h"
#include "gui/WizardWindow.h"

namespace {

namespace fs = std::filesystem;

class TNoJobs final : public kvr::TSetupJobs {
 public:
  bool RunPackageJob(kvr::TJobHost&, const std::string&, bool) override { return false; }
  void WriteUninstallRecord(kvr::TJobHost&) override {}
  void RunUninstallJob(kvr::TJobHost&) override {}
  void ReadUninstallRecord(kvr::TJobHost&, const std::string&) override {}
  bool StartCopier(const std::string&, const std::string&) override { return false; }
};

// Seconds to append `lines` protocol lines with outcomes to a fresh window.
double AppendLines(const fs::path& root, int lines) {
  kvr::TSetupGlobals globals;
  globals.ProgramFile = (root / "prog" / "kvrsetup").string();
  kvr::TQtUiHost host;
  TNoJobs jobs;
  kvr::TWizardContext context;
  context.Globals = &globals;
  context.Ui = &host;
  context.Jobs = &jobs;
  kvr::TfrmKVRSetup form(context);
  kvr::TWizardWindow window(form);
  host.SetWindow(&window);
  window.ShowCentred();
  form.ActivePage = kvr::TPage::Sheet7;  // the progress page, where the protocol is
  window.Refresh();
  QCoreApplication::processEvents();

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) {
    form.AddProtocolLine("Копируем файл : /opt/kvr/reports/file" + std::to_string(i) + ".dat");
    form.AddProtocolLine("...OK", true);
  }
  QCoreApplication::processEvents();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host.SetWindow(nullptr);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root =
      fs::temp_directory_path() / ("kvr-bench-protocol-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* sub : {"home", "prog", "run", "machine", "user"})
    fs::create_directories(root / sub);
  ::setenv("HOME", (root / "home").c_str(), 1);
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("KVR_MACHINE_REGISTRY", (root / "machine" / "registry.db").c_str(), 1);
  ::setenv("KVR_USER_REGISTRY", (root / "user" / "registry.db").c_str(), 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // The machine may be busy with other work: each size is measured a few times and the
  // best time counts.
  AppendLines(root, 200);  // warm-up: fonts, pictures, first layout
  double small = AppendLines(root, 1000);
  for (int i = 0; i < 4; ++i) small = std::min(small, AppendLines(root, 1000));
  double large = AppendLines(root, 10000);
  large = std::min(large, AppendLines(root, 10000));
  fs::remove_all(root);
  const double ratio = small > 0 ? large / small : 0;
  std::printf("protocol lines with outcomes appended to the offscreen window:\n");
  std::printf("  1,000 lines:  %.3f s\n", small);
  std::printf("  10,000 lines: %.3f s  (%.1f times the first)\n", large, ratio);
  return ratio <= 15 ? 0 : 1;
}
