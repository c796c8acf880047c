// kvrpack list / extract: containers of packages (create lives in CmdCreate.cpp).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "Command.h"
#include "packages/ZNPPack.h"
#include "platform/FileCtrlUtils.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvrpack {
namespace {

using kvr::TZNPPackage;
using kvr::TZNPPackages;

// Opens a container or explains why not.
bool OpenContainer(TZNPPackages& list, const std::string& file, std::string& error) {
  // A missing file and a file the list cannot parse are reported with different messages.
  if (!kvr::FileExists(file)) {
    error = "cannot open container \"" + Printable(file) + "\"";
    return false;
  }
  if (!list.LoadFromFile(file)) {
    error = "\"" + Printable(file) + "\" is not a container (damaged record table)";
    return false;
  }
  return true;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("list");
  TZNPPackages list;
  std::string error;
  if (!OpenContainer(list, args[0], error)) return Fail(error);
  // The column widths here match the row format below; the name column is 31 wide.
  std::printf("%5s %4s %-31s %-15s %-10s %4s %4s %10s %10s\n", "index", "type", "name", "version",
              "build", "comp", "keep", "offset", "size");
  for (int i = 0; i < list.Count(); ++i) {
    const TZNPPackage* p = list.Items(i);
    // Texts of the record are the container's word: printed escaped, never raw.
    std::printf("%5d %4d %-31s %-15s %-10s %4u %4u %10d %10d\n", i, p->PackageType(),
                Printable(p->Name()).c_str(), Printable(p->Version()).c_str(),
                Printable(p->Build()).c_str(), p->CompressedByte(), p->Record()[101],
                p->DataOffset(), p->DataSize());
  }
  return 0;
}

// Two paths name the same file when both device and inode match, even if the paths differ or one
// is a link.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int Extract(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("extract");
  TZNPPackages list;
  std::string error;
  if (!OpenContainer(list, args[0], error)) return Fail(error);
  // Taken once, so each target path can be compared against the container's identity.
  struct stat container {};
  if (::stat(args[0].c_str(), &container) != 0)
    return Fail("cannot open container \"" + Printable(args[0]) + "\"");
  if (!kvr::ForceDirectories(args[1]))
    return Fail("cannot create folder \"" + Printable(args[1]) + "\"");
  std::string folder = args[1];
  // Adds a trailing slash so that folder + name always forms a path inside DIR.
  if (folder.back() != '/') folder += '/';

  int failed = 0;
  // Lets a later package with an already-written name be skipped instead of overwriting the
  // earlier one.
  std::map<std::string, int> written;  // name -> index of the package written under it
  // why carries its own leading separator. Every report counts as one package not extracted.
  auto report = [&](int index, const TZNPPackage& p, const std::string& why) {
    std::cerr << "kvrpack: package " << index << " \"" << Printable(p.Name()) << "\"" << why
              << "\n";
    ++failed;
  };
  for (int i = 0; i < list.Count(); ++i) {
    // The list reads nothing more after an error; one damaged package must not hide the
    // others, so the container is opened afresh.
    if (list.ErrorCount != 0 && !list.LoadFromFile(args[0]))
      return Fail("container became unreadable; " + std::to_string(list.Count() - i) +
                  " package(s) not extracted");
    TZNPPackage* p = list.Items(i);
    const std::string name = p->Name();
    // Names that fail IsPlainFileName are skipped before any path is built from them.
    if (!kvr::IsPlainFileName(name)) {
      report(i, *p, " is not a plain file name; skipped");
      continue;
    }
    if (const auto earlier = written.find(name); earlier != written.end()) {
      report(i, *p,
             ": package " + std::to_string(earlier->second) +
                 " of the same name was written there; skipped");
      continue;
    }
    const std::string path = folder + name;
    struct stat there {};
    // A stat that fails (no file there yet) lets the write go ahead.
    if (::stat(path.c_str(), &there) == 0 && SameFile(there, container)) {
      report(i, *p, ": \"" + Printable(path) + "\" is the container being read; skipped");
      continue;
    }
    std::string target;
    try {
      // SaveToFile reports through target where the content actually went: empty means nothing was
      // written, and a different path means it went elsewhere.
      p->SaveToFile(path, &target);
    } catch (const std::exception& e) {
      report(i, *p, ": " + Printable(e.what()));
      continue;
    }
    // Damage shows up in the list's error count, not as an exception, so this is checked after the
    // save. A damaged package counts as a failure and its name is not recorded.
    if (list.ErrorCount != 0) {
      report(i, *p, ": its data is missing or damaged (" + Printable(list.LastError()) + ")");
    } else if (target.empty()) {
      // Even an empty package claims its name, so a later package with the same name is still
      // skipped.
      written.emplace(name, i);
      std::cout << Printable(path) << " (empty package, nothing written)\n";
    } else if (target != path) {
      // The wizard's copier would put it in place later; this tool has none.
      written.emplace(name, i);
      // Counted as a failure even though the name is recorded: the content exists, but not at
      // path.
      report(i, *p,
             ": \"" + Printable(path) + "\" is a running program and was not replaced; " +
                 "the content was written to \"" + Printable(target) + "\"");
    } else {
      written.emplace(name, i);
      std::cout << Printable(path) << "\n";
    }
  }
  // A nonzero exit through Fail when at least one package was reported.
  if (failed > 0)
    return Fail(std::to_string(failed) + " of " + std::to_string(list.Count()) +
                " package(s) not extracted");
  return 0;
}

// Registers the list command with its usage, summary and help text.
const TCommandRegistration listCommand({
    "list",
    "CONTAINER",
    "list the packages of a container",
    "One line per package: index, type code, name, version and build texts, the\n"
    "compressed and keep bytes, and where its stored bytes lie (offset, size). Control\n"
    "characters in the texts are printed as \\xNN or \\uNNNN escapes.",
    List,
});

// Registers the extract command; its help text sums up the skip rules applied above.
const TCommandRegistration extractCommand({
    "extract",
    "CONTAINER DIR",
    "write every package's content (expanded) into DIR",
    "Each package is written under its own name into DIR (created when missing), whole\n"
    "or not at all. Every package is tried: names that are not plain file names, a second\n"
    "package of a name already written, a package that would replace the container\n"
    "itself and damaged blocks (with the codec's reason: bad checksum, unknown method,\n"
    "locked, out of memory) are reported and skipped. A target that is a running program\n"
    "is not replaced: the content goes to the temporary folder, which is reported. Names\n"
    "are printed with control characters escaped. Exit 1 when the container or any\n"
    "package could not be extracted.",
    Extract,
});

}  // namespace
}  // namespace kvrpack
