// Updates from a file on an installed copy: the real install job installs a small product
// (programs carrying version structures, tables, a description, the registry values of its
// setup script), and each test applies a real update container to it with the real update
// job.
#include <chrono>
#include <thread>

#include "InstallTestSupport.h"
#include "copier/CopierTestSupport.h"
#include "engine/Copier.h"
#include "engine/PackageJob.h"
#include "engine/PatchHook.h"
#include "engine/UpdateJob.h"
#include "engine/UpdateRules.h"
#include "packages/ZNPPack.h"
#include "platform/FileCtrlUtils.h"

namespace kvr::test {
namespace {

// Installs a small product with the real install job before each test, then applies update
// containers to it with the real update job. The tests check the files, the protocol lines, the
// messages and the TUpdateRun the job fills. A main program is copied only when its version is
// newer; other program files are copied when missing or after a newer main program. Tables are
// written only when absent and are otherwise compared. A patch library is copied, run with build
// numbers and deleted. Other tests cover a running wizard that the copier replaces later,
// cancellation, damaged input and the folders the registry names.
const std::string kProductKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";
const std::string kNoUpdates = "Новые пакеты данных для обновления отстутствуют !";
const std::string kUpdated = "Обновление программы завершено !";
const std::string kReadError = "Ошибка чтения данных для обновления программы";
// The three registry values name the program, data and backup folders of the installed copy.
// Without them the update job finds no copy to work in.
const std::string kScript = R"(<?xml version="1.0" encoding="UTF-8"?>
<script>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRRoot" ItemValue="{app}"/>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRData" ItemValue="{appdata}"/>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRBackup" ItemValue="{appbackup}"/>
</script>
)";

// Version and build texts of a package record, made from a version as "1.2.3.457".
TTestPackage Versioned(int32_t type, const std::string& name, const std::string& content,
                       const std::string& version) {
  TTestPackage p{type, name, content};
  // The structured binding takes the build first and the version text second.
  const auto [build, text] = SplitVersionText(version);
  p.Version = text;
  p.Build = build;
  return p;
}

class UpdateJobTest : public InstallSandboxTest {
 protected:
  void SetUp() override {
    InstallSandboxTest::SetUp();
    // These two program files are the contents that later checks compare against what the update
    // leaves on disk.
    OldProgram = ReadFileText(KVR_TEST_OLD_PROGRAM);
    NewProgram = ReadFileText(KVR_TEST_NEW_PROGRAM);
    // The installed copy, by the install job: the wizard and the main program at 1.2.3.456.
    PutContainer({{ptSetupProgram, "kvrsetup", OldProgram},
                  {ptMainProgram, "kvrreports", OldProgram},
                  {ptProgram, "readme.txt", "old readme"},
                  {ptTable, "tables.dat", "tables v1"},
                  {ptTable, "photos.dat", "photos v1"},
                  {ptTable, "orders.dat", "orders v3"},
                  {ptTable, "orders.blb", "orders blob v3"},
                  {ptTable, "orders.idx", "orders index"},
                  {ptScript1, "kvrsetup.xml", kScript}});
    ASSERT_EQ(RunInstallPackageJob(Host, Container()), TJobOutcome::Finished) << Host.Protocol();
    // Both folders must be registered, because the update works only in the folders the registry
    // names.
    ASSERT_EQ(ReadProductPath(ProductRootValue), AppFolder());
    ASSERT_EQ(ReadProductPath(ProductDataValue), DataFolder());
    // From here on the job runs as an update from a file.
    Host.GlobalValues.SetupMode = smUpdateFromFile;
  }

  std::string UpdateFile() const { return (Root / "update" / "update.inst").string(); }

  // Writes the update container and runs the update job on it, on a fresh protocol.
  TJobOutcome Update(const std::vector<TTestPackage>& list) {
    // Each call starts with a clean protocol, no pending entries, no messages, Running set and an
    // empty Run. A test that calls Update twice therefore sees only the second run, even after an
    // earlier cancel cleared Running.
    fs::create_directories(Root / "update");
    WriteContainer(UpdateFile(), list);
    Host.Lines.clear();
    Host.Pending.clear();
    Host.Messages.clear();
    Host.Running = true;
    Run = {};
    return RunUpdatePackageJob(Host, UpdateFile(), &Run);
  }

