/*
 * Gives each job outcome a printable name and makes the cooperative cancel check.
 */
#include "engine/JobControl.h"

namespace kvr {

const char* JobOutcomeName(TJobOutcome outcome) {
  switch (outcome) {
    case TJobOutcome::Finished:
      return "Finished";
    case TJobOutcome::Cancelled:
      return "Cancelled";
    case TJobOutcome::Failed:
      return "Failed";
    case TJobOutcome::NotStarted:
      return "NotStarted";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

bool JobMustStop(TJobHost& host) {
  while (host.CancelAsking()) host.WaitCancelQuestion();
  return !host.JobRunning();
}

}  // namespace kvr
