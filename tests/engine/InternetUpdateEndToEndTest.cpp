// The update over the Internet end to end: the wizard installs the demo with its real
// install job, then updates it in mode 3 from nginx on loopback over HTTPS (a CA of the
// test's own), keeps the applied packages as an update pack in KVRBackup, and that pack
// is applied again from a file. A server that fails in the middle of the update leaves no
// half-written file and says why in the protocol.
#include <ctime>
#include <map>

#include "InstallTestSupport.h"
#include "app/MainSetup.h"
#include "app/WizardFixture.h"
#include "engine/JobFlow.h"
#include "engine/SetupJobs.h"
#include "engine/UpdateJob.h"
#include "platform/FileCtrlUtils.h"
#include "support/servers/TestServers.h"

namespace kvr::test {
namespace {

#if defined(KVR_DEMO_CONTAINER) && defined(KVR_DEMO_UPDATE)

const std::string kInetReadError = "Ошибка получения данных для обновления по Интернет";

// Every regular file below `root` with its content.
std::map<std::string, std::string> FilesOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = ReadFileText(e.path());
  return files;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class InternetUpdateEndToEndTest : public InstallSandboxTest {
 protected:
  void SetUp() override {
    InstallSandboxTest::SetUp();
    fs::create_directories(Root / "setup");
    fs::copy_file(KVR_DEMO_CONTAINER, Container());
    fs::copy_file(KVRSETUP_PROGRAM, Root / "setup" / "kvrsetup");
    Certs = std::make_unique<TTestCertificates>((Root / "ca").string());
    ASSERT_TRUE(Certs->Ok) << Certs->Log;
    Env("CURL_CA_BUNDLE", Certs->CaFile);
    const fs::path folder = Root / "www" / "download" / "data" / "rovivorevu";
    fs::create_directories(folder);
    fs::copy_file(KVR_DEMO_UPDATE, folder / "rovivorevu.inst");
  }
  void TearDown() override {
    Form.reset();
    Nginx.reset();
    InstallSandboxTest::TearDown();
  }
  TfrmKVRSetup& Create() {
    Form.reset();
    Globals = {};
    Globals.SetupMode = smNothing;
    Globals.ProgramFile = (Root / "setup" / "kvrsetup").string();
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &Ui;
    context.Jobs = Jobs.get();
    context.Passwords = &Passwords;
    Form = std::make_unique<TfrmKVRSetup>(context);
    return *Form;
  }
  // The demo installed by the wizard with its real install job.
  void InstallDemo() {
    TfrmKVRSetup& f = Create();
    f.NextButtonClick();
    ASSERT_TRUE(f.Click("RadioInstall"));
    f.NextButtonClick();
    f.NextButtonClick();
    ASSERT_EQ(f.ActivePage, TPage::Sheet6);
    f.NextButtonClick();
    ASSERT_EQ(f.ProtocolMemo.Lines.back(), "Установка программы завершена !");
  }
  void StartNginx() {
    Nginx = std::make_unique<TNginxServer>((Root / "nginx").string(), (Root / "www").string(),
                                           Certs->ServerCert, Certs->ServerKey);
    ASSERT_TRUE(Nginx->Start()) << Nginx->ErrorLog();
  }
  // The update page's address as the user would type it: the folder of the container.
  std::string FolderURL() const { return Nginx->BaseURL() + "/download/data/rovivorevu"; }

  // The wizard's update from the Internet at `url`, the update pack kept when asked for;
  // the connection kept; the protocol it leaves.
  std::vector<std::string> UpdateOverTheInternet(const std::string& url, bool savePack) {
    TScopedEnvironmentOverride address("KVR_UPDATE_URL", url);
    TfrmKVRSetup& u = Create();
    u.NextButtonClick();
    EXPECT_TRUE(u.Click("RadioUpdate"));
    u.NextButtonClick();
    EXPECT_TRUE(u.Click("rbUpdateFromInet"));
    EXPECT_EQ(Globals.SetupMode, smUpdateFromInet);
    EXPECT_EQ(u.edUpdateURL.Text, url);
    if (u.cbSaveUpdPack.Checked != savePack) {
      EXPECT_TRUE(u.Click("cbSaveUpdPack"));
    }
    if (!u.cbUpdKeepAlive.Checked) {
      EXPECT_TRUE(u.Click("cbUpdKeepAlive"));
    }
    u.NextButtonClick();
    EXPECT_EQ(u.ActivePage, TPage::Sheet6);
    u.NextButtonClick();
    return u.ProtocolMemo.Lines;
  }
  std::vector<std::string> UpdateFromFile(const std::string& file) {
    TfrmKVRSetup& u = Create();
    u.NextButtonClick();
    EXPECT_TRUE(u.Click("RadioUpdate"));
    u.NextButtonClick();
    EXPECT_TRUE(u.Click("rbUpdateFromFile"));
    EXPECT_TRUE(u.EnterText("UpdateEdit", file));
    u.NextButtonClick();
    EXPECT_EQ(u.ActivePage, TPage::Sheet6);
    u.NextButtonClick();
    return u.ProtocolMemo.Lines;
  }

  std::unique_ptr<TSetupJobs> Jobs = CreateSetupJobs();
  TScriptedUi Ui;
  TMemoryPasswordStore Passwords;
  TSetupGlobals Globals;
  std::unique_ptr<TfrmKVRSetup> Form;
  std::unique_ptr<TTestCertificates> Certs;
  std::unique_ptr<TNginxServer> Nginx;
};

TEST_F(InternetUpdateEndToEndTest, TheWizardUpdatesFromNginxAndItsUpdatePackAppliesAgain) {
  InstallDemo();
  const std::string app = AppFolder(), data = DataFolder();
  const std::string backup = ReadProductPath(ProductBackupValue);
  ASSERT_FALSE(backup.empty());
  StartNginx();

  // The progress bar and its caption as the front-ends see them at each change.
  struct TProgressView {
    bool Visible;
    std::string Caption;
    int64_t Position, Max;
  };
  std::vector<TProgressView> views;
  Ui.OnStateChanged = [&] {
    if (Form)
      views.push_back({Form->SetupProgress.Visible, Form->ProgressLabel.Caption,
                       Form->SetupProgress.Position, Form->SetupProgress.Max});
  };
  const std::vector<std::string> lines = UpdateOverTheInternet(FolderURL(), true);
  Ui.OnStateChanged = nullptr;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Обновление программы завершено !") << testing::PrintToString(lines);
  EXPECT_TRUE(Form->JobFinished());
  for (const std::string& expected : {"Копируем файл : " + app + "kvrreports ...OK",
                                      "Копируем файл : " + data + "regions.dat ...OK",
                                      "Выполняем файл: " + app + "kvrpatch.so ...OK"})
    EXPECT_TRUE(Contains(lines, expected)) << expected << testing::PrintToString(lines);

  // The bar was shown for the transfers, its caption named each package as it was
  // fetched, it ran to the end of each transfer and was hidden at the end.
  std::vector<std::string> captions;
  bool full = false;
  for (const TProgressView& v : views) {
    if (!v.Visible) continue;
    if (!v.Caption.empty() && (captions.empty() || captions.back() != v.Caption))
      captions.push_back(v.Caption);
    full = full || (v.Max > 0 && v.Position == v.Max);
  }
  for (const char* name : {"kvrreports", "regions.dat"})
    EXPECT_NE(std::find(captions.begin(), captions.end(), name), captions.end())
        << name << testing::PrintToString(captions);
  EXPECT_TRUE(full);
  EXPECT_FALSE(Form->SetupProgress.Visible);
  EXPECT_FALSE(Form->ProgressLabel.Visible);

  // The count, the table, then one range per package the rules took, in container order,
  // all on one connection.
  const std::vector<TAccessLogEntry> log = Nginx->AccessLog(3);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].Range, "bytes=0-3");
  for (const TAccessLogEntry& entry : log) {
    EXPECT_EQ(entry.Status, 206) << entry.Request;
    EXPECT_EQ(entry.Connection, log[0].Connection) << entry.Range;
  }

