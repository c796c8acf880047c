// The install job of a stored 200 MiB container (the real package job, no window) beside
// `cp -r` of the same files, in the same run on the same file system, and the job's peak
// memory. Goals: the job takes at most 1.3 times as long as cp -r; its peak memory stays
// within 3 x the largest package + 64 MiB.
// Then the same for a container of 64 MiB of compressible files packed with LH5: the job
// expands every package, the next one on the other core while one is written. Goal: its
// throughput at least 0.5 of cp -r's on the same files (printed as a "ratio:" line).
//   bench_install [FOLDER]   (default: the temporary folder)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/JobHost.h"
#include "engine/PackageJob.h"
#include "packages/ZNPPack.h"
#include "packer/ContainerWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10;
constexpr size_t kFileSize = 20u << 20;  // 10 x 20 MiB = 200 MiB

// Just what the job needs of the wizard; the protocol is only counted.
class TBenchHost final : public kvr::TJobHost {
 public:
  kvr::TSetupGlobals G;
  std::string App;
  kvr::TSetupItems Items;
  std::vector<std::string> Lines;
  bool Running = true;

  kvr::TSetupGlobals& Globals() override { return G; }
  std::string AppDir() const override { return App; }
  std::string UserDir() const override { return App + "/"; }
  std::string DataDir() const override { return App + "/DATA/"; }
  std::string BackupDir() const override { return App + "/BACKUP/"; }
  std::string UpdateDir() const override { return App + "/UPDATES/"; }
  std::string GroupFolderName() const override { return "Orvek/ROVIvorevu"; }
  std::string SetupVersion() const override { return "1.0.1.8"; }
  bool MakeLinksOnDesktop() const override { return false; }
  kvr::TUpdateOptions UpdateOptions() const override { return {}; }
  void AddProtocolLine(const std::string& text, bool appendToLast) override {
    if (appendToLast && !Lines.empty())
      Lines.back() += " " + text;
    else
      Lines.push_back(text);
  }
  size_t ProtocolLineCount() const override { return Lines.size(); }
  void ClearProtocol() override { Lines.clear(); }
  void AddUninstallItem(uint8_t t, int32_t h, const std::string& r, const std::string& v) override {
    Items.emplace_back(t, h, r, v);
  }
  void ClearUninstallItems() override { Items.clear(); }
  kvr::TSetupItems& UninstallItems() override { return Items; }
  void ShowProgress(bool) override {}
  void DoProgressMax(int64_t) override {}
  void DoProgress(int64_t) override {}
  void DoProgressDone() override {}
  void DoProgressText(const std::string&) override {}
  bool CancelAsking() const override { return false; }
  void WaitCancelQuestion() override {}
  bool JobRunning() const override { return Running; }
  void SetBusyCursor(bool) override {}
  void AddPendingReplacement(const std::string&, int) override {}
  void ShowJobMessage(const std::string&, kvr::TMsgIcon) override {}
};

