// The checker against real SQLite table files: creating, comparing, restructuring, backup,
// locked and foreign files, and the failures that must leave a table as it was.
#include <sys/stat.h>

#include "DbTestSupport.h"

namespace kvr::test {
namespace {

// Mixed-case field names test case handling. The PU index on id and the two-field byname index
// give the tests a primary and a secondary index to compare against. Version "3" is what a second
// pass brings in.
const TDatasetDef kClients = {"clients.dat",
                              "3",
                              {{"id", "3", "0"}, {"Name", "1", "80"}, {"City", "1", "40"}},
                              {{"", "id", "PU"}, {"byname", "Name;City", "I"}}};

class CheckTableTest : public DbFolderTest {
 protected:
  // A table made by the checker from kClients, with rows.
  void MakeClients(int rows = 3) {
    // The checker itself creates the table, so it starts at version 1. Every row gets the same
    // City, which FailedAlterLeavesTheOldTableWhole relies on.
    Describe({kClients});
    auto checker = Checker();
    ASSERT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
    // A busy timeout of 1000 lets inserts wait out a lock still held by the checker's connection.
    TSqliteDb db(Path("clients.dat"), TSqliteDb::TOpenMode::ReadWrite, 1000);
    for (int i = 1; i <= rows; ++i) {
      TSqliteDb::TStatement s(db, "INSERT INTO clients(id, Name, City) VALUES(?1, ?2, ?3)");
      s.Bind(1, i).Bind(2, "Клиент " + std::to_string(i)).Bind(3, "Город");
      s.Run();
    }
  }
};

TEST_F(CheckTableTest, CreatesAMissingTableAsDescribed) {
  Describe({kClients});
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true));
  EXPECT_FALSE(checker->FError);
  EXPECT_EQ(checker->FMessage,
            "Структура таблицы базы данных " + Path("clients.dat") + " успешно обновлена");
  // Names as described (capitals kept), type code and size in the declared type.
  EXPECT_EQ(Columns(Path("clients.dat"), "clients"),
            (std::vector<std::string>{"id INTEGER KVR(3,0)", "Name TEXT KVR(1,80)",
                                      "City TEXT KVR(1,40)"}));
  // A new table carries version 1 whatever the description says.
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 1);
  // A fresh table is at version 1.0 even though the description says 3.
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMinorVersion, 0);
  // Real SQLite indexes: the primary one unique, the other NOCASE.
  EXPECT_EQ(
      Column(Path("clients.dat"),
             "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'clients' "
             "ORDER BY name"),
      (std::vector<std::string>{
          R"(CREATE UNIQUE INDEX "clients#1" ON "clients"("id"))",
          R"(CREATE INDEX "clients#2" ON "clients"("Name" COLLATE NOCASE, "City" COLLATE NOCASE))"}));
  // With the table just created, a second check finds it matching and returns true with the
  // "matches description" message.
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), false)) << checker->FMessage;
  EXPECT_EQ(checker->FMessage,
            "Структура таблицы базы данных " + Path("clients.dat") + " соответствует описанию");
  // Nothing beside the table: no journal, no temporary file.
  std::vector<std::string> files;
  // A directory listing proves no rollback journal or draft file is left after create and check.
  for (const auto& entry : fs::directory_iterator(Folder))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"clients.dat", "kvrdatabase.dbs"}));
}

// Creating a table gives version 1; only a later check with the same description raises it to 3,
// and the rows survive.
TEST_F(CheckTableTest, DescribedVersionArrivesWithTheNextPass) {
  MakeClients();
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 1);
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 3);
  EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM clients"), 3);
}

