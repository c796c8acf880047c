// A sandbox for the fuzz targets that run engine code against the file system and the
// registry: a temporary folder (in /dev/shm when there is one, so that the registry's
// syncs cost nothing) holding the registry hives, home, desktop, menu, temporary and
// program folders, with the environment pointed at it for the whole process.
//
// While a run is armed, every removal, folder creation, rename and temporary file the
// program makes is checked against the sandbox: with TGuardMode::Trap one outside it is a
// finding (the run aborts with the path); with TGuardMode::Refuse it fails with EACCES, for
// readers whose input names paths anywhere on purpose (the uninstall record). libFuzzer's
// own file work (corpus, artifacts) happens outside armed runs and is never checked.
//
// Include this header in exactly one source file of a fuzz program: it defines the
// checked C library functions.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/JobHost.h"

namespace kvr::fuzz {

enum class TGuardMode { Off, Trap, Refuse };

struct TGuardState {
  TGuardMode Mode = TGuardMode::Off;
  std::string Root;  // real path of the sandbox, without a trailing '/'
  uint64_t Refused = 0;
};

inline TGuardState& Guard() {
  static TGuardState state;
  return state;
}

// The real path of an existing `folder`, as realpath() gives it. The kernel resolves the
// whole path in one walk when the folder is opened; realpath() asks for every level of it
// again, and a run making a deep folder one level at a time spent most of its time there.
// False when the folder cannot be reached.
inline bool RealFolder(const std::string& folder, std::string& real) {
  const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char resolved[PATH_MAX];
  const ssize_t n = ::readlink(link, resolved, sizeof resolved);
  ::close(fd);
  if (n > 0 && n < static_cast<ssize_t>(sizeof resolved) && resolved[0] == '/') {
    real.assign(resolved, static_cast<size_t>(n));
    return true;
  }
  if (::realpath(folder.c_str(), resolved) == nullptr) return false;  // without /proc
  real = resolved;
  return true;
}

// Whether `path` (as the call would see it) lies inside the sandbox: its folder, resolved,
// is the sandbox or below it. A folder that does not exist lets the call fail on its own.
inline bool InsideSandbox(const char* path) {
  if (path == nullptr) return true;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string real;
  if (!RealFolder(folder, real)) return true;  // fails by itself
  // For "..", the folder's parent is what the call would touch.
  if (last == "..") {
    const size_t up = real.rfind('/');
    real = up == 0 ? "/" : real.substr(0, up);
  }
  const std::string& root = Guard().Root;
  return real == root || real.compare(0, root.size() + 1, root + "/") == 0;
}

// True when the call may go on; otherwise traps or sets errno, by the mode.
inline bool Allowed(const char* what, const char* path) {
  TGuardState& g = Guard();
  if (g.Mode == TGuardMode::Off || InsideSandbox(path)) return true;
  if (g.Mode == TGuardMode::Trap) {
    std::fprintf(stderr, "==fuzz sandbox== %s outside the sandbox %s: %s\n", what, g.Root.c_str(),
                 path);
    std::abort();
  }
  ++g.Refused;
  errno = EACCES;
  return false;
}

// A broken expectation of a fuzz target: says which one, then aborts (a finding).
#define FUZZ_EXPECT(condition)                                                               \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "==fuzz== expectation failed at %s:%d: %s\n", __FILE__, __LINE__, \
                   #condition);                                                              \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

// Arms the guard for one run.
class TArmedRun {
 public:
  explicit TArmedRun(TGuardMode mode) { Guard().Mode = mode; }
  ~TArmedRun() { Guard().Mode = TGuardMode::Off; }
  TArmedRun(const TArmedRun&) = delete;
  TArmedRun& operator=(const TArmedRun&) = delete;
};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The sandbox folder and the environment pointed into it, made once per process and
// removed when it ends.
class TFuzzSandbox {
 public:
  static TFuzzSandbox& Get() {
    static TFuzzSandbox sandbox;
    return sandbox;
  }

  const std::string& Root() const { return FRoot; }  // ends with '/'
  std::string Path(const std::string& relative) const { return FRoot + relative; }

