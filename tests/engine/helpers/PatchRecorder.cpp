// A substitute patch library for the update tests: appends its arguments as one line
// "zero|old|new|data path" to kvrpatch.log beside its own file, and reports failure when a
// file kvrpatch.fail lies there.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint8_t patchdatabase(int32_t zero,
                                                                        int32_t oldBuild,
                                                                        int32_t newBuild,
                                                                        const char* dataPath) {
  const std::string folder = OwnFolder();
  if (std::FILE* log = std::fopen((folder + "kvrpatch.log").c_str(), "a")) {
    std::fprintf(log, "%d|%d|%d|%s\n", zero, oldBuild, newBuild, dataPath ? dataPath : "(null)");
    std::fclose(log);
  }
  std::FILE* fail = std::fopen((folder + "kvrpatch.fail").c_str(), "r");
  if (fail == nullptr) return 1;
  std::fclose(fail);
  return 0;
}
