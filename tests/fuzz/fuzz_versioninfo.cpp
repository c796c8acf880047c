// Reads arbitrary bytes as a program file (PE or ELF) and looks up its version text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kvr-fuzz-version-" + std::to_string(::getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  kvr::GetFileVersionString(path);
  // the structure parser on its own, over the raw bytes
  kvr::QueryVersionString({data, size}, kvr::FileVersionSubBlock);
  ::unlink(path.c_str());
  return 0;
}
