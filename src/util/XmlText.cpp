// XML text: parsing through pugixml into our tree, and the exact text form the writer
// produces (the packet checksums are computed over it, so every byte counts).
#include <pugixml.hpp>

#include <algorithm>
#include <string>

#include "util/Encoding.h"
#include "util/XmlFormats.h"

namespace kvr {

namespace {

// ---------------------------------------------------------------- reading

enum class TTextEncoding { Ansi, Utf8, Auto };

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding named by the declaration at the very start of the text, lower-cased;
// empty when there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view text) {
  if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsXmlSpace(text[5])) return {};
  const size_t end = text.find("?>");
  const std::string_view decl = text.substr(0, end);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  while (pos < decl.size() && IsXmlSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsXmlSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const char quote = decl[pos++];
  const size_t close = decl.find(quote, pos);
  if (close == std::string_view::npos) return {};
  std::string name(decl.substr(pos, close - pos));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

TTextEncoding DetectEncoding(std::string_view& text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
    return TTextEncoding::Utf8;
  }
  // UTF-16 and UTF-32, with or without a byte-order mark, are left to pugixml's detection.
  if (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0' || text.substr(0, 2) == "\xFF\xFE" ||
                           text.substr(0, 2) == "\xFE\xFF"))
    return TTextEncoding::Auto;
  const std::string declared = DeclaredEncoding(text);
  if (declared == "utf-8" || declared == "utf8") return TTextEncoding::Utf8;
  return TTextEncoding::Ansi;
}

size_t LineOf(std::string_view text, ptrdiff_t offset) {
  if (offset < 0) offset = 0;
  const size_t end = std::min(text.size(), static_cast<size_t>(offset));
  return 1 + static_cast<size_t>(
                 std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

// Every node the parser can make starts at a '<' (a text node lies between two of them, so
// there is at most one more of those) and every attribute has its '=', so counting those
// bounds what parsing may cost before any of it is spent. A document within the item limit
// has at most two of them per item (an element's start and end tag); the tree built from
// the parse is counted exactly.
bool MarkupWithinLimit(std::string_view text) {
  size_t markup = 0;
  for (const char c : text)
    if ((c == '<' || c == '=') && ++markup > 2 * kXmlMaxItems) return false;
  return true;
}

class TTextReader {
 public:
  TTextReader(bool preserve, std::string_view text) : FPreserve(preserve), FText(text) {}

  // `level` is the nesting level of `to` (the document node is level 0).
  void Convert(const pugi::xml_node& from, TXmlNode& to, int level) {
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
      if (level >= kXmlMaxDepth) throw EXmlError(kXmlTooDeepError);
      Count();
      switch (c.type()) {
        case pugi::node_element: {
          TXmlNode& e = to.AppendElement(Name(c, c.name()));
          for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
            Count();
            e.AppendAttr(Name(c, a.name()), TVariant::FromString(a.value()));
          }
          Convert(c, e, level + 1);
          break;
        }
        case pugi::node_pcdata: {
          std::string_view v = c.value();
          if (!FPreserve) {
            while (!v.empty() && IsXmlSpace(v.front())) v.remove_prefix(1);
            while (!v.empty() && IsXmlSpace(v.back())) v.remove_suffix(1);
            if (v.empty()) break;
          }
          to.AppendText(std::string(v));
          break;
        }
        case pugi::node_cdata:
          to.AppendCData(c.value());
          break;
        case pugi::node_comment: {
          // XML allows no "--" inside a comment and no '-' at its end; the parser lets them
          // through, the binary form refuses them, and so does this reader.
          const std::string_view text = c.value();
          if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
            Refuse(c, "недопустимый комментарий");
          to.AppendComment(std::string(text));
          break;
        }
        case pugi::node_pi:
          // A target that differs from "xml" only in letter case is reserved, and "?>" in
          // the written data (a '?' may come from a character Windows-1251 lacks) would
          // end the instruction early.
          if (SameText(c.name(), "xml")) Refuse(c, "недопустимое имя");
          if (Utf8ToAnsi(c.value()).find("?>") != std::string::npos)
            Refuse(c, "недопустимая инструкция");
          to.AppendProcessingInstruction(Name(c, c.name()), c.value());
          break;
        case pugi::node_declaration: {
          auto d = std::make_unique<TXmlNode>(TXmlNodeKind::xnDeclaration, "xml");
          for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
            Count();
            d->AppendAttr(Name(c, a.name()), TVariant::FromString(a.value()));
          }
          to.AppendChild(std::move(d));
          break;
        }
        default:  // document type declarations carry nothing the program uses
          break;
      }
    }
  }

 private:
  void Count() {
    if (++FItems > kXmlMaxItems) throw EXmlError(kXmlTooLargeError);
  }

  // Both forms are written in Windows-1251, where a character the code page lacks, or a
  // byte that was no character of the document's encoding, becomes '?'. The parser takes
  // any byte above 0x7F into a name; a name that is no XML name in its Windows-1251 form
  // would be written back as something else, and the binary form refuses it. The same
  // names are refused here.
  const char* Name(const pugi::xml_node& node, const char* name) const {
    if (!IsXmlName(AnsiToUtf8(Utf8ToAnsi(name)))) Refuse(node, "недопустимое имя");
    return name;
  }

  [[noreturn]] void Refuse(const pugi::xml_node& node, const std::string& what) const {
    throw EXmlError("Ошибка разбора XML: " + what + " (строка " +
                    std::to_string(LineOf(FText, node.offset_debug())) + ")");
  }

  bool FPreserve;
  std::string_view FText;
  size_t FItems = 0;
};

