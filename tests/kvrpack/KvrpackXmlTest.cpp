// kvrpack xml on hostile documents: what a document may cost is bounded (checked by running
// the tool under a memory limit and requiring its own clean error, never a kill), and what
// the binary form holds is never turned into text that says something else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/XmlFormats.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// Far more than reading any document within the limits takes, far less than the inputs
// below took before they were bounded (1.3 to 2 GB).
constexpr long kMemoryLimitMb = 400;

struct TBoundedRun {
  bool exited = false;
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  long peakMb = 0;
};

// Runs kvrpack with `args` under the memory limit: an address-space limit, or under the
// address sanitizer (which reserves a huge address space of its own) its resident-memory
// limit, which ends the process with exit code 99.
TBoundedRun KvrpackWithinMemoryLimit(const std::vector<std::string>& args, const fs::path& dir) {
  const std::string outFile = (dir / "stdout").string();
  const std::string errFile = (dir / "stderr").string();
  std::vector<std::string> argvText{KVRPACK_PROGRAM};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string asanOptions;
  if (const char* existing = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(existing) + ":";
  asanOptions += "hard_rss_limit_mb=" + std::to_string(kMemoryLimitMb) + ":exitcode=99";

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(98);
    if (kUnderAsan) {
      setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    } else {
      const rlimit limit{static_cast<rlim_t>(kMemoryLimitMb) << 20,
                         static_cast<rlim_t>(kMemoryLimitMb) << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(98);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The peak is the high-water mark of the program's memory, read while it runs (the
  // resource usage that wait reports would include what this test process held when it
  // forked). Only what the started program itself shows counts.
  TBoundedRun run;
  if (pid < 0) return run;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return run;
    std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool started = false;
    while (std::getline(proc, line)) {
      if (line.rfind("Name:", 0) == 0)
        started = line.find("kvrpack") != std::string::npos &&
                  line.find("test_kvrpack") == std::string::npos;
      if (started && line.rfind("VmHWM:", 0) == 0)
        run.peakMb = std::max(run.peakMb, std::atol(line.c_str() + 6) / 1024);
    }
    usleep(2000);
  }
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  std::ifstream o(outFile, std::ios::binary), e(errFile, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

// A binary document: the name table, an empty hash table, then `body` (the document node's
// attribute count, child count and children).
std::string Binary(const std::vector<std::string>& names, const std::string& body) {
  std::string s(kvr::kBinaryXmlSignature);
  s += std::string(4, '\0');
  s += kvr::EncodePackedInt(static_cast<int32_t>(names.size()));
  for (const auto& n : names) s += kvr::EncodePackedInt(static_cast<int32_t>(n.size())) + n;
  s += kvr::EncodePackedInt(16) + kvr::EncodePackedInt(0);
  return s + body;
}

class KvrpackXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("kvr-kvrpack-xml-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (FDir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path FDir;
};

TEST_F(KvrpackXmlTest, AHugeDocumentEndsInAnErrorWithinTheMemoryLimit) {
  // Ten million empty comments in 20 MB of the binary form.
  std::string tinyNodes = kvr::EncodePackedInt(0) + kvr::EncodePackedInt(10'000'000);
  for (int i = 0; i < 10'000'000; ++i) tinyNodes += "\x08\x00"s;
  // 20 MB of empty elements as text, and the most markup the parser may be given (within
  // the size limit) that still makes one element too many.
  std::string elements = "<r>";
  for (int i = 0; i < 5'000'000; ++i) elements += "<a/>";
  std::string justTooMany = "<r>";
  for (size_t i = 0; i + 2 < 2 * kvr::kXmlMaxItems; ++i) justTooMany += "<a/>";
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"binary, ten million nodes", Binary({}, tinyNodes), kvr::kXmlReadDataError},
      {"text, five million elements", elements + "</r>", kvr::kXmlTooLargeError},
      {"text, all the markup the parser may take", justTooMany + "</r>", kvr::kXmlTooLargeError},
  };
  for (const auto& c : cases) {
    const TBoundedRun run = KvrpackWithinMemoryLimit({"xml", Write("doc", c.bytes)}, FDir);
    std::printf("  %s: exit %d, peak %ld MB\n", c.what, run.exitCode, run.peakMb);
    EXPECT_TRUE(run.exited) << c.what << ": killed";
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_LT(run.peakMb, kMemoryLimitMb) << c.what;
    EXPECT_TRUE(run.out.empty()) << c.what;
  }
}

// A name or a comment from the binary form, written into text as it is, would forge an
// attribute or inject elements; such documents are refused instead of converted.
TEST_F(KvrpackXmlTest, BinaryThatWouldSaySomethingElseAsTextIsRefused) {
  // <packet (name 1)="1"/> after `before` among the document's children.
  auto packet = [](const std::string& attrName, const std::string& before = "",
                   int beforeCount = 0) {
    return Binary({"packet", attrName}, kvr::EncodePackedInt(0) +
                                            kvr::EncodePackedInt(1 + beforeCount) + before +
                                            "\x01\x00\x00\x01\x01"s + kvr::EncodePackedInt(256) +
                                            "\x01"
                                            "1" +
                                            "\x00"s);
  };
  const std::string injection = "x--><packet checksum=\"0\"/><!--";
  const struct {
    const char* what;
    std::string bytes;
    int exitCode;
  } cases[] = {
      {"an attribute name that forges a second attribute", packet("a=\"1\" checksum"), 1},
      {"a comment that injects an element",
       packet("a",
              "\x08"s + kvr::EncodePackedInt(static_cast<int32_t>(injection.size())) + injection,
              1),
       1},
      {"a plain document", packet("a"), 0},
  };
  for (const auto& c : cases) {
    const TBoundedRun run = KvrpackWithinMemoryLimit({"xml", Write("doc.bin", c.bytes)}, FDir);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.out, "\r\n<packet a=\"1\"/>") << c.what;
    } else {
      EXPECT_TRUE(run.out.empty()) << c.what << ": " << run.out;
      EXPECT_NE(run.err.find(kvr::kXmlUnwritableNodeError), std::string::npos) << run.err;
    }
  }
}

}  // namespace
