// kvrsetup: the setup wizard of KVR~Reports.
#include <string>
#include <vector>

#include "app/ProgramMain.h"
#include "platform/FileCtrlUtils.h"
#include "tui/TextFrontEnd.h"
#ifdef KVR_HAVE_GUI
#include "gui/GuiFrontEnd.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kvr::TFrontEndFactories frontEnds;
  frontEnds.Text = [] { return kvr::CreateTextFrontEnd(); };
#ifdef KVR_HAVE_GUI
  // argc is captured by reference, so the GUI front end gets main's own count variable, which
  // lives until main returns.
  frontEnds.Gui = [&argc, argv] { return kvr::CreateGuiFrontEnd(argc, argv); };
#endif
  std::string self = kvr::ApplicationFileName();
  // When the program's own path cannot be found, argv[0] stands in; the argc check guards an empty
  // argument list.
  if (self.empty() && argc > 0) self = argv[0];
  return kvr::RunSetupProgram(args, self, frontEnds);
}
