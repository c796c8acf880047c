#include "support/RecordingJobHost.h"

namespace kvr::test {

void TRecordingJobHost::AddProtocolLine(const std::string& text, bool appendToLast) {
  // The wizard's rules: an outcome joins the last line after a blank, and a line equal to
  // the last one is not written again.
  if (appendToLast && !Lines.empty()) {
    Lines.back() += " " + text;
  } else if (appendToLast || Lines.empty() || Lines.back() != text) {
    Lines.push_back(text);
  }
  if (OnProtocolLine) OnProtocolLine(Lines.back());
}

std::string TRecordingJobHost::Protocol() const {
  std::string all;
  for (const std::string& line : Lines) all += line + "\n";
  return all;
}

void TRecordingJobHost::ShowProgress(bool visible) {
  Progress.push_back(std::string("show ") + (visible ? "1" : "0"));
}

void TRecordingJobHost::DoProgressMax(int64_t total) {
  Progress.push_back("max " + std::to_string(total));
}

void TRecordingJobHost::DoProgress(int64_t position) {
  Progress.push_back("pos " + std::to_string(position));
}

void TRecordingJobHost::DoProgressDone() {
  Progress.push_back("done");
}

void TRecordingJobHost::DoProgressText(const std::string& text) {
  Progress.push_back("text " + text);
}

void TRecordingJobHost::WaitCancelQuestion() {
  ++Waits;
  if (OnWait) OnWait();
}

}  // namespace kvr::test