// ---------------------------------------------------------------- writing

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Unescaped, a quote would end the attribute early and make the document unreadable.
        if (attribute)
          out += "&quot;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

class TTextWriter {
 public:
  explicit TTextWriter(bool pretty) : FPretty(pretty) {}

  // Writes one node; returns whether the written text holds a line break.
  bool Write(const TXmlNode& n, int level) {
    switch (n.Kind()) {
      case TXmlNodeKind::xnDocument: {
        bool lineBreak = false;
        for (const auto& c : n.Children()) lineBreak |= Write(*c, level);
        return lineBreak;
      }
      case TXmlNodeKind::xnElement:
        return WriteElement(n, level);
      case TXmlNodeKind::xnText: {
        const std::string text = VariantToString(n.Value());
        AppendEscaped(FOut, text, false);
        return HasLineBreak(text);
      }
      case TXmlNodeKind::xnCData: {
        // A "]]>" inside would end the section early: it is split over two sections, which
        // read back as the same text.
        const std::string text = VariantToString(n.Value());
        FOut += "<![CDATA[";
        for (size_t from = 0;;) {
          const size_t end = text.find("]]>", from);
          if (end == std::string::npos) {
            FOut.append(text, from);
            break;
          }
          FOut.append(text, from, end + 2 - from);
          FOut += "]]><![CDATA[";
          from = end + 2;
        }
        FOut += "]]>";
        return HasLineBreak(text);
      }
      case TXmlNodeKind::xnComment:
        return WriteRaw("<!--", n, "-->");
      case TXmlNodeKind::xnProcessingInstruction:
        FOut += "<?" + n.Name() + " ";
        return WriteRaw("", n, "?>");
      case TXmlNodeKind::xnDeclaration:
        FOut += "<?" + n.Name();
        WriteAttributes(n);
        FOut += "?>";
        return false;
    }
    return false;
  }

  std::string Take() { return std::move(FOut); }

 private:
  bool WriteRaw(const char* open, const TXmlNode& n, const char* close) {
    const std::string text = VariantToString(n.Value());
    FOut += open;
    FOut += text;
    FOut += close;
    return HasLineBreak(text);
  }

  void WriteAttributes(const TXmlNode& n) {
    for (const auto& a : n.Attributes()) {
      FOut += ' ';
      FOut += a.Name;
      FOut += "=\"";
      AppendEscaped(FOut, VariantToString(a.Value), true);
      FOut += '"';
    }
  }

  void Indent(int level) {
    FOut += "\r\n";
    FOut.append(static_cast<size_t>(level) * 2, ' ');
  }

  bool WriteElement(const TXmlNode& n, int level) {
    if (FPretty) Indent(level);
    FOut += '<';
    FOut += n.Name();
    WriteAttributes(n);
    FOut += '>';
    const size_t contentStart = FOut.size();
    bool lineBreak = false;
    for (const auto& c : n.Children()) lineBreak |= Write(*c, level + 1);
    if (FOut.size() == contentStart) {
      FOut.back() = '/';
      FOut += '>';
    } else {
      if (FPretty && lineBreak) {
        const char last = FOut.back();
        if (last == '\n' || last == '\r')
          FOut.append(static_cast<size_t>(level) * 2, ' ');
        else
          Indent(level);
      }
      FOut += "</";
      FOut += n.Name();
      FOut += '>';
    }
    return FPretty || lineBreak;
  }

  bool FPretty;
  std::string FOut;
};

}  // namespace

void ParseXmlText(TXmlDocument& doc, std::string_view bytes) {
  if (bytes.size() > kXmlMaxBytes || !MarkupWithinLimit(bytes)) throw EXmlError(kXmlTooLargeError);
  std::string_view text = bytes;
  const TTextEncoding encoding = DetectEncoding(text);
  std::string converted;
  pugi::xml_encoding pugiEncoding = pugi::encoding_utf8;
  if (encoding == TTextEncoding::Ansi) {
    converted = AnsiToUtf8(text);
    text = converted;
  } else if (encoding == TTextEncoding::Auto) {
    pugiEncoding = pugi::encoding_auto;
  }
  unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                     pugi::parse_eol | pugi::parse_comments | pugi::parse_pi |
                     pugi::parse_declaration;
  if (doc.PreserveWhiteSpace()) options |= pugi::parse_ws_pcdata;
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(text.data(), text.size(), options, pugiEncoding);
  if (!result) {
    throw EXmlError(std::string("Ошибка разбора XML: ") + result.description() + " (строка " +
                    std::to_string(LineOf(text, result.offset)) + ")");
  }
  TTextReader reader(doc.PreserveWhiteSpace(), text);
  reader.Convert(parsed, doc.Node(), 0);
}

std::string WriteXmlText(const TXmlDocument& doc) {
  TTextWriter writer(!doc.PreserveWhiteSpace());
  writer.Write(doc.Node(), 0);
  return Utf8ToAnsi(writer.Take());
}

}  // namespace kvr
