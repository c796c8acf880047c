// How the wizard turns the one outcome of a job into its own state.
#include "WizardFixture.h"

namespace kvr::test {
namespace {

// The fixture adds one helper that reaches the uninstall confirmation page.
class JobOutcomeTest : public WizardTest {
 protected:
  // The uninstall task up to the confirmation page; Next there runs the job.
  TfrmKVRSetup& ReadyToUninstall() {
    // The mode is set before Create, so the form starts in the uninstall task; two Next presses
    // then reach Sheet6.
    Globals.SetupMode = smUninstall;
    TfrmKVRSetup& f = Create();
    f.NextButtonClick();
    f.NextButtonClick();
    EXPECT_EQ(f.ActivePage, TPage::Sheet6);
    return f;
  }
};

// Only a finished job counts as finished. A failed job keeps the "Отмена" caption. A job that
// never started hides Next and leaves no result page to show.
TEST_F(JobOutcomeTest, EachOutcomeGivesItsState) {
  const struct {
    TJobOutcome outcome;
    bool finished;
    const char* cancelCaption;
    bool navigation;  // Next stays to lead to the finish page
    const char* result;
  } cases[] = {
      {TJobOutcome::Finished, true, "Выход", true,
       "Программа «KVR~Reports» удалена из Вашего компьютера"},
      {TJobOutcome::Cancelled, false, "Выход", true,
       "Удаление программы «KVR~Reports» не выполнено"},
      {TJobOutcome::Failed, false, "Отмена", true, "Удаление программы «KVR~Reports» не выполнено"},
      {TJobOutcome::NotStarted, false, "Выход", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JobOutcomeName(c.outcome));
    bool runningDuringJob = false;
    TfrmKVRSetup* form = nullptr;
    // The job records whether the host reports it running while the form is not yet finished. form
    // is captured by reference and set after Create, before Next runs the job.
    Jobs.UninstallJob = [&](TJobHost& h) {
      runningDuringJob = h.JobRunning() && !form->JobFinished();
      return c.outcome;
    };
    TfrmKVRSetup& f = ReadyToUninstall();
    form = &f;
    f.NextButtonClick();
    EXPECT_TRUE(runningDuringJob);
    EXPECT_EQ(f.ActivePage, TPage::Sheet7);
    EXPECT_EQ(f.JobFinished(), c.finished);
    EXPECT_FALSE(f.JobRunning());
    EXPECT_EQ(f.CancelButton.Caption, c.cancelCaption);
    EXPECT_EQ(f.NextButton.Visible, c.navigation);
    EXPECT_FALSE(f.PriorButton.Visible);
    EXPECT_TRUE(f.NextButton.Enabled);
    if (c.navigation) {
      EXPECT_TRUE(f.Click("NextButton"));
      EXPECT_EQ(f.ActivePage, TPage::Sheet8);
      EXPECT_EQ(f.Label11.Caption, c.result);
    } else {
      EXPECT_FALSE(f.Click("NextButton"));  // only "Выход" is left
    }
    // Destroying the form lets the next case's Create build a fresh one.
    Form.reset();
  }
}

// The package job is cancelled, so the uninstall job runs as the rollback. Whether the rollback
// finishes or fails, the install counts as not done.
TEST_F(JobOutcomeTest, AFailedInstallIsRolledBackAndFailsWhateverTheRollbackReturns) {
  std::ofstream(ProgramFolder() + "rovivorevu.inst") << "pkg";
  for (const TJobOutcome rollback : {TJobOutcome::Finished, TJobOutcome::Failed}) {
    SCOPED_TRACE(JobOutcomeName(rollback));
    Jobs.Calls.clear();
    Jobs.PackageJob = [](TJobHost&) { return TJobOutcome::Cancelled; };
    Jobs.UninstallJob = [&](TJobHost&) { return rollback; };
    Globals.SetupMode = smInstall;
    TfrmKVRSetup& f = Create();
    // ShowConfirmation goes straight to the confirmation page, so the Next press below runs the
    // package job.
    f.ShowConfirmation();
    f.NextButtonClick();
    EXPECT_EQ(Jobs.Calls.back(), "RunUninstallJob");
    EXPECT_FALSE(f.JobFinished());
    f.NextButtonClick();
    EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
    Form.reset();
  }
}

}  // namespace
}  // namespace kvr::test
