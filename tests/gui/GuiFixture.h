// The real Qt window over a real model in a sandbox with recording jobs (tests/support),
// plus helpers that click, type and answer the modal dialogs the way a user does.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainSetup.h"
#include "gui/GuiFrontEnd.h"
#include "gui/WizardWindow.h"
#include "platform/RegistryUnit.h"
#include "support/WizardSandbox.h"

namespace kvr::test {

namespace fs = std::filesystem;

inline QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// What a message box showed, taken while it was open.
struct TSeenBox {
  bool Seen = false;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  QWidget* Owner = nullptr;
};

class GuiTest : public WizardSandboxTest {
 protected:
  GuiTest() : WizardSandboxTest("kvr-gui") {}

  void TearDown() override {
    Host.SetWindow(nullptr);
    Window.reset();
    Form.reset();
    Host.SetBusyCursor(false);
    WizardSandboxTest::TearDown();
  }

  // The model and its window, shown.
  TWizardWindow& Create() {
    CreateForm(Host, &Passwords);
    Window = std::make_unique<TWizardWindow>(*Form);
    Host.SetWindow(Window.get());
    Window->ShowCentred();
    // Focus moves (and an edit's "field left") happen only in the active window.
    Window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    return *Window;
  }

  template <class T = QWidget>
  T* Find(const std::string& name) const {
    T* w = Window->findChild<T*>(Q(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // A mouse click on the button, near its left edge where check boxes and radio buttons
  // have their box.
  void Click(const std::string& name) {
    auto* b = Find<QAbstractButton>(name);
    if (!b) return;
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(8, b->height() / 2));
  }

  // Types into the edit with the keyboard, then leaves it.
  void Type(const std::string& name, const QString& text, bool clearFirst = true) {
    auto* e = Find<QLineEdit>(name);
    if (!e) return;
    e->setFocus();
    if (clearFirst) {
      QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(e, Qt::Key_Delete);
    }
    // QTest knows key codes for ASCII only; other letters arrive as text of a key event,
    // the way an input method delivers them.
    for (const QChar ch : text) {
      if (ch.unicode() < 128) {
        QTest::keyClick(e, static_cast<char>(ch.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Press, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
    }
  }

  // Pastes the text over the edit's contents in one change, as Ctrl+V does.
  void Paste(const std::string& name, const QString& text) {
    auto* e = Find<QLineEdit>(name);
    if (!e) return;
    e->setFocus();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
  }

  // The protocol's lines as the window should show them: one per line, "\r\n" inside a
  // line breaking it.
  std::string JoinProtocol() const {
    std::string text;
    for (size_t i = 0; i < Form->ProtocolMemo.Lines.size(); ++i) {
      if (i > 0) text += '\n';
      for (const char c : Form->ProtocolMemo.Lines[i])
        if (c != '\r') text += c;
    }
    return text;
  }

  std::string VisiblePage() const {
    for (TPage p : {TPage::Sheet1, TPage::Sheet2, TPage::Sheet3, TPage::Sheet4, TPage::Sheet6,
                    TPage::Sheet7, TPage::Sheet8}) {
      QWidget* w = Window->Page(p);
      if (w && w->isVisible()) return PageName(p);
    }
    return "";
  }

  // Waits for the next modal window, hands it to `act`, which closes it. The wait polls
  // the event loop; a box that never comes fails the test after a generous limit.
  static void OnNextModal(std::function<void(QWidget*)> act, int triesLeft = 1000) {
    QTimer::singleShot(5, [act = std::move(act), triesLeft]() mutable {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        if (triesLeft > 0) {
          OnNextModal(std::move(act), triesLeft - 1);
        } else {
          ADD_FAILURE() << "no modal window came up";
        }
        return;
      }
      act(modal);
    });
  }

  // Answers the next message box with the button of that text and records what it showed.
  static void AnswerBox(const QString& buttonText, TSeenBox* seen) {
    OnNextModal([buttonText, seen](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) {
        ADD_FAILURE() << "the modal window is not a message box";
        modal->close();
        return;
      }
      seen->Seen = true;
      seen->Title = box->windowTitle();
      seen->Text = box->text();
      seen->Icon = box->icon();
      seen->Owner = box->parentWidget();
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        seen->Buttons << b->text();
        if (b->text() == buttonText) answer = b;
      }
      if (answer) {
        QTest::mouseClick(answer, Qt::LeftButton);
      } else {
        ADD_FAILURE() << "no button " << buttonText.toStdString();
        box->done(0);
      }
    });
  }

  void WriteUserValue(const std::string& key, const std::string& name, const std::string& value) {
    WriteValues(HKEY_CURRENT_USER, UserHive, key, {{name, value}});
  }

  TQtUiHost Host;
  TNoPasswordStore Passwords;
  std::unique_ptr<TWizardWindow> Window;
};

}  // namespace kvr::test
