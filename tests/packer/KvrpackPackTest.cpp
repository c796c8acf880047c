// kvrpack create and compress as the maker runs them: methods per package and for the
// container, stored packages where compression does not pay, files streamed rather than
// read whole, and a container that replaces the earlier one only when complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PackerTestSupport.h"
#include "packages/ZNPPack.h"
#include "support/KvrpackRun.h"

extern char** environ;

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

class KvrpackPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("kvr-kvrpack-pack-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  void WriteFile(const std::string& name, const TBytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  TBytes ReadFile(const std::string& name) const {
    const std::string s = ReadFileBytes(Path(name));
    return TBytes(s.begin(), s.end());
  }
  fs::path FDir;
};

TEST_F(KvrpackPackTest, CreateCompressesEachPackageInItsMethod) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Отчёт номер " + std::to_string(i % 37) + " готов.\n";
  const TBytes textBytes = Text(text);
  const TBytes random = RandomBytes(20000, 8);
  TBytes runs(30000, 0);
  runs.insert(runs.end(), 500, 0x94);
  WriteFile("text.txt", textBytes);
  WriteFile("random.bin", random);
  WriteFile("runs.dat", runs);
  WriteFile("empty.dat", {});
  std::ofstream(Path("manifest.txt")) << "method=lh5\n"
                                         "60 text.txt\n"
                                         "60 text.txt name=text-lzh.txt method=lzh\n"
                                         "20 runs.dat method=RLE\n"
                                         "20 runs.dat name=runs-default.dat\n"
                                         "60 text.txt name=text-stored.txt method=non\n"
                                         "60 random.bin\n"
                                         "20 empty.dat\n";
  const TKvrpackRun create = Kvrpack("create " + Path("c.inst") + " " + Path("manifest.txt"));
  ASSERT_EQ(create.exitCode, 0) << create.out;
  EXPECT_NE(create.out.find("random.bin: stored 20000 -> 20000"), std::string::npos) << create.out;

  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  ASSERT_EQ(list.Count(), 7);
  const struct {
    const char* method;  // none: stored
    const TBytes* content;
  } expected[] = {{"LH5", &textBytes},   {"LZH", &textBytes}, {"RLE", &runs},    {"LH5", &runs},
                  {nullptr, &textBytes}, {nullptr, &random},  {nullptr, nullptr}};
  for (int i = 0; i < list.Count(); ++i) {
    TZNPPackage* p = list.Items(i);
    const auto& e = expected[i];
    EXPECT_EQ(p->Compressed(), e.method != nullptr) << i;
    if (e.content == nullptr) {
      EXPECT_EQ(p->DataSize(), 0);
      continue;
    }
    p->LoadData();
    ASSERT_NE(p->Data(), nullptr) << i;
    const TBytes& stored = p->Data()->Bytes();
    if (e.method != nullptr) {
      ASSERT_GT(stored.size(), kCompressHeaderSize);
      EXPECT_EQ(std::string(stored.begin() + 5, stored.begin() + 8), e.method);
      EXPECT_LT(stored.size(), e.content->size());
    } else {
      EXPECT_EQ(stored, *e.content) << i;
    }
    const auto content = p->GetStream();
    ASSERT_NE(content, nullptr) << i;
    EXPECT_EQ(content->Bytes(), *e.content) << i;
  }
  EXPECT_EQ(list.ErrorCount, 0);

  // --method stands above the manifest's line; a line's own method above both.
  const TKvrpackRun rle =
      Kvrpack("create --method rle " + Path("d.inst") + " " + Path("manifest.txt"));
  ASSERT_EQ(rle.exitCode, 0) << rle.out;
  EXPECT_NE(rle.out.find("runs-default.dat: RLE"), std::string::npos) << rle.out;
  EXPECT_NE(rle.out.find("text-lzh.txt: LZH"), std::string::npos) << rle.out;
}

TEST_F(KvrpackPackTest, CreateRefusesBadMethods) {
  WriteFile("a.txt", Text("aaaa"));
  const struct {
    const char* manifest;
    const char* message;
  } cases[] = {
      {"60 a.txt method=zip\n", "manifest.txt:1: unknown method \"zip\""},
      {"method=lh5\n# c\nmethod=rle\n60 a.txt\n",
       "manifest.txt:3: the container's method is given twice"},
      {"method=lh5 60 a.txt\n", "manifest.txt:1: unexpected \"60\""},
      {"method=cus\n", "manifest.txt:1: unknown method \"cus\""},
  };
  for (const auto& c : cases) {
    std::ofstream(Path("manifest.txt")) << c.manifest;
    const TKvrpackRun run = Kvrpack("create " + Path("c.inst") + " " + Path("manifest.txt"));
    EXPECT_EQ(run.exitCode, 1) << c.manifest;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(Path("c.inst")));
  }
  std::ofstream(Path("manifest.txt")) << "60 a.txt\n";
  EXPECT_EQ(Kvrpack("create --method lh7 " + Path("c.inst") + " " + Path("manifest.txt")).exitCode,
            1);
}

