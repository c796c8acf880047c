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

// Four script items: the two of type 98 write the program and data folders as registry values, and
// the two of type 99 make the menu group and the shortcuts. Although the items name
// HKEY_LOCAL_MACHINE, the install test reads the values back from HKEY_CURRENT_USER, because the
// sandbox places the machine hive below a regular file unless a test asks for machine rights.
constexpr const char* kScript = R"(<?xml version="1.0" encoding="UTF-8"?>
<script>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRRoot" ItemValue="{app}"/>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRData" ItemValue="{appdata}"/>
  <item ItemType="99" Value="KVR~Reports" ItemValue="{group}"/>
  <item ItemType="99" Value="KVR~Reports" ItemValue="{app}\kvrreports" Comment="desktop"/>
</script>)";

// Keeps only the permission bits, so 0100755 compares as 0755. A failed stat is reported as a test
// failure and leaves the zeroed struct, which gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class InstallJobTest : public InstallSandboxTest {
 protected:
  // True when the job finished; the outcome itself is kept in Outcome.
  bool Run() {
    // The outcome is stored as well as turned into a bool, because the failure and cancel tests
    // must tell Failed from Cancelled, and both return false here.
    Outcome = RunInstallPackageJob(Host, Container());
    return Outcome == TJobOutcome::Finished;
  }
  TJobOutcome Outcome = TJobOutcome::NotStarted;
  // Gives an empty string for an empty protocol, so tests that check the last line never index an
  // empty vector.
  std::string LastLine() const { return Host.Lines.empty() ? "" : Host.Lines.back(); }
  // Runs the rollback over what the job recorded, as the wizard does after a failure.
  void RollBack() {
    // The cancel tests clear Running to stop the install job, so it is set again before the
    // uninstall job works through what is in Host.Items.
    Host.Running = true;
    RunUninstallJob(Host);
  }
};

// An empty container still counts as a finished job: the title, the separator and the no-data
// line, with nothing recorded for the rollback.
TEST_F(InstallJobTest, EmptyContainerEndsWithNoData) {
  PutContainer({});
  EXPECT_TRUE(Run());
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{"Установка программы «KVR~Reports»", kSeparator,
                                                  "Нет данных для установки программы !"}));
  EXPECT_EQ(Outcome, TJobOutcome::Finished);
  EXPECT_TRUE(Host.Items.empty());
}

// PutContainer is never called, so no container file exists, and the job ends the same way as for
// an empty one.
TEST_F(InstallJobTest, MissingContainerIsAnEmptyOne) {
  EXPECT_TRUE(Run());
  EXPECT_EQ(LastLine(), "Нет данных для установки программы !");
}

