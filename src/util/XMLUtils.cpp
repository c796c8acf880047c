/*
 * Builds, saves and checksums packet documents, and reads script items from XML nodes. Creating
 * and saving turn any std::exception into nullptr or false. The checksum functions share
 * CalcPacketChecksum, which rewrites `checksum` to the start value before serializing, so a stored
 * value has to be read before it runs. The two integer readers differ on a bad value:
 * ReadIntAttrSafe gives 0, ReadIntAttrOr the caller's default.
 */
#include "util/XMLUtils.h"

#include <exception>

#include "util/CRCUnit.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"
#include "util/Variant.h"

namespace kvr {

namespace {

TXmlNode& PacketElement(TXmlDocument& doc) {
  TXmlNode* root = doc.DocumentElement();
  // Throws EXmlError when there is no document element; every checksum function goes through this.
  if (!root) throw EXmlError("Документ XML не содержит корневого элемента");
  return *root;
}

// The first `count` characters of a UTF-8 text.
std::string CutToChars(const std::string& text, size_t count) {
  size_t pos = 0;
  // Relies on each DecodeUtf8 call advancing pos past one character. A shorter text is kept whole,
  // and a count of 0 gives "".
  for (size_t chars = 0; chars < count && pos < text.size(); ++chars) DecodeUtf8(text, pos);
  return text.substr(0, pos);
}

}  // namespace

std::unique_ptr<TXmlDocument> CreatePacketDocument(uint8_t fileType, std::string_view version,
                                                   std::string_view sender,
                                                   std::string_view receiver, TDateTime date) {
  try {
    auto doc = std::make_unique<TXmlDocument>();
    doc->SetPreserveWhiteSpace(false);
    doc->Node().AppendDeclaration("1.0", "windows-1251");
    TXmlNode& packet = doc->Node().AppendElement("packet");
    packet.SetStrAttr("version", std::string(version));
    packet.SetStrAttr("copyright", kPacketCopyright);
    packet.SetIntAttr("filetype", fileType);
    packet.SetStrAttr("sender", std::string(sender));
    packet.SetStrAttr("receiver", std::string(receiver));
    packet.SetDateTimeAttr("date", date);
    packet.SetBoolAttr("processed", false);
    packet.SetStrAttr("procdate", "");
    packet.SetIntAttr("reccount", 0);
    // The start value is written as its signed 32-bit reading, as the computed sums are.
    packet.SetIntAttr("checksum", static_cast<int32_t>(kPacketChecksumStart));
    return doc;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool SavePacketDocument(const TXmlDocument& doc, const std::string& fileName, bool binary) {
  try {
    if (binary)
      doc.SaveBinaryToFile(fileName);
    else
      doc.SaveToFile(fileName);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int32_t CalcPacketChecksum(TXmlDocument& doc) {
  // Resetting first keeps any stored sum out of the text it covers, so the result does not depend
  // on what `checksum` held.
  PacketElement(doc).SetIntAttr("checksum", static_cast<int32_t>(kPacketChecksumStart));
  const std::string text = doc.GetXML();
  std::string packed;
  packed.reserve(text.size());
  // Blanks are also removed inside attribute values and text, so changes to white space alone do
  // not change the sum.
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') packed += c;
  return static_cast<int32_t>(
      CalcCRC32Large(kPacketChecksumStart, packed.data(), static_cast<uint64_t>(packed.size())));
}

void SetPacketChecksum(TXmlDocument& doc) {
  // Computed first, which leaves the start value in place, then overwritten with the sum.
  const int32_t sum = CalcPacketChecksum(doc);
  PacketElement(doc).SetIntAttr("checksum", sum);
}

bool PacketChecksumMismatch(TXmlDocument& doc) {
  // Must be read before CalcPacketChecksum overwrites the attribute.
  const int32_t stored = ReadIntAttrSafe(PacketElement(doc), "checksum", 0);
  return CalcPacketChecksum(doc) != stored;
}

int32_t ReadIntAttrSafe(const TXmlNode& node, std::string_view name, int32_t def) {
  try {
    return node.GetIntAttr(name, def);
  } catch (const EConvertError&) {
    // A bad value gives 0 rather than `def`, e.g. for "abc".
    return 0;
  }
}

int32_t ReadIntAttrOr(const TXmlNode& node, std::string_view name, int32_t def) {
  const TVariant* value = node.FindAttr(name);
  if (!value) return def;
  try {
    // Goes through the text form: a Boolean gives 0 or 1, while a double such as "1.5" gives
    // `def`.
    return StrToInt32(VariantToString(*value));
  } catch (const EConvertError&) {
    return def;
  }
}

std::string DecodeXmlEntities(std::string_view text) {
  std::string s = ReplaceAll(text, "&lt;", "<", true);
  s = ReplaceAll(s, "&gt;", ">", true);
  s = ReplaceAll(s, "&amp;", "&", true);
  return ReplaceAll(s, "&quot;", "\"", true);
}

std::unique_ptr<TItemData> ReadItemData(const TXmlDocument* /*doc*/, const TXmlNode& item) {
  try {
    auto data = std::make_unique<TItemData>();
    // A non-integer ItemType raises an exception here, which the catch below turns into nullptr.
    data->ItemType = item.GetIntAttr("ItemType", 0);
    data->Value = DecodeXmlEntities(item.GetAttr("Value"));
    data->ItemValue = DecodeXmlEntities(item.GetAttr("ItemValue"));
    data->Comment =
        CutToChars(DecodeXmlEntities(item.GetAttr("Comment")), TItemData::kCommentLength);
    return data;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace kvr
