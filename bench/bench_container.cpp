// Extracting a container of a few hundred stored packages (about 200 MiB) into a folder,
// beside `cp -r` of the same files, in one run; prints the ratio of the two.
// Also the peak memory (maximum resident set) of `kvrpack extract` of a container whose
// one compressed (LH5) package expands to 200 MiB: packages are expanded straight into
// their files, so it must stay under 64 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "packages/ZNPPack.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs a program with its output thrown away; its peak resident memory in KiB, or -1 when
// it did not run to a good end.
long PeakOfRun(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Peak memory of kvrpack extract of one LH5 package of 200 MiB of text-like content. Run
// first, while this program is small: a child's peak counts what it shared with us.
void PrintExtractPeak() {
  const fs::path root =
      fs::temp_directory_path() / ("kvr-bench-extract-" + std::to_string(::getpid()));
  fs::create_directories(root / "out");
  {
    static const char* const kWords[] = {"отчёт", "report",     "таблица", "клиент", "sum",
                                         "2024",  "ROVIvorevu", "данные",  "index",  "; "};
    std::mt19937_64 rng(5);
    std::ofstream f(root / "big.txt", std::ios::binary);
    std::string line;
    for (size_t written = 0; written < (200u << 20);) {
      line.clear();
      for (int w = 0; w < 12; ++w)
        line += std::string(kWords[rng() % 10]) + " " + std::to_string(rng() % 1000) + " ";
      line += "\r\n";
      const size_t n = std::min(line.size(), (200u << 20) - written);
      f.write(line.data(), static_cast<std::streamsize>(n));
      written += n;
    }
  }
  std::ofstream(root / "manifest.txt") << "method=lh5\n20 big.txt\n";
  const std::string container = (root / "big.inst").string();
  const long floor = PeakOfRun({KVRPACK_PROGRAM, "--help"});
  if (PeakOfRun({KVRPACK_PROGRAM, "create", container, (root / "manifest.txt").string()}) < 0) {
    std::printf("kvrpack create failed; no extract peak\n");
  } else {
    const long peak = PeakOfRun({KVRPACK_PROGRAM, "extract", container, (root / "out").string()});
    const bool same =
        fs::exists(root / "out/big.txt") && fs::file_size(root / "out/big.txt") == (200u << 20);
    std::printf(
        "kvrpack extract of a 200 MiB LH5 package (%.1f MiB stored): peak memory "
        "%.1f MiB (goal < 64 MiB; kvrpack --help %.1f MiB)%s\n",
        static_cast<double>(fs::file_size(container)) / (1 << 20),
        static_cast<double>(peak) / 1024.0, static_cast<double>(floor) / 1024.0,
        peak < 0 || !same   ? "  FAILED"
        : peak >= 64 * 1024 ? "  MISSED"
                            : "");
  }
  fs::remove_all(root);
}

struct TFixture {
  fs::path root;
  fs::path files;
  std::string container;
  TFixture() {
    root = fs::temp_directory_path() / ("kvr-bench-container-" + std::to_string(::getpid()));
    files = root / "files";
    fs::create_directories(files);
    std::mt19937_64 rng(3);
    std::vector<std::unique_ptr<kvr::TZNPPackage>> packages;
    std::vector<kvr::TZNPPackage*> order;
    size_t total = 0;
    for (int i = 0; total < (200u << 20); ++i) {
      // sizes from a few KiB to about 1.3 MiB, like program files and tables
      const size_t size = 4096 + rng() % (1300u << 10);
      std::string bytes(size, '\0');
      for (size_t k = 0; k + 8 <= size; k += 8) {
        const uint64_t v = rng();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      const std::string name = "file" + std::to_string(i) + ".dat";
      std::ofstream(files / name, std::ios::binary) << bytes;
      auto p = std::make_unique<kvr::TZNPPackage>();
      p->SetPackageType(20);
      p->SetName(name);
      p->LoadFromFile((files / name).string());
      order.push_back(p.get());
      packages.push_back(std::move(p));
      total += size;
    }
    container = (root / "bench.inst").string();
    kvr::SaveContainer(container, order);
    std::printf("container: %zu packages, %.1f MiB\n", order.size(),
                static_cast<double>(total) / (1 << 20));
  }
  ~TFixture() { fs::remove_all(root); }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

void BM_ExtractContainer(benchmark::State& state) {
  auto& f = Fixture();
  const fs::path out = f.root / "extract";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    kvr::TZNPPackages list;
    if (!list.LoadFromFile(f.container)) state.SkipWithError("cannot open container");
    for (int i = 0; i < list.Count(); ++i) list.Items(i)->SaveToFolder(out.string());
    if (list.ErrorCount != 0) state.SkipWithError("extraction failed");
  }
}

void BM_CopyFolder(benchmark::State& state) {
  auto& f = Fixture();
  const fs::path out = f.root / "copy";
  const std::string command = "cp -r '" + f.files.string() + "' '" + out.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
}

BENCHMARK(BM_ExtractContainer)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_CopyFolder)->Unit(benchmark::kMillisecond)->Iterations(8);

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PrintExtractPeak();
  Fixture();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds["BM_ExtractContainer"];
  const double cp = reporter.seconds["BM_CopyFolder"];
  if (ours > 0 && cp > 0)
    std::printf("extract %.0f ms, cp -r %.0f ms, ratio %.2f (goal <= 1.30)\n", ours, cp, ours / cp);
  return 0;
}
