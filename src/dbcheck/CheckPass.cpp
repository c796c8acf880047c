/*
 * Runs the database check pass once the description file exists as a regular file. It writes a
 * header to the protocol and builds one TCheckTable, on the given engine or its own SQLite one. It
 * points the checker at the description's folder for tables and at a Backup subfolder for copies,
 * then loads the description. Each listed table is then checked and updated in order, with an
 * "...OK" or "...Ошибка" suffix plus the checker's message in the protocol. The bar moves one step
 * per table.
 */
#include "dbcheck/CheckPass.h"

#include <sys/stat.h>

#include <memory>

#include "dbcheck/CheckTableUnit.h"

namespace kvr {

namespace {

constexpr const char* kSeparator = "-----------------------------------------------";

// Keeps the trailing slash, so "/data/db/struct.xml" gives "/data/db/". A name without a slash
// gives "", which makes every compare stop with ccNoDatabase.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void CheckDatabaseTables(TCheckPassHost& host, const std::vector<std::string>& tables,
                         const std::string& descriptionPath, TTableEngine* engine) {
  struct stat st {};
  // A missing or non-regular description ends the pass silently, with no protocol lines at all.
  if (::stat(descriptionPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  host.AddProtocolLine(kSeparator, false);
  host.AddProtocolLine(kCheckPassHeader, false);

  auto checker = engine ? std::make_unique<TCheckTable>(*engine) : std::make_unique<TCheckTable>();
  checker->SetStructureFile(descriptionPath);
  const std::string folder = FolderOf(descriptionPath);
  checker->FDatabasePath = folder;
  // The folder already ends in '/', giving "/data/db/Backup". An empty folder gives a relative
  // "Backup".
  checker->FBackupPath = folder + "Backup";
  // When loading fails, every check below does nothing and reports "...OK".
  checker->LoadStructure();

  host.ShowProgress(false);
  // The maximum is the table count, and each table advances the position by one, so 3 tables give
  // 1, 2, 3.
  host.ProgressMax(static_cast<int64_t>(tables.size()));
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string& path = tables[i];
    host.ProgressCaption(kCheckPassCaption + TableFileName(path));
    host.ShowProgress(true);
    host.AddProtocolLine(kCheckPassTableLine + path, false);
    // update=true makes every table go through UpdateTable as well, not just the comparison.
    checker->CheckTable(path, true);
    if (checker->FError) {
      host.AddProtocolLine("...Ошибка", true);
      // FMessage holds the last report of this table, from the compare or the update step.
      host.AddProtocolLine(checker->FMessage, false);
    } else {
      host.AddProtocolLine("...OK", true);
    }
    host.ProgressPosition(static_cast<int64_t>(i) + 1);
  }
}

}  // namespace kvr