// Package type 30 is not one the job writes, so ignored.bin must not appear. The program packages
// go to the program folder and the structure and table packages go to the data folder.
TEST_F(InstallJobTest, InstallWritesRecordsAndReports) {
  PutContainer({{ptSetupProgram, "kvrsetup", "wizard"},
                {ptMainProgram, "kvrreports", "main program"},
                {ptProgram, "kvrreports.hlp", "help"},
                {ptStructure, "kvrdatabase.dbs", "<packet/>"},
                {ptTable, "clients.dat", "table"},
                {30, "ignored.bin", "never written"},
                {ptScript1, "setup.xml", kScript}});
  // SetUp turns Links off, and this test turns it on. With it on, the group, the menu shortcut and
  // the desktop shortcut from the script are expected.
  Host.Links = true;
  ASSERT_TRUE(Run()) << Host.Protocol();

  const std::string app = AppFolder(), data = DataFolder();
  EXPECT_EQ(ReadFileText(app + "kvrreports"), "main program");
  // Program files are expected with mode 0755 and tables with 0644.
  EXPECT_EQ(ModeOf(app + "kvrreports"), 0755u);
  EXPECT_EQ(ModeOf(app + "kvrreports.hlp"), 0755u);
  EXPECT_EQ(ModeOf(data + "clients.dat"), 0644u);
  EXPECT_FALSE(fs::exists(app + "ignored.bin"));
  // This is the write probe that IsFolderWritable uses; it must be gone once the install is done.
  EXPECT_FALSE(fs::exists(app + "rovivorevu.chk"));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRRoot"), app);
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRData"), data);
  EXPECT_TRUE(fs::exists(UserMenu() + "Orvek/KVR~Reports/KVR~Reports.desktop"));
  EXPECT_TRUE(fs::exists(Desktop() + "KVR~Reports.desktop"));

  // The table check lists only clients.dat, which is the ptTable package. kvrdatabase.dbs is a
  // ptStructure package and gets a copy line but no table line.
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
  // home/ and home/Desktop already exist from SetUp, so the first folder recorded is Orvek/, then
  // the program folder below it. Registry values carry their root as an int32, and the shortcut
  // items name the folder and the .desktop file separately.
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

// The third package fails its checksum. The two before it are written, and after.bin is never
// reached.
TEST_F(InstallJobTest, DamagedCompressedPackageFailsAndTheRollbackLeavesNothing) {
  PutContainer({{ptMainProgram, "kvrreports", "main program"},
                {ptTable, "clients.dat", "table"},
                {ptProgram, "broken.bin", DamagedStream("damaged content"), true},
                {ptProgram, "after.bin", "never reached"}});
  EXPECT_FALSE(Run());
  // On a failure the copy line has no "...OK", and the read error follows it as the last line.
  EXPECT_EQ(Host.Lines[Host.Lines.size() - 2], "Копируем файл : " + AppFolder() + "broken.bin");
  EXPECT_EQ(LastLine(), "Ошибка чтения данных для установки программы");
  EXPECT_EQ(Outcome, TJobOutcome::Failed);
  EXPECT_FALSE(fs::exists(AppFolder() + "broken.bin"));
  EXPECT_FALSE(fs::exists(AppFolder() + "after.bin"));

  RollBack();
  // After the rollback only the Desktop folder made by SetUp is left below home.
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
  EXPECT_EQ(LastLine(), "Удаление программы завершено !");
}

TEST_F(InstallJobTest, BlockedProgramFolderFailsOnAWizardPackage) {
  PutContainer({{ptTable, "clients.dat", "table"}, {ptSetupProgram, "kvrsetup", "wizard"}});
  // The path lies below the regular file that SetUp writes as Root/blocker, so it can never become
  // a folder.
  Host.App = (Root / "blocker" / "prog").string();  // below a regular file: never a folder
  EXPECT_FALSE(Run());
  EXPECT_EQ(LastLine(), "Заблокирован доступ к папке : " + Host.App + "/");
  // The table is written to the data folder before the setup program package fails, so the
  // rollback has something of its own to remove.
  EXPECT_TRUE(fs::exists(DataFolder() + "clients.dat"));
  RollBack();
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
}

// The same blocked folder, but with only a ptProgram package. The job logs the blocked line, skips
// the file, goes on with the table and finishes.
TEST_F(InstallJobTest, BlockedProgramFolderOnlySkipsAProgramFile) {
  PutContainer({{ptProgram, "kvrreports.hlp", "help"}, {ptTable, "clients.dat", "table"}});
  Host.App = (Root / "blocker" / "prog").string();
  EXPECT_TRUE(Run());
  EXPECT_EQ(Host.Lines[2], "Заблокирован доступ к папке : " + Host.App + "/");
  EXPECT_EQ(Host.Lines[3], "Копируем файл : " + DataFolder() + "clients.dat ...OK");
  EXPECT_EQ(LastLine(), "Установка программы завершена !");
}

// A name that climbs out of the target folder is refused after its copy line, and the job fails
// with the read error.
TEST_F(InstallJobTest, PackageNameOutsideTheFolderIsRefused) {
  PutContainer({{ptProgram, "../escape.txt", "outside"}});
  EXPECT_FALSE(Run());
  EXPECT_EQ(Host.Lines[2], "Копируем файл : " + AppFolder() + "../escape.txt");
  EXPECT_EQ(Host.Lines[3], "Недопустимое имя файла в пакете : «../escape.txt»");
  EXPECT_EQ(LastLine(), "Ошибка чтения данных для установки программы");
  // The program folder is home/Orvek/ROVIvorevu/, so "../escape.txt" would have landed in
  // home/Orvek/escape.txt.
  EXPECT_FALSE(fs::exists(Root / "home" / "Orvek" / "escape.txt"));
  for (const TSetupProtocol& item : Host.Items) EXPECT_NE(item.PlaceType, ptFile);
}

TEST_F(InstallJobTest, CancelStopsBetweenPackagesAndStillEnds) {
  PutContainer({{ptProgram, "one.bin", "1"}, {ptProgram, "two.bin", "2"}});
  // The hook opens the cancel question and clears Running right after the first OK line. OnWait
  // from SetUp answers the question at once, so the job stops before two.bin.
  Host.OnProtocolLine = [&](const std::string& line) {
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

// The patch library is copied, recorded as the last item, and then removed again by the end of the
// run. The file is therefore gone while its ptFile item stays in the record.
TEST_F(InstallJobTest, PatchLibraryOfAnInstallIsCopiedRecordedAndRemovedAgain) {
  const std::string name(PatchLibraryName);
  PutContainer({{ptScript1, "setup.xml", kScript}, {ptPatchLibrary, name, "library"}});
  EXPECT_TRUE(Run()) << Host.Protocol();
  EXPECT_FALSE(fs::exists(AppFolder() + name));
  EXPECT_EQ(Host.Items.back(), TSetupProtocol(ptFile, 0, AppFolder(), name));
}

TEST_F(InstallJobTest, UnfinishedCopyOfAnEarlierRunIsRemoved) {
  // Two leftovers with the target's name behind a leading dot. Only the first is expected to be
  // removed as an unfinished copy; the one ending in .keep must survive.
  WriteFileText(AppFolder() + ".kvrreports.a1B2c3", "half");
  WriteFileText(AppFolder() + ".kvrreports.keep", "not ours");
  PutContainer({{ptMainProgram, "kvrreports", "main program"}});
  EXPECT_TRUE(Run());
  EXPECT_FALSE(fs::exists(AppFolder() + ".kvrreports.a1B2c3"));
  EXPECT_TRUE(fs::exists(AppFolder() + ".kvrreports.keep"));
}

TEST_F(InstallJobTest, AnEarlierFileOfAPackageThatFailsIsNotRecordedSoTheRollbackKeepsIt) {
  // The user's file exists before the install. The failed write of broken.bin must not record it,
  // or the rollback would delete the user's file.
  WriteFileText(AppFolder() + "broken.bin", "the user's own file");
  PutContainer({{ptMainProgram, "kvrreports", "main program"},
                {ptProgram, "broken.bin", DamagedStream("damaged content"), true}});
  EXPECT_FALSE(Run());
  for (const TSetupProtocol& item : Host.Items) EXPECT_NE(item.NameValue, "broken.bin");
  RollBack();
  EXPECT_EQ(ReadFileText(AppFolder() + "broken.bin"), "the user's own file");
  EXPECT_FALSE(fs::exists(AppFolder() + "kvrreports"));
}

// There is no script, so no program folder is registered. A file with the patch library's name in
// the working folder must not be taken for the job's own.
TEST_F(InstallJobTest, WithoutARegisteredProgramFolderNoPatchLibraryIsDeletedElsewhere) {
  const std::string name(PatchLibraryName);
  const fs::path work = Root / "work";
  WriteFileText(work / name, "someone else's library");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  PutContainer({{ptProgram, "readme.txt", "text"}});
  EXPECT_TRUE(Run());
  // The working folder is restored before the assertion, so the path check and the later tests see
  // the usual folder.
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(work / name));
}

TEST_F(InstallJobTest, AProgramFileInUseIsLeftToTheCopier) {
  // A running program under the main program's name.
  fs::create_directories(AppFolder());
  // /bin/sleep is run under the main program's name, so the target file is an executable in use.
  fs::copy_file("/bin/sleep", AppFolder() + "kvrreports");
  // The child runs "kvrreports 30", that is sleep for 30 seconds. If exec fails, it exits with
  // 127.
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
  // The install tries to replace the running file. The test expects a finished job with one
  // pending entry in place of a direct write.
  PutContainer({{ptMainProgram, "kvrreports", "new main program"}});
  const bool result = Run();
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ASSERT_TRUE(result) << Host.Protocol();
  ASSERT_EQ(Host.Pending.size(), 1u);
  const std::string& line = Host.Pending[0].Text;
  // The pending text is the target path, then "@@", then the path of the copy written beside it.
  // For example "…/kvrreports@@<copy>", whose tail after "@@" holds the new content.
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
  // 70000 lies above the largest TCP port, 65535.
  Host.Options.ProxyPort = "70000";
  PutContainer({{ptProgram, "readme.txt", "text"}});
  // The package job from CreateSetupJobs runs directly, with the mode set to smUpdateFromInet on
  // the host.
  EXPECT_EQ(jobs->RunPackageJob(Host, Container(), false), TJobOutcome::Failed);
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{"Обновление программы «KVR~Reports»", kSeparator,
                                      "Ошибка получения данных для обновления по Интернет",
                                      "The proxy settings were refused."}));
  EXPECT_FALSE(fs::exists(AppFolder()));
}

