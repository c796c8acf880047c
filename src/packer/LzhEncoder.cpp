#include "packer/LzhEncoder.h"

#include <array>
#include <cstring>

#include "packer/LzParser.h"

namespace kvr {
namespace {

constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kMaxMatch = 60;
constexpr uint32_t kThreshold = 2;
constexpr uint32_t kNChar = 256 - kThreshold + kMaxMatch;  // 314
constexpr uint32_t kT = kNChar * 2 - 1;                    // 627 nodes
constexpr uint32_t kR = kT - 1;                            // the root
constexpr uint32_t kMaxFreq = 0x8000;

// The prefix code of the upper 6 position bits: code length and the code, by value.
struct TPositionCode {
  std::array<uint8_t, 64> length{};
  std::array<uint8_t, 64> code{};
  constexpr TPositionCode() {
    // values per code length from 3 bits on; codes are consecutive, shorter ones first
    const int counts[] = {1, 3, 8, 12, 24, 16};
    int value = 0;
    uint32_t next = 0;  // the next code, left-aligned in 8 bits
    for (int k = 0; k < 6; ++k) {
      const int bits = 3 + k;
      for (int i = 0; i < counts[k]; ++i, ++value) {
        length[static_cast<size_t>(value)] = static_cast<uint8_t>(bits);
        code[static_cast<size_t>(value)] = static_cast<uint8_t>(next >> (8 - bits));
        next += 1u << (8 - bits);
      }
    }
  }
};
constexpr TPositionCode kPositionCode;

}  // namespace

// The tree is LZHUF's, kept exactly as the decoder keeps it: both sides must update it
// the same way after every symbol.
struct TLzhEncoder::TState {
  explicit TState(TEncodedOutput& out) : Bits(out), Parser(*this, kEffort) {
    for (uint32_t i = 0; i < kNChar; ++i) {
      Freq[i] = 1;
      Son[i] = static_cast<uint16_t>(i + kT);
      Parent[i + kT] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0, j = kNChar; j <= kR; i += 2, ++j) {
      Freq[j] = static_cast<uint16_t>(Freq[i] + Freq[i + 1]);
      Son[j] = static_cast<uint16_t>(i);
      Parent[i] = Parent[i + 1] = static_cast<uint16_t>(j);
    }
    Freq[kT] = 0xFFFF;
    Parent[kR] = 0;
  }

  void Literal(uint8_t c) { EncodeChar(c); }
  void Match(uint32_t length, uint32_t distance) {
    EncodeChar(255 - kThreshold + length);
    const uint32_t p = distance - 1;  // 0..4095
    const uint32_t upper = p >> 6;
    Bits.Put(kPositionCode.length[upper], kPositionCode.code[upper]);
    Bits.Put(6, p & 0x3F);
  }

  // The path from the root to the symbol's leaf, then the tree update.
  void EncodeChar(uint32_t c) {
    uint64_t code = 0;
    int length = 0;
    uint32_t k = Parent[c + kT];
    do {
      code = (code >> 1) | (static_cast<uint64_t>(k & 1) << 63);
      ++length;
      k = Parent[k];
    } while (k != kR);
    Bits.PutTop(length, code);
    Update(c);
  }

  void Update(uint32_t c) {
    if (Freq[kR] == kMaxFreq) Rebuild();
    c = Parent[c + kT];
    do {
      const uint32_t k = ++Freq[c];
      uint32_t l = c + 1;
      if (k > Freq[l]) {
        while (k > Freq[++l]) {
        }
        --l;
        Freq[c] = Freq[l];
        Freq[l] = static_cast<uint16_t>(k);

        const uint32_t i = Son[c];
        Parent[i] = static_cast<uint16_t>(l);
        if (i < kT) Parent[i + 1] = static_cast<uint16_t>(l);

        const uint32_t j = Son[l];
        Son[l] = static_cast<uint16_t>(i);
        Parent[j] = static_cast<uint16_t>(c);
        if (j < kT) Parent[j + 1] = static_cast<uint16_t>(c);
        Son[c] = static_cast<uint16_t>(j);

        c = l;
      }
      c = Parent[c];
    } while (c != 0);
  }

  // Halves the leaf frequencies (rounding up) and builds the tree anew from the leaves.
  void Rebuild() {
    uint32_t j = 0;
    for (uint32_t i = 0; i < kT; ++i) {
      if (Son[i] >= kT) {
        Freq[j] = static_cast<uint16_t>((Freq[i] + 1) / 2);
        Son[j] = Son[i];
        ++j;
      }
    }
    for (uint32_t i = 0, n = kNChar; n < kT; i += 2, ++n) {
      const uint32_t f = static_cast<uint32_t>(Freq[i]) + Freq[i + 1];
      Freq[n] = static_cast<uint16_t>(f);
      uint32_t k = n - 1;
      while (f < Freq[k]) --k;
      ++k;
      std::memmove(&Freq[k + 1], &Freq[k], (n - k) * sizeof(Freq[0]));
      Freq[k] = static_cast<uint16_t>(f);
      std::memmove(&Son[k + 1], &Son[k], (n - k) * sizeof(Son[0]));
      Son[k] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0; i < kT; ++i) {
      const uint32_t k = Son[i];
      if (k >= kT) {
        Parent[k] = static_cast<uint16_t>(i);
      } else {
        Parent[k] = Parent[k + 1] = static_cast<uint16_t>(i);
      }
    }
  }

  // Matches of at most 60 bytes are cheap to find; a deep search pays for the adaptive
  // code's sharper statistics.
  static constexpr TLzEffort kEffort{256, 16, 60, 60, 2048};

  std::array<uint16_t, kT + 1> Freq{};
  std::array<uint16_t, kT> Son{};
  std::array<uint16_t, kT + kNChar> Parent{};
  TBitWriter Bits;
  TLzParser<kRingSize, kRingSize, kMaxMatch, TState> Parser;
};

TLzhEncoder::TLzhEncoder(TEncodedOutput& out) : FState(std::make_unique<TState>(out)) {}
TLzhEncoder::~TLzhEncoder() = default;

void TLzhEncoder::Write(const uint8_t* data, size_t count) {
  FState->Parser.Write(data, count);
}

void TLzhEncoder::Finish() {
  FState->Parser.Finish();
  FState->Bits.Flush();
}

}  // namespace kvr
