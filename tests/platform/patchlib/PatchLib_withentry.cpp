// A substitute patch library: records its arguments and succeeds when the new build is
// not older than the old one.
#include <cstdint>
#include <cstdio>

namespace {
char lastCall[512];
}

extern "C" __attribute__((visibility("default"))) uint8_t patchdatabase(int32_t zero,
                                                                        int32_t oldBuild,
                                                                        int32_t newBuild,
                                                                        const char* dataPath) {
  std::snprintf(lastCall, sizeof lastCall, "%d|%d|%d|%s", zero, oldBuild, newBuild,
                dataPath ? dataPath : "(null)");
  return newBuild >= oldBuild ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) const char* patch_last_call() {
  return lastCall;
}
