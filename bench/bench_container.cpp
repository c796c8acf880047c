// Extracting a container of a few hundred stored packages (about 200 MiB) into a folder,
// beside `cp -r` of the same files, in one run; prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>

#include "packages/ZNPPack.h"

namespace fs = std::filesystem;

namespace {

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
    std::printf("container: %zu packages, %.1f MiB\n", order.size(), static_cast<double>(total) / (1 << 20));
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
  Fixture();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds["BM_ExtractContainer"];
  const double cp = reporter.seconds["BM_CopyFolder"];
  if (ours > 0 && cp > 0)
    std::printf("extract %.0f ms, cp -r %.0f ms, ratio %.2f (goal <= 1.30)\n", ours, cp, ours / cp);
  return 0;
}