  bool HasLine(const std::string& line) const {
    return std::find(Host.Lines.begin(), Host.Lines.end(), line) != Host.Lines.end();
  }
  std::string CopyLine(const std::string& folder, const std::string& name) const {
    // folder must end with a separator, as AppFolder() and DataFolder() do here, because the name
    // is appended directly.
    return "Копируем файл : " + folder + name + " ...OK";
  }
  std::vector<std::string> Header() const {
    // Every update protocol opens with the product title and a separator.
    return {"Обновление программы «KVR~Reports»", kSeparator};
  }

  std::string OldProgram, NewProgram;
  TUpdateRun Run;
};

TEST_F(UpdateJobTest, AMainProgramIsCopiedOnlyWhenItsVersionIsNewer) {
  struct TCase {
    const char* Version;
    bool Copied;
  };
  // The installed kvrreports is 1.2.3.456; a part of six digits keeps its last five.
  const std::vector<TCase> cases = {
      {"1.2.3.456", false},      {"1.2.3.455", false}, {"1.2.2.999", false},
      {"1.100002.3.456", false}, {"1.2.3.457", true},  {"1.2.4.1", true},
      {"1.100002.3.457", true},  {"2.0.0.0", true},
  };
  for (const TCase& c : cases) {
    // Each case first puts the old program back, because a case that copies leaves the new one in
    // place.
    fs::copy_file(KVR_TEST_OLD_PROGRAM, AppFolder() + "kvrreports",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(Update({Versioned(ptMainProgram, "kvrreports", "new main", c.Version)}),
              TJobOutcome::Finished)
        << c.Version << "\n"
        << Host.Protocol();
    // The installed build comes from the file on disk, whatever version the package carries.
    EXPECT_EQ(Run.InstalledBuild, "0000000456") << c.Version;
    if (c.Copied) {
      // A newer main program gives its copy line, sets MainProgramUpdated and records the
      // package's build.
      EXPECT_EQ(ReadFileText(AppFolder() + "kvrreports"), "new main") << c.Version;
      std::vector<std::string> expected = Header();
      expected.push_back(CopyLine(AppFolder(), "kvrreports"));
      expected.push_back(kSeparator);
      expected.push_back(kUpdated);
      EXPECT_EQ(Host.Lines, expected) << c.Version;
      EXPECT_TRUE(Run.MainProgramUpdated);
      EXPECT_EQ(Run.PackageBuild, SplitVersionText(c.Version).first);
    } else {
      // A main program that is not newer leaves the old file and only the line saying nothing new
      // was found.
      EXPECT_EQ(ReadFileText(AppFolder() + "kvrreports"), OldProgram) << c.Version;
      std::vector<std::string> expected = Header();
      expected.push_back(kNoUpdates);
      EXPECT_EQ(Host.Lines, expected) << c.Version;
      EXPECT_FALSE(Run.MainProgramUpdated);
    }
  }
}

TEST_F(UpdateJobTest, IsNewerVersionComparesVersionFirstThenBuildBytewise) {
  // The arguments are the installed version text and build, then the package's. Each is compared
  // as a string, and the build counts only when the version texts are equal.
  EXPECT_TRUE(IsNewerVersion("000010000200003", "0000000456", "000010000200003", "0000000457"));
  EXPECT_FALSE(IsNewerVersion("000010000200003", "0000000456", "000010000200003", "0000000456"));
  // The higher installed version wins even against a far higher package build.
  EXPECT_FALSE(IsNewerVersion("000010000200004", "0000000001", "000010000200003", "0000000999"));
  // A missing installed file has empty texts: everything is newer than it.
  EXPECT_TRUE(IsNewerVersion("", "", "000010000200003", ""));
  // Two empty pairs are equal, so nothing is newer.
  EXPECT_FALSE(IsNewerVersion("", "", "", ""));
  // A prefix sorts first.
  EXPECT_TRUE(IsNewerVersion("00001", "", "000010000200003", ""));
}

TEST_F(UpdateJobTest, AnUpdateWithNothingNewEndsWithItsOwnLine) {
  // Each package here is skipped for its own reason. The wizard is not newer, readme.txt is
  // present and no newer main program came, and orders.blb and orders.idx are present. photos.blb
  // belongs to the present photos.dat, other.so is not the patch library, and the second script
  // and type 30 bring no line.
  EXPECT_EQ(Update({Versioned(ptSetupProgram, "kvrsetup", NewProgram, "1.2.3.456"),
                    {ptProgram, "readme.txt", "new readme"},
                    {ptTable, "orders.blb", "new blob"},
                    {ptTable, "orders.idx", "new index"},
                    {ptTable, "photos.blb", "new photos blob"},
                    {ptPatchLibrary, "other.so", "not the patch library"},
                    {ptScript2, "kvrsetup.xml", kScript},
                    {30, "other", "x"}}),
            TJobOutcome::Finished)
      << Host.Protocol();
  std::vector<std::string> expected = Header();
  expected.push_back(kNoUpdates);
  EXPECT_EQ(Host.Lines, expected);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "old readme");
  EXPECT_EQ(ReadFileText(DataFolder() + "orders.idx"), "orders index");
  EXPECT_FALSE(fs::exists(DataFolder() + "photos.blb"));
  EXPECT_FALSE(fs::exists(AppFolder() + "other.so"));
  EXPECT_TRUE(Host.Items.size() > 0) << "the install's items stay; the update records none";
}

TEST_F(UpdateJobTest, AnotherProgramFileIsCopiedWhenMissingOrAfterAWrittenMainProgram) {
  // Present and no main program written: skipped. Missing: copied.
  EXPECT_EQ(Update({{ptProgram, "readme.txt", "new readme"}, {ptProgram, "help.txt", "help"}}),
            TJobOutcome::Finished);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "old readme");
  EXPECT_EQ(ReadFileText(AppFolder() + "help.txt"), "help");
  EXPECT_FALSE(HasLine(CopyLine(AppFolder(), "readme.txt")));

