// The install-folder and update-source pages: folders, disk space, update source controls.
#include <unistd.h>

#include "WizardFixture.h"

namespace kvr::test {
namespace {

// Each pair is bytes and the expected whole mebibytes (1048576 bytes), rounded to nearest with
// exact halves going to the even number. 524288 is exactly 0.5 and gives 0, while 524289 gives 1.
// 45000000 is about 42.9 and gives 43. A negative count gives 0.
TEST(RoundToMegabytes, HalvesGoToTheEvenNumber) {
  const std::pair<int64_t, int64_t> cases[] = {
      {45000000, 43}, {0, 0},      {-5, 0},      {524287, 0},
      {524288, 0},    {524289, 1}, {1048576, 1}, {1572864, 2},  // 1.5 -> 2
      {2621440, 2},                                             // 2.5 -> 2
      {3670016, 4},                                             // 3.5 -> 4
  };
  for (const auto& [bytes, mb] : cases) EXPECT_EQ(RoundToMegabytes(bytes), mb) << bytes;
}

// Each pair is a size and the expected estimate, 1.65 times the size rounded to a whole number.
// The cases pin both ways of rounding: 1.65 rounds up to 2, and 49.5 rounds up to 50. The
// 3000000000 case checks that 64-bit arithmetic stays exact past 32 bits.
TEST(EstimateUpdateSpace, IsOnePointSixFiveTimesTheSize) {
  const std::pair<int64_t, int64_t> cases[] = {
      {100000000, 165000000},
      {0, 0},
      {1, 2},                        // 1.65 -> 2
      {10, 16},                      // 16.5 -> 16
      {30, 50},                      // 49.5 -> 50
      {3000000000LL, 4950000000LL},  // beyond 32 bits, still exact
  };
  for (const auto& [size, estimate] : cases) EXPECT_EQ(EstimateUpdateSpace(size), estimate) << size;
}

// Only modes 1 to 3 have a message; the neighbours 0 and 4 both give the empty string.
TEST(GetJobErrorText, ByMode) {
  EXPECT_EQ(GetJobErrorText(1), "Ошибка чтения данных для установки программы");
  EXPECT_EQ(GetJobErrorText(2), "Ошибка чтения данных для обновления программы");
  EXPECT_EQ(GetJobErrorText(3), "Ошибка получения данных для обновления по Интернет");
  EXPECT_EQ(GetJobErrorText(0), "");
  EXPECT_EQ(GetJobErrorText(4), "");
}

// The need line (Label21) stays at 43 MB whatever the free space is. 45000000 free bytes also
// round to 43 MB, and the line is red when the free space equals the need exactly. One byte more
// turns it to the window text colour. A failed query of -1 shows 0 MB and is red.
TEST_F(WizardTest, SpaceLineTurnsRedWhenFreeSpaceIsNotAboveTheNeed) {
  const struct {
    int64_t free;
    const char* line;
    TColor colour;
  } cases[] = {
      {45000000, "Всего на выбранном диске доступно 43 МБ дискового пространства", TColor::Red},
      {45000001, "Всего на выбранном диске доступно 43 МБ дискового пространства",
       TColor::WindowText},
      {-1, "Всего на выбранном диске доступно 0 МБ дискового пространства", TColor::Red},
  };
  // The hook reads freeBytes by reference, so each case changes the free space without creating
  // the form again.
  int64_t freeBytes = 0;
  FreeSpace = [&](const std::string&) { return freeBytes; };
  TfrmKVRSetup& f = Create();
  for (const auto& c : cases) {
    freeBytes = c.free;
    f.ShowDiskSpace("/some/where", true);
    EXPECT_EQ(f.Label21.Caption,
              "Для установки программы «KVR~Reports» потребуется\r\nоколо 43 МБ дискового "
              "пространства");
    EXPECT_EQ(f.Label22.Caption, c.line) << c.free;
    EXPECT_EQ(f.Label22.FontColor, c.colour) << c.free;
  }
  // With no folder at all, the available-space line is cleared.
  f.ShowDiskSpace("", true);
  EXPECT_EQ(f.Label22.Caption, "");
}

// No hook is installed here, so the real file system under Root is measured.
TEST_F(WizardTest, SpaceLineOfARealFolderShowsItsFreeSpace) {
  TfrmKVRSetup& f = Create();
  f.ShowDiskSpace(Root.string(), true);
  // Other programs may write meanwhile, so only the shape and a non-zero count are fixed.
  EXPECT_EQ(f.Label22.Caption.rfind("Всего на выбранном диске доступно ", 0), 0u);
  EXPECT_NE(f.Label22.Caption, "Всего на выбранном диске доступно 0 МБ дискового пространства");
  // A folder that does not exist yet is measured on the file system that would hold it.
  f.ShowDiskSpace((Root / "not" / "yet").string(), true);
  EXPECT_NE(f.Label22.Caption, "Всего на выбранном диске доступно 0 МБ дискового пространства");
}

// Every call of the hook is counted, which shows exactly when the page measures a folder.
TEST_F(WizardTest, TypingANewProgramFolderShowsSpaceOnlyForAnExistingOneOrOnLeaving) {
  int queries = 0;
  FreeSpace = [&](const std::string&) {
    ++queries;
    return int64_t{100000000};
  };
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioInstall"));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet3);
  // The count is taken only after the form is created and Sheet3 is reached, so queries made on
  // the way do not count.
  const int before = queries;
  ASSERT_TRUE(f.EnterText("PathEdit", "/no/such/folder"));
  EXPECT_EQ(f.AppDir(), "/no/such/folder");
  EXPECT_EQ(queries, before);  // the space lines stay as they were
  f.LeaveEdit("PathEdit");
  EXPECT_EQ(queries, before + 1);
  ASSERT_TRUE(f.EnterText("PathEdit", Root.string()));
  EXPECT_EQ(queries, before + 2);  // an existing folder is measured at once
}

TEST_F(WizardTest, UserDataFolderTypedWithoutDelimiterGetsOneBeforeData) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioInstall"));
  f.NextButtonClick();
  std::ofstream(ProgramFolder() + "rovivorevu.inst") << "x";
  const std::string backupBefore = f.BackupDir();
  ASSERT_TRUE(f.EnterText("DataPathEdit", "/srv/userdata"));
  // The folder does not exist, so leaving the edit keeps the typed text as it is, with no
  // delimiter added.
  f.LeaveEdit("DataPathEdit");  // does not exist: the typed text is kept
  EXPECT_EQ(f.UserDir(), "/srv/userdata");
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  // The data folder gets a delimiter and then "DATA/": "/srv/userdata" becomes
  // "/srv/userdata/DATA/".
  EXPECT_EQ(f.DataDir(), "/srv/userdata/DATA/");
  // Typing moves only the data folder.
  EXPECT_EQ(f.BackupDir(), backupBefore);
}

// A folder picked from the dialog gets a trailing delimiter. The data, backup and update folders
// are all derived from it, unlike typing, which moves only the data folder.
TEST_F(WizardTest, BrowsingForTheUserDataFolderMovesBackupAndUpdates) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioInstall"));
  f.NextButtonClick();
  Ui.Folders = {std::optional<std::string>("/srv/kvr")};
  ASSERT_TRUE(f.Click("DataBrowseButton"));
  ASSERT_EQ(Ui.FolderRequests.size(), 1u);
  // When the edit holds a folder, the caption names it, and the dialog opens on that folder.
  EXPECT_EQ(Ui.FolderRequests[0].Caption,
            "Выберите папку.\r\nТекущая указанная папка: " + DefaultFolder());
  EXPECT_EQ(Ui.FolderRequests[0].InitialFolder, DefaultFolder());
  EXPECT_EQ(f.DataPathEdit.Text, "/srv/kvr");
  EXPECT_EQ(f.UserDir(), "/srv/kvr/");
  EXPECT_EQ(f.DataDir(), "/srv/kvr/DATA/");
  EXPECT_EQ(f.BackupDir(), "/srv/kvr/BACKUP/");
  EXPECT_EQ(f.UpdateDir(), "/srv/kvr/UPDATES/");

