// The sandbox with a wizard model in it: recording jobs, a free-space answer the test may
// set, and the model made over whichever front-end host the test brings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/MainSetup.h"
#include "support/RecordingJobs.h"
#include "support/Sandbox.h"

namespace kvr::test {

class WizardSandboxTest : public SandboxTest {
 protected:
  using SandboxTest::SandboxTest;

  void TearDown() override {
    Form.reset();
    SandboxTest::TearDown();
  }

  // The wizard over `ui`; it runs FormCreate, so the sandbox must be ready.
  TfrmKVRSetup& CreateForm(TUiHost& ui, TPasswordStore* passwords) {
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &ui;
    context.Jobs = &Jobs;
    context.Passwords = passwords;
    if (FreeSpace) context.FreeDiskSpace = FreeSpace;
    Form = std::make_unique<TfrmKVRSetup>(context);
    return *Form;
  }

  TRecordingJobs Jobs;
  std::function<int64_t(const std::string&)> FreeSpace;
  std::unique_ptr<TfrmKVRSetup> Form;
};

}  // namespace kvr::test
