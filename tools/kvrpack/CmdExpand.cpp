// kvrpack expand: one compressed stream (or stored data) expanded into a file.
#include <cstdio>
#include <exception>

#include "Command.h"
#include "packages/Compress.h"
#include "util/Streams.h"

namespace kvrpack {
namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("expand");
  kvr::TFileStream in(args[0], kvr::TFileStream::TMode::fmOpenRead);
  bool done = false;
  try {
    kvr::TFileStream out(args[1], kvr::TFileStream::TMode::fmCreate);
    kvr::TStreamCodec codec;
    codec.ExpandStream(out, in);
    done = true;
  } catch (const std::exception& e) {
    // No half-expanded file is left behind to be taken for the content.
    if (!done) std::remove(args[1].c_str());
    return Fail(e.what());
  }
  return 0;
}

const TCommandRegistration registration({
    "expand",
    "IN OUT",
    "expand one compressed stream into a file",
    "Reads IN as a compressed stream (21-byte header and data in the NON, RLE, LZH or LH5\n"
    "method) and writes the expanded content to OUT. A file without a header, or of 21\n"
    "bytes or less, is copied unchanged. Locked streams cannot be expanded (no key). On any\n"
    "failure the codec's message is printed, OUT is removed and the exit code is 1.",
    Run,
});

}  // namespace
}  // namespace kvrpack
