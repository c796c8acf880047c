// kvrpack: builds, lists, extracts and verifies the containers, streams and documents of
// KVR~Reports. Errors become messages and exit codes here, at the edge, and nowhere else.
#include <algorithm>
#include <exception>
#include <iostream>

#include "Command.h"

namespace kvrpack {

std::vector<TCommand>& Commands() {
  static std::vector<TCommand> commands;
  return commands;
}

int Fail(const std::string& message) {
  std::cerr << "kvrpack: " << message << "\n";
  return 1;
}

int UsageError(const std::string& commandName) {
  for (const auto& c : Commands())
    if (c.name == commandName) std::cerr << "usage: kvrpack " << c.name << " " << c.usage << "\n";
  return 2;
}

namespace {

void PrintHelp(std::ostream& out) {
  out << "usage: kvrpack COMMAND [ARGS...]\n"
         "       kvrpack COMMAND --help\n\n"
         "The maker's tool for KVR~Reports containers, compressed streams and documents.\n\n"
         "Commands:\n";
  auto commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const TCommand& a, const TCommand& b) { return a.name < b.name; });
  for (const auto& c : commands) {
    std::string head = "  " + c.name + " " + c.usage;
    if (head.size() < 30) head.resize(30, ' ');
    else head += "  ";
    out << head << c.summary << "\n";
  }
}

}  // namespace
}  // namespace kvrpack

int main(int argc, char** argv) {
  using namespace kvrpack;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp(std::cerr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(std::cout);
    return 0;
  }
  for (const auto& c : Commands()) {
    if (c.name != args[0]) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (std::find_if(rest.begin(), rest.end(), [](const std::string& a) {
          return a == "--help" || a == "-h";
        }) != rest.end()) {
      std::cout << "usage: kvrpack " << c.name << " " << c.usage << "\n\n" << c.help << "\n";
      return 0;
    }
    try {
      return c.run(rest);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  std::cerr << "kvrpack: unknown command '" << args[0] << "'\n\n";
  PrintHelp(std::cerr);
  return 2;
}
