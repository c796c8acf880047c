// The install job: takes the packages of the install container in order, writes each file
// into the program or the data folder, runs the setup scripts, hands the new tables to the
// database check pass, records every created artefact for uninstall and reports each step
// on the protocol.
#pragma once

#include <string>

#include "engine/JobControl.h"

namespace kvr {

// Installs from the container `packageFile`. True when the job ran to its end without an
// error and without being cancelled. The caller has cleared the uninstall items and the
// protocol, shown the progress page and set the running flag; the flag is clear afterwards.
TJobOutcome RunInstallPackageJob(TJobHost& host, const std::string& packageFile);

// Whether a file can be created, written and deleted in `folder`: writes and removes the
// probe file rovivorevu.chk. Any failure gives false.
bool IsFolderWritable(const std::string& folder);

// The message of a job that could not read its packages, by setup mode.
std::string PackageReadErrorText(uint8_t setupMode);

}  // namespace kvr
