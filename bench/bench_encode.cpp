// Our encoders against the standard tools on the same data, in one run:
//   - LH5 (ours, in process and as `kvrpack compress`) against `jlha` (the LHA archiver of
//     Debian's jlha-utils, making -lh5- archives) and against `gzip -6`: packed size and
//     CPU time. jlha runs on a Java machine, whose start alone is measured on a one-byte
//     file and reported apart, so its coding speed can be read without it.
//   - LZH and RLE (ours) for reference.
//   - the peak memory (maximum resident set) of `kvrpack create` packing one file of
//     growing size: it must not grow with the file.
// Sizes are of the method's data alone (no stream header, no archive header).
// A plain program: each tool runs as its own process, timed by its child CPU time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/EncodeOutput.h"
#include "packer/StreamEncoder.h"
#include "util/Streams.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

struct TChild {
  bool ok = false;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
};

// Runs a program (searched in PATH) with standard output into `outFile` (or /dev/null).
TChild Run(std::vector<std::string> args, const std::string& outFile = "/dev/null",
           const std::string& folder = "") {
  TChild child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return child;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return child;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  child.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  child.maxRssKiB = usage.ru_maxrss;
  return child;
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Ours in process: the method's data alone (no header), best CPU time of three runs.
std::pair<size_t, double> EncodeInProcess(kvr::TCodecMethod method, const TBytes& content) {
  size_t size = 0;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    kvr::TMemoryStream dest;
    const double start = CpuNow();
    {
      kvr::TEncodedOutput out(dest);
      auto encoder = kvr::MakeStreamEncoder(method, out);
      encoder->Write(content.data(), content.size());
      encoder->Finish();
    }
    best = std::min(best, CpuNow() - start);
    size = static_cast<size_t>(dest.Size());
  }
  return {size, best};
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// jlha's packed size from its level-0 archive, and its method; best of two runs.
struct TJlha {
  bool ok = false;
  size_t packed = 0;
  std::string method;
  double cpuSeconds = 1e9;
};

TJlha RunJlha(const fs::path& work, const fs::path& input) {
  TJlha result;
  for (int i = 0; i < 2; ++i) {
    fs::remove(work / "j.lzh");
    fs::copy_file(input, work / "j.in", fs::copy_options::overwrite_existing);
    const TChild c = Run({"jlha", "aq0o5", "j.lzh", "j.in"}, "/dev/null", work.string());
    if (!c.ok || !fs::exists(work / "j.lzh")) return result;
    const std::string a = kvr::ReadFileBytes((work / "j.lzh").string());
    if (a.size() < 22) return result;
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    result.ok = true;
    result.method.assign(a.data() + 2, 5);
    result.packed = Le32(p + 7);
    result.cpuSeconds = std::min(result.cpuSeconds, c.cpuSeconds);
  }
  return result;
}

std::pair<size_t, double> RunGzip(const fs::path& work, const fs::path& input) {
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    const TChild c = Run({"gzip", "-6", "-c", input.string()}, (work / "g.gz").string());
    if (!c.ok) return {0, -1};
    best = std::min(best, c.cpuSeconds);
  }
  return {static_cast<size_t>(fs::file_size(work / "g.gz")), best};
}

std::pair<size_t, double> RunKvrpackCompress(const fs::path& work, const fs::path& input) {
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    const TChild c = Run({KVRPACK_PROGRAM, "compress", input.string(), (work / "k.lh5").string(),
                          "--method", "lh5"});
    if (!c.ok) return {0, -1};
    best = std::min(best, c.cpuSeconds);
  }
  return {static_cast<size_t>(fs::file_size(work / "k.lh5")) - 21, best};
}

