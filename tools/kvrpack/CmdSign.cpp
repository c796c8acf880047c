// kvrpack sign: stores the packet checksum of a document so that the checker accepts it.
#include <exception>
#include <iostream>

#include "Command.h"
#include "util/Streams.h"
#include "util/XMLUtils.h"
#include "util/XmlFormats.h"

namespace kvrpack {
namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("sign");
  const std::string& path = args[0];
  kvr::TXmlDocument doc;
  bool binary = false;
  {
    kvr::TFileStream file(path, kvr::TFileStream::TMode::fmOpenRead);
    char head[kvr::kBinaryXmlSignature.size()] = {};
    binary = file.Size() > static_cast<int64_t>(sizeof head) &&
             file.Read(head, sizeof head) == sizeof head &&
             std::string_view(head, sizeof head) == kvr::kBinaryXmlSignature;
    file.SetPosition(0);
    doc.LoadFromStream(file);
  }
  if (!doc.DocumentElement()) return Fail(path + ": the document has no root element");
  kvr::SetPacketChecksum(doc);
  if (!binary) {
    // Text is always written as Windows-1251 under the declaration the document already
    // has. A document declared in another encoding (UTF-8 with Cyrillic text) would be
    // spoiled by that and would no longer pass the test, so the file is left as it is.
    kvr::TXmlDocument written;
    bool passes = false;
    try {
      written.LoadXML(doc.GetXML());
      passes = !kvr::PacketChecksumMismatch(written);
    } catch (const std::exception&) {
    }
    if (!passes) {
      return Fail(path +
                  ": the document would not read back the same from Windows-1251 text (is it "
                  "declared in another encoding?); the file is left unchanged");
    }
  }
  if (!kvr::SavePacketDocument(doc, path, binary)) return Fail(path + ": cannot write the file");
  std::cout << path << ": checksum " << doc.DocumentElement()->GetAttr("checksum") << "\n";
  return 0;
}

const TCommandRegistration registration({
    "sign",
    "FILE",
    "set the packet checksum of a document so that verify passes",
    "Loads the packet document FILE (text or binary XML), computes its packet checksum\n"
    "(CRC-32 of its text form without blanks, CR, LF and tabs, with the checksum attribute\n"
    "at the start value), stores it in the root element's `checksum` attribute and saves\n"
    "the file again in its own form. A text document is rewritten in the program's text\n"
    "form (its layout may change; the checksum does not depend on layout). A text document\n"
    "that would not read back the same from that form (declared UTF-8 and holding\n"
    "non-ASCII text) is refused and left unchanged.",
    Run,
});

}  // namespace
}  // namespace kvrpack
