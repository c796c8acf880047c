// The program entry, free of any window toolkit: the two named objects, the machine-rights
// probe, the command line, and the choice of front-end (the Qt window or the text
// front-end). The executable only hands over its arguments and the front-ends it carries.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainSetup.h"
#include "app/UiHost.h"

namespace kvr {

class TActivationListener;

// A front-end: its TUiHost serves message boxes before the wizard exists, and Run shows
// the wizard for the form until the form is closed.
class TFrontEnd {
 public:
  virtual ~TFrontEnd() = default;
  virtual TUiHost& Host() = 0;
  // `activation` (may be none) is watched while the wizard runs; a request from a second
  // start brings the wizard forward.
  virtual void Run(TfrmKVRSetup& form, TActivationListener* activation) = 0;
};

using TFrontEndFactory = std::function<std::unique_ptr<TFrontEnd>()>;

struct TFrontEndFactories {
  TFrontEndFactory Text;
  TFrontEndFactory Gui;  // empty when this build carries no window front-end
};

enum class TFrontEndKind { Gui, Text };

// KVRSETUP_UI "gui" or "text" forces a front-end; otherwise the window when a display is
// available. A window that this build cannot show gives the text front-end.
TFrontEndKind ChooseFrontEnd(const std::optional<std::string>& uiVariable, bool displayAvailable,
                             bool guiBuilt);

// What the first command-line argument asks for.
struct TCommandLine {
  uint8_t SetupMode = smNothing;
  std::string UpdateFileName;
  bool Run = true;
  std::string Message;  // shown when not empty (then Run is false)
};

// Only the first argument (args[0] is the program) counts; double quotes in it only group
// blanks and are removed. Further arguments are never looked at.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Runs the program; returns the process exit code (0 for a wizard that ran or a second
// start that handed over to the first, 1 for a refused start). `programFile` is the full
// path of the running program.
int RunSetupProgram(const std::vector<std::string>& args, const std::string& programFile,
                    const TFrontEndFactories& frontEnds, TSetupJobs* jobs = nullptr,
                    TPasswordStore* passwords = nullptr);

}  // namespace kvr
