// An install killed in the middle, and an install on a file system that runs out of room:
// files are whole or absent, a second run completes, and the rollback leaves nothing.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "InstallTestSupport.h"
#include "engine/PackageJob.h"
#include "engine/UninstallJob.h"

namespace kvr::test {
namespace {

std::string Pattern(char tag, size_t size) {
  std::string s(size, tag);
  for (size_t i = 0; i < size; i += 4096) s[i] = static_cast<char>('0' + (i / 4096) % 10);
  return s;
}

class InstallCrashTest : public InstallSandboxTest {};

TEST_F(InstallCrashTest, KilledInstallLeavesWholeFilesAndASecondRunCompletes) {
  constexpr int kFiles = 24;
  constexpr size_t kSize = 2 << 20;
  std::vector<TTestPackage> list;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "file" + std::to_string(i) + (i % 2 ? ".dat" : ".bin");
    list.push_back({i % 2 ? ptTable : ptProgram, name, Pattern('n', kSize)});
  }
  PutContainer(list);
  // An earlier copy of every other file, which the install replaces.
  for (int i = 0; i < kFiles; i += 2)
    WriteFileText(AppFolder() + list[static_cast<size_t>(i)].Name, "old content");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunInstallPackageJob(Host, Container());
    ::_exit(0);
  }
  // Killed once the install is under way: its third file is in place.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(DataFolder() + list[3].Name) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  const std::string fresh = Pattern('n', kSize);
  int whole = 0;
  for (int i = 0; i < kFiles; ++i) {
    const TTestPackage& p = list[static_cast<size_t>(i)];
    const std::string path = (p.Type == ptTable ? DataFolder() : AppFolder()) + p.Name;
    if (!fs::exists(path)) continue;
    const std::string content = ReadFileText(path);
    EXPECT_TRUE(content == fresh || content == "old content")
        << path << " holds " << content.size();
    whole += content == fresh;
  }
  EXPECT_GE(whole, 4);

  // A second run completes and leaves no unfinished copy behind.
  Host.Lines.clear();
  Host.Items.clear();
  Host.Running = true;
  ASSERT_EQ(RunInstallPackageJob(Host, Container()), TJobOutcome::Finished) << Host.Protocol();
  EXPECT_EQ(Host.Lines.back(), "Установка программы завершена !");
  for (const TTestPackage& p : list)
    EXPECT_EQ(ReadFileText((p.Type == ptTable ? DataFolder() : AppFolder()) + p.Name), fresh);
  for (const std::string& entry : TreeOf(Root / "home"))
    EXPECT_EQ(entry.find("/."), std::string::npos) << entry;
}

// Runs `body` in a child process with its own mount namespace and a small tmpfs at
// `mountPoint`; the child's exit code, or 77 when this system does not allow the mount.
int RunWithSmallDisk(const std::string& mountPoint, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to do so, a user namespace of our own may still allow it.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstallCrashTest, OutOfSpaceEndsWithAClearLineAndTheRollbackLeavesNothing) {
  const fs::path small = Root / "small";
  fs::create_directories(small);
  PutContainer({{ptMainProgram, "kvrreports", Pattern('m', 100 << 10)},
                {ptTable, "clients.dat", Pattern('t', 100 << 10)},
                {ptProgram, "big.bin", Pattern('b', 4 << 20)},
                {ptProgram, "after.bin", "never reached"}});
  Host.App = (small / "Orvek" / "ROVIvorevu").string();
  Host.User = Host.App + "/";
  const fs::path report = Root / "report.txt";

  const int code = RunWithSmallDisk(small.string(), [&] {
    const bool result = RunInstallPackageJob(Host, Container()) == TJobOutcome::Finished;
    std::ofstream out(report);
    out << (result ? "true" : "false") << "\n" << Host.Lines.back() << "\n";
    Host.Running = true;
    RunUninstallJob(Host);
    out << Host.Lines.back() << "\n";
    for (const std::string& entry : TreeOf(small)) out << "left: " << entry << "\n";
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "this system does not allow mounting a small tmpfs for the test";
  ASSERT_EQ(code, 0);

  std::istringstream in(ReadFileText(report));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "false", "Cannot write \"" + AppFolder() + "big.bin\". No space left on device",
                "Удаление программы завершено !"}));
}

}  // namespace
}  // namespace kvr::test
