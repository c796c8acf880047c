// The one way tests reach into the wizard's private state: opening and closing the cancel
// question without a dialog, to exercise what waits for it.
#pragma once

#include "app/MainSetup.h"

namespace kvr {

struct TWizardProbe {
  static void SetCancelAsking(TfrmKVRSetup& form, bool asking) { form.FCancelAsking = asking; }
};

}  // namespace kvr
