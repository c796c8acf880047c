// kvr_embedcopier IN OUT: the build step that turns the built copier into the C++ source
// through which the wizard carries it: the program file as Base64 text in lines of 76
// characters separated by CR LF, the form ExtractCopier decodes.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Base64.h"

namespace {

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The text as adjacent string literals, one line of the text a source line.
std::string MakeSource(std::string_view text) {
  std::string out =
      "// Made by kvr_embedcopier from the copier of this build; not to be edited.\n"
      "#include <cstddef>\n\n"
      "namespace kvr {\n\n"
      "extern const char kCopierText[];\n"
      "extern const std::size_t kCopierTextSize;\n\n"
      "const char kCopierText[] =\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    const bool lineBreak = end != std::string_view::npos;
    if (!lineBreak) end = text.size();
    out += "    \"";
    out += text.substr(pos, end - pos);  // only the Base64 alphabet: nothing to escape
    out += lineBreak ? "\\r\\n\"\n" : "\"\n";
    pos = lineBreak ? end + 2 : end;
  }
  if (text.empty()) out += "    \"\"\n";
  out +=
      "    ;\n"
      "const std::size_t kCopierTextSize = sizeof kCopierText - 1;\n\n"
      "}  // namespace kvr\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kvr_embedcopier PROGRAM OUTPUT.cpp\n", stderr);
    return 2;
  }
  try {
    const std::string program = ReadWholeFile(argv[1]);
    if (program.empty()) throw std::runtime_error(std::string(argv[1]) + " is empty");
    const std::string source = MakeSource(kvr::EncodeBase64(program, 76));
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << source;
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), argv[2]) != 0)
      throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvr_embedcopier: %s\n", e.what());
    return 1;
  }
  return 0;
}
