// Loading a shared library by its full path, and the patch library's entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// File name of the database patch library that an update may bring.
inline constexpr std::string_view PatchLibraryName = "kvrpatch.so";

// patchdatabase(0, OldBuild, NewBuild, DataPath): non-zero for success. The data path is
// UTF-8, the file-name encoding of this platform.
using TPatchDatabaseProc = uint8_t (*)(int32_t, int32_t, int32_t, const char*);

class TLibrary {
 public:
  // Loads the library at `fullPath` (which must be absolute: no search path is used) with
  // RTLD_NOW | RTLD_LOCAL. None on failure, with the loader's message in `error`.
  static std::unique_ptr<TLibrary> Load(const std::string& fullPath, std::string* error = nullptr);
  // Unloads it.
  ~TLibrary();
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  // The address of an exported symbol, or nullptr.
  void* FindSymbol(const std::string& name) const;
  // The "patchdatabase" entry point, or nullptr when the library has none.
  TPatchDatabaseProc FindPatchDatabase() const;

 private:
  struct TKey {
    explicit TKey() = default;
  };

 public:
  TLibrary(TKey, void* handle) : FHandle(handle) {}

 private:
  void* FHandle;
};

}  // namespace kvr
