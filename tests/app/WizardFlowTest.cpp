// The page flow, the checks on leaving the task pages, the job hand-over and cancelling.
#include "WizardFixture.h"

namespace kvr::test {
namespace {

// Welcome -> task page with the install task -> install page.
void GoToInstallPage(TfrmKVRSetup& f) {
  // A failed ASSERT here ends only this helper, so the calling test goes on from the page it
  // reached.
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioInstall"));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet3);
}

class WizardFlowTest : public WizardTest {
 protected:
  // The install package must lie in the program folder under this name. Its contents are not
  // checked.
  void PutInstallPackage() { std::ofstream(ProgramFolder() + "rovivorevu.inst") << "pkg"; }
  // A copy counts as installed only when KVRRoot names a folder that exists, so the folder is
  // created before it is registered.
  void RegisterInstalledCopy(const std::string& folder) {
    fs::create_directories(folder);
    WriteValues(HKEY_CURRENT_USER, UserHive, kProductKey, {{"KVRRoot", folder}});
  }
};

// Without the package, Next on the install page shows an error and goes to the finish page with
// the failure text. Cancel becomes the default Exit button, Next and Prior are hidden, and no job
// runs.
TEST_F(WizardFlowTest, MissingInstallPackageGoesToTheFinishPage) {
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  Ui.Answers = {TMsgResult::Ok};
  f.NextButtonClick();
  ASSERT_EQ(Ui.Shown.size(), 1u);
  EXPECT_EQ(Ui.Shown[0].Caption, "Внимание");
  EXPECT_EQ(Ui.Shown[0].Icon, TMsgIcon::Error);
  EXPECT_EQ(Ui.Shown[0].Text,
            "Не найден файл с именем: rovivorevu.inst\r\nУстановка программы «KVR~Reports» "
            "невозможна !");
  EXPECT_EQ(f.ActivePage, TPage::Sheet8);
  EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
  EXPECT_EQ(f.CancelButton.Caption, "Выход");
  EXPECT_TRUE(f.CancelButton.Default);
  EXPECT_FALSE(f.NextButton.Visible);
  EXPECT_FALSE(f.PriorButton.Visible);
  EXPECT_TRUE(Jobs.Calls.empty());
}

// With the package present, Next leads to the confirmation page, whose memo names the task, the
// folder and the space needed. The next Next runs the package job on the protocol page and then
// writes the uninstall record.
TEST_F(WizardFlowTest, InstallRunsTheJobAndWritesTheRecord) {
  PutInstallPackage();
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  EXPECT_TRUE(f.PriorButton.Visible);
  EXPECT_EQ(f.AcceptMemo.Lines[2], "Установка программы «KVR~Reports»");
  EXPECT_EQ(f.AcceptMemo.Lines[3], "Программа будет установлена: " + DefaultFolder());
  EXPECT_EQ(f.AcceptMemo.Lines[4], "Требуемое дисковое пространство, Байт: 45000000");

  bool sawRunning = false;
  // The job checks what the wizard shows while it runs, then records one uninstall item.
  Jobs.PackageJob = [&](TJobHost& h) {
    sawRunning = h.JobRunning() && !f.NextButton.Enabled && f.ActivePage == TPage::Sheet7;
    h.AddUninstallItem(ptFile, 0, "/x/", "a.bin");
    return TJobOutcome::Finished;
  };
  f.NextButtonClick();
  EXPECT_TRUE(sawRunning);
  // The package job gets the install argument, and the uninstall record is written only after the
  // job has returned.
  EXPECT_EQ(Jobs.Calls, (std::vector<std::string>{
                            "RunPackageJob " + ProgramFolder() + "rovivorevu.inst install",
                            "WriteUninstallRecord"}));
  EXPECT_EQ(f.Label26.Caption, "Протокол установки программы «KVR~Reports»");
  // Once the job is over, Next is enabled and made the default, and Cancel is no longer the
  // default.
  EXPECT_TRUE(f.NextButton.Enabled);
  EXPECT_TRUE(f.NextButton.Default);
  EXPECT_FALSE(f.CancelButton.Default);
  EXPECT_FALSE(f.JobRunning());
  f.NextButtonClick();
  EXPECT_EQ(f.Label11.Caption, "Программа установила комплекс «KVR~Reports» на Вашем компьютере");
}

// A Failed outcome makes the wizard run the uninstall job over the items the package job recorded.
// JobFinished stays false, so the finish page reports the failure.
TEST_F(WizardFlowTest, FailedInstallIsRolledBackAndReportedAsFailed) {
  PutInstallPackage();
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  f.NextButtonClick();
  Jobs.PackageJob = [](TJobHost& h) {
    h.AddUninstallItem(ptFile, 0, "/x/", "a.bin");
    return TJobOutcome::Failed;
  };
  f.NextButtonClick();
  EXPECT_EQ(Jobs.Calls.back(), "RunUninstallJob");
  ASSERT_EQ(f.UninstallItems().size(), 1u);  // the rollback saw what the job recorded
  EXPECT_FALSE(f.JobFinished());             // although the rollback itself finished
  f.NextButtonClick();
  EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
}

// When a copy is already installed, the wizard asks whether to stop. Yes goes to the finish page
// as not done, and no job runs.
TEST_F(WizardFlowTest, AlreadyInstalledAnsweredYesRunsNothing) {
  PutInstallPackage();
  RegisterInstalledCopy((Root / "installed").string() + "/");
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  f.NextButtonClick();
  Ui.Answers = {TMsgResult::Yes};
  f.NextButtonClick();
  ASSERT_EQ(Ui.Shown.size(), 1u);
  EXPECT_EQ(Ui.Shown[0].Icon, TMsgIcon::Question);
  EXPECT_EQ(Ui.Shown[0].Buttons, TMsgButtons::YesNo);
  EXPECT_NE(Ui.Shown[0].Text.find("Желаете прервать процесс установки программы?"),
            std::string::npos);
  EXPECT_EQ(f.ActivePage, TPage::Sheet8);
  EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
  EXPECT_TRUE(Jobs.Calls.empty());
}

TEST_F(WizardFlowTest, AlreadyInstalledAnsweredNoRunsTheJob) {
  PutInstallPackage();
  RegisterInstalledCopy((Root / "installed").string() + "/");
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  f.NextButtonClick();
  Ui.Answers = {TMsgResult::No};
  f.NextButtonClick();
  // The two calls are the package job and the uninstall record.
  EXPECT_EQ(Jobs.Calls.size(), 2u);
}

// IsProductInstalled reads KVRRoot, falling back to KVRData when KVRRoot is empty, and needs that
// folder to exist. "/no/such/folder/" fails, and the sandbox's home folder passes.
TEST_F(WizardFlowTest, IsProductInstalledNeedsAnExistingFolder) {
  TfrmKVRSetup& f = Create();
  EXPECT_FALSE(f.IsProductInstalled());
  WriteValues(HKEY_CURRENT_USER, UserHive, kProductKey, {{"KVRRoot", "/no/such/folder/"}});
  EXPECT_FALSE(f.IsProductInstalled());
  // KVRRoot empty: the data folder counts.
  WriteValues(HKEY_CURRENT_USER, UserHive, kProductKey,
              {{"KVRRoot", ""}, {"KVRData", (Root / "home").string()}});
  EXPECT_TRUE(f.IsProductInstalled());
}

// An update needs an installed copy. Without one, Next on the confirmation page shows the "not
// installed" message and finishes as not done, without running a job.
TEST_F(WizardFlowTest, UpdateOfAProductNotInstalledIsRefused) {
  const std::string file = (Root / "u.inst").string();
  std::ofstream(file) << "x";
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.EnterText("UpdateEdit", file));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  Ui.Answers = {TMsgResult::Ok};
  f.NextButtonClick();
  EXPECT_NE(Ui.LastText().find("не установлена на данном компьютере"), std::string::npos);
  EXPECT_EQ(f.Label11.Caption, "Обновление программы «KVR~Reports» не выполнено");
  EXPECT_TRUE(Jobs.Calls.empty());
}

TEST_F(WizardFlowTest, UpdateFromAFileHandsTheFileToTheJob) {
  RegisterInstalledCopy((Root / "installed").string() + "/");
  const std::string file = (Root / "u.inst").string();
  std::ofstream(file) << "x";
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  EXPECT_EQ(Globals.SetupMode, smUpdateFromFile);

  // The two refusals of a file update leave the page as it is.
  Ui.Answers = {TMsgResult::Ok, TMsgResult::Ok};
  // An empty edit gives the "no file chosen" message, and a missing file gives the "wrong file
  // name" one. Both keep the wizard on the update page.
  f.NextButtonClick();
  EXPECT_EQ(Ui.LastText(),
            "Вы не выбрали файл.\r\nОбновление программы «KVR~Reports» невозможно !");
  ASSERT_TRUE(f.EnterText("UpdateEdit", "/no/file.inst"));
  f.NextButtonClick();
  EXPECT_EQ(Ui.LastText(),
            "Вы указали неверное имя файла.\r\nНе найден файл с именем: /no/file.inst\r\n"
            "Обновление программы «KVR~Reports» невозможно !");
  EXPECT_EQ(f.ActivePage, TPage::Sheet4);

  ASSERT_TRUE(f.EnterText("UpdateEdit", file));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  EXPECT_EQ(f.AcceptMemo.Lines[3], "Программа будет обновлена из файла-обновления:");
  EXPECT_EQ(f.AcceptMemo.Lines[4], file);
  f.NextButtonClick();
  // An update runs only the package job, with the update argument, and writes no uninstall record.
  EXPECT_EQ(Jobs.Calls, std::vector<std::string>{"RunPackageJob " + file + " update"});
  EXPECT_EQ(f.Label26.Caption, "Протокол обновления программы «KVR~Reports»:");
}

// With the proxy switched on and an address given but no port, Next is refused and the page stays.
// Once a port is entered, Next goes on to the confirmation.
TEST_F(WizardFlowTest, ProxyWithoutPortIsRefused) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("rbUpdateFromInet"));
  ASSERT_TRUE(f.Click("cbUpdUseProxy"));
  ASSERT_TRUE(f.EnterText("edProxyAddr", "proxy.local"));
  EXPECT_EQ(Globals.SetupMode, smUpdateFromInet);
  Ui.Answers = {TMsgResult::Ok};
  f.NextButtonClick();
  EXPECT_EQ(Ui.LastText(),
            "Адрес прокси-сервера не описан.\r\nОбновление программы «KVR~Reports» невозможно !");
  EXPECT_EQ(f.ActivePage, TPage::Sheet4);

  ASSERT_TRUE(f.EnterText("edProxyPort", "8080"));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  // The address and port share one line with no blank after "Адрес:", and an internet update asks
  // for 0 bytes of space.
  const std::vector<std::string> expected = {
      "Вы выбрали:",
      "",
      "Обновление программы «KVR~Reports»",
      "Программа будет обновлена через интернет",
      "Подключение к интернет через прокси-сервер:",
      "Адрес:proxy.local порт:8080",
      "Интернет-адрес для обновления:",
      BuiltInUpdateURL(),
      "Требуемое дисковое пространство, Байт: 0",
      "",
      "Для начала выполнения выбранного задания нажмите «Далее»",
      "Для изменения задания нажмите «Назад»"};
  EXPECT_EQ(f.AcceptMemo.Lines, expected);
}