  // A main program written later in the list does not bring back an earlier one.
  EXPECT_EQ(Update({{ptProgram, "readme.txt", "new readme"},
                    Versioned(ptMainProgram, "kvrreports", NewProgram, "1.2.3.457")}),
            TJobOutcome::Finished);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "old readme");
  EXPECT_EQ(ReadFileText(AppFolder() + "kvrreports"), NewProgram);

  // A main program written earlier in the run: every program file after it is copied.
  fs::copy_file(KVR_TEST_OLD_PROGRAM, AppFolder() + "kvrreports",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(Update({Versioned(ptMainProgram, "kvrreports", NewProgram, "1.2.3.457"),
                    {ptProgram, "readme.txt", "new readme"}}),
            TJobOutcome::Finished);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "new readme");
  EXPECT_TRUE(HasLine(CopyLine(AppFolder(), "readme.txt")));

  // A main program that was not newer does not count as written.
  EXPECT_EQ(Update({Versioned(ptMainProgram, "kvrreports", "older", "1.2.3.400"),
                    {ptProgram, "readme.txt", "third readme"}}),
            TJobOutcome::Finished);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "new readme");
  // Nothing was copied in this run, so it ends with the line saying there are no updates.
  EXPECT_EQ(Host.Lines.back(), kNoUpdates);
}

TEST_F(UpdateJobTest, TableFilesAreWrittenOnlyWhenNewAndPresentOnesAreCompared) {
  // tables.dat and its capitalised twin are present and only compared. new.dat and fresh.blb are
  // written. photos.blb is skipped because photos.dat is there, and notes.txt is not a table file.
  EXPECT_EQ(Update({{ptTable, "tables.dat", "tables v2"},
                    {ptTable, "TABLES.DAT", "tables v2 in capitals"},
                    {ptTable, "new.dat", "new table"},
                    {ptTable, "photos.blb", "photos blob"},
                    {ptTable, "fresh.blb", "fresh blob"},
                    {ptTable, "orders.blb", "orders blob v4"},
                    {ptTable, "notes.txt", "not a table file"}}),
            TJobOutcome::Finished)
      << Host.Protocol();
  const std::string data = DataFolder();
  EXPECT_EQ(ReadFileText(data + "tables.dat"), "tables v1");
  EXPECT_FALSE(fs::exists(data + "TABLES.DAT"));
  EXPECT_EQ(ReadFileText(data + "new.dat"), "new table");
  EXPECT_FALSE(fs::exists(data + "photos.blb")) << "its table photos.dat is there";
  EXPECT_EQ(ReadFileText(data + "fresh.blb"), "fresh blob");
  EXPECT_EQ(ReadFileText(data + "orders.blb"), "orders blob v3");
  EXPECT_FALSE(fs::exists(data + "notes.txt"));
  // Only .dat tables go to the check pass lists, and TABLES.DAT adds no second entry beside
  // tables.dat.
  EXPECT_EQ(Run.NewTables, std::vector<std::string>{data + "new.dat"});
  EXPECT_EQ(Run.ExistingTables, std::vector<std::string>{data + "tables.dat"});
  // Run.DataFolder is the registered data folder the tables went to.
  EXPECT_EQ(Run.DataFolder, data);
  std::vector<std::string> expected = Header();
  expected.push_back(CopyLine(data, "new.dat"));
  expected.push_back(CopyLine(data, "fresh.blb"));
  // Both lists went to the check pass, which does nothing without a description.
  expected.push_back(kSeparator);
  expected.push_back(kUpdated);
  EXPECT_EQ(Host.Lines, expected);
}

