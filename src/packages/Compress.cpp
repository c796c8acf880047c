#include "packages/Compress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "packages/CompressIO.h"
#include "packages/Lh5Decoder.h"
#include "packages/LzhDecoder.h"
#include "packages/RleDecoder.h"

namespace kvr {

EInvalidHeaderArchiveType::EInvalidHeaderArchiveType()
    : ECompressError("Expand can't handle caMulti archive type in compressed header") {}

EUnrecognizedCompressionMethod::EUnrecognizedCompressionMethod(const std::string& methodId)
    : ECompressError("Unrecognized compression method: \"" + methodId + "\" in header") {}

EInvalidKey::EInvalidKey() : ECompressError("File locked -- valid key required") {}

EBadChecksum::EBadChecksum()
    : ECompressError("Bad checksum during expansion -- data may be invalid") {}

ELZHBadDecodeTable::ELZHBadDecodeTable() : ECompressError("Bad decode table in archive!") {}

ECodecOutOfMemory::ECodecOutOfMemory(int64_t bytes)
    : ECompressError("Not enough memory to expand the stream to " + std::to_string(bytes) +
                     " bytes") {}

namespace {

const char* const kMethodIds[] = {"NON", "RLE", "LZH", "CUS", "LH5"};

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void WriteInt32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TCodecHeader ParseHeader(const uint8_t* raw) {
  TCodecHeader h;
  h.MethodId.assign(reinterpret_cast<const char*>(raw + 5), 3);
  h.ExpandedSize = ReadInt32(raw + 8);
  h.ArchiveType = raw[12];
  h.Checksum = static_cast<uint32_t>(ReadInt32(raw + 13));
  h.LockMode = ReadInt32(raw + 17);
  return h;
}

// Room a memory destination gets ahead of the writes. The header's ExpandedSize is only a
// claim: what is reserved must be backed by the data (stored content) or be small, and
// the rest grows with the bytes really produced.
constexpr int64_t kReserveAhead = 1 << 20;

int64_t RoomAhead(TCodecMethod method, int32_t expandedSize, int64_t remaining) {
  switch (method) {
    case TCodecMethod::cmNone:
      return remaining;
    case TCodecMethod::cmRLE:  // at most 254 bytes out of every 2 bytes in
      return std::clamp<int64_t>(std::min<int64_t>(expandedSize, remaining * 127), 0,
                                 kReserveAhead);
    default:
      return std::clamp<int64_t>(expandedSize, 0, kReserveAhead);
  }
}

}  // namespace

std::array<uint8_t, kCompressHeaderSize> MakeCompressHeader(const TCodecHeader& header) {
  std::array<uint8_t, kCompressHeaderSize> raw{};
  std::copy(kCompressSignature.begin(), kCompressSignature.end(), raw.begin());
  for (size_t i = 0; i < 3; ++i)
    raw[5 + i] = i < header.MethodId.size() ? static_cast<uint8_t>(header.MethodId[i]) : ' ';
  WriteInt32(raw.data() + 8, static_cast<uint32_t>(header.ExpandedSize));
  raw[12] = header.ArchiveType;
  WriteInt32(raw.data() + 13, header.Checksum);
  WriteInt32(raw.data() + 17, static_cast<uint32_t>(header.LockMode));
  return raw;
}

uint32_t CompressChecksum(const void* data, size_t count, uint32_t start) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) start += p[i];
  return start;
}

TCodecMethod TStreamCodec::LookUpMethod(const std::string& methodId) const {
  for (size_t i = 0; i < std::size(kMethodIds); ++i)
    if (methodId == kMethodIds[i]) return static_cast<TCodecMethod>(i);
  bool recognized = false;
  if (OnRecognize) OnRecognize(methodId, recognized);
  if (recognized) return TCodecMethod::cmCustom;
  throw EUnrecognizedCompressionMethod(methodId);
}

