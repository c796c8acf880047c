// Shared by the checker tests: a fresh folder per test, descriptions written into it, and
// direct looks into the SQLite table files past the engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbcheck/CheckTableUnit.h"
#include "dbcheck/SqliteTableEngine.h"
#include "platform/SqliteDb.h"
#include "support/DescriptionFiles.h"

namespace kvr::test {

namespace fs = std::filesystem;

class DbFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-dbcheck-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern + "/";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  std::string Path(const std::string& name) const { return Folder + name; }
  std::string DescriptionPath() const { return Folder + "kvrdatabase.dbs"; }
  void Describe(const std::vector<TDatasetDef>& datasets, bool sign = true) {
    WriteDescription(DescriptionPath(), datasets, sign);
  }

  // A checker over the folder with the description loaded.
  std::unique_ptr<TCheckTable> Checker(bool withBackup = false) {
    auto checker = std::make_unique<TCheckTable>();
    checker->SetStructureFile(DescriptionPath());
    checker->FDatabasePath = Folder;
    if (withBackup) checker->FBackupPath = Folder + "Backup";
    checker->LoadStructure();
    return checker;
  }

  // Runs SQL on a table file directly (fixtures that no description would make).
  static void Sql(const std::string& file, const std::string& sql) {
    TSqliteDb db(file, TSqliteDb::TOpenMode::Create, 1000);
    db.Exec(sql);
  }
  static int64_t Count(const std::string& file, const std::string& sql) {
    TSqliteDb db(file, TSqliteDb::TOpenMode::ReadOnly, 1000);
    TSqliteDb::TStatement s(db, sql);
    return s.Step() ? s.Int(0) : -1;
  }
  static std::vector<std::string> Column(const std::string& file, const std::string& sql) {
    TSqliteDb db(file, TSqliteDb::TOpenMode::ReadOnly, 1000);
    TSqliteDb::TStatement s(db, sql);
    std::vector<std::string> values;
    while (s.Step()) values.push_back(s.Text(0));
    return values;
  }
  // "name type" of every column, in order, as any SQLite tool shows them.
  static std::vector<std::string> Columns(const std::string& file, const std::string& table) {
    TSqliteDb db(file, TSqliteDb::TOpenMode::ReadOnly, 1000);
    TSqliteDb::TStatement s(db, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
    s.Bind(1, table);
    std::vector<std::string> columns;
    while (s.Step()) columns.push_back(s.Text(0) + " " + s.Text(1));
    return columns;
  }
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static TTableParams UserParams(const std::string& folder, const std::string& name) {
    TSqliteTableEngine engine;
    return engine.Table(folder, name, false)->UserParams();
  }

  std::string Folder;
};

}  // namespace kvr::test
