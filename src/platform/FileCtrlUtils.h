// Small file-system and system helpers: folder tests and creation, folder names, file
// lists, the temporary folder, free disk space, the local network address, the parent of
// a folder, and the installed product's folders from the registry. They keep no state and
// report no errors: failures give an empty or negative result.
//
// Paths are native POSIX paths; stored folder paths end with '/'.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/VersionInfo.h"
#include "util/StrUtils.h"

namespace kvr {

// The installed product's registry key and its folder values.
inline constexpr std::string_view ProductRegistryKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";
inline constexpr std::string_view ProductRootValue = "KVRRoot";
inline constexpr std::string_view ProductDataValue = "KVRData";
inline constexpr std::string_view ProductBackupValue = "KVRBackup";

// The program's own file (from /proc/self/exe); empty when it cannot be found.
std::string ApplicationFileName();

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
// Creates the folder and every missing parent (mode 0755 less the umask). True when the
// folder exists afterwards.
bool ForceDirectories(const std::string& path);

// Empty gives the current folder (with '/'); a name ending in '/' is returned as it is;
// anything else gets '/' appended.
std::string NormalizeFolderName(std::string_view name);

// The files (not folders; hidden ones included) of NormalizeFolderName(folder) whose
// names match `mask`, with `WithPath` prefixed by the normalized folder. The mask takes
// '*' and '?' and is matched without regard to letter case, as file names from lists are
// compared; "*.*" matches every name. The order is the folder's own. A folder that cannot
// be read gives an empty list, never none.
TStringList ListFiles(std::string_view folder, std::string_view mask, bool withPath);

// The user's temporary folder, ending with '/': $TMPDIR when it is set and is a folder,
// otherwise the private folder /tmp/kvrsetup-<uid>/ (see GetPrivateTempFolder). Empty when
// no usable folder exists.
std::string GetTempFolder();

// The private folder `base`/kvrsetup-<uid>/ of user `uid`: created with mode 0700 when
// missing; refused (empty result) when it is a symbolic link, not a folder, not owned
// by `uid`, or open to group or others (any permission bit beyond 0700). Ends with '/'.
std::string GetPrivateTempFolder(std::string_view base, uid_t uid);

// Bytes free for the user on the file system that holds `path`, found through the
// nearest existing parent; -1 when even that fails.
int64_t GetFreeDiskSpace(std::string_view path);

// The dotted text of the last IPv4 address of the host's name; empty when the name does
// not resolve.
std::string GetLocalIPAddress();

// The folder above the last component of a folder path, ending with '/':
// "/opt/Orvek/ROVIvorevu/DATA/" gives "/opt/Orvek/ROVIvorevu/", "/DATA/" gives "/".
// Blanks are trimmed first; an empty path gives empty; a URL ("scheme://host/...") loses
// its scheme and host; a text without any '/' gives empty.
std::string ParentFolder(std::string_view path);

// A product folder value (KVRRoot, KVRData, KVRBackup) from the product key, read-only:
// HKEY_LOCAL_MACHINE first, then HKEY_CURRENT_USER; empty when neither holds it.
std::string ReadProductPath(std::string_view valueName);

}  // namespace kvr