double MBps(size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("kvr-bench-encode-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path codec = fs::path(KVR_TESTDATA_DIR) / "codec";

  // The inputs: the larger test vectors, and all of them joined and repeated (about 9 MB),
  // like a product's program and table files packed one after the other.
  std::vector<std::pair<std::string, fs::path>> inputs;
  TBytes all;
  for (const char* name : {"a04_ru_cp1251_5k", "a07_random_200k_seed1", "a08_binary_ls",
                           "a09_longrep_text", "a10_mixed_1m"}) {
    const fs::path p = codec / (std::string(name) + ".out");
    inputs.emplace_back(name, p);
    const std::string s = kvr::ReadFileBytes(p.string());
    all.insert(all.end(), s.begin(), s.end());
  }
  {
    std::ofstream f(work / "joined.bin", std::ios::binary);
    for (int i = 0; i < 6; ++i)
      f.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  inputs.emplace_back("joined x6", work / "joined.bin");

  // Peak memory of kvrpack create against the size of the one file it packs.
  // First, while this program is still small: a child's peak counts the pages it shared
  // with this process before it started the tool. `kvrpack --help` gives that floor.
  const TChild floor = Run({KVRPACK_PROGRAM, "--help"});
  std::printf("%-12s %14s %14s\n", "file MiB", "create max KiB", "CPU s");
  std::printf("%-12s %14ld %14.3f\n", "(--help)", floor.maxRssKiB, floor.cpuSeconds);
  for (int mib : {1, 16, 128}) {
    {
      std::ofstream f(work / "big.bin", std::ios::binary);
      size_t written = 0;
      while (written < static_cast<size_t>(mib) << 20) {
        const size_t n = std::min(all.size(), (static_cast<size_t>(mib) << 20) - written);
        f.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    std::ofstream(work / "manifest.txt") << "method=lh5\n20 big.bin\n";
    const TChild c = Run(
        {KVRPACK_PROGRAM, "create", (work / "c.inst").string(), (work / "manifest.txt").string()});
    std::printf("%-12d %14ld %14.3f%s\n", mib, c.maxRssKiB, c.cpuSeconds, c.ok ? "" : " (failed)");
  }
  std::printf("\n");

  std::ofstream(work / "one.bin") << "x";
  const TChild jstart = Run({"jlha", "aq0o5", "s.lzh", "one.bin"}, "/dev/null", work.string());
  const double jlhaStart = jstart.ok ? jstart.cpuSeconds : -1;
  if (!jstart.ok) std::printf("jlha could not be run (./dev bench installs jlha-utils)\n");

  std::printf("%-22s %10s | %10s %8s | %10s %8s %8s | %10s %8s %8s | %10s %8s\n", "input", "bytes",
              "ours LH5", "MB/s", "kvrpack", "CPU s", "MB/s", "jlha", "CPU s", "-start", "gzip -6",
              "CPU s");
  size_t sumOurs = 0, sumJlha = 0;
  double cpuOurs = 0, cpuJlha = 0;
  for (const auto& [name, path] : inputs) {
    const std::string s = kvr::ReadFileBytes(path.string());
    const TBytes content(s.begin(), s.end());
    const auto [ours, oursCpu] = EncodeInProcess(kvr::TCodecMethod::cmLH5, content);
    const auto [kv, kvCpu] = RunKvrpackCompress(work, path);
    const TJlha j = RunJlha(work, path);
    const auto [gz, gzCpu] = RunGzip(work, path);
    const double jCoding = j.ok && jlhaStart >= 0 ? std::max(0.0, j.cpuSeconds - jlhaStart) : -1;
    std::printf("%-22s %10zu | %10zu %8.1f | %10zu %8.3f %8.1f | %10zu %8.3f %8.3f | %10zu %8.3f",
                name.c_str(), content.size(), ours, MBps(content.size(), oursCpu), kv, kvCpu,
                MBps(content.size(), kvCpu), j.packed, j.ok ? j.cpuSeconds : -1, jCoding, gz,
                gzCpu);
    if (j.ok && j.method != "-lh5-") std::printf("  (jlha chose %s)", j.method.c_str());
    std::printf("\n");
    if (j.ok && j.method == "-lh5-") {
      sumOurs += ours;
      sumJlha += j.packed;
      cpuOurs += kvCpu;
      cpuJlha += j.cpuSeconds;
    }
  }
  std::printf("jlha's start alone (one-byte file): %.3f s CPU\n", jlhaStart);
  if (sumJlha > 0)
    std::printf(
        "where jlha made -lh5-: ours %zu bytes vs jlha %zu (%.2f%%); kvrpack %.3f s vs "
        "jlha %.3f s CPU\n",
        sumOurs, sumJlha, 100.0 * static_cast<double>(sumOurs) / static_cast<double>(sumJlha),
        cpuOurs, cpuJlha);

  // The other methods, for reference, on the joined input.
  {
    const std::string s = kvr::ReadFileBytes((work / "joined.bin").string());
    const TBytes content(s.begin(), s.end());
    for (auto [method, label] :
         {std::pair{kvr::TCodecMethod::cmLZH, "LZH"}, std::pair{kvr::TCodecMethod::cmRLE, "RLE"}}) {
      const auto [size, cpu] = EncodeInProcess(method, content);
      std::printf("ours %s on joined x6: %zu bytes, %.1f MB/s\n", label, size,
                  MBps(content.size(), cpu));
    }
  }

  fs::remove_all(work);
  return 0;
}
