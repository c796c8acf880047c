// The check pass over a list of tables: its protocol lines, caption and progress bar.
#include "DbTestSupport.h"
#include "dbcheck/CheckPass.h"

namespace kvr::test {
namespace {

// First of the two header lines each pass writes. A second pass writes it again because the line
// before it is then a table line, so the host's drop-if-equal rule does not swallow it.
constexpr const char* kSeparator = "-----------------------------------------------";

// Records what the pass shows; protocol lines follow the wizard's rules (a line equal to
// the last one is not written again; appending adds a blank and the text).
class TRecordingPassHost final : public TCheckPassHost {
 public:
  // Protocol as the host keeps it: repeats of the last line are dropped, and appended text is
  // merged into that line.
  std::vector<std::string> Lines;
  // Each progress call is stored in order as a short tag, so one vector compare checks the whole
  // sequence of hide, max, caption, show and pos.
  std::vector<std::string> Events;
  // With appendToLast and at least one line, the text joins the last line after one blank.
  // Otherwise, including appendToLast on an empty list, the text becomes a new line unless it
  // equals the last one.
  void AddProtocolLine(const std::string& text, bool appendToLast) override {
    if (appendToLast && !Lines.empty()) {
      Lines.back() += " " + text;
    } else if (Lines.empty() || Lines.back() != text) {
      Lines.push_back(text);
    }
  }
  void ShowProgress(bool visible) override { Events.push_back(visible ? "show" : "hide"); }
  void ProgressMax(int64_t total) override { Events.push_back("max " + std::to_string(total)); }
  void ProgressPosition(int64_t position) override {
    Events.push_back("pos " + std::to_string(position));
  }
  void ProgressCaption(const std::string& text) override { Events.push_back("caption " + text); }
};

// Clients is described at version "2" with a primary index on id. Reports is at version "1" with
// no index. Both tests' passes report into the one recording host.
class CheckPassTest : public DbFolderTest {
 protected:
  const TDatasetDef Clients = {
      "clients.dat", "2", {{"id", "3", "0"}, {"name", "1", "40"}}, {{"", "id", "PU"}}};
  const TDatasetDef Reports = {"reports.dat", "1", {{"id", "3", "0"}, {"title", "16", "0"}}, {}};
  TRecordingPassHost Host;
};

TEST_F(CheckPassTest, ChecksEveryTableAndShowsProgress) {
  // notes.dat is listed below but not described, so the pass has no structure for it.
  Describe({Clients, Reports});
  // The folders in the paths are for the protocol only: tables are found beside the
  // description.
  const std::vector<std::string> tables = {Path("clients.dat"), "/elsewhere/reports.dat",
                                           Path("notes.dat")};
  // Events trace: the bar is hidden once and its maximum set to the list length, 3. Then, for each
  // table in turn, the caption names the file alone, the bar is shown and the position moves to
  // that table's 1-based number.
  CheckDatabaseTables(Host, tables, DescriptionPath());
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{kSeparator, "Проверка таблиц базы данных:",
                                      "Таблица базы данных : " + Path("clients.dat") + " ...OK",
                                      "Таблица базы данных : /elsewhere/reports.dat ...OK",
                                      "Таблица базы данных : " + Path("notes.dat") + " ...OK"}));
  EXPECT_EQ(Host.Events,
            (std::vector<std::string>{
                "hide", "max 3", "caption Построение индексного файла: clients.dat", "show",
                "pos 1", "caption Построение индексного файла: reports.dat", "show", "pos 2",
                "caption Построение индексного файла: notes.dat", "show", "pos 3"}));
  // The described tables are created beside the description, whatever folder the list gave. The
  // undescribed notes.dat still gets "OK" but no file.
  EXPECT_TRUE(fs::exists(Path("clients.dat")));
  EXPECT_TRUE(fs::exists(Path("reports.dat")));
  EXPECT_FALSE(fs::exists(Path("notes.dat")));

  // A second pass writes its own header lines again and brings the versions in.
  CheckDatabaseTables(Host, {Path("clients.dat")}, DescriptionPath());
  // 5 lines from the first pass plus separator, title and one table line gives 8.
  ASSERT_EQ(Host.Lines.size(), 8u);
  EXPECT_EQ(Host.Lines[5], kSeparator);
  EXPECT_EQ(Host.Lines[6], "Проверка таблиц базы данных:");
  // The first pass created clients.dat at version 1; this pass brings it to the described version
  // 2.
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 2);
}

