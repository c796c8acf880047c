// Shared pieces of the platform tests: a temporary folder, a place for the environment
// the platform reads, and running a piece of code in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Environment.h"

namespace kvr::test {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvrplat-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points every location the platform reads at folders inside `root`, and restores the
// previous values when it goes.
class TSandboxEnvironment {
 public:
  explicit TSandboxEnvironment(const std::string& root) {
    Set("KVR_MACHINE_REGISTRY", root + "/machine/registry.db");
    Set("KVR_USER_REGISTRY", root + "/user/registry.db");
    Set("HOME", root + "/home");
    Set("XDG_CONFIG_HOME", std::nullopt);
    Set("XDG_DATA_HOME", std::nullopt);
    Set("XDG_DATA_DIRS", root + "/share");
    Set("XDG_RUNTIME_DIR", root + "/run");
    Set("TMPDIR", root + "/tmp");
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/run");
    std::filesystem::create_directories(root + "/tmp");
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    FOverrides.push_back(std::make_unique<TScopedEnvironmentOverride>(name, std::move(value)));
  }

 private:
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> FOverrides;
};

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit).
// The child ends with _exit so that nothing of the test program runs twice.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvr::test