// With no settings key, neither update source is checked and the mode stays smNothing, so Next on
// the update page is refused.
TEST_F(WizardFlowTest, UpdatePageWithoutSourceIsRefused) {
  // No settings key under either root leaves both sources unchecked.
  std::ofstream(Root / "blocker") << "x";
  Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>(
      "KVR_USER_REGISTRY", (Root / "blocker" / "user.db").string()));
  TakeAwayMachineRights();
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  EXPECT_EQ(Globals.SetupMode, smNothing);
  Ui.Answers = {TMsgResult::Ok};
  f.NextButtonClick();
  EXPECT_EQ(Ui.LastText(),
            "Не выбран способ обновления программы.\r\n"
            "Обновление программы «KVR~Reports» невозможно !");
  EXPECT_EQ(f.ActivePage, TPage::Sheet4);
}

// ShowFinishPage takes whether the task failed and picks its text from the mode. An internet
// update gets the same texts as a file update, and smNothing leaves the caption empty.
TEST_F(WizardFlowTest, InternetUpdateEndsWithTheFileUpdateTexts) {
  TfrmKVRSetup& f = Create();
  Globals.SetupMode = smUpdateFromInet;
  f.ShowFinishPage(false);
  EXPECT_EQ(f.Label11.Caption, "Программа обновила комплекс «KVR~Reports» на Вашем компьютере");
  f.ShowFinishPage(true);
  EXPECT_EQ(f.Label11.Caption, "Обновление программы «KVR~Reports» не выполнено");
  Globals.SetupMode = smNothing;
  f.ShowFinishPage(false);
  EXPECT_EQ(f.Label11.Caption, "");
}

