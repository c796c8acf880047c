/*
 * Tests that drive the setup wizard page by page by clicking named buttons, then check the message
 * boxes and modal dialogs it raises, the page shown afterwards and the folders and files the form
 * takes from the choices. AnswerBox and OnNextModal are set up before the click that raises the
 * box or dialog, since the click does not return until the box or dialog has been handled. Case
 * tables reuse one fixture by tearing the window down between cases. The last test checks how
 * filter strings of "description|patterns" pairs become Qt name filters.
 */
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>

#include "GuiFixture.h"

namespace kvr::test {
namespace {

// Two Next clicks reach Sheet3. The third fails because no rovivorevu.inst lies beside the
// program, so the box shows a critical icon, is owned by the wizard window, and leaves the wizard
// on Sheet8 with Cancel relabelled as exit.
TEST_F(GuiTest, RefusalIsAnErrorBoxOwnedByTheWizard) {
  TWizardWindow& w = Create();
  Click("NextButton");
  Click("NextButton");
  ASSERT_EQ(VisiblePage(), "Sheet3");
  TSeenBox seen;
  AnswerBox("OK", &seen);
  Click("NextButton");  // no install container beside the program
  ASSERT_TRUE(seen.Seen);
  EXPECT_EQ(seen.Title, "Внимание");
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(seen.Buttons, QStringList{"OK"});
  EXPECT_EQ(
      seen.Text,
      "Не найден файл с именем: rovivorevu.inst\nУстановка программы «KVR~Reports» невозможна !");
  EXPECT_EQ(seen.Owner, &w);
  EXPECT_EQ(VisiblePage(), "Sheet8");
  EXPECT_EQ(Find<QLabel>("Label11")->text(), "Установка программы «KVR~Reports» не выполнена");
  EXPECT_EQ(Find<QPushButton>("CancelButton")->text(), "Выход");
}

TEST_F(GuiTest, QuestionBeforeInstallingOverAnInstalledCopy) {
  struct {
    const char* Answer;
    bool JobRuns;
  } cases[] = {{"Да", false}, {"Нет", true}};
  // An empty container beside the program is enough to pass Sheet3, so three Next clicks reach
  // Sheet6.
  std::ofstream(Root / "prog" / "rovivorevu.inst") << "";
  // The default program folder exists, and the wizard registers it: the product counts as
  // installed.
  fs::create_directories(Root / "home" / "Orvek" / "ROVIvorevu");
  // Answering "Да" (stop the installation) runs no job and shows Sheet8. Answering "Нет" lets the
  // job run and shows Sheet7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    Jobs.Calls.clear();
    Create();
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    ASSERT_EQ(VisiblePage(), "Sheet6");
    TSeenBox seen;
    AnswerBox(QString::fromUtf8(c.Answer), &seen);
    Click("NextButton");
    ASSERT_TRUE(seen.Seen);
    EXPECT_EQ(seen.Title, "Внимание");
    EXPECT_EQ(seen.Icon, QMessageBox::Question);
    EXPECT_EQ(seen.Buttons, (QStringList{"Да", "Нет"}));
    EXPECT_TRUE(seen.Text.endsWith("Желаете прервать процесс установки программы?"));
    EXPECT_EQ(!Jobs.Calls.empty(), c.JobRuns);
    EXPECT_EQ(VisiblePage(), c.JobRuns ? "Sheet7" : "Sheet8");
    // The host's window is cleared before the window and form are destroyed, so the next case's
    // Create starts a fresh wizard.
    Host.SetWindow(nullptr);
    Window.reset();
    Form.reset();
  }
}

TEST_F(GuiTest, EscapeDuringAJobAsksAndStopsIt) {
  std::ofstream(Root / "prog" / "rovivorevu.inst") << "";
  bool stoppedByCancel = false;
  // The job pumps events every 10 ms for at most 3000 rounds, about 30 s. This gives the queued
  // Escape press time to be handled, and the box answered "Да" is what makes JobRunning false.
  Jobs.PackageJob = [&](TJobHost& h) {
    h.AddProtocolLine("Распаковка");
    // Works until cancelled, keeping the window alive as a job does.
    for (int round = 0; round < 3000 && h.JobRunning(); ++round) {
      h.WaitCancelQuestion();
      Host.WaitForEvents(std::chrono::milliseconds(10));
    }
    stoppedByCancel = !h.JobRunning();
    return stoppedByCancel ? TJobOutcome::Cancelled : TJobOutcome::Failed;
  };
  TWizardWindow& w = Create();
  Click("NextButton");
  Click("NextButton");
  Click("NextButton");
  ASSERT_EQ(VisiblePage(), "Sheet6");
  // The timer is queued before the click because the click runs the job. The timer fires 20 ms
  // later, while the job pumps events.
  QTimer::singleShot(20, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
  TSeenBox seen;
  AnswerBox("Да", &seen);
  Click("NextButton");
  ASSERT_TRUE(seen.Seen);
  EXPECT_EQ(seen.Text, "Вы действительно желаете прервать выполнение задания ?");
  EXPECT_EQ(seen.Icon, QMessageBox::Question);
  EXPECT_TRUE(stoppedByCancel);
  // Stopping the job leaves the form open on Sheet7 with Next enabled. Only the following Next
  // click leads to the failure text.
  EXPECT_FALSE(Form->Closed());
  EXPECT_EQ(VisiblePage(), "Sheet7");
  EXPECT_EQ(Find<QPushButton>("CancelButton")->text(), "Выход");
  EXPECT_TRUE(Find<QPushButton>("NextButton")->isEnabled());
  EXPECT_EQ(Find<QPlainTextEdit>("ProtocolMemo")->toPlainText(), "Распаковка");
  Click("NextButton");
  EXPECT_EQ(Find<QLabel>("Label11")->text(), "Установка программы «KVR~Reports» не выполнена");
}

TEST_F(GuiTest, BoxesWithoutOwnerBeforeTheWindowExists) {
  TSeenBox seen;
  AnswerBox("OK", &seen);
  // Before any window exists, the box has no owner, and the CRLF in its text reaches Qt as a
  // single LF.
  const TMsgResult result =
      Host.MessageBox({"Установка/Обновление/Удаление : «KVR~Reports»", "Строка 1\r\nСтрока 2",
                       TMsgIcon::None, TMsgButtons::Ok, false});
  EXPECT_EQ(result, TMsgResult::Ok);
  ASSERT_TRUE(seen.Seen);
  EXPECT_EQ(seen.Owner, nullptr);
  EXPECT_EQ(seen.Icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.Text, "Строка 1\nСтрока 2");
  EXPECT_EQ(seen.Title, "Установка/Обновление/Удаление : «KVR~Reports»");
}

TEST_F(GuiTest, BrowsingForFoldersFillsTheEditsAndTheFolderSet) {
  const fs::path programTarget = Root / "apps" / "kvr";
  const fs::path dataTarget = Root / "data space";
  fs::create_directories(programTarget);
  fs::create_directories(dataTarget);
  Create();
  Click("NextButton");
  Click("NextButton");
  const QString before = Find<QLineEdit>("PathEdit")->text();

  struct {
    const char* Button;
    fs::path Target;
  } browses[] = {{"BrowseButton", programTarget}, {"DataBrowseButton", dataTarget}};
  // For each button, the dialog's label quotes the edit's text from before the choice. Accepting
  // the inner folder browser writes the chosen directory back to that edit.
  for (const auto& [button, target] : browses) {
    SCOPED_TRACE(button);
    QString text;
    OnNextModal([&text, target = target](QWidget* modal) {
      EXPECT_EQ(modal->objectName(), "FolderDialog");
      if (auto* label = modal->findChild<QLabel*>("FolderDialogText")) text = label->text();
      auto* browser = modal->findChild<QFileDialog*>("FolderBrowser");
      ASSERT_NE(browser, nullptr);
      browser->setDirectory(Q(target.string()));
      static_cast<QDialog*>(browser)->accept();  // the dialog's own accept runs
    });
    const QString current =
        Find<QLineEdit>(std::string(button) == "BrowseButton" ? "PathEdit" : "DataPathEdit")
            ->text();
    Click(button);
    EXPECT_EQ(text, "Выберите папку.\nТекущая указанная папка: " + current);
  }
  EXPECT_EQ(Find<QLineEdit>("PathEdit")->text(), Q(programTarget.string()));
  // The program folder gains a trailing slash. The data folder yields BACKUP/ and UPDATES/ below
  // it.
  EXPECT_EQ(Form->AppDir(), programTarget.string() + "/");
  EXPECT_EQ(Find<QLineEdit>("DataPathEdit")->text(), Q(dataTarget.string()));
  EXPECT_EQ(Form->BackupDir(), dataTarget.string() + "/BACKUP/");
  EXPECT_EQ(Form->UpdateDir(), dataTarget.string() + "/UPDATES/");

  // Cancelling the dialog changes nothing.
  OnNextModal([](QWidget* modal) { modal->close(); });
  Click("BrowseButton");
  EXPECT_EQ(Find<QLineEdit>("PathEdit")->text(), Q(programTarget.string()));
  EXPECT_NE(before, Find<QLineEdit>("PathEdit")->text());
}

TEST_F(GuiTest, OpenDialogOffersTheFiltersAndTakesAnExistingFile) {
  const fs::path update = Root / "updates" / "пакет.inst";
  fs::create_directories(update.parent_path());
  std::ofstream(update) << std::string(1000, 'x');
  Create();
  Click("NextButton");
  Click("RadioUpdate");
  Click("NextButton");
  Click("rbUpdateFromFile");
  QStringList filters;
  QString directory;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  // The dialog's filters, start folder and mode are recorded before a file is chosen, so the
  // assertions see what the wizard set up.
  OnNextModal([&, update](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    directory = dialog->directory().absolutePath();
    mode = dialog->fileMode();
    dialog->setDirectory(Q(update.parent_path().string()));
    dialog->selectFile(Q(update.string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  Click("UpdateButton");
  EXPECT_EQ(filters, (QStringList{"Файл установки (*.inst)", "Все файлы (*)"}));
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  // Nothing chosen yet: the dialog starts in the program's folder.
  EXPECT_EQ(directory, Q((Root / "prog").string()));
  EXPECT_EQ(Find<QLineEdit>("UpdateEdit")->text(), Q(update.string()));
  EXPECT_EQ(Globals.UpdateFileName, update.string());
  // The space figure is derived from the chosen file: a 1000-byte file gives 1650.
  EXPECT_EQ(Form->UpdateSpace(), 1650);
}

// A pattern of "*.*" becomes "*", and a description's "(*.*)" becomes "(*)". Patterns joined by
// ";" are listed with spaces in parentheses after a description that lacks them. An empty pattern,
// an unpaired description or an empty string yields no filters.
TEST(GuiFilters, WindowsFilterListsBecomeQtNameFilters) {
  struct {
    const char* Filter;
    QStringList Expected;
  } cases[] = {
      {"Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*",
       {"Файл установки (*.inst)", "Все файлы (*)"}},
      {"Обновления|*.upd;*.inst", {"Обновления (*.upd *.inst)"}},
      {"Без шаблона|", {}},
      {"Непарный", {}},
      {"", {}},
  };
  for (const auto& [filter, expected] : cases)
    EXPECT_EQ(ToQtNameFilters(filter), expected) << filter;
}

}  // namespace
}  // namespace kvr::test
