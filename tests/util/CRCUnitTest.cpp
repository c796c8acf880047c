#include "util/CRCUnit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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
      const uint32_t zlibs =
          ~static_cast<uint32_t>(crc32(~start, bytes + offset, static_cast<uInt>(length)));
      ASSERT_EQ(ours, zlibs) << offset << "+" << length;
      const int32_t cut = length / 3;
      EXPECT_EQ(CalcCRC32(CalcCRC32(start, data.data() + offset, cut), data.data() + offset + cut,
                          length - cut),
                ours);
    }
  }
}

// The carry-less multiplication code (and so CalcCRC32 where it runs) against the tables:
// every length from 0 to 4096 at every alignment within 16 bytes, each from a random start.
TEST(CalcCRC32, FoldingAgreesWithTablesAtEveryLengthAndAlignment) {
  std::mt19937 rng(20);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const bool clmul = CRC32HasClmul();
  for (int offset = 0; offset < 16; ++offset) {
    for (int length = 0; length <= 4096; ++length) {
      const uint32_t start = static_cast<uint32_t>(rng());
      const uint8_t* p = data.data() + offset;
      const uint32_t tables = CalcCRC32Tables(start, p, static_cast<uint64_t>(length));
      ASSERT_EQ(CalcCRC32(start, p, length), tables) << offset << "+" << length;
      if (clmul) {
        ASSERT_EQ(CalcCRC32Clmul(start, p, static_cast<uint64_t>(length)), tables)
            << offset << "+" << length;
      }
    }
  }
}

// Long buffers run the four-register loop many times over: still zlib's value, whole or in
// pieces cut anywhere.
TEST(CalcCRC32, LongBuffersAgreeWithZlib) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data((1u << 20) + 77);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
    const uint32_t zlibs =
        ~static_cast<uint32_t>(crc32(~start, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(CalcCRC32Large(start, data.data(), data.size()), zlibs);
    EXPECT_EQ(CalcCRC32Tables(start, data.data(), data.size()), zlibs);
    if (CRC32HasClmul()) {
      EXPECT_EQ(CalcCRC32Clmul(start, data.data(), data.size()), zlibs);
    }
    uint32_t pieces = start;
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 70000);
      pieces = CalcCRC32(pieces, data.data() + at, static_cast<int32_t>(n));
      at += n;
    }
    EXPECT_EQ(pieces, zlibs);
  }
}

// All zero and all one bytes, where a wrong multiplier would still often cancel out.
TEST(CalcCRC32, UniformBuffers) {
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> data(1000, fill);
    for (const uint32_t start : {0u, 0xFFFFFFFFu}) {
      const uint32_t zlibs =
          ~static_cast<uint32_t>(crc32(~start, data.data(), static_cast<uInt>(data.size())));
      EXPECT_EQ(CalcCRC32(start, data.data(), static_cast<int32_t>(data.size())), zlibs);
    }
  }
}

}  // namespace
}  // namespace kvr