void TStreamCodec::ExpandStream(TStream& dest, TStream& source) {
  const int64_t start = source.Position();
  int64_t remaining = source.Size() - start;
  TCodecHeader header;
  TCodecMethod method = TCodecMethod::cmNone;
  uint32_t expectedChecksum = 0;

  if (remaining > static_cast<int64_t>(kCompressHeaderSize)) {
    uint8_t raw[kCompressHeaderSize];
    source.ReadBuffer(raw, sizeof raw);
    if (std::equal(kCompressSignature.begin(), kCompressSignature.end(), raw)) {
      header = ParseHeader(raw);
      if (header.ArchiveType != 0) throw EInvalidHeaderArchiveType();
      method = LookUpMethod(header.MethodId);
      expectedChecksum = header.Checksum;
      remaining -= static_cast<int64_t>(kCompressHeaderSize);
      // A claim beyond the limit fails before anything is decoded or reserved.
      if (OutputLimit > 0 && (method == TCodecMethod::cmLZH || method == TCodecMethod::cmLH5) &&
          header.ExpandedSize > OutputLimit)
        throw ECodecOutOfMemory(header.ExpandedSize);
      if (auto* memory = dynamic_cast<TMemoryStream*>(&dest)) {
        int64_t room = RoomAhead(method, header.ExpandedSize, remaining);
        if (OutputLimit > 0) room = std::min(room, OutputLimit);
        room += memory->Position();
        try {
          if (room > memory->Size()) memory->Reserve(static_cast<size_t>(room));
        } catch (const std::bad_alloc&) {
          throw ECodecOutOfMemory(room);
        } catch (const std::length_error&) {
          throw ECodecOutOfMemory(room);
        }
      }
    } else {
      // No header: everything from the start is stored content.
      source.SetPosition(start);
      header = TCodecHeader{};
    }
  }
  try {
    Expand(dest, source, header, method, expectedChecksum, remaining);
  } catch (const std::bad_alloc&) {
    throw ECodecOutOfMemory(header.ExpandedSize);
  } catch (const std::length_error&) {
    throw ECodecOutOfMemory(header.ExpandedSize);
  }
}

void TStreamCodec::Expand(TStream& dest, TStream& source, const TCodecHeader& header,
                          TCodecMethod method, uint32_t expectedChecksum, int64_t remaining) {
  const bool locked = header.LockMode > 0;
  if (method != TCodecMethod::cmNone && locked && Key == 0) throw EInvalidKey();

  uint32_t checksum = 0;
  switch (method) {
    case TCodecMethod::cmNone:
      // Stored content is copied as it is and never checksummed.
      if (OutputLimit > 0 && remaining > OutputLimit) throw ECodecOutOfMemory(remaining);
      if (remaining > 0) dest.CopyFrom(source, remaining);
      return;
    case TCodecMethod::cmRLE:
    case TCodecMethod::cmLZH:
    case TCodecMethod::cmLH5: {
      const bool scramble = header.LockMode == 2 && Key != 0;
      // Each expansion has its own buffers and tables, freed on every way out.
      auto input = std::make_unique<TCodecSource>(source, remaining, scramble, Key, OnShowProgress);
      // The LZ methods produce ExpandedSize bytes; run-length data ends with its input.
      const int64_t size =
          method == TCodecMethod::cmRLE ? -1 : std::max<int32_t>(header.ExpandedSize, 0);
      auto output = std::make_unique<TCodecSink>(dest, size, OutputLimit);
      try {
        if (method == TCodecMethod::cmRLE)
          ExpandRle(*input, *output);
        else if (method == TCodecMethod::cmLZH)
          ExpandLzh(*input, *output, header.ExpandedSize);
        else
          ExpandLh5(*input, *output, header.ExpandedSize);
      } catch (const ELZHBadDecodeTable&) {
        // With a lock, a bad table is what a wrong key looks like.
        if (locked) throw EInvalidKey();
        throw;
      } catch (const TCodecSource::EInputExhausted&) {
        // Decoding went on far past the end of the data: what the checksum test would
        // say at the end, said before the claimed size is written out of nothing.
        if (locked) throw EInvalidKey();
        throw EBadChecksum();
      }
      output->Finish();
      checksum = output->Checksum();
      break;
    }
    case TCodecMethod::cmCustom:
      if (OnExpand)
        OnExpand(dest, source, remaining, header.ExpandedSize, header.MethodId, checksum);
      break;
  }

  if (checksum != expectedChecksum) {
    if (locked) {
      if (static_cast<uint32_t>(Key) + checksum != expectedChecksum) throw EInvalidKey();
    } else {
      throw EBadChecksum();
    }
  }
}

}  // namespace kvr