// The files, and the container written from them block by block (never whole in memory).
void MakeFixture(const fs::path& source, const std::string& container) {
  fs::create_directories(source);
  std::mt19937_64 rng(7);
  std::vector<char> block(1u << 20);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(source / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    for (size_t done = 0; done < kFileSize; done += block.size()) {
      for (size_t k = 0; k < block.size(); k += 8) {
        const uint64_t v = rng();
        std::memcpy(block.data() + k, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::ofstream out(container, std::ios::binary);
  const uint32_t count = kFiles;
  out.write(reinterpret_cast<const char*>(&count), 4);  // little-endian on this platform
  int64_t offset = 4 + static_cast<int64_t>(kFiles * kvr::kPackageRecordSize);
  for (int i = 0; i < kFiles; ++i) {
    kvr::TZNPPackage p;
    p.SetPackageType(kvr::ptProgram);
    p.SetName("file" + std::to_string(i) + ".bin");
    p.SetDataOffset(static_cast<int32_t>(offset));
    p.SetDataSize(static_cast<int32_t>(kFileSize));
    offset += static_cast<int64_t>(kFileSize);
    out.write(reinterpret_cast<const char*>(p.Record().data()), kvr::kPackageRecordSize);
  }
  for (int i = 0; i < kFiles; ++i) {
    std::ifstream in(source / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    out << in.rdbuf();
  }
}

constexpr int kPackedFiles = 8;
constexpr size_t kPackedFileSize = 8u << 20;  // 8 x 8 MiB = 64 MiB

// Files that compress as programs' data does: words, table lines, runs of bytes and some
// random stretches, in chunks of 1 to 64 KiB.
void MakeCompressibleFiles(const fs::path& folder) {
  static const char* const kWords[] = {"the",    "report", "table", "value", "client",
                                       "period", "total",  "sum",   "date",  "account",
                                       "index",  "record", "field", "amount"};
  fs::create_directories(folder);
  std::mt19937_64 rng(20);
  for (int i = 0; i < kPackedFiles; ++i) {
    std::string data;
    data.reserve(kPackedFileSize + (64u << 10));
    while (data.size() < kPackedFileSize) {
      const size_t end = data.size() + 1024 + rng() % (63u << 10);
      switch (rng() % 4) {
        case 0:
          while (data.size() < end) {
            data += kWords[rng() % std::size(kWords)];
            data += rng() % 12 == 0 ? ".\n" : " ";
          }
          break;
        case 1:
          while (data.size() < end)
            data += std::to_string(100000 + rng() % 900000) + ";" +
                    kWords[rng() % std::size(kWords)] + ";2026-" + std::to_string(1 + rng() % 12) +
                    ";" + std::to_string(rng() % 100000) + "\r\n";
          break;
        case 2:
          while (data.size() < end)
            data.append(1 + rng() % 200, static_cast<char>(rng() % 3 == 0 ? 0 : rng()));
          break;
        default:
          while (data.size() < end) data.push_back(static_cast<char>(rng()));
          break;
      }
    }
    data.resize(kPackedFileSize);
    std::ofstream(folder / ("data" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
}

// An LH5 container of every file of the folder.
void PackFolder(const fs::path& folder, const std::string& container) {
  kvr::TContainerWriter writer(container, kPackedFiles);
  for (int i = 0; i < kPackedFiles; ++i) {
    const std::string name = "data" + std::to_string(i) + ".bin";
    kvr::TMemoryStream content;
    content.LoadFromFile((folder / name).string());
    kvr::TZNPPackage p;
    p.SetPackageType(kvr::ptProgram);
    p.SetName(name);
    writer.Add(p, content, kvr::TCodecMethod::cmLH5);
  }
  writer.Commit();
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The package list alone saving every package of the container in order into a folder,
// with or without telling it the next package (which it then expands on the other core).
// Seconds, or a negative number when a package failed.
double SaveEveryPackage(const std::string& container, const fs::path& folder, bool ahead) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  kvr::TZNPPackages list;
  if (!list.LoadFromFile(container)) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < list.Count(); ++i) {
    if (ahead) list.NeedNext(i + 1 < list.Count() ? list.Items(i + 1) : nullptr);
    std::string written;
    list.Items(i)->SaveToFolder(folder.string(), &written);
    if (written.empty()) return -1;
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root = base / ("bench-install-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path source = root / "files";
  const std::string container = (root / "rovivorevu.inst").string();
  MakeFixture(source, container);

  double bestJob = 1e9, bestCopy = 1e9;
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    const fs::path target = root / "installed";
    fs::remove_all(target);
    TBenchHost host;
    host.G.SetupMode = kvr::smInstall;
    host.App = target.string();
    auto start = std::chrono::steady_clock::now();
    ok = kvr::RunInstallPackageJob(host, container) == kvr::TJobOutcome::Finished && ok;
    bestJob = std::min(bestJob, Seconds(start));
    if (!ok) std::fprintf(stderr, "install failed: %s\n", host.Lines.back().c_str());

    const fs::path copy = root / "copied";
    fs::remove_all(copy);
    const std::string command = "cp -r '" + source.string() + "' '" + copy.string() + "'";
    start = std::chrono::steady_clock::now();
    ok = std::system(command.c_str()) == 0 && ok;
    bestCopy = std::min(bestCopy, Seconds(start));
  }

  // The peak so far is the stored install's (and the fixture's).
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  // The compressed container: the job against cp -r, taken in turns.
  const fs::path packedSource = root / "packed-files";
  const std::string packed = (root / "packed.inst").string();
  MakeCompressibleFiles(packedSource);
  PackFolder(packedSource, packed);
  double bestPackedJob = 1e9, bestPackedCopy = 1e9;
  for (int round = 0; round < 3; ++round) {
    const fs::path target = root / "installed-packed";
    fs::remove_all(target);
    TBenchHost host;
    host.G.SetupMode = kvr::smInstall;
    host.App = target.string();
    auto start = std::chrono::steady_clock::now();
    const bool installed = kvr::RunInstallPackageJob(host, packed) == kvr::TJobOutcome::Finished;
    bestPackedJob = std::min(bestPackedJob, Seconds(start));
    if (!installed) std::fprintf(stderr, "install failed: %s\n", host.Lines.back().c_str());
    for (int i = 0; installed && i < kPackedFiles; ++i) {
      const std::string name = "data" + std::to_string(i) + ".bin";
      if (kvr::ReadFileBytes((target / name).string()) !=
          kvr::ReadFileBytes((packedSource / name).string())) {
        std::fprintf(stderr, "installed %s differs from its file\n", name.c_str());
        ok = false;
      }
    }
    ok = installed && ok;

    const fs::path copy = root / "copied-packed";
    fs::remove_all(copy);
    const std::string command = "cp -r '" + packedSource.string() + "' '" + copy.string() + "'";
    start = std::chrono::steady_clock::now();
    ok = std::system(command.c_str()) == 0 && ok;
    bestPackedCopy = std::min(bestPackedCopy, Seconds(start));
  }

  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const double goalMiB = 3.0 * static_cast<double>(kFileSize >> 20) + 64.0;
  const double ratio = bestJob / bestCopy;
  std::printf("install job of %d x %zu MiB stored packages: %.3f s (best of 3)\n", kFiles,
              kFileSize >> 20, bestJob);
  std::printf("cp -r of the same files:                    %.3f s (best of 3)\n", bestCopy);
  std::printf("ratio %.2f (goal <= 1.30)%s\n", ratio, ratio <= 1.3 ? "" : "  MISSED");
  std::printf("peak memory %.1f MiB (goal <= %.0f MiB)%s\n", peakMiB, goalMiB,
              peakMiB <= goalMiB ? "" : "  MISSED");
  std::printf("install job of %d x %zu MiB LH5 packages (%ju bytes packed): %.3f s (best of 3)\n",
              kPackedFiles, kPackedFileSize >> 20, static_cast<uintmax_t>(fs::file_size(packed)),
              bestPackedJob);
  std::printf("cp -r of the same files:                    %.3f s (best of 3)\n", bestPackedCopy);
  double serial = 1e9, overlapped = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double a = SaveEveryPackage(packed, root / "saved", false);
    const double b = SaveEveryPackage(packed, root / "saved", true);
    ok = a >= 0 && b >= 0 && ok;
    serial = std::min(serial, a);
    overlapped = std::min(overlapped, b);
  }
  std::printf(
      "the list saving every package (best of 5): %.3f s on one core, %.3f s expanding the next "
      "one on the other: speed-up %.2f (at most 2)\n",
      serial, overlapped, serial / overlapped);
  std::printf("ratio: LH5 install vs cp -r throughput %.2f (goal >= 0.50)\n",
              bestPackedCopy / bestPackedJob);
  fs::remove_all(root);
  return ok ? 0 : 1;
}
