// Loading a library by its full path and calling the patch entry point.
#include <dlfcn.h>

#include "PlatformTestSupport.h"
#include "platform/Library.h"

namespace kvr {
namespace {

bool StillLoaded(const char* path) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, without loading it. The
  // dlclose drops the reference this probe took, so the probe itself never keeps the library in
  // memory.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The inner scope destroys the library object before the final check that it is unloaded.
TEST(LibraryTest, ThePatchEntryPointIsFoundCalledAndUnloaded) {
  ASSERT_FALSE(StillLoaded(KVR_TEST_PATCH_LIBRARY));
  {
    std::string error;
    auto library = TLibrary::Load(KVR_TEST_PATCH_LIBRARY, &error);
    ASSERT_NE(library, nullptr) << error;
    const TPatchDatabaseProc patch = library->FindPatchDatabase();
    ASSERT_NE(patch, nullptr);
    using TLastCall = const char* (*)();
    const auto lastCall = reinterpret_cast<TLastCall>(library->FindSymbol("patch_last_call"));
    ASSERT_NE(lastCall, nullptr);

    // The test library records its arguments joined with '|', and patch_last_call returns that
    // record. A non-zero return is the library's success.
    EXPECT_NE(patch(0, 1008, 1010, "/home/u/Orvek/ROVIvorevu/DATA/"), 0);
    EXPECT_STREQ(lastCall(), "0|1008|1010|/home/u/Orvek/ROVIvorevu/DATA/");
    EXPECT_EQ(patch(0, 7, 3, "/данные/"), 0) << "the library's failure comes back as zero";
    EXPECT_STREQ(lastCall(), "0|7|3|/данные/");
    EXPECT_TRUE(StillLoaded(KVR_TEST_PATCH_LIBRARY));
  }
  EXPECT_FALSE(StillLoaded(KVR_TEST_PATCH_LIBRARY)) << "freeing the object unloads it";
}

TEST(LibraryTest, ALibraryWithoutTheEntryPointLoadsButHasNone) {
  auto library = TLibrary::Load(KVR_TEST_NOENTRY_LIBRARY);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->FindPatchDatabase(), nullptr);
  EXPECT_NE(library->FindSymbol("something_else"), nullptr);
}

// A file that is not a library and a missing file both fail with a message. A bare name is refused
// before any search, and the message says a full path is required.
TEST(LibraryTest, OnlyAFullPathToALibraryLoads) {
  test::TTempDir dir;
  test::WriteFile(dir / "kvrpatch.so", "not a library");
  std::string error;
  EXPECT_EQ(TLibrary::Load(dir / "kvrpatch.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(TLibrary::Load(dir / "missing.so", &error), nullptr);
  // A bare name would be looked for along the loader's search path.
  EXPECT_EQ(TLibrary::Load("libc.so.6", &error), nullptr);
  EXPECT_NE(error.find("full path"), std::string::npos) << error;
  EXPECT_EQ(PatchLibraryName, "kvrpatch.so");
}

}  // namespace
}  // namespace kvr
