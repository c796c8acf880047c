// A sandbox (registry hives, home, runtime and program folders in a temporary folder),
// recording jobs and the real Qt window over a real model, plus helpers that click, type
// and answer the modal dialogs the way a user does.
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
#include "engine/SetupJobs.h"
#include "gui/GuiFrontEnd.h"
#include "gui/WizardWindow.h"
#include "platform/Environment.h"
#include "platform/RegistryStore.h"
#include "platform/RegistryUnit.h"

namespace kvr::test {

namespace fs = std::filesystem;

inline QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class TRecordingJobs final : public TSetupJobs {
 public:
  std::vector<std::string> Calls;
  std::function<bool(TJobHost&)> PackageJob = [](TJobHost& h) {
    h.SetJobRunning(false);
    return true;
  };

  bool RunPackageJob(TJobHost& host, const std::string& packageFile, bool isInstall) override {
    Calls.push_back("RunPackageJob " + packageFile + (isInstall ? " install" : " update"));
    return PackageJob(host);
  }
  void WriteUninstallRecord(TJobHost&) override { Calls.push_back("WriteUninstallRecord"); }
  void RunUninstallJob(TJobHost& host) override {
    Calls.push_back("RunUninstallJob");
    host.SetJobRunning(false);
  }
  void ReadUninstallRecord(TJobHost& host, const std::string& path) override {
    Calls.push_back("ReadUninstallRecord " + path);
    host.SetJobFinished(true);
    host.SetJobRunning(false);
  }
  bool StartCopier(const std::string&, const std::string&) override { return true; }
};

// What a message box showed, taken while it was open.
struct TSeenBox {
  bool Seen = false;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  QWidget* Owner = nullptr;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Root = fs::temp_directory_path() / ("kvr-gui-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(Root);
    for (const char* sub : {"home", "prog", "run"}) fs::create_directories(Root / sub);
    UserHive = (Root / "user" / "registry.db").string();
    Env.push_back(std::make_unique<TScopedEnvironmentOverride>(
        "KVR_MACHINE_REGISTRY", (Root / "machine" / "registry.db").string()));
    Env.push_back(std::make_unique<TScopedEnvironmentOverride>("KVR_USER_REGISTRY", UserHive));
    Env.push_back(std::make_unique<TScopedEnvironmentOverride>("HOME", (Root / "home").string()));
    Env.push_back(
        std::make_unique<TScopedEnvironmentOverride>("XDG_RUNTIME_DIR", (Root / "run").string()));
    Env.push_back(std::make_unique<TScopedEnvironmentOverride>("KVR_UPDATE_URL", std::nullopt));
    Globals.ProgramFile = (Root / "prog" / "kvrsetup").string();
    HasMachineRights = false;
  }

  void TearDown() override {
    Host.SetWindow(nullptr);
    Window.reset();
    Form.reset();
    Host.SetBusyCursor(false);
    Env.clear();
    fs::remove_all(Root);
  }

  // The model and its window, shown.
  TWizardWindow& Create() {
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &Host;
    context.Jobs = &Jobs;
    context.Passwords = &Passwords;
    if (FreeSpace) context.FreeDiskSpace = FreeSpace;
    Form = std::make_unique<TfrmKVRSetup>(context);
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
    TRegistry reg(HKEY_CURRENT_USER, UserHive, false);
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteString(name, value));
  }

  std::string ProgramFolder() const { return (Root / "prog").string() + "/"; }

  fs::path Root;
  std::string UserHive;
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> Env;
  TSetupGlobals Globals;
  TQtUiHost Host;
  TRecordingJobs Jobs;
  TNoPasswordStore Passwords;
  std::function<int64_t(const std::string&)> FreeSpace;
  std::unique_ptr<TfrmKVRSetup> Form;
  std::unique_ptr<TWizardWindow> Window;
};

inline const std::string kProductKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";

}  // namespace kvr::test