// Folder is a function of the root, because Root is only known once SetUp has run for the test.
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
    // Whatever the answer, the probe file must not be left behind.
    EXPECT_FALSE(fs::exists(Root / "home" / "rovivorevu.chk")) << c.Name;
  }
  // A link planted under the probe's name is not followed into its target.
  WriteFileText(Root / "target.txt", "keep me");
  // A symbolic link sits under the probe's name, pointing at a file outside the folder.
  fs::create_symlink(Root / "target.txt", Root / "home" / "rovivorevu.chk");
  EXPECT_FALSE(IsFolderWritable((Root / "home").string()));
  EXPECT_EQ(ReadFileText(Root / "target.txt"), "keep me");
}

// Containers of LH5 packages (the shared vectors): the job's thread and another one expand
// them in turns, and the job must show nothing of it.
class CompressedInstallTest : public InstallJobTest {
 protected:
  // Each vector has a .lh5.raw file with the compressed bytes and an .out file with the expanded
  // content.
  static constexpr const char* kVectors[] = {"a04_ru_cp1251_5k", "a10_mixed_1m", "a08_binary_ls",
                                             "a09_longrep_text", "a05_rep41_100k"};
  static std::string Name(size_t i) { return std::string(kVectors[i]) + ".bin"; }
  static std::string Content(size_t i) {
    return ReadFileText(std::string(KVR_TESTDATA_DIR) + "/codec/" + kVectors[i] + ".out");
  }
  // Every vector as a program package; the one at `damagedAt` fails its checksum.
  void PutLh5Container(int damagedAt = -1) {
    std::vector<TTestPackage> list;
    for (size_t i = 0; i < std::size(kVectors); ++i) {
      const std::string raw =
          ReadFileText(std::string(KVR_TESTDATA_DIR) + "/codec/" + kVectors[i] + ".lh5.raw");
      const std::string content = Content(i);
      TCodecHeader header;
      header.MethodId = "LH5";
      header.ExpandedSize = static_cast<int32_t>(content.size());
      // Adding 1 to the checksum of one package makes the codec refuse only that package. The
      // others keep their true checksum.
      header.Checksum = CompressChecksum(content.data(), content.size()) +
                        (static_cast<int>(i) == damagedAt ? 1 : 0);
      const auto bytes = MakeCompressHeader(header);
      // The header built above is put in front of the raw LH5 bytes, and the package is marked as
      // compressed.
      list.push_back({ptProgram, Name(i), std::string(bytes.begin(), bytes.end()) + raw, true});
    }
    PutContainer(list);
  }
  // The protocol up to and with the OK line of the package `last`.
  std::vector<std::string> LinesThrough(int last) const {
    std::vector<std::string> lines{"Установка программы «KVR~Reports»", kSeparator};
    for (int i = 0; i <= last; ++i)
      lines.push_back("Копируем файл : " + AppFolder() + Name(size_t(i)) + " ...OK");
    return lines;
  }
  // The uninstall items of an install that wrote the packages up to `last`.
  std::vector<TSetupProtocol> ItemsThrough(int last) const {
    const std::string home = (Root / "home").string() + "/";
    std::vector<TSetupProtocol> items{{ptGroupFolder, 0, home + "Orvek/", ""},
                                      {ptGroupFolder, 0, AppFolder(), ""}};
    for (int i = 0; i <= last; ++i) items.push_back({ptFile, 0, AppFolder(), Name(size_t(i))});
    return items;
  }
  // The program folder holds exactly the packages up to `last`, each with its content.
  void ExpectFilesThrough(int last) const {
    std::vector<std::string> expected;
    for (int i = 0; i <= last; ++i) {
      expected.push_back(Name(size_t(i)));
      EXPECT_EQ(ReadFileText(AppFolder() + Name(size_t(i))), Content(size_t(i))) << i;
    }
    // TreeOf returns sorted paths, so the expected names are sorted too before the two are
    // compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeOf(AppFolder()), expected);
  }
};

