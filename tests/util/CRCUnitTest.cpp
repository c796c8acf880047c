#include "util/CRCUnit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace kvr {
namespace {

TEST(CalcCRC32, KnownValues) {
  EXPECT_EQ(CRC32TableEntry(0), 0x00000000u);
  EXPECT_EQ(CRC32TableEntry(1), 0x77073096u);
  EXPECT_EQ(CRC32TableEntry(255), 0x2D02EF8Du);

  const struct {
    uint32_t start;
    const char* text;
    int32_t count;
    uint32_t expected;
  } cases[] = {
      {0, "abc", 3, 0xCA6598D0u},
      {0xFFFFFFFFu, "abc", 3, ~0x352441C2u},  // the standard CRC-32 once inverted by the caller
      {0xFFFFFFFFu, "123456789", 9, ~0xCBF43926u},
      {0x12345678u, "abc", 0, 0x12345678u},  // no bytes: the start value
      {0x12345678u, "abc", -5, 0x12345678u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalcCRC32(c.start, c.text, c.count), c.expected) << c.text << " " << c.start;
  // kept by callers as a signed 32-bit integer and written in decimal
  EXPECT_EQ(static_cast<int32_t>(CalcCRC32(0, "abc", 3)), -899311408);
}

// Every length and alignment around the 16-byte step agrees with zlib and with pieces.
TEST(CalcCRC32, AgreesWithZlibAndPieces) {
  std::mt19937 rng(1);
  std::string data(4096 + 64, '\0');
  for (auto& b : data) b = static_cast<char>(rng());
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  for (int offset = 0; offset < 17; ++offset) {
    for (int length : {0, 1, 7, 15, 16, 17, 31, 32, 33, 100, 4095}) {
      const uint32_t start = static_cast<uint32_t>(rng());
      const uint32_t ours = CalcCRC32(start, data.data() + offset, length);
      const uint32_t zlibs = ~static_cast<uint32_t>(
          crc32(~start, bytes + offset, static_cast<uInt>(length)));
      ASSERT_EQ(ours, zlibs) << offset << "+" << length;
      const int32_t cut = length / 3;
      EXPECT_EQ(CalcCRC32(CalcCRC32(start, data.data() + offset, cut),
                          data.data() + offset + cut, length - cut),
                ours);
    }
  }
}

}  // namespace
}  // namespace kvr
