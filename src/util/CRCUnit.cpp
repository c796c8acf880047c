#include "util/CRCUnit.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVR_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace kvr {
namespace {

// Sixteen tables for slicing by 16: kTables[0] is the classic byte table; kTables[k][i] is
// the remainder of byte i followed by k zero bytes, so sixteen bytes fold in one step.
using TCrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr TCrcTables MakeTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr TCrcTables kTables = MakeTables();

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

#ifdef KVR_CRC_CLMUL

// Folding with carry-less multiplication.
//
// A 128-bit register loaded from 16 message bytes holds a polynomial whose highest term is
// the lowest bit of the first byte: bit m stands for x^(127 - m) (the reflected order of
// this CRC). Message bits may be replaced by anything congruent to them modulo P, the
// generator, without changing the CRC, as long as what follows stays in place. So a
// register X that is D bits ahead of the data Y it is combined with becomes
//   X * x^D + Y = Xh * x^(64 + D) + Xl * x^D + Y  (mod P),
// where Xh (bits 0..63) and Xl (bits 64..127) are its halves, and each product of a 64-bit
// half with a 32-bit remainder x^E mod P fits in 128 bits again. A carry-less product of two
// values in reflected order comes out one place short (bit j + k stands for x^(126 - j - k)),
// so each multiplier is x^(E - 1) mod P. The remainders are worked out here from P itself.

constexpr uint64_t kPoly = 0x104C11DB7ull;  // P in the plain order, x^32 included

constexpr uint64_t XPowModP(int e) {
  uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kPoly;
  }
  return r;
}

constexpr uint64_t Reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i)
    if ((v >> i) & 1) r |= uint64_t{1} << (63 - i);
  return r;
}

// The multiplier that moves a 64-bit half E bits on, in the reflected order of a half.
constexpr uint64_t Multiplier(int e) {
  return Reflect64(XPowModP(e - 1));
}

// Four registers advance 512 bits a step; one register advances 128 bits.
constexpr uint64_t kFold512Low = Multiplier(512 + 64), kFold512High = Multiplier(512);
constexpr uint64_t kFold128Low = Multiplier(128 + 64), kFold128High = Multiplier(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i y, __m128i k) {
  const __m128i a = _mm_clmulepi64_si128(x, k, 0x00);  // Xh * multiplier for 64 + D
  const __m128i b = _mm_clmulepi64_si128(x, k, 0x11);  // Xl * multiplier for D
  return _mm_xor_si128(_mm_xor_si128(a, b), y);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) uint32_t ClmulFold(uint32_t start, const uint8_t* p,
                                                          uint64_t count) {
  // The start value enters as the first 32 message bits: start * x^(8n - 32) + M has the
  // CRC from 0 that M has from start.
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(start)));
  __m128i x1 = Load128(p + 16);
  __m128i x2 = Load128(p + 32);
  __m128i x3 = Load128(p + 48);
  p += 64;
  count -= 64;
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (count >= 64) {
    x0 = Fold(x0, Load128(p), k512);
    x1 = Fold(x1, Load128(p + 16), k512);
    x2 = Fold(x2, Load128(p + 32), k512);
    x3 = Fold(x3, Load128(p + 48), k512);
    p += 64;
    count -= 64;
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = Fold(x0, x1, k128);
  x = Fold(x, x2, k128);
  x = Fold(x, x3, k128);
  while (count >= 16) {
    x = Fold(x, Load128(p), k128);
    p += 16;
    count -= 16;
  }
  // The last register is 16 message bytes like any others: the tables finish it from 0,
  // then go on over the bytes left.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  const uint32_t crc = CalcCRC32Tables(0, last, 16);
  return CalcCRC32Tables(crc, p, count);
}

bool DetectClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

#endif  // KVR_CRC_CLMUL

// Below this many bytes the tables are as quick as setting up the registers.
constexpr uint64_t kClmulMinimum = 64;

}  // namespace

uint32_t CRC32TableEntry(uint8_t i) {
  return kTables[0][i];
}

uint32_t CalcCRC32Tables(uint32_t start, const void* data, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = start;
  const auto& t = kTables;
  while (count >= 16) {
    const uint32_t a = Load32(p) ^ crc;
    const uint32_t b = Load32(p + 4);
    const uint32_t c = Load32(p + 8);
    const uint32_t d = Load32(p + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    count -= 16;
  }
  while (count-- > 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool CRC32HasClmul() {
#ifdef KVR_CRC_CLMUL
  static const bool has = DetectClmul();
  return has;
#else
  return false;
#endif
}

uint32_t CalcCRC32Clmul(uint32_t start, const void* data, uint64_t count) {
#ifdef KVR_CRC_CLMUL
  if (count >= kClmulMinimum) return ClmulFold(start, static_cast<const uint8_t*>(data), count);
#endif
  return CalcCRC32Tables(start, data, count);
}

uint32_t CalcCRC32Large(uint32_t start, const void* data, uint64_t count) {
  if (count >= kClmulMinimum && CRC32HasClmul()) return CalcCRC32Clmul(start, data, count);
  return CalcCRC32Tables(start, data, count);
}

uint32_t CalcCRC32(uint32_t start, const void* data, int32_t count) {
  if (count <= 0) return start;
  return CalcCRC32Large(start, data, static_cast<uint64_t>(count));
}

}  // namespace kvr
