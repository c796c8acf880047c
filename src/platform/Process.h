// Starting programs: on their own (the copier, started when the wizard closes), or as a
// helper whose standard input and output we talk to through pipes (the secret store's
// client).
#pragma once

#include <sys/types.h>

#include <optional>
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

// Runs `argv` (argv[0] looked up in PATH, never through a shell), writes `input` to its
// standard input, and returns its standard output when it exits with status 0 within
// `timeoutMs`; none otherwise (the process is killed on timeout). Its standard error goes
// to /dev/null.
std::optional<std::string> RunWithPipes(const std::vector<std::string>& argv,
                                        const std::string& input, int timeoutMs);

}  // namespace kvr