TEST_F(UpdateJobTest, RaisedDatasetsAreRewrittenAfterABackupAndLoseTheirIndex) {
  const std::string data = DataFolder();
  // RewriteRaisedDatasets is called directly on a container loaded here, so only the rewrite step
  // runs, without the update job around it.
  TZNPPackages packages;
  fs::create_directories(Root / "update");
  WriteContainer(UpdateFile(), {{ptTable, "orders.dat", "orders v4"},
                                {ptTable, "Orders.blb", "orders blob v4"},
                                {ptTable, "tables.dat", "tables v2"},
                                {ptTable, "ordersarchive.dat", "archive"}});
  ASSERT_TRUE(packages.LoadFromFile(UpdateFile()));
  const std::string backup = data + "Backup/";
  fs::create_directories(backup);
  // An older backup is already there, to show that it is overwritten.
  WriteFileText(backup + "orders.dat.bkp", "an older backup");
  TUpdateRun run;
  run.DataRoot = data;
  Host.Lines.clear();
  // For the raised orders.dat, every package whose name begins with orders, in any letter case, is
  // written into the data folder. Before that, a present file of the same name is saved as .bkp.
  RewriteRaisedDatasets(Host, packages, {"orders.dat"}, backup, run);
  EXPECT_EQ(packages.ErrorCount, 0);
  EXPECT_EQ(ReadFileText(data + "orders.dat"), "orders v4");
  EXPECT_EQ(ReadFileText(data + "Orders.blb"), "orders blob v4");
  EXPECT_EQ(ReadFileText(data + "ordersarchive.dat"), "archive") << "its name begins with orders";
  EXPECT_EQ(ReadFileText(backup + "orders.dat.bkp"), "orders v3");
  EXPECT_FALSE(fs::exists(backup + "Orders.blb.bkp")) << "no such file was there before";
  // orders.blb and Orders.blb are two files here, so the lowercase blob keeps its old text.
  EXPECT_EQ(ReadFileText(data + "orders.blb"), "orders blob v3");
  // The index of the raised table is deleted, not rewritten.
  EXPECT_FALSE(fs::exists(data + "orders.idx"));
  EXPECT_EQ(ReadFileText(data + "tables.dat"), "tables v1");
  // Only the .dat files written are gathered as new tables.
  EXPECT_EQ(run.NewTables,
            (std::vector<std::string>{data + "orders.dat", data + "ordersarchive.dat"}));
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{CopyLine(data, "orders.dat"), CopyLine(data, "Orders.blb"),
                                      CopyLine(data, "ordersarchive.dat")}));

  // Without a backup folder nothing is saved; the files are rewritten all the same.
  fs::remove_all(backup);
  run = {};
  run.DataRoot = data;
  WriteFileText(data + "orders.idx", "index again");
  RewriteRaisedDatasets(Host, packages, {"orders.dat"}, "", run);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(data + "orders.idx"));
  EXPECT_EQ(ReadFileText(data + "orders.dat"), "orders v4");
}

