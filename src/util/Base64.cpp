/*
 * Converts between bytes and base64 text that uses the standard alphabet with "=" as fill.
 * DecodeBase64Stream skips every character outside the alphabet and gathers the rest into
 * portions. It hands each group of four to DecodeBase64Group and stops at the first group that
 * yields fewer than three bytes. EncodeBase64 writes four characters for each three bytes and,
 * when lineLength is not zero, starts a new "\r\n" line after each lineLength characters.
 */
#include "util/Base64.h"

#include <array>

namespace kvr {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks are negative, so a single "< 0" test rejects fill and foreign characters alike where
// data is required.
constexpr int8_t kFill = -2;
constexpr int8_t kOutside = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kOutside;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['='] = kFill;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

int DecodeBase64Group(const char group[4], uint8_t out[3]) {
  int8_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = kDecode[static_cast<uint8_t>(group[i])];
  // A fill in the first two places yields no bytes at all.
  if (v[0] < 0 || v[1] < 0) return 0;
  int count = 3;
  // "AB==" gives one byte and "ABC=" two; for example "TWE=" gives 0x4D6100, of which "M" and "a"
  // count.
  if (v[3] == kFill) count = v[2] == kFill ? 1 : 2;
  if ((count == 3 && (v[2] < 0 || v[3] < 0)) || (count == 2 && v[2] < 0)) return 0;
  const uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                        (static_cast<uint32_t>(count >= 2 ? v[2] : 0) << 6) |
                        static_cast<uint32_t>(count == 3 ? v[3] : 0);
  out[0] = static_cast<uint8_t>(bits >> 16);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits);
  return count;
}

void DecodeBase64Stream(TStream& input, TStream& output) {
  // 76 is a multiple of four, so flushing a full portion never splits a group.
  constexpr size_t kPortion = 76;  // alphabet characters per portion, one line of text
  char in[4096];
  char portion[kPortion];
  size_t filled = 0;
  uint8_t decoded[kPortion / 4 * 3];
  bool ended = false;
  // Decodes every whole group of the portion; a group with a fill character ends the data.
  auto flush = [&](size_t count) {
    size_t out = 0;
    for (size_t i = 0; i + 4 <= count; i += 4) {
      const int n = DecodeBase64Group(portion + i, decoded + out);
      out += static_cast<size_t>(n);
      if (n < 3) {
        ended = true;
        break;
      }
    }
    output.WriteBuffer(decoded, out);
  };
  while (!ended) {
    const size_t n = input.Read(in, sizeof in);
    if (n == 0) break;
    for (size_t k = 0; k < n && !ended; ++k) {
      // Line breaks and other foreign characters are dropped here, while "=" is kept as a fill.
      if (kDecode[static_cast<uint8_t>(in[k])] == kOutside) continue;
      portion[filled++] = in[k];
      if (filled == kPortion) {
        flush(filled);
        filled = 0;
      }
    }
  }
  // Fewer than four trailing characters cannot form a group and are dropped.
  if (!ended && filled >= 4) flush(filled - filled % 4);
}

std::string EncodeBase64(std::string_view bytes, size_t lineLength) {
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4 + (lineLength ? bytes.size() / lineLength * 2 : 0));
  size_t column = 0;
  auto put = [&](char c) {
    // The break comes before the next character, so the text never ends with "\r\n".
    if (lineLength && column == lineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t b = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    put(kAlphabet[(b >> 18) & 63]);
    put(kAlphabet[(b >> 12) & 63]);
    put(kAlphabet[(b >> 6) & 63]);
    put(kAlphabet[b & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t b = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) b |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    put(kAlphabet[(b >> 18) & 63]);
    put(kAlphabet[(b >> 12) & 63]);
    // One leftover byte ends in "==", two leftover bytes end in a single "=".
    put(rest == 2 ? kAlphabet[(b >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

}  // namespace kvr
