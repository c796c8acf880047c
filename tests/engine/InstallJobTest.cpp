// The install job on real folders, hives and containers: what it writes and records, its
// protocol, its failures and the rollback of a failed install through the uninstall job.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "InstallTestSupport.h"
#include "engine/PackageJob.h"
#include "engine/SetupJobs.h"
#include "engine/UninstallJob.h"
#include "platform/Library.h"

namespace kvr::test {
namespace {

constexpr const char* kScript = R"(<?xml version="1.0" encoding="UTF-8"?>
<script>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRRoot" ItemValue="{app}"/>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRData" ItemValue="{appdata}"/>
  <item ItemType="99" Value="KVR~Reports" ItemValue="{group}"/>
  <item ItemType="99" Value="KVR~Reports" ItemValue="{app}\kvrreports" Comment="desktop"/>
</script>)";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class InstallJobTest : public InstallSandboxTest {
 protected:
  // True when the job finished; the outcome itself is kept in Outcome.
  bool Run() {
    Outcome = RunInstallPackageJob(Host, Container());
    return Outcome == TJobOutcome::Finished;
  }
  TJobOutcome Outcome = TJobOutcome::NotStarted;
  std::string LastLine() const { return Host.Lines.empty() ? "" : Host.Lines.back(); }
  // Runs the rollback over what the job recorded, as the wizard does after a failure.
  void RollBack() {
    Host.Running = true;
    RunUninstallJob(Host);
  }
};

TEST_F(InstallJobTest, EmptyContainerEndsWithNoData) {
  PutContainer({});
  EXPECT_TRUE(Run());
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{"Установка программы «KVR~Reports»", kSeparator,
                                                  "Нет данных для установки программы !"}));
  EXPECT_EQ(Outcome, TJobOutcome::Finished);
  EXPECT_TRUE(Host.Items.empty());
}

TEST_F(InstallJobTest, MissingContainerIsAnEmptyOne) {
  EXPECT_TRUE(Run());
  EXPECT_EQ(LastLine(), "Нет данных для установки программы !");
}