  // Empties the sandbox and makes its fixed folders again (the guard is off meanwhile).
  void Reset() {
    const TGuardMode mode = Guard().Mode;
    Guard().Mode = TGuardMode::Off;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FRoot, ec))
      std::filesystem::remove_all(e.path(), ec);
    MakeFolders();
    Guard().Mode = mode;
  }

  // Makes the fixed folders that a run may have removed.
  void MakeFolders() {
    for (const char* f : {"home/Desktop", "config", "data", "share", "tmp", "run", "machine",
                          "prog", "user/DATA", "user/BACKUP", "user/UPDATES"}) {
      const std::string path = FRoot + f;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
      }
    }
  }

 private:
  TFuzzSandbox() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/kvr-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("kvr fuzz sandbox");
      std::abort();
    }
    char resolved[PATH_MAX];
    if (::realpath(templ.c_str(), resolved) == nullptr) std::abort();
    Guard().Root = resolved;
    FRoot = Guard().Root + "/";
    Reset();
    const std::pair<const char*, std::string> env[] = {
        {"HOME", FRoot + "home"},
        {"XDG_CONFIG_HOME", FRoot + "config"},
        {"XDG_DATA_HOME", FRoot + "data"},
        {"XDG_DATA_DIRS", FRoot + "share"},
        {"XDG_RUNTIME_DIR", FRoot + "run"},
        {"TMPDIR", FRoot + "tmp"},
        {"KVR_MACHINE_REGISTRY", FRoot + "machine/registry.db"},
        {"KVR_USER_REGISTRY", FRoot + "config/orvek/registry.db"},
    };
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
    ::unsetenv("XDG_CONFIG_DIRS");
  }
  ~TFuzzSandbox() {
    Guard().Mode = TGuardMode::Off;
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  std::string FRoot;
};

// A job host without a wizard: folders in the sandbox, every protocol line and item kept.
class TFuzzHost final : public TJobHost {
 public:
  TSetupGlobals GlobalValues;
  std::string App, User;
  bool Links = true;
  std::vector<std::string> Lines;
  TSetupItems Items;

  TSetupGlobals& Globals() override { return GlobalValues; }
  std::string AppDir() const override { return App; }
  std::string UserDir() const override { return User; }
  std::string DataDir() const override { return User + "DATA/"; }
  std::string BackupDir() const override { return User + "BACKUP/"; }
  std::string UpdateDir() const override { return User + "UPDATES/"; }
  std::string GroupFolderName() const override { return "Orvek/ROVIvorevu"; }
  std::string SetupVersion() const override { return "1.0.1.8"; }
  bool MakeLinksOnDesktop() const override { return Links; }
  TUpdateOptions UpdateOptions() const override { return {}; }

  void AddProtocolLine(const std::string& text, bool appendToLast) override {
    if (appendToLast && !Lines.empty())
      Lines.back() += text;
    else
      Lines.push_back(text);
  }
  size_t ProtocolLineCount() const override { return Lines.size(); }
  void ClearProtocol() override { Lines.clear(); }

  void AddUninstallItem(uint8_t placeType, int32_t regKeyHandle, const std::string& nameRoot,
                        const std::string& nameValue) override {
    Items.emplace_back(placeType, regKeyHandle, nameRoot, nameValue);
  }
  void ClearUninstallItems() override { Items.clear(); }
  TSetupItems& UninstallItems() override { return Items; }

  void ShowProgress(bool) override {}
  void DoProgressMax(int64_t) override {}
  void DoProgress(int64_t) override {}
  void DoProgressDone() override {}
  void DoProgressText(const std::string&) override {}

  bool CancelAsking() const override { return false; }
  void WaitCancelQuestion() override {}
  bool JobRunning() const override { return true; }
  void SetBusyCursor(bool) override {}
  void AddPendingReplacement(const std::string&, int) override {}
  void ShowJobMessage(const std::string&, TMsgIcon) override {}
};

}  // namespace kvr::fuzz

// The checked calls: everything the engine uses to create, move and remove files and
// folders. Outside an armed run they go straight to the C library.
extern "C" {

int mkdir(const char* path, mode_t mode) {
  // An existing folder is left as it is (EEXIST): making a path's folders one by one
  // passes through the folders above the sandbox.
  struct stat st;
  if (::lstat(path, &st) != 0 && !kvr::fuzz::Allowed("mkdir", path)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(const char*, mode_t)>("mkdir");
  return next(path, mode);
}

int rmdir(const char* path) {
  if (!kvr::fuzz::Allowed("rmdir", path)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(const char*)>("rmdir");
  return next(path);
}

int unlink(const char* path) {
  if (!kvr::fuzz::Allowed("unlink", path)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(const char*)>("unlink");
  return next(path);
}

int rename(const char* from, const char* to) {
  if (!kvr::fuzz::Allowed("rename", from) || !kvr::fuzz::Allowed("rename", to)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int mkstemp(char* templ) {
  if (!kvr::fuzz::Allowed("mkstemp", templ)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(char*)>("mkstemp");
  return next(templ);
}

int mkostemp(char* templ, int flags) {
  if (!kvr::fuzz::Allowed("mkostemp", templ)) return -1;
  static const auto next = kvr::fuzz::Next<int (*)(char*, int)>("mkostemp");
  return next(templ, flags);
}

}  // extern "C"
