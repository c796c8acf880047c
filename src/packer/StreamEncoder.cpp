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

std::unique_ptr<TStreamEncoder> MakeStreamEncoder(TCompressMethod method, TEncodedOutput& out) {
  switch (method) {
    case TCompressMethod::cmNone:
      return std::make_unique<TCopyEncoder>(out);
    case TCompressMethod::cmRLE:
      return std::make_unique<TRleEncoder>(out);
    case TCompressMethod::cmLZH:
      return std::make_unique<TLzhEncoder>(out);
    case TCompressMethod::cmLH5:
      return std::make_unique<TLh5Encoder>(out);
    case TCompressMethod::cmCustom:
      break;
  }
  return nullptr;
}

std::optional<TCompressMethod> MethodFromName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (TCompressMethod m : {TCompressMethod::cmNone, TCompressMethod::cmRLE, TCompressMethod::cmLZH,
                            TCompressMethod::cmLH5})
    if (upper == MethodId(m)) return m;
  return std::nullopt;
}

std::string MethodId(TCompressMethod method) {
  switch (method) {
    case TCompressMethod::cmNone:
      return "NON";
    case TCompressMethod::cmRLE:
      return "RLE";
    case TCompressMethod::cmLZH:
      return "LZH";
    case TCompressMethod::cmCustom:
      return "CUS";
    case TCompressMethod::cmLH5:
      return "LH5";
  }
  return "";
}

}  // namespace kvr
