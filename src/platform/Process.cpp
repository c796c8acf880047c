#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvr {

namespace {

// What the two forked processes report through the pipe; each report is one write of a
// few bytes, so reports never interleave.
struct TReport {
  int32_t Kind;  // 1: the started process id, 2: exec failed, 3: second fork failed
  int32_t Value;
};

void Report(int fd, int32_t kind, int32_t value) {
  const TReport r{kind, value};
  [[maybe_unused]] const ssize_t n = write(fd, &r, sizeof r);
}

// Marks every descriptor from 3 up close-on-exec, so the program inherits only its three
// standard streams. Only system calls here: we run between fork and exec.
void CloseInheritedDescriptors(int maxFd) {
#if defined(SYS_close_range)
  constexpr unsigned CloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (syscall(SYS_close_range, 3u, ~0u, CloseRangeCloexec) == 0) return;
#endif
  for (int fd = 3; fd < maxFd; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                           std::string* error) {
  auto fail = [&](const std::string& message) -> pid_t {
    if (error) *error = message;
    return -1;
  };
  if (program.empty()) return fail("no program given");

  // Everything the children need is prepared here: after fork only system calls are safe.
  std::vector<std::string> argvText;
  argvText.reserve(args.size() + 1);
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  rlimit limit{};
  const int maxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                            limit.rlim_cur < 65536
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  const pid_t middle = fork();
  if (middle < 0) {
    const int e = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return fail(std::string("fork: ") + std::strerror(e));
  }
  if (middle == 0) {
    // The middle process: a new session, then a grandchild that init adopts once we end.
    close(pipeFds[0]);
    setsid();
    const pid_t child = fork();
    if (child < 0) {
      Report(pipeFds[1], 3, errno);
      _exit(1);
    }
    if (child > 0) {
      Report(pipeFds[1], 1, child);
      _exit(0);
    }
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      if (devNull > 2) close(devNull);
    }
    CloseInheritedDescriptors(maxFd);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execv(argv[0], argv.data());
    Report(pipeFds[1], 2, errno);
    _exit(127);
  }

  close(pipeFds[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Read reports until both children have closed the pipe: the grandchild closes it by a
  // successful exec (close-on-exec) or by ending after a failed one.
  pid_t started = -1;
  int execError = 0, forkError = 0;
  TReport r{};
  for (;;) {
    const ssize_t n = read(pipeFds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.Kind == 1) started = r.Value;
    if (r.Kind == 2) execError = r.Value;
    if (r.Kind == 3) forkError = r.Value;
  }
  close(pipeFds[0]);
  if (forkError != 0) return fail(std::string("fork: ") + std::strerror(forkError));
  if (execError != 0) return fail(program + ": " + std::strerror(execError));
  if (started <= 0) return fail("the process could not be started");
  return started;
}

}  // namespace kvr
