// Expands arbitrary bytes as a compressed stream. Besides running clean under the
// sanitizers, an accepted LZH or LH5 stream must have produced its ExpandedSize (plus at
// most the rest of one match) and, unlocked, bytes that sum to the header's checksum.
//
// The time of a run is the time of writing the output, so the output is bounded: an LZ
// stream that claims more than kMaxExpanded is not expanded at all (it could not be checked
// in full), and every destination refuses more than kMaxExpanded plus one match. That is
// four dictionaries of LH5 and eight of LZH, so matches reaching back across the
// dictionary's wrap are still made.
#include <cstdint>
#include <cstring>

#include "packages/Compress.h"
#include "util/Streams.h"

namespace {

constexpr size_t kMaxExpanded = 32 << 10;
constexpr size_t kLimit = kMaxExpanded + 256;  // and the rest of one match

// Keeps the sum and count of what it is given, and refuses more than kLimit, so that a
// tiny stream whose output has no bound (RLE, a negative ExpandedSize) ends quickly.
class TCappedSink : public kvr::TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    if (FSize + count > kLimit) throw kvr::EWriteError("fuzz sink full");
    FSum = kvr::CompressChecksum(buffer, count, FSum);
    FSize += count;
    return count;
  }
  int64_t Seek(int64_t, kvr::TSeekOrigin) override { return static_cast<int64_t>(FSize); }
  uint32_t Sum() const { return FSum; }
  size_t Written() const { return FSize; }

 private:
  size_t FSize = 0;
  uint32_t FSum = 0;
};

// A memory destination (which the codec sizes ahead) that refuses more than kLimit.
class TCappedMemory : public kvr::TMemoryStream {
 public:
  size_t Write(const void* buffer, size_t count) override {
    if (Bytes().size() + count > kLimit) throw kvr::EWriteError("fuzz memory full");
    return TMemoryStream::Write(buffer, count);
  }
};

int32_t Int32At(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);  // little-endian host
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool hasHeader =
      size > kvr::kCompressHeaderSize && std::memcmp(data, kvr::kCompressSignature.data(), 5) == 0;
  const std::string method =
      hasHeader ? std::string(reinterpret_cast<const char*>(data + 5), 3) : "";
  const int32_t expandedSize = hasHeader ? Int32At(data + 8) : 0;
  const uint32_t checksum = hasHeader ? static_cast<uint32_t>(Int32At(data + 13)) : 0;
  const int32_t lockMode = hasHeader ? Int32At(data + 17) : 0;

  const bool lz = method == "LZH" || method == "LH5";
  if (lz && expandedSize > static_cast<int32_t>(kMaxExpanded)) return 0;

  kvr::TStreamCodec codec;
  if (size % 2 == 0) codec.Key = 0x2A5F13C7;  // some inputs try a key on locked streams
  kvr::TBytesView source(data, size);
  TCappedMemory memory;
  TCappedSink capped;
  // Sizes within the bound go to memory, where the destination is sized ahead.
  const bool toMemory = expandedSize >= 0 && expandedSize <= static_cast<int32_t>(kMaxExpanded);
  kvr::TStream& dest = toMemory ? static_cast<kvr::TStream&>(memory) : capped;
  try {
    codec.ExpandStream(dest, source);
  } catch (const kvr::ECompressError&) {
    return 0;
  } catch (const kvr::EStreamError&) {
    return 0;
  }
  if (!hasHeader) {
    if (memory.Bytes() != std::vector<uint8_t>(data, data + size)) __builtin_trap();
    return 0;
  }
  const size_t written = toMemory ? memory.Bytes().size() : capped.Written();
  const uint32_t sum =
      toMemory ? kvr::CompressChecksum(memory.Bytes().data(), written) : capped.Sum();
  if (lz) {
    const size_t longestMatch = method == "LZH" ? 60 : 256;
    const size_t want = expandedSize > 0 ? static_cast<size_t>(expandedSize) : 0;
    if (written < want || written >= want + longestMatch) __builtin_trap();
  }
  if (method == "LZH" || method == "LH5" || method == "RLE") {
    if (lockMode <= 0 && sum != checksum) __builtin_trap();
  }
  return 0;
}
