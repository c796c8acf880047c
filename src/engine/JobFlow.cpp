/*
 * Helpers the jobs share: a trailing '/' for folder paths, and removal of leftover temporary
 * copies of a table file.
 */
#include "engine/JobFlow.h"

#include <unistd.h>

#include "platform/FileCtrlUtils.h"

namespace kvr {

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void RemoveUnfinishedCopies(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".";
  // Matches files named '.', the name, '.' and six characters, such as ".clients.dat.a1B2c3". The
  // length and prefix test keeps only exact matches of that form.
  for (const std::string& file : ListFiles(folder, prefix + "??????", false)) {
    if (file.size() == prefix.size() + 6 && file.compare(0, prefix.size(), prefix) == 0)
      ::unlink((folder + file).c_str());
  }
}

}  // namespace kvr
