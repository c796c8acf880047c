// The compressed stream of a package: a 21-byte header naming the method, the expanded size,
// an additive checksum and an optional key lock, followed by the data in that method.
// TStreamCodec only expands; nothing in the setup ever compresses.
//
// Every failure of an expansion is raised as one of the exception classes below (all derived
// from ECompressError) with its fixed English message; stream errors of the source or the
// destination (EStreamError and its kin) pass through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "util/Streams.h"

namespace kvr {

class ECompressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The header's archive type marks a multi-file archive, which this codec cannot expand.
class EInvalidHeaderArchiveType : public ECompressError {
 public:
  EInvalidHeaderArchiveType();
};

// The header names a method that is neither built in nor accepted by OnRecognize.
class EUnrecognizedCompressionMethod : public ECompressError {
 public:
  explicit EUnrecognizedCompressionMethod(const std::string& methodId);
};

// A locked stream without the key, or with a key that does not fit it.
class EInvalidKey : public ECompressError {
 public:
  EInvalidKey();
};

// The sum of the expanded bytes differs from the header's checksum.
class EBadChecksum : public ECompressError {
 public:
  EBadChecksum();
};

// Huffman code lengths of an LH5 block that do not form a complete code.
class ELZHBadDecodeTable : public ECompressError {
 public:
  ELZHBadDecodeTable();
};

// The memory for the expanded content could not be had (a huge ExpandedSize, for instance).
class ECodecOutOfMemory : public ECompressError {
 public:
  explicit ECodecOutOfMemory(int64_t bytes);
};

enum class TCodecMethod : uint8_t {
  cmNone = 0,    // "NON": stored
  cmRLE = 1,     // "RLE": run-length coding
  cmLZH = 2,     // "LZH": LZSS with adaptive Huffman coding
  cmCustom = 3,  // "CUS": left to OnExpand
  cmLH5 = 4,     // "LH5": LZ77 with static Huffman codes in blocks
};

constexpr size_t kCompressHeaderSize = 21;
constexpr std::array<uint8_t, 5> kCompressSignature = {0x53, 0x50, 0x49, 0x53, 0x1A};

// The header fields, as stored (little-endian, byte-packed).
struct TCodecHeader {
  std::string MethodId;  // three letters
  int32_t ExpandedSize = 0;
  uint8_t ArchiveType = 0;
  uint32_t Checksum = 0;
  int32_t LockMode = 0;
};

// The 21 header bytes for `header`; MethodId is cut or padded with blanks to three letters.
// The setup never writes streams; tests and the maker's tool do.
std::array<uint8_t, kCompressHeaderSize> MakeCompressHeader(const TCodecHeader& header);

// The additive checksum of the header: every byte taken as 0..255, summed modulo 2^32.
uint32_t CompressChecksum(const void* data, size_t count, uint32_t start = 0);

// Called after each block of compressed input with the share read so far; setting the
// percentage to -1 ends the input after that block.
using TShowProgressEvent = std::function<void(int32_t& percentageDone)>;
// Asked about a method id that is not built in; setting `recognized` makes it "CUS".
using TRecognizeEvent = std::function<void(const std::string& compressId, bool& recognized)>;
// Expands a "CUS" stream: destination, source (at the first data byte), bytes of compressed
// data, ExpandedSize, the method id and the checksum to return (0 on entry).
using TExpandEvent =
    std::function<void(TStream& dest, TStream& source, int64_t sourceSize, int32_t destSize,
                       const std::string& compressId, uint32_t& checksum)>;

class TStreamCodec {
 public:
  // The key of locked streams; 0 means none.
  int32_t Key = 0;
  // When above 0, the most bytes one expansion may write: a stream that would write more
  // (its header claims more, or its data yields more) raises ECodecOutOfMemory before the
  // destination takes them. A memory destination is bounded by this, never by the
  // header's word.
  int64_t OutputLimit = 0;
  TShowProgressEvent OnShowProgress;
  TRecognizeEvent OnRecognize;
  TExpandEvent OnExpand;

  // Expands `source` from its position to its end into `dest` at dest's position. A source
  // that does not start with a header (or is 21 bytes or shorter) is copied unchanged.
  // All buffers and decoder tables belong to this one call, so separate codecs may expand
  // at the same time on different threads.
  void ExpandStream(TStream& dest, TStream& source);

 private:
  TCodecMethod LookUpMethod(const std::string& methodId) const;
  void Expand(TStream& dest, TStream& source, const TCodecHeader& header, TCodecMethod method,
              uint32_t expectedChecksum, int64_t remaining);
};

}  // namespace kvr
