// The protocol on the offscreen window: the time to append 1,000 and 10,000 lines, each
// followed by its outcome, the way a job writes them. Appending must cost the same
// whatever the protocol holds already, so the second time may be about ten times the first
// and no more. Prints the best of a few times for each and their ratio; exits 1 when the
// ratio exceeds 15.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
  kvr::TJobOutcome RunPackageJob(kvr::TJobHost&, const std::string&, bool) override {
    return kvr::TJobOutcome::NotStarted;
  }
  void WriteUninstallRecord(kvr::TJobHost&) override {}
  kvr::TJobOutcome RunUninstallJob(kvr::TJobHost&) override { return kvr::TJobOutcome::NotStarted; }
  kvr::TJobOutcome ReadUninstallRecord(kvr::TJobHost&, const std::string&) override {
    return kvr::TJobOutcome::NotStarted;
  }
  bool StartCopier(const std::string&, const std::string&) override { return false; }
};

// The processor time this process has used, in all its threads: on a machine shared with
// other work, the time on the clock would measure the others as well.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor seconds to append `lines` protocol lines with outcomes to a fresh window.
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

  const double start = CpuSeconds();
  for (int i = 0; i < lines; ++i) {
    form.AddProtocolLine("Копируем файл : /opt/kvr/reports/file" + std::to_string(i) + ".dat");
    form.AddProtocolLine("...OK", true);
  }
  QCoreApplication::processEvents();
  const double seconds = CpuSeconds() - start;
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

  // The machine may be busy with other work: the two sizes are measured in turns, a few
  // times each, and the best time of each counts.
  AppendLines(root, 200);  // warm-up: fonts, pictures, first layout
  double small = 1e9, large = 1e9;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2; ++i) small = std::min(small, AppendLines(root, 1000));
    large = std::min(large, AppendLines(root, 10000));
  }
  fs::remove_all(root);
  const double ratio = small > 0 ? large / small : 0;
  std::printf("protocol lines with outcomes appended to the offscreen window (processor time):\n");
  std::printf("  1,000 lines:  %.3f s\n", small);
  std::printf("  10,000 lines: %.3f s  (%.1f times the first)\n", large, ratio);
  return ratio <= 15 ? 0 : 1;
}
