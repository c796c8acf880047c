// kvrpack: builds, lists, extracts and verifies the containers, streams and documents of
// KVR~Reports. Errors become messages and exit codes here, at the edge, and nowhere else.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>

#include "Command.h"

namespace kvrpack {

// A function-local static exists before the first registration object calls this, whatever order
// the command files are initialized in.
std::vector<TCommand>& Commands() {
  static std::vector<TCommand> commands;
  return commands;
}

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hexByte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    // C0 controls and DEL become \xNN; a tab, for example, becomes "\x09".
    if (c < 0x20 || c == 0x7F) {
      hexByte(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence: its length from the lead byte, every continuation checked,
    // no overlong forms and no surrogates.
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Lead bytes F5 to FF would otherwise get length 3 from the `c >= 0xE0` branch; 80 to C1,
    // continuation bytes and overlong two-byte leads, already get 0.
    if (c > 0xF4) length = 0;
    uint32_t cp = length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // A sequence cut off by the end of the text is invalid.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong; ED A0 80 decodes to D800,
    // a surrogate, and is rejected too.
    if (valid)
      valid = (length != 3 || (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF))) &&
              (length != 4 || (cp >= 0x10000 && cp <= 0x10FFFF));
    // Only the lead byte is escaped and the scan moves on by one, so each following byte is judged
    // on its own; E0 80 80 becomes "\xe0\x80\x80".
    if (!valid) {
      hexByte(c);
      ++i;
      continue;
    }
    const bool control = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 ||
                         cp == 0x200E || cp == 0x200F || cp == 0x061C;
    if (control) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

int Fail(const std::string& message) {
  std::cerr << "kvrpack: " << message << "\n";
  return 1;
}

// If no command has that name nothing is printed, but the result is still 2.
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
  // A copy is sorted, so the registry itself keeps its registration order.
  auto commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const TCommand& a, const TCommand& b) { return a.name < b.name; });
  for (const auto& c : commands) {
    std::string head = "  " + c.name + " " + c.usage;
    // Heads are padded to 30 columns so the summaries line up; a head of 30 or more characters
    // gets two blanks instead.
    if (head.size() < 30)
      head.resize(30, ' ');
    else
      head += "  ";
    out << head << c.summary << "\n";
  }
}

}  // namespace
}  // namespace kvrpack

int main(int argc, char** argv) {
  using namespace kvrpack;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Without arguments the help goes to standard error and the exit code is 2, as for any misuse.
  if (args.empty()) {
    PrintHelp(std::cerr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(std::cout);
    return 0;
  }
  // The search is linear and stops at the first match, so a second command registered under the
  // same name never runs.
  for (const auto& c : Commands()) {
    if (c.name != args[0]) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // "--help" or "-h" anywhere among the command's arguments prints its help instead of running
    // it, even when it stands where a file name belongs.
    if (std::find_if(rest.begin(), rest.end(), [](const std::string& a) {
          return a == "--help" || a == "-h";
        }) != rest.end()) {
      std::cout << "usage: kvrpack " << c.name << " " << c.usage << "\n\n" << c.help << "\n";
      return 0;
    }
    // Any std::exception a command lets escape becomes "kvrpack: <message>" and exit code 1.
    try {
      return c.run(rest);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  // An unknown command name gives the full command list on standard error and exit code 2.
  std::cerr << "kvrpack: unknown command '" << args[0] << "'\n\n";
  PrintHelp(std::cerr);
  return 2;
}
