// Opens arbitrary bytes as a container and reads every package, expanded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "packages/Compress.h"
#include "packages/ZNPPack.h"

namespace {

// A compressed block whose header claims a large content is expanded in full by design;
// decoding that much noise only costs time and memory and is the codec target's business,
// so such blocks (above the 32 KiB that the codec target expands too) are fetched but not
// expanded here.
bool ClaimsLargeContent(const kvr::TMemoryStream* stored) {
  if (stored == nullptr) return false;
  const auto& bytes = stored->Bytes();
  if (bytes.size() <= kvr::kCompressHeaderSize ||
      std::memcmp(bytes.data(), kvr::kCompressSignature.data(), kvr::kCompressSignature.size()) !=
          0)
    return false;
  uint32_t expanded = 0;
  for (size_t i = 0; i < 4; ++i) expanded |= static_cast<uint32_t>(bytes[8 + i]) << (8 * i);
  return expanded > (32u << 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kvr-fuzz-container-" + std::to_string(::getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  kvr::TZNPPackages list;
  list.LoadFromFile(path);
  for (int i = 0; i < list.Count() && i < 64; ++i) {
    kvr::TZNPPackage* p = list.Items(i);
    if (p->Compressed()) {
      p->LoadData();
      if (ClaimsLargeContent(p->Data())) continue;
    }
    p->GetStream();
  }
  ::unlink(path.c_str());
  return 0;
}
