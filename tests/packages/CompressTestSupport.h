// Helpers of the codec tests: the shared LZH/LH5 vectors, headers and a bit writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packages/Compress.h"
#include "util/Streams.h"

namespace kvr::test {

using TBytes = std::vector<uint8_t>;

inline std::string CodecDataDir() {
  return std::string(KVR_TESTDATA_DIR) + "/codec/";
}

inline TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return TBytes((std::istreambuf_iterator<char>(in)), {});
}

// One line of the vectors' manifest.
struct TCodecVector {
  std::string file;    // the raw stream
  std::string method;  // "LZH" or "LH5"
  int32_t expandedSize = 0;
  uint32_t sum32 = 0;
  std::string OutFile() const {
    const auto dot = file.find('.');
    return file.substr(0, dot) + ".out";
  }
};

inline std::vector<TCodecVector> CodecVectors() {
  std::ifstream in(CodecDataDir() + "manifest.tsv");
  std::vector<TCodecVector> vectors;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    TCodecVector v;
    std::string size, sum;
    std::getline(fields, v.file, '\t');
    std::getline(fields, v.method, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sum, '\t');
    v.expandedSize = static_cast<int32_t>(std::stol(size));
    v.sum32 = static_cast<uint32_t>(std::stoul(sum));
    vectors.push_back(v);
  }
  return vectors;
}

// A whole compressed stream: header, then data.
inline TBytes MakeStream(const TCodecHeader& header, const TBytes& data) {
  const auto raw = MakeCompressHeader(header);
  TBytes stream(raw.begin(), raw.end());
  stream.insert(stream.end(), data.begin(), data.end());
  return stream;
}

inline TBytes MakeStream(const std::string& method, int32_t expandedSize, uint32_t checksum,
                         const TBytes& data) {
  TCodecHeader header;
  header.MethodId = method;
  header.ExpandedSize = expandedSize;
  header.Checksum = checksum;
  return MakeStream(header, data);
}

// Expands `stream` with `codec` into a fresh memory stream and returns its bytes.
inline TBytes ExpandBytes(TStreamCodec& codec, const TBytes& stream) {
  TBytesView source(stream);
  TMemoryStream dest;
  codec.ExpandStream(dest, source);
  return dest.TakeBytes();
}

inline TBytes ExpandBytes(const TBytes& stream) {
  TStreamCodec codec;
  return ExpandBytes(codec, stream);
}

// Writes bits most significant first, as the LZ decoders read them.
class TBitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      FAcc = static_cast<uint8_t>((FAcc << 1) | ((value >> i) & 1));
      if (++FCount == 8) {
        FBytes.push_back(FAcc);
        FAcc = 0;
        FCount = 0;
      }
    }
  }
  // The bytes so far, the last one padded with zero bits.
  TBytes Bytes() const {
    TBytes b = FBytes;
    if (FCount != 0) b.push_back(static_cast<uint8_t>(FAcc << (8 - FCount)));
    return b;
  }

 private:
  TBytes FBytes;
  uint8_t FAcc = 0;
  int FCount = 0;
};

}  // namespace kvr::test