  // The update pack lies in KVRBackup and holds what was applied.
  std::vector<std::string> packs;
  for (const auto& e : fs::directory_iterator(backup))
    if (e.path().filename().string().starts_with("update") && e.path().extension() == ".inst")
      packs.push_back(e.path().string());
  ASSERT_EQ(packs.size(), 1u) << testing::PrintToString(TreeOf(backup));
  TZNPPackages pack;
  ASSERT_TRUE(pack.LoadFromFile(packs[0]));
  std::vector<std::string> names;
  for (int i = 0; i < pack.Count(); ++i) names.push_back(pack.Items(i)->Name());
  for (const char* name : {"kvrreports", "regions.dat", "kvrpatch.so"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
        << name << testing::PrintToString(names);

  // The same pack from a file on the updated copy: the program and the table are there
  // already and are left alone; the patch library is copied and runs again, and the
  // tables are checked against the description.
  const std::string before = ReadFileText(app + "kvrreports");
  const std::vector<std::string> again = UpdateFromFile(packs[0]);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), "Обновление программы завершено !") << testing::PrintToString(again);
  EXPECT_FALSE(Contains(again, "Копируем файл : " + app + "kvrreports ...OK"))
      << testing::PrintToString(again);
  EXPECT_FALSE(Contains(again, "Копируем файл : " + data + "regions.dat ...OK"));
  EXPECT_EQ(ReadFileText(app + "kvrreports"), before);
  const std::string separator(47, '-');
  EXPECT_EQ(again, (std::vector<std::string>{"Обновление программы «KVR~Reports»", separator,
                                             "Копируем файл : " + app + "kvrpatch.so ...OK",
                                             separator, "Проверка таблиц базы данных:",
                                             "Таблица базы данных : " + data + "clients.dat ...OK",
                                             "Таблица базы данных : " + data + "regions.dat ...OK",
                                             "Выполняем файл: " + app + "kvrpatch.so ...OK",
                                             "Удаляем файл: " + app + "kvrpatch.so ...OK",
                                             separator, "Обновление программы завершено !"}));
}

