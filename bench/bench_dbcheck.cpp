// The check pass on a product-sized database: about 20 tables and 1,000,000 rows in all
// (strings, numbers, dates, memos, three indexes per table). The pass backs up and rebuilds
// every table (the checker always forces); it is timed beside VACUUM INTO copies of the
// same tables, made in the same run and flushed to the disk as the pass flushes its
// tables and backups, and the ratio is printed (goal: at most 2.5). Each
// measurement runs in a child process, whose peak memory is printed too: the pass on a
// tenth of the rows and on all of them must peak alike, since rows stream through SQLite
// and never through our memory.
//   bench_dbcheck [TOTAL_ROWS]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbcheck/CheckPass.h"
#include "dbcheck/CheckTableUnit.h"
#include "platform/SqliteDb.h"
#include "util/XMLUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTables = 20;

std::string TableName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "table%02d.dat", i);
  return name;
}

void WriteDescription(const std::string& path) {
  auto doc = kvr::CreatePacketDocument(4, "1.0", "", "", kvr::TDateTime{});
  kvr::TXmlNode& root = *doc->DocumentElement();
  for (int i = 0; i < kTables; ++i) {
    kvr::TXmlNode& dataset = root.AppendElement("dataset");
    dataset.SetStrAttr("Name", TableName(i));
    dataset.SetStrAttr("Version", "2");
    const char* fields[][3] = {{"id", "3", "0"},     {"name", "1", "60"},   {"code", "1", "10"},
                               {"amount", "6", "0"}, {"created", "9", "0"}, {"note", "16", "0"}};
    for (const auto& f : fields) {
      kvr::TXmlNode& field = dataset.AppendElement("field");
      field.SetStrAttr("Name", f[0]);
      field.SetStrAttr("Type", f[1]);
      field.SetStrAttr("Size", f[2]);
    }
    const char* indexes[][3] = {
        {"", "id", "PU"}, {"byname", "name", "I"}, {"bycode", "code;created", ""}};
    for (const auto& x : indexes) {
      kvr::TXmlNode& index = dataset.AppendElement("index");
      index.SetStrAttr("Name", x[0]);
      index.SetStrAttr("FieldNames", x[1]);
      index.SetStrAttr("Options", x[2]);
    }
  }
  kvr::SetPacketChecksum(*doc);
  doc->SaveToFile(path);
}

// The tables, made by the checker from the description, then filled inside SQLite.
std::vector<std::string> MakeDatabase(const std::string& folder, int64_t totalRows) {
  fs::create_directories(folder);
  const std::string description = folder + "kvrdatabase.dbs";
  WriteDescription(description);
  kvr::TCheckTable checker;
  checker.SetStructureFile(description);
  checker.FDatabasePath = folder;
  checker.LoadStructure();
  std::vector<std::string> tables;
  const int64_t perTable = totalRows / kTables;
  for (int i = 0; i < kTables; ++i) {
    const std::string path = folder + TableName(i);
    if (!checker.CheckTable(path, true)) {
      std::fprintf(stderr, "bench_dbcheck: %s\n", checker.FMessage.c_str());
      std::exit(1);
    }
    kvr::TSqliteDb db(path, kvr::TSqliteDb::TOpenMode::ReadWrite, 1000);
    kvr::TSqliteDb::TStatement fill(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO \"" +
            path.substr(folder.size(), path.size() - folder.size() - 4) +
            "\"(id, name, code, amount, created, note) "
            "SELECT i, 'Клиент номер ' || i, printf('K%06d', i % 5000), i * 1.25, "
            "date('2020-01-01', '+' || (i % 2000) || ' days'), "
            "CASE WHEN i % 3 = 0 THEN printf('%.200c', 'x') ELSE 'заметка ' || i END FROM n");
    fill.Bind(1, perTable);
    kvr::TSqliteDb::TTransaction t(db, true);
    fill.Run();
    t.Commit();
    tables.push_back(path);
  }
  return tables;
}

class TQuietHost final : public kvr::TCheckPassHost {
 public:
  int Errors = 0;
  void AddProtocolLine(const std::string& text, bool appendToLast) override {
    if (appendToLast && text != "...OK") ++Errors;
  }
  void ShowProgress(bool) override {}
  void ProgressMax(int64_t) override {}
  void ProgressPosition(int64_t) override {}
  void ProgressCaption(const std::string&) override {}
};

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
};

// Runs `work` in a child; its wall time and peak resident memory. What earlier runs left
// unwritten goes to the disk first, so that no run pays for another one's writes.
TRun InChild(const std::function<int()>& work) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work());
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.PeakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_dbcheck: a measured run failed\n");
    std::exit(1);
  }
  return run;
}

TRun Pass(const std::string& folder, const std::vector<std::string>& tables) {
  fs::remove_all(folder + "Backup");
  fs::create_directory(folder + "Backup");
  return InChild([&] {
    TQuietHost host;
    kvr::CheckDatabaseTables(host, tables, folder + "kvrdatabase.dbs");
    return host.Errors == 0 ? 0 : 1;
  });
}

TRun VacuumCopies(const std::string& folder, const std::vector<std::string>& tables) {
  const std::string target = folder + "Vacuum/";
  fs::remove_all(target);
  fs::create_directory(target);
  return InChild([&] {
    for (const auto& path : tables) {
      kvr::TSqliteDb db(path, kvr::TSqliteDb::TOpenMode::ReadWrite, 1000);
      const std::string copy = target + fs::path(path).filename().string();
      kvr::TSqliteDb::TStatement s(db, "VACUUM INTO ?1");
      s.Bind(1, copy);
      s.Run();
      // On the disk, as the pass leaves its tables and backups.
      const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) return 1;
      ::close(fd);
    }
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  int64_t totalRows = 1'000'000;
  if (argc > 1 && argv[1][0] != '-') totalRows = std::atoll(argv[1]);
  std::string pattern = (fs::temp_directory_path() / "kvr-bench-dbcheck-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string root = pattern + "/";

  const auto small = MakeDatabase(root + "small/", totalRows / 10);
  const auto full = MakeDatabase(root + "full/", totalRows);
  const TRun smallPass = Pass(root + "small/", small);
  // VACUUM INTO before and after the pass, so that neither side profits from a warm cache
  // alone; the faster copy counts.
  const TRun vacuum1 = VacuumCopies(root + "full/", full);
  const TRun pass = Pass(root + "full/", full);
  const TRun vacuum2 = VacuumCopies(root + "full/", full);
  const double vacuum = std::min(vacuum1.Seconds, vacuum2.Seconds);
  std::printf("check pass with backup, %d tables, %lld rows: %.3f s\n", kTables,
              static_cast<long long>(totalRows), pass.Seconds);
  std::printf("VACUUM INTO copies of the same tables:        %.3f s\n", vacuum);
  std::printf("ratio pass / VACUUM INTO: %.2f (goal: at most 2.5)\n", pass.Seconds / vacuum);
  std::printf("peak memory of the pass: %ld KiB with %lld rows, %ld KiB with %lld rows\n",
              smallPass.PeakKiB, static_cast<long long>(totalRows / 10), pass.PeakKiB,
              static_cast<long long>(totalRows));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
