// Expansion of 64 MiB of mixed data: `kvrpack expand` of its LH5 stream against `gzip -dc`
// of its gzip -6 file, in the same run, each writing its output into a file in the same
// folder. Goal: kvrpack at least 3 times as fast (CPU time of the child, best of five).
//
// The data is made here from a fixed seed: chunks of 1 to 64 KiB of English and Russian
// (Windows-1251) text, executable bytes (the `ls` of the shared test vectors), random bytes,
// byte runs, CSV-like lines and repeats of earlier output, in random order.
//   bench_expand [FOLDER]   (default: the temporary folder)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "util/Streams.h"

// Declared for posix_spawnp, which passes it on so that each child inherits this program's
// environment, PATH included.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// 64 << 20 = 67108864 bytes. It is both the size of the generated data and the divisor for the
// MB/s figures.
constexpr size_t kDataSize = 64u << 20;
constexpr int kRuns = 5;

// `ok` is true only when the child was spawned, was reaped and exited with status 0. A failed
// spawn or wait returns the defaults: not ok, zero times.
struct TChild {
  bool ok = false;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// Runs a program (searched in PATH) with standard output into `outFile`.
TChild Run(std::vector<std::string> args, const std::string& outFile = "/dev/null") {
  TChild child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each open is done in the child before exec. Standard output goes to `outFile`, truncated.
  // Standard error goes to /dev/null so child messages don't mix with the report.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // `args` is taken by value, so `data()` yields the non-const `char*` that argv needs. The
  // pointers stay valid because `args` lives until Run returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The clock starts before the spawn, so the wall time includes process start-up and exit.
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return child;
  int status = 0;
  rusage usage{};
  // wait4 blocks for this one child and fills `usage` with that child's resources alone, not this
  // program's.
  if (wait4(pid, &status, 0, &usage) != pid) return child;
  child.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // CPU time is user plus system, e.g. 1.20 s user + 0.30 s system = 1.50 s.
  child.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return child;
}

const char* const kEnglish[] = {
    "the",    "of",     "and",     "report",  "to",     "in",      "is",     "for",   "table",
    "that",   "with",   "on",      "as",      "by",     "this",    "from",   "value", "client",
    "which",  "or",     "be",      "are",     "total",  "an",      "period", "were",  "account",
    "at",     "it",     "has",     "been",    "sum",    "printed", "date",   "field", "number",
    "amount", "record", "between", "january", "update", "program", "each",   "all",   "index"};

void AddEnglish(TBytes& out, size_t n, std::mt19937_64& rng) {
  const size_t end = out.size() + n;
  // With p = 0.12, index 0 ("the") comes up 12% of the time and the mean index is about 7.3. Draws
  // past the end of the list are clamped to the last word.
  std::geometric_distribution<size_t> pick(0.12);
  while (out.size() < end) {
    const char* w = kEnglish[std::min(pick(rng), std::size(kEnglish) - 1)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    // r is in 0..15. A value of 0 gives a period, followed by a newline one time in four or a
    // space otherwise. A value of 1 gives a comma. Anything else gives a space.
    const auto r = rng() % 16;
    out.push_back(r == 0 ? '.' : r == 1 ? ',' : ' ');
    if (r == 0) out.push_back(rng() % 4 == 0 ? '\n' : ' ');
  }
  // Cuts the overshoot so that exactly n bytes are added; the last word may be cut short.
  out.resize(end);
}

void AddRussian(TBytes& out, size_t n, std::mt19937_64& rng) {
  // Syllables of Windows-1251 lower-case letters (0xE0..0xFF).
  static const uint8_t kConsonants[] = {0xE1, 0xE2, 0xE3, 0xE4, 0xEA, 0xEB, 0xEC, 0xED,
                                        0xEF, 0xF0, 0xF1, 0xF2, 0xF7, 0xF8, 0xE7, 0xF5};
  static const uint8_t kVowels[] = {0xE0, 0xE5, 0xE8, 0xEE, 0xF3, 0xFB, 0xFF, 0xFE};
  const size_t end = out.size() + n;
  while (out.size() < end) {
    // Each word has 1 to 4 consonant-vowel pairs, so it is 2 to 8 bytes before the separator.
    const int syllables = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < syllables; ++s) {
      out.push_back(kConsonants[rng() % std::size(kConsonants)]);
      out.push_back(kVowels[rng() % std::size(kVowels)]);
    }
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  out.resize(end);
}

void AddCsv(TBytes& out, size_t n, std::mt19937_64& rng) {
  const size_t end = out.size() + n;
  char line[96];
  while (out.size() < end) {
    // snprintf returns the line length, at most about 38 bytes here, well within the 96-byte
    // buffer.
    const int len =
        std::snprintf(line, sizeof line, "%u;%s;2026-%02u-%02u;%u.%02u;%u\r\n",
                      static_cast<unsigned>(100000 + rng() % 900000),
                      kEnglish[rng() % std::size(kEnglish)], static_cast<unsigned>(1 + rng() % 12),
                      static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(rng() % 100000),
                      static_cast<unsigned>(rng() % 100), static_cast<unsigned>(rng() % 4));
    out.insert(out.end(), line, line + len);
  }
  out.resize(end);
}

TBytes MakeMixedData(const TBytes& executable) {
  TBytes out;
  // The extra 64 KiB covers the last chunk, which can pass kDataSize by up to 65535 bytes before
  // the final resize.
  out.reserve(kDataSize + (64u << 10));
  // The fixed seed gives the same data on every run, so compressed sizes and times can be compared
  // between runs.
  std::mt19937_64 rng(2026);
  while (out.size() < kDataSize) {
    // n is in 1024..65535 bytes.
    const size_t n = 1024 + rng() % (63u << 10);
    // There are seven kinds of chunk. Value 6 falls to the default case, which repeats earlier
    // output.
    switch (rng() % 7) {
      case 0:
        AddEnglish(out, n, rng);
        break;
      case 1:
        AddRussian(out, n, rng);
        break;
      case 2: {
        // `at` is chosen so that at + take never passes the end. For example, with a 100 KiB
        // executable and n = 10 KiB, at is in 0..90 KiB. If the executable is shorter than n, at
        // is 0 and the whole executable is taken.
        const size_t at = rng() % (executable.size() - std::min(n, executable.size()) + 1);
        const size_t take = std::min(n, executable.size() - at);
        out.insert(out.end(), executable.begin() + static_cast<std::ptrdiff_t>(at),
                   executable.begin() + static_cast<std::ptrdiff_t>(at + take));
        break;
      }
      case 3:
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng()));
        break;
      case 4:
        for (size_t i = 0; i < n;) {
          const size_t run = std::min<size_t>(n - i, 1 + rng() % 300);
          // Runs are 1 to 300 bytes long. One run in four is zero bytes; the others repeat a
          // random byte.
          out.insert(out.end(), run, static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng()));
          i += run;
        }
        break;
      case 5:
        AddCsv(out, n, rng);
        break;
      default: {
        // On the very first chunk there is nothing to repeat, so the loop just draws another
        // chunk.
        if (out.empty()) break;
        // Near (within the 8 KiB dictionary) or far back.
        const size_t back = 1 + rng() % std::min<size_t>(out.size(), rng() % 2 ? 8000 : 1u << 20);
        const size_t from = out.size() - back;
        // Indexing keeps working if push_back reallocates. When back < n, the source reaches into
        // bytes added by this same loop, so the last `back` bytes repeat periodically. For
        // example, back = 3 and n = 7 gives abcabca.
        for (size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        break;
      }
    }
  }
  // Trims the last chunk so that the data is exactly 64 MiB.
  out.resize(kDataSize);
  return out;
}