TEST_F(CheckTableTest, CompareCodes) {
  MakeClients();
  struct TCase {
    const char* Name;
    TDatasetDef Dataset;
    int Code;
  };
  // Traces against the table Name, City and indexes on id and Name;City. Field names compare
  // ignoring case. Type 16 differs from 1, and size 81 from 80. An index list is served when it is
  // a leading run of an existing index's fields, whole names split at ";" and compared ignoring
  // case. "Na" is no whole field, and "City" is only the second field.
  const TCase cases[] = {
      {"matches", kClients, TCheckTable::ccMatches},
      {"missing field",
       {"clients.dat", "1", {{"id", "3", "0"}, {"phone", "1", "20"}}, {}},
       TCheckTable::ccMissingField},
      {"field case ignored",
       {"clients.dat", "1", {{"NAME", "1", "80"}}, {}},
       TCheckTable::ccMatches},
      {"type", {"clients.dat", "1", {{"name", "16", "80"}}, {}}, TCheckTable::ccFieldType},
      {"size", {"clients.dat", "1", {{"name", "1", "81"}}, {}}, TCheckTable::ccFieldSize},
      {"prefix index",
       {"clients.dat", "1", {{"id", "3", "0"}}, {{"", "name", ""}}},
       TCheckTable::ccMatches},
      {"whole index",
       {"clients.dat", "1", {{"id", "3", "0"}}, {{"", "NAME;city", ""}}},
       TCheckTable::ccMatches},
      {"not a prefix up to ;",
       {"clients.dat", "1", {{"id", "3", "0"}}, {{"", "Na", ""}}},
       TCheckTable::ccNoIndex},
      {"second field only",
       {"clients.dat", "1", {{"id", "3", "0"}}, {{"", "City", ""}}},
       TCheckTable::ccNoIndex},
      {"no such table", {"other.dat", "1", {{"id", "3", "0"}}, {}}, TCheckTable::ccMissingTable},
  };
  for (const auto& c : cases) {
    Describe({c.Dataset});
    auto checker = Checker();
    // The first described dataset's parsed fields and indexes are passed straight to CompareTable.
    const auto& entry = *checker->Tables().at(0).second;
    EXPECT_EQ(checker->CompareTable(Path(c.Dataset.Name), &entry.Fields, &entry.Indexes), c.Code)
        << c.Name;
  }
  auto checker = Checker();
  const TFieldDescriptions none;
  const TIndexDescriptions noIndexes;
  // Edge inputs in order: an empty field list gives ccNoFields, and null indexes give ccNoIndexes.
  // An empty table path gives ccMatches. A cleared database path gives ccNoDatabase.
  EXPECT_EQ(checker->CompareTable(Path("clients.dat"), &none, &noIndexes), TCheckTable::ccNoFields);
  const TFieldDescriptions one = {{"id", 3, 0}};
  EXPECT_EQ(checker->CompareTable(Path("clients.dat"), &one, nullptr), TCheckTable::ccNoIndexes);
  EXPECT_EQ(checker->CompareTable("", &one, &noIndexes), TCheckTable::ccMatches);
  checker->FDatabasePath.clear();
  EXPECT_EQ(checker->CompareTable(Path("clients.dat"), &one, &noIndexes),
            TCheckTable::ccNoDatabase);
}

// "code" is not served by i1 on codex, so names match whole. "d" is not served by the descending
// i2 nor by i4, where d comes second. "e" is served by i4, whose first column is e. "e;d;code" is
// longer than any index.
TEST_F(CheckTableTest, IndexServingRules) {
  // Indexes made by hand as another tool would: a longer field name with the same first
  // letters, a descending index, an index on an expression.
  Sql(Path("t.dat"),
      "CREATE TABLE t(code TEXT KVR(1,10), codex TEXT KVR(1,10), d INTEGER KVR(3,0), "
      "e INTEGER KVR(3,0));"
      "CREATE INDEX i1 ON t(codex);"
      "CREATE INDEX i2 ON t(d DESC);"
      "CREATE INDEX i3 ON t(e + 1);"
      "CREATE INDEX i4 ON t(e, d);");
  // The only described field exists with the same type and size, so each result below depends on
  // the index list alone.
  const TFieldDescriptions fields = {{"code", 1, 10}};
  struct TCase {
    const char* FieldNames;
    int Code;
  };
  const TCase cases[] = {{"code", TCheckTable::ccNoIndex},    {"codex", TCheckTable::ccMatches},
                         {"d", TCheckTable::ccNoIndex},       {"e", TCheckTable::ccMatches},
                         {"e;d", TCheckTable::ccMatches},     {"E;D", TCheckTable::ccMatches},
                         {"e;d;code", TCheckTable::ccNoIndex}};
  // The description only lets the checker load; table t was made by hand above.
  Describe({{"t.dat", "1", {{"code", "1", "10"}}, {}}});
  auto checker = Checker();
  for (const auto& c : cases) {
    const TIndexDescriptions indexes = {{"", c.FieldNames, ""}};
    EXPECT_EQ(checker->CompareTable(Path("t.dat"), &fields, &indexes), c.Code) << c.FieldNames;
  }
}

