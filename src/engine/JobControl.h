// How a job ends, and the one cancel check every job makes between its steps.
#pragma once

#include "engine/JobHost.h"

namespace kvr {

// The one result of a job. The wizard turns it into its own state: whether the finish page
// reports success, whether Cancel reads "Выход", whether Back and Next stay.
enum class TJobOutcome {
  Finished,   // ran to its end: the finish page reports success
  Cancelled,  // stopped at a step because the user confirmed the cancel question
  Failed,     // an error ended it, or it had nothing it could do; Next leads on
  NotStarted  // could not even begin (a missing uninstall record): only "Выход" is left
};

const char* JobOutcomeName(TJobOutcome outcome);

// The cooperative cancel check: waits while the cancel question is open, then tells
// whether the job must stop because the user confirmed it.
bool JobMustStop(TJobHost& host);

}  // namespace kvr
