/*
 * Per-user single-instance locks and a wake-up channel, both kept in the folder chosen by
 * RuntimeFolder. TNamedObject::Create holds an exclusive flock on a lock file for as long as its
 * descriptor stays open. TActivationListener binds a non-blocking Unix datagram socket, and a
 * second process writes one fixed message to it through SendActivation. The listener should be
 * made only after the named object is held, since Listen removes any socket file already there.
 */
#include "platform/Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"

namespace kvr {

namespace {

constexpr std::string_view ActivationMessage = "KVRSETUP:activate";
constexpr std::string_view SocketFileName = "KVRSETUP.sock";

bool FillSocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating NUL, so the path must be strictly shorter than
  // sun_path; a longer path is refused rather than cut.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string RuntimeFolder() {
  const std::string runtime = RuntimeDirVariable();
  if (!runtime.empty()) {
    const std::string folder = NormalizeFolderName(runtime) + "orvek";
    // mkdir failing with EEXIST still leads to the check below. That check refuses a link or a
    // folder owned by another user, and the code then falls back to the temporary folder.
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
      struct stat st {};
      if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
        return folder + '/';
    }
  }
  return GetTempFolder();
}

std::unique_ptr<TNamedObject> TNamedObject::Create(std::string_view name) {
  auto object = std::make_unique<TNamedObject>(TKey{});
  const std::string folder = RuntimeFolder();
  // Every outcome gives an object: with no folder it is neither held nor already existing.
  if (folder.empty()) return object;
  object->FLockFile = folder + std::string(name) + ".lock";
  // Read access is enough for flock, and a lock file somebody else created can still be
  // opened that way; a link in its place is never followed.
  const int fd = open(object->FLockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return object;
  // Non-blocking, so a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting; any
  // other failure leaves AlreadyExists false and nothing held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    object->FAlreadyExists = errno == EWOULDBLOCK;
    close(fd);
    return object;
  }
  // The lock lives as long as this descriptor stays open; O_CLOEXEC keeps started programs from
  // inheriting it and so prolonging it.
  object->FFd = fd;
  return object;
}

TNamedObject::~TNamedObject() {
  Release();
}

void TNamedObject::Release() {
  // The file stays: deleting a lock file races with a process that just opened it.
  if (FFd >= 0) close(FFd);
  // The reset means that a second call, such as Release followed by the destructor, closes nothing
  // twice.
  FFd = -1;
}

std::unique_ptr<TActivationListener> TActivationListener::Listen() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return nullptr;
  const std::string path = folder + std::string(SocketFileName);
  sockaddr_un address{};
  if (!FillSocketAddress(path, address)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // A socket file left by a run that crashed; the caller holds the named object, so no
  // live wizard owns it.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  auto listener = std::make_unique<TActivationListener>(TKey{});
  listener->FFd = fd;
  listener->FPath = path;
  return listener;
}

TActivationListener::~TActivationListener() {
  if (FFd >= 0) {
    close(FFd);
    // Only a listener that actually bound the socket removes the file.
    unlink(FPath.c_str());
  }
}

bool TActivationListener::TakeActivation() {
  bool activated = false;
  char buffer[64];
  for (;;) {
    // With a non-blocking socket and MSG_DONTWAIT, this stops as soon as the queue is empty; a
    // datagram longer than 64 bytes is cut and so never matches.
    const ssize_t n = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more waiting
    }
    // Every message is read so that none stays queued, but only an exact match counts.
    if (std::string_view(buffer, static_cast<size_t>(n)) == ActivationMessage) activated = true;
  }
  return activated;
}

bool TActivationListener::WaitForActivation(int timeoutMs) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // -1 is poll's wait without limit, used when timeoutMs is negative.
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{FFd, POLLIN, 0};
    const int rc = poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    // If the socket was readable but held no activation request, the loop waits again until the
    // deadline.
    if (rc > 0 && TakeActivation()) return true;
    // Example: timeoutMs 0 gives a wait of 0, so one poll is made and the result is false if
    // nothing was ready.
    if (rc <= 0 && wait == 0) return false;
    if (timeoutMs >= 0 && clock::now() >= deadline) return false;
  }
}

bool SendActivation() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  sockaddr_un address{};
  if (!FillSocketAddress(folder + std::string(SocketFileName), address)) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_DONTWAIT makes a listener with a full queue fail this call rather than block it; with no
  // socket bound at the path, sendto fails and false results.
  const ssize_t n = sendto(fd, ActivationMessage.data(), ActivationMessage.size(), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  return n == static_cast<ssize_t>(ActivationMessage.size());
}

}  // namespace kvr
