// The setup wizard TfrmKVRSetup as a model, free of any window toolkit.
//
// Every control of the wizard window is plain state here (caption, text, checked, enabled,
// visible, default button, memo lines, progress), under the name the window gives it. The
// event handlers are public methods; a front-end draws the model when told that it changed
// and calls the handlers on the user's input. Everything outside the model is reached
// through TUiHost (message boxes, dialogs, pending events) and TSetupJobs (the jobs); the
// jobs in turn see the wizard only as a TJobHost.
//
// The class is implemented by concern, one file each: MainSetup.cpp (form events, shared
// helpers), WizardControls.cpp (the controls and the routing of input by control name),
// PageFlow.cpp (pages, the job start and the outcome), FolderPages.cpp (install-folder and
// update-source pages), WizardSettings.cpp (settings in the registry) and
// WizardJobHost.cpp (what the jobs see). Its fields are private; tests read them through
// the read-only accessors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/PasswordStore.h"
#include "app/UiHost.h"
#include "engine/JobHost.h"
#include "engine/SetupJobs.h"

namespace kvr {

// The application title: caption of the wizard window and of the command-line messages.
inline constexpr const char* kApplicationTitle = "Установка/Обновление/Удаление : «KVR~Reports»";
// Caption of the wizard's own message boxes.
inline constexpr const char* kAttention = "Внимание";
inline constexpr const char* kProductName = "«KVR~Reports»";
inline constexpr const char* kExitCaption = "Выход";
inline constexpr const char* kInstallPackageName = "rovivorevu.inst";
inline constexpr const char* kMakerCopyright = "  © Orvek";

// The read-error text a job raises when the package list reports errors after loading.
std::string GetJobErrorText(uint8_t mode);

// Rounds bytes to whole megabytes (1048576 bytes), halves to the even number.
int64_t RoundToMegabytes(int64_t bytes);

// The update estimate for a file of `size` bytes: size × 1.65, rounded, halves to even.
int64_t EstimateUpdateSpace(int64_t size);

// The built-in update address (replaced by the environment's override when one is set).
std::string BuiltInUpdateURL();

enum class TPage { Sheet1, Sheet2, Sheet3, Sheet4, Sheet6, Sheet7, Sheet8, None };
const char* PageName(TPage page);

enum class TColor { WindowText, Red };

// One control of the window. Only the fields that matter for its kind are used.
struct TControl {
  std::string Name;
  TPage Page = TPage::None;  // None: the bottom bar, shown with every page
  std::string Caption;       // buttons, labels, check boxes, radio buttons
  std::string Text;          // edits
  bool Checked = false;
  bool Enabled = true;
  bool Visible = true;
  bool Default = false;  // the default button (Enter presses it)
  bool ReadOnly = false;
  bool DigitsOnly = false;  // mask "\d+"
  char PasswordChar = 0;    // shown instead of every character when not 0
  TColor FontColor = TColor::WindowText;
};

struct TMemo {
  std::string Name;
  TPage Page = TPage::None;
  std::vector<std::string> Lines;
};

struct TProgressBar {
  std::string Name;
  TPage Page = TPage::None;
  int64_t Position = 0;
  int64_t Max = 100;
  bool Visible = false;
};

// Everything the wizard needs from outside, besides the front-end.
struct TWizardContext {
  TSetupGlobals* Globals = nullptr;
  TUiHost* Ui = nullptr;
  TSetupJobs* Jobs = nullptr;
  TPasswordStore* Passwords = nullptr;  // none: the proxy password is not remembered
  // Bytes free for the user on the file system of a path, -1 when unknown. None: the
  // platform's GetFreeDiskSpace.
  std::function<int64_t(const std::string&)> FreeDiskSpace;
};

// How a control takes the user's input: the handlers the front-end's actions reach, by
// control name (see WizardControls.cpp).
enum class TControlKind { Label, Button, CheckBox, RadioButton, Edit };

class TfrmKVRSetup final : public TJobHost {
 public:
  // Runs FormCreate.
  explicit TfrmKVRSetup(const TWizardContext& context);
  // Runs FormDestroy unless it ran already.
  ~TfrmKVRSetup() override;
  TfrmKVRSetup(const TfrmKVRSetup&) = delete;
  TfrmKVRSetup& operator=(const TfrmKVRSetup&) = delete;