// The uninstall job reads the record file that lies in the program folder. The confirmation warns
// that the data is removed as well.
TEST_F(WizardFlowTest, UninstallReadsTheRecordBesideTheWizard) {
  Globals.SetupMode = smUninstall;
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  f.NextButtonClick();  // task page with uninstall -> confirmation
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  EXPECT_EQ(f.AcceptMemo.Lines[2], "Удаление программы «KVR~Reports»");
  EXPECT_EQ(f.AcceptMemo.Lines[5],
            "Внимание! Будут удалены также все данные, независимо от их объема!");
  f.NextButtonClick();
  EXPECT_EQ(Jobs.Calls,
            std::vector<std::string>{"ReadUninstallRecord " + ProgramFolder() + "kvrsetup.uninst"});
  EXPECT_EQ(f.Label26.Caption, "Протокол удаления программы «KVR~Reports»:");
  f.NextButtonClick();
  EXPECT_EQ(f.Label11.Caption, "Программа «KVR~Reports» удалена из Вашего компьютера");
}

// With smNothing, the confirmation lists "НИЧЕГО !" and Next goes straight to the finish page
// without a job. Cancel there closes the window without asking.
TEST_F(WizardFlowTest, ModeNothingOnTheConfirmationPageFinishesAndCancelCloses) {
  TfrmKVRSetup& f = Create();
  Globals.SetupMode = smNothing;
  f.ShowConfirmation();
  EXPECT_EQ(f.AcceptMemo.Lines[2], "НИЧЕГО !");
  f.NextButtonClick();
  EXPECT_EQ(f.ActivePage, TPage::Sheet8);
  EXPECT_TRUE(Jobs.Calls.empty());
  EXPECT_FALSE(f.JobRunning());
  f.CancelButtonClick();
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(Ui.Shown.empty());
}

