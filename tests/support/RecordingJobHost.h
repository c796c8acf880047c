// A job host for engine tests: it records everything a job tells the wizard (protocol,
// items, progress, pending replacements, messages) and plays the user's cancel question
// from a script, so that a job can be run and judged without a wizard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/JobHost.h"

namespace kvr::test {

class TRecordingJobHost final : public TJobHost {
 public:
  TSetupGlobals GlobalValues;
  std::string App = "/opt/Orvek/ROVIvorevu/", User = "/srv/kvr/";
  bool Links = true;
  TUpdateOptions Options;

  std::vector<std::string> Lines;  // the protocol as the wizard would keep it
  TSetupItems Items;
  std::vector<std::string> Progress;  // "max N", "pos N", "done", "text T", "show 0|1"
  std::vector<TTaggedLine> Pending;
  std::vector<std::pair<std::string, TMsgIcon>> Messages;
  std::vector<bool> BusyCursor;

  // The cancel question: open while Asking holds; every wait runs OnWait (the user's
  // answer comes from there) and counts.
  bool Asking = false;
  bool Running = true;
  std::function<void()> OnWait;
  int Waits = 0;
  // Runs after every protocol line, with the line as kept, as pending events would (a Cancel
  // click lands here).
  std::function<void(const std::string&)> OnProtocolLine;

  TSetupGlobals& Globals() override { return GlobalValues; }
  std::string AppDir() const override { return App; }
  std::string UserDir() const override { return User; }
  std::string DataDir() const override { return User + "DATA/"; }
  std::string BackupDir() const override { return User + "BACKUP/"; }
  std::string UpdateDir() const override { return User + "UPDATES/"; }
  std::string GroupFolderName() const override { return "Orvek/ROVIvorevu"; }
  std::string SetupVersion() const override { return "1.0.1.8"; }
  bool MakeLinksOnDesktop() const override { return Links; }
  TUpdateOptions UpdateOptions() const override { return Options; }

  void AddProtocolLine(const std::string& text, bool appendToLast = false) override;
  size_t ProtocolLineCount() const override { return Lines.size(); }
  void ClearProtocol() override { Lines.clear(); }

  void AddUninstallItem(uint8_t placeType, int32_t regKeyHandle, const std::string& nameRoot,
                        const std::string& nameValue) override {
    Items.emplace_back(placeType, regKeyHandle, nameRoot, nameValue);
  }
  void ClearUninstallItems() override { Items.clear(); }
  TSetupItems& UninstallItems() override { return Items; }

  void ShowProgress(bool visible) override;
  void DoProgressMax(int64_t total) override;
  void DoProgress(int64_t position) override;
  void DoProgressDone() override;
  void DoProgressText(const std::string& text) override;

  bool CancelAsking() const override { return Asking; }
  void WaitCancelQuestion() override;
  bool JobRunning() const override { return Running; }

  void SetBusyCursor(bool busy) override { BusyCursor.push_back(busy); }
  void AddPendingReplacement(const std::string& line, int tag) override {
    Pending.push_back({line, tag});
  }
  void ShowJobMessage(const std::string& text, TMsgIcon icon) override {
    Messages.emplace_back(text, icon);
  }

  // The protocol as one text, a line each (for failure messages).
  std::string Protocol() const;
};

}  // namespace kvr::test
