// Encodes arbitrary content and expands it again: every method must give back exactly the
// content, whatever its bytes and however it is cut into pieces. The first byte picks the
// method and the piece size; the rest is the content, of which at most kMaxContent is used.
//
// A run costs the encoders' set-up (their parsers' tables) and then time in proportion to
// the content: under the sanitizers the LZH and LH5 coders take some 0.2-0.3 ms per KiB.
// The content is bounded at 2 KiB, which keeps the target above 2,000 runs a second and
// still makes every kind of symbol, code table and block the encoders write. What only
// longer content reaches (the LZH ring wrapping at 4 KiB, matches across the whole LH5
// dictionary of 8 KiB, the codec's 8 KiB output block, the parsers' buffers sliding, a
// second LH5 block) the encoder tests cover with inputs around those sizes, the shared
// vectors and their long generated inputs.
// fuzz-options: -max_len=2049
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packages/Compress.h"
#include "packer/EncodeOutput.h"
#include "packer/StreamEncoder.h"
#include "util/Streams.h"

namespace {
constexpr size_t kMaxContent = 2 << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const kvr::TCodecMethod kMethods[] = {kvr::TCodecMethod::cmNone, kvr::TCodecMethod::cmRLE,
                                               kvr::TCodecMethod::cmLZH, kvr::TCodecMethod::cmLH5};
  static const size_t kPieces[] = {1, 3, 100, 4096, 65536, 1 << 20};
  const uint8_t control = data[0];
  const kvr::TCodecMethod method = kMethods[control & 3];
  const size_t piece = kPieces[(control >> 2) % 6];
  const uint8_t* content = data + 1;
  const size_t length = std::min<size_t>(size - 1, kMaxContent);

  kvr::TMemoryStream stream;
  {
    kvr::TCodecHeader header;
    header.MethodId = kvr::MethodId(method);
    header.ExpandedSize = static_cast<int32_t>(length);
    header.Checksum = kvr::CompressChecksum(content, length);
    stream.WriteBuffer(kvr::MakeCompressHeader(header));
    kvr::TEncodedOutput out(stream);
    auto encoder = kvr::MakeStreamEncoder(method, out);
    for (size_t i = 0; i < length; i += piece)
      encoder->Write(content + i, std::min(piece, length - i));
    encoder->Finish();
  }
  // The decoders read at least one byte of data; an empty content is checked by its
  // stream's length alone.
  if (length == 0) {
    if (stream.Size() != static_cast<int64_t>(kvr::kCompressHeaderSize)) __builtin_trap();
    return 0;
  }
  stream.SetPosition(0);
  kvr::TMemoryStream expanded;
  kvr::TStreamCodec codec;
  try {
    codec.ExpandStream(expanded, stream);
  } catch (...) {
    __builtin_trap();
  }
  if (expanded.Bytes().size() != length ||
      std::memcmp(expanded.Bytes().data(), content, length) != 0)
    __builtin_trap();
  return 0;
}
