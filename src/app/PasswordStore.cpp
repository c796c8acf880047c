#include "app/PasswordStore.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kvr {

namespace {

const char* const kService = "kvrsetup";
const char* const kSetting = "proxy-password";

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> RunWithPipes(const std::vector<std::string>& argv,
                                        const std::string& input, int timeoutMs) {
  if (argv.empty()) return std::nullopt;
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  if (pipe2(toChild, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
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

TSecretToolStore::TSecretToolStore(std::string program) : FProgram(std::move(program)) {}

std::optional<std::string> TSecretToolStore::Load() {
  std::optional<std::string> secret =
      RunWithPipes({FProgram, "lookup", "service", kService, "setting", kSetting}, "", 5000);
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

bool TSecretToolStore::Save(const std::string& password) {
  if (password.empty())
    return RunWithPipes({FProgram, "clear", "service", kService, "setting", kSetting}, "", 5000)
        .has_value();
  return RunWithPipes({FProgram, "store", "--label=KVR~Reports Setup: proxy password", "service",
                       kService, "setting", kSetting},
                      password, 5000)
      .has_value();
}

}  // namespace kvr
