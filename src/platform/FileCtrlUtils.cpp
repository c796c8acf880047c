/*
 * Stateless file-system and host helpers built directly on POSIX calls. NormalizeFolderName makes
 * folder names end in '/', and ListFiles and GetTempFolder build on it. GetTempFolder falls back
 * to GetPrivateTempFolder, which creates a per-user folder under /tmp and then checks it again.
 * Failures become empty strings, false or -1 rather than errors. ReadProductPath is the only
 * helper that touches the registry, through OpenRegKey.
 */
#include "platform/FileCtrlUtils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/Environment.h"
#include "platform/RegistryUnit.h"
#include "util/Encoding.h"

namespace kvr {

std::string ApplicationFileName() {
  std::string buffer(PATH_MAX, '\0');
  // readlink writes no terminating NUL and truncates silently, so a result that fills the whole
  // buffer is treated as failure.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  size_t pos = 0;  // a leading '/' gives an empty part, which is skipped
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      const std::string partial = path.substr(0, next);
      // EEXIST is accepted for every prefix, even one that is a file; the final DirectoryExists
      // catches that case. For "/a/b/", "/a" and then "/a/b" are made, and the empty parts from
      // the leading and trailing '/' are skipped.
      if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  return DirectoryExists(path);
}

std::string NormalizeFolderName(std::string_view name) {
  if (name.empty()) {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return "./";
    // getcwd leaves the rest of the buffer as NULs; the string is cut at the first one before the
    // recursive call appends '/'.
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return NormalizeFolderName(cwd);
  }
  if (name.back() == '/') return std::string(name);
  return std::string(name) + '/';
}

namespace {

std::u32string ToCodePoints(std::string_view utf8) {
  std::u32string out;
  size_t pos = 0;
  while (pos < utf8.size()) out.push_back(DecodeUtf8(utf8, pos));
  return out;
}

// '*' and '?' over characters, iteratively with backtracking to the last star.
bool WildcardMatch(const std::u32string& mask, const std::u32string& name) {
  // starMask holds the position of the last '*' seen, and starName the name position that star is
  // currently taken to cover up to.
  size_t m = 0, n = 0, starMask = std::u32string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string::npos) {
      // A mismatch after a star lets that star swallow one more character and retries the rest of
      // the mask. For "a*c" against "abbc", 'a' matches and '*' is recorded; 'c' then fails on
      // both 'b's and finally matches the last 'c'.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

}  // namespace

TStringList ListFiles(std::string_view folder, std::string_view mask, bool withPath) {
  TStringList result;
  const std::string dirName = NormalizeFolderName(folder);
  // "*.*" means every file, also those without a dot in the name.
  const std::u32string pattern = ToCodePoints(AnsiLowerCase(mask == "*.*" ? "*" : mask));
  // An empty mask gives an empty list without the folder being opened.
  if (pattern.empty()) return result;
  // The unique_ptr deleter runs closedir on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirName.c_str()), closedir);
  if (!dir) return result;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // fstatat with no flags follows symbolic links, so a link to a regular file is listed and a
    // link to a folder is not.
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!WildcardMatch(pattern, ToCodePoints(AnsiLowerCase(name)))) continue;
    result.push_back(withPath ? dirName + name : name);
  }
  return result;
}

std::string GetPrivateTempFolder(std::string_view base, uid_t uid) {
  std::string path(base);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Without this a base of "/" would give a doubled slash; the base "/tmp/" with uid 1000 gives
  // "/tmp/kvrsetup-1000/".
  if (path == "/") path.clear();
  path += "/kvrsetup-" + std::to_string(uid);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Somebody else may have put a link or a folder of theirs there first, or the folder
  // may have been opened to others; using it would hand them our files.
  struct stat st {};
  // lstat rather than stat, so a symbolic link in the folder's place shows as not a folder and is
  // refused.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return {};
  return path + '/';
}

std::string GetTempFolder() {
  const std::string tmpDir = TmpDirVariable();
  if (!tmpDir.empty() && DirectoryExists(tmpDir)) return NormalizeFolderName(tmpDir);
  return GetPrivateTempFolder("/tmp", geteuid());
}

int64_t GetFreeDiskSpace(std::string_view path) {
  std::string p = path.empty() ? std::string(".") : std::string(path);
  for (;;) {
    struct statvfs vfs {};
    if (statvfs(p.c_str(), &vfs) == 0)
      return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    // Only a missing path or a non-folder component moves the search upward; any other error ends
    // it.
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    // Up one level: the nearest existing parent holds the path's file system.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      if (p == ".") return -1;
      // For a missing "/data/new/sub" the search tries "/data/new", then "/data", then "/"; a
      // relative "x" becomes "."; failing at "/" or "." gives -1.
      p = ".";
    } else if (slash == 0) {
      if (p == "/") return -1;
      p = "/";
    } else {
      p.resize(slash);
    }
  }
}

std::string GetLocalIPAddress() {
  char host[256] = {};
  // One byte is held back so the name stays NUL-terminated even when gethostname truncates it.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return {};
  const addrinfo* last = nullptr;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) last = a;
  std::string result;
  if (last != nullptr) {
    sockaddr_in address{};
    // The AF_INET check makes ai_addr a sockaddr_in, so copying that many bytes stays within it.
    std::memcpy(&address, last->ai_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) result = text;
  }
  freeaddrinfo(list);
  return result;
}

std::string ParentFolder(std::string_view path) {
  std::string rest(TrimBlanks(path));
  if (rest.empty() || rest.find('/') == std::string::npos) return {};
  // A URL: drop the scheme and the host. Only "://" marks one: a doubled '/' inside a
  // folder path is legal here and must not eat the folders before it.
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
    const size_t hostEnd = rest.find('/', scheme + 3);
    rest = hostEnd == std::string::npos ? std::string() : rest.substr(hostEnd);
  }
  if (rest.empty() || rest.back() != '/') rest += '/';
  // Once the leading '/' is dropped and the trailing one added, the parts between slashes are the
  // components: "/opt/a/DATA/" gives opt, a and DATA, and so "/opt/a/".
  if (rest.front() == '/') rest.erase(0, 1);
  std::vector<std::string> components;
  size_t pos = 0;
  while (pos < rest.size()) {
    const size_t next = rest.find('/', pos);
    components.push_back(rest.substr(pos, next - pos));
    pos = next + 1;
  }
  if (components.empty()) return {};
  // One component below the root: its parent is the root itself.
  std::string result = "/";
  // All components but the last are joined under "/", so a path of one component gives "/".
  for (size_t i = 0; i + 1 < components.size(); ++i) result += components[i] + '/';
  return result;
}

std::string ReadProductPath(std::string_view valueName) {
  // The machine hive is asked first, so a value there hides the user's value.
  for (const TRegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto reg = OpenRegKey(ProductRegistryKey, true, root)) {
      if (auto value = reg->ReadString(valueName)) return *value;
    }
  }
  return {};
}

}  // namespace kvr