TEST_F(InstallJobTest, InstallWritesRecordsAndReports) {
  PutContainer({{ptSetupProgram, "kvrsetup", "wizard"},
                {ptMainProgram, "kvrreports", "main program"},
                {ptProgram, "kvrreports.hlp", "help"},
                {ptStructure, "kvrdatabase.dbs", "<packet/>"},
                {ptTable, "clients.dat", "table"},
                {30, "ignored.bin", "never written"},
                {ptScript1, "setup.xml", kScript}});
  Host.DesktopLinks = true;
  ASSERT_TRUE(Run()) << Host.Protocol();

  const std::string app = AppFolder(), data = DataFolder();
  EXPECT_EQ(ReadFileText(app + "kvrreports"), "main program");
  EXPECT_EQ(ModeOf(app + "kvrreports"), 0755u);
  EXPECT_EQ(ModeOf(app + "kvrreports.hlp"), 0755u);
  EXPECT_EQ(ModeOf(data + "clients.dat"), 0644u);
  EXPECT_FALSE(fs::exists(app + "ignored.bin"));
  EXPECT_FALSE(fs::exists(app + "rovivorevu.chk"));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRRoot"), app);
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRData"), data);
  EXPECT_TRUE(fs::exists(UserMenu() + "Orvek/KVR~Reports/KVR~Reports.desktop"));
  EXPECT_TRUE(fs::exists(Desktop() + "KVR~Reports.desktop"));

  const std::vector<std::string> expected = {
      "Установка программы «KVR~Reports»", kSeparator, "Копируем файл : " + app + "kvrsetup ...OK",
      "Копируем файл : " + app + "kvrreports ...OK",
      "Копируем файл : " + app + "kvrreports.hlp ...OK",
      "Копируем файл : " + data + "kvrdatabase.dbs ...OK",
      "Копируем файл : " + data + "clients.dat ...OK", kSeparator, "Обрабатываем файл-сценарий...",
      "Пишем в реестр : KVRRoot=" + app + " ...OK", "Пишем в реестр : KVRData=" + data + " ...OK",
      "Создаем группу : KVR~Reports ...OK", "Создаем ярлык : KVR~Reports ...OK",
      "Создаем ярлык : KVR~Reports ...OK",
      // The description is no signed packet: the check pass reports each table as it is.
      kSeparator,
      "Проверка таблиц базы данных:", "Таблица базы данных : " + data + "clients.dat ...OK",
      kSeparator, "Установка программы завершена !"};
  EXPECT_EQ(Host.Lines, expected);

  // The folders the job made come first (from the top down), each file after its write.
  const std::string home = (Root / "home").string() + "/";
  const TSetupItems items = {
      {ptGroupFolder, 0, home + "Orvek/", ""},
      {ptGroupFolder, 0, app, ""},
      {ptFile, 0, app, "kvrsetup"},
      {ptFile, 0, app, "kvrreports"},
      {ptFile, 0, app, "kvrreports.hlp"},
      {ptGroupFolder, 0, data, ""},
      {ptFile, 0, data, "kvrdatabase.dbs"},
      {ptFile, 0, data, "clients.dat"},
      {ptRegistryValue, static_cast<int32_t>(HKEY_CURRENT_USER), "SOFTWARE\\ORVEK\\ROVIvorevu",
       "KVRRoot"},
      {ptRegistryValue, static_cast<int32_t>(HKEY_CURRENT_USER), "SOFTWARE\\ORVEK\\ROVIvorevu",
       "KVRData"},
      {ptMakerMenuFolder, 0, UserMenu() + "Orvek/", ""},
      {ptGroupFolder, 0, UserMenu() + "Orvek/KVR~Reports", ""},
      {ptShortcut, 0, UserMenu() + "Orvek/KVR~Reports", "KVR~Reports.desktop"},
      {ptShortcut, 0, Desktop(), "KVR~Reports.desktop"}};
  EXPECT_EQ(Host.Items, items);
}

TEST_F(InstallJobTest, DamagedCompressedPackageFailsAndTheRollbackLeavesNothing) {
  PutContainer({{ptMainProgram, "kvrreports", "main program"},
                {ptTable, "clients.dat", "table"},
                {ptProgram, "broken.bin", DamagedStream("damaged content"), true},
                {ptProgram, "after.bin", "never reached"}});
  EXPECT_FALSE(Run());
  EXPECT_EQ(Host.Lines[Host.Lines.size() - 2], "Копируем файл : " + AppFolder() + "broken.bin");
  EXPECT_EQ(LastLine(), "Ошибка чтения данных для установки программы");
  EXPECT_EQ(Outcome, TJobOutcome::Failed);
  EXPECT_FALSE(fs::exists(AppFolder() + "broken.bin"));
  EXPECT_FALSE(fs::exists(AppFolder() + "after.bin"));

  RollBack();
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
  EXPECT_EQ(LastLine(), "Удаление программы завершено !");
}

TEST_F(InstallJobTest, BlockedProgramFolderFailsOnAWizardPackage) {
  PutContainer({{ptTable, "clients.dat", "table"}, {ptSetupProgram, "kvrsetup", "wizard"}});
  Host.App = (Root / "blocker" / "prog").string();  // below a regular file: never a folder
  EXPECT_FALSE(Run());
  EXPECT_EQ(LastLine(), "Заблокирован доступ к папке : " + Host.App + "/");
  EXPECT_TRUE(fs::exists(DataFolder() + "clients.dat"));
  RollBack();
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
}

