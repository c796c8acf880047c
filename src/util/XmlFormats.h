// The two stored forms of a TXmlDocument, behind TXmlDocument's load and save calls.
//
// Binary form (all numbers little-endian): the signature "< binary-xml >", a 32-bit
// options word, a name table (packed-int count, byte strings), the writer's name hash
// chains, then the document node's body: attributes (name number, typed value) and child
// nodes (a kind byte: 1 element, 3 text, 4 CDATA, 7 processing instruction, 8 comment).
// Packed integers take one byte for 0..127, two for 128..32511 (first byte 0x80 | high),
// otherwise 0xFF and four bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/Streams.h"
#include "util/XmlDocument.h"

namespace kvr {

inline constexpr std::string_view kBinaryXmlSignature{"< binary-xml >", 14};

// Messages of the readers.
inline constexpr const char* kXmlReadDataError = "Ошибка чтения данных.";
inline constexpr const char* kXmlValueTypeError = "Ошибка чтения значения: некорректный тип.";
inline constexpr const char* kXmlNodeKindError =
    "Ошибка чтения двоичного XML: некорректный тип узла";
inline constexpr const char* kXmlTooDeepError =
    "Ошибка чтения XML: слишком глубокая вложенность узлов";
inline constexpr const char* kXmlTooLargeError = "Ошибка чтения XML: документ слишком велик";
inline constexpr const char* kXmlUnwritableNodeError =
    "Ошибка чтения двоичного XML: узел, который нельзя записать текстом";

// Reads the rest of a binary document, the stream standing just after the signature.
// Reads through a 64 KiB buffer and leaves the stream just after the document. Throws
// EXmlError.
void ReadBinaryXml(TXmlDocument& doc, TStream& stream);
// Writes the whole binary form (signature included) with options 0.
void WriteBinaryXml(const TXmlDocument& doc, TStream& stream);
// The packed-integer bytes of a value.
std::string EncodePackedInt(int32_t value);

// Parses XML text (raw bytes, decoded by their declaration) into the empty document.
// Throws EXmlError.
void ParseXmlText(TXmlDocument& doc, std::string_view bytes);
// The text form in Windows-1251 bytes.
std::string WriteXmlText(const TXmlDocument& doc);

}  // namespace kvr
