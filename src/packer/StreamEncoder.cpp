/*
 * Picks the encoder of a method and maps methods to and from their three-letter ids; each encoder
 * shown writes to the given TEncodedOutput and flushes it in Finish.
 */
#include "packer/StreamEncoder.h"

#include <cctype>

#include "packer/Lh5Encoder.h"
#include "packer/LzhEncoder.h"
#include "packer/RleEncoder.h"

namespace kvr {
namespace {

// The stored method: the content itself.
class TCopyEncoder : public TStreamEncoder {
 public:
  explicit TCopyEncoder(TEncodedOutput& out) : FOut(out) {}
  void Write(const uint8_t* data, size_t count) override { FOut.Put(data, count); }
  void Finish() override { FOut.Flush(); }

 private:
  TEncodedOutput& FOut;
};

}  // namespace

std::unique_ptr<TStreamEncoder> MakeStreamEncoder(TCodecMethod method, TEncodedOutput& out) {
  switch (method) {
    case TCodecMethod::cmNone:
      return std::make_unique<TCopyEncoder>(out);
    case TCodecMethod::cmRLE:
      return std::make_unique<TRleEncoder>(out);
    case TCodecMethod::cmLZH:
      return std::make_unique<TLzhEncoder>(out);
    case TCodecMethod::cmLH5:
      return std::make_unique<TLh5Encoder>(out);
    case TCodecMethod::cmCustom:
      break;
  }
  // cmCustom, and any value outside the enumeration, gives no encoder; CompressStream turns that
  // into EUnrecognizedCompressionMethod.
  return nullptr;
}

std::optional<TCodecMethod> MethodFromName(const std::string& name) {
  std::string upper = name;
  // Passing each char through unsigned char keeps bytes above 127 valid for toupper.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the four methods with an encoder are tried, so "CUS" gives no method.
  for (TCodecMethod m :
       {TCodecMethod::cmNone, TCodecMethod::cmRLE, TCodecMethod::cmLZH, TCodecMethod::cmLH5})
    if (upper == MethodId(m)) return m;
  return std::nullopt;
}

std::string MethodId(TCodecMethod method) {
  switch (method) {
    case TCodecMethod::cmNone:
      return "NON";
    case TCodecMethod::cmRLE:
      return "RLE";
    case TCodecMethod::cmLZH:
      return "LZH";
    case TCodecMethod::cmCustom:
      return "CUS";
    case TCodecMethod::cmLH5:
      return "LH5";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

}  // namespace kvr
