// The text front-end: the wizard in a terminal, driven by one command per input line, so
// that it serves a machine without a display and a script alike.
//
// Commands: next, back, cancel (the three buttons), click NAME (a check box, radio button
// or button by its control name), set NAME TEXT (types into an edit and leaves it), show,
// help, quit (the window's close box), wait (the lines after it are held until the running
// job has ended, so that a script can say "after the job"). Message boxes are answered with a line
// ("да"/"y" or "нет"/"n"; any line for OK); the folder and file dialogs take a path, an empty line
// cancels. While a job runs, the input is read between its steps, so "cancel" works.
// The end of the input closes the window (during a job: once the job has ended). A question
// still open when the input ends gets the answer that starts and continues nothing ("Да"
// to a question whether to stop, "Нет" to any other).
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "app/ProgramMain.h"

namespace kvr {

class TTextFrontEnd final : public TFrontEnd, public TUiHost {
 public:
  TTextFrontEnd(int inputFd, std::ostream& out);

  // TFrontEnd
  TUiHost& Host() override { return *this; }
  void Run(TfrmKVRSetup& form, TActivationListener* activation) override;

  // TUiHost
  TMsgResult MessageBox(const TMessageBoxRequest& request) override;
  void ProcessMessages() override;
  void WaitForEvents(std::chrono::milliseconds maxWait) override;
  std::optional<std::string> SelectFolder(const TFolderDialogRequest& request) override;
  std::optional<std::string> OpenFile(const TOpenDialogRequest& request) override;
  void SetBusyCursor(bool busy) override;
  void StateChanged() override { FDirty = true; }

  // Draws the page shown, with its controls and the buttons.
  void Render();

 private:
  enum class TRead { Line, Timeout, End };
  // Reads one line, waiting at most timeoutMs (-1: no limit). The activation channel is
  // watched meanwhile.
  TRead ReadLine(std::string& line, int timeoutMs);
  void HandleCommand(const std::string& line);
  void HandleEvents(int timeoutMs);
  void IdleWait(int timeoutMs);
  void ShowNewProtocolLines();
  void ShowProgressLine();
  void CheckActivation();

  int FInput;
  std::ostream& FOut;
  std::string FBuffer;
  bool FEnd = false;
  bool FDirty = true;
  TfrmKVRSetup* FForm = nullptr;
  TActivationListener* FActivation = nullptr;
  size_t FProtocolShown = 0;
  TPage FRenderedPage = TPage::None;
  // The progress line last written while a job runs: its caption, total and tenth.
  std::string FProgressCaption;
  int64_t FProgressMax = -1;
  int64_t FProgressTenth = -1;
};

// A text front-end on the process's standard input and output.
std::unique_ptr<TFrontEnd> CreateTextFrontEnd();

}  // namespace kvr
