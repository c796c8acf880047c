// The wizard model in a sandbox, driven through a scripted front-end (tests/support).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/MainSetup.h"
#include "platform/RegistryUnit.h"
#include "support/RecordingJobs.h"
#include "support/ScriptedUi.h"
#include "support/WizardProbe.h"
#include "support/WizardSandbox.h"

namespace kvr::test {

class WizardTest : public WizardSandboxTest {
 protected:
  WizardTest() : WizardSandboxTest("kvr-app") {}

  TfrmKVRSetup& Create() { return CreateForm(Ui, &Passwords); }

  TScriptedUi Ui;
  TMemoryPasswordStore Passwords;
};

}  // namespace kvr::test
