// Small helpers the jobs share.
#pragma once

#include <string>

#include "engine/JobControl.h"

namespace kvr {

// Waits while the Cancel question is open, then tells whether the job may go on (the user
// did not confirm Cancel).
inline bool JobMayGoOn(TJobHost& host) {
  return !JobMustStop(host);
}

// A folder path with its trailing delimiter; an empty path stays empty.
std::string WithDelimiter(std::string folder);

// Removes what an earlier run left of a copy it was writing when it was killed: the
// package list writes "." + name + "." + six characters beside the target and renames it,
// so such a file is never a finished one. `folder` ends with its delimiter.
void RemoveUnfinishedCopies(const std::string& folder, const std::string& name);

}  // namespace kvr
