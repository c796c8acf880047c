// kvrpack sign: stores the packet checksum of a document so that the checker accepts it.
#include <exception>
#include <iostream>

#include "Command.h"
#include "util/Streams.h"
#include "util/Variant.h"
#include "util/XMLUtils.h"
#include "util/XmlFormats.h"

namespace kvrpack {
namespace {

// Whether two trees say the same in text: node kinds, names, values and attributes, in
// order (values as text, since text has no types).
bool SameNode(const kvr::TXmlNode& a, const kvr::TXmlNode& b) {
  if (a.Kind() != b.Kind() || a.Name() != b.Name() ||
      kvr::VariantToString(a.Value()) != kvr::VariantToString(b.Value()) ||
      a.Attributes().size() != b.Attributes().size() || a.ChildCount() != b.ChildCount())
    return false;
  for (size_t i = 0; i < a.Attributes().size(); ++i) {
    const kvr::TXmlAttribute& x = a.Attributes()[i];
    const kvr::TXmlAttribute& y = b.Attributes()[i];
    if (x.Name != y.Name || kvr::VariantToString(x.Value) != kvr::VariantToString(y.Value))
      return false;
  }
  for (size_t i = 0; i < a.ChildCount(); ++i)
    if (!SameNode(a.Child(i), b.Child(i))) return false;
  return true;
}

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
    // has. Characters the code page lacks would become '?', and text declared in another
    // encoding would read back as something else; either way the signed file would no
    // longer say what it said. So what would be written is read back and compared with
    // what was read, and the file is left as it is when they differ.
    kvr::TXmlDocument written;
    bool same = false;
    try {
      written.LoadXML(doc.GetXML());
      same = SameNode(doc.Node(), written.Node());
    } catch (const std::exception&) {
    }
    if (!same) {
      return Fail(path +
                  ": the document would not read back the same from the Windows-1251 text the "
                  "command writes (it holds characters outside that code page, or is declared "
                  "in another encoding); the file is left unchanged");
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
    "that would not read back the same from that form (characters outside Windows-1251,\n"
    "or non-ASCII text declared UTF-8) is refused and left unchanged.",
    Run,
});

}  // namespace
}  // namespace kvrpack
