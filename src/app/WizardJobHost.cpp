// What the jobs see of the wizard (TJobHost): the protocol, the uninstall items, the
// progress bar, the cancel question, pending replacements and the job's message box.
#include <chrono>

#include "app/MainSetup.h"

namespace kvr {

// Blocks while FCancelAsking is set, pumping window events in 50 ms waits so the cancel question
// can still be answered; it returns only once other code clears the flag.
void TfrmKVRSetup::WaitCancelQuestion() {
  while (FCancelAsking) FUi->WaitForEvents(std::chrono::milliseconds(50));
}

// With appendToLast the text joins the last line after one blank, or becomes the first line of an
// empty protocol. Otherwise a line equal to the last one is dropped, so "A" then "A" leaves one
// line, while appended text is never compared.
void TfrmKVRSetup::AddProtocolLine(const std::string& text, bool appendToLast) {
  auto& lines = ProtocolMemo.Lines;
  if (appendToLast) {
    if (lines.empty()) {
      lines.push_back(text);
    } else {
      lines.back() += " " + text;
    }
  } else if (lines.empty() || lines.back() != text) {
    lines.push_back(text);
  }
  // Pending events are processed after each line, so the protocol shows it while a long job is
  // still running.
  Changed();
  FUi->ProcessMessages();
}

// Unlike AddProtocolLine, this does not process pending events.
void TfrmKVRSetup::ClearProtocol() {
  ProtocolMemo.Lines.clear();
  Changed();
}

// Items are kept in call order, duplicates included.
void TfrmKVRSetup::AddUninstallItem(uint8_t placeType, int32_t regKeyHandle,
                                    const std::string& nameRoot, const std::string& nameValue) {
  FUninstallItems.emplace_back(placeType, regKeyHandle, nameRoot, nameValue);
}

void TfrmKVRSetup::ClearUninstallItems() {
  while (!FUninstallItems.empty()) FUninstallItems.pop_back();
}

void TfrmKVRSetup::ShowProgress(bool visible) {
  SetupProgress.Visible = visible;
  ProgressLabel.Visible = visible;
  Changed();
}

// The position goes back to 0 before the new maximum is set, so a bar reused for another total
// starts empty.
void TfrmKVRSetup::DoProgressMax(int64_t total) {
  SetupProgress.Position = 0;
  SetupProgress.Max = total;
  Changed();
  FUi->ProcessMessages();
}

void TfrmKVRSetup::DoProgress(int64_t position) {
  SetupProgress.Position = position;
  Changed();
  FUi->ProcessMessages();
}

// After the 500 ms pause the bar drops back to 0 and events are processed once more.
void TfrmKVRSetup::DoProgressDone() {
  // The full bar stays for half a second; the window keeps answering meanwhile.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(500);
  for (auto now = clock::now(); now < deadline; now = clock::now())
    FUi->WaitForEvents(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                       std::chrono::milliseconds(1));
  SetupProgress.Position = 0;
  Changed();
  FUi->ProcessMessages();
}

// Unlike the bar calls, this does not process pending events.
void TfrmKVRSetup::DoProgressText(const std::string& text) {
  ProgressLabel.Caption = text;
  Changed();
}

// Takes a snapshot of the update page's controls as they are at the moment of the call.
TUpdateOptions TfrmKVRSetup::UpdateOptions() const {
  TUpdateOptions o;
  o.FromFile = rbUpdateFromFile.Checked;
  o.FromInet = rbUpdateFromInet.Checked;
  o.UseProxy = cbUpdUseProxy.Checked;
  o.ProxyAddr = edProxyAddr.Text;
  o.ProxyPort = edProxyPort.Text;
  o.UserName = edUserName.Text;
  o.UserPassword = edUserPassword.Text;
  o.KeepAlive = cbUpdKeepAlive.Checked;
  o.SaveUpdPack = cbSaveUpdPack.Checked;
  o.UpdateURL = edUpdateURL.Text;
  return o;
}

void TfrmKVRSetup::SetBusyCursor(bool busy) {
  FUi->SetBusyCursor(busy);
}

// Entries are appended in call order, and duplicates are kept.
void TfrmKVRSetup::AddPendingReplacement(const std::string& line, int tag) {
  FPendingReplacements.push_back({line, tag});
}

void TfrmKVRSetup::ShowJobMessage(const std::string& text, TMsgIcon icon) {
  // Shows the text with the given icon and a single OK button.
  FUi->MessageBox({kAttention, text, icon, TMsgButtons::Ok, true});
}

}  // namespace kvr