TEST_F(UpdateJobTest, ThePatchLibraryGetsTheBuildsAndTheDataFolderAndIsDeleted) {
  // The recorder library writes its arguments, separated by |, as one line in kvrpatch.log beside
  // itself. The second and third fields are the installed and package builds, and the last is the
  // data folder.
  const std::string recorder = ReadFileText(KVR_TEST_PATCH_RECORDER);
  const std::string patch = AppFolder() + "kvrpatch.so";
  const std::string log = AppFolder() + "kvrpatch.log";
  struct TCase {
    const char* Name;
    std::vector<TTestPackage> Packages;
    std::string Call;  // what the library recorded
  };
  // The cases run in turn on one install. A build is known only when a main program package came
  // (installed) or was written (package); otherwise it is 1, as PatchBuildNumber gives for an
  // empty text. The data folder is passed only when a table package came. So the third case sees
  // 457 from the first case's copy.
  const std::vector<TCase> cases = {
      {"newer main program and a table",
       {Versioned(ptMainProgram, "kvrreports", NewProgram, "1.2.3.457"),
        {ptTable, "new.dat", "new table"},
        {ptPatchLibrary, "kvrpatch.so", recorder}},
       "0|456|457|" + DataFolder()},
      {"no main program, no table", {{ptPatchLibrary, "KVRPATCH.SO", recorder}}, "0|1|1|"},
      {"a main program that was not newer, a table that was there",
       {Versioned(ptMainProgram, "kvrreports", "old", "1.2.3.400"),
        {ptTable, "tables.dat", "tables v2"},
        {ptPatchLibrary, "kvrpatch.so", recorder}},
       "0|457|1|" + DataFolder()},
  };
  for (const TCase& c : cases) {
    fs::remove(log);
    // The name is compared without regard to letter case; the library is written and run
    // under its own name.
    EXPECT_EQ(Update(c.Packages), TJobOutcome::Finished) << c.Name << "\n" << Host.Protocol();
    EXPECT_EQ(ReadFileText(log), c.Call + "\n") << c.Name;
    EXPECT_TRUE(HasLine(CopyLine(AppFolder(), "kvrpatch.so"))) << c.Name << Host.Protocol();
    EXPECT_TRUE(HasLine("Выполняем файл: " + patch + " ...OK")) << c.Name << Host.Protocol();
    EXPECT_TRUE(HasLine("Удаляем файл: " + patch + " ...OK")) << c.Name;
    EXPECT_FALSE(fs::exists(patch)) << c.Name;
    // Neither the lowercase copy nor a file under the package's own spelling is left.
    EXPECT_FALSE(fs::exists(AppFolder() + c.Packages.back().Name)) << c.Name;
    EXPECT_EQ(Host.Lines.back(), kUpdated) << c.Name;
  }
}

TEST_F(UpdateJobTest, APatchLibraryThatFailsOrCannotRunIsReportedAndDeleted) {
  const std::string patch = AppFolder() + "kvrpatch.so";
  struct TCase {
    const char* Name;
    std::string Library;
    bool Fails;  // kvrpatch.fail beside it
    const char* Outcome;
  };
  // A failure reported by the library and a file that does not load both give the error outcome,
  // while a library without the entry point counts as OK. In every case the copy is deleted
  // afterwards.
  const std::vector<TCase> cases = {
      {"reports failure", ReadFileText(KVR_TEST_PATCH_RECORDER), true, "...Oшибка"},
      {"not a library", "not a library at all", false, "...Oшибка"},
      {"no entry point", ReadFileText(KVR_TEST_NOENTRY_LIBRARY), false, "...OK"},
  };
  for (const TCase& c : cases) {
    // The fail file is removed first, so only the case that asks for one has it.
    fs::remove(AppFolder() + "kvrpatch.fail");
    if (c.Fails) WriteFileText(AppFolder() + "kvrpatch.fail", "");
    EXPECT_EQ(Update({{ptPatchLibrary, "kvrpatch.so", c.Library}}), TJobOutcome::Finished)
        << c.Name;
    std::vector<std::string> expected = Header();
    expected.push_back(CopyLine(AppFolder(), "kvrpatch.so"));
    expected.push_back("Выполняем файл: " + patch + " " + c.Outcome);
    expected.push_back("Удаляем файл: " + patch + " ...OK");
    expected.push_back(kSeparator);
    expected.push_back(kUpdated);
    EXPECT_EQ(Host.Lines, expected) << c.Name;
    EXPECT_FALSE(fs::exists(patch)) << c.Name;
  }
}

