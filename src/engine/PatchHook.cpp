/*
 * Finds, loads and calls the database patch library of a folder, mapping each way that can end to
 * a TPatchOutcome, and parses build texts into the 32-bit numbers that call takes.
 */
#include "engine/PatchHook.h"

#include <limits>
#include <memory>

#include "engine/JobFlow.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Library.h"
#include "util/StrUtils.h"

namespace kvr {

int RunDatabasePatch(const std::string& folder, const std::string& dataPath, int32_t oldBuild,
                     int32_t newBuild) {
  const std::string path = WithDelimiter(folder) + std::string(PatchLibraryName);
  if (!FileExists(path)) return poPatchMissing;
  // Only the file in that folder: TLibrary refuses anything but a full path.
  const std::unique_ptr<TLibrary> library = TLibrary::Load(path);
  if (!library) return poPatchNotLoaded;
  const TPatchDatabaseProc patch = library->FindPatchDatabase();
  // A library without the patch entry point counts as done, not as a failure.
  if (patch == nullptr) return poPatchDone;
  // The library is unloaded when `library` goes, whatever the call did.
  return patch(0, oldBuild, newBuild, dataPath.c_str()) != 0 ? poPatchDone : poPatchFailed;
}

int32_t PatchBuildNumber(const std::string& buildText) {
  const std::string text(TrimBlanks(buildText));
  if (text.empty()) return 1;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 1;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
    value = value * 10 + (text[i] - '0');
    // The limit is one above the int32 maximum so that "-2147483648" still parses; "+2147483648"
    // also passes here but is turned into 1 by the range check after the sign is applied.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 1;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return 1;
  return static_cast<int32_t>(value);
}

}  // namespace kvr