// An exception escaping a job is shown as its message text. Next is enabled again, and the finish
// page reports the task as not done.
TEST_F(WizardFlowTest, AnErrorEscapingAJobIsShownAndNextStillWorks) {
  PutInstallPackage();
  TfrmKVRSetup& f = Create();
  GoToInstallPage(f);
  f.NextButtonClick();
  Jobs.PackageJob = [](TJobHost&) -> TJobOutcome { throw std::runtime_error("disk on fire"); };
  Ui.Answers = {TMsgResult::Ok};
  f.NextButtonClick();
  EXPECT_EQ(Ui.LastText(), "disk on fire");
  EXPECT_TRUE(f.NextButton.Enabled);
  EXPECT_FALSE(f.JobRunning());
  f.NextButtonClick();
  EXPECT_EQ(f.Label11.Caption, "Установка программы «KVR~Reports» не выполнена");
}

// Prior on the confirmation page goes back to the page the mode came from: the install page, the
// update page for both update modes, or the task page for uninstall, where Prior is hidden.
TEST_F(WizardFlowTest, PriorButtonGoesBackByPageAndMode) {
  const struct {
    uint8_t mode;
    TPage expected;
    bool priorVisible;
  } cases[] = {
      {smInstall, TPage::Sheet3, true},
      {smUpdateFromFile, TPage::Sheet4, true},
      {smUpdateFromInet, TPage::Sheet4, true},
      {smUninstall, TPage::Sheet2, false},
  };
  TfrmKVRSetup& f = Create();
  for (const auto& c : cases) {
    Globals.SetupMode = c.mode;
    f.ShowConfirmation();
    // Click goes through the button's visibility, unlike PriorButtonClick below, which calls the
    // handler directly.
    ASSERT_TRUE(f.Click("PriorButton"));
    EXPECT_EQ(f.ActivePage, c.expected) << int(c.mode);
    EXPECT_EQ(f.PriorButton.Visible, c.priorVisible) << int(c.mode);
  }
  // From the install and update pages back to the task page.
  Globals.SetupMode = smInstall;
  f.ShowConfirmation();
  f.PriorButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet3);
  f.PriorButtonClick();
  EXPECT_EQ(f.ActivePage, TPage::Sheet2);
  EXPECT_FALSE(f.PriorButton.Visible);
  EXPECT_FALSE(f.Click("PriorButton"));  // hidden buttons take no clicks
}

