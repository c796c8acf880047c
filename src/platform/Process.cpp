#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A close-on-exec pipe whose two ends both lie above the standard streams. A program
// started with descriptors 0, 1 or 2 closed gets those numbers from pipe2; a child that
// then puts /dev/null or a pipe end on its standard streams would overwrite our own pipe
// end, and a report or a whole conversation would go astray.
bool MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    close(fds[i]);
    fds[i] = moved;
    ok = ok && moved >= 0;
  }
  if (!ok) {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
  }
  return ok;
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
  if (!MakePipe(pipeFds)) return fail(std::string("pipe: ") + std::strerror(errno));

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

std::optional<std::string> RunWithPipes(const std::vector<std::string>& argv,
                                        const std::string& input, int timeoutMs) {
  if (argv.empty()) return std::nullopt;
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  if (!MakePipe(toChild)) return std::nullopt;
  if (!MakePipe(fromChild)) {
    CloseFd(toChild[0]);
    CloseFd(toChild[1]);
    return std::nullopt;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // Child: the pipes become stdin and stdout; stderr goes nowhere (it may hold prompts).
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  CloseFd(toChild[0]);
  CloseFd(fromChild[1]);
  if (pid < 0) {
    CloseFd(toChild[1]);
    CloseFd(fromChild[0]);
    return std::nullopt;
  }
  // A reader that goes away early must not kill us with SIGPIPE.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  fcntl(toChild[1], F_SETFL, O_NONBLOCK);
  std::string output;
  size_t written = 0;
  if (input.empty()) CloseFd(toChild[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  while (fromChild[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {toChild[1], POLLOUT, 0}};
    const nfds_t count = toChild[1] >= 0 ? 2 : 1;
    const int ready = poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(toChild[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) CloseFd(toChild[1]);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fromChild[0]);
      }
    }
  }
  CloseFd(toChild[1]);
  CloseFd(fromChild[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &previous, nullptr);
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace kvr
