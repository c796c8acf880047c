// The internet source fetching every package of a 200 MiB container from nginx on loopback
// over HTTPS with keep-alive, beside the curl program fetching the same ranges over one
// connection in the same run. Counters: our throughput and curl's (MiB/s), their ratio
// (goal: at least 0.8), and the requests nginx saw per run of ours (exactly 2 + packages).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"
#include "platform/Environment.h"
#include "support/servers/TestServers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 50;
constexpr int64_t kPackageSize = 4 << 20;  // 50 x 4 MiB = 200 MiB
constexpr int64_t kTotal = kPackages * kPackageSize;

struct World {
  fs::path Dir;
  std::unique_ptr<kvr::test::TTestCertificates> Certs;
  std::unique_ptr<kvr::test::TNginxServer> Nginx;
  std::unique_ptr<kvr::TScopedEnvironmentOverride> Ca;
  std::string URL;
  bool Ok = false;

  World() {
    std::string pattern = (fs::temp_directory_path() / "kvr-bench-http-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    Dir = pattern;
    Certs = std::make_unique<kvr::test::TTestCertificates>((Dir / "ca").string());
    if (!Certs->Ok) return;
    fs::create_directories(Dir / "www");
    // The container written straight: count, table, then the packages' bytes.
    std::ofstream out(Dir / "www" / "rovivorevu.inst", std::ios::binary);
    const int32_t count = kPackages;
    out.write(reinterpret_cast<const char*>(&count), 4);
    int64_t offset = 4 + int64_t{kvr::kInternetRecordSize} * kPackages;
    for (int i = 0; i < kPackages; ++i) {
      kvr::TZNPPackage p;
      p.SetPackageType(kvr::ptProgram);
      p.SetName("file" + std::to_string(i) + ".bin");
      p.SetDataOffset(static_cast<int32_t>(offset));
      p.SetDataSize(static_cast<int32_t>(kPackageSize));
      out.write(reinterpret_cast<const char*>(p.Record().data()), kvr::kInternetRecordSize);
      offset += kPackageSize;
    }
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 977);
    for (int64_t left = kTotal; left > 0; left -= static_cast<int64_t>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    Nginx = std::make_unique<kvr::test::TNginxServer>(
        (Dir / "nginx").string(), (Dir / "www").string(), Certs->ServerCert, Certs->ServerKey);
    if (!Nginx->Start()) return;
    Ca = std::make_unique<kvr::TScopedEnvironmentOverride>("CURL_CA_BUNDLE", Certs->CaFile);
    URL = Nginx->BaseURL() + "/rovivorevu.inst";
    Ok = true;
  }
  ~World() {
    Nginx.reset();
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// Ours: open the container and fetch every package, as an update does.
bool RunOurs(const std::string& url, int64_t& bytes) {
  kvr::TInternetSource source;
  source.URL = url;
  std::vector<std::vector<uint8_t>> records;
  if (!source.Open(records)) return false;
  for (const auto& r : records) {
    int32_t offset = 0, size = 0;
    std::memcpy(&offset, r.data() + 133, 4);
    std::memcpy(&size, r.data() + 137, 4);
    auto data = source.Read(offset, size);
    if (!data) return false;
    bytes += data->Size();
    benchmark::DoNotOptimize(data->Bytes().data());
  }
  return true;
}

// curl: the same ranges in one invocation, which keeps one connection, into memory of its
// own (written to /dev/null).
bool RunCurl(const World& w) {
  const std::string config = (w.Dir / "curl.config").string();
  std::ofstream c(config);
  auto entry = [&](int64_t first, int64_t last, bool next) {
    if (next) c << "next\n";
    c << "url = \"" << w.URL << "\"\nrange = \"" << first << "-" << last
      << "\"\noutput = \"/dev/null\"\ncacert = \"" << w.Certs->CaFile << "\"\nsilent\n"
      << "header = \"Cache-Control: no-cache\"\n";
  };
  entry(0, 3, false);
  const int64_t table = int64_t{kvr::kInternetRecordSize} * kPackages;
  entry(4, 4 + table - 1, true);
  for (int i = 0; i < kPackages; ++i) {
    const int64_t first = 4 + table + i * kPackageSize;
    entry(first, first + kPackageSize - 1, true);
  }
  c.close();
  return kvr::test::RunProgram({"curl", "--config", config}, (w.Dir / "curl.log").string()) == 0;
}

void BM_FetchContainer(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.Ok) {
    state.SkipWithError("nginx or the certificates could not be set up");
    return;
  }
  double ours = 0, theirs = 0;
  int64_t requests = 0, bytes = 0;
  for (auto _ : state) {
    const size_t before = w.Nginx->AccessLog().size();
    auto start = Clock::now();
    if (!RunOurs(w.URL, bytes)) {
      state.SkipWithError("the internet source failed");
      return;
    }
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    // nginx logs a request just after answering it: wait for the lines, then a moment
    // more, so that a surplus request would show too.
    w.Nginx->AccessLog(before + 2 + kPackages);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requests += static_cast<int64_t>(w.Nginx->AccessLog().size() - before);
    start = Clock::now();
    if (!RunCurl(w)) {
      state.SkipWithError("curl failed");
      return;
    }
    theirs += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double mib =
      static_cast<double>(kTotal) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["ours_MiBps"] = mib / ours;
  state.counters["curl_MiBps"] = mib / theirs;
  state.counters["ratio"] = theirs / ours;  // goal: >= 0.8
  state.counters["requests"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["expected_requests"] = 2 + kPackages;
  state.SetBytesProcessed(bytes);
  std::printf(
      "ratio: HTTPS fetch vs curl %.2f (goal >= 0.80); requests per update %.0f "
      "(expected %d)\n",
      theirs / ours, static_cast<double>(requests) / static_cast<double>(state.iterations()),
      2 + kPackages);
}
BENCHMARK(BM_FetchContainer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
