// kvrpack against crafted containers and streams: claims that the data cannot back, special
// files at the output names, running programs, the container itself, failures among good
// packages, duplicate names and names that try to talk to the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "packages/Compress.h"
#include "util/Streams.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int exitCode = -1;   // -1: killed or not run
  std::string out;     // standard output and standard error together
  long maxRssKiB = 0;  // the peak resident memory of the run
};

// Runs kvrpack with the arguments (no shell), under a time limit, and measures its peak
// memory. `tmpDir`, when given, is its TMPDIR.
TRun Kvrpack(const std::vector<std::string>& arguments, const std::string& tmpDir = {}) {
  TRun run;
  int pipe[2];
  if (::pipe(pipe) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe[1], 1);
    ::dup2(pipe[1], 2);
    ::close(pipe[0]);
    ::close(pipe[1]);
    if (!tmpDir.empty()) ::setenv("TMPDIR", tmpDir.c_str(), 1);
    ::alarm(60);  // a run that hangs ends as killed instead of hanging the test
    std::vector<char*> argv{const_cast<char*>(KVRPACK_PROGRAM)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KVRPACK_PROGRAM, argv.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    run.out.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.maxRssKiB = usage.ru_maxrss;
  return run;
}

std::string Int32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

struct TPackage {
  std::string name;  // raw bytes of the record's name field (Windows-1251)
  std::string stored;
  bool compressed = false;
  int32_t type = 20;
};

std::string Container(const std::vector<TPackage>& packages) {
  std::string table = Int32(static_cast<int32_t>(packages.size())), data;
  int32_t offset = 4 + 141 * static_cast<int32_t>(packages.size());
  for (const auto& p : packages) {
    std::string r(141, '\0');
    r.replace(0, 4, Int32(p.type));
    r.replace(4, std::min<size_t>(p.name.size(), 31), p.name.substr(0, 31));
    r[100] = p.compressed ? 1 : 0;
    r.replace(133, 4, Int32(offset));
    r.replace(137, 4, Int32(static_cast<int32_t>(p.stored.size())));
    table += r;
    data += p.stored;
    offset += static_cast<int32_t>(p.stored.size());
  }
  return table + data;
}

std::string Stream(const std::string& method, int32_t expandedSize, uint32_t checksum,
                   const std::string& data, int32_t lockMode = 0) {
  kvr::TCodecHeader h;
  h.MethodId = method;
  h.ExpandedSize = expandedSize;
  h.Checksum = checksum;
  h.LockMode = lockMode;
  const auto head = kvr::MakeCompressHeader(h);
  return std::string(head.begin(), head.end()) + data;
}

const std::string kCodec = std::string(KVR_TESTDATA_DIR) + "/codec/";

// A good LH5 package: the shared vector and its content.
std::pair<std::string, std::string> GoodLh5() {
  const std::string raw = kvr::ReadFileBytes(kCodec + "a04_ru_cp1251_5k.lh5.raw");
  const std::string content = kvr::ReadFileBytes(kCodec + "a04_ru_cp1251_5k.out");
  return {Stream("LH5", static_cast<int32_t>(content.size()),
                 kvr::CompressChecksum(content.data(), content.size()), raw),
          content};
}

class KvrpackHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("kvr-hostile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir / "out");
    fs::create_directories(FDir / "tmp");
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  fs::path FDir;
};

bool Has(const TRun& run, const std::string& text) {
  return run.out.find(text) != std::string::npos;
}

// A few bytes claiming nearly 2 GiB: memory follows the output really produced, the
// claim fails as bad data, and a good package beside them is still written.
TEST_F(KvrpackHostileTest, ClaimsTheDataCannotBackTakeNoMemory) {
  const int32_t claim = 0x7FFFFFF0;
  Write("claims.inst",
        Container({{"lzh.bin", Stream("LZH", claim, 12345, std::string(120, '\x5A')), true},
                   {"lh5.bin", Stream("LH5", claim, 12345, std::string(120, '\0')), true},
                   {"good.txt", "hello", false}}));
  ASSERT_LT(fs::file_size(Path("claims.inst")), 1000u);
  const TRun run = Kvrpack({"extract", Path("claims.inst"), Path("out")});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  // The sanitizers' own memory included; the claim alone would be 2 GiB, twice over.
  EXPECT_LT(run.maxRssKiB, 256 * 1024) << run.out;
  const std::string badData = kvr::EBadChecksum().what();
  EXPECT_TRUE(Has(run, "package 0 \"lzh.bin\": its data is missing or damaged (" + badData))
      << run.out;
  EXPECT_TRUE(Has(run, "package 1 \"lh5.bin\": its data is missing or damaged (" + badData))
      << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/good.txt")), "hello");
  EXPECT_FALSE(fs::exists(Path("out/lzh.bin")));
  EXPECT_FALSE(fs::exists(Path("out/lh5.bin")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  // the same claim through expand
  Write("claim.lzh", Stream("LZH", claim, 12345, std::string(120, '\x5A')));
  const TRun expand = Kvrpack({"expand", Path("claim.lzh"), Path("claim.out")});
  EXPECT_EQ(expand.exitCode, 1);
  EXPECT_LT(expand.maxRssKiB, 256 * 1024);
  EXPECT_TRUE(Has(expand, badData)) << expand.out;
}

// One bad package among good ones: the good ones are written, each bad one is named with
// the codec's own reason, and the exit code says that something failed.
TEST_F(KvrpackHostileTest, ExtractGoesOnAndNamesEachFailureWithItsReason) {
  const auto [good, content] = GoodLh5();
  std::string badSum = good;
  badSum[13] = static_cast<char>(badSum[13] + 1);  // the checksum's lowest byte
  Write("mixed.inst", Container({{"first.txt", good, true},
                                 {"sum.txt", badSum, true},
                                 {"method.txt", Stream("XYZ", 5, 0, "hello"), true},
                                 {"locked.txt", Stream("LH5", 5, 0, "hello", 1), true},
                                 {"cut.txt", good.substr(0, 40), true},
                                 {"last.txt", "stored", false}}));
  const TRun run = Kvrpack({"extract", Path("mixed.inst"), Path("out")});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/first.txt")), content);
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/last.txt")), "stored");
  const struct {
    const char* name;
    std::string reason;
  } failures[] = {
      {"sum.txt", kvr::EBadChecksum().what()},
      {"method.txt", kvr::EUnrecognizedCompressionMethod("XYZ").what()},
      {"locked.txt", kvr::EInvalidKey().what()},
      {"cut.txt", kvr::ELZHBadDecodeTable().what()},
  };
  for (const auto& f : failures) {
    EXPECT_TRUE(Has(
        run, std::string("\"") + f.name + "\": its data is missing or damaged (" + f.reason + ")"))
        << f.name << "\n"
        << run.out;
    EXPECT_FALSE(fs::exists(FDir / "out" / f.name)) << f.name;
  }
  EXPECT_TRUE(Has(run, "4 of 6 package(s) not extracted")) << run.out;
}

TEST_F(KvrpackHostileTest, DuplicateNamesAreRefusedNotOverwritten) {
  Write(
      "dup.inst",
      Container({{"same", "first", false}, {"other", "other", false}, {"same", "second", false}}));
  const TRun run = Kvrpack({"extract", Path("dup.inst"), Path("out")});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/same")), "first");
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/other")), "other");
  EXPECT_TRUE(Has(run, "package 2 \"same\": package 0 of the same name was written there"))
      << run.out;
}

// A package named like the container, extracted into the container's folder, would
// replace the input while it is read; it is refused and the later packages still come.
TEST_F(KvrpackHostileTest, TheContainerBeingReadIsNeverReplaced) {
  const std::string container =
      Container({{"self.inst", "not a container", false}, {"after.txt", "after", false}});
  Write("out/self.inst", container);
  const TRun run = Kvrpack({"extract", Path("out/self.inst"), Path("out")});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(Has(run, "is the container being read")) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/self.inst")), container);
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/after.txt")), "after");
}

// A FIFO or a link to a device at a package's name is neither opened nor waited for: the
// package's file takes the name's place, the device stays a device.
TEST_F(KvrpackHostileTest, SpecialFilesAtTargetNamesAreNotOpened) {
  ASSERT_EQ(::mkfifo(Path("out/pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", Path("out/device"));
  Write("special.inst",
        Container({{"pipe", "into the pipe", false}, {"device", "into the device", false, 60}}));
  const auto start = std::chrono::steady_clock::now();
  const TRun run = Kvrpack({"extract", Path("special.inst"), Path("out")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // (read only once it is a regular file: opening a FIFO to read it would wait for a writer)
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(Path("out/pipe"))));
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/pipe")), "into the pipe");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("out/device"))));
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/device")), "into the device");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A target that is a running program is not replaced; the tool has no copier to finish
// the job, so it says where the content went and fails.
TEST_F(KvrpackHostileTest, ARunningProgramAtATargetIsReportedNotClaimed) {
  const std::string busy = Path("out/busy");
  fs::copy_file("/bin/sleep", busy);
  const std::string before = kvr::ReadFileBytes(busy);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(busy.c_str(), "busy", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Write("busy.inst", Container({{"busy", "new program", false, 60}}));
  const TRun run = Kvrpack({"extract", Path("busy.inst"), Path("out")}, Path("tmp"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(Has(run, "\"" + busy + "\" is a running program and was not replaced")) << run.out;
  const std::string copy = Path("tmp") + "/busy";
  EXPECT_TRUE(Has(run, "the content was written to \"" + copy + "\"")) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(copy), "new program");
  EXPECT_EQ(kvr::ReadFileBytes(busy), before);
  EXPECT_FALSE(Has(run, busy + "\n")) << "the target is not claimed as written\n" << run.out;
}

// Names are printed escaped: control characters and escape sequences cannot forge lines
// or move the cursor, in list and in extract.
TEST_F(KvrpackHostileTest, NamesCannotTalkToTheTerminal) {
  const std::string forged =
      "a\x1b[2J\rb\nOK c\x07\x7f\x98"
      "d";
  Write("names.inst", Container({{forged, "x", false}}));
  for (const auto& command : {std::string("list"), std::string("extract")}) {
    std::vector<std::string> args{command, Path("names.inst")};
    if (command == "extract") args.push_back(Path("out"));
    const TRun run = Kvrpack(args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const char raw : {'\x1b', '\r', '\x07', '\x7f'})
      EXPECT_EQ(run.out.find(raw), std::string::npos) << command << " " << int(raw);
    EXPECT_EQ(run.out.find("\nOK c"), std::string::npos) << run.out;
    EXPECT_TRUE(Has(run, "a\\x1b[2J\\x0db\\x0aOK c\\x07\\x7f\\u0098d")) << run.out;
  }
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/") + "a\x1b[2J\rb\nOK c\x07\x7f\xc2\x98"
                                              "d"),
            "x");
  // a backslash is doubled, so an escape in the output always stands for a character
  Write("slash.inst", Container({{"x\\x1b", "x", false}}));
  const TRun list = Kvrpack({"list", Path("slash.inst")});
  EXPECT_TRUE(Has(list, " x\\\\x1b ")) << list.out;
}

// expand writes OUT only when the expansion succeeded: on failure an existing file stays
// byte for byte, a link stays a link to its unchanged file, and what is not a regular file
// is written directly and never removed.
TEST_F(KvrpackHostileTest, ExpandNeverLosesOrRemovesOut) {
  const auto [good, content] = GoodLh5();
  std::string bad = good;
  bad[13] = static_cast<char>(bad[13] + 1);
  Write("good.bin", good);
  Write("bad.bin", bad);
  Write("precious", "precious bytes");
  fs::permissions(Path("precious"), fs::perms(0600));
  Write("linked", "linked bytes");
  fs::create_symlink(Path("linked"), Path("link"));

  for (const char* out : {"precious", "link"}) {
    const TRun run = Kvrpack({"expand", Path("bad.bin"), Path(out)});
    EXPECT_EQ(run.exitCode, 1) << out;
    EXPECT_TRUE(Has(run, kvr::EBadChecksum().what())) << run.out;
  }
  EXPECT_EQ(kvr::ReadFileBytes(Path("precious")), "precious bytes");
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(kvr::ReadFileBytes(Path("linked")), "linked bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 7)
      << "no temporary file is left behind";

  // the devices: standard output's place and /dev/null stay what they are
  const TRun null = Kvrpack({"expand", Path("bad.bin"), "/dev/null"});
  EXPECT_EQ(null.exitCode, 1);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  const TRun toStdout = Kvrpack({"expand", Path("good.bin"), "-"});
  EXPECT_EQ(toStdout.exitCode, 0);
  EXPECT_EQ(toStdout.out, content);

  // success: a link's file gets the content and the link stays; an existing file keeps
  // its mode
  ASSERT_EQ(Kvrpack({"expand", Path("good.bin"), Path("link")}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(kvr::ReadFileBytes(Path("linked")), content);
  ASSERT_EQ(Kvrpack({"expand", Path("good.bin"), Path("precious")}).exitCode, 0);
  EXPECT_EQ(kvr::ReadFileBytes(Path("precious")), content);
  EXPECT_EQ(fs::status(Path("precious")).permissions(), fs::perms(0600));

  // a FIFO with a reader gets the content written into it and stays a FIFO
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const TRun fifo = Kvrpack({"expand", Path("bad.bin"), Path("fifo")});
  EXPECT_EQ(fifo.exitCode, 1);
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
}

}  // namespace