  // A cancelled dialog changes nothing; an empty edit asks without the current folder.
  ASSERT_TRUE(f.EnterText("PathEdit", ""));
  ASSERT_TRUE(f.Click("BrowseButton"));
  EXPECT_EQ(Ui.FolderRequests.back().Caption, "Выберите папку.");
  EXPECT_EQ(f.PathEdit.Text, "");
  // A queued answer is taken, and the program folder gets the trailing delimiter the edit text
  // lacks.
  Ui.Folders = {std::optional<std::string>(Root.string())};
  ASSERT_TRUE(f.Click("BrowseButton"));
  EXPECT_EQ(f.PathEdit.Text, Root.string());
  EXPECT_EQ(f.AppDir(), Root.string() + "/");
}

// Each step clicks one control and gives the enabled state of every update-source control
// afterwards, plus the setup mode. The proxy fields are enabled only while the Internet source is
// chosen and the proxy box has been clicked. The last step shows that going back to the file
// source disables them again. The save-package box stays enabled in every step.
TEST_F(WizardTest, UpdateSourceControlsFollowTheChoice) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  const struct {
    const char* click;
    bool file, inet, proxyFields;
    uint8_t mode;
  } steps[] = {
      {"rbUpdateFromFile", true, false, false, smUpdateFromFile},
      {"rbUpdateFromInet", false, true, false, smUpdateFromInet},
      {"cbUpdUseProxy", false, true, true, smUpdateFromInet},
      {"rbUpdateFromFile", true, false, false, smUpdateFromFile},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(f.Click(s.click)) << s.click;
    EXPECT_EQ(f.UpdateEdit.Enabled, s.file) << s.click;
    EXPECT_EQ(f.UpdateButton.Enabled, s.file) << s.click;
    EXPECT_EQ(f.cbUpdUseProxy.Enabled, s.inet) << s.click;
    EXPECT_EQ(f.cbUpdKeepAlive.Enabled, s.inet) << s.click;
    EXPECT_EQ(f.edUpdateURL.Enabled, s.inet) << s.click;
    for (TControl* c : {&f.edProxyAddr, &f.edProxyPort, &f.edUserName, &f.edUserPassword})
      EXPECT_EQ(c->Enabled, s.proxyFields) << s.click << " " << c->Name;
    EXPECT_TRUE(f.cbSaveUpdPack.Enabled);
    EXPECT_EQ(Globals.SetupMode, s.mode) << s.click;
  }
  // With the file source the proxy box is disabled and takes no click.
  EXPECT_FALSE(f.Click("cbUpdUseProxy"));
}

