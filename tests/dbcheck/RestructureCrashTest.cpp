// A restructure killed (SIGKILL) at several points: the table must open afterwards and hold
// either the old structure with all rows or the new structure with all rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DbTestSupport.h"

namespace kvr::test {
namespace {

constexpr int kRows = 20000;

class RestructureCrashTest : public DbFolderTest {
 protected:
  const TDatasetDef Old = {"clients.dat",
                           "1",
                           {{"id", "3", "0"}, {"name", "1", "80"}, {"city", "1", "40"}},
                           {{"", "id", "PU"}, {"", "name", ""}}};
  const TDatasetDef New = {
      "clients.dat",
      "2",
      {{"id", "3", "0"}, {"name", "16", "0"}, {"city", "1", "60"}, {"phone", "1", "20"}},
      {{"", "id", "PU"}, {"", "city", ""}}};

  // The table in its old structure, with rows, kept aside as a pristine copy.
  void MakePristine() {
    Describe({Old});
    auto checker = Checker();
    ASSERT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
    Sql(Path("clients.dat"),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO clients(id, name, city) SELECT i, 'Клиент ' || i, 'Город ' || (i % 97) FROM "
        "n");
    fs::copy_file(Path("clients.dat"), Path("pristine"));
    Describe({New});
  }

  // Runs the check in a child; kills it after `delay` unless it is negative. Returns the
  // time the child ran.
  std::chrono::microseconds RunChild(std::chrono::microseconds delay) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      auto checker = Checker();
      const bool ok = checker->CheckTable(Path("clients.dat"), true);
      ::_exit(ok ? 0 : 1);
    }
    EXPECT_GT(child, 0);
    if (delay.count() >= 0) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (delay.count() < 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // "old" or "new"; fails the test for anything else.
  std::string Judge() {
    // The table opens (SQLite rolls back what a killed run left in its journal).
    TSqliteTableEngine engine;
    auto table = engine.Table(Folder, "clients.dat", false);
    EXPECT_NO_THROW(table->Open());
    table.reset();
    const auto columns = Columns(Path("clients.dat"), "clients");
    const std::vector<std::string> oldColumns = {"id INTEGER KVR(3,0)", "name TEXT KVR(1,80)",
                                                 "city TEXT KVR(1,40)"};
    const std::vector<std::string> newColumns = {"id INTEGER KVR(3,0)", "city TEXT KVR(1,60)",
                                                 "name TEXT KVR(16,0)", "phone TEXT KVR(1,20)"};
    EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM clients"), kRows);
    EXPECT_EQ(Count(Path("clients.dat"),
                    "SELECT count(*) FROM clients WHERE name = 'Клиент ' || id AND "
                    "city = 'Город ' || (id % 97)"),
              kRows);
    EXPECT_EQ(Count(Path("clients.dat"),
                    "SELECT count(*) FROM pragma_integrity_check WHERE "
                    "integrity_check <> 'ok'"),
              0);
    const int64_t indexes =
        Count(Path("clients.dat"),
              "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'clients'");
    EXPECT_EQ(indexes, 2);
    if (columns == oldColumns) return "old";
    if (columns == newColumns) return "new";
    ADD_FAILURE() << testing::PrintToString(columns);
    return "broken";
  }
};

TEST_F(RestructureCrashTest, KilledRestructureLeavesOldOrNewTableWhole) {
  MakePristine();
  const auto full = RunChild(std::chrono::microseconds(-1));
  ASSERT_EQ(Judge(), "new");
  std::vector<std::string> outcomes;
  for (const double part : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
    fs::copy_file(Path("pristine"), Path("clients.dat"), fs::copy_options::overwrite_existing);
    fs::remove(Path("clients.dat-journal"));
    RunChild(std::chrono::microseconds(static_cast<int64_t>(full.count() * part)));
    outcomes.push_back(Judge());
    // Nothing but the table (and a journal SQLite rolls back) beside it.
    for (const auto& entry : fs::directory_iterator(Folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kvrnew") != std::string::npos) fs::remove(entry.path());
    }
  }
  // The first kill comes before anything is written.
  EXPECT_EQ(outcomes.front(), "old") << testing::PrintToString(outcomes);
}

}  // namespace
}  // namespace kvr::test
