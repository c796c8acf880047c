// kvrpack list / extract / create: containers of packages.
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

// Manifest lines: TYPE FILE [version=TEXT] [build=TEXT] [name=TEXT] [keep]
// Blank lines and lines starting with '#' are skipped; FILE may be in double quotes and is
// relative to the manifest's folder.
int Create(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("create");
  std::ifstream manifest(args[1]);
  if (!manifest) return Fail("cannot read manifest \"" + args[1] + "\"");
  const size_t slash = args[1].find_last_of('/');
  const std::string base = slash == std::string::npos ? "" : args[1].substr(0, slash + 1);
  std::vector<std::unique_ptr<TZNPPackage>> packages;
  std::string line;
  int lineNo = 0;
  while (std::getline(manifest, line)) {
    ++lineNo;
    const std::string trimmed(kvr::TrimBlanks(line));
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::istringstream in(trimmed);
    int type = 0;
    std::string file;
    if (!(in >> type >> std::quoted(file)))
      return Fail(args[1] + ":" + std::to_string(lineNo) + ": expected TYPE FILE");
    std::string version, build, name, word;
    bool keep = false, hasVersion = false, hasBuild = false;
    while (in >> word) {
      if (word == "keep") keep = true;
      else if (word.rfind("version=", 0) == 0) version = word.substr(8), hasVersion = true;
      else if (word.rfind("build=", 0) == 0) build = word.substr(6), hasBuild = true;
      else if (word.rfind("name=", 0) == 0) name = word.substr(5);
      else return Fail(args[1] + ":" + std::to_string(lineNo) + ": unknown field \"" + word + "\"");
    }
    const std::string path = !file.empty() && file[0] == '/' ? file : base + file;
    if (!kvr::FileExists(path))
      return Fail(args[1] + ":" + std::to_string(lineNo) + ": no file \"" + path + "\"");
    auto p = std::make_unique<TZNPPackage>();
    p->SetPackageType(type);
    if (name.empty()) name = path.substr(path.find_last_of('/') + 1);
    if (!kvr::IsPlainFileName(name) || kvr::Utf8ToAnsi(name).size() > 31)
      return Fail(args[1] + ":" + std::to_string(lineNo) + ": \"" + name +
                  "\" is not a plain file name of at most 31 characters");
    p->SetName(name);
    auto [fileBuild, fileVersion] = kvr::SplitFileVersion(path);
    if (hasVersion) {
      auto [b, v] = kvr::SplitVersionText(hasBuild ? version + "." + build : version);
      fileVersion = v;
      fileBuild = b;
    } else if (hasBuild) {
      fileBuild = kvr::PadLeftZeros(build, 10);
    }
    p->SetVersion(fileVersion);
    p->SetBuild(fileBuild);
    p->SetKeep(keep);
    p->LoadFromFile(path);
    packages.push_back(std::move(p));
  }
  std::vector<TZNPPackage*> order;
  for (auto& p : packages) order.push_back(p.get());
  kvr::SaveContainer(args[0], order);
  std::cout << args[0] << ": " << order.size() << " package(s)\n";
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

const TCommandRegistration createCommand({
    "create",
    "OUT MANIFEST",
    "build a container from the files a manifest names",
    "MANIFEST is plain text, one package a line:\n"
    "  TYPE FILE [version=1.2.3.45 | version=1.2.3 build=45] [name=NAME] [keep]\n"
    "TYPE is the package type code (8, 10, 20, 60, 70, 97, 98, 99); FILE is relative to\n"
    "the manifest's folder and may be in double quotes; NAME defaults to FILE's name.\n"
    "The last part of a version alone is its build; build= gives the build apart.\n"
    "Version and build default to the file's own version resource. Lines starting with\n"
    "'#' are comments. Packages are stored as they are, in manifest order.",
    Create,
});

}  // namespace
}  // namespace kvrpack