// Any refused text leaves the previous value "3128" in place. The refused cases are a letter, a
// sign, a leading space, full-width digits and a decimal point; an empty text is accepted.
TEST_F(WizardTest, ProxyPortTakesDigitsOnly) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("rbUpdateFromInet"));
  ASSERT_TRUE(f.Click("cbUpdUseProxy"));
  EXPECT_TRUE(f.EnterText("edProxyPort", "3128"));
  for (const char* bad : {"80a", "-1", " 80", "８０", "1.5"}) {
    EXPECT_FALSE(f.EnterText("edProxyPort", bad)) << bad;
    EXPECT_EQ(f.edProxyPort.Text, "3128");
  }
  EXPECT_TRUE(f.EnterText("edProxyPort", ""));
  // The address is read-only and hidden.
  EXPECT_FALSE(f.EnterText("edUpdateURL", "https://elsewhere/"));
}

// The update space follows the chosen source: the Internet source sets it to 0, and the file
// source brings back the file's estimate.
TEST_F(WizardTest, UpdateFileEstimateAndInternetZero) {
  const std::string file = (Root / "big.inst").string();
  { std::ofstream(file) << ""; }
  // Truncating extends the empty file to 100000000 bytes without writing them. 100000000 × 1.65
  // gives the expected 165000000.
  ASSERT_EQ(::truncate(file.c_str(), 100000000), 0);
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("rbUpdateFromFile"));
  ASSERT_TRUE(f.EnterText("UpdateEdit", file));
  EXPECT_EQ(Globals.UpdateFileName, file);
  EXPECT_EQ(f.UpdateSpace(), 165000000);
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet6);
  EXPECT_EQ(f.AcceptMemo.Lines[5], "Требуемое дисковое пространство, Байт: 165000000");
  f.PriorButtonClick();
  // choosing the Internet source drops the file's estimate; the file brings it back
  ASSERT_TRUE(f.Click("rbUpdateFromInet"));
  EXPECT_EQ(f.UpdateSpace(), 0);
  ASSERT_TRUE(f.Click("rbUpdateFromFile"));
  EXPECT_EQ(f.UpdateSpace(), 165000000);
}

// No answer is queued for the first click, so the file dialog returns nothing and the edit stays
// empty.
TEST_F(WizardTest, UpdateButtonOffersTheDefaultNameAndTakesTheChosenFile) {
  const std::string file = (Root / "chosen.inst").string();
  std::ofstream(file) << "12345";
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("UpdateButton"));  // cancelled
  ASSERT_EQ(Ui.FileRequests.size(), 1u);
  EXPECT_EQ(Ui.FileRequests[0].InitialFile, ProgramFolder() + "update.upd");
  EXPECT_EQ(Ui.FileRequests[0].Filter, "Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*");
  EXPECT_EQ(f.UpdateEdit.Text, "");
  Ui.Files = {std::optional<std::string>(file)};
  ASSERT_TRUE(f.Click("UpdateButton"));
  EXPECT_EQ(f.UpdateEdit.Text, file);
  EXPECT_EQ(Globals.UpdateFileName, file);
  EXPECT_EQ(f.UpdateSpace(), 8);  // 5 × 1.65 = 8.25
  // The next dialog starts at the chosen file. A typed path that does not exist gives an empty
  // initial file instead.
  ASSERT_TRUE(f.Click("UpdateButton"));
  EXPECT_EQ(Ui.FileRequests.back().InitialFile, file);
  ASSERT_TRUE(f.EnterText("UpdateEdit", "/missing.inst"));
  ASSERT_TRUE(f.Click("UpdateButton"));
  EXPECT_EQ(Ui.FileRequests.back().InitialFile, "");
}

// On the first page, controls of other pages and labels take no click or text, and unknown names
// are refused.
TEST_F(WizardTest, ControlsOfOtherPagesTakeNoInput) {
  TfrmKVRSetup& f = Create();
  EXPECT_EQ(f.ActivePage, TPage::Sheet1);
  EXPECT_FALSE(f.Click("RadioUninstall"));
  EXPECT_FALSE(f.EnterText("PathEdit", "/x"));
  EXPECT_FALSE(f.Click("Label1"));
  EXPECT_FALSE(f.Click("NoSuchControl"));
  // Each control is found by its own name, so no two controls in Controls() share a name.
  for (TControl* c : f.Controls()) EXPECT_EQ(f.FindControl(c->Name), c) << c->Name;
}

}  // namespace
}  // namespace kvr::test
