/*
 * Drives the Qt wizard window with real mouse clicks and key presses over the sandboxed model, and
 * checks that the widgets mirror the model. It covers the names, captions, geometry and fonts of
 * the controls, and the page flow for install, uninstall and update. It also covers filtering in
 * the edits, the protocol memo and progress bar as the model changes, the layout on resize, and
 * closing. Each test starts from Create, which shows the window active so that focus changes are
 * delivered. Navigation is read through VisiblePage, and side effects through Globals, the form
 * and the recording Jobs.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include "GuiFixture.h"

namespace kvr::test {
namespace {

TEST_F(GuiTest, EveryControlOfTheFormIsThereUnderItsName) {
  TWizardWindow& w = Create();
  EXPECT_EQ(w.objectName(), "frmKVRSetup");
  EXPECT_EQ(w.windowTitle(), Q(kApplicationTitle));
  // The window opens at its minimum size, and the maximum allows only 8 pixels more in width and 5
  // in height. The resize test below walks exactly this range.
  EXPECT_EQ(w.size(), QSize(542, 366));
  EXPECT_EQ(w.minimumSize(), QSize(542, 366));
  EXPECT_EQ(w.maximumSize(), QSize(550, 371));
  ASSERT_NE(Find<QStackedWidget>("PageControl"), nullptr);
  QWidget* bar = Find("NextPanel");
  ASSERT_NE(bar, nullptr);
  // The bottom bar takes the last 47 pixels of the 366-pixel window, so it starts at 366 - 47 =
  // 319.
  EXPECT_EQ(bar->geometry(), QRect(0, 319, 542, 47));

  // Walks every control the model lists, so a model control without a widget of the same object
  // name fails here.
  for (TControl* c : Form->Controls()) {
    QWidget* widget = Find(c->Name);
    ASSERT_NE(widget, nullptr) << c->Name;
    // Each control sits on its own page, the buttons of the bottom bar on the bar.
    QWidget* home = c->Page == TPage::None ? bar : w.Page(c->Page);
    ASSERT_NE(home, nullptr) << c->Name;
    EXPECT_TRUE(home->isAncestorOf(widget)) << c->Name;
    // What the model holds is what the widget shows.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
    // Edits are compared by their text, not a caption, and skip the caption check below.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), Q(c->Text)) << c->Name;
      continue;
    }
    // Model captions break lines with CR LF, while the widgets hold a bare line feed, so the
    // caption is converted before comparing. A widget that is neither label nor button leaves
    // shown empty, so its model caption must be empty too.
    EXPECT_EQ(shown, Q(c->Caption).replace("\r\n", "\n")) << c->Name;
  }
  // Both memos are read-only, frameless, and placed under the page the model gives them.
  for (const TMemo* m : {&Form->AcceptMemo, &Form->ProtocolMemo}) {
    auto* memo = Find<QPlainTextEdit>(m->Name);
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(w.Page(m->Page)->isAncestorOf(memo));
  }
  ASSERT_NE(Find<QProgressBar>("SetupProgress"), nullptr);
  // The progress bar and its caption start hidden; only ShowProgress brings them up, as the
  // progress test shows.
  EXPECT_TRUE(Find<QProgressBar>("SetupProgress")->isHidden());
  EXPECT_TRUE(Find("ProgressLabel")->isHidden());
  for (const char* picture : {"Image1", "Image8"})
    EXPECT_EQ(Find(picture)->size(), QSize(164, 291));
}

TEST_F(GuiTest, TheFormsCaptionsAndButtonPlaces) {
  Create();
  struct {
    const char* Name;
    const char* Text;
  } captions[] = {
      {"PriorButton", "< Назад"},
      {"NextButton", "Далее >"},
      {"CancelButton", "Отмена"},
      {"Label1", "ВАС ПРИВЕТСТВУЕТ МАСТЕР УСТАНОВКИ"},
      {"Label5", "Выбор варианта работы мастера установки"},
      {"RadioInstall", "Установка программы «KVR~Reports»"},
      {"BrowseButton", "Обзор ..."},
      {"DataBrowseButton", "Обзор ..."},
      {"cbMakeLinksOnDesktop", "Создать ярлык программы на рабочем столе"},
      {"rbUpdateFromFile", "Программа «KVR~Reports» будет обновлена из файла:"},
      {"rbUpdateFromInet", "Программа будет обновлена через интернет:"},
      {"cbUpdUseProxy", "Использовать прокси-сервер"},
      {"lblProxyPort", "Порт сервера"},
      {"cxLabel2", "Пароль"},
      {"cbSaveUpdPack", "Сохранять пакеты обновлений в файл"},
      {"Label8", "Подтверждение перед началом выполнения задания"},
      {"Label9", "Ход выполнения задания"},
      {"Label10", "ЗАВЕРШЕНИЕ РАБОТЫ МАСТЕРА УСТАНОВКИ"},
  };
  // A widget that is not a label is read as a button, so only labels and buttons belong in this
  // list.
  for (const auto& [name, text] : captions) {
    QWidget* w = Find(name);
    ASSERT_NE(w, nullptr);
    const QString shown = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                   : qobject_cast<QAbstractButton*>(w)->text();
    EXPECT_EQ(shown, QString::fromUtf8(text)) << name;
  }
  // The places are relative to the bottom bar, the buttons' parent, which is why they match at any
  // window size.
  struct {
    const char* Name;
    QRect Place;
  } buttons[] = {{"PriorButton", {283, 12, 75, 25}},
                 {"NextButton", {365, 12, 75, 25}},
                 {"CancelButton", {451, 12, 75, 25}}};
  for (const auto& [name, place] : buttons) EXPECT_EQ(Find(name)->geometry(), place) << name;
  // The welcome page has no way back, so the back button starts hidden.
  EXPECT_TRUE(Find("PriorButton")->isHidden());
  EXPECT_TRUE(Find<QPushButton>("NextButton")->isDefault());
  // Headers are bold, the welcome title is bold and larger.
  EXPECT_TRUE(Find("Label5")->font().bold());
  EXPECT_TRUE(Find("Label1")->font().bold());
  // Label23 carries the ordinary 11-pixel text size, which the welcome title must exceed.
  EXPECT_GT(Find("Label1")->font().pixelSize(), Find("Label23")->font().pixelSize());
  EXPECT_EQ(Find("Label23")->font().pixelSize(), 11);
}

TEST_F(GuiTest, ClickThroughWelcomeTaskInstallFoldersConfirmationAndBack) {
  // An empty file of this name is put in the sandbox's prog folder before the model is built; the
  // keyboard walk-through below does the same.
  std::ofstream(Root / "prog" / "rovivorevu.inst") << "";
  Create();
  EXPECT_EQ(VisiblePage(), "Sheet1");
  Click("NextButton");
  EXPECT_EQ(VisiblePage(), "Sheet2");
  // The stored task defaults to an installation.
  EXPECT_TRUE(Find<QRadioButton>("RadioInstall")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("RadioUninstall")->isChecked());
  // Back stays hidden on the task page as well, so the wizard never returns to the welcome page.
  EXPECT_TRUE(Find("PriorButton")->isHidden());
  Click("NextButton");
  EXPECT_EQ(VisiblePage(), "Sheet3");
  EXPECT_TRUE(Find("PriorButton")->isVisible());
  // Leaving the task page stores the chosen mode in Globals.
  EXPECT_EQ(Globals.SetupMode, smInstall);

  const std::string folder = (Root / "target").string();
  // Typing goes through real key events, so the folder reaches the model the way a user's input
  // would.
  Type("PathEdit", Q(folder));
  Click("NextButton");
  // Installing skips the update page, Sheet4, and goes from the folder page straight to
  // confirmation.
  EXPECT_EQ(VisiblePage(), "Sheet6");
  const QString memo = Find<QPlainTextEdit>("AcceptMemo")->toPlainText();
  EXPECT_TRUE(memo.startsWith("Вы выбрали:\n\nУстановка программы «KVR~Reports»\n"))
      << memo.toStdString();
  EXPECT_TRUE(memo.contains(Q("Программа будет установлена: " + folder))) << memo.toStdString();

  // Going back keeps the typed folder. Two steps back return to the task page, where the back
  // button hides again.
  Click("PriorButton");
  EXPECT_EQ(VisiblePage(), "Sheet3");
  EXPECT_EQ(Find<QLineEdit>("PathEdit")->text(), Q(folder));
  Click("PriorButton");
  EXPECT_EQ(VisiblePage(), "Sheet2");
  EXPECT_TRUE(Find("PriorButton")->isHidden());
  // Navigation alone, including reaching the confirmation page, records no job call.
  EXPECT_TRUE(Jobs.Calls.empty());
}

TEST_F(GuiTest, UninstallGoesFromTheTaskPageStraightToConfirmation) {
  Create();
  Click("NextButton");
  // The task radio buttons are exclusive: checking uninstall unchecks install.
  Click("RadioUninstall");
  EXPECT_TRUE(Find<QRadioButton>("RadioUninstall")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("RadioInstall")->isChecked());
  // Uninstall needs no folder page and jumps straight to confirmation.
  Click("NextButton");
  EXPECT_EQ(VisiblePage(), "Sheet6");
  EXPECT_TRUE(Find<QPlainTextEdit>("AcceptMemo")
                  ->toPlainText()
                  .contains("Удаление программы «KVR~Reports»"));
  Click("NextButton");  // runs the uninstall
  // Exactly one job call is recorded: reading the uninstall record kvrsetup.uninst in the program
  // folder.
  ASSERT_EQ(Jobs.Calls.size(), 1u);
  EXPECT_EQ(Jobs.Calls[0], "ReadUninstallRecord " + ProgramFolder() + "kvrsetup.uninst");
  EXPECT_EQ(VisiblePage(), "Sheet7");
  // The recording job returns at once, so Next is already enabled on the protocol page.
  EXPECT_TRUE(Find<QPushButton>("NextButton")->isEnabled());
  EXPECT_EQ(Find<QLabel>("Label26")->text(), "Протокол удаления программы «KVR~Reports»:");
  Click("NextButton");
  EXPECT_EQ(VisiblePage(), "Sheet8");
  EXPECT_EQ(Find<QLabel>("Label11")->text(),
            "Программа «KVR~Reports» удалена из Вашего компьютера");
  // On the last page Cancel turns into the exit button and becomes the default, while Next is
  // hidden.
  EXPECT_EQ(Find<QPushButton>("CancelButton")->text(), "Выход");
  EXPECT_TRUE(Find<QPushButton>("CancelButton")->isDefault());
  EXPECT_TRUE(Find("NextButton")->isHidden());
}

// Enabled states of the update page for the three source choices.
TEST_F(GuiTest, UpdatePageEnablesTheControlsOfTheChosenSource) {
  // Each case is one source choice, with or without proxy, plus the mode it must leave in Globals.
  struct TCase {
    const char* Source;
    bool Proxy;
    uint8_t Mode;
  } cases[] = {{"rbUpdateFromFile", false, smUpdateFromFile},
               {"rbUpdateFromInet", false, smUpdateFromInet},
               {"rbUpdateFromInet", true, smUpdateFromInet}};
  // Each case builds a new window and form and drops them at its end, so a case never sees the
  // page state left by the one before.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + (c.Proxy ? " with proxy" : ""));
    Create();
    Click("NextButton");
    Click("RadioUpdate");
    Click("NextButton");
    ASSERT_EQ(VisiblePage(), "Sheet4");
    Click(c.Source);
    // A click toggles the check box, so it is clicked only when its state differs from the case.
    if (Find<QCheckBox>("cbUpdUseProxy")->isChecked() != c.Proxy) Click("cbUpdUseProxy");
    const bool file = std::string(c.Source) == "rbUpdateFromFile";
    const bool inet = !file;
    EXPECT_EQ(Find<QRadioButton>("rbUpdateFromFile")->isChecked(), file);
    EXPECT_EQ(Find<QRadioButton>("rbUpdateFromInet")->isChecked(), inet);
    // The source controls follow the radio choice and the proxy fields follow the proxy box. The
    // labels, the two source radios and cbSaveUpdPack stay enabled in every case.
    const struct {
      const char* Name;
      bool Enabled;
    } expected[] = {
        {"UpdateEdit", file},       {"UpdateButton", file},      {"cbUpdUseProxy", inet},
        {"cbUpdKeepAlive", inet},   {"edProxyAddr", c.Proxy},    {"edProxyPort", c.Proxy},
        {"edUserName", c.Proxy},    {"edUserPassword", c.Proxy}, {"cbSaveUpdPack", true},
        {"Label28", true},          {"lblProxyAddr", true},      {"rbUpdateFromFile", true},
        {"rbUpdateFromInet", true},
    };
    for (const auto& [name, enabled] : expected)
      EXPECT_EQ(Find(name)->isEnabled(), enabled) << name;
    // The URL row is hidden, and its edit is read-only.
    for (const char* hidden : {"lblUpdateURL", "edUpdateURL"})
      EXPECT_TRUE(Find(hidden)->isHidden());
    for (const char* shown : {"UpdateEdit", "cbUpdUseProxy", "edProxyPort", "cbSaveUpdPack"})
      EXPECT_TRUE(Find(shown)->isVisible()) << shown;
    EXPECT_TRUE(Find<QLineEdit>("edUpdateURL")->isReadOnly());
    EXPECT_EQ(Globals.SetupMode, c.Mode);
    // Same order as TearDown: the window is detached from the host before it is destroyed, then
    // the form goes.
    Host.SetWindow(nullptr);
    Window.reset();
    Form.reset();
  }
}

TEST_F(GuiTest, ProxyPortTakesDigitsOnlyAndPasswordShowsStars) {
  Create();
  Click("NextButton");
  Click("RadioUpdate");
  Click("NextButton");
  Click("rbUpdateFromInet");
  Click("cbUpdUseProxy");
  // Letters, the dash and the space are dropped as they are typed, so 80a8-0 with a space leaves
  // 8080 in both the widget and the model.
  Type("edProxyPort", "80a8-0 ");
  EXPECT_EQ(Find<QLineEdit>("edProxyPort")->text(), "8080");
  EXPECT_EQ(Form->edProxyPort.Text, "8080");
  Type("edUserPassword", "пароль1");
  auto* password = Find<QLineEdit>("edUserPassword");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The seven characters show as seven stars, while the model keeps the plain text. Its non-ASCII
  // letters come through Type's key-event path.
  EXPECT_EQ(password->displayText(), "*******");
  EXPECT_EQ(Form->edUserPassword.Text, "пароль1");
  Type("edProxyAddr", "proxy.local");
  EXPECT_EQ(Form->edProxyAddr.Text, "proxy.local");
}

TEST_F(GuiTest, EnterPressesTheDefaultButtonAndEscapePressesCancel) {
  std::ofstream(Root / "prog" / "rovivorevu.inst") << "";
  TWizardWindow& w = Create();
  // Return and Enter, sent to the window itself, both press the default Next button.
  QTest::keyClick(&w, Qt::Key_Return);
  EXPECT_EQ(VisiblePage(), "Sheet2");
  QTest::keyClick(&w, Qt::Key_Enter);
  EXPECT_EQ(VisiblePage(), "Sheet3");
  // Enter inside an edit reaches the default button too, after the edit took its text.
  const std::string folder = (Root / "elsewhere").string();
  Type("PathEdit", Q(folder));
  // Return inside the edit commits the typed folder to the model before Next runs, so AppDir
  // already holds the new path on the confirmation page.
  QTest::keyClick(Find("PathEdit"), Qt::Key_Return);
  EXPECT_EQ(VisiblePage(), "Sheet6");
  EXPECT_EQ(Form->AppDir(), folder);
  EXPECT_FALSE(Form->Closed());
  // Escape presses Cancel, which closes both the form and the window.
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_TRUE(Form->Closed());
  EXPECT_FALSE(w.isVisible());
}

TEST_F(GuiTest, TypedFolderIsTakenWhenTheFieldIsLeft) {
  // The free-space limit lies between these two values. At 45000000 bytes the free-space label is
  // red; one byte more it is not. Both values show as 43 MB (45000001 / 1048576 ≈ 42.9), so the
  // figure is not rounded down.
  int64_t freeBytes = 45000000;
  FreeSpace = [&freeBytes](const std::string&) { return freeBytes; };
  Create();
  Click("NextButton");
  Click("NextButton");
  auto* available = Find<QLabel>("Label22");
  EXPECT_EQ(available->palette().color(QPalette::WindowText), QColor(Qt::red));
  // The stub ignores its path, so the new figure shows only when the model asks for free space
  // again.
  freeBytes = 45000001;
  const std::string missing = (Root / "no-such-folder").string();
  // The paste replaces the whole text in one change, and AppDir follows at once.
  Paste("PathEdit", Q(missing));
  EXPECT_EQ(Find<QLineEdit>("PathEdit")->text(), Q(missing));
  EXPECT_EQ(Form->AppDir(), missing);
  // A folder that does not exist changes nothing until the field is left.
  EXPECT_EQ(available->palette().color(QPalette::WindowText), QColor(Qt::red));
  // Focus moving to the other edit is the field-left event. processEvents delivers it before the
  // colour is read.
  Find("DataPathEdit")->setFocus();
  QApplication::processEvents();
  EXPECT_NE(available->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(available->text(), "Всего на выбранном диске доступно 43 МБ дискового пространства");
  EXPECT_EQ(
      Find<QLabel>("Label21")->text(),
      "Для установки программы «KVR~Reports» потребуется\nоколо 43 МБ дискового пространства");
}

TEST_F(GuiTest, ProtocolMemoFollowsTheModel) {
  Create();
  auto* memo = Find<QPlainTextEdit>("ProtocolMemo");
  // Each step changes the model and gives the whole memo text expected after it. A line added with
  // true joins the last line after a space (a then ...OK gives a ...OK). A line equal to the last
  // one is not added again. An empty line is kept, and an outcome on it still brings its leading
  // space. ClearProtocol empties the memo.
  struct TStep {
    std::function<void()> Do;
    const char* Expected;
  } steps[] = {
      {[&] { Form->AddProtocolLine("Распаковка файла a"); }, "Распаковка файла a"},
      {[&] { Form->AddProtocolLine("...OK", true); }, "Распаковка файла a ...OK"},
      {[&] { Form->AddProtocolLine("Шаг 2"); }, "Распаковка файла a ...OK\nШаг 2"},
      {[&] { Form->AddProtocolLine("Шаг 2"); }, "Распаковка файла a ...OK\nШаг 2"},
      {[&] { Form->AddProtocolLine(""); }, "Распаковка файла a ...OK\nШаг 2\n"},
      {[&] { Form->AddProtocolLine("ошибка", true); }, "Распаковка файла a ...OK\nШаг 2\n ошибка"},
      {[&] { Form->ClearProtocol(); }, ""},
      {[&] { Form->AddProtocolLine("снова"); }, "снова"},
      // A line that breaks in two on screen still takes its outcome as one line.
      {[&] { Form->AddProtocolLine("Ошибка базы:\r\nтаблица занята"); },
       "снова\nОшибка базы:\nтаблица занята"},
      {[&] { Form->AddProtocolLine("...Oшибка", true); },
       "снова\nОшибка базы:\nтаблица занята ...Oшибка"},
      {[&] { Form->AddProtocolLine("Файл a\nb"); },
       "снова\nОшибка базы:\nтаблица занята ...Oшибка\nФайл a\nb"},
      {[&] { Form->AddProtocolLine("...OK", true); },
       "снова\nОшибка базы:\nтаблица занята ...Oшибка\nФайл a\nb ...OK"},
  };
  // The memo is compared after every single step, so a drawing that is only right at the end still
  // fails.
  for (const TStep& step : steps) {
    step.Do();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8(step.Expected));
  }
  // A memo refilled with other lines of the same count is redrawn in full.
  Form->AcceptMemo.Lines = {"один", "два"};
  // Each Refresh redraws the memo from the model's current lines; the check reads the text after
  // the second refill.
  Window->Refresh();
  Form->AcceptMemo.Lines = {"три", "четыре", "пять"};
  Window->Refresh();
  EXPECT_EQ(Find<QPlainTextEdit>("AcceptMemo")->toPlainText(), "три\nчетыре\nпять");
}

// Setup scripts and jobs may write an empty line first; it stays a line of its own, and an
// outcome goes to the line it belongs to.
TEST_F(GuiTest, ProtocolMemoKeepsAnEmptyFirstLine) {
  Create();
  auto* memo = Find<QPlainTextEdit>("ProtocolMemo");
  // An empty first line shows as nothing on its own, but the next line proves it is there: the
  // memo becomes a line feed followed by the text. On an emptied protocol, a joined empty line
  // gives nothing, and joined x gives " x".
  struct TStep {
    std::function<void()> Do;
    const char* Expected;
  } steps[] = {
      {[&] { Form->AddProtocolLine(""); }, ""},
      {[&] { Form->AddProtocolLine("a\r\nb"); }, "\na\nb"},
      {[&] { Form->AddProtocolLine("...OK", true); }, "\na\nb ...OK"},
      {[&] { Form->ClearProtocol(); }, ""},
      {[&] { Form->AddProtocolLine(""); }, ""},
      {[&] { Form->AddProtocolLine("z"); }, "\nz"},
      {[&] { Form->AddProtocolLine("...OK", true); }, "\nz ...OK"},
      {[&] { Form->ClearProtocol(); }, ""},
      {[&] { Form->AddProtocolLine("", true); }, ""},
      {[&] { Form->AddProtocolLine("x", true); }, " x"},
  };
  for (const TStep& step : steps) {
    step.Do();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8(step.Expected));
    // Also compares against the model's own lines, so the widget and the model agree after every
    // step.
    EXPECT_EQ(memo->toPlainText(), Q(JoinProtocol()));
  }
}

// A long protocol drawn change by change shows exactly the model's lines, and so does a
// window opened over a protocol that is already long.
TEST_F(GuiTest, ALongProtocolIsDrawnLineForLine) {
  Create();
  auto* memo = Find<QPlainTextEdit>("ProtocolMemo");
  // 1500 lines. Every seventh (i = 0, 7, …) holds a CR LF and takes two screen lines. Two of every
  // three lines get an outcome, alternating between OK and error.
  for (int i = 0; i < 1500; ++i) {
    Form->AddProtocolLine("Копируем файл : /opt/f" + std::to_string(i) +
                          (i % 7 == 0 ? "\r\nвторая строка" : ""));
    if (i % 3 != 0) Form->AddProtocolLine(i % 2 ? "...OK" : "...Ошибка", true);
  }
  EXPECT_EQ(memo->toPlainText(), Q(JoinProtocol()));
  // One block per model line plus one per embedded break. i = 0, 7, …, 1498 gives 214 + 1 = 215
  // breaks, so 1715 blocks.
  EXPECT_EQ(memo->document()->blockCount(), 1500 + 1500 / 7 + 1);

  // A second window over the same model must draw the long protocol in one go, and then still take
  // an appended outcome on its last line.
  Host.SetWindow(nullptr);
  Window = std::make_unique<TWizardWindow>(*Form);
  Host.SetWindow(Window.get());
  EXPECT_EQ(Find<QPlainTextEdit>("ProtocolMemo")->toPlainText(), Q(JoinProtocol()));
  Form->AddProtocolLine("...OK", true);
  EXPECT_EQ(Find<QPlainTextEdit>("ProtocolMemo")->toPlainText(), Q(JoinProtocol()));
}

TEST_F(GuiTest, ProgressBarAndItsCaptionFollowTheModel) {
  Create();
  auto* bar = Find<QProgressBar>("SetupProgress");
  Form->ShowProgress(true);
  Form->DoProgressText("Получено 10 из 20");
  Form->DoProgressMax(20);
  Form->DoProgress(10);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_FALSE(Find("ProgressLabel")->isHidden());
  EXPECT_EQ(Find<QLabel>("ProgressLabel")->text(), "Получено 10 из 20");
  EXPECT_EQ(bar->maximum(), 20);
  EXPECT_EQ(bar->value(), 10);
  // Totals beyond int are scaled down, keeping the proportion.
  Form->DoProgressMax(int64_t{10} << 32);
  Form->DoProgress(int64_t{5} << 32);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_NEAR(static_cast<double>(bar->value()) / bar->maximum(), 0.5, 0.001);
  Form->ShowProgress(false);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_TRUE(Find("ProgressLabel")->isHidden());
}

TEST_F(GuiTest, PageControlAndBottomBarFollowTheWindowWithinItsLimits) {
  TWizardWindow& w = Create();
  // The maximum, the minimum, and one size in between.
  for (const QSize size : {QSize(550, 371), QSize(542, 366), QSize(546, 369)}) {
    w.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    // The page control fills everything above the 47-pixel bar. At 550×371 it is 550×324, and the
    // bar starts at y 324.
    const int pageHeight = size.height() - 47;
    EXPECT_EQ(Find("PageControl")->geometry(), QRect(0, 0, size.width(), pageHeight));
    EXPECT_EQ(Find("NextPanel")->geometry(), QRect(0, pageHeight, size.width(), 47));
    // The buttons keep their places in the bar, the header panels span the page.
    EXPECT_EQ(Find("CancelButton")->geometry(), QRect(451, 12, 75, 25));
    // The header panels stretch to the window's full width.
    for (const char* panel : {"Panel2", "Panel3", "Panel4", "Panel6", "Panel7"})
      EXPECT_EQ(Find(panel)->width(), size.width()) << panel;
  }
}

TEST_F(GuiTest, CloseBoxClosesTheWizardWhenNoJobRuns) {
  TWizardWindow& w = Create();
  bool closedHandler = false;
  w.SetClosedHandler([&] { closedHandler = true; });
  // close() goes through the window's close event. With no job running, the model closes, the
  // handler runs and the window hides.
  w.close();
  EXPECT_TRUE(Form->Closed());
  EXPECT_TRUE(closedHandler);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace kvr::test
