// kvrpack list / extract: containers of packages (create lives in CmdCreate.cpp).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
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
  if (!kvr::FileExists(file)) {
    error = "cannot open container \"" + file + "\"";
    return false;
  }
  if (!list.LoadFromFile(file)) {
    error = "\"" + file + "\" is not a container (damaged record table)";
    return false;
  }
  return true;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("list");
  TZNPPackages list;
  std::string error;
  if (!OpenContainer(list, args[0], error)) return Fail(error);
  std::printf("%5s %4s %-31s %-15s %-10s %4s %4s %10s %10s\n", "index", "type", "name", "version",
              "build", "comp", "keep", "offset", "size");
  for (int i = 0; i < list.Count(); ++i) {
    const TZNPPackage* p = list.Items(i);
    std::printf("%5d %4d %-31s %-15s %-10s %4u %4u %10d %10d\n", i, p->PackageType(),
                p->Name().c_str(), p->Version().c_str(), p->Build().c_str(), p->CompressedByte(),
                p->Record()[101], p->DataOffset(), p->DataSize());
  }
  return 0;
}

int Extract(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("extract");
  TZNPPackages list;
  std::string error;
  if (!OpenContainer(list, args[0], error)) return Fail(error);
  if (!kvr::ForceDirectories(args[1])) return Fail("cannot create folder \"" + args[1] + "\"");
  int failed = 0;
  for (int i = 0; i < list.Count(); ++i) {
    // The list reads nothing more after an error; one damaged package must not hide the
    // others, so the container is opened afresh.
    if (list.ErrorCount != 0 && !list.LoadFromFile(args[0])) return Fail("container became unreadable");
    TZNPPackage* p = list.Items(i);
    const std::string path = p->SaveToFolder(args[1]);
    if (path.empty()) {
      std::cerr << "kvrpack: package " << i << " \"" << p->Name()
                << "\" is not a plain file name; skipped\n";
      ++failed;
    } else if (list.ErrorCount != 0) {
      std::cerr << "kvrpack: package " << i << " \"" << p->Name()
                << "\": its data is missing or damaged\n";
      ++failed;
    } else {
      std::cout << path << (p->DataSize() == 0 ? " (empty package, nothing written)\n" : "\n");
    }
  }
  if (failed > 0) return Fail(std::to_string(failed) + " package(s) not extracted");
  return 0;
}

const TCommandRegistration listCommand({
    "list",
    "CONTAINER",
    "list the packages of a container",
    "One line per package: index, type code, name, version and build texts, the\n"
    "compressed and keep bytes, and where its stored bytes lie (offset, size).",
    List,
});

const TCommandRegistration extractCommand({
    "extract",
    "CONTAINER DIR",
    "write every package's content (expanded) into DIR",
    "Each package is written under its own name into DIR (created when missing).\n"
    "Names that are not plain file names are refused; a damaged or missing block is\n"
    "reported. Exit 1 when the container or any package could not be extracted.",
    Extract,
});

}  // namespace
}  // namespace kvrpack
