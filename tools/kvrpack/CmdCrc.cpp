// kvrpack crc: the raw CRC-32 register of a file, from a given start value.
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "util/CRCUnit.h"
#include "util/Streams.h"

namespace kvrpack {
namespace {

// START is parsed with base 0, so 0x1F and 017 are accepted as well as decimals, and the cast
// keeps its low 32 bits. The file is fed through in 64 KiB chunks, each one continuing the same
// register.
int Run(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return UsageError("crc");
  uint32_t crc = 0;
  if (args.size() == 2) crc = static_cast<uint32_t>(std::stoul(args[1], nullptr, 0));
  kvr::TFileStream file(args[0], kvr::TFileStream::TMode::fmOpenRead);
  char buffer[64 * 1024];
  for (size_t n; (n = file.Read(buffer, sizeof buffer)) > 0;)
    crc = kvr::CalcCRC32(crc, buffer, static_cast<int32_t>(n));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", crc);
  // The same 32 bits printed twice: 0xFFFFFFFF gives FFFFFFFF -1.
  std::cout << hex << " " << static_cast<int32_t>(crc) << "\n";
  return 0;
}

// Registers the crc command with its usage, summary and help text.
const TCommandRegistration registration({
    "crc",
    "FILE [START]",
    "print the CRC-32 register of a file (hex and signed decimal)",
    "Runs the checksum over the whole file from START (default 0), without inverting the\n"
    "register at either end, and prints it in hex and as the signed decimal that the\n"
    "packet documents store.",
    Run,
});

}  // namespace
}  // namespace kvrpack
