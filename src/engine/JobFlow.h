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

}  // namespace kvr