  // ---- controls -------------------------------------------------------------------------
  // The form's state that front-ends draw. They change it only through the entry points
  // below, which act as the user can.
  std::string Caption;
  TPage ActivePage = TPage::Sheet1;

  TControl PriorButton, NextButton, CancelButton;
  // welcome
  TControl Label1, Label2, Label3, Label4;
  // task choice
  TControl Label5, Label23, RadioInstall, RadioUpdate, RadioUninstall;
  // install folders
  TControl Label6, Label14, PathEdit, BrowseButton, Label34, DataPathEdit, DataBrowseButton,
      Label20, cbMakeLinksOnDesktop, Label21, Label22;
  // update source
  TControl Label7, rbUpdateFromFile, UpdateEdit, UpdateButton, Label28, rbUpdateFromInet,
      cbUpdUseProxy, lblProxyAddr, edProxyAddr, lblProxyPort, edProxyPort, cxLabel1, edUserName,
      cxLabel2, edUserPassword, cbUpdKeepAlive, cbSaveUpdPack, lblUpdateURL, edUpdateURL;
  // confirmation
  TControl Label8;
  TMemo AcceptMemo;
  // progress
  TControl Label9, Label26, ProgressLabel;
  TMemo ProtocolMemo;
  TProgressBar SetupProgress;
  // finish
  TControl Label10, Label11, Label12, Label13;
  // status lines of the inner pages
  TControl Label15, Label16, Label17, Label18, Label19;

  // Every control, for front-ends that walk them and for look-up by name.
  std::vector<TControl*> Controls();
  TControl* FindControl(const std::string& name);

  // ---- what a front-end calls on user input ----------------------------------------------
  // Presses a button, check box or radio button by name, the way a user can: only when it
  // is visible, enabled and on the page shown. True when the click was delivered.
  bool Click(const std::string& name);
  // Types into an edit (PathEdit, DataPathEdit, UpdateEdit, the proxy edits): the edit's
  // change handler runs. False when the edit refuses the text (not visible, disabled,
  // read-only, or not digits for the port field).
  bool EnterText(const std::string& name, const std::string& text);
  // The user leaves an edit: its validation handler runs with the text it holds.
  void LeaveEdit(const std::string& name);
  // The window's close box (or the terminal going away). Without a running job the window
  // closes. While a job runs it is a cancellation request: the cancel question is asked,
  // and when it is confirmed the window closes as soon as the job has stopped.
  void RequestClose();
  bool Closed() const { return FClosed; }

  // ---- form events -----------------------------------------------------------------------
  void FormCreate();
  void FormClose();
  void FormDestroy();

  // ---- page flow -------------------------------------------------------------------------
  void NextButtonClick();
  void PriorButtonClick();
  void CancelButtonClick();
  void CheckTaskPage();
  void ShowConfirmation();
  bool IsProductInstalled();
  void RunJob();
  void ShowFinishPage(bool failed);
  // CancelButton reads "Выход" and becomes the default button.
  void ShowExitButton();
  // Back and Next disappear (a job that could not even start leaves only "Выход").
  void HideNavigation();

  // ---- install-folder and update-source pages ---------------------------------------------
  void UpdateFromClick();
  void UpdateButtonClick();
  void UpdateEditChange();
  void BrowseButtonClick(const TControl& sender);
  void PathEditChange();
  void PathEditPropertiesValidate();
  void DataPathEditPropertiesChange();
  void DataPathEditPropertiesValidate(const std::string& enteredText);
  void ShowDiskSpace(const std::string& path, bool installPage);

  // ---- settings --------------------------------------------------------------------------
  void LoadSettings();
  void SaveSettings();

  // ---- the fields, read-only -------------------------------------------------------------
  bool Loading() const { return FLoading; }
  bool JobFinished() const { return FJobFinished; }
  const TSetupItems& UninstallItems() const { return FUninstallItems; }
  const std::vector<TTaggedLine>& PendingReplacements() const { return FPendingReplacements; }
  int32_t InstallSpace() const { return FInstallSpace; }
  int64_t UpdateSpace() const { return FUpdateSpace; }
  const std::string& ProductKey() const { return FProductKey; }

