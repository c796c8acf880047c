#include "packer/StreamPacker.h"

#include <limits>
#include <vector>

#include "packer/EncodeOutput.h"
#include "packer/StreamEncoder.h"

namespace kvr {
namespace {

constexpr size_t kReadBlock = 65536;
constexpr int64_t kMaxContent = std::numeric_limits<int32_t>::max();

// Copies the content as it is; returns its size and checksum in `result`.
void StoreContent(TStream& source, TStream& dest, TPackResult& result) {
  std::vector<uint8_t> buffer(kReadBlock);
  for (size_t n; (n = source.Read(buffer.data(), buffer.size())) > 0;) {
    dest.WriteBuffer(buffer.data(), n);
    result.ContentSize += static_cast<int64_t>(n);
    result.Checksum = CompressChecksum(buffer.data(), n, result.Checksum);
  }
  result.StoredSize = result.ContentSize;
}

}  // namespace

TPackResult CompressStream(TStream& source, TStream& dest, TCodecMethod method) {
  TEncodedOutput out(dest);
  const std::unique_ptr<TStreamEncoder> encoder = MakeStreamEncoder(method, out);
  if (!encoder) throw EUnrecognizedCompressionMethod(MethodId(method));
  TPackResult result;
  std::vector<uint8_t> buffer(kReadBlock);
  size_t n = source.Read(buffer.data(), buffer.size());
  // A header alone would be read back as stored content, that is as the 21 header bytes
  // themselves; only no bytes at all stand for an empty content.
  if (n == 0) return result;

  const int64_t start = dest.Position();
  TCodecHeader header;
  header.MethodId = MethodId(method);
  dest.WriteBuffer(MakeCompressHeader(header));
  result.Compressed = true;
  result.Method = method;
  for (; n > 0; n = source.Read(buffer.data(), buffer.size())) {
    result.ContentSize += static_cast<int64_t>(n);
    if (result.ContentSize > kMaxContent)
      throw EWriteError("Content of more than 2 GiB cannot be a compressed stream");
    result.Checksum = CompressChecksum(buffer.data(), n, result.Checksum);
    encoder->Write(buffer.data(), n);
  }
  encoder->Finish();
  result.StoredSize = static_cast<int64_t>(kCompressHeaderSize) + out.Count();

  header.ExpandedSize = static_cast<int32_t>(result.ContentSize);
  header.Checksum = result.Checksum;
  dest.SetPosition(start);
  dest.WriteBuffer(MakeCompressHeader(header));
  dest.SetPosition(start + result.StoredSize);
  return result;
}

TPackResult PackStream(TStream& source, TStream& dest, TCodecMethod method) {
  TPackResult result;
  if (method == TCodecMethod::cmNone) {
    StoreContent(source, dest, result);
    return result;
  }
  const int64_t sourceStart = source.Position();
  const int64_t destStart = dest.Position();
  result = CompressStream(source, dest, method);
  if (result.StoredSize < result.ContentSize) return result;
  // Compression did not pay: the content goes in as it is.
  dest.SetSize(destStart);
  dest.SetPosition(destStart);
  source.SetPosition(sourceStart);
  result = TPackResult{};
  StoreContent(source, dest, result);
  return result;
}

}  // namespace kvr