// No description file exists here, so the pass returns before writing its header or touching the
// bar.
TEST_F(CheckPassTest, MissingDescriptionDoesNothing) {
  CheckDatabaseTables(Host, {Path("clients.dat")}, DescriptionPath());
  EXPECT_TRUE(Host.Lines.empty());
  EXPECT_TRUE(Host.Events.empty());
}

// An empty list still writes the header and sets the maximum to 0, but no caption, show or
// position follows.
TEST_F(CheckPassTest, EmptyListWritesTheHeaderAndHidesTheBar) {
  Describe({Clients});
  CheckDatabaseTables(Host, {}, DescriptionPath());
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{kSeparator, "Проверка таблиц базы данных:"}));
  EXPECT_EQ(Host.Events, (std::vector<std::string>{"hide", "max 0"}));
}

// The changed description is written with the second argument false. The pass still reports both
// tables "OK", yet leaves clients.dat byte-for-byte the same, creates no reports.dat and puts no
// copy in Backup.
TEST_F(CheckPassTest, WrongChecksumReportsOkAndChangesNothing) {
  Describe({Clients});
  CheckDatabaseTables(Host, {Path("clients.dat")}, DescriptionPath());
  // A row gives any rebuild data to move; the unchanged bytes below show none took place.
  Sql(Path("clients.dat"), "INSERT INTO clients(id, name) VALUES(1, 'a')");
  TDatasetDef changed = Clients;
  changed.Fields.push_back({"phone", "1", "20"});
  Describe({changed, Reports}, false);
  fs::create_directory(Path("Backup"));
  const std::string before = FileBytes(Path("clients.dat"));
  // Only this pass's lines are compared, so the header cannot be dropped as equal to an earlier
  // line.
  Host.Lines.clear();
  CheckDatabaseTables(Host, {Path("clients.dat"), Path("reports.dat")}, DescriptionPath());
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{kSeparator, "Проверка таблиц базы данных:",
                                      "Таблица базы данных : " + Path("clients.dat") + " ...OK",
                                      "Таблица базы данных : " + Path("reports.dat") + " ...OK"}));
  EXPECT_EQ(FileBytes(Path("clients.dat")), before);
  EXPECT_FALSE(fs::exists(Path("reports.dat")));
  EXPECT_TRUE(fs::is_empty(Path("Backup")));
}

TEST_F(CheckPassTest, FailuresGoToTheProtocolAndThePassGoesOn) {
  Describe({Clients, Reports});
  CheckDatabaseTables(Host, {Path("clients.dat")}, DescriptionPath());
  Host.Lines.clear();
  // Busy timeout 0 plus an open read transaction keeps a shared lock on clients.dat for the whole
  // pass.
  TSqliteDb other(Path("clients.dat"), TSqliteDb::TOpenMode::ReadWrite, 0);
  other.Exec("BEGIN; SELECT count(*) FROM clients;");
  CheckDatabaseTables(Host, {Path("clients.dat"), Path("reports.dat")}, DescriptionPath());
  other.Exec("ROLLBACK");
  // The failing table gives an "Ошибка" line followed by the open-failure line. The pass then goes
  // on, and reports.dat is still checked and reported "OK".
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{
                            kSeparator, "Проверка таблиц базы данных:",
                            "Таблица базы данных : " + Path("clients.dat") + " ...Ошибка",
                            "Не смогли открыть таблицу базы данных " + Path("clients.dat"),
                            "Таблица базы данных : " + Path("reports.dat") + " ...OK"}));
}

// Truncated XML: the header is already written when the description is parsed, and EXmlError
// leaves the pass unhandled.
TEST_F(CheckPassTest, DescriptionThatIsNoXmlLeavesThePass) {
  std::ofstream(DescriptionPath()) << "<packet";
  EXPECT_THROW(CheckDatabaseTables(Host, {Path("clients.dat")}, DescriptionPath()), EXmlError);
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{kSeparator, "Проверка таблиц базы данных:"}));
}

}  // namespace
}  // namespace kvr::test
