// The database patch library an update may bring: loaded from the registered program
// folder after the tables were checked, called once with the build numbers of the main
// program before and after the update and the data folder, then unloaded.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

// What a run of the patch library came to.
enum TPatchOutcome : int {
  poPatchDone = 0,       // the entry point reported success, or the library has none
  poPatchMissing = 1,    // no library file in the folder
  poPatchNotLoaded = 2,  // the library could not be loaded
  poPatchFailed = 3,     // the entry point reported failure
};

// Loads `folder`/kvrpatch.so by its full path, calls patchdatabase(0, oldBuild, newBuild,
// dataPath) with the data path in UTF-8 and unloads the library again in every case.
int RunDatabasePatch(const std::string& folder, const std::string& dataPath, int32_t oldBuild,
                     int32_t newBuild);

// A build text ("0000000456") as the number the patch library gets; an empty text, one that
// is not a decimal number or one beyond the 32-bit range counts as 1.
int32_t PatchBuildNumber(const std::string& buildText);

}  // namespace kvr