// With 50 rows, including one NULL and one empty Name, quote() tells whether changing Name from a
// string (type 1, size 80) to type 16 keeps NULL and '' apart and every other value intact.
TEST_F(CheckTableTest, StringDescribedAsMemoKeepsEveryValue) {
  MakeClients(50);
  TSqliteDb(Path("clients.dat"), TSqliteDb::TOpenMode::ReadWrite, 1000)
      .Exec(
          "UPDATE clients SET Name = NULL WHERE id = 7; UPDATE clients SET Name = '' WHERE id = 8");
  const auto before = Column(Path("clients.dat"), "SELECT quote(Name) FROM clients ORDER BY id");
  TDatasetDef memo = kClients;
  memo.Fields[1] = {"Name", "16", "0"};
  Describe({memo});
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  // Reads the column by its lower-case name, which SQLite matches ignoring case.
  EXPECT_EQ(Column(Path("clients.dat"), "SELECT quote(name) FROM clients ORDER BY id"), before);
  // No field left from the move; the memo field comes last, lower-cased.
  EXPECT_EQ(Columns(Path("clients.dat"), "clients"),
            (std::vector<std::string>{"id INTEGER KVR(3,0)", "City TEXT KVR(1,40)",
                                      "name TEXT KVR(16,0)"}));
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), false)) << checker->FMessage;
  // The index on the moved field is on the new one.
  EXPECT_EQ(Count(Path("clients.dat"),
                  "SELECT count(*) FROM pragma_index_xinfo('clients#2') WHERE name = 'name'"),
            1);
}