// A job of five steps that makes the cancel check between them, as the jobs do.
TJobOutcome FiveStepJob(TJobHost& h, int& stepsDone) {
  // stepsDone tells how many of the five steps ran before the job returned.
  return RunStepJob(h, 5, stepsDone);
}

// The test runs once for each answer to the cancel question: No and Yes.
class CancelTest : public WizardFlowTest, public ::testing::WithParamInterface<TMsgResult> {};

TEST_P(CancelTest, CancelDuringAJobAsksAndStopsOnlyOnYes) {
  RegisterInstalledCopy((Root / "installed").string() + "/");
  const std::string file = (Root / "u.inst").string();
  std::ofstream(file) << "x";
  Globals.SetupMode = smUpdateFromFile;
  Globals.UpdateFileName = file;
  TfrmKVRSetup& f = Create();
  f.ShowConfirmation();
  int stepsDone = 0;
  Jobs.PackageJob = [&](TJobHost& h) {
    // The user presses Cancel while step 2 is written.
    return FiveStepJob(h, stepsDone);
  };
  int calls = 0;
  Ui.Answers = {GetParam()};
  // The click comes with the sixth processing of events: RunJob's own, the two header
  // lines, step 1 and its result, then step 2.
  std::function<void()> clickLater;
  // Every earlier round queues the next one, so the click comes while step 2 is being written.
  clickLater = [&] {
    if (++calls == 6) {
      EXPECT_TRUE(f.Click("CancelButton"));
    } else {
      Ui.Events.push_back(clickLater);
    }
  };
  Ui.Events = {clickLater};
  f.NextButtonClick();

  // The only box shown is the cancel question, and afterwards it is no longer open.
  ASSERT_EQ(Ui.Shown.size(), 1u);
  EXPECT_EQ(Ui.Shown[0].Text, "Вы действительно желаете прервать выполнение задания ?");
  EXPECT_EQ(Ui.Shown[0].Icon, TMsgIcon::Question);
  EXPECT_FALSE(f.CancelAsking());
  if (GetParam() == TMsgResult::Yes) {
    // On Yes, step 2 completes before the job sees the answer. The protocol then ends with the
    // "interrupted" line, and the job does not count as finished.
    EXPECT_EQ(stepsDone, 2);
    EXPECT_EQ(f.ProtocolMemo.Lines.back(), "Обновление программы прервано !");
    EXPECT_EQ(f.CancelButton.Caption, "Выход");
    EXPECT_FALSE(f.JobFinished());
  } else {
    EXPECT_EQ(stepsDone, 5);
    EXPECT_EQ(f.ProtocolMemo.Lines.back(), "Обновление программы завершено !");
    // A job that ran to its end leaves "Выход", as one that was stopped does.
    EXPECT_EQ(f.CancelButton.Caption, "Выход");
    EXPECT_TRUE(f.JobFinished());
  }
  // Neither answer closes the window, and Next is enabled so the finish page can be reached.
  EXPECT_FALSE(f.Closed());
  EXPECT_TRUE(f.NextButton.Enabled);
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelTest, ::testing::Values(TMsgResult::No, TMsgResult::Yes));

// A close request during a job, answered Yes, cancels the job before its first step. The window
// closes only after the job has returned, through the normal close, which saves the settings.
TEST_F(WizardFlowTest, ClosingTheWindowDuringAJobCancelsItAndClosesAfterwards) {
  RegisterInstalledCopy((Root / "installed").string() + "/");
  Globals.SetupMode = smUpdateFromInet;
  TfrmKVRSetup& f = Create();
  f.ShowConfirmation();
  int stepsDone = 0;
  bool closedWhileRunning = false;
  Jobs.PackageJob = [&](TJobHost& h) {
    const TJobOutcome result = FiveStepJob(h, stepsDone);
    closedWhileRunning = f.Closed();
    return result;
  };
  Ui.Answers = {TMsgResult::Yes};
  // The close request arrives in the first round of events, before any step has run.
  Ui.Events = {[&] { f.RequestClose(); }};
  f.NextButtonClick();
  EXPECT_EQ(stepsDone, 0);
  EXPECT_FALSE(closedWhileRunning);  // the job ended before the window went
  EXPECT_TRUE(f.Closed());
  // The window closed normally: the settings were saved.
  EXPECT_EQ(ReadInteger(HKEY_CURRENT_USER, UserHive, kSettingsKey, "SetupType"), smUpdateFromInet);
}

