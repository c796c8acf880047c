// The "LZH" method: LZHUF's LZSS (4096-byte ring, matches of 3 to 60 bytes) with its
// adaptive Huffman coding of the 314 literal and length symbols, the 6 upper bits of a
// position in LZHUF's fixed prefix code and the 6 lower bits as they are. The same data
// is the -lh1- method of LHA.
#pragma once

#include <memory>

#include "packer/StreamEncoder.h"

namespace kvr {

class TLzhEncoder : public TStreamEncoder {
 public:
  explicit TLzhEncoder(TEncodedOutput& out);
  ~TLzhEncoder() override;
  void Write(const uint8_t* data, size_t count) override;
  void Finish() override;

  struct TState;

 private:
  std::unique_ptr<TState> FState;
};

}  // namespace kvr
