#include "platform/Library.h"

#include <dlfcn.h>

#include <bit>

namespace kvr {

std::unique_ptr<TLibrary> TLibrary::Load(const std::string& fullPath, std::string* error) {
  // A bare name would make the loader search its paths; only the file we mean may load.
  if (fullPath.empty() || fullPath.front() != '/') {
    if (error) *error = "not a full path: " + fullPath;
    return nullptr;
  }
  dlerror();
  void* handle = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      const char* message = dlerror();
      *error = message ? message : "cannot load " + fullPath;
    }
    return nullptr;
  }
  return std::make_unique<TLibrary>(TKey{}, handle);
}

TLibrary::~TLibrary() {
  if (FHandle != nullptr) dlclose(FHandle);
}

void* TLibrary::FindSymbol(const std::string& name) const {
  return dlsym(FHandle, name.c_str());
}

TPatchDatabaseProc TLibrary::FindPatchDatabase() const {
  void* symbol = FindSymbol("patchdatabase");
  return symbol ? std::bit_cast<TPatchDatabaseProc>(symbol) : nullptr;
}

}  // namespace kvr
