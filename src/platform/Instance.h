// Named objects of the program entry and the activation channel between two wizards.
//
// A named object is a lock file in the per-user runtime folder, held with flock():
// "ROVIvorevu" (ROVIvorevu.lock) is held by the running product, "KVRSETUP"
// (KVRSETUP.lock) by the wizard for its whole life. "Already exists" means that another
// process holds the lock. A second wizard asks the first to come forward by sending one
// datagram to the local socket KVRSETUP.sock in the same folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kvr {

inline constexpr std::string_view ProductObjectName = "ROVIvorevu";
inline constexpr std::string_view SetupObjectName = "KVRSETUP";

// $XDG_RUNTIME_DIR/orvek/ (created with mode 0700) when that variable is set, else the
// user's temporary folder. Ends with '/'; empty when neither can be had.
std::string RuntimeFolder();

class TNamedObject {
 public:
  // Creates (takes) the named object. AlreadyExists() tells whether another process holds
  // it; in that case, and when the lock file cannot be opened at all, nothing is held.
  static std::unique_ptr<TNamedObject> Create(std::string_view name);
  ~TNamedObject();
  TNamedObject(const TNamedObject&) = delete;
  TNamedObject& operator=(const TNamedObject&) = delete;

  bool AlreadyExists() const { return FAlreadyExists; }
  bool Held() const { return FFd >= 0; }
  const std::string& LockFile() const { return FLockFile; }
  // Lets the lock go (the destructor does it too).
  void Release();

 private:
  struct TKey {
    explicit TKey() = default;
  };

 public:
  explicit TNamedObject(TKey) {}

 private:
  int FFd = -1;
  bool FAlreadyExists = false;
  std::string FLockFile;
};

// The first wizard's end of the activation channel: a non-blocking datagram socket bound
// to KVRSETUP.sock. Only the holder of the "KVRSETUP" object should listen (it replaces a
// stale socket file left by a crashed run).
class TActivationListener {
 public:
  // None when the socket cannot be made (the wizard then simply cannot be brought forward).
  static std::unique_ptr<TActivationListener> Listen();
  ~TActivationListener();
  TActivationListener(const TActivationListener&) = delete;
  TActivationListener& operator=(const TActivationListener&) = delete;

  // The descriptor to watch for readability (e.g. with a socket notifier).
  int FileDescriptor() const { return FFd; }
  // Drains every pending message; true when an activation request was among them.
  bool TakeActivation();
  // Waits up to `timeoutMs` for a request (−1: no limit) and takes it.
  bool WaitForActivation(int timeoutMs);

 private:
  struct TKey {
    explicit TKey() = default;
  };

 public:
  explicit TActivationListener(TKey) {}

 private:
  int FFd = -1;
  std::string FPath;
};

// Sends the activation request to the running wizard; false when nobody listens.
bool SendActivation();

}  // namespace kvr