TEST_F(InstallJobTest, BlockedProgramFolderOnlySkipsAProgramFile) {
  PutContainer({{ptProgram, "kvrreports.hlp", "help"}, {ptTable, "clients.dat", "table"}});
  Host.App = (Root / "blocker" / "prog").string();
  EXPECT_TRUE(Run());
  EXPECT_EQ(Host.Lines[2], "Заблокирован доступ к папке : " + Host.App + "/");
  EXPECT_EQ(Host.Lines[3], "Копируем файл : " + DataFolder() + "clients.dat ...OK");
  EXPECT_EQ(LastLine(), "Установка программы завершена !");
}

TEST_F(InstallJobTest, PackageNameOutsideTheFolderIsRefused) {
  PutContainer({{ptProgram, "../escape.txt", "outside"}});
  EXPECT_FALSE(Run());
  EXPECT_EQ(Host.Lines[2], "Копируем файл : " + AppFolder() + "../escape.txt");
  EXPECT_EQ(Host.Lines[3], "Недопустимое имя файла в пакете : «../escape.txt»");
  EXPECT_EQ(LastLine(), "Ошибка чтения данных для установки программы");
  EXPECT_FALSE(fs::exists(Root / "home" / "Orvek" / "escape.txt"));
  for (const TSetupProtocol& item : Host.Items) EXPECT_NE(item.PlaceType, ptFile);
}

TEST_F(InstallJobTest, CancelStopsBetweenPackagesAndStillEnds) {
  PutContainer({{ptProgram, "one.bin", "1"}, {ptProgram, "two.bin", "2"}});
  Host.OnLine = [&](const std::string& line) {
    if (line.ends_with("one.bin ...OK")) {
      Host.Asking = true;  // the question is open; it is answered with Yes
      Host.Running = false;
    }
  };
  EXPECT_FALSE(Run());
  EXPECT_TRUE(fs::exists(AppFolder() + "one.bin"));
  EXPECT_FALSE(fs::exists(AppFolder() + "two.bin"));
  EXPECT_EQ(LastLine(), "Установка программы прервана !");
  EXPECT_EQ(Outcome, TJobOutcome::Cancelled);
}

TEST_F(InstallJobTest, PatchLibraryOfAnInstallIsCopiedRecordedAndRemovedAgain) {
  const std::string name(PatchLibraryName);
  PutContainer({{ptScript1, "setup.xml", kScript}, {ptPatchLibrary, name, "library"}});
  EXPECT_TRUE(Run()) << Host.Protocol();
  EXPECT_FALSE(fs::exists(AppFolder() + name));
  EXPECT_EQ(Host.Items.back(), TSetupProtocol(ptFile, 0, AppFolder(), name));
}

TEST_F(InstallJobTest, UnfinishedCopyOfAnEarlierRunIsRemoved) {
  WriteFileText(AppFolder() + ".kvrreports.a1B2c3", "half");
  WriteFileText(AppFolder() + ".kvrreports.keep", "not ours");
  PutContainer({{ptMainProgram, "kvrreports", "main program"}});
  EXPECT_TRUE(Run());
  EXPECT_FALSE(fs::exists(AppFolder() + ".kvrreports.a1B2c3"));
  EXPECT_TRUE(fs::exists(AppFolder() + ".kvrreports.keep"));
}

TEST_F(InstallJobTest, AnEarlierFileOfAPackageThatFailsIsNotRecordedSoTheRollbackKeepsIt) {
  WriteFileText(AppFolder() + "broken.bin", "the user's own file");
  PutContainer({{ptMainProgram, "kvrreports", "main program"},
                {ptProgram, "broken.bin", DamagedStream("damaged content"), true}});
  EXPECT_FALSE(Run());
  for (const TSetupProtocol& item : Host.Items) EXPECT_NE(item.NameValue, "broken.bin");
  RollBack();
  EXPECT_EQ(ReadFileText(AppFolder() + "broken.bin"), "the user's own file");
  EXPECT_FALSE(fs::exists(AppFolder() + "kvrreports"));
}

