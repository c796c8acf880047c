// Detached processes: started without a shell, in their own session, with nothing of
// ours inherited, and alive after the process that started them has ended.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "PlatformTestSupport.h"
#include "platform/Process.h"

namespace kvr {
namespace {

using test::TTempDir;

// Waits until `predicate` holds, for at most a generous while (the machine may be busy).
template <class F>
bool Eventually(F predicate) {
  for (int i = 0; i < 1000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

std::vector<std::string> FdsOf(pid_t pid) {
  std::vector<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(e.path().filename().string());
  return fds;
}

TEST(ProcessTest, ADetachedProcessOutlivesItsParentAndInheritsNothing) {
  TTempDir dir;
  const std::string fifo = dir / "go";
  const std::string marker = dir / "marker with blank \"and quotes\"";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The parent: holds a descriptor without close-on-exec, starts the program, reports its
  // id and ends.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const int leaked = open("/dev/zero", O_RDONLY);  // deliberately inheritable
    if (leaked < 0 || dup2(leaked, 57) < 0) _exit(3);
    // The script blocks opening the fifo until the test writes to it, then writes the
    // marker whose name came as one argument: no shell took the name apart.
    const pid_t child = StartDetachedProcess(
        "/bin/sh", {"-c", "read line < \"$1\"; echo \"$line\" > \"$2\"", "sh", fifo, marker});
    [[maybe_unused]] auto w = write(report[1], &child, sizeof child);
    _exit(child > 0 ? 0 : 4);
  }
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(child, 0);

  // The parent is gone; the program lives on in a session of its own.
  EXPECT_EQ(kill(child, 0), 0);
  EXPECT_NE(getsid(child), getsid(0)) << "still in the test's session";
  const auto fds = FdsOf(child);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "57"), 0) << "a descriptor was inherited";
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/1"), "/dev/null");

  std::ofstream(fifo) << "alive\n";
  EXPECT_TRUE(Eventually([&] { return test::ReadFile(marker) == "alive\n"; }));
  // Not our child: it is reaped by someone else and never becomes our zombie.
  EXPECT_TRUE(Eventually([&] { return kill(child, 0) != 0; }));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
}

TEST(ProcessTest, AProgramThatCannotBeStartedIsReported) {
  TTempDir dir;
  std::string error;
  EXPECT_EQ(StartDetachedProcess(dir / "missing program", {}, &error), -1);
  EXPECT_NE(error.find("missing program"), std::string::npos) << error;
  test::WriteFile(dir / "not executable", "#!/bin/sh\n");
  EXPECT_EQ(StartDetachedProcess(dir / "not executable", {}, &error), -1);
  EXPECT_EQ(StartDetachedProcess("", {}, &error), -1);
}

TEST(RunWithPipes, PassesLargeInputAndOutputAndTheExitStatus) {
  const std::string big(200000, 'x');
  EXPECT_EQ(RunWithPipes({"cat"}, big, 20000), big);
  EXPECT_EQ(RunWithPipes({"sh", "-c", "exit 3"}, "", 20000), std::nullopt);
  EXPECT_EQ(RunWithPipes({}, "", 1000), std::nullopt);
}

// A program started from a desktop or a service manager may have its standard streams
// closed; the pipes it makes then get the lowest numbers. Each case runs in a child
// process of the test with descriptors 0 and 1 (or 0, 1 and 2) closed and reports its
// verdict through the exit status.
int InChildWithClosedStreams(int closeUpTo, const std::function<bool()>& check) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd <= closeUpTo; ++fd) close(fd);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProcessTest, AFailedStartIsReportedAlsoWithTheStandardStreamsClosed) {
  TTempDir dir;
  const std::string missing = dir / "missing program";
  for (int closeUpTo : {1, 2}) {
    EXPECT_EQ(InChildWithClosedStreams(closeUpTo,
                                       [&] {
                                         std::string error;
                                         return StartDetachedProcess(missing, {}, &error) == -1 &&
                                                error.find("missing program") != std::string::npos;
                                       }),
              0)
        << "descriptors 0.." << closeUpTo << " closed";
  }
}

TEST(RunWithPipes, TalksToTheProgramAlsoWithTheStandardStreamsClosed) {
  for (int closeUpTo : {1, 2}) {
    EXPECT_EQ(InChildWithClosedStreams(
                  closeUpTo, [] { return RunWithPipes({"cat"}, "secret\n", 20000) == "secret\n"; }),
              0)
        << "descriptors 0.." << closeUpTo << " closed";
  }
}

}  // namespace
}  // namespace kvr
