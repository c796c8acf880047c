// Helpers around the XML documents of the program: the packet document (the common shape
// of the uninstall record, the table structure description and the empty document that
// setup scripts are loaded into), its checksum, guarded attribute reads, the second-level
// entity decoding of script item values, and the script item record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/Variant.h"
#include "util/XmlDocument.h"

namespace kvr {

// Every packet document is created with this value in `checksum`, and the packet checksum
// starts from it. Writers and checkers of packet documents must agree on it.
inline constexpr uint32_t kPacketChecksumStart = 0x4B565231;  // "KVR1"
// The maker's notice in the `copyright` attribute of every packet.
inline constexpr const char* kPacketCopyright = "(c) Orvek";

// Packet file types.
inline constexpr uint8_t kFileTypeStructure = 4;  // table structure description
inline constexpr uint8_t kFileTypeUninstall = 5;  // uninstall record, script loading

// A new document: the declaration (version "1.0", encoding "windows-1251") and the
// element "packet" with, in this order, version, copyright, filetype, sender, receiver,
// date, processed (false), procdate (""), reccount (0), checksum (kPacketChecksumStart);
// white-space preservation off. nullptr when it cannot be created.
std::unique_ptr<TXmlDocument> CreatePacketDocument(uint8_t fileType, std::string_view version,
                                                   std::string_view sender,
                                                   std::string_view receiver, TDateTime date);

// Writes the text form (or the binary form) to the file, creating or replacing it. Every
// failure gives false.
bool SavePacketDocument(const TXmlDocument& doc, const std::string& fileName, bool binary);

// The packet checksum: CalcCRC32 from kPacketChecksumStart over the document's text form
// with `checksum` set to kPacketChecksumStart and every blank, CR, LF and tab removed, as a
// signed 32-bit number. Leaves `checksum` at the start value. Throws EXmlError when the
// document has no document element.
int32_t CalcPacketChecksum(TXmlDocument& doc);
// Computes the checksum and stores it in `checksum`, so that the document passes the test.
void SetPacketChecksum(TXmlDocument& doc);
// True when the stored checksum (read with ReadIntAttrSafe, default 0) differs from the
// computed one. Changes `checksum` to the start value in memory, as the computation needs.
// Errors (no document element, an unwritable value) are left to the caller.
bool PacketChecksumMismatch(TXmlDocument& doc);

// The integer attribute; `def` when missing; 0 when its value is not a 32-bit integer.
int32_t ReadIntAttrSafe(const TXmlNode& node, std::string_view name, int32_t def);

// The attribute's text read as a 32-bit integer; `def` when missing or not one.
int32_t ReadIntAttrOr(const TXmlNode& node, std::string_view name, int32_t def);

// Replaces, in this order, without regard to letter case, every "&lt;", "&gt;", "&amp;"
// and "&quot;" by its character. (So "&amp;quot;" ends as '"', "&amp;lt;" as "&lt;".)
std::string DecodeXmlEntities(std::string_view text);

// One item of a setup script.
struct TItemData {
  static constexpr size_t kCommentLength = 65;  // characters kept of `Comment`
  int32_t ItemType = 0;
  std::string Value;
  std::string ItemValue;
  std::string Comment;
};

// Reads `ItemType` (integer, 0 when missing), `Value`, `ItemValue`, `Comment` (entity-
// decoded; the comment cut to 65 characters). nullptr when a value cannot be read (an
// `ItemType` that is not an integer). The document is not looked at.
std::unique_ptr<TItemData> ReadItemData(const TXmlDocument* doc, const TXmlNode& item);

}  // namespace kvr
