// Real processes and real files for the copier tests: a stand-in for a running program
// (a copy of cat reading a pipe, so its file gives ETXTBSY until the pipe is closed), the
// copier run as a child of ours, and waiting for what a detached copier does.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Copier.h"

extern char** environ;

namespace kvr::test {

namespace fs = std::filesystem;

// A path that a shell would take apart in every way: blanks, both quotes, Cyrillic
// letters, a command substitution, a separator and a glob.
inline const std::string kAwkwardName = "Отчёт «KVR» \"q\" 'a' $(touch pwned); b* `x`";

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compared as a whole, so that a mismatch of program files is not printed byte by byte.
inline bool SameContent(const fs::path& a, const fs::path& b) {
  return ReadText(a) == ReadText(b);
}

inline void WriteText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

inline void CopyProgram(const fs::path& from, const fs::path& to, mode_t mode = 0755) {
  WriteText(to, ReadText(from), mode);
}

inline ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A running program's file cannot be opened for writing.
inline bool GivesTextBusy(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == ETXTBSY;
}

// Polls until `done` holds; false when it still does not after `limit` (generous: the
// copier polls every 100 ms, a loaded machine may be slow to schedule it).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A child process of ours: standard input from a pipe we hold (or /dev/null), standard
// output and error into one pipe we read at the end.
class TChild {
 public:
  TChild(const std::string& program, const std::vector<std::string>& args, bool feedInput) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (feedInput && ::pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feedInput)
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
      Pid = -1;
    }
    if (feedInput) {
      ::close(in[0]);
      FInput = in[1];
    }
    ::close(out[1]);
    FOutput = out[0];
  }
  ~TChild() {
    CloseInput();
    if (Pid > 0 && !FReaped) {
      ::kill(Pid, SIGKILL);
      Wait();
    }
    if (FOutput >= 0) ::close(FOutput);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  void CloseInput() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
  }
  // Still running (not ended, not reaped)?
  bool Running() {
    if (Pid <= 0 || FReaped) return false;
    int status = 0;
    const pid_t r = ::waitpid(Pid, &status, WNOHANG);
    if (r == Pid) {
      FReaped = true;
      FStatus = status;
      return false;
    }
    return true;
  }
  // Waits for the end; the raw wait status.
  int Wait() {
    if (Pid > 0 && !FReaped) {
      while (::waitpid(Pid, &FStatus, 0) < 0 && errno == EINTR) {
      }
      FReaped = true;
    }
    return FStatus;
  }
  // What it wrote to its standard output and error (after it ended).
  std::string Output() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(FOutput, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  pid_t Pid = -1;

 private:
  int FInput = -1;
  int FOutput = -1;
  bool FReaped = false;
  int FStatus = 0;
};

// Normal end with this exit code?
inline bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder for one test, removed afterwards.
class CopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Root = fs::temp_directory_path() / ("kvr-copier-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override { fs::remove_all(Root); }

  // The copier this build carries, written out as the wizard writes it.
  std::string WriteCopier(const fs::path& folder) {
    const fs::path path = folder / "scopy-under-test";
    const std::vector<uint8_t> bytes = ExtractCopier()->TakeBytes();
    WriteText(path, std::string(bytes.begin(), bytes.end()), 0700);
    return path.string();
  }

  fs::path Root;
};

// Two different programs to stand for the old and the new file.
inline const fs::path kRunningProgram = "/bin/cat";
inline const fs::path kNewProgram = "/bin/true";

}  // namespace kvr::test