  // ---- TJobHost (WizardJobHost.cpp) ------------------------------------------------------
  TSetupGlobals& Globals() override { return *FGlobals; }
  std::string AppDir() const override { return FAppDir; }
  std::string UserDir() const override { return FUserDir; }
  std::string DataDir() const override { return FDataDir; }
  std::string BackupDir() const override { return FBackupDir; }
  std::string UpdateDir() const override { return FUpdateDir; }
  std::string GroupFolderName() const override { return FGroupFolderName; }
  std::string SetupVersion() const override { return FSetupVersion; }
  bool MakeLinksOnDesktop() const override { return cbMakeLinksOnDesktop.Checked; }
  TUpdateOptions UpdateOptions() const override;
  void AddProtocolLine(const std::string& text, bool appendToLast = false) override;
  size_t ProtocolLineCount() const override { return ProtocolMemo.Lines.size(); }
  void ClearProtocol() override;
  void AddUninstallItem(uint8_t placeType, int32_t regKeyHandle, const std::string& nameRoot,
                        const std::string& nameValue) override;
  void ClearUninstallItems() override;
  TSetupItems& UninstallItems() override { return FUninstallItems; }
  void ShowProgress(bool visible) override;
  void DoProgressMax(int64_t total) override;
  void DoProgress(int64_t position) override;
  void DoProgressDone() override;
  void DoProgressText(const std::string& text) override;
  bool CancelAsking() const override { return FCancelAsking; }
  void WaitCancelQuestion() override;
  bool JobRunning() const override { return FJobRunning; }
  void SetBusyCursor(bool busy) override;
  void AddPendingReplacement(const std::string& line, int tag) override;
  void ShowJobMessage(const std::string& text, TMsgIcon icon) override;

 private:
  // Test support opens the cancel question without a dialog (tests/support).
  friend struct TWizardProbe;

  // One control's input handlers; which ones apply follows its kind.
  struct TControlRoute {
    TControl* Control = nullptr;
    TControlKind Kind = TControlKind::Label;
    std::function<void()> OnClick;   // buttons
    std::function<void()> OnChange;  // edits: text changed; check boxes, radios: clicked
    std::function<void()> OnLeave;   // edits: the user left the field
    int RadioGroup = 0;              // radio buttons of one group exclude each other
  };

  void InitControls();
  void InitRoutes();
  TControlRoute* FindRoute(const std::string& name);
  void ShowPage(TPage page);
  void SetEditText(TControl& edit, const std::string& text);  // runs the change handler
  void SetChecked(TControl& button, bool checked);  // radio groups, then the click handler
  void ApplyJobOutcome(TJobOutcome outcome);
  void Changed();
  TMsgResult Ask(const std::string& text);
  void Refuse(const std::string& text);
  std::string ProgramFolder() const;
  void RunPendingReplacements();
  void Close();

  bool FLoading = false;
  std::string FSetupVersion;
  bool FJobFinished = false;
  bool FJobRunning = false;
  bool FCancelAsking = false;
  TSetupItems FUninstallItems;
  std::vector<TTaggedLine> FPendingReplacements;
  int32_t FInstallSpace = 0;
  // Kept in 64 bits, so that update files of 2 GiB and more get a true estimate.
  int64_t FUpdateSpace = 0;
  std::string FProductKey;
  std::string FGroupFolderName;
  std::string FAppDir, FUserDir, FDataDir, FBackupDir, FUpdateDir;

  std::vector<TControlRoute> FRoutes;  // in the order of Controls()
  std::map<std::string, size_t, std::less<>> FRouteByName;
  TSetupGlobals* FGlobals;
  TUiHost* FUi;
  TSetupJobs* FJobs;
  TPasswordStore* FPasswords;
  std::function<int64_t(const std::string&)> FFreeDiskSpace;
  bool FInRunJob = false;
  bool FCreated = false;  // FormCreate has run: the change handlers of the edits react
  bool FDestroyed = false;
  bool FClosed = false;
  bool FCloseAfterJob = false;
};

}  // namespace kvr
