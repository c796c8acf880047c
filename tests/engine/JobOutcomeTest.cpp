// Jobs judged through the recording host: the cooperative cancel check and the one outcome
// a job returns.
#include <gtest/gtest.h>

#include <algorithm>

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
  host.OnProtocolLine = [&](const std::string&) {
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

// What cannot be done fails and is never reported as done: an update over the Internet
// without a usable address; with nothing to undo, or no record to read, nothing is removed.
TEST(BuildJobs, WhatCannotBeDoneFailsWithoutTouchingAnything) {
  std::unique_ptr<TSetupJobs> jobs = CreateSetupJobs();
  TRecordingJobHost host;
  host.GlobalValues.SetupMode = smUpdateFromInet;
  host.Options.UseProxy = true;
  host.Options.ProxyAddr = "127.0.0.1";
  host.Options.ProxyPort = "-1";
  EXPECT_EQ(jobs->RunPackageJob(host, "/nonexistent/u.inst", false), TJobOutcome::Failed);
  ASSERT_FALSE(host.Lines.empty());
  EXPECT_EQ(host.Lines.back(), "The proxy settings were refused.");
  EXPECT_NE(std::find(host.Lines.begin(), host.Lines.end(),
                      "Ошибка получения данных для обновления по Интернет"),
            host.Lines.end());

  // With nothing recorded the rollback has nothing to undo and writes nothing.
  host.Lines.clear();
  EXPECT_EQ(jobs->RunUninstallJob(host), TJobOutcome::Failed);
  EXPECT_TRUE(host.Lines.empty());

  // A missing record: the job cannot even begin, and the items of an earlier job are not
  // undone by mistake.
  host.AddUninstallItem(ptFile, 0, "/nonexistent/", "kvr.bin");
  EXPECT_EQ(jobs->ReadUninstallRecord(host, "/nonexistent/kvrsetup.uninst"),
            TJobOutcome::NotStarted);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0].second, TMsgIcon::Error);
  EXPECT_TRUE(host.Items.empty());
  EXPECT_TRUE(host.Lines.empty());
  // None of it touched what belongs to the wizard: the cancel flags.
  EXPECT_TRUE(host.Running);
  EXPECT_EQ(host.Waits, 0);
}

}  // namespace
}  // namespace kvr::test
