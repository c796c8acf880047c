/*
 * Checks the Qt front end from outside the wizard. A second activation must restore a minimized
 * window. The busy cursor must be lifted while a modal box is open and put back once the box
 * closes. Run must show the form and return only after the wizard is closed.
 */
#include <QCursor>
#include <QPushButton>

#include "GuiFixture.h"
#include "platform/Instance.h"

namespace kvr::test {
namespace {

TEST_F(GuiTest, ASecondStartBringsTheWindowForward) {
  std::unique_ptr<TActivationListener> listener = TActivationListener::Listen();
  ASSERT_NE(listener, nullptr);
  TWizardWindow& w = Create();
  w.WatchActivation(listener.get());
  w.showMinimized();
  ASSERT_TRUE(w.isMinimized());
  // The window is minimized first, so the wait below can only succeed if the activation restores
  // it.
  ASSERT_TRUE(SendActivation());
  EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isMinimized(); }));
  EXPECT_TRUE(w.isVisible());
  // Unhooks the listener, which is destroyed when this test body ends, while the window lives on
  // until TearDown.
  w.WatchActivation(nullptr);
}

TEST_F(GuiTest, BusyCursorIsTheWaitCursorExceptOverDialogs) {
  Host.SetBusyCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  const QCursor* duringBox = nullptr;
  bool sawBox = false;
  // OnNextModal polls from a timer, so this callback runs inside the message box's own event loop.
  // It samples the override cursor while the box is up, then closes the box so that MessageBox
  // returns.
  OnNextModal([&](QWidget* modal) {
    sawBox = true;
    duringBox = QApplication::overrideCursor();
    modal->close();
  });
  Host.MessageBox({"Внимание", "текст", TMsgIcon::Error, TMsgButtons::Ok, true});
  EXPECT_TRUE(sawBox);
  EXPECT_EQ(duringBox, nullptr);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  Host.SetBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(GuiTest, RunShowsTheWindowUntilTheWizardCloses) {
  int argc = 1;
  char name[] = "kvrsetup";
  char* argv[] = {name, nullptr};
  std::unique_ptr<TFrontEnd> frontEnd = CreateGuiFrontEnd(argc, argv);
  TWizardContext context;
  context.Globals = &Globals;
  context.Ui = &frontEnd->Host();
  context.Jobs = &Jobs;
  context.Passwords = &Passwords;
  TfrmKVRSetup form(context);
  bool shown = false;
  // A zero timer fires only once Run has entered its event loop. It finds the visible form by its
  // object name and clicks Cancel, which closes the wizard and lets Run return.
  QTimer::singleShot(0, [&shown] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != "frmKVRSetup" || !top->isVisible()) continue;
      shown = true;
      if (auto* cancel = top->findChild<QPushButton*>("CancelButton")) cancel->click();
    }
  });
  frontEnd->Run(form, nullptr);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(form.Closed());
}

}  // namespace
}  // namespace kvr::test
