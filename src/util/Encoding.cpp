/*
 * Converts text between UTF-8, the Windows-1251 byte code page and UTF-16LE, and maps letter case
 * and compares without case over Latin and Cyrillic letters. The conversions decode through
 * DecodeUtf8 and encode through AppendUtf8, so an invalid byte arrives as one U+FFFD and each
 * caller decides its fate: '?' in Utf8ToAnsi, the original bytes in MapCase, one character in
 * Utf8Length. kHighHalf serves both code-page directions, and AnsiToUtf8 caches the UTF-8 form of
 * all 256 bytes on first use.
 */
#include "util/Encoding.h"

#include <array>
#include <cstring>

namespace kvr {
namespace {

// Characters of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// DecodeUtf8 returns this for each invalid byte, and callers test for it to tell stray bytes from
// characters, so a real U+FFFD in the text is handled the same way.
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// ASCII passes through, 0xC0..0xFF are consecutive letters (0xC1 gives 0x0410 + 1 = U+0411), and
// only 0x80..0xBF need the table.
char32_t AnsiCharToUnicode(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHighHalf[b - 0x80];
}

uint8_t UnicodeToAnsiChar(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<uint8_t>(0xC0 + (c - 0x0410));
  for (int i = 0; i < 64; ++i)
    if (kHighHalf[i] == c) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    ++pos;
    return kReplacement;
  }
  // The whole sequence must fit before its continuation bytes are read; a sequence cut off at the
  // end yields one replacement and advances a single byte, so the following bytes are tried as
  // starts of their own.
  if (pos + static_cast<size_t>(len) > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: D0 91 starts with 0x10, then (0x10 << 6) | 0x11 =
    // U+0411.
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length, so C0 80, which builds 0 with length 2, is below 0x80 and rejected.
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += static_cast<size_t>(len);
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<uint8_t>(utf8[pos]);
    if (b < 0x80) {  // fast path for plain ASCII
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    const char32_t c = DecodeUtf8(utf8, pos);
    // U+FFFD and any character the code page lacks both come out as '?'; a 0 from
    // UnicodeToAnsiChar can only mean "none" here, because code 0 takes the ASCII path above.
    const uint8_t a = c == kReplacement ? 0 : UnicodeToAnsiChar(c);
    out += a == 0 ? '?' : static_cast<char>(a);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  // The UTF-8 form of every byte (one to three bytes), worked out once.
  struct TUtf8Form {
    char Bytes[4];
    uint8_t Size;
  };
  static const std::array<TUtf8Form, 256> forms = [] {
    std::array<TUtf8Form, 256> table{};
    for (int b = 0; b < 256; ++b) {
      std::string form;
      AppendUtf8(form, AnsiCharToUnicode(static_cast<uint8_t>(b)));
      std::memcpy(table[static_cast<size_t>(b)].Bytes, form.data(), form.size());
      table[static_cast<size_t>(b)].Size = static_cast<uint8_t>(form.size());
    }
    return table;
  }();
  // Measured first, so that the text takes no more memory than it needs.
  size_t size = 0;
  for (const char ch : ansi) size += forms[static_cast<uint8_t>(ch)].Size;
  // Each step copies a full four-byte slot but advances only by the form's size, so the next form
  // overwrites the spare bytes; the three extra bytes keep the last copy inside the string before
  // the final resize.
  std::string out(size + 3, '\0');  // room for the last form's four bytes
  char* p = out.data();
  for (const char ch : ansi) {
    const TUtf8Form& form = forms[static_cast<uint8_t>(ch)];
    std::memcpy(p, form.Bytes, 4);
    p += form.Size;
  }
  out.resize(size);
  return out;
}

std::string Utf16LeToUtf8(std::string_view utf16le) {
  std::string out;
  out.reserve(utf16le.size());
  // A trailing odd byte is not a whole unit and is ignored.
  const size_t units = utf16le.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<uint8_t>(utf16le[2 * i]) |
                                 (static_cast<uint8_t>(utf16le[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // A high surrogate followed by a low one joins into one character: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = U+1F600, and both units are consumed.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = DecodeUtf8(utf8, pos);
    // Characters past U+FFFF split into two surrogate units; invalid bytes arrive as U+FFFD and
    // are written as that single unit.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

char32_t AnsiUpperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;  // а..я
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;  // ѐ..џ, ё among them
  if (c == 0x0491) return 0x0490;                   // ґ
  return c;
}

char32_t AnsiLowerChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

namespace {

template <char32_t (*Map)(char32_t)>
std::string MapCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<uint8_t>(utf8[pos]);
    if (b < 0x80) {
      out += static_cast<char>(Map(b));
      ++pos;
      continue;
    }
    // After decoding an invalid byte, pos - start is exactly one, so each stray byte is copied
    // back on its own and the output keeps the input's byte length.
    const size_t start = pos;
    const char32_t c = DecodeUtf8(utf8, pos);
    if (c == kReplacement) {
      out.append(utf8.substr(start, pos - start));  // keep stray bytes as they are
    } else {
      AppendUtf8(out, Map(c));
    }
  }
  return out;
}

}  // namespace

std::string AnsiUpperCase(std::string_view utf8) {
  return MapCase<AnsiUpperChar>(utf8);
}
std::string AnsiLowerCase(std::string_view utf8) {
  return MapCase<AnsiLowerChar>(utf8);
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Lowered code points are compared, not bytes, and each invalid byte compares as U+FFFD; "Ёж"
    // against "ёж" lowers U+0401 to U+0451 and gives 0.
    const char32_t ca = AnsiLowerChar(DecodeUtf8(a, i));
    const char32_t cb = AnsiLowerChar(DecodeUtf8(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one text is a prefix of the other, the longer one sorts after.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) {
  return AnsiCompareText(a, b) == 0;
}

size_t Utf8Length(std::string_view utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) {
    DecodeUtf8(utf8, pos);
    ++n;
  }
  return n;
}

}  // namespace kvr
