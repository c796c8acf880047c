// Starting a program on its own: the copier is started this way when the wizard closes.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace kvr {

// Starts `program` (a full path) with the argument vector `args` (without the program
// itself; argv[0] is the program path), never through a shell, detached: a new session,
// standard streams on /dev/null, no other descriptor inherited, not a child of ours (so
// it outlives us and leaves no zombie). Does not wait for it. Returns the new process id,
// or -1 when it could not be started (`error` gets the reason then).
pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                           std::string* error = nullptr);

}  // namespace kvr
