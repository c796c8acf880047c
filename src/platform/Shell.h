// Start-menu folders, the desktop folder and shortcuts, on the freedesktop conventions:
// a shortcut is a desktop entry (<name>.desktop, mode 0755).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Shell folder identifiers the program uses.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;

// The file name extension of a shortcut.
inline constexpr std::string_view ShellLinkExtension = ".desktop";

// The folder of a shell folder identifier, ending with '/', or empty:
//   CSIDL_COMMON_PROGRAMS: first folder of $XDG_DATA_DIRS + /applications/
//   CSIDL_PROGRAMS:        ${XDG_DATA_HOME:-~/.local/share}/applications/
//   CSIDL_DESKTOP:         XDG_DESKTOP_DIR of user-dirs.dirs, default ~/Desktop
// The two applications folders are created when missing; the desktop folder is given
// only when it exists. Unknown identifiers give empty.
std::string GetShellFolder(int csidl);

// Writes the desktop entry `folder` + `linkFileName` (mode 0755): Type=Application,
// Name and Comment = `description`, Exec = `target` followed by the arguments of
// `arguments` (split by the command-line rules: blanks separate, double quotes group),
// each quoted by the Desktop Entry rules. The last argument is not used. Returns whether
// the file was written (the installer does not look at it).
bool CreateShellLink(const std::string& target, const std::string& linkFileName,
                     const std::string& description, const std::string& folder,
                     const std::string& arguments, const std::string& unused = {});

// The Exec value for a program and its arguments (before the file's string escaping).
std::string DesktopExecLine(const std::string& target, const std::vector<std::string>& args);

// Splits an arguments text: blanks separate, double quotes group blanks and are removed,
// a backslash before a double quote makes it a literal one.
std::vector<std::string> SplitArgumentsText(std::string_view text);

}  // namespace kvr
