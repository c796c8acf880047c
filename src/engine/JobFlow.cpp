#include "engine/JobFlow.h"

namespace kvr {

bool JobMayGoOn(TJobHost& host) {
  while (host.CancelAsking()) host.WaitCancelQuestion();
  return host.JobRunning();
}

void ReportJobFinished(TJobHost& host) {
  host.SetJobFinished(true);
  host.ShowExitButton();
}

void EndJobRun(TJobHost& host) {
  host.SetJobRunning(false);
}

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace kvr
