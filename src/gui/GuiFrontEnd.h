// The Qt front-end of the wizard: the TUiHost that serves message boxes, dialogs, pending
// events and the busy cursor with Qt, and the TFrontEnd that the program entry runs.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/ProgramMain.h"
#include "app/UiHost.h"

class QApplication;
class QTranslator;
class QWidget;

namespace kvr {

class TWizardWindow;

// The Russian texts of the message boxes' buttons.
inline constexpr const char* kYesText = "Да";
inline constexpr const char* kNoText = "Нет";
inline constexpr const char* kOkText = "OK";

// A Windows filter list "description|pattern|description|pattern" as Qt name filters. A
// pattern list "*.inst;*.upd" becomes "*.inst *.upd"; "*.*", which means every file there,
// becomes "*" (on Linux "*.*" would leave out names without a dot).
QStringList ToQtNameFilters(const std::string& filter);

class TQtUiHost final : public TUiHost {
 public:
  // Message boxes that belong to the wizard are owned by this window (none: no owner).
  void SetWindow(TWizardWindow* window) { FWindow = window; }
  TWizardWindow* Window() const { return FWindow; }

  TMsgResult MessageBox(const TMessageBoxRequest& request) override;
  void ProcessMessages() override;
  void WaitForEvents(std::chrono::milliseconds maxWait) override;
  std::optional<std::string> SelectFolder(const TFolderDialogRequest& request) override;
  std::optional<std::string> OpenFile(const TOpenDialogRequest& request) override;
  void SetBusyCursor(bool busy) override;
  void StateChanged() override;

  bool Busy() const { return FBusy; }

 private:
  QWidget* Owner(bool ownedByWizard) const;

  TWizardWindow* FWindow = nullptr;
  bool FBusy = false;
};

class TQtFrontEnd final : public TFrontEnd {
 public:
  // Qt takes its own options (such as -platform) from the arguments. An application
  // object that exists already (tests) is used as it is.
  TQtFrontEnd(int argc, char** argv);
  ~TQtFrontEnd() override;
  TQtFrontEnd(const TQtFrontEnd&) = delete;
  TQtFrontEnd& operator=(const TQtFrontEnd&) = delete;

  TUiHost& Host() override { return FHost; }
  // Shows the window and runs Qt's event loop until the wizard has closed.
  void Run(TfrmKVRSetup& form, TActivationListener* activation) override;

 private:
  int FArgc = 0;
  std::vector<std::string> FArgs;
  std::vector<char*> FArgv;
  std::unique_ptr<QApplication> FApplication;
  std::unique_ptr<QTranslator> FTranslator;
  TQtUiHost FHost;
};

// The window front-end for the program entry (argc and argv as main got them).
std::unique_ptr<TFrontEnd> CreateGuiFrontEnd(int& argc, char** argv);

}  // namespace kvr
