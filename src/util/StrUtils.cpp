#include "util/StrUtils.h"

#include "util/Encoding.h"

namespace kvr {
namespace {

bool IsBlankCode(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Byte length of the first `chars` characters of a UTF-8 text.
size_t PrefixBytes(std::string_view s, size_t chars) {
  size_t pos = 0;
  while (chars > 0 && pos < s.size()) {
    DecodeUtf8(s, pos);
    --chars;
  }
  return pos;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankCode(text[b])) ++b;
  while (e > b && IsBlankCode(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string NormalizeSpaces(std::string_view text, int maxLength) {
  const std::string_view t = TrimBlanks(text);
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  if (maxLength > 0) out.resize(PrefixBytes(out, static_cast<size_t>(maxLength)));
  return out;
}

std::string CleanText(std::string_view text, int maxLength) {
  std::string t(TrimBlanks(text));
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return NormalizeSpaces(t, maxLength);
}

TStringList SplitList(std::string_view text, std::string_view separator) {
  TStringList list;
  std::string t = CleanText(text, 0);
  if (t.empty()) return list;
  if (!separator.empty()) t = ReplaceAll(t, separator, ";");
  // Runs of separators give no empty parts; the part after the last ';' counts too.
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find(';', start);
    if (end == std::string::npos) end = t.size();
    if (end > start) list.emplace_back(t.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

std::string PadLeftZeros(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string s(static_cast<size_t>(width), '0');
  s += TrimBlanks(text);
  const size_t chars = Utf8Length(s);
  return s.substr(PrefixBytes(s, chars - static_cast<size_t>(width)));
}

std::string ReverseString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = text.size();
  // Walk back over whole UTF-8 sequences so that a character keeps its bytes in order.
  while (pos > 0) {
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    size_t probe = start;
    DecodeUtf8(text, probe);
    if (probe != pos) start = pos - 1;  // not one whole character: take the byte alone
    out.append(text.substr(start, pos - start));
    pos = start;
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to,
                       bool ignoreCase) {
  if (from.empty()) return std::string(text);
  // Case folding keeps byte lengths, so offsets in the folded copy are offsets in `text`.
  std::string foldedText, foldedFrom;
  std::string_view hay = text, needle = from;
  if (ignoreCase) {
    foldedText = AnsiLowerCase(text);
    foldedFrom = AnsiLowerCase(from);
    hay = foldedText;
    needle = foldedFrom;
  }
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = hay.find(needle, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kvr