bool SameFile(const fs::path& a, const TBytes& expected) {
  // The sizes are compared first, so memcmp only runs over two buffers of equal length.
  const std::string s = kvr::ReadFileBytes(a.string());
  return s.size() == expected.size() && std::memcmp(s.data(), expected.data(), s.size()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // The process id in the name keeps concurrent runs out of each other's folders.
  const fs::path work = base / ("kvr-bench-expand-" + std::to_string(getpid()));
  fs::create_directories(work);

  const std::string exe =
      kvr::ReadFileBytes(std::string(KVR_TESTDATA_DIR) + "/codec/a08_binary_ls.out");
  const TBytes data = MakeMixedData(TBytes(exe.begin(), exe.end()));
  const fs::path plain = work / "mixed.bin";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // compressors read it.
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));

  const fs::path lh5 = work / "mixed.lh5", gz = work / "mixed.gz";
  // Compression happens once, outside the timed loop. If either compressor fails, the folder is
  // removed and the program exits with status 1.
  if (!Run({KVRPACK_PROGRAM, "compress", plain.string(), lh5.string(), "--method", "lh5"}).ok ||
      !Run({"gzip", "-6", "-c", plain.string()}, gz.string()).ok) {
    std::fprintf(stderr, "could not compress the data (kvrpack, gzip)\n");
    fs::remove_all(work);
    return 1;
  }
  std::printf("64 MiB mixed data: LH5 %ju bytes, gzip -6 %ju bytes\n",
              static_cast<uintmax_t>(fs::file_size(lh5)),
              static_cast<uintmax_t>(fs::file_size(gz)));

  // Taken in turns, so both meet the same state of the machine.
  TChild ours{true, 1e9, 1e9}, theirs{true, 1e9, 1e9};
  const fs::path oursOut = work / "ours.out", theirsOut = work / "gzip.out";
  for (int i = 0; i < kRuns; ++i) {
    // Both write into a new file (truncating an old one would be charged to the child).
    fs::remove(oursOut);
    fs::remove(theirsOut);
    const TChild a = Run({KVRPACK_PROGRAM, "expand", lh5.string(), oursOut.string()});
    const TChild b = Run({"gzip", "-dc", gz.string()}, theirsOut.string());
    ours.ok = ours.ok && a.ok;
    theirs.ok = theirs.ok && b.ok;
    // Each minimum is kept separately, so the best CPU time and the best wall time may come from
    // different runs.
    ours.cpuSeconds = std::min(ours.cpuSeconds, a.cpuSeconds);
    ours.wallSeconds = std::min(ours.wallSeconds, a.wallSeconds);
    theirs.cpuSeconds = std::min(theirs.cpuSeconds, b.cpuSeconds);
    theirs.wallSeconds = std::min(theirs.wallSeconds, b.wallSeconds);
  }
  // The checks run in this order and stop at the first fault. Only the outputs of the last run are
  // compared with the data.
  const char* fault = !ours.ok                     ? "kvrpack expand failed"
                      : !theirs.ok                 ? "gzip -dc failed"
                      : !SameFile(oursOut, data)   ? "kvrpack expand gave other bytes"
                      : !SameFile(theirsOut, data) ? "gzip -dc gave other bytes"
                                                   : nullptr;
  if (fault) {
    // On a fault the folder is kept so its files can be examined.
    std::fprintf(stderr, "%s (the files are kept in %s)\n", fault, work.c_str());
    return 1;
  }
  // Setting the variable to any value keeps the folder.
  if (std::getenv("KVR_BENCH_KEEP"))
    std::printf("the files are kept in %s\n", work.c_str());
  else
    fs::remove_all(work);
  // Uses decimal megabytes: 67108864 bytes in 0.5 s gives about 134 MB/s.
  const auto mbps = [](double s) { return static_cast<double>(kDataSize) / s / 1e6; };
  std::printf("kvrpack expand %.3f s CPU (%.0f MB/s), %.3f s wall\n", ours.cpuSeconds,
              mbps(ours.cpuSeconds), ours.wallSeconds);
  std::printf("gzip -dc       %.3f s CPU (%.0f MB/s), %.3f s wall\n", theirs.cpuSeconds,
              mbps(theirs.cpuSeconds), theirs.wallSeconds);
  // The ratio is gzip's CPU time over ours. For example, 0.90 s / 0.25 s = 3.60, which meets the
  // goal.
  std::printf("ratio: LH5 expand vs gzip -dc %.2f (goal >= 3.00)\n",
              theirs.cpuSeconds / ours.cpuSeconds);
  return 0;
}
