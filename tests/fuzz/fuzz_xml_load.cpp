// Fuzz target for the XML loader: any bytes, read as XML text or as the binary form.
// Whatever loads must be writable, and the binary form of it must read back to the same
// text form; the packet helpers must cope with whatever the document holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/Streams.h"
#include "util/XMLUtils.h"
#include "util/XmlDocument.h"

namespace {

// Each input is loaded, written and loaded again some six times over, at a cost that grows
// with its length; longer inputs are left out, so that a run stays short (with 16 KiB a
// long run's inputs grew until it made under 1,500 runs a second). What a longer document
// holds (names past the one-byte numbers, deep trees, every node kind and value type)
// fits into this length too.
// fuzz-options: -max_len=4096
constexpr size_t kMaxInput = 4 << 10;

void Check(std::string_view bytes, bool preserve) {
  kvr::TXmlDocument doc;
  doc.SetPreserveWhiteSpace(preserve);
  try {
    doc.LoadXML(bytes);
  } catch (const kvr::EXmlError&) {
    return;
  }
  std::string text;
  try {
    text = doc.GetXML();
  } catch (const kvr::EConvertError&) {
    return;  // a date-time outside the years 1..9999 has no text form
  }

  kvr::TMemoryStream binary;
  doc.SaveBinary(binary);
  kvr::TXmlDocument again;
  again.SetPreserveWhiteSpace(preserve);
  again.LoadXML(binary.ToString());  // our own binary form must always load
  if (again.GetXML() != text) std::abort();

  try {  // text written from odd input (a comment holding "-->") need not parse again
    kvr::TXmlDocument reparsed;
    reparsed.LoadXML(text);
  } catch (const kvr::EXmlError&) {
  }

  if (kvr::TXmlNode* root = doc.DocumentElement()) {
    kvr::ReadIntAttrSafe(*root, "checksum", 0);
    for (kvr::TXmlNode* item : root->ChildElements()) kvr::ReadItemData(&doc, *item);
    kvr::PacketChecksumMismatch(doc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes, false);
  Check(bytes, true);
  return 0;
}
