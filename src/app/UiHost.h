// What the wizard needs from a front-end: message boxes, the folder and file dialogs,
// processing pending events (so that a job running inside a click handler keeps the window
// alive and Cancel usable), the busy cursor, and a signal that the model changed and should
// be drawn again. The Qt window, the text front-end and the tests each implement it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/JobHost.h"

namespace kvr {

enum class TMsgButtons { Ok, YesNo };
enum class TMsgResult { Ok, Yes, No };

struct TMessageBoxRequest {
  std::string Caption;
  std::string Text;  // line breaks are "\r\n"
  TMsgIcon Icon = TMsgIcon::None;
  TMsgButtons Buttons = TMsgButtons::Ok;
  bool OwnedByWizard = true;  // false: shown before any window exists
};

// The folder-selection dialog: the whole namespace from the desktop, the initial folder
// preselected when it exists, a new-folder button, shared folders shown.
struct TFolderDialogRequest {
  std::string Caption;  // the dialog's text, may hold "\r\n"
  std::string InitialFolder;
};

// The file-open dialog. Filter pairs are "description|pattern|description|pattern".
struct TOpenDialogRequest {
  std::string Filter;
  std::string InitialFile;  // empty: no file preselected
  bool FileMustExist = true;
};

class TUiHost {
 public:
  virtual ~TUiHost() = default;

  virtual TMsgResult MessageBox(const TMessageBoxRequest& request) = 0;
  // Handles every event that is already waiting, then returns.
  virtual void ProcessMessages() = 0;
  // Waits at most `maxWait` for events and handles those that arrive meanwhile.
  virtual void WaitForEvents(std::chrono::milliseconds maxWait) = 0;
  // The chosen folder (without a trailing delimiter unless it is the root), or none when
  // the user cancelled.
  virtual std::optional<std::string> SelectFolder(const TFolderDialogRequest& request) = 0;
  // The chosen file, or none when the user cancelled.
  virtual std::optional<std::string> OpenFile(const TOpenDialogRequest& request) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // The model changed (page, texts, states, memo lines, progress); redraw when convenient.
  virtual void StateChanged() = 0;
};

}  // namespace kvr
