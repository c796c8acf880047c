// kvrpack xml: prints a document (text or binary form) in the program's own text form.
#include <cstdio>

#include "Command.h"
#include "util/XmlDocument.h"

namespace kvrpack {
namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("xml");
  kvr::TXmlDocument doc;
  doc.LoadFromFile(args[0]);
  // The whole text is built before any byte is written, so a document that cannot be loaded or
  // converted throws to main and leaves standard output empty.
  const std::string text = doc.GetXML();
  // fwrite catches a short write and fflush catches errors on data still buffered, such as a
  // closed pipe; either one gives exit code 1.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return Fail("cannot write the standard output");
  return 0;
}

const TCommandRegistration registration({
    "xml",
    "FILE",
    "print a document (text or binary XML) in the program's text form",
    "Loads FILE the way the setup program does (the binary XML form when it starts with\n"
    "\"< binary-xml >\", XML text otherwise) and writes it to standard output byte for byte\n"
    "as the program would save it: Windows-1251, CR LF line breaks, two blanks per level.\n"
    "A document that cannot be read gives the reader's message and exit code 1; so does a\n"
    "binary document that its text form would turn into something else (a name that is no\n"
    "XML name, a comment holding \"--\", an instruction holding \"?>\"), and one beyond\n"
    "what a document may cost (a few hundred thousand nodes, 16 MiB of text).",
    Run,
});

}  // namespace
}  // namespace kvrpack