// The table name holds quotes and blanks, and so does the field name, to check that both survive
// create, insert and a type change.
TEST_F(CheckTableTest, NamesWithQuotesAndBlanksStayNames) {
  // Names reach SQL text only quoted: a name that would end a bare or quoted identifier
  // early is still one name, and the values move with it.
  const TDatasetDef odd = {"my \"odd\" table.dat",
                           "1",
                           {{"id", "3", "0"}, {"Full \"name\" x", "1", "80"}},
                           {{"", "Full \"name\" x", ""}}};
  Describe({odd});
  auto checker = Checker();
  ASSERT_TRUE(checker->CheckTable(Path(odd.Name), true)) << checker->FMessage;
  Sql(Path(odd.Name),
      R"(INSERT INTO "my ""odd"" table"(id, "Full ""name"" x") VALUES(1, 'a'), (2, 'b'))");
  TDatasetDef memo = odd;
  // Only the type changes, so the size 80 is kept, as the KVR(16,80) below shows.
  memo.Fields[1].Type = "16";
  Describe({memo});
  checker = Checker();
  ASSERT_TRUE(checker->CheckTable(Path(odd.Name), true)) << checker->FMessage;
  EXPECT_EQ(
      Column(Path(odd.Name), R"(SELECT "full ""name"" x" FROM "my ""odd"" table" ORDER BY id)"),
      (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Columns(Path(odd.Name), "my \"odd\" table"),
            (std::vector<std::string>{"id INTEGER KVR(3,0)", "full \"name\" x TEXT KVR(16,80)"}));
}

// The hand-added extra column is kept after the described ones and now lists as BLOB KVR(0,0). The
// new Phone goes last, lower-cased. City keeps its capital and its place with the new size 60.
TEST_F(CheckTableTest, RestructureAddsLowerCasedFieldsAndKeepsOthers) {
  MakeClients();
  Sql(Path("clients.dat"), "ALTER TABLE clients ADD COLUMN extra TEXT");
  TDatasetDef more = kClients;
  more.Fields.push_back({"Phone", "1", "20"});
  more.Fields[2] = {"City", "1", "60"};  // a size change
  Describe({more});
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  EXPECT_EQ(
      Columns(Path("clients.dat"), "clients"),
      (std::vector<std::string>{"id INTEGER KVR(3,0)", "Name TEXT KVR(1,80)", "City TEXT KVR(1,60)",
                                "extra BLOB KVR(0,0)", "phone TEXT KVR(1,20)"}));
  EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM clients WHERE City = 'Город'"), 3);
  // Row identities survive the rebuild.
  EXPECT_EQ(Column(Path("clients.dat"), "SELECT rowid FROM clients ORDER BY rowid"),
            (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CheckTableTest, SizeChangeCopiesTheTableWholeWithItsIds) {
  MakeClients(5);
  // Deleting ids 2 and 4 leaves gaps; the copy keeps rowids 1, 3 and 5 instead of renumbering
  // them.
  Sql(Path("clients.dat"), "DELETE FROM clients WHERE id IN (2, 4)");
  TDatasetDef wider = kClients;
  wider.Fields[2].Size = "60";
  Describe({wider});
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  EXPECT_EQ(Columns(Path("clients.dat"), "clients"),
            (std::vector<std::string>{"id INTEGER KVR(3,0)", "Name TEXT KVR(1,80)",
                                      "City TEXT KVR(1,60)"}));
  EXPECT_EQ(Column(Path("clients.dat"), "SELECT rowid || ':' || id || ':' || Name FROM clients"),
            (std::vector<std::string>{"1:1:Клиент 1", "3:3:Клиент 3", "5:5:Клиент 5"}));
  // Both described indexes are rebuilt on the copied table.
  EXPECT_EQ(Count(Path("clients.dat"),
                  "SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                  "AND tbl_name = 'clients'"),
            2);
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), false)) << checker->FMessage;
  // A check that finds the table matching, plus a clean integrity check, shows the copy is whole.
  EXPECT_EQ(Count(Path("clients.dat"),
                  "SELECT count(*) FROM pragma_integrity_check WHERE "
                  "integrity_check <> 'ok'"),
            0);
}

TEST_F(CheckTableTest, OtherContentOfTheFileStaysAndDraftsOfKilledRunsGo) {
  MakeClients();
  // A second table in the same file, not in the description, must outlive the rebuild of clients.
  Sql(Path("clients.dat"), "CREATE TABLE extra(x); INSERT INTO extra VALUES (1), (2);");
  // A file named like a leftover draft of this table; the check removes it.
  std::ofstream(Path(".clients.dat.kvrnew12345")) << "draft of a killed run";
  TDatasetDef wider = kClients;
  wider.Fields.push_back({"phone", "1", "20"});
  Describe({wider});
  auto checker = Checker();
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM extra"), 2);
  EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM clients"), 3);
  EXPECT_EQ(Columns(Path("clients.dat"), "clients").back(), "phone TEXT KVR(1,20)");
  EXPECT_FALSE(fs::exists(Path(".clients.dat.kvrnew12345")));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(Folder))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"clients.dat", "kvrdatabase.dbs"}));
}

TEST_F(CheckTableTest, BackupOnlyWhenTheFolderExists) {
  MakeClients();
  // The checker is built with true here. With no Backup folder, no copy is made and none of the
  // folder is created, but the restructure still happens.
  auto checker = Checker(true);
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  EXPECT_FALSE(fs::exists(Path("Backup")));
  // The table was restructured all the same: it carries the described version now.
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 3);

  fs::create_directory(Path("Backup"));
  // Once the folder exists, the next check leaves exactly one copy in it, already at version 3
  // with all 3 rows.
  EXPECT_TRUE(checker->CheckTable(Path("clients.dat"), true)) << checker->FMessage;
  const std::string copy = Path("Backup/clients.dat");
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(Count(copy, "SELECT count(*) FROM clients"), 3);
  EXPECT_EQ(UserParams(Path("Backup/"), "clients.dat").UserMajorVersion, 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("Backup")), fs::directory_iterator()), 1);
}

TEST_F(CheckTableTest, FailedBackupCopyReachesTheCaller) {
  MakeClients();
  fs::create_directory(Path("Backup"));
  // A folder where the copy should go: it cannot be replaced.
  fs::create_directory(Path("Backup/clients.dat"));
  auto checker = Checker(true);
  // The copy failure comes out as ETableEngineError. The table stays at version 1, and Backup
  // still holds only the blocking folder.
  EXPECT_THROW(checker->CheckTable(Path("clients.dat"), true), ETableEngineError);
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("Backup")), fs::directory_iterator()), 1);
}

