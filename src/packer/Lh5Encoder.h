// The "LH5" method, that is -lh5- of LHA: LZ77 over an 8 KiB dictionary with matches of 3
// to 256 bytes; the symbols are collected in blocks, and each block is sent with its own
// Huffman codes (code lengths at most 16, themselves coded as -lh5- prescribes) followed
// by its symbols.
#pragma once

#include <memory>

#include "packer/StreamEncoder.h"

namespace kvr {

class TLh5Encoder : public TStreamEncoder {
 public:
  explicit TLh5Encoder(TEncodedOutput& out);
  ~TLh5Encoder() override;
  void Write(const uint8_t* data, size_t count) override;
  void Finish() override;

  struct TState;

 private:
  std::unique_ptr<TState> FState;
};

// Huffman code lengths of at most `maxLength` bits for `n` symbols of the given
// frequencies (0: unused). Returns how many symbols are used; with fewer than two, every
// length stays 0 (a block of one symbol sends it without a code).
int MakeCodeLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths);

}  // namespace kvr
