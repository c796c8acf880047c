// The wizard with its real jobs on the demo container: a full install (files, tables,
// registry values, group, shortcuts, desktop entry, the uninstall record), the installed
// product at work, and the uninstall that removes all of it again; the rollback of a
// failed install through the wizard.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <zlib.h>

#include "InstallTestSupport.h"
#include "app/MainSetup.h"
#include "app/WizardFixture.h"
#include "engine/SetupJobs.h"
#include "util/XMLUtils.h"

// The parent's environment is copied into the one passed to posix_spawn.
extern char** environ;

namespace kvr::test {
namespace {

#ifdef KVR_DEMO_CONTAINER

// Runs a program with extra environment entries; its output (stdout and stderr) and exit.
std::pair<std::string, int> RunProgram(const std::vector<std::string>& args,
                                       const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first entry of a name wins
  std::vector<char*> envp, argv;
  // The pointers are taken only after env is complete, because a later growth of the vector could
  // move the strings.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn wants mutable char pointers, so the const arguments are copied first.
  std::vector<std::string> argStore(args);
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Both ends are close-on-exec. The child therefore keeps only the duplicates placed on its
  // descriptors 1 and 2.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null so that the program cannot wait for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // The pipe is drained before waitpid. A child that fills the pipe buffer would otherwise block
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Returns -1 if the file cannot be opened, the statement cannot be prepared, or no row comes back.
// sqlite3_close is called even after a failed open, since SQLite may still hand back a handle.
int64_t RowCount(const std::string& table, const std::string& name) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(table.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT count(*) FROM \"" + name + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

class InstallEndToEndTest : public InstallSandboxTest {
 protected:
  // Every test starts with the demo container copied to Container().
  void SetUp() override {
    InstallSandboxTest::SetUp();
    fs::create_directories(Root / "setup");
    fs::copy_file(KVR_DEMO_CONTAINER, Container());
  }
  // The wizard is destroyed before the base TearDown removes the sandbox it worked in.
  void TearDown() override {
    Form.reset();
    InstallSandboxTest::TearDown();
  }
  // Each call starts from fresh globals and a new wizard, so the uninstall wizard does not inherit
  // install state. The context only points at fixture members, which outlive Form.
  TfrmKVRSetup& Create(uint8_t mode, const std::string& programFile) {
    Form.reset();
    Globals = {};
    Globals.SetupMode = mode;
    Globals.ProgramFile = programFile;
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &Ui;
    context.Jobs = Jobs.get();
    context.Passwords = &Passwords;
    Form = std::make_unique<TfrmKVRSetup>(context);
    return *Form;
  }
  // Welcome, install task, install page (defaults), confirmation, and the job.
  void Install(TfrmKVRSetup& f) {
    f.NextButtonClick();
    ASSERT_TRUE(f.Click("RadioInstall"));
    f.NextButtonClick();
    ASSERT_EQ(f.ActivePage, TPage::Sheet3);
    f.NextButtonClick();
    ASSERT_EQ(f.ActivePage, TPage::Sheet6);
    // The last click, on the confirmation page, runs the job. Its protocol is complete by the time
    // the click returns.
    f.NextButtonClick();
  }
  // The registry hives, runtime folder and home folder all point into the sandbox, so the spawned
  // product reads what the install wrote there.
  std::vector<std::string> ProductEnv() const {
    return {"KVR_MACHINE_REGISTRY=" + MachineHive, "KVR_USER_REGISTRY=" + UserHive,
            "XDG_RUNTIME_DIR=" + (Root / "run").string(), "HOME=" + (Root / "home").string()};
  }

  // Jobs is declared before Form, so it is destroyed after the wizard that holds a raw pointer to
  // it.
  std::unique_ptr<TSetupJobs> Jobs = CreateSetupJobs();
  TScriptedUi Ui;
  TMemoryPasswordStore Passwords;
  TSetupGlobals Globals;
  std::unique_ptr<TfrmKVRSetup> Form;
};

TEST_F(InstallEndToEndTest, DemoInstallsWorksAndUninstallsLeavingOnlyLaterFiles) {
  // The setup program is placed where ProgramFile points, and the install then copies it into the
  // application folder.
  fs::copy_file(KVRSETUP_PROGRAM, Root / "setup" / "kvrsetup");
  TfrmKVRSetup& f = Create(smNothing, (Root / "setup" / "kvrsetup").string());
  Install(f);
  const std::vector<std::string>& lines = f.ProtocolMemo.Lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Установка программы завершена !") << testing::PrintToString(lines);
  EXPECT_TRUE(f.JobFinished());

  const std::string app = AppFolder(), data = DataFolder();
  for (const char* file : {"kvrsetup", "kvrreports", "kvrreports.hlp", "readme.txt"})
    EXPECT_TRUE(fs::exists(app + file)) << file;
  EXPECT_EQ(RowCount(data + "clients.dat", "clients"), 3);
  EXPECT_EQ(RowCount(data + "reports.dat", "reports"), 2);
  EXPECT_TRUE(fs::exists(data + "kvrdatabase.dbs"));
  // The tables went to the check pass, which found them as the description gives them.
  for (const char* table : {"clients.dat", "reports.dat"})
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Таблица базы данных : " + data + table + " ...OK"),
        lines.end())
        << table;
  const std::string key = "SOFTWARE\\ORVEK\\ROVIvorevu";
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "KVRRoot"), app);
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "KVRData"), data);
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "KVRBackup"), Host.BackupDir());
  const std::string group = UserMenu() + "Orvek/KVR~Reports/";
  EXPECT_TRUE(fs::exists(group + "KVR~Reports.desktop"));
  const std::string clients = ReadFileText(group + "Отчёт по клиентам.desktop");
  EXPECT_NE(clients.find("Exec=" + app + "kvrreports --table clients"), std::string::npos)
      << clients;
  EXPECT_TRUE(fs::exists(Desktop() + "KVR~Reports.desktop"));

  // The record: every recorded item and the record itself, under the whole-text checksum.
  const std::string recordPath = app + "kvrsetup.uninst";
  const std::string record = ReadFileText(recordPath);
  TXmlDocument doc;
  doc.LoadXML(record);
  ASSERT_NE(doc.DocumentElement(), nullptr);
  // There is one child element per uninstall item plus one for the record itself.
  EXPECT_EQ(doc.DocumentElement()->ChildElements().size(), f.UninstallItems().size() + 1);
  std::string unsigned_ = record;
  const std::string stored = std::to_string(doc.DocumentElement()->GetIntAttr("checksum"));
  const size_t at = unsigned_.find("checksum=\"" + stored + "\"");
  ASSERT_NE(at, std::string::npos);
  // at + 10 skips the ten characters of checksum=" so that only the number is replaced by the
  // start value. The text is then rebuilt as it was before signing.
  unsigned_.replace(at + 10, stored.size(),
                    std::to_string(static_cast<int32_t>(kPacketChecksumStart)));
  // zlib's crc32 complements its seed on entry and its result on exit. Passing the complemented
  // start and complementing the result therefore gives the plain CRC register run from
  // kPacketChecksumStart over the text.
  const uLong crc =
      crc32(~static_cast<uLong>(kPacketChecksumStart) & 0xFFFFFFFFu,
            reinterpret_cast<const Bytef*>(unsigned_.data()), static_cast<uInt>(unsigned_.size()));
  EXPECT_EQ(doc.DocumentElement()->GetIntAttr("checksum"),
            static_cast<int32_t>(~static_cast<uint32_t>(crc)));

  // The installed product finds its data through the registry and reads its tables.
  const auto [report, exitCode] = RunProgram({app + "kvrreports"}, ProductEnv());
  EXPECT_EQ(exitCode, 0) << report;
  EXPECT_NE(report.find("KVR~Reports 2.4.0.117"), std::string::npos) << report;
  EXPECT_NE(report.find("ООО «Вектор»"), std::string::npos) << report;

  // Later the product writes a file of its own into the data folder.
  WriteFileText(data + "notes.txt", "made by the product");

  // The uninstall task, run from the installed wizard.
  Form.reset();
  // The uninstall wizard is the copy inside the application folder. Two clicks reach Sheet6, and
  // the third runs the removal.
  TfrmKVRSetup& u = Create(smUninstall, app + "kvrsetup");
  u.NextButtonClick();
  u.NextButtonClick();
  ASSERT_EQ(u.ActivePage, TPage::Sheet6);
  u.NextButtonClick();
  EXPECT_EQ(u.ProtocolMemo.Lines.back(), "Удаление программы завершено !");
  for (const std::string& line : u.ProtocolMemo.Lines)
    EXPECT_FALSE(line.ends_with("...Ошибка")) << line;
  EXPECT_TRUE(u.JobFinished());

  // notes.txt is not in the record, so it stays, and so do the folders that hold it. Everything
  // the install made is gone.
  EXPECT_EQ(
      TreeOf(Root / "home"),
      (std::vector<std::string>{"Desktop/", "Orvek/", "Orvek/ROVIvorevu/", "Orvek/ROVIvorevu/DATA/",
                                "Orvek/ROVIvorevu/DATA/notes.txt"}));
  EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
  EXPECT_TRUE(fs::exists(UserMenu()));
  for (const char* value : {"KVRRoot", "KVRData", "KVRBackup"})
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, value), std::nullopt) << value;
}

