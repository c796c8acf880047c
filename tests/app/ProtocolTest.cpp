// The protocol, the uninstall items and the progress handlers.
#include "WizardFixture.h"

namespace kvr::test {
namespace {

// AddProtocolLine skips a line equal to the last one, and the comparison is case-sensitive. With
// true as its second argument it appends to the last line instead; on an empty protocol that makes
// "...OK" a line of its own. Traced through the nine calls: the third and sixth are skipped, the
// fourth is joined to the second, and six lines remain.
TEST_F(WizardTest, ProtocolNeverRepeatsTheLastLine) {
  TfrmKVRSetup& f = Create();
  const int before = Ui.ProcessCalls;
  f.AddProtocolLine(kProtocolOk, true);  // appending to an empty protocol adds the line
  f.AddProtocolLine("Копируем файл : /a/x");
  f.AddProtocolLine("Копируем файл : /a/x");
  f.AddProtocolLine(kProtocolOk, true);
  f.AddProtocolLine(kProtocolSeparator);
  f.AddProtocolLine(kProtocolSeparator);
  f.AddProtocolLine("копируем файл : /a/x");  // another case is another line
  f.AddProtocolLine("Копируем файл : /a/x");
  f.AddProtocolLine(kProtocolSeparator);
  const std::vector<std::string> expected = {"...OK",
                                             "Копируем файл : /a/x ...OK",
                                             kProtocolSeparator,
                                             "копируем файл : /a/x",
                                             "Копируем файл : /a/x",
                                             kProtocolSeparator};
  EXPECT_EQ(f.ProtocolMemo.Lines, expected);
  EXPECT_EQ(f.ProtocolLineCount(), expected.size());
  // The separator is exactly 47 dashes.
  EXPECT_EQ(std::string(kProtocolSeparator), std::string(47, '-'));
  // Every call lets the window process its events, also when nothing was added.
  EXPECT_EQ(Ui.ProcessCalls - before, 9);
}

// Items keep the order they were added in, and clearing an empty list is allowed.
TEST_F(WizardTest, UninstallItemsAreKeptInOrderAndCleared) {
  TfrmKVRSetup& f = Create();
  f.ClearUninstallItems();  // empty: nothing happens
  EXPECT_TRUE(f.UninstallItems().empty());
  f.AddUninstallItem(ptFile, 0, "/opt/Orvek/ROVIvorevu/", "kvr.bin");
  // 0x80000001 read as a signed 32-bit value is -2147483647, and the handle field keeps it as
  // given.
  f.AddUninstallItem(ptRegistryValue, static_cast<int32_t>(0x80000001u), "\\SOFTWARE\\ORVEK",
                     "KVRRoot");
  ASSERT_EQ(f.UninstallItems().size(), 2u);
  EXPECT_EQ(f.UninstallItems()[0], TSetupProtocol(ptFile, 0, "/opt/Orvek/ROVIvorevu/", "kvr.bin"));
  EXPECT_EQ(f.UninstallItems()[1].RegKeyHandle, -2147483647);
  f.ClearUninstallItems();
  EXPECT_TRUE(f.UninstallItems().empty());
}

// DoProgressMax puts the position back to 0 before setting the maximum. Both 5000000000 and
// 4000000000 are above the 32-bit range, so position and maximum must hold 64-bit values.
TEST_F(WizardTest, ProgressHandlersMoveTheBar) {
  TfrmKVRSetup& f = Create();
  EXPECT_FALSE(f.SetupProgress.Visible);
  EXPECT_FALSE(f.ProgressLabel.Visible);
  f.ShowProgress(true);
  EXPECT_TRUE(f.SetupProgress.Visible && f.ProgressLabel.Visible);
  f.SetupProgress.Position = 7;
  f.DoProgressMax(5000000000LL);
  EXPECT_EQ(f.SetupProgress.Position, 0);
  EXPECT_EQ(f.SetupProgress.Max, 5000000000LL);
  f.DoProgress(4000000000LL);
  EXPECT_EQ(f.SetupProgress.Position, 4000000000LL);
  f.DoProgressText("kvr.bin");
  EXPECT_EQ(f.ProgressLabel.Caption, "kvr.bin");
  f.ShowProgress(false);
  EXPECT_FALSE(f.SetupProgress.Visible || f.ProgressLabel.Visible);
}

// DoProgressDone keeps the full bar visible for at least 500 ms while still processing events, and
// only then puts the position back to 0.
TEST_F(WizardTest, ProgressDoneWaitsHalfASecondAndKeepsAnswering) {
  TfrmKVRSetup& f = Create();
  f.DoProgressMax(100);
  f.DoProgress(100);
  int64_t positionSeenByEvent = -1;
  Ui.Events = {[&] { positionSeenByEvent = f.SetupProgress.Position; }};
  const auto start = std::chrono::steady_clock::now();
  f.DoProgressDone();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(positionSeenByEvent, 100);  // events ran while the full bar was shown
  EXPECT_EQ(f.SetupProgress.Position, 0);
}

// WaitCancelQuestion keeps processing events until the cancel question is no longer open. Each
// event queues the next, and the third one closes the question, so exactly three rounds pass.
TEST_F(WizardTest, WaitCancelQuestionReturnsOnceTheQuestionIsClosed) {
  TfrmKVRSetup& f = Create();
  TWizardProbe::SetCancelAsking(f, true);
  int rounds = 0;
  std::function<void()> answerLater;
  answerLater = [&] {
    if (++rounds == 3) {
      TWizardProbe::SetCancelAsking(f, false);
    } else {
      Ui.Events.push_back(answerLater);
    }
  };
  Ui.Events = {answerLater};
  f.WaitCancelQuestion();
  EXPECT_EQ(rounds, 3);
  EXPECT_FALSE(f.CancelAsking());
}

// The form serves as its own TJobHost. Folders, group name and link choice come from its fields,
// and Globals is the fixture's object itself. By default the update options are from a file, not
// from the internet, with the built-in address.
TEST_F(WizardTest, JobHostShowsTheWizardsState) {
  TfrmKVRSetup& f = Create();
  TJobHost& h = f;
  EXPECT_EQ(h.AppDir(), DefaultFolder());
  EXPECT_EQ(h.DataDir(), DefaultFolder() + "DATA/");
  EXPECT_EQ(h.GroupFolderName(), "Orvek/ROVIvorevu");
  EXPECT_TRUE(h.MakeLinksOnDesktop());
  EXPECT_EQ(&h.Globals(), &Globals);
  const TUpdateOptions o = h.UpdateOptions();
  EXPECT_TRUE(o.FromFile);
  EXPECT_FALSE(o.FromInet);
  EXPECT_EQ(o.UpdateURL, BuiltInUpdateURL());

  // ShowExitButton renames Cancel to "Выход" and makes it the default button in place of Next.
  f.ShowExitButton();
  EXPECT_EQ(f.CancelButton.Caption, "Выход");
  EXPECT_TRUE(f.CancelButton.Default);
  EXPECT_FALSE(f.NextButton.Default);
  f.HideNavigation();
  EXPECT_FALSE(f.NextButton.Visible || f.PriorButton.Visible);
  // Each busy-cursor call is passed to the host in the order made.
  h.SetBusyCursor(true);
  h.SetBusyCursor(false);
  EXPECT_EQ(Ui.BusyCursor, (std::vector<bool>{true, false}));
  Ui.Answers = {TMsgResult::Ok};
  // A job message uses the "Внимание" caption and the icon it was given.
  h.ShowJobMessage("Удаление невозможно !", TMsgIcon::Error);
  EXPECT_EQ(Ui.Shown.back().Caption, "Внимание");
  EXPECT_EQ(Ui.Shown.back().Icon, TMsgIcon::Error);
}

// FormCreate builds the captions from the product name and opens on the first page, with Prior
// hidden, Next enabled and the internet address fields hidden.
TEST_F(WizardTest, FormCreateSetsTheTextsThatNameTheProduct) {
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(f.Caption, "Установка/Обновление/Удаление : «KVR~Reports»");
  EXPECT_EQ(f.ActivePage, TPage::Sheet1);
  EXPECT_EQ(f.RadioInstall.Caption, "Установка программы «KVR~Reports»");
  EXPECT_EQ(f.Label6.Caption, f.RadioInstall.Caption);
  EXPECT_EQ(f.Label7.Caption, "Обновление программы «KVR~Reports»");
  EXPECT_EQ(f.rbUpdateFromFile.Caption, "Программа «KVR~Reports» будет обновлена из файла:");
  // 45000000 bytes is also the space that the install confirmation reports.
  EXPECT_EQ(f.InstallSpace(), 45000000);
  EXPECT_EQ(f.ProductKey(), "\\SOFTWARE\\ORVEK\\ROVIvorevu");
  // rfind with position 0 checks only that the caption starts with the program name and the
  // version prefix.
  EXPECT_EQ(f.Label15.Caption.rfind(" kvrsetup (версия: ", 0), 0u);
  EXPECT_EQ(f.Label13.Caption, f.Label15.Caption);
  EXPECT_FALSE(f.PriorButton.Visible);
  EXPECT_TRUE(f.NextButton.Enabled);
  EXPECT_FALSE(f.Loading());
  EXPECT_FALSE(f.lblUpdateURL.Visible || f.edUpdateURL.Visible);
}

}  // namespace
}  // namespace kvr::test