TEST_F(UpdateJobTest, PatchOutcomesAndBuildNumbers) {
  const std::string folder = (Root / "patch").string() + "/";
  fs::create_directories(folder);
  // RunDatabasePatch returns its outcome: no library, a file that does not load, a run that
  // succeeds, and a run the library reports as failed.
  EXPECT_EQ(RunDatabasePatch(folder, "/data/", 1, 2), poPatchMissing);
  WriteFileText(folder + "kvrpatch.so", "garbage");
  EXPECT_EQ(RunDatabasePatch(folder, "/data/", 1, 2), poPatchNotLoaded);
  fs::copy_file(KVR_TEST_PATCH_RECORDER, folder + "kvrpatch.so",
                fs::copy_options::overwrite_existing);
  // The folder may come without its trailing slash, and the data folder reaches the library byte
  // for byte, Cyrillic included.
  EXPECT_EQ(RunDatabasePatch(folder.substr(0, folder.size() - 1), "/данные/", 7, 8), poPatchDone);
  EXPECT_EQ(ReadFileText(folder + "kvrpatch.log"), "0|7|8|/данные/\n");
  WriteFileText(folder + "kvrpatch.fail", "");
  EXPECT_EQ(RunDatabasePatch(folder, "", 7, 8), poPatchFailed);
  EXPECT_TRUE(fs::exists(folder + "kvrpatch.so")) << "the hook itself deletes nothing";

  struct TBuild {
    const char* Text;
    int32_t Number;
  };
  // Surrounding spaces are ignored. Empty text, non-numeric text, a lone minus and values beyond
  // int32_t all give 1, while a signed value within range is kept.
  for (const TBuild& b : std::vector<TBuild>{{"0000000456", 456},
                                             {"", 1},
                                             {"45x", 1},
                                             {"  12 ", 12},
                                             {"0000000000", 0},
                                             {"2147483647", 2147483647},
                                             {"9999999999", 1},
                                             {"-", 1},
                                             {"-5", -5}})
    EXPECT_EQ(PatchBuildNumber(b.Text), b.Number) << b.Text;
}

TEST_F(UpdateJobTest, AnOutdatedWizardStopsTheUpdateAndIsReplacedWhenTheWindowCloses) {
  const std::string wizard = AppFolder() + "kvrsetup";
  // The installed wizard is started from its own file and kept running. WaitUntil then waits until
  // GivesTextBusy reports that file as busy.
  TChild running(wizard, {}, true);  // the installed wizard is the one that runs
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(wizard); }));
  const std::vector<TTestPackage> update = {
      {ptTable, "new.dat", "new table"},
      Versioned(ptSetupProgram, "kvrsetup", NewProgram, "1.2.3.457"),
      {ptProgram, "help.txt", "help"}};
  // new.dat is written before the wizard package stops the job, and help.txt after it is never
  // reached.
  EXPECT_EQ(Update(update), TJobOutcome::Failed);

  const std::string message =
      "Обновление программы не завершено !\r\nКопия программы установки/обновления kvrsetup "
      "(версия: 1.2.3.456) устарела.\r\nПрограмма установки будет автоматически обновлена при "
      "закрытии приложения.\r\nЧтобы продолжить обновление, необходимо перезапустить "
      "программу kvrsetup";
  std::vector<std::string> expected = Header();
  expected.push_back(CopyLine(DataFolder(), "new.dat"));
  // The wizard's copy line says OK although the file on disk is still the old one, because the new
  // program went to a side copy.
  expected.push_back(CopyLine(AppFolder(), "kvrsetup"));
  expected.push_back(kSeparator);
  expected.push_back(message);
  expected.push_back(kSeparator);
  expected.push_back("Нажмите \"Далее >\" для завершения программы обновления.");
  EXPECT_EQ(Host.Lines, expected);
  ASSERT_EQ(Host.Messages.size(), 1u);
  EXPECT_EQ(Host.Messages[0].first, message);
  EXPECT_EQ(Host.Messages[0].second, TMsgIcon::Error);
  EXPECT_FALSE(fs::exists(AppFolder() + "help.txt")) << "later packages are not applied";
  EXPECT_EQ(ReadFileText(wizard), OldProgram);
  ASSERT_EQ(Host.Pending.size(), 1u);
  const std::string entry = Host.Pending[0].Text;
  // The pending entry is the wizard's path, then @@, then the path of the side copy.
  ASSERT_TRUE(entry.starts_with(wizard + "@@")) << entry;
  const std::string copy = entry.substr(entry.find("@@") + 2);
  EXPECT_EQ(ReadFileText(copy), NewProgram);

  // The window closes: the copier waits for the old wizard to end and puts the new one in.
  ASSERT_TRUE(StartCopier(copy, wizard));
  running.CloseInput();
  running.Wait();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(copy); }));
  EXPECT_EQ(ReadFileText(wizard), NewProgram);

  // Started again, the new wizard completes the update: it is not newer than itself, and
  // the table written before the stop is there now, so it is compared, not written again.
  EXPECT_EQ(Update(update), TJobOutcome::Finished) << Host.Protocol();
  EXPECT_EQ(Run.ExistingTables, std::vector<std::string>{DataFolder() + "new.dat"});
  expected = Header();
  expected.push_back(CopyLine(AppFolder(), "help.txt"));
  expected.push_back(kSeparator);
  expected.push_back(kUpdated);
  EXPECT_EQ(Host.Lines, expected);
  // No pending entry is made this time, since the wizard is now up to date.
  EXPECT_TRUE(Host.Pending.empty());
}

