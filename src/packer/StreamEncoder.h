// The encoders of the compressed stream's methods. Each takes the content in pieces of any
// size and writes the method's data (without the stream header) to a TEncodedOutput; its
// memory is fixed, whatever the length of the content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "packages/Compress.h"
#include "packer/EncodeOutput.h"

namespace kvr {

class TStreamEncoder {
 public:
  virtual ~TStreamEncoder() = default;
  virtual void Write(const uint8_t* data, size_t count) = 0;
  // Ends the data: everything still held is encoded and handed to the output (flushed).
  virtual void Finish() = 0;
};

// The encoder of `method` writing to `out`; "NON" copies the content. None for "CUS",
// which has no encoder of its own.
std::unique_ptr<TStreamEncoder> MakeStreamEncoder(TCodecMethod method, TEncodedOutput& out);

// The method of a name as the maker writes it ("non", "rle", "lzh", "lh5", in any case);
// none for any other text.
std::optional<TCodecMethod> MethodFromName(const std::string& name);
// The header's three letters of a method ("NON", "RLE", "LZH", "LH5", "CUS").
std::string MethodId(TCodecMethod method);

}  // namespace kvr