TEST_F(CompressedInstallTest, EveryPackageIsWrittenInOrderWithItsProtocolLine) {
  PutLh5Container();
  ASSERT_TRUE(Run()) << Host.Protocol();
  std::vector<std::string> lines = LinesThrough(int(std::size(kVectors)) - 1);
  lines.push_back(kSeparator);
  lines.push_back("Установка программы завершена !");
  EXPECT_EQ(Host.Lines, lines);
  EXPECT_EQ(Host.Items, ItemsThrough(int(std::size(kVectors)) - 1));
  ExpectFilesThrough(int(std::size(kVectors)) - 1);
}

// The fixture lives across iterations, so each pass removes the installed folders and clears the
// lines and items left by the previous pass.
TEST_F(CompressedInstallTest, ADamagedPackageInTheMiddleFailsAsAlwaysAndTheRollbackLeavesNothing) {
  // Each package of the middle: some are expanded on the job's thread, some ahead.
  for (int damagedAt = 1; damagedAt <= 3; ++damagedAt) {
    SCOPED_TRACE("damaged package " + std::to_string(damagedAt));
    fs::remove_all(Root / "home" / "Orvek");
    Host.Lines.clear();
    Host.Items.clear();
    // With damagedAt = 2, for example, packages 0 and 1 are written and listed, and package 2 gets
    // a copy line without "...OK".
    PutLh5Container(damagedAt);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Outcome, TJobOutcome::Failed);
    std::vector<std::string> lines = LinesThrough(damagedAt - 1);
    lines.push_back("Копируем файл : " + AppFolder() + Name(size_t(damagedAt)));
    lines.push_back("Ошибка чтения данных для установки программы");
    EXPECT_EQ(Host.Lines, lines);
    EXPECT_EQ(Host.Items, ItemsThrough(damagedAt - 1));
    ExpectFilesThrough(damagedAt - 1);  // no copy in the making is left either

    RollBack();
    EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
    EXPECT_EQ(LastLine(), "Удаление программы завершено !");
  }
}