TEST_F(UpdateJobTest, CancelStopsBetweenPackagesAndStillChecksTheTablesGathered) {
  Host.OnProtocolLine = [&](const std::string& line) {
    // The stop comes as the copy line of b.txt is written, so b.txt is finished while c.txt and
    // later.dat are never started.
    if (line == CopyLine(AppFolder(), "b.txt")) Host.Running = false;  // confirmed meanwhile
  };
  const size_t items = Host.Items.size();
  EXPECT_EQ(Update({{ptTable, "new.dat", "new table"},
                    {ptPatchLibrary, "kvrpatch.so", ReadFileText(KVR_TEST_PATCH_RECORDER)},
                    {ptProgram, "a.txt", "a"},
                    {ptProgram, "b.txt", "b"},
                    {ptProgram, "c.txt", "c"},
                    {ptTable, "later.dat", "later"}}),
            TJobOutcome::Cancelled);
  EXPECT_EQ(ReadFileText(AppFolder() + "b.txt"), "b") << "the package under way is finished";
  EXPECT_FALSE(fs::exists(AppFolder() + "c.txt"));
  EXPECT_FALSE(fs::exists(DataFolder() + "later.dat"));
  EXPECT_EQ(Run.NewTables, std::vector<std::string>{DataFolder() + "new.dat"});
  // The tables gathered so far are checked and the library already copied still runs.
  const std::string patch = AppFolder() + "kvrpatch.so";
  std::vector<std::string> expected = Header();
  for (const char* name : {"kvrpatch.so", "a.txt", "b.txt"})
    expected.push_back(CopyLine(AppFolder(), name));
  // The data folder copy line of new.dat goes right after the two header lines, ahead of the
  // program copies.
  expected.insert(expected.begin() + 2, CopyLine(DataFolder(), "new.dat"));
  // The pass has no description here to check against (UpdateDescriptionTest has).
  expected.push_back("Выполняем файл: " + patch + " ...OK");
  expected.push_back("Удаляем файл: " + patch + " ...OK");
  expected.push_back(kSeparator);
  expected.push_back("Обновление программы прервано !");
  EXPECT_EQ(Host.Lines, expected);
  // The library got builds of 1 because no main program came, and got the data folder because a
  // table was gathered.
  EXPECT_EQ(ReadFileText(AppFolder() + "kvrpatch.log"), "0|1|1|" + DataFolder() + "\n");
  EXPECT_EQ(Host.Items.size(), items) << "an update records nothing for uninstall";
  EXPECT_TRUE(Host.Pending.empty());
}

TEST_F(UpdateJobTest, ADamagedPackageFailsTheUpdateAndLeavesEveryFileWhole) {
  // The stream of the third package is damaged. The two packages before it are already applied and
  // nothing after it is.
  EXPECT_EQ(Update({{ptProgram, "a.txt", "a"},
                    Versioned(ptMainProgram, "kvrreports", NewProgram, "1.2.3.457"),
                    {ptProgram, "readme.txt", DamagedStream("new readme"), true},
                    {ptProgram, "after.txt", "after"}}),
            TJobOutcome::Failed);
  EXPECT_EQ(Host.Lines.back(), kReadError);
  // The copy line of readme.txt is left without an outcome and is followed by the read error.
  EXPECT_EQ(Host.Lines[Host.Lines.size() - 2], "Копируем файл : " + AppFolder() + "readme.txt");
  EXPECT_EQ(ReadFileText(AppFolder() + "a.txt"), "a");
  EXPECT_EQ(ReadFileText(AppFolder() + "kvrreports"), NewProgram);
  EXPECT_EQ(ReadFileText(AppFolder() + "readme.txt"), "old readme") << "old, never half";
  EXPECT_FALSE(fs::exists(AppFolder() + "after.txt"));
  // No name starting with a dot is left in the program folder.
  for (const std::string& name : TreeOf(AppFolder()))
    EXPECT_NE(name[0], '.') << "an unfinished copy stayed: " << name;

  // A container whose record table is damaged fails before anything is applied.
  fs::create_directories(Root / "update");
  // These bytes are not a usable container, so the job fails right after its header.
  WriteFileText(UpdateFile(), std::string("\xff\xff\xff\x7f", 4) + "short");
  Host.Lines.clear();
  EXPECT_EQ(RunUpdatePackageJob(Host, UpdateFile()), TJobOutcome::Failed);
  std::vector<std::string> expected = Header();
  expected.push_back(kReadError);
  EXPECT_EQ(Host.Lines, expected);
}

