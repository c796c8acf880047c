// The atomic writer and the in-use probe, on real files, links, FIFOs and running programs.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "PlatformTestSupport.h"

namespace fs = std::filesystem;

namespace kvr {
namespace {

using test::ReadFile;
using test::RunInChild;
using test::TTempDir;
using test::WriteFile;

// `path` runs as a program (a copy of sleep) until the result is destroyed.
class TRunningProgram {
 public:
  explicit TRunningProgram(const std::string& path) {
    fs::copy_file("/bin/sleep", path);
    FPid = ::fork();
    if (FPid == 0) {
      ::execl(path.c_str(), "busy", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe", ec) == path) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TRunningProgram() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

 private:
  pid_t FPid = -1;
};

// The probe in a child with an alarm: a probe that blocks (a FIFO opened for writing
// waits for a reader) ends the child instead of hanging the test. 0: not in use, 1: in
// use, anything else: it blocked or failed.
int ProbeInChild(const std::string& path) {
  return RunInChild([&] {
    ::alarm(5);
    return IsFileInUse(path) ? 1 : 0;
  });
}

TEST(IsFileInUse, OnlyARunningRegularFileIsInUse) {
  TTempDir dir;
  WriteFile(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const TRunningProgram busy(dir / "busy");
  fs::create_symlink(dir / "busy", dir / "link-to-busy");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/null", dir / "link-to-device");
  const struct {
    const char* name;
    int expected;
  } cases[] = {
      {"missing", 0},
      {"plain", 0},
      {"folder", 0},
      {"busy", 1},
      // never followed: the link itself is what a rename replaces
      {"link-to-busy", 0},
      // never opened: a FIFO without a reader would block the caller for ever, and a
      // device must not be opened for writing on a package's word
      {"fifo", 0},
      {"link-to-fifo", 0},
      {"link-to-device", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeInChild(dir / c.name), c.expected) << c.name;
}

TEST(AtomicFile, CommitReplacesAndAnythingElseKeepsTheEarlierFile) {
  TTempDir dir;
  const std::string target = dir / "file";
  WriteFile(target, "earlier");
  {
    TAtomicFile file(target);
    file.WriteBuffer("half", 4);
    EXPECT_EQ(fs::path(file.TempName()).parent_path(), fs::path(dir.Path()));
    EXPECT_EQ(fs::path(file.TempName()).filename().string().rfind(".file.", 0), 0u);
  }  // never committed
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  TAtomicFile file(target);
  file.WriteBuffer("new content", 11);
  file.Commit(0640, TAtomicSync::WhenReplacing);
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  // a link at the name is replaced as a name: its target keeps what it had
  WriteFile(dir / "kept", "kept");
  fs::create_symlink(dir / "kept", dir / "link");
  std::string error;
  EXPECT_TRUE(WriteFileAtomically(dir / "link", "data", 4, 0644, TAtomicSync::Never, &error));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "link"), "data");
  EXPECT_EQ(ReadFile(dir / "kept"), "kept");

  // no folder to write in: an error naming the target, nothing made
  EXPECT_FALSE(WriteFileAtomically(dir / "none/file", "x", 1, 0644, TAtomicSync::Always, &error));
  EXPECT_NE(error.find("none/file"), std::string::npos) << error;
  EXPECT_THROW(TAtomicFile(dir / "none/file"), EFCreateError);
}

}  // namespace
}  // namespace kvr
