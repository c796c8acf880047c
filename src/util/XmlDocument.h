// The XML document library of the program: a document tree of our own, read from XML text
// (parsed by pugixml) or from the compact binary XML form, and written in the exact text
// form that the packet checksums rest on, or in the binary form.
//
// Model
//   TXmlDocument owns a document node (kind xnDocument) whose children are the top-level
//   nodes: normally the XML declaration and one document element. Every node may hold
//   attributes and children; in practice elements hold both, the declaration holds the
//   attributes `version` and `encoding`, and the other kinds hold a value:
//     xnText                   a typed value (TVariant; the binary form keeps types)
//     xnCData, xnComment       a string
//     xnProcessingInstruction  Name() is the target, the value its data
//   Attributes keep their insertion order and their types; names and strings are UTF-8.
//   An element's own text ("element value") is the text of its text and CDATA children.
//
// Reading (LoadFromStream / LoadFromFile / LoadXML)
//   Empties the document first. More than 14 bytes whose first 14 (at the stream's
//   position) are "< binary-xml >" are read as the binary form; anything else as XML text,
//   decoded by its declaration (windows-1251 when there is none or it names anything else;
//   UTF-8 when declared or marked by a byte-order mark; UTF-16 by its byte-order mark).
//   With white-space preservation off (the default) text nodes lose leading and trailing
//   white space and white-space-only text is dropped; with it on everything is kept.
//   Errors throw EXmlError with the message the caller shows: "Ошибка чтения данных."
//   (input ends early or names a name that does not exist), "Ошибка чтения значения:
//   некорректный тип.", "Ошибка чтения двоичного XML: некорректный тип узла", or a text
//   parse error "Ошибка разбора XML: <reason> (строка N)", or, for nodes nested deeper
//   than kXmlMaxDepth, "Ошибка чтения XML: слишком глубокая вложенность узлов". A document
//   beyond kXmlMaxItems or kXmlMaxBytes is refused: text with "Ошибка чтения XML: документ
//   слишком велик", the binary form with "Ошибка чтения данных.". The binary form is
//   refused, too, where its text form would say something else: element, attribute and
//   instruction names that are not XML names, comments holding "--" or ending in "-",
//   instructions whose data holds "?>" or that carry attributes or children (the
//   declaration may carry attributes), with "Ошибка чтения двоичного XML: узел, который
//   нельзя записать текстом". After a binary error the document holds what was read so
//   far.
//
// Writing (GetXML / SaveToStream / SaveToFile; SaveBinary...)
//   The text form is Windows-1251 bytes (characters the code page lacks become '?'):
//   top-level nodes concatenated; with preservation off every element start is preceded
//   by CR LF and two blanks per level (document element at level 0), an element whose
//   content holds a line break closes on its own line, others on the same line; elements
//   without content end with "/>"; "&", "<", ">" are escaped in text and attribute
//   values, and '"' as "&quot;" in attribute values (so every written document can be
//   read back); comments and processing instructions are written as they are, CDATA too,
//   except that a "]]>" inside is split over two sections.
//   The binary form is written with options 0; it keeps value types.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/Streams.h"
#include "util/Variant.h"

namespace kvr {

// A document that cannot be read; the message is meant for the user.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TXmlNodeKind {
  xnDocument,
  xnElement,
  xnText,
  xnCData,
  xnComment,
  xnProcessingInstruction,
  xnDeclaration  // <?xml version=... encoding=...?>; Name() is "xml"
};

struct TXmlAttribute {
  std::string Name;
  TVariant Value;
};

class TXmlNode {
 public:
  explicit TXmlNode(TXmlNodeKind kind, std::string name = {});
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  TXmlNodeKind Kind() const { return FKind; }
  bool IsElement() const { return FKind == TXmlNodeKind::xnElement; }
  // Element name, processing-instruction target, "xml" for the declaration, else "".
  const std::string& Name() const { return FName; }

  // The value of text, CDATA, comment and processing-instruction nodes.
  const TVariant& Value() const { return FValue; }
  void SetValue(TVariant value) { FValue = std::move(value); }
  // Text form of the value; for an element or the document the text of all text and
  // CDATA children joined.
  std::string Text() const;
  // Replaces an element's children with one text node (none when `text` is empty).
  void SetText(std::string text);

  // --- children, in document order
  TXmlNode* Parent() const { return FParent; }
  size_t ChildCount() const { return FChildren.size(); }
  TXmlNode& Child(size_t index) const { return *FChildren.at(index); }
  const std::vector<std::unique_ptr<TXmlNode>>& Children() const { return FChildren; }
  // Child elements only; with a name, only those of that exact (case-sensitive) name.
  std::vector<TXmlNode*> ChildElements(std::string_view name = {}) const;
  TXmlNode* FirstChildElement(std::string_view name = {}) const;

