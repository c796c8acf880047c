/*
 * Builds and queries the node tree, and connects the document to its text and binary readers and
 * writers. Each node owns its children through unique_ptr and keeps a raw pointer to its parent.
 * Every Append method goes through AppendChild, which sets that pointer. LoadFromStream empties
 * the document, then checks for the binary signature and hands off to ReadBinaryXml, or else
 * gathers the whole text in memory for ParseXmlText. Saving builds the complete text or binary
 * image in memory before anything is written. IsXmlName lets the binary reader refuse names that
 * the text form could not write back unchanged.
 */
#include "util/XmlDocument.h"

#include <algorithm>
#include <cstring>

#include "util/Encoding.h"
#include "util/XmlFormats.h"

namespace kvr {

namespace {

// The ranges are the NameStartChar set of XML 1.0, tested in ascending order of code point.
bool IsNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

}  // namespace

// An empty string is never a name, since the text form would write nothing for it.
bool IsXmlName(std::string_view utf8) {
  if (utf8.empty()) return false;
  for (size_t pos = 0; pos < utf8.size();) {
    const size_t at = pos;
    // DecodeUtf8 moves pos past one character. The for loop has no increment of its own, and `at`
    // keeps the character's start, so only the character at offset 0 is held to the stricter start
    // set. For example, "1a" is refused and "a1" passes.
    const char32_t c = DecodeUtf8(utf8, pos);
    // A stray byte decodes as U+FFFD too; only the real character counts.
    if (c == 0xFFFD && utf8.substr(at, 3) != "\xEF\xBF\xBD") return false;
    if (!(at == 0 ? IsNameStartChar(c) : IsNameChar(c))) return false;
  }
  return true;
}

TXmlNode::TXmlNode(TXmlNodeKind kind, std::string name) : FKind(kind), FName(std::move(name)) {}

// For elements and the document only direct text and CDATA children count; nested elements are
// skipped. For example, <a>x<b>y</b>z</a> gives "xz".
std::string TXmlNode::Text() const {
  if (FKind != TXmlNodeKind::xnElement && FKind != TXmlNodeKind::xnDocument)
    return VariantToString(FValue);
  std::string text;
  for (const auto& c : FChildren)
    if (c->FKind == TXmlNodeKind::xnText || c->FKind == TXmlNodeKind::xnCData)
      text += VariantToString(c->FValue);
  return text;
}

void TXmlNode::SetText(std::string text) {
  // Every child goes, including elements, comments and CDATA, not just text.
  FChildren.clear();
  if (!text.empty()) AppendText(std::move(text));
}

std::vector<TXmlNode*> TXmlNode::ChildElements(std::string_view name) const {
  std::vector<TXmlNode*> list;
  for (const auto& c : FChildren)
    if (c->IsElement() && (name.empty() || c->FName == name)) list.push_back(c.get());
  return list;
}

TXmlNode* TXmlNode::FirstChildElement(std::string_view name) const {
  for (const auto& c : FChildren)
    if (c->IsElement() && (name.empty() || c->FName == name)) return c.get();
  return nullptr;
}

// The returned reference stays valid after later appends: the vector moves only the unique_ptr,
// never the node itself.
TXmlNode& TXmlNode::AppendChild(std::unique_ptr<TXmlNode> child) {
  child->FParent = this;
  FChildren.push_back(std::move(child));
  return *FChildren.back();
}

TXmlNode& TXmlNode::AppendElement(std::string name) {
  return AppendChild(std::make_unique<TXmlNode>(TXmlNodeKind::xnElement, std::move(name)));
}

TXmlNode& TXmlNode::AppendText(TVariant value) {
  auto& n = AppendChild(std::make_unique<TXmlNode>(TXmlNodeKind::xnText));
  n.FValue = std::move(value);
  return n;
}

TXmlNode& TXmlNode::AppendCData(std::string text) {
  auto& n = AppendChild(std::make_unique<TXmlNode>(TXmlNodeKind::xnCData));
  n.FValue = TVariant::FromString(std::move(text));
  return n;
}

TXmlNode& TXmlNode::AppendComment(std::string text) {
  auto& n = AppendChild(std::make_unique<TXmlNode>(TXmlNodeKind::xnComment));
  n.FValue = TVariant::FromString(std::move(text));
  return n;
}

TXmlNode& TXmlNode::AppendProcessingInstruction(std::string target, std::string data) {
  auto& n = AppendChild(
      std::make_unique<TXmlNode>(TXmlNodeKind::xnProcessingInstruction, std::move(target)));
  n.FValue = TVariant::FromString(std::move(data));
  return n;
}

TXmlNode& TXmlNode::AppendDeclaration(std::string version, std::string encoding) {
  auto& n = AppendChild(std::make_unique<TXmlNode>(TXmlNodeKind::xnDeclaration, "xml"));
  n.SetStrAttr("version", std::move(version));
  n.SetStrAttr("encoding", std::move(encoding));
  return n;
}

// An index out of range is ignored. Otherwise the child and its whole subtree are destroyed.
void TXmlNode::RemoveChild(size_t index) {
  if (index >= FChildren.size()) return;
  FChildren.erase(FChildren.begin() + static_cast<std::ptrdiff_t>(index));
}

// This is a linear search that returns the first match. AppendAttr can leave duplicates, and later
// ones are then never seen here.
const TVariant* TXmlNode::FindAttr(std::string_view name) const {
  for (const auto& a : FAttributes)
    if (a.Name == name) return &a.Value;
  return nullptr;
}

std::string TXmlNode::GetAttr(std::string_view name, std::string_view def) const {
  const TVariant* v = FindAttr(name);
  return v ? VariantToString(*v) : std::string(def);
}

int32_t TXmlNode::GetIntAttr(std::string_view name, int32_t def) const {
  const TVariant* v = FindAttr(name);
  return v ? v->AsInteger() : def;
}

bool TXmlNode::GetBoolAttr(std::string_view name, bool def) const {
  const TVariant* v = FindAttr(name);
  return v ? v->AsBoolean() : def;
}

double TXmlNode::GetFloatAttr(std::string_view name, double def) const {
  const TVariant* v = FindAttr(name);
  return v ? v->AsFloat() : def;
}

TDateTime TXmlNode::GetDateTimeAttr(std::string_view name, TDateTime def) const {
  const TVariant* v = FindAttr(name);
  return v ? v->AsDateTime() : def;
}

// Only the first attribute of that name is changed, and it keeps its position in the order.
void TXmlNode::SetAttr(std::string_view name, TVariant value) {
  for (auto& a : FAttributes) {
    if (a.Name == name) {
      a.Value = std::move(value);
      return;
    }
  }
  FAttributes.push_back({std::string(name), std::move(value)});
}

void TXmlNode::AppendAttr(std::string name, TVariant value) {
  FAttributes.push_back({std::move(name), std::move(value)});
}

// With duplicate names only the first is removed, so HasAttr may still be true afterwards.
bool TXmlNode::RemoveAttr(std::string_view name) {
  const auto it = std::find_if(FAttributes.begin(), FAttributes.end(),
                               [&](const TXmlAttribute& a) { return a.Name == name; });
  if (it == FAttributes.end()) return false;
  FAttributes.erase(it);
  return true;
}

void TXmlDocument::Clear() {
  FNode.ClearChildren();
  FNode.ClearAttrs();
}

void TXmlDocument::LoadFromStream(TStream& stream) {
  Clear();
  // Size covers the whole stream. A stream no longer than the signature skips detection and goes
  // straight to the text parser.
  if (stream.Size() > static_cast<int64_t>(kBinaryXmlSignature.size())) {
    char head[kBinaryXmlSignature.size()];
    size_t got = 0;
    // Read may return less than asked, so the loop reads until the head is full or the stream
    // ends.
    while (got < sizeof head) {
      const size_t n = stream.Read(head + got, sizeof head - got);
      if (n == 0) break;
      got += n;
    }
    if (got == sizeof head && std::memcmp(head, kBinaryXmlSignature.data(), sizeof head) == 0) {
      ReadBinaryXml(*this, stream);
      return;
    }
    // The bytes already read are given back, so the text parser starts at the stream's original
    // position.
    stream.Seek(-static_cast<int64_t>(got), TSeekOrigin::soCurrent);
  }
  // The text parser needs the whole text; it arrives in blocks of 64 KiB, and no more of it
  // is taken than a document may have.
  constexpr size_t kBlock = 64 * 1024;
  std::string text;
  const std::unique_ptr<char[]> block(new char[kBlock]);  // not zeroed: only read into
  for (size_t n; (n = stream.Read(block.get(), kBlock)) > 0;) {
    // The check runs before appending, so the text never exceeds kXmlMaxBytes. Exactly 16 MiB is
    // accepted; one byte more throws.
    if (text.size() + n > kXmlMaxBytes) throw EXmlError(kXmlTooLargeError);
    text.append(block.get(), n);
  }
  ParseXmlText(*this, text);
}

void TXmlDocument::LoadFromFile(const std::string& path) {
  TFileStream file(path, TFileStream::TMode::fmOpenRead);
  LoadFromStream(file);
}

// In-memory bytes go through the same binary-or-text detection as any stream.
void TXmlDocument::LoadXML(std::string_view bytes) {
  TBytesView view(bytes.data(), bytes.size());
  LoadFromStream(view);
}

std::string TXmlDocument::GetXML() const {
  return WriteXmlText(*this);
}

void TXmlDocument::SaveToStream(TStream& stream) const {
  const std::string text = GetXML();
  stream.WriteBuffer(text.data(), text.size());
}

void TXmlDocument::SaveToFile(const std::string& path) const {
  const std::string text = GetXML();  // formatted first, so a failure leaves the file alone
  TFileStream file(path, TFileStream::TMode::fmCreate);
  file.WriteBuffer(text.data(), text.size());
}

void TXmlDocument::SaveBinary(TStream& stream) const {
  WriteBinaryXml(*this, stream);
}

// The image is built in memory first, and only then is the file created. A failure while writing
// the binary form therefore leaves an existing file untouched.
void TXmlDocument::SaveBinaryToFile(const std::string& path) const {
  TMemoryStream bytes;
  WriteBinaryXml(*this, bytes);
  TFileStream file(path, TFileStream::TMode::fmCreate);
  file.WriteBuffer(bytes.Bytes().data(), bytes.Bytes().size());
}

}  // namespace kvr
