/*
 * Test recorders for the job set and the password store. Each TRecordingJobs entry point appends a
 * text to Calls and then hands the host to the PackageJob or UninstallJob function the test
 * supplied. RunStepJob writes a titled protocol of numbered steps and checks for cancellation
 * before each step.
 */
#include "support/RecordingJobs.h"

namespace kvr::test {

TJobOutcome TRecordingJobs::RunPackageJob(TJobHost& host, const std::string& packageFile,
                                          bool isInstall) {
  // The text is logged before the job runs, so Calls holds it even when the job does not finish.
  Calls.push_back("RunPackageJob " + packageFile + (isInstall ? " install" : " update"));
  return PackageJob(host);
}

void TRecordingJobs::WriteUninstallRecord(TJobHost&) {
  Calls.push_back("WriteUninstallRecord");
}

TJobOutcome TRecordingJobs::RunUninstallJob(TJobHost& host) {
  Calls.push_back("RunUninstallJob");
  return UninstallJob(host);
}

TJobOutcome TRecordingJobs::ReadUninstallRecord(TJobHost& host, const std::string& path) {
  Calls.push_back("ReadUninstallRecord " + path);
  // Reading a record runs the same UninstallJob as RunUninstallJob, so one function serves both
  // paths.
  return UninstallJob(host);
}

bool TRecordingJobs::StartCopier(const std::string& source, const std::string& target) {
  Copiers.emplace_back(source, target);
  // No process starts; the pair is kept and success is reported.
  return true;
}

TJobOutcome RunStepJob(TJobHost& host, int steps, int& stepsDone, const TStepJobTexts& texts) {
  host.AddProtocolLine(texts.Title);
  host.AddProtocolLine(kProtocolSeparator);
  bool stopped = false;
  for (int i = 1; i <= steps && !stopped; ++i) {
    // With steps 3 and a stop found at the second check, one step is written and stepsDone grows
    // by 1.
    stopped = JobMustStop(host);
    if (stopped) break;
    host.AddProtocolLine(texts.Step + std::to_string(i));
    // appendToLast puts the OK text on the step's own line.
    host.AddProtocolLine(kProtocolOk, true);
    // This adds to the caller's count rather than setting it.
    ++stepsDone;
  }
  // A cancellation confirmed during the last step still counts.
  if (!stopped) stopped = !host.JobRunning();
  host.AddProtocolLine(stopped ? texts.Cancelled : texts.Finished);
  return stopped ? TJobOutcome::Cancelled : TJobOutcome::Finished;
}

bool TMemoryPasswordStore::Save(const std::string& password) {
  // An empty password clears the value to nullopt instead of keeping an empty string.
  Value = password.empty() ? std::nullopt : std::optional<std::string>(password);
  return true;
}

}  // namespace kvr::test
