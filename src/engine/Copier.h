// Handing files over to the copier: the wizard carries its copier program (scopy, built
// with it) as Base64 text, writes it to the temporary folder when a file must be replaced
// or deleted after the wizard has ended, and starts it there on its own.
//
// The copier takes one path (delete it) or a source and a target (put the source in the
// target's place, then delete the source). It waits, polling every 100 ms for at most 12
// seconds, while the target is a running program, so the wizard's own file is replaced or
// removed once the wizard has exited.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/Streams.h"

namespace kvr {

// The copier's file name in the temporary folder; when a file of that name is there and
// cannot be replaced, "scopy0", "scopy1", ... are tried in turn.
inline constexpr std::string_view kCopierFileName = "scopy";
// How many numbered names are tried before a start attempt fails.
inline constexpr int kCopierNumberedNames = 100;
// How many times writing and starting the copier is tried before giving up quietly.
inline constexpr int kCopierStartAttempts = 5;

// The copier program as the wizard carries it: Base64 text in lines of 76 characters
// separated by CR LF.
std::string_view CopierText();

// The copier program, decoded, in a memory stream positioned at 0.
std::unique_ptr<TMemoryStream> ExtractCopier();

// What a start of the copier came to, for those who want more than yes or no.
struct TCopierStart {
  bool Started = false;
  std::string CopierPath;  // where the copier was written (set when it was started)
  pid_t Pid = -1;          // the copier's process id (not a child of ours)
};

// Writes the copier to `folder` (a folder path ending with '/') and starts it detached
// with the argument vector {source} or {source, target} (target empty: none); it is not
// waited for. Up to kCopierStartAttempts tries; gives up quietly after that.
TCopierStart StartCopierIn(const std::string& folder, const std::string& source,
                           const std::string& target);

// StartCopierIn over the user's temporary folder. False when there is no temporary folder
// or the copier could not be written and started.
bool StartCopier(const std::string& source, const std::string& target);

}  // namespace kvr
