// kvrpack table show/check on real table files: what it prints, what it changes and its
// exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/DescriptionFiles.h"
#include "support/KvrpackRun.h"

namespace fs = std::filesystem;

namespace kvr::test {
namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string because the stream never
// opened, so comparing against a snapshot catches both changes and creation.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KvrpackTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the process id keeps concurrent test processes apart, and remove_all first clears
    // anything left by an earlier run that had the same id.
    Dir = fs::temp_directory_path() / ("kvr-kvrpack-table-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Every file the tool reads or writes is placed under Dir through this helper, so TearDown
  // removes all of them.
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  fs::path Dir;
  // The show output checked below maps field type 3 to ftInteger and type 1 to ftString; Clients
  // has an unnamed "PU" index on id and an "IB" index "byname" on name, while Notes has one field
  // and no indexes.
  const TDatasetDef Clients = {"clients.dat",
                               "2",
                               {{"id", "3", "0"}, {"name", "1", "80"}},
                               {{"", "id", "PU"}, {"byname", "name", "IB"}}};
  const TDatasetDef Notes = {"notes.dat", "1", {{"text", "16", "0"}}, {}};
};

// Help exits 0. Usage errors exit 2: no subcommand, an unknown subcommand, and check given a
// description but no table files.
TEST_F(KvrpackTableTest, Help) {
  EXPECT_NE(Kvrpack("--help").out.find("  table "), std::string::npos);
  const TKvrpackRun help = Kvrpack("table --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("table show FILE.dat"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("table check [--update] DESCRIPTION FILE.dat..."), std::string::npos);
  EXPECT_EQ(Kvrpack("table").exitCode, 2);
  EXPECT_EQ(Kvrpack("table frobnicate").exitCode, 2);
  EXPECT_EQ(Kvrpack("table check " + Path("d.dbs")).exitCode, 2);
}

// Without --update, check only reports: it exits 1, names the table that must be created, and
// creates no file. With --update both tables are made, and a second plain check exits 0 because
// they now match.
TEST_F(KvrpackTableTest, CheckMakesTablesFromTheDescriptionAndShowShowsThem) {
  WriteDescription(Path("kvrdatabase.dbs"), {Clients, Notes});
  const std::string tables = Path("clients.dat") + " " + Path("notes.dat");
  const TKvrpackRun before = Kvrpack("table check " + Path("kvrdatabase.dbs") + " " + tables);
  EXPECT_EQ(before.exitCode, 1);
  EXPECT_NE(
      before.out.find("FAILED Таблицу базы данных " + Path("clients.dat") + " необходимо создать"),
      std::string::npos)
      << before.out;
  EXPECT_FALSE(fs::exists(Path("clients.dat")));

  const TKvrpackRun made =
      Kvrpack("table check --update " + Path("kvrdatabase.dbs") + " " + tables);
  EXPECT_EQ(made.exitCode, 0) << made.out;
  EXPECT_NE(made.out.find("ok     Структура таблицы базы данных " + Path("notes.dat") +
                          " успешно обновлена"),
            std::string::npos)
      << made.out;
  const TKvrpackRun matches = Kvrpack("table check " + Path("kvrdatabase.dbs") + " " + tables);
  EXPECT_EQ(matches.exitCode, 0) << matches.out;

  const TKvrpackRun show = Kvrpack("table show " + Path("clients.dat"));
  EXPECT_EQ(show.exitCode, 0) << show.out;
  // A new table shows version 1.0 and 0 rows. The index declared "PU" prints as "PUF", so these
  // lines follow what show reads from the file, not the description text.
  for (const char* line : {"version 1.0  locale 0  rows 0", "  id  type 3 (ftInteger)  size 0",
                           "  name  type 1 (ftString)  size 80", "  \"\"  fields id  options PUF",
                           "  \"byname\"  fields name  options IB"})
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
}

// Adding the field "phone" to the description makes a plain check exit 1 with the "needs to be
// extended" message and leave the file as it was. Only --update restructures the table, and the
// version then goes from 1.0 to 2.0.
TEST_F(KvrpackTableTest, ChangedDescriptionRestructuresOnlyWithUpdate) {
  WriteDescription(Path("kvrdatabase.dbs"), {Clients});
  ASSERT_EQ(Kvrpack("table check --update " + Path("kvrdatabase.dbs") + " " + Path("clients.dat"))
                .exitCode,
            0);
  TDatasetDef wider = Clients;
  wider.Fields.push_back({"phone", "1", "20"});
  WriteDescription(Path("kvrdatabase.dbs"), {wider});
  // Taken before the plain check, so the comparison after it proves the check wrote nothing.
  const std::string bytes = Bytes(Path("clients.dat"));
  const TKvrpackRun check =
      Kvrpack("table check " + Path("kvrdatabase.dbs") + " " + Path("clients.dat"));
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("необходимо дополнить"), std::string::npos) << check.out;
  EXPECT_EQ(Bytes(Path("clients.dat")), bytes);
  EXPECT_EQ(Kvrpack("table check --update " + Path("kvrdatabase.dbs") + " " + Path("clients.dat"))
                .exitCode,
            0);
  const TKvrpackRun show = Kvrpack("table show " + Path("clients.dat"));
  EXPECT_NE(show.out.find("version 2.0"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  phone  type 1 (ftString)  size 20"), std::string::npos) << show.out;
}

TEST_F(KvrpackTableTest, BadInputs) {
  // With false as its third argument, WriteDescription writes a description that check rejects
  // with the checksum message. Even with --update no table is created.
  WriteDescription(Path("unsigned.dbs"), {Clients}, false);
  const TKvrpackRun unsigned_ =
      Kvrpack("table check --update " + Path("unsigned.dbs") + " " + Path("clients.dat"));
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_NE(unsigned_.out.find("Неверное контрольное число для файла"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("clients.dat")));

  // Truncated markup as the description also ends in exit 1.
  std::ofstream(Path("broken.dbs")) << "<packet";
  EXPECT_EQ(Kvrpack("table check " + Path("broken.dbs") + " " + Path("clients.dat")).exitCode, 1);

  WriteDescription(Path("kvrdatabase.dbs"), {Clients});
  // A file the description does not name is refused as not being a database table of it.
  const TKvrpackRun other =
      Kvrpack("table check --update " + Path("kvrdatabase.dbs") + " " + Path("other.dat"));
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(
      other.out.find("FAILED Файл " + Path("other.dat") + " не является таблицей базы данных"),
      std::string::npos)
      << other.out;

  // An existing file that is not a table is refused, and its bytes stay exactly as written. show
  // also exits 1 for it, and for a file that does not exist.
  std::ofstream(Path("clients.dat")) << "plain text, not a table";
  const TKvrpackRun notDb =
      Kvrpack("table check --update " + Path("kvrdatabase.dbs") + " " + Path("clients.dat"));
  EXPECT_EQ(notDb.exitCode, 1);
  EXPECT_NE(notDb.out.find("Не смогли открыть таблицу базы данных"), std::string::npos)
      << notDb.out;
  EXPECT_EQ(Bytes(Path("clients.dat")), "plain text, not a table");
  EXPECT_EQ(Kvrpack("table show " + Path("clients.dat")).exitCode, 1);
  EXPECT_EQ(Kvrpack("table show " + Path("missing.dat")).exitCode, 1);
}

}  // namespace
}  // namespace kvr::test
