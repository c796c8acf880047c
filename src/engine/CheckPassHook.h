// The database check pass as the install job calls it: the tables just written are brought
// to the structure that the description file gives. One function, so that the job does not
// depend on how the pass is built.
#pragma once

#include <string>
#include <vector>

#include "engine/JobHost.h"

namespace kvr {

// Checks `tables` (full paths of table files) against the description at
// `descriptionPath`, reporting on the host's protocol.
void RunCheckDatabaseTables(TJobHost& host, const std::vector<std::string>& tables,
                            const std::string& descriptionPath);

}  // namespace kvr