TEST_F(InstallEndToEndTest, FailedInstallIsRolledBackByTheWizard) {
  // The demo's packages, then one that cannot be expanded.
  TZNPPackages demo;
  ASSERT_TRUE(demo.LoadFromFile(Container()));
  std::vector<TTestPackage> list;
  // The demo packages are unpacked into plain content so that they can be repacked with one
  // damaged package at the end.
  for (int i = 0; i < demo.Count(); ++i) {
    auto content = demo.Items(i)->GetStream();
    ASSERT_TRUE(content);
    list.push_back({demo.Items(i)->PackageType(), demo.Items(i)->Name(),
                    std::string(content->Bytes().begin(), content->Bytes().end())});
  }
  list.push_back({ptProgram, "broken.bin", DamagedStream("damaged"), true});
  PutContainer(list);

  TfrmKVRSetup& f = Create(smNothing, (Root / "setup" / "kvrsetup").string());
  Install(f);
  const std::vector<std::string>& lines = f.ProtocolMemo.Lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ошибка чтения данных для установки программы"),
            lines.end());
  EXPECT_EQ(lines.back(), "Удаление программы завершено !");
  EXPECT_FALSE(f.JobFinished());
  // The rollback leaves only the Desktop folder under home: no files, menu group or registry
  // value.
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
  EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRRoot"),
            std::nullopt);
  // After the failure, the next click shows the final page with the not-completed caption.
  f.NextButtonClick();
  EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
}

#endif  // KVR_DEMO_CONTAINER

}  // namespace
}  // namespace kvr::test
