// The update job: applies the packages of an update container to the installed copy by the
// update rules (UpdateRules.h), hands new and changed tables to the database check pass,
// runs the patch library the update brought and reports each step on the protocol.
#pragma once

#include <string>

#include "engine/JobControl.h"
#include "engine/UpdateRules.h"

namespace kvr {

// Updates the installed copy (the folders registered as KVRRoot and KVRData) from the
// container `packageFile`, or, in SetupMode smUpdateFromInet, from the container at the
// update page's address (PrepareInternetUpdate, OpenURL; `packageFile` unused). A
// finished update over the Internet with cbSaveUpdPack saves the kept packages as an
// update pack into KVRBackup (the temporary folder when that cannot be written). Finished only when
// the job ran to its end without an error and without being cancelled. The caller has cleared the
// protocol, shown the progress page and set the running flag. `gathered`, when given, receives what
// the run gathered (the tables it handed to the check pass, the builds, the flags).
TJobOutcome RunUpdatePackageJob(TJobHost& host, const std::string& packageFile,
                                TUpdateRun* gathered = nullptr);

}  // namespace kvr