TEST_F(InternetUpdateEndToEndTest, AServerFailingInTheMiddleLeavesNoHalfWrittenFile) {
  InstallDemo();
  const std::string app = AppFolder(), data = DataFolder();
  const auto installed = FilesOf(Root / "home");
  TFaultServer server([] {
    const std::string bytes = ReadFileText(KVR_DEMO_UPDATE);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }());
  // The count, the table and the first package come whole; every later request gets half
  // its body and then a closed connection.
  server.Decide = [](int request, const std::string&) {
    return request < 3 ? TFault::None : TFault::Drop;
  };
  ASSERT_TRUE(server.Start());

  Host.GlobalValues.SetupMode = smUpdateFromInet;
  Host.Options.FromInet = true;
  Host.Options.KeepAlive = true;
  Host.Options.SaveUpdPack = true;
  Host.Options.UpdateURL = server.URL();
  Host.Lines.clear();
  EXPECT_EQ(RunUpdatePackageJob(Host, ""), TJobOutcome::Failed);
  const std::vector<std::string>& lines = Host.Lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kInetReadError) << Host.Protocol();
  EXPECT_FALSE(lines.back().empty());
  EXPECT_NE(lines.back(), kInetReadError);
  EXPECT_FALSE(Contains(lines, "Обновление программы завершено !"));
  // Three tries of the package that failed.
  const std::vector<std::string> ranges = server.Ranges();
  ASSERT_EQ(ranges.size(), 6u) << testing::PrintToString(ranges);
  EXPECT_EQ(ranges[3], ranges[4]);
  EXPECT_EQ(ranges[4], ranges[5]);

  // The package being fetched is not in place in any part: its target is as installed,
  // and no unfinished copy is left beside it.
  std::string failedTarget;
  for (const std::string& line : lines)
    if (line.starts_with("Копируем файл : ") && !line.ends_with("...OK"))
      failedTarget = line.substr(std::string("Копируем файл : ").size());
  ASSERT_FALSE(failedTarget.empty()) << Host.Protocol();
  const auto now = FilesOf(Root / "home");
  if (installed.count(failedTarget))
    EXPECT_EQ(now.at(failedTarget), installed.at(failedTarget)) << failedTarget;
  else
    EXPECT_EQ(now.count(failedTarget), 0u) << failedTarget;
  for (const auto& [path, content] : now)
    if (path.starts_with(app) || path.starts_with(data)) {
      EXPECT_FALSE(fs::path(path).filename().string().starts_with(".")) << path;
    }
  // A failed update saves no update pack.
  const std::string backup = ReadProductPath(ProductBackupValue);
  EXPECT_TRUE(TreeOf(backup).empty() || !fs::exists(backup))
      << testing::PrintToString(TreeOf(backup));
}

