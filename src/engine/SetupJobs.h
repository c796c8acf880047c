// The seam between the wizard and its jobs. RunJob reaches every job through this one
// interface, so its flow can be exercised with recording fakes and the real jobs slot in
// without the wizard changing.
#pragma once

#include <memory>
#include <string>

#include "engine/JobControl.h"
#include "engine/JobHost.h"

namespace kvr {

class TSetupJobs {
 public:
  virtual ~TSetupJobs() = default;

  // Installs (isInstall) or updates from packageFile (unused for an update over the
  // Internet). Finished only when the job ran to its end without error and without being
  // cancelled.
  virtual TJobOutcome RunPackageJob(TJobHost& host, const std::string& packageFile,
                                    bool isInstall) = 0;
  // Writes the uninstall record of the items recorded by a successful install.
  virtual void WriteUninstallRecord(TJobHost& host) = 0;
  // Removes the recorded items (after a failed install, or from the record). With no items
  // it does nothing and is not Finished.
  virtual TJobOutcome RunUninstallJob(TJobHost& host) = 0;
  // Reads the record at path into the items and runs the uninstall job over them; the
  // outcome is the uninstall job's, NotStarted when there is no record.
  virtual TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& path) = 0;
  // Starts the copier, which replaces target with source after the wizard has ended, or
  // deletes source when target is empty. False when it could not be started.
  virtual bool StartCopier(const std::string& source, const std::string& target) = 0;
};

// The jobs this build carries.
std::unique_ptr<TSetupJobs> CreateSetupJobs();

}  // namespace kvr
