// Opens arbitrary bytes as a container and reads every package, expanded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "packages/ZNPPack.h"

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
    list.Items(i)->GetStream();
  }
  ::unlink(path.c_str());
  return 0;
}
