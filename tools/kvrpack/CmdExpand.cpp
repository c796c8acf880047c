// kvrpack expand: one compressed stream (or stored data) expanded into a file.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Command.h"
#include "packages/Compress.h"
#include "util/Streams.h"

namespace kvrpack {
namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("expand");
  kvr::TFileStream in(args[0], kvr::TFileStream::TMode::fmOpenRead);
  // Opening OUT for writing empties it, so the same file as IN would lose the input.
  std::error_code ec;
  if (std::filesystem::equivalent(args[0], args[1], ec))
    return Fail("\"" + args[1] + "\" is the input file");
  // Only a file this command created is removed on failure; when OUT cannot be created
  // (a folder, a file without write access), whatever is there stays.
  std::optional<kvr::TFileStream> out;
  try {
    out.emplace(args[1], kvr::TFileStream::TMode::fmCreate);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  try {
    kvr::TStreamCodec codec;
    codec.ExpandStream(*out, in);
  } catch (const std::exception& e) {
    // No half-expanded file is left behind to be taken for the content.
    out.reset();
    std::remove(args[1].c_str());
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