TEST_F(CheckTableTest, TableHeldByAnotherConnectionGivesTheOpenFailure) {
  MakeClients();
  const std::string before = FileBytes(Path("clients.dat"));
  struct TCase {
    const char* Name;
    const char* Hold;
  };
  // A reader keeps the checker from taking the table; a writer keeps it from reading.
  for (const TCase& c : {TCase{"reader", "BEGIN; SELECT count(*) FROM clients;"},
                         TCase{"writer", "BEGIN EXCLUSIVE;"}}) {
    TSqliteDb other(Path("clients.dat"), TSqliteDb::TOpenMode::ReadWrite, 0);
    other.Exec(c.Hold);
    auto checker = Checker();
    EXPECT_FALSE(checker->CheckTable(Path("clients.dat"), true)) << c.Name;
    EXPECT_TRUE(checker->FError) << c.Name;
    EXPECT_EQ(checker->FMessage, "Не смогли открыть таблицу базы данных " + Path("clients.dat"))
        << c.Name;
    other.Exec("ROLLBACK");
  }
  EXPECT_EQ(FileBytes(Path("clients.dat")), before);
}

TEST_F(CheckTableTest, ExclusiveTableKeepsOthersOut) {
  MakeClients();
  TSqliteTableEngine engine;
  // The true flag asks for exclusive use: a second handle cannot open until the first is released
  // by reset.
  auto held = engine.Table(Folder, "clients.dat", true);
  held->Open();
  auto other = engine.Table(Folder, "clients.dat", false);
  EXPECT_THROW(other->Open(), ETableEngineError);
  held.reset();
  EXPECT_NO_THROW(other->Open());
}

TEST_F(CheckTableTest, FileThatIsNoDatabaseIsReportedAndLeftAlone) {
  Describe({kClients});
  // Three contents are tried: plain text, 4096 repeated bytes and an empty file. Each gives the
  // open failure and leaves the content unchanged, with no backup copy and no journal.
  for (const std::string& content : {std::string("this is not a database, just text\n"),
                                     std::string(4096, '\x01'), std::string()}) {
    std::ofstream(Path("clients.dat"), std::ios::binary) << content;
    auto checker = Checker(true);
    fs::create_directory(Path("Backup"));
    EXPECT_FALSE(checker->CheckTable(Path("clients.dat"), true));
    EXPECT_TRUE(checker->FError);
    EXPECT_EQ(checker->FMessage, "Не смогли открыть таблицу базы данных " + Path("clients.dat"));
    EXPECT_EQ(FileBytes(Path("clients.dat")), content);
    EXPECT_TRUE(fs::is_empty(Path("Backup")));
    EXPECT_FALSE(fs::exists(Path("clients.dat-journal")));
  }
}

