// Helpers of the encoder tests: encoding to and expanding from bytes in memory.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "packages/Compress.h"
#include "packer/EncodeOutput.h"
#include "packer/StreamEncoder.h"
#include "packer/StreamPacker.h"
#include "util/Streams.h"

namespace kvr::test {

using TBytes = std::vector<uint8_t>;

// A whole compressed stream (header and data) of `content`.
inline TBytes Compress(TCodecMethod method, const TBytes& content) {
  TBytesView source(content.data(), content.size());
  TMemoryStream dest;
  CompressStream(source, dest, method);
  return dest.Bytes();
}

// The method's data alone, the content handed to the encoder in pieces of `piece` bytes.
inline TBytes EncodeRaw(TCodecMethod method, const TBytes& content, size_t piece = 0) {
  TMemoryStream dest;
  {
    TEncodedOutput out(dest);
    auto encoder = MakeStreamEncoder(method, out);
    if (piece == 0) piece = content.size() + 1;
    for (size_t i = 0; i < content.size(); i += piece)
      encoder->Write(content.data() + i, std::min(piece, content.size() - i));
    encoder->Finish();
  }
  return dest.Bytes();
}

inline TBytes Expand(const TBytes& stream) {
  TBytesView source(stream.data(), stream.size());
  TMemoryStream dest;
  TStreamCodec codec;
  codec.ExpandStream(dest, source);
  return dest.Bytes();
}

inline TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

inline TBytes Text(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

}  // namespace kvr::test