// The run is cancelled after packages 0, 1 and 2 in turn. Each time, the files and items must stop
// exactly at that package.
TEST_F(CompressedInstallTest, ACancelInTheMiddleStopsBetweenPackages) {
  for (int last = 0; last <= 2; ++last) {
    SCOPED_TRACE("cancelled after package " + std::to_string(last));
    fs::remove_all(Root / "home" / "Orvek");
    Host.Lines.clear();
    Host.Items.clear();
    // The previous pass cleared Running through the hook, and RollBack set it again. It is set
    // here so each pass starts running whatever came before.
    Host.Running = true;
    PutLh5Container();
    const std::string okLine = Name(size_t(last)) + " ...OK";
    Host.OnProtocolLine = [&](const std::string& line) {
      if (line.ends_with(okLine)) {
        Host.Asking = true;  // the question is open; it is answered with Yes
        Host.Running = false;
      }
    };
    EXPECT_FALSE(Run());
    // The hook holds okLine by reference, and okLine ends with this pass. The hook is cleared so
    // the rollback's protocol lines and the next pass never call it.
    Host.OnProtocolLine = nullptr;
    EXPECT_EQ(Outcome, TJobOutcome::Cancelled);
    std::vector<std::string> lines = LinesThrough(last);
    lines.push_back(kSeparator);
    lines.push_back("Установка программы прервана !");
    EXPECT_EQ(Host.Lines, lines);
    EXPECT_EQ(Host.Items, ItemsThrough(last));
    ExpectFilesThrough(last);

    RollBack();
    // The rollback of a cancelled install also leaves only the Desktop folder below home.
    EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
  }
}

}  // namespace
}  // namespace kvr::test
