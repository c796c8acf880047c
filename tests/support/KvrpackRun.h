// The maker's tool run as its users run it: through the shell, standard output and
// standard error read together. The test target names the program in KVRPACK_PROGRAM.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvr::test {

struct TKvrpackRun {
  int exitCode = -1;  // -1: not run, or ended by a signal
  std::string out;    // standard output and standard error together
};

// `arguments` as they would be typed after the program's name.
inline TKvrpackRun Kvrpack(const std::string& arguments) {
  TKvrpackRun run;
  const std::string command = std::string(KVRPACK_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kvr::test
