// Commands of kvrpack. Each command lives in its own Cmd*.cpp and registers itself with a
// static TCommandRegistration, so commands can be added without touching the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvrpack {

struct TCommand {
  std::string name;
  std::string usage;    // arguments, e.g. "IN OUT"
  std::string summary;  // one line for the command list
  std::string help;     // what `kvrpack NAME --help` prints below the usage line
  // Runs with the arguments after the command name; returns the exit code. Errors are
  // printed to standard error by the command itself.
  std::function<int(const std::vector<std::string>& args)> run;
};

std::vector<TCommand>& Commands();

struct TCommandRegistration {
  explicit TCommandRegistration(TCommand command) { Commands().push_back(std::move(command)); }
};

// A text from a file made fit for a terminal: control characters (C0, DEL, C1), the
// characters that reorder a line (bidirectional overrides and isolates, line and paragraph
// separators) and bytes that are not UTF-8 are written as \xNN or \uNNNN escapes, and a
// backslash as two, so no name can move the cursor, forge a line or hide some of
// itself. Everything else passes unchanged.
std::string Printable(const std::string& text);

// Prints "kvrpack: <message>" to standard error and returns 1.
int Fail(const std::string& message);
// Prints the usage line of the named command to standard error and returns 2.
int UsageError(const std::string& commandName);

}  // namespace kvrpack
