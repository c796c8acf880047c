/*
 * Covers base64 decoding in two ways. DecodeBase64Group decodes single four-character groups and
 * reports how many bytes it wrote, with 0 for bad fill or characters. DecodeBase64Stream decodes
 * whole texts, and a large part of that is round-trips through EncodeBase64.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <random>

#include "util/Streams.h"

namespace kvr {
namespace {

std::string Decode(const std::string& text) {
  TBytesView in(text.data(), text.size());
  TMemoryStream out;
  DecodeBase64Stream(in, out);
  return out.ToString();
}

TEST(DecodeBase64Group, FillCharacters) {
  const struct {
    const char* group;
    int count;
    const char* bytes;
  } cases[] = {
      {"TWFu", 3, "Man"}, {"TWE=", 2, "Ma"}, {"TQ==", 1, "M"}, {"=AAA", 0, ""},
      {"T=AA", 0, ""},    {"TW=u", 0, ""},   {"TW*u", 0, ""},
  };
  for (const auto& c : cases) {
    // Only the first count bytes are compared, so cases that give 0 compare an empty string.
    uint8_t out[3] = {};
    EXPECT_EQ(DecodeBase64Group(c.group, out), c.count) << c.group;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(c.count)), c.bytes);
  }
}

TEST(DecodeBase64Stream, RfcVectorsAndLineBreaks) {
  // RFC 4648, section 10
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      // characters outside the alphabet are skipped wherever they stand
      {"Zm\r\n9v\r\nYmFy\r\n", "foobar"},
      {" Z m 9 v ", "foo"},
      // decoding stops at the fill; a group cut short at the end is dropped
      {"Zg==Zm9v", "f"},
      {"Zm9vYm", "foo"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Decode(text), bytes) << text;
}

TEST(DecodeBase64Stream, RoundTripsLinesOf76AcrossPortions) {
  // The fixed seed makes the random data the same on every run.
  std::mt19937 rng(7);
  // 57 bytes encode to exactly 76 characters (57 / 3 × 4), so 56, 57 and 58 sit around one full
  // line.
  for (size_t size : {0u, 1u, 2u, 56u, 57u, 58u, 1000u, 70001u}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string text = EncodeBase64(bytes);
    // Only texts longer than one line are checked for the first break at offset 76.
    if (size > 57) {
      EXPECT_EQ(text.find("\r\n"), 76u);
    }
    EXPECT_EQ(Decode(text), bytes) << size;
  }
}

}  // namespace
}  // namespace kvr