// Answered No, the close request is dropped: all five steps run and the window stays open.
TEST_F(WizardFlowTest, ClosingTheWindowDuringAJobAnsweredNoKeepsBoth) {
  RegisterInstalledCopy((Root / "installed").string() + "/");
  Globals.SetupMode = smUpdateFromInet;
  TfrmKVRSetup& f = Create();
  f.ShowConfirmation();
  int stepsDone = 0;
  Jobs.PackageJob = [&](TJobHost& h) { return FiveStepJob(h, stepsDone); };
  Ui.Answers = {TMsgResult::No};
  Ui.Events = {[&] { f.RequestClose(); }};
  f.NextButtonClick();
  EXPECT_EQ(stepsDone, 5);
  EXPECT_FALSE(f.Closed());
}

// Replacements are handed to the copier only when the window is destroyed. Tag 0 splits
// "target@@source" and passes (source, target) only while both files exist, and an entry without
// "@@" is dropped. Tag 1 passes its path with an empty target, and tag 2 is not passed at all.
TEST_F(WizardFlowTest, PendingReplacementsGoToTheCopierWhenTheWindowIsDestroyed) {
  const std::string target = (Root / "prog" / "kvrsetup").string();
  const std::string source = (Root / "tmp-kvrsetup").string();
  std::ofstream(target) << "old";
  std::ofstream(source) << "new";
  TfrmKVRSetup& f = Create();
  f.AddPendingReplacement(target + "@@" + source, 0);
  f.AddPendingReplacement("/gone/a@@/gone/b", 0);  // the files are no longer there
  f.AddPendingReplacement("no separator", 0);
  f.AddPendingReplacement("/delete/me", 1);
  f.AddPendingReplacement("/other/tag", 2);
  Form.reset();
  const std::vector<std::pair<std::string, std::string>> expected = {{source, target},
                                                                     {"/delete/me", ""}};
  EXPECT_EQ(Jobs.Copiers, expected);
}

// The copier receives the program file only when the uninstall job finished. Closing on the
// welcome or confirmation page, or a NotStarted outcome, leaves the copier's list empty.
TEST_F(WizardFlowTest, TheWizardRemovesItselfOnlyAfterAnUninstallationRan) {
  const struct {
    const char* what;
    int nextClicks;    // from the welcome page on
    bool recordFound;  // the uninstall job ran to its end
    bool expectSelfRemoval;
  } cases[] = {
      {"closed on the welcome page", 0, true, false},
      {"closed on the confirmation page", 2, true, false},
      {"record missing", 4, false, false},
      {"uninstalled", 4, true, true},
  };
  for (const auto& c : cases) {
    Globals.SetupMode = smUninstall;
    Jobs.Copiers.clear();
    // The lambda holds c by reference and is replaced on each round, before that round's form is
    // created.
    Jobs.UninstallJob = [&](TJobHost&) {
      return c.recordFound ? TJobOutcome::Finished : TJobOutcome::NotStarted;
    };
    TfrmKVRSetup& f = Create();
    // Four Nexts pass the job and reach the finish page, and two stop on the confirmation page.
    for (int i = 0; i < c.nextClicks; ++i) f.NextButtonClick();
    f.CancelButtonClick();
    ASSERT_TRUE(f.Closed()) << c.what;
    // Only destroying the form hands files to the copier, so Copiers is checked after the reset.
    Form.reset();
    if (c.expectSelfRemoval) {
      EXPECT_EQ(Jobs.Copiers,
                (std::vector<std::pair<std::string, std::string>>{{Globals.ProgramFile, ""}}))
          << c.what;
    } else {
      EXPECT_TRUE(Jobs.Copiers.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace kvr::test