// A file that cannot be read half way through the container: the earlier container stays
// as it was and no temporary file is left beside it.
TEST_F(KvrpackPackTest, FailedCreateKeepsTheEarlierContainer) {
  WriteFile("a.txt", TBytes(5000, 'a'));
  WriteFile("c.inst", Text("the earlier container"));
  // A regular file by its mode whose reading fails.
  std::ofstream(Path("manifest.txt")) << "method=lh5\n60 a.txt\n60 /proc/self/mem name=mem.bin\n";
  const TKvrpackRun run = Kvrpack("create " + Path("c.inst") + " " + Path("manifest.txt"));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(ReadFile("c.inst"), Text("the earlier container"));
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(FDir)) ++files;
  EXPECT_EQ(files, 3);  // a.txt, c.inst, manifest.txt
}

// Packing a large file takes no more memory than a small one: the file passes through a
// fixed buffer. (The earlier create read each file whole.)
TEST_F(KvrpackPackTest, CreateStreamsLargeFiles) {
  const int64_t large = 160 << 20;
  {
    std::ofstream f(Path("large.dat"), std::ios::binary);
    f.seekp(large - 1);
    f.put('x');
  }
  std::ofstream(Path("manifest.txt")) << "20 large.dat method=non\n";
  const std::string out = Path("c.inst"), manifest = Path("manifest.txt");
  const char* argv[] = {KVRPACK_PROGRAM, "create", out.c_str(), manifest.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(
      posix_spawn(&pid, KVRPACK_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The child's own peak (VmHWM of its address space), read while it runs: its rusage
  // would also count the pages it shared with this process before it started.
  long peakKiB = 0;
  int status = 0;
  for (;;) {
    std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(proc, line);)
      if (line.rfind("VmHWM:", 0) == 0) peakKiB = std::max(peakKiB, std::stol(line.substr(6)));
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    ASSERT_NE(done, -1);
    if (done == pid) break;
    ::usleep(2000);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(out)), 4 + 141 + large);
  // The sanitizers' own share stays far below the file's size.
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, 96 * 1024) << "peak memory of kvrpack create";
}

TEST_F(KvrpackPackTest, CompressWritesOneStreamThatExpandsBack) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 50) + "\n";
  WriteFile("in.txt", Text(text));
  for (const char* method : {"non", "rle", "lzh", "lh5", ""}) {
    const std::string option = *method ? std::string(" --method ") + method : "";
    const TKvrpackRun run = Kvrpack("compress " + Path("in.txt") + " " + Path("s.bin") + option);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const TBytes stream = ReadFile("s.bin");
    ASSERT_GT(stream.size(), kCompressHeaderSize);
    std::string id(stream.begin() + 5, stream.begin() + 8);
    EXPECT_EQ(id, *method ? MethodId(*MethodFromName(method)) : "LH5");
    EXPECT_EQ(Expand(stream), Text(text)) << method;
    const TKvrpackRun expand = Kvrpack("expand " + Path("s.bin") + " " + Path("back.txt"));
    EXPECT_EQ(expand.exitCode, 0) << expand.out;
    EXPECT_EQ(ReadFile("back.txt"), Text(text));
  }
  // An empty file stays empty, which is what expands to nothing.
  WriteFile("empty.txt", {});
  ASSERT_EQ(Kvrpack("compress " + Path("empty.txt") + " " + Path("e.bin")).exitCode, 0);
  EXPECT_EQ(fs::file_size(Path("e.bin")), 0u);
  ASSERT_EQ(Kvrpack("expand " + Path("e.bin") + " " + Path("e.out")).exitCode, 0);
  EXPECT_EQ(fs::file_size(Path("e.out")), 0u);

  // The same file as input and output: read whole before it is replaced.
  ASSERT_EQ(Kvrpack("compress " + Path("in.txt") + " " + Path("in.txt")).exitCode, 0);
  EXPECT_EQ(Expand(ReadFile("in.txt")), Text(text));

  const TKvrpackRun bad =
      Kvrpack("compress " + Path("back.txt") + " " + Path("x.bin") + " --method zip");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("unknown method \"zip\""), std::string::npos) << bad.out;
  EXPECT_FALSE(fs::exists(Path("x.bin")));
  EXPECT_EQ(Kvrpack("compress " + Path("missing") + " " + Path("x.bin")).exitCode, 1);
  EXPECT_FALSE(fs::exists(Path("x.bin")));
  EXPECT_EQ(Kvrpack("compress --help").exitCode, 0);
}

}  // namespace
}  // namespace kvr::test
