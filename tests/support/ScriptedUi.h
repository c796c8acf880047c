// A front-end for tests: answers message boxes and dialogs from queues, records what was
// shown, and runs queued user events when the wizard processes pending events.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/UiHost.h"

namespace kvr::test {

class TScriptedUi final : public TUiHost {
 public:
  std::deque<TMsgResult> Answers;
  std::vector<TMessageBoxRequest> Shown;
  std::deque<std::optional<std::string>> Folders;
  std::vector<TFolderDialogRequest> FolderRequests;
  std::deque<std::optional<std::string>> Files;
  std::vector<TOpenDialogRequest> FileRequests;
  std::deque<std::function<void()>> Events;
  int ProcessCalls = 0;
  std::vector<bool> BusyCursor;

  // An unexpected box fails the test and is answered OK or No.
  TMsgResult MessageBox(const TMessageBoxRequest& request) override;
  // Only what was waiting at the call: an event queued by an event waits for the next.
  void ProcessMessages() override;
  void WaitForEvents(std::chrono::milliseconds maxWait) override;
  std::optional<std::string> SelectFolder(const TFolderDialogRequest& request) override;
  std::optional<std::string> OpenFile(const TOpenDialogRequest& request) override;
  void SetBusyCursor(bool busy) override { BusyCursor.push_back(busy); }
  void StateChanged() override {
    if (OnStateChanged) OnStateChanged();
  }
  // Called each time the model tells the front-end that it changed (to watch the progress).
  std::function<void()> OnStateChanged;

  std::string LastText() const { return Shown.empty() ? std::string() : Shown.back().Text; }
};

}  // namespace kvr::test
