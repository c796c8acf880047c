// kvrpack compress: one file as one compressed stream.
#include <iostream>
#include <optional>

#include "Command.h"
#include "packer/ContainerWriter.h"
#include "packer/StreamEncoder.h"
#include "packer/StreamPacker.h"
#include "util/Streams.h"

namespace kvrpack {
namespace {

// --method M or --method=M may appear anywhere among the arguments, and the last one given wins.
// What is left must be exactly IN and OUT. A trailing --method with no value is kept as an
// argument and leads to the usage error.
int Run(const std::vector<std::string>& allArgs) {
  std::vector<std::string> args;
  kvr::TCodecMethod method = kvr::TCodecMethod::cmLH5;
  for (size_t i = 0; i < allArgs.size(); ++i) {
    std::string name;
    if (allArgs[i] == "--method" && i + 1 < allArgs.size()) {
      name = allArgs[++i];
    } else if (allArgs[i].rfind("--method=", 0) == 0) {
      // 9 is the length of "--method=".
      name = allArgs[i].substr(9);
    } else {
      args.push_back(allArgs[i]);
      continue;
    }
    const auto m = kvr::MethodFromName(name);
    if (!m) return Fail("unknown method \"" + name + "\" (non, rle, lzh or lh5)");
    method = *m;
  }
  // The default method is lh5; the arguments must still name exactly IN and OUT.
  if (args.size() != 2) return UsageError("compress");
  kvr::TFileStream in(args[0], kvr::TFileStream::TMode::fmOpenRead);
  // Written under a temporary name: OUT is replaced only by a complete stream, and OUT
  // may even be IN.
  kvr::TAtomicFile out(args[1]);
  // IN is read as a stream and written through to the temporary OUT; the result reports whether
  // anything was compressed, which method was used, and the content and stored sizes.
  const kvr::TPackResult r = kvr::CompressStream(in, out, method);
  // Reached only after CompressStream has returned, so a run stopped by an exception never
  // commits, and the new file is created with mode 0644.
  out.Commit(0644);
  // A stream that was not compressed (an empty IN, per the help text) is reported as "empty"
  // instead of by a method id.
  std::cout << args[1] << ": " << (r.Compressed ? kvr::MethodId(r.Method) : "empty") << " "
            << r.ContentSize << " -> " << r.StoredSize << "\n";
  return 0;
}

// Registers the command's name, usage line, one-line summary, help text and handler.
const TCommandRegistration registration({
    "compress",
    "IN OUT [--method M]",
    "write one file as a compressed stream",
    "Writes IN's content to OUT as one compressed stream: the 21-byte header (method,\n"
    "expanded size, additive checksum, no lock) and the data in method M: non (stored\n"
    "behind the header), rle, lzh or lh5 (the default). `kvrpack expand` reads it back.\n"
    "IN is streamed; OUT is replaced only by a complete stream. An empty IN gives an\n"
    "empty OUT (a header alone would expand to itself). Content of more than 2 GiB cannot\n"
    "be a compressed stream.",
    Run,
});

}  // namespace
}  // namespace kvrpack
