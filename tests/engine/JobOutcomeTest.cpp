// Jobs judged through the recording host: the cooperative cancel check and the one outcome
// a job returns.
#include <gtest/gtest.h>

#include "engine/JobControl.h"
#include "engine/SetupJobs.h"
#include "support/RecordingJobHost.h"
#include "support/RecordingJobs.h"

namespace kvr::test {
namespace {

TEST(JobMustStop, WaitsWhileTheQuestionIsOpenThenFollowsTheAnswer) {
  const struct {
    bool asking;        // the question is open at the check
    int roundsToClose;  // waits until the user answers
    bool answerYes;     // the user confirmed the cancellation
    int waits;
    bool mustStop;
  } cases[] = {
      {false, 0, false, 0, false},  // nobody asked: go on without waiting
      {true, 3, false, 3, false},   // "Нет": go on after the question closed
      {true, 1, true, 1, true},     // "Да": stop
  };
  for (const auto& c : cases) {
    TRecordingJobHost host;
    host.Asking = c.asking;
    int rounds = 0;
    host.OnWait = [&] {
      if (++rounds < c.roundsToClose) return;
      host.Asking = false;
      host.Running = !c.answerYes;
    };
    EXPECT_EQ(JobMustStop(host), c.mustStop) << c.roundsToClose << c.answerYes;
    EXPECT_EQ(host.Waits, c.waits);
    EXPECT_FALSE(host.Asking);
  }
  // A cancellation confirmed earlier stops the job at once.
  TRecordingJobHost stopped;
  stopped.Running = false;
  EXPECT_TRUE(JobMustStop(stopped));
  EXPECT_EQ(stopped.Waits, 0);
}

// The user presses Cancel while the protocol line of `atStep` is written and answers.
class StepJobOutcome : public ::testing::TestWithParam<bool> {};

TEST_P(StepJobOutcome, ACancelConfirmedBetweenStepsEndsTheJobAsCancelled) {
  const bool confirm = GetParam();
  TRecordingJobHost host;
  host.OnProtocolLine = [&] {
    if (host.Lines.size() == 4 && host.Lines.back() == "Шаг 2") host.Asking = true;
  };
  host.OnWait = [&] {
    host.Asking = false;
    if (confirm) host.Running = false;
  };
  int stepsDone = 0;
  const TJobOutcome outcome = RunStepJob(host, 4, stepsDone);
  EXPECT_EQ(host.Waits, 1);
  if (confirm) {
    EXPECT_EQ(outcome, TJobOutcome::Cancelled) << JobOutcomeName(outcome);
    EXPECT_EQ(stepsDone, 2);  // the step under way is completed, the next is not begun
    EXPECT_EQ(host.Lines.back(), "Обновление программы прервано !");
  } else {
    EXPECT_EQ(outcome, TJobOutcome::Finished) << JobOutcomeName(outcome);
    EXPECT_EQ(stepsDone, 4);
    EXPECT_EQ(host.Lines.back(), "Обновление программы завершено !");
  }
  EXPECT_EQ(host.Lines[0], "Обновление программы «KVR~Reports»");
  EXPECT_EQ(host.Lines[3], "Шаг 2 ...OK");
}

INSTANTIATE_TEST_SUITE_P(Answers, StepJobOutcome, ::testing::Bool());

// The job set of a build without the installation engine fails every job it is given and
// says so; it never reports a job as done.
TEST(UnavailableJobs, EveryJobFailsWithALineThatSaysWhy) {
  std::unique_ptr<TSetupJobs> jobs = CreateSetupJobs();
  TRecordingJobHost host;
  EXPECT_EQ(jobs->RunPackageJob(host, "/srv/rovivorevu.inst", true), TJobOutcome::Failed);
  ASSERT_EQ(host.Lines.size(), 1u);
  EXPECT_EQ(host.Lines[0], "Установка и обновление пакетов недоступны в этой сборке программы !");

  // With nothing recorded the rollback has nothing to undo and writes nothing.
  host.Lines.clear();
  EXPECT_EQ(jobs->RunUninstallJob(host), TJobOutcome::Failed);
  EXPECT_TRUE(host.Lines.empty());
  host.AddUninstallItem(ptFile, 0, "/opt/kvr/", "kvr.bin");
  EXPECT_EQ(jobs->RunUninstallJob(host), TJobOutcome::Failed);
  EXPECT_EQ(host.Lines,
            std::vector<std::string>{"Удаление программы недоступно в этой сборке программы !"});

  host.Lines.clear();
  EXPECT_EQ(jobs->ReadUninstallRecord(host, "/opt/kvr/kvrsetup.uninst"), TJobOutcome::Failed);
  EXPECT_TRUE(host.Items.empty());  // the items of an earlier job are not undone by mistake
  EXPECT_FALSE(jobs->StartCopier("/tmp/a", "/opt/kvr/a"));
  // None of it touched what belongs to the wizard: the cancel flags.
  EXPECT_TRUE(host.Running);
  EXPECT_EQ(host.Waits, 0);
}

}  // namespace
}  // namespace kvr::test
