// CRC-32 throughput: ours beside zlib's crc32 on the same 64 MiB buffer, with the ratio
// (goal: at least 2). The table-driven code alone is measured as well, for reference.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/CRCUnit.h"

namespace {

// Built once on first use and shared by every benchmark and the check in main: 64 MiB from a fixed
// seed, so each run hashes the same bytes.
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(64u << 20);
    std::mt19937_64 rng(42);
    // Each 64-bit draw fills 8 bytes, low byte first; 64 MiB is a multiple of 8, so i + k never
    // passes the end.
    for (size_t i = 0; i < b.size(); i += 8) {
      const uint64_t v = rng();
      for (size_t k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return b;
  }();
  return buffer;
}

void BM_CalcCRC32(benchmark::State& state) {
  const auto& b = Buffer();
  for (auto _ : state) {
    // Pieces below 2 GiB, as callers pass them; continuing the register keeps the value.
    uint32_t crc = 0xFFFFFFFFu;
    crc = kvr::CalcCRC32(crc, b.data(), static_cast<int32_t>(b.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_CalcCRC32Tables(benchmark::State& state) {
  const auto& b = Buffer();
  for (auto _ : state) {
    const uint32_t crc = kvr::CalcCRC32Tables(0xFFFFFFFFu, b.data(), b.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& b = Buffer();
  for (auto _ : state) {
    // crc32(0, Z_NULL, 0) gives zlib's starting value, so zlib's cost includes its own setup as a
    // caller would pay it.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, b.data(), static_cast<uInt>(b.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

BENCHMARK(BM_CalcCRC32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CalcCRC32Tables)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints as usual and keeps each run's bytes per second for the ratio line.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> bytesPerSecond;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto it = r.counters.find("bytes_per_second");
      // benchmark_name() carries the min_time suffix, which is why main looks runs up as
      // "BM_CalcCRC32/min_time:1.000".
      if (it != r.counters.end()) bytesPerSecond[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked once before any timing: ours continues an 0xFFFFFFFF register and is expected to equal
  // the bitwise complement of zlib's finished value.
  const uint32_t ours =
      kvr::CalcCRC32(0xFFFFFFFFu, Buffer().data(), static_cast<int32_t>(Buffer().size()));
  const auto theirs =
      static_cast<uint32_t>(crc32(0L, Buffer().data(), static_cast<uInt>(Buffer().size())));
  if (ours != ~theirs) {
    // ~ours puts both numbers in zlib's finished form, so they can be compared by eye.
    std::fprintf(stderr, "CalcCRC32 disagrees with zlib: %08X vs %08X\n", ~ours, theirs);
    return 1;
  }
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields 0 for a run filtered out by the command line or never reported, so the test
  // at 534 then skips the ratio line.
  const double a = reporter.bytesPerSecond["BM_CalcCRC32/min_time:1.000"];
  const double b = reporter.bytesPerSecond["BM_ZlibCrc32/min_time:1.000"];
  const double t = reporter.bytesPerSecond["BM_CalcCRC32Tables/min_time:1.000"];
  if (a > 0 && b > 0) {
    std::printf("CalcCRC32 %.0f MB/s (%s), tables alone %.0f MB/s, zlib crc32 %.0f MB/s\n", a / 1e6,
                kvr::CRC32HasClmul() ? "carry-less multiplication" : "tables", t / 1e6, b / 1e6);
    std::printf("ratio: CRC-32 vs zlib crc32 %.2f (goal >= 2.00)\n", a / b);
  }
  return 0;
}
