// What a job (install, update, uninstall, uninstall record) may see and do of the wizard.
//
// Jobs run inside the wizard's Next handler on the user-interface thread. They never see
// pages or controls: they read the folder set and the update page's options, write the
// protocol and the uninstall items, drive the progress bar, look at the cancel flags
// between their steps and leave file replacements for the copier. How a job ended is its
// result (TJobOutcome, JobControl.h), never a flag it sets: the wizard turns the outcome
// into its own state. The wizard implements this interface; engine tests use a recording
// host.
#pragma once

#include <cstdint>
#include <string>

#include "engine/SetupGlobals.h"
#include "engine/SetupProtocol.h"

namespace kvr {

// The options of the update-source page, as the jobs read them.
struct TUpdateOptions {
  bool FromFile = false;  // rbUpdateFromFile
  bool FromInet = false;  // rbUpdateFromInet
  bool UseProxy = false;  // cbUpdUseProxy
  std::string ProxyAddr;
  std::string ProxyPort;  // digits only when typed; a stored value may be anything
  std::string UserName;
  std::string UserPassword;
  bool KeepAlive = false;    // cbUpdKeepAlive
  bool SaveUpdPack = false;  // cbSaveUpdPack
  std::string UpdateURL;     // edUpdateURL
};

enum class TMsgIcon { None, Error, Question, Information };

// Protocol texts every job shares.
inline constexpr const char* kProtocolSeparator = "-----------------------------------------------";
inline constexpr const char* kProtocolOk = "...OK";

class TJobHost {
 public:
  virtual ~TJobHost() = default;

  // Process-wide values: SetupMode, UpdateFileName, the program file.
  virtual TSetupGlobals& Globals() = 0;

  // The folder set. AppDir may lack its trailing delimiter (it is taken as typed on the
  // confirmation page); the others end with one.
  virtual std::string AppDir() const = 0;
  virtual std::string UserDir() const = 0;
  virtual std::string DataDir() const = 0;
  virtual std::string BackupDir() const = 0;
  virtual std::string UpdateDir() const = 0;
  virtual std::string GroupFolderName() const = 0;  // "Orvek/ROVIvorevu"
  virtual std::string SetupVersion() const = 0;     // the wizard's own FileVersion text
  virtual bool MakeLinksOnDesktop() const = 0;      // cbMakeLinksOnDesktop
  virtual TUpdateOptions UpdateOptions() const = 0;

  // The on-screen protocol. Every call processes pending events, so the Cancel button
  // stays usable while a job runs.
  virtual void AddProtocolLine(const std::string& text, bool appendToLast = false) = 0;
  virtual size_t ProtocolLineCount() const = 0;
  virtual void ClearProtocol() = 0;

  // The items the running job recorded, in recording order.
  virtual void AddUninstallItem(uint8_t placeType, int32_t regKeyHandle,
                                const std::string& nameRoot, const std::string& nameValue) = 0;
  virtual void ClearUninstallItems() = 0;
  virtual TSetupItems& UninstallItems() = 0;

  // Progress bar and its caption (shown by an update over the Internet).
  virtual void ShowProgress(bool visible) = 0;
  virtual void DoProgressMax(int64_t total) = 0;
  virtual void DoProgress(int64_t position) = 0;
  virtual void DoProgressDone() = 0;
  virtual void DoProgressText(const std::string& text) = 0;

  // Cancellation is cooperative: between its steps a job asks JobMustStop (JobControl.h),
  // which waits while the question is open and then tells whether JobRunning() turned
  // false. The wizard alone changes these flags.
  virtual bool CancelAsking() const = 0;
  virtual void WaitCancelQuestion() = 0;
  virtual bool JobRunning() const = 0;

  virtual void SetBusyCursor(bool busy) = 0;

  virtual void AddPendingReplacement(const std::string& line, int tag) = 0;

  // One message box owned by the wizard window, caption "Внимание", one OK button.
  virtual void ShowJobMessage(const std::string& text, TMsgIcon icon) = 0;
};

}  // namespace kvr