TEST_F(InstallJobTest, WithoutARegisteredProgramFolderNoPatchLibraryIsDeletedElsewhere) {
  const std::string name(PatchLibraryName);
  const fs::path work = Root / "work";
  WriteFileText(work / name, "someone else's library");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  PutContainer({{ptProgram, "readme.txt", "text"}});
  EXPECT_TRUE(Run());
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(work / name));
}

TEST_F(InstallJobTest, AProgramFileInUseIsLeftToTheCopier) {
  // A running program under the main program's name.
  fs::create_directories(AppFolder());
  fs::copy_file("/bin/sleep", AppFolder() + "kvrreports");
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::execl((AppFolder() + "kvrreports").c_str(), "kvrreports", "30", nullptr);
    ::_exit(127);
  }
  // Until the program runs, its file may still be written.
  for (int i = 0;
       i < 2000 && ReadFileText("/proc/" + std::to_string(running) + "/comm") != "kvrreports\n";
       ++i)
    ::usleep(1000);
  PutContainer({{ptMainProgram, "kvrreports", "new main program"}});
  const bool result = Run();
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ASSERT_TRUE(result) << Host.Protocol();
  ASSERT_EQ(Host.Pending.size(), 1u);
  const std::string& line = Host.Pending[0].Text;
  EXPECT_TRUE(line.starts_with(AppFolder() + "kvrreports@@")) << line;
  EXPECT_EQ(ReadFileText(line.substr(line.find("@@") + 2)), "new main program");
  EXPECT_EQ(Host.Pending[0].Tag, 0);
}

// An update over the Internet whose list cannot be had fails with the mode's read error and
// the list's reason on the line after it, and touches nothing (the proxy port is refused
// before any request is made).
TEST_F(InstallJobTest, AnInternetUpdateWithoutItsListFailsWithTheReason) {
  auto jobs = CreateSetupJobs();
  Host.GlobalValues.SetupMode = smUpdateFromInet;
  Host.Options.UpdateURL = "http://127.0.0.1/download/";
  Host.Options.UseProxy = true;
  Host.Options.ProxyAddr = "127.0.0.1";
  Host.Options.ProxyPort = "70000";
  PutContainer({{ptProgram, "readme.txt", "text"}});
  EXPECT_EQ(jobs->RunPackageJob(Host, Container(), false), TJobOutcome::Failed);
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{"Обновление программы «KVR~Reports»", kSeparator,
                                      "Ошибка получения данных для обновления по Интернет",
                                      "The proxy settings were refused."}));
  EXPECT_FALSE(fs::exists(AppFolder()));
}

struct TWritableCase {
  const char* Name;
  std::function<std::string(const fs::path&)> Folder;
  bool Writable;
};

TEST_F(InstallJobTest, IsFolderWritableCases) {
  const std::vector<TWritableCase> cases = {
      {"existing folder", [](const fs::path& r) { return (r / "home").string(); }, true},
      {"with delimiter", [](const fs::path& r) { return (r / "home").string() + "/"; }, true},
      {"missing folder", [](const fs::path& r) { return (r / "nowhere").string(); }, false},
      {"a regular file", [](const fs::path& r) { return (r / "blocker").string(); }, false},
  };
  for (const TWritableCase& c : cases) {
    EXPECT_EQ(IsFolderWritable(c.Folder(Root)), c.Writable) << c.Name;
    EXPECT_FALSE(fs::exists(Root / "home" / "rovivorevu.chk")) << c.Name;
  }
  // A link planted under the probe's name is not followed into its target.
  WriteFileText(Root / "target.txt", "keep me");
  fs::create_symlink(Root / "target.txt", Root / "home" / "rovivorevu.chk");
  EXPECT_FALSE(IsFolderWritable((Root / "home").string()));
  EXPECT_EQ(ReadFileText(Root / "target.txt"), "keep me");
}

}  // namespace
}  // namespace kvr::test
