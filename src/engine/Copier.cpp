#include "engine/Copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Process.h"
#include "util/Base64.h"

namespace kvr {

// Made at build time from the built copier (see src/engine/CMakeLists.txt).
extern const char kCopierText[];
extern const std::size_t kCopierTextSize;

namespace {

// True when nothing is at `path` or what is there could be removed: a file or link that
// is not a running program. Folders and running copiers stay where they are.
bool ClearCopierPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  if (IsFileInUse(path)) return false;  // a copier of an earlier run, still running
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The first of "scopy", "scopy0", "scopy1", ... in `folder` that is free or could be
// freed; empty when none of them can.
std::string ChooseCopierPath(const std::string& folder) {
  const std::string base = folder + std::string(kCopierFileName);
  std::string path = base;
  for (int number = 0; !ClearCopierPath(path); ++number) {
    if (number >= kCopierNumberedNames) return {};
    path = base + std::to_string(number);
  }
  return path;
}

// The copier program at `path`, mode 0700: written under a temporary name in the same
// folder and renamed, so no half-written copier is ever found under its name.
bool WriteCopier(const std::string& path, const std::vector<uint8_t>& program) {
  return WriteFileAtomically(path, program.data(), program.size(), 0700, TAtomicSync::Never);
}

}  // namespace

std::string_view CopierText() {
  return {kCopierText, kCopierTextSize};
}

std::unique_ptr<TMemoryStream> ExtractCopier() {
  const std::string_view text = CopierText();
  TBytesView input(text.data(), text.size());
  auto program = std::make_unique<TMemoryStream>();
  program->Reserve(text.size() / 4 * 3);
  DecodeBase64Stream(input, *program);
  program->SetPosition(0);
  return program;
}

TCopierStart StartCopierIn(const std::string& folder, const std::string& source,
                           const std::string& target) {
  TCopierStart result;
  if (folder.empty() || !DirectoryExists(folder)) return result;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> args{source};
  if (!target.empty()) args.push_back(target);

  // A failure to write or to start the copier makes the next attempt; a run whose
  // folder refuses every attempt ends here rather than hanging the wizard's exit.
  for (int attempt = 0; attempt < kCopierStartAttempts; ++attempt) {
    const std::string path = ChooseCopierPath(base);
    if (path.empty()) continue;
    if (!WriteCopier(path, ExtractCopier()->Bytes())) continue;
    const pid_t pid = StartDetachedProcess(path, args);
    if (pid <= 0) continue;
    result.Started = true;
    result.CopierPath = path;
    result.Pid = pid;
    break;
  }
  return result;
}

bool StartCopier(const std::string& source, const std::string& target) {
  const std::string folder = GetTempFolder();
  if (folder.empty()) return false;  // no temporary folder: the replacement is lost
  return StartCopierIn(folder, source, target).Started;
}

}  // namespace kvr
