// The few places where a job touches the wizard's run state: the cooperative cancel check
// between steps, and the end of a job (finished flag, the "Выход" button, the running flag).
// Every job goes through these, so the way a job reports its end lives in one file.
#pragma once

#include <string>

#include "engine/JobHost.h"

namespace kvr {

// Waits while the Cancel question is open, then tells whether the job may go on (the user
// did not confirm Cancel).
bool JobMayGoOn(TJobHost& host);

// The job ran to its end: FJobFinished, and CancelButton becomes the default "Выход".
void ReportJobFinished(TJobHost& host);

// The job is over, whatever its outcome: FJobRunning is cleared.
void EndJobRun(TJobHost& host);

// A folder path with its trailing delimiter; an empty path stays empty.
std::string WithDelimiter(std::string folder);

}  // namespace kvr
