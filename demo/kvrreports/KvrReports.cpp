// KVR~Reports (demo): the product's main program as the demo container installs it.
//
// It holds the product's running lock while it works (the setup wizard refuses to run
// meanwhile), finds its data folder through the registry value KVRData that the setup
// script wrote, opens the product's tables there and prints a short report from them.
//   kvrreports [--table NAME] [--hold]
// Without --table it prints every table of the data folder, in name order; --table prints
// one table only; --hold keeps the program (and its lock) until its input
// ends, so that the wizard's refusal can be seen.
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/FileCtrlUtils.h"
#include "platform/Instance.h"
#include "platform/VersionInfo.h"

namespace {

// Prints the rows of the one table a product table file holds; false when it cannot be read.
bool PrintTable(const std::string& dataFolder, const std::string& name) {
  const std::string path = dataFolder + name + ".dat";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::cout << "  " << name << ": не открывается (" << path << ")\n";
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* stmt = nullptr;
  // The table name is one of the program's own, quoted all the same.
  const std::string sql = "SELECT * FROM \"" + name + "\" ORDER BY 1";
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        if (c > 0) row += " | ";
        row += text ? reinterpret_cast<const char*>(text) : "";
      }
      rows.push_back(row);
    }
    std::cout << "  " << name << ": записей " << rows.size() << "\n";
    for (const std::string& row : rows) std::cout << "    " << row << "\n";
  } else {
    std::cout << "  " << name << ": " << sqlite3_errmsg(db) << "\n";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> tables;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--table" && i + 1 < argc) {
      tables = {argv[++i]};
    } else if (arg == "--hold") {
      hold = true;
    } else {
      std::cerr << "kvrreports: неизвестный параметр " << arg << "\n";
      return 2;
    }
  }

  auto lock = kvr::TNamedObject::Create(kvr::ProductObjectName);
  if (!lock->Held()) {
    std::cerr << "KVR~Reports уже запущена.\n";
    return 1;
  }
  const std::string version = kvr::GetFileVersionString(kvr::ApplicationFileName());
  std::cout << "KVR~Reports " << (version.empty() ? "(версия неизвестна)" : version) << "\n";

  const std::string dataFolder = kvr::ReadProductPath(kvr::ProductDataValue);
  if (dataFolder.empty()) {
    std::cerr << "Папка данных не указана в реестре (KVRData): программа не установлена.\n";
    return 1;
  }
  std::cout << "Папка данных: " << dataFolder << "\n";
  if (tables.empty()) {
    for (const std::string& file : kvr::ListFiles(dataFolder, "*.dat", false))
      tables.push_back(file.substr(0, file.size() - 4));
    std::sort(tables.begin(), tables.end());
  }
  bool ok = true;
  for (const std::string& table : tables) ok = PrintTable(dataFolder, table) && ok;

  if (hold) {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  return ok ? 0 : 1;
}
