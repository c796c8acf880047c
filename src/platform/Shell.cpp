#include "platform/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"

namespace kvr {

namespace {

// The desktop folder named in user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an
// absolute path, in shell quoting; ~/Desktop when the file does not say.
std::string DesktopFolder() {
  const std::string home = HomeFolder();
  std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view key = "XDG_DESKTOP_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    if (unescaped.starts_with("$HOME")) {
      const std::string rest = unescaped.substr(5);
      if (rest.empty() || rest.front() == '/') return home + rest;
    } else if (unescaped.starts_with('/')) {
      return unescaped;
    }
  }
  return home + "/Desktop";
}

// Characters that make the Desktop Entry rules quote an argument of Exec.
bool NeedsExecQuoting(std::string_view arg) {
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string QuoteExecArgument(std::string_view arg) {
  std::string out;
  const bool quote = NeedsExecQuoting(arg);
  if (quote) out += '"';
  for (const char c : arg) {
    if (c == '%') {
      out += "%%";  // a literal percent sign, never a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The escapes of a string value of a desktop entry, applied to the whole value.
std::string EscapeEntryValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

std::string GetShellFolder(int csidl) {
  std::string folder;
  switch (csidl) {
    case CSIDL_COMMON_PROGRAMS:
      folder = FirstXdgDataDir() + "/applications";
      ForceDirectories(folder);
      break;
    case CSIDL_PROGRAMS:
      folder = XdgDataHome() + "/applications";
      ForceDirectories(folder);
      break;
    case CSIDL_DESKTOP:
      folder = DesktopFolder();
      break;
    default:
      return {};
  }
  if (!DirectoryExists(folder)) return {};
  return NormalizeFolderName(folder);
}

std::vector<std::string> SplitArgumentsText(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string arg;
    bool inQuotes = false;
    while (i < text.size()) {
      const char c = text[i];
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < text.size() && text[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < text.size() && text[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string DesktopExecLine(const std::string& target, const std::vector<std::string>& args) {
  std::string line = QuoteExecArgument(target);
  for (const auto& arg : args) line += ' ' + QuoteExecArgument(arg);
  return line;
}

bool CreateShellLink(const std::string& target, const std::string& linkFileName,
                     const std::string& description, const std::string& folder,
                     const std::string& arguments, const std::string& /*unused*/) {
  // The link name comes from a setup script: it must not reach outside the folder.
  if (!IsPlainFileName(linkFileName) || target.empty() || folder.empty()) return false;
  std::string name = description;
  if (name.empty()) {
    name = linkFileName;
    if (name.ends_with(ShellLinkExtension)) name.resize(name.size() - ShellLinkExtension.size());
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + EscapeEntryValue(name) + "\n";
  if (!description.empty()) text += "Comment=" + EscapeEntryValue(description) + "\n";
  text += "Exec=" + EscapeEntryValue(DesktopExecLine(target, SplitArgumentsText(arguments))) + "\n";

  // Written under a short hidden name in the same folder and renamed over the target name,
  // so a reader never sees half a file. The temporary name does not grow with the link's
  // name: a link name as long as the file system allows must still be writable.
  const std::string path = NormalizeFolderName(folder) + linkFileName;
  std::string temp = NormalizeFolderName(folder) + ".kvr-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0755) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace kvr
