// The demo update's database patch library: notes in the reports table of the data folder
// that it ran, with the build of the main program before and after the update.
#include <sqlite3.h>

#include <cstdint>
#include <string>

extern "C" __attribute__((visibility("default"))) uint8_t patchdatabase(int32_t /*zero*/,
                                                                        int32_t oldBuild,
                                                                        int32_t newBuild,
                                                                        const char* dataPath) {
  if (dataPath == nullptr || *dataPath == '\0') return 0;  // the update brought no tables
  std::string path = dataPath;
  if (path.back() != '/') path += '/';
  path += "reports.dat";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  const std::string title =
      "Патч базы данных: сборка " + std::to_string(oldBuild) + " -> " + std::to_string(newBuild);
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db,
                               "INSERT INTO \"reports\" (id, title, period) "
                               "VALUES ((SELECT coalesce(max(id), 0) + 1 FROM \"reports\"), ?1, "
                               "strftime('%Y-%m', 'now'))",
                               -1, &stmt, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_bind_text(stmt, 1, title.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok ? 1 : 0;
}
