// kvrpack verify: the packet checksum test the table checker applies to a description.
#include <iostream>

#include "Command.h"
#include "util/XMLUtils.h"

namespace kvrpack {
namespace {

// Exit code 2 for a wrong argument count, 1 for a missing root or a mismatch, 0 when the checksum
// matches; a load that throws is turned into a message and exit code 1 by main.
int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("verify");
  const std::string& path = args[0];
  kvr::TXmlDocument doc;
  doc.LoadFromFile(path);
  if (!doc.DocumentElement()) return Fail(path + ": the document has no root element");
  const std::string stored = doc.DocumentElement()->GetAttr("checksum");
  // The mismatch test is the one the checker applies; the computed value is calculated again only
  // for the message.
  if (kvr::PacketChecksumMismatch(doc)) {
    return Fail(path + ": checksum mismatch: stored \"" + stored + "\", computed " +
                std::to_string(kvr::CalcPacketChecksum(doc)));
  }
  std::cout << path << ": checksum OK\n";
  return 0;
}

const TCommandRegistration registration({
    "verify",
    "FILE",
    "check the packet checksum of a document (exit 1 on mismatch)",
    "Loads the packet document FILE (text or binary XML) and runs the checksum test that\n"
    "the setup program applies to table structure descriptions. Prints \"checksum OK\" and\n"
    "exits 0 when the stored checksum matches; otherwise prints both values and exits 1.",
    Run,
});

}  // namespace
}  // namespace kvrpack