// A server whose certificate cannot be trusted gets no request for a package: the update
// fails with the mode's read error and, on the line after it, the client's reason.
TEST_F(InternetUpdateEndToEndTest, ARefusedCertificateFailsTheUpdateWithItsReason) {
  Nginx = std::make_unique<TNginxServer>((Root / "nginx").string(), (Root / "www").string(),
                                         Certs->SelfSignedCert, Certs->SelfSignedKey);
  ASSERT_TRUE(Nginx->Start()) << Nginx->ErrorLog();
  Host.GlobalValues.SetupMode = smUpdateFromInet;
  Host.Options.UpdateURL = FolderURL();
  Host.Lines.clear();
  EXPECT_EQ(RunUpdatePackageJob(Host, ""), TJobOutcome::Failed);
  ASSERT_EQ(Host.Lines.size(), 4u) << Host.Protocol();
  EXPECT_EQ(Host.Lines[0], "Обновление программы «KVR~Reports»");
  EXPECT_EQ(Host.Lines[2], kInetReadError);
  EXPECT_NE(Host.Lines[3].find("certificate"), std::string::npos) << Host.Lines[3];
  EXPECT_TRUE(Nginx->AccessLog().empty());  // the handshake failed: nothing was asked
}

// An update pack that cannot be written (a folder stands where the file would go) is told
// in the protocol after the outcome; the update itself was done and stays done, and the
// job returns normally.
TEST_F(InternetUpdateEndToEndTest, AnUpdatePackThatCannotBeWrittenIsToldAndTheUpdateStaysDone) {
  InstallDemo();
  const std::string backup = WithDelimiter(ReadProductPath(ProductBackupValue));
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  const std::string pack = backup + "update" + date + ".inst";
  fs::create_directories(pack);

  const std::string bytes = ReadFileText(KVR_DEMO_UPDATE);
  TFaultServer server(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(server.Start());
  Host.GlobalValues.SetupMode = smUpdateFromInet;
  Host.Options.SaveUpdPack = true;
  Host.Options.UpdateURL = server.URL();
  Host.Lines.clear();
  EXPECT_EQ(RunUpdatePackageJob(Host, ""), TJobOutcome::Finished) << Host.Protocol();
  ASSERT_GE(Host.Lines.size(), 2u);
  EXPECT_EQ(Host.Lines[Host.Lines.size() - 2], "Обновление программы завершено !");
  EXPECT_NE(Host.Lines.back().find(pack), std::string::npos) << Host.Protocol();
  EXPECT_TRUE(fs::is_directory(pack));
}

#endif

}  // namespace
}  // namespace kvr::test
