// The uninstall job: removes what the host's uninstall items list, kind by kind (shortcuts,
// program group, files with the companion files of tables, the maker's menu folder,
// registry values, registry keys), then the listed folders that ended up empty.
#pragma once

#include "engine/JobControl.h"

namespace kvr {

// Runs over the host's items (sorting them by kind); nothing happens when there are none.
TJobOutcome RunUninstallJob(TJobHost& host);

}  // namespace kvr