TEST_F(UpdateJobTest, AMissingContainerHasNoUpdates) {
  Host.Lines.clear();
  // A container file that does not exist counts as no updates and ends Finished, not as a read
  // error.
  EXPECT_EQ(RunUpdatePackageJob(Host, (Root / "missing.inst").string()), TJobOutcome::Finished);
  std::vector<std::string> expected = Header();
  expected.push_back(kNoUpdates);
  EXPECT_EQ(Host.Lines, expected);
}

TEST_F(UpdateJobTest, AnUpdateWorksInTheRegisteredFoldersNotTheWizardsOwn) {
  // The wizard shows other folders; the registry names the installed copy.
  const std::string shown = (Root / "elsewhere").string();
  // Host.App and Host.User point the wizard elsewhere, and none of the update's writes goes there.
  Host.App = shown;
  Host.User = shown + "/";
  EXPECT_EQ(Update({{ptProgram, "help.txt", "help"}, {ptTable, "new.dat", "new"}}),
            TJobOutcome::Finished);
  EXPECT_FALSE(fs::exists(shown));
  // Host.App goes back to the installed copy's folder before AppFolder() is used again.
  Host.App = (Root / "home" / "Orvek" / "ROVIvorevu").string();
  EXPECT_EQ(ReadFileText(AppFolder() + "help.txt"), "help");
  // The table went to the DATA folder under the installed copy.
  EXPECT_EQ(ReadFileText(Host.App + "/DATA/new.dat"), "new");
}

TEST_F(UpdateJobTest, WithoutARegisteredCopyNothingIsWrittenAnywhere) {
  {
    TRegistry reg(HKEY_CURRENT_USER, UserHive, false);
    ASSERT_TRUE(reg.OpenKey(kProductKey, false));
    // Removing all three registered values leaves the job no installed copy to update.
    for (const char* name : {"KVRRoot", "KVRData", "KVRBackup"}) ASSERT_TRUE(reg.DeleteValue(name));
  }
  const fs::path cwd = fs::current_path();
  fs::create_directories(Root / "cwd");
  // The working folder moves into the sandbox, so a write to a relative path would show in
  // Root/cwd. It is put back before the checks.
  fs::current_path(Root / "cwd");
  const TJobOutcome outcome = Update({{ptProgram, "help.txt", "help"}});
  fs::current_path(cwd);
  EXPECT_EQ(outcome, TJobOutcome::Failed);
  EXPECT_EQ(Host.Lines.back(), "Не найдены папки установленной программы «KVR~Reports» !");
  EXPECT_TRUE(TreeOf(Root / "cwd").empty());
}

TEST_F(UpdateJobTest, APackageNameThatIsNotAPlainFileNameIsRefused) {
  // A parent reference, a bare .. and a subfolder name are each refused. a.txt before them is
  // written and b.txt after them is not, and the run fails with the refusal line and then the read
  // error.
  for (const char* name : {"../escaped.txt", "..", "sub/inner.txt"}) {
    EXPECT_EQ(
        Update({{ptProgram, "a.txt", "a"}, {ptProgram, name, "x"}, {ptProgram, "b.txt", "b"}}),
        TJobOutcome::Failed)
        << name;
    EXPECT_EQ(Host.Lines[Host.Lines.size() - 2],
              "Недопустимое имя файла в пакете : «" + std::string(name) + "»")
        << name;
    EXPECT_EQ(Host.Lines.back(), kReadError) << name;
    EXPECT_FALSE(fs::exists(AppFolder() + "b.txt")) << name;
  }
  // Nothing landed above the program folder or in a subfolder of it.
  EXPECT_FALSE(fs::exists(Root / "home" / "Orvek" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(AppFolder() + "sub"));
}

}  // namespace
}  // namespace kvr::test
