// Expansion throughput of the stream codec (MB/s of output) on the larger shared LZH and LH5
// vectors, and, in the same run, Debian's lhasa expanding the same -lh5- data.
//
// For lhasa each raw -lh5- stream is wrapped in a plain LHA archive (level-0 headers, the
// public format) holding the entry enough times to make about 32 MB of output, so the
// program's start costs little next to the decoding; `lhasa pq` prints it to /dev/null.
// lhasa's start alone is measured on a one-byte archive and reported as well. Both sides are
// timed in CPU time (ours: the benchmark thread's; lhasa's: the child's user and system time
// from wait4), so other work on a busy machine does not tilt the ratio.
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
#include <string>
#include <vector>

#include "packages/Compress.h"
#include "util/Streams.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

const std::string kDataDir = std::string(KVR_TESTDATA_DIR) + "/codec/";
const char* const kVectors[] = {"a07_random_200k_seed1", "a08_binary_ls", "a09_longrep_text",
                                "a10_mixed_1m"};
constexpr size_t kLhasaOutputTarget = 32u << 20;

TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return TBytes((std::istreambuf_iterator<char>(in)), {});
}

// CRC-16 of LHA archives (polynomial 0x8005, reflected, start 0).
uint16_t Crc16(const TBytes& data) {
  uint16_t crc = 0;
  for (const uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

void PutLe(TBytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An LHA archive of `copies` entries of the same -lh5- data, each with a level-0 header.
TBytes MakeLhaArchive(const TBytes& packed, const TBytes& original, size_t copies) {
  TBytes archive;
  const uint16_t crc = Crc16(original);
  for (size_t k = 0; k < copies; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu", k);
    const size_t nameLength = std::char_traits<char>::length(name);
    TBytes body = {'-', 'l', 'h', '5', '-'};
    PutLe(body, static_cast<uint32_t>(packed.size()), 4);
    PutLe(body, static_cast<uint32_t>(original.size()), 4);
    PutLe(body, 0x5A8C0000, 4);  // MS-DOS time stamp
    body.push_back(0x20);        // attribute: archive
    body.push_back(0);           // header level 0
    body.push_back(static_cast<uint8_t>(nameLength));
    body.insert(body.end(), name, name + nameLength);
    PutLe(body, crc, 2);
    uint8_t sum = 0;
    for (const uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
    archive.push_back(static_cast<uint8_t>(body.size()));
    archive.push_back(sum);
    archive.insert(archive.end(), body.begin(), body.end());
    archive.insert(archive.end(), packed.begin(), packed.end());
  }
  archive.push_back(0);  // end of archive
  return archive;
}

struct TVector {
  std::string name;
  TBytes lh5Stream, lzhStream;  // header and data, ready to expand
  TBytes original;
  std::string lhaPath;
  size_t lhaCopies = 0;
};

TBytes WithHeader(const char* method, const TBytes& data, const TBytes& original) {
  kvr::TCodecHeader header;
  header.MethodId = method;
  header.ExpandedSize = static_cast<int32_t>(original.size());
  header.Checksum = kvr::CompressChecksum(original.data(), original.size());
  const auto raw = kvr::MakeCompressHeader(header);
  TBytes stream = data;
  stream.insert(stream.begin(), raw.begin(), raw.end());
  return stream;
}

void BM_Expand(benchmark::State& state, const TBytes* stream, const TBytes* original) {
  for (auto _ : state) {
    kvr::TBytesView source(*stream);
    kvr::TMemoryStream dest;
    kvr::TStreamCodec codec;
    codec.ExpandStream(dest, source);
    benchmark::DoNotOptimize(dest.Bytes().data());
    if (dest.Size() != static_cast<int64_t>(original->size())) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original->size()));
}

// Runs `lhasa pq ARCHIVE` with its output thrown away; returns its CPU time in seconds, or
// a negative value when it could not be run or failed.
double RunLhasa(const std::string& archive) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string prog = "lhasa", cmd = "pq", path = archive;
  char* argv[] = {prog.data(), cmd.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "lhasa", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Lhasa(benchmark::State& state, const std::string* archive, size_t outputBytes) {
  for (auto _ : state) {
    const double seconds = RunLhasa(*archive);
    if (seconds < 0) {
      state.SkipWithError("lhasa could not be run (./dev bench installs it)");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outputBytes));
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> bytesPerSecond;
  std::map<std::string, double> secondsPerIteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const std::string name = r.run_name.function_name;
      const auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && !r.error_occurred) bytesPerSecond[name] = it->second;
      if (r.iterations > 0 && !r.error_occurred)
        secondsPerIteration[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  const fs::path tempDir =
      fs::temp_directory_path() / ("kvr-bench-codec-" + std::to_string(getpid()));
  fs::create_directories(tempDir);

  std::vector<TVector> vectors;
  for (const char* name : kVectors) {
    TVector v;
    v.name = name;
    v.original = ReadAll(kDataDir + name + ".out");
    const TBytes lh5 = ReadAll(kDataDir + name + ".lh5.raw");
    v.lh5Stream = WithHeader("LH5", lh5, v.original);
    v.lzhStream = WithHeader("LZH", ReadAll(kDataDir + name + ".lzh.raw"), v.original);
    v.lhaCopies = (kLhasaOutputTarget + v.original.size() - 1) / v.original.size();
    v.lhaPath = (tempDir / (v.name + ".lzh")).string();
    const TBytes archive = MakeLhaArchive(lh5, v.original, v.lhaCopies);
    std::ofstream(v.lhaPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    vectors.push_back(std::move(v));
  }
  const TBytes oneByte = ReadAll(kDataDir + "a02_one_byte.out");
  const std::string startupArchive = (tempDir / "start.lzh").string();
  {
    const TBytes archive = MakeLhaArchive(ReadAll(kDataDir + "a02_one_byte.lh5.raw"), oneByte, 1);
    std::ofstream(startupArchive, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
  }

  for (const auto& v : vectors) {
    benchmark::RegisterBenchmark(("LH5/" + v.name).c_str(), BM_Expand, &v.lh5Stream, &v.original)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(("lhasa/" + v.name).c_str(), BM_Lhasa, &v.lhaPath,
                                 v.original.size() * v.lhaCopies)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(("LZH/" + v.name).c_str(), BM_Expand, &v.lzhStream, &v.original)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  benchmark::RegisterBenchmark("lhasa/startup", BM_Lhasa, &startupArchive, oneByte.size())
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(20);

  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(tempDir);

  const double startup = reporter.secondsPerIteration["lhasa/startup"];
  std::printf("\nLH5 expansion, ours against lhasa on the same -lh5- data (goal: ratio >= 1.00)\n");
  for (const auto& v : vectors) {
    const double ours = reporter.bytesPerSecond["LH5/" + v.name];
    const double theirs = reporter.bytesPerSecond["lhasa/" + v.name];
    const double theirSeconds = reporter.secondsPerIteration["lhasa/" + v.name];
    if (ours <= 0 || theirs <= 0) {
      std::printf("  %-22s lhasa did not run\n", v.name.c_str());
      continue;
    }
    // lhasa's rate with its program start taken out, for what the decoders alone do.
    const double bytes = static_cast<double>(v.original.size() * v.lhaCopies);
    const double decodeOnly = theirSeconds > startup ? bytes / (theirSeconds - startup) : theirs;
    std::printf(
        "  %-22s ours %7.1f MB/s  lhasa %7.1f MB/s (%.1f without its start)  ratio %.2f (%.2f)\n",
        v.name.c_str(), ours / 1e6, theirs / 1e6, decodeOnly / 1e6, ours / theirs,
        ours / decodeOnly);
  }
  return 0;
}
