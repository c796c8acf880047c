#include "packages/CompressIO.h"

#include <algorithm>
#include <thread>

namespace kvr {

const std::array<uint8_t, 64> TCodecSource::FZeros{};

TCodecSource::TCodecSource(TStream& source, int64_t count, bool scramble, int32_t key,
                           const TShowProgressEvent& progress)
    : FSource(source),
      FTotal(std::max<int64_t>(count, 0)),
      FScramble(scramble),
      FProgress(progress) {
  const auto k = static_cast<uint32_t>(key);
  for (size_t i = 0; i < 4; ++i) FKeyBytes[i] = static_cast<uint8_t>(k >> (8 * i));
}

TCodecSource::TBlock TCodecSource::NextBlock() {
  if (FPos != FEnd) {  // the rest of the current block first
    const TBlock rest{FPos, FEnd};
    FPos = FEnd = nullptr;
    return rest;
  }
  if (FStopped || FRead >= FTotal) {
    FEof = true;
    if (++FZeroBlocks > kZeroBlocksPastEnd) throw EInputExhausted{};
    return {FZeros.data(), FZeros.data() + FZeros.size()};
  }
  const auto n = static_cast<size_t>(std::min<int64_t>(FTotal - FRead, kCodecBlockSize));
  FSource.ReadBuffer(FBuffer.data(), n);
  if (FScramble) {
    // The key cycles over every compressed byte after the header, across blocks.
    for (size_t i = 0; i < n; ++i)
      FBuffer[i] ^= FKeyBytes[static_cast<size_t>(FRead + static_cast<int64_t>(i)) & 3];
  }
  FRead += static_cast<int64_t>(n);
  if (FProgress) {
    const int64_t total = FTotal;
    int64_t percent = total <= 100000 ? FRead * 100 / total : FRead / (total / 100);
    auto percentage = static_cast<int32_t>(percent);
    FProgress(percentage);
    // The caller wants the expansion to stop: this block is still decoded, nothing after it.
    if (percentage == -1) FStopped = true;
  }
  std::this_thread::yield();
  return {FBuffer.data(), FBuffer.data() + n};
}

void TCodecSink::WriteBlock(const uint8_t* data, size_t count) {
  if (count == 0) return;
  // Only the expanded content is passed on and counts in the checksum: the last match of
  // an LZ stream may reach past the expanded size, and those bytes are neither written
  // nor summed, so an accepted stream's checksum is that of the content delivered.
  size_t pass = count;
  if (FSize >= 0)
    pass =
        static_cast<size_t>(std::clamp<int64_t>(FSize - FWritten, 0, static_cast<int64_t>(count)));
  if (pass == 0) return;
  uint32_t sum = 0;
  for (size_t i = 0; i < pass; ++i) sum += data[i];
  FChecksum += sum;
  if (FLimit > 0 && FWritten + static_cast<int64_t>(pass) > FLimit) throw ECodecOutOfMemory(FLimit);
  // Other threads get the processor before a write that completes an 8192-byte block, as
  // before each full output buffer; a decoder handing on several blocks at once yields
  // once for them.
  const int64_t block = static_cast<int64_t>(kCodecBlockSize);
  if ((FWritten + static_cast<int64_t>(pass)) / block != FWritten / block)
    std::this_thread::yield();
  FDest.WriteBuffer(data, pass);
  FWritten += static_cast<int64_t>(pass);
}

void TCodecSink::Finish() {
  WriteBlock(FBuffer.data(), FLength);
  FLength = 0;
}

}  // namespace kvr
