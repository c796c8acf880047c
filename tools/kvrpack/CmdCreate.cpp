// kvrpack create: a container from the files a manifest names, each package compressed in
// its method (stored when that does not make it smaller). Files are streamed into the
// container through fixed buffers, and the container replaces OUT only once complete.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "Command.h"
#include "packages/ZNPPack.h"
#include "packer/ContainerWriter.h"
#include "packer/StreamEncoder.h"
#include "platform/FileCtrlUtils.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvrpack {
namespace {

using kvr::TCodecMethod;
using kvr::TZNPPackage;

// One manifest line waiting to be written: its package header fields, the file to stream later,
// and its own method, if it names one.
struct TEntry {
  std::unique_ptr<TZNPPackage> package;
  std::string path;
  std::optional<TCodecMethod> method;
};

// Returns no value and sets error when the name is not a known method.
std::optional<TCodecMethod> ParseMethod(const std::string& name, std::string& error) {
  const auto method = kvr::MethodFromName(name);
  if (!method) error = "unknown method \"" + name + "\" (non, rle, lzh or lh5)";
  return method;
}

// Manifest lines: TYPE FILE [version=TEXT] [build=TEXT] [name=TEXT] [method=M] [keep], or
// "method=M" alone, the method of every line that names none. Blank lines and lines
// starting with '#' are skipped; FILE may be in double quotes and is relative to the
// manifest's folder.
int Create(const std::vector<std::string>& allArgs) {
  std::vector<std::string> args;
  std::optional<TCodecMethod> commandMethod;
  std::string error;
  for (size_t i = 0; i < allArgs.size(); ++i) {
    // Unlike compress, an unknown method here fails as soon as it is read.
    if (allArgs[i] == "--method" && i + 1 < allArgs.size()) {
      commandMethod = ParseMethod(allArgs[++i], error);
      if (!commandMethod) return Fail(error);
    } else if (allArgs[i].rfind("--method=", 0) == 0) {
      commandMethod = ParseMethod(allArgs[i].substr(9), error);
      if (!commandMethod) return Fail(error);
    } else {
      args.push_back(allArgs[i]);
    }
  }
  if (args.size() != 2) return UsageError("create");
  std::ifstream manifest(args[1]);
  if (!manifest) return Fail("cannot read manifest \"" + args[1] + "\"");
  // base keeps the trailing slash; a manifest path with no slash makes files relative to the
  // current folder.
  const size_t slash = args[1].find_last_of('/');
  const std::string base = slash == std::string::npos ? "" : args[1].substr(0, slash + 1);
  std::vector<TEntry> entries;
  std::optional<TCodecMethod> manifestMethod;
  std::string line;
  int lineNo = 0;
  while (std::getline(manifest, line)) {
    ++lineNo;
    // Every error is prefixed with "MANIFEST:LINE: ".
    const std::string where = args[1] + ":" + std::to_string(lineNo) + ": ";
    const std::string trimmed(kvr::TrimBlanks(line));
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::istringstream in(trimmed);
    // The line must hold exactly one word, and only one such line may appear; for example,
    // method=lzh passes "lzh" on after the 7-character prefix.
    if (trimmed.rfind("method=", 0) == 0) {
      std::string word, extra;
      in >> word;
      if (in >> extra) return Fail(where + "unexpected \"" + extra + "\" after the method");
      if (manifestMethod) return Fail(where + "the container's method is given twice");
      manifestMethod = ParseMethod(word.substr(7), error);
      if (!manifestMethod) return Fail(where + error);
      continue;
    }
    int type = 0;
    std::string file;
    // std::quoted lets FILE contain blanks when it is in double quotes. A TYPE that is not a
    // number fails the line.
    if (!(in >> type >> std::quoted(file))) return Fail(where + "expected TYPE FILE");
    std::string version, build, name, word;
    bool keep = false, hasVersion = false, hasBuild = false;
    std::optional<TCodecMethod> method;
    // If a field is repeated, its later value replaces the earlier one; keep is a bare flag that
    // takes no value.
    while (in >> word) {
      if (word == "keep") {
        keep = true;
      } else if (word.rfind("version=", 0) == 0) {
        version = word.substr(8), hasVersion = true;
      } else if (word.rfind("build=", 0) == 0) {
        build = word.substr(6), hasBuild = true;
      } else if (word.rfind("name=", 0) == 0) {
        name = word.substr(5);
      } else if (word.rfind("method=", 0) == 0) {
        method = ParseMethod(word.substr(7), error);
        if (!method) return Fail(where + error);
      } else {
        return Fail(where + "unknown field \"" + word + "\"");
      }
    }
    const std::string path = !file.empty() && file[0] == '/' ? file : base + file;
    if (!kvr::FileExists(path)) return Fail(where + "no file \"" + path + "\"");
    auto p = std::make_unique<TZNPPackage>();
    p->SetPackageType(type);
    // With no name= given, the name is the last component of the path.
    if (name.empty()) name = path.substr(path.find_last_of('/') + 1);
    // The 31 limit is measured on the ANSI text, not on the UTF-8 bytes.
    if (!kvr::IsPlainFileName(name) || kvr::Utf8ToAnsi(name).size() > 31)
      return Fail(where + "\"" + name + "\" is not a plain file name of at most 31 characters");
    p->SetName(name);
    // The file's own version resource supplies the defaults that version= and build= override.
    auto [fileBuild, fileVersion] = kvr::SplitFileVersion(path);
    if (hasVersion) {
      auto [b, v] = kvr::SplitVersionText(hasBuild ? version + "." + build : version);
      fileVersion = v;
      fileBuild = b;
    } else if (hasBuild) {
      // A build given without a version is passed through PadLeftZeros to width 10.
      fileBuild = kvr::PadLeftZeros(build, 10);
    }
    p->SetVersion(fileVersion);
    p->SetBuild(fileBuild);
    p->SetKeep(keep);
    entries.push_back({std::move(p), path, method});
  }

  // Precedence: --method, then the manifest's method line, then stored.
  const TCodecMethod fallback =
      commandMethod.value_or(manifestMethod.value_or(TCodecMethod::cmNone));
  // Every manifest line has already been checked here, so a bad manifest never touches OUT; the
  // writer is told the package count before any data is added.
  kvr::TContainerWriter writer(args[0], entries.size());
  for (TEntry& e : entries) {
    // Files are opened one at a time, only when their package is written.
    kvr::TFileStream in(e.path, kvr::TFileStream::TMode::fmOpenRead);
    const kvr::TPackResult r = writer.Add(*e.package, in, e.method.value_or(fallback));
    std::cout << "  " << e.package->Name() << ": "
              << (r.Compressed ? kvr::MethodId(r.Method) : std::string("stored")) << " "
              << r.ContentSize << " -> " << r.StoredSize << "\n";
  }
  // Reached only after every Add has returned, so a failure partway through leaves any earlier OUT
  // in place.
  writer.Commit();
  std::cout << args[0] << ": " << entries.size() << " package(s)\n";
  return 0;
}

// Registers the create command; its help text gives the manifest format described above.
const TCommandRegistration createCommand({
    "create",
    "[--method M] OUT MANIFEST",
    "build a container from the files a manifest names",
    "MANIFEST is plain text, one package a line:\n"
    "  TYPE FILE [version=1.2.3.45 | version=1.2.3 build=45] [name=NAME] [method=M] [keep]\n"
    "TYPE is the package type code (8, 10, 20, 60, 70, 97, 98, 99); FILE is relative to\n"
    "the manifest's folder and may be in double quotes; NAME defaults to FILE's name.\n"
    "The last part of a version alone is its build; build= gives the build apart.\n"
    "Version and build default to the file's own version resource. Lines starting with\n"
    "'#' are comments. Packages are written in manifest order.\n\n"
    "M is the compression method: non (stored), rle, lzh or lh5. A line \"method=M\" alone\n"
    "sets it for every package that names none; --method M overrides that line. Without\n"
    "either, packages are stored. A package whose compressed stream would not be smaller\n"
    "than the file is stored as it is. Files are streamed, never held whole in memory;\n"
    "OUT is written under a temporary name and replaces an earlier OUT only when complete.",
    Create,
});

}  // namespace
}  // namespace kvrpack