TEST_F(CheckTableTest, FailedAlterLeavesTheOldTableWhole) {
  MakeClients();
  // Two rows with the same city: a unique index on it cannot be made.
  TDatasetDef unique = kClients;
  unique.Fields.push_back({"phone", "1", "20"});
  unique.Indexes.push_back({"bycity", "City", "U"});
  Describe({unique});
  const auto columnsBefore = Columns(Path("clients.dat"), "clients");
  const auto indexesBefore = Column(
      Path("clients.dat"), "SELECT sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
  auto checker = Checker();
  EXPECT_FALSE(checker->CheckTable(Path("clients.dat"), true));
  EXPECT_TRUE(checker->FError);
  EXPECT_EQ(checker->FMessage,
            "Не смогли обновить структуру таблицы базы данных " + Path("clients.dat"));
  // Columns, index SQL, row count and version 1 all match their state before the failed check.
  EXPECT_EQ(Columns(Path("clients.dat"), "clients"), columnsBefore);
  EXPECT_EQ(Column(Path("clients.dat"),
                   "SELECT sql FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            indexesBefore);
  EXPECT_EQ(Count(Path("clients.dat"), "SELECT count(*) FROM clients"), 3);
  EXPECT_EQ(UserParams(Folder, "clients.dat").UserMajorVersion, 1);
}

TEST_F(CheckTableTest, UndescribedTableAndHandler) {
  MakeClients();
  const std::string before = FileBytes(Path("clients.dat"));
  auto checker = Checker();
  // Without FOnMessage, an undescribed table returns false without setting FError or touching
  // FMessage.
  checker->FMessage = "earlier";
  EXPECT_FALSE(checker->CheckTable(Path("orders.dat"), true));
  EXPECT_FALSE(checker->FError);
  EXPECT_EQ(checker->FMessage, "earlier");
  std::vector<std::string> seen;
  // With a handler set, the same call sets FError and sends the "not a database table" text to the
  // handler once. No file is created and clients.dat is left untouched.
  checker->FOnMessage = [&](TCheckTable&, const std::string& text) { seen.push_back(text); };
  EXPECT_FALSE(checker->CheckTable(Path("orders.dat"), true));
  EXPECT_TRUE(checker->FError);
  EXPECT_EQ(seen, std::vector<std::string>{"Файл " + Path("orders.dat") +
                                           " не является таблицей базы данных"});
  EXPECT_FALSE(fs::exists(Path("orders.dat")));
  EXPECT_EQ(FileBytes(Path("clients.dat")), before);
}

TEST_F(CheckTableTest, CreationFailureAndNoDatabase) {
  // Two fields of one name cannot make a table.
  Describe({{"bad.dat", "1", {{"a", "3", "0"}, {"A", "1", "5"}}, {}}});
  auto checker = Checker();
  EXPECT_FALSE(checker->CheckTable(Path("bad.dat"), true));
  EXPECT_EQ(checker->FMessage, "Не смогли создать таблицу базы данных " + Path("bad.dat"));
  EXPECT_FALSE(fs::exists(Path("bad.dat")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);

  // With the database path cleared, CheckTable reports the missing link for the table, while
  // UpdateTable returns ucNoDatabase with a message of its own.
  checker->FDatabasePath.clear();
  EXPECT_FALSE(checker->CheckTable(Path("bad.dat"), true));
  EXPECT_EQ(checker->FMessage, "Не установлена связь с базой данных таблицы " + Path("bad.dat"));
  const TFieldDescriptions one = {{"id", 3, 0}};
  const TIndexDescriptions none;
  EXPECT_EQ(checker->UpdateTable(Path("bad.dat"), &one, true, 1, &none), TCheckTable::ucNoDatabase);
  EXPECT_EQ(checker->FMessage, "База данных не подключена");
}

TEST_F(CheckTableTest, EmptyDescriptionList) {
  TXmlDocument doc;
  // A packet with no datasets. The checksum is computed so that the description loads, and
  // CheckTable then reports that no structure is described.
  doc.LoadXML(R"(<packet filetype="4" checksum="0"/>)");
  SetPacketChecksum(doc);
  doc.SaveToFile(DescriptionPath());
  auto checker = Checker();
  ASSERT_TRUE(checker->Loaded());
  EXPECT_FALSE(checker->CheckTable(Path("clients.dat"), true));
  EXPECT_TRUE(checker->FError);
  EXPECT_EQ(checker->FMessage, "Не описана структура базы данных");
}

TEST(DeclaredTypes, EveryCodeAndSizeReadsBack) {
  for (int code = 0; code <= 255; ++code)
    for (int32_t size : {0, 1, 80, -1, 2147483647, -2147483647 - 1}) {
      uint8_t readCode = 0;
      int32_t readSize = 0;
      const std::string declared = DeclaredType(static_cast<uint8_t>(code), size);
      ASSERT_TRUE(ParseDeclaredType(declared, readCode, readSize)) << declared;
      EXPECT_EQ(readCode, code);
      EXPECT_EQ(readSize, size);
    }
  uint8_t code = 0;
  int32_t size = 0;
  // Rejected forms: a bare or empty type, another size syntax, and TEXT with code 3, whose written
  // form is INTEGER. Also rejected: a missing size, a trailing blank, a non-numeric size and a
  // code of 256.
  for (const char* foreign : {"INTEGER", "TEXT", "", "VARCHAR(80)", "TEXT KVR(3,0)", "TEXT KVR(1)",
                              "TEXT KVR(1,80) ", "TEXT KVR(1,x)", "BLOB KVR(256,0)"})
    EXPECT_FALSE(ParseDeclaredType(foreign, code, size)) << foreign;
}

}  // namespace
}  // namespace kvr::test
