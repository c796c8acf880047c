// scopy: the copier the wizard leaves behind when a file it must replace is in use.
//
//   scopy SOURCE TARGET   waits until TARGET is free, puts a copy of SOURCE in its place,
//                         then deletes SOURCE
//   scopy PATH            waits until PATH is free, then deletes it
//
// Any other number of arguments does nothing. A target counts as busy while it is a
// running program (opening it for writing fails with ETXTBSY), which is how the wizard's
// own file looks until the wizard has ended. The copier polls every 100 ms and gives up
// once it has waited more than 12 seconds, leaving the target and the source as they are.
//
// The wizard starts it detached with its streams on /dev/null; it writes nothing anywhere
// but the files it is given. It uses only the C++ standard library and POSIX, so the
// copy carried inside the wizard runs wherever the wizard runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace {

constexpr long kPollMilliseconds = 100;
constexpr long kMaxWaitMilliseconds = 12000;

// Exit codes; nobody waits for the copier, they serve whoever runs it by hand.
constexpr int kDone = 0;
constexpr int kGaveUp = 1;
constexpr int kUsage = 2;

void SleepMilliseconds(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool IsRegularFile(const std::string& path, struct stat* st = nullptr) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

// A program being run cannot be opened for writing.
bool IsBusy(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ETXTBSY;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyContent(int from, int to) {
  static char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
  }
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The new content under a temporary name beside the target, complete and on disk, with
// the mode (and, where we may, the owner) the target has. Empty when it cannot be made;
// nothing is left behind then.
std::string PrepareCopy(const std::string& source, const std::string& target) {
  struct stat sourceStat {};
  const int from = open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (from < 0) return {};
  if (fstat(from, &sourceStat) != 0) {
    close(from);
    return {};
  }
  std::string temp = FolderOf(target) + "/." + NameOf(target) + ".scopy-XXXXXX";
  const int to = mkostemp(temp.data(), O_CLOEXEC);
  if (to < 0) {
    close(from);
    return {};
  }
  struct stat targetStat {};
  const bool haveTarget = IsRegularFile(target, &targetStat);
  const struct stat& model = haveTarget ? targetStat : sourceStat;
  bool ok = CopyContent(from, to);
  close(from);
  if (ok && haveTarget && (targetStat.st_uid != geteuid() || targetStat.st_gid != getegid())) {
    // Only a privileged copier can give the file its owner back; otherwise ours it stays.
    [[maybe_unused]] const int ignored = fchown(to, targetStat.st_uid, targetStat.st_gid);
  }
  ok = ok && fchmod(to, model.st_mode & 07777) == 0;
  ok = ok && fsync(to) == 0;
  ok = close(to) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return {};
  }
  return temp;
}

// Waits until `attempt` succeeds: after each failure it sleeps one poll and counts it;
// true when it succeeded, false once the waiting went beyond the limit.
template <class Attempt>
bool RetryWhileBusy(Attempt attempt) {
  long waited = 0;
  for (;;) {
    if (attempt()) return true;
    SleepMilliseconds(kPollMilliseconds);
    waited += kPollMilliseconds;
    if (waited > kMaxWaitMilliseconds) return false;
  }
}

int DeleteFile(const std::string& path) {
  if (!IsRegularFile(path)) return kDone;
  const bool deleted = RetryWhileBusy([&] {
    if (IsBusy(path)) return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
  });
  if (!deleted) return kGaveUp;
  SyncFolder(FolderOf(path));
  return kDone;
}

int ReplaceFile(const std::string& source, const std::string& target) {
  struct stat sourceStat {};
  if (!IsRegularFile(source, &sourceStat)) return kDone;
  struct stat targetStat {};
  // Replacing a file with itself would end in deleting it.
  if (IsRegularFile(target, &targetStat) && targetStat.st_dev == sourceStat.st_dev &&
      targetStat.st_ino == sourceStat.st_ino)
    return kDone;

  // The copy is made once the target is free, so it takes the target's mode as it is
  // then; it is renamed over the target, so the target is never seen half written.
  std::string temp;
  const bool replaced = RetryWhileBusy([&] {
    if (IsBusy(target)) return false;
    if (temp.empty()) temp = PrepareCopy(source, target);
    if (temp.empty()) return false;
    return rename(temp.c_str(), target.c_str()) == 0;
  });
  if (!replaced) {
    if (!temp.empty()) unlink(temp.c_str());
    return kGaveUp;
  }
  SyncFolder(FolderOf(target));
  // Only now that the new file is in place may the only other copy of it go.
  unlink(source.c_str());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return DeleteFile(argv[1]);
  if (argc == 3) return ReplaceFile(argv[1], argv[2]);
  return kUsage;
}