  TXmlNode& AppendChild(std::unique_ptr<TXmlNode> child);
  TXmlNode& AppendElement(std::string name);
  TXmlNode& AppendText(TVariant value);
  TXmlNode& AppendText(std::string text) {
    return AppendText(TVariant::FromString(std::move(text)));
  }
  TXmlNode& AppendCData(std::string text);
  TXmlNode& AppendComment(std::string text);
  TXmlNode& AppendProcessingInstruction(std::string target, std::string data);
  TXmlNode& AppendDeclaration(std::string version = "1.0", std::string encoding = "windows-1251");
  void RemoveChild(size_t index);
  void ClearChildren() { FChildren.clear(); }

  // --- attributes, in insertion order; names are case-sensitive
  const std::vector<TXmlAttribute>& Attributes() const { return FAttributes; }
  bool HasAttr(std::string_view name) const { return FindAttr(name) != nullptr; }
  // The first attribute of that name, or nullptr.
  const TVariant* FindAttr(std::string_view name) const;
  // Typed reads: `def` when the attribute is missing; a value that does not convert
  // throws EConvertError (e.g. "'12a' is not a valid integer value").
  std::string GetAttr(std::string_view name, std::string_view def = {}) const;
  int32_t GetIntAttr(std::string_view name, int32_t def = 0) const;
  bool GetBoolAttr(std::string_view name, bool def = false) const;
  double GetFloatAttr(std::string_view name, double def = 0) const;
  TDateTime GetDateTimeAttr(std::string_view name, TDateTime def = {}) const;
  // Sets the value in place when the attribute exists, else appends it.
  void SetAttr(std::string_view name, TVariant value);
  void SetStrAttr(std::string_view name, std::string value) {
    SetAttr(name, TVariant::FromString(std::move(value)));
  }
  void SetIntAttr(std::string_view name, int32_t value) {
    SetAttr(name, TVariant::FromInteger(value));
  }
  void SetBoolAttr(std::string_view name, bool value) {
    SetAttr(name, TVariant::FromBoolean(value));
  }
  void SetDateTimeAttr(std::string_view name, TDateTime value) {
    SetAttr(name, TVariant::FromDateTime(value));
  }
  // Appends without looking for an existing one (readers keep what the input holds).
  void AppendAttr(std::string name, TVariant value);
  bool RemoveAttr(std::string_view name);
  void ClearAttrs() { FAttributes.clear(); }

 private:
  TXmlNodeKind FKind;
  std::string FName;
  TVariant FValue;
  TXmlNode* FParent = nullptr;
  std::vector<TXmlAttribute> FAttributes;
  std::vector<std::unique_ptr<TXmlNode>> FChildren;
};

// Nodes nested deeper than this (top-level nodes are level 1) are refused by both readers,
// so that hostile input cannot run the recursive reader, writer or destructor out of stack.
inline constexpr int kXmlMaxDepth = 1000;

// What one document may cost, far above any real script, description or record, so that a
// small hostile file cannot make a reader take gigabytes: at most this many items (nodes,
// attributes and, in the binary form, entries of the name table), and at most this many
// bytes of XML text or of strings in the binary form. A tree at the item limit takes about
// 100 MB.
inline constexpr size_t kXmlMaxItems = 500'000;
inline constexpr size_t kXmlMaxBytes = size_t{16} << 20;

// Whether `utf8` is an XML name (the Name production of XML 1.0), so that it can be written
// as an element, attribute or instruction name in the text form without changing what the
// text says.
bool IsXmlName(std::string_view utf8);

class TXmlDocument {
 public:
  TXmlDocument() = default;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // The document node: top-level nodes are its children.
  TXmlNode& Node() { return FNode; }
  const TXmlNode& Node() const { return FNode; }
  // The first top-level element, or nullptr.
  TXmlNode* DocumentElement() const { return FNode.FirstChildElement(); }

  bool PreserveWhiteSpace() const { return FPreserveWhiteSpace; }
  void SetPreserveWhiteSpace(bool on) { FPreserveWhiteSpace = on; }

  // Removes every node and attribute; keeps the white-space setting.
  void Clear();

  // See the notes at the top of this file. Throw EXmlError, or the stream's errors
  // (EFOpenError for a file that cannot be opened).
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& path);
  void LoadXML(std::string_view bytes);

  // The text form (Windows-1251 bytes). Throws EConvertError for a date-time value
  // outside the years 1..9999.
  std::string GetXML() const;
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& path) const;
  void SaveBinary(TStream& stream) const;
  void SaveBinaryToFile(const std::string& path) const;

 private:
  TXmlNode FNode{TXmlNodeKind::xnDocument};
  bool FPreserveWhiteSpace = false;
};

}  // namespace kvr
