// The setup script: an XML document carried by a script package of the install container,
// whose items write registry values and make the program group with its shortcuts (in the
// Start menu and, when asked, on the desktop). Everything it creates is recorded for
// uninstall.
#pragma once

#include <string>

#include "engine/JobHost.h"
#include "util/Streams.h"

namespace kvr {

// Script item types.
inline constexpr int32_t kScriptRegistryItem = 98;
inline constexpr int32_t kScriptShortcutItem = 99;

// Runs the script in `stream` (none or empty: nothing happens). Always 0. A stream that is
// not a loadable XML document throws the XML reader's error.
int RunSetupScript(TJobHost& host, TStream* stream);

// Replaces a leading {app}, {appdata}, {appbackup} or {appupdate} by its folder (with its
// trailing '/'); one delimiter after the placeholder is dropped and every '\' of the rest
// becomes '/'. A text without a placeholder is returned unchanged.
std::string ExpandFolderPlaceholder(const TJobHost& host, const std::string& value);

}  // namespace kvr
