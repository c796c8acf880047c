/*
 * Gives the wizard its Qt face. TQtUiHost answers the engine's requests for message boxes, folder
 * and file dialogs, the busy cursor and event pumping, and TQtFrontEnd creates the application and
 * runs the wizard window in a local event loop until it closes. FBusy is set only by SetBusyCursor
 * and read by every dialog through TCursorPause, so the wait cursor is lifted for a modal dialog
 * and pushed again after it. Run attaches the window to the host for the length of the loop, so
 * that Owner can parent dialogs to it and StateChanged can refresh it.
 */
#include "gui/GuiFrontEnd.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include "gui/QtText.h"
#include "gui/WizardWindow.h"
#include "platform/Instance.h"

namespace kvr {

namespace {

// While a dialog is open the user needs the normal arrow, even in the middle of a job
// that shows the busy cursor.
class TCursorPause {
 public:
  // Pops the one override cursor that SetBusyCursor pushed and pushes it again on destruction, so
  // the override stack has the same depth after the dialog as before. When not busy it does
  // nothing in either direction.
  explicit TCursorPause(bool busy) : FBusy(busy) {
    if (FBusy) QApplication::restoreOverrideCursor();
  }
  ~TCursorPause() {
    if (FBusy) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  // A copy would pop or push the cursor a second time and leave the override stack out of balance.
  TCursorPause(const TCursorPause&) = delete;
  TCursorPause& operator=(const TCursorPause&) = delete;

 private:
  bool FBusy;
};

}  // namespace

// Turns "description|patterns|description|patterns" pairs into Qt filters. For example, "Packets
// (*.znp)|*.znp;*.*" splits into two parts; the bracket is cut, giving "Packets", and "*.*"
// becomes "*", so the result is "Packets (*.znp *)". A trailing description that has no pattern
// part is dropped by the loop bound, and so is a pair whose pattern part is empty.
QStringList ToQtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()))
                                .split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // The description usually repeats its patterns in brackets; Qt reads the patterns
    // from there, so they are written anew from the pattern part.
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open >= 0) description = description.left(open).trimmed();
    }
    QStringList patterns;
    for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      pattern = pattern.trimmed();
      patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    }
    if (patterns.isEmpty()) continue;
    result << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                  QLatin1Char(')');
  }
  return result;
}

// ---- TQtUiHost ------------------------------------------------------------------------------

QWidget* TQtUiHost::Owner(bool ownedByWizard) const {
  // Gives the wizard window only when a dialog asks to be owned by it and the window is visible;
  // otherwise the dialog opens with no parent.
  if (!ownedByWizard || !FWindow || !FWindow->isVisible()) return nullptr;
  return FWindow;
}

TMsgResult TQtUiHost::MessageBox(const TMessageBoxRequest& request) {
  QMessageBox box(Owner(request.OwnedByWizard));
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(ToQt(request.Caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQt(request.Text));
  switch (request.Icon) {
    case TMsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case TMsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case TMsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case TMsgIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  // The pointers are kept so the clicked button can be compared after exec.
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  if (request.Buttons == TMsgButtons::YesNo) {
    yes = box.addButton(QString::fromUtf8(kYesText), QMessageBox::YesRole);
    no = box.addButton(QString::fromUtf8(kNoText), QMessageBox::NoRole);
    yes->setObjectName(QStringLiteral("YesButton"));
    no->setObjectName(QStringLiteral("NoButton"));
    box.setDefaultButton(yes);
    // Escape and closing the box act as No; in an OK box they act as Ok.
    box.setEscapeButton(no);
  } else {
    ok = box.addButton(QString::fromUtf8(kOkText), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }
  {
    TCursorPause pause(FBusy);
    box.exec();
  }
  // Any answer other than the Yes button, including Escape, comes back as No.
  if (request.Buttons == TMsgButtons::YesNo)
    return box.clickedButton() == yes ? TMsgResult::Yes : TMsgResult::No;
  return TMsgResult::Ok;
}

void TQtUiHost::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// WaitForMoreEvents blocks until some event arrives, so the wait could last forever without one.
// The timer is destroyed on return and never fires after the call.
void TQtUiHost::WaitForEvents(std::chrono::milliseconds maxWait) {
  // The timer is an event of its own, so the wait ends at the latest when it fires.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(maxWait);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::optional<std::string> TQtUiHost::SelectFolder(const TFolderDialogRequest& request) {
  // The dialog's text above a folder browser, as the system's folder dialog shows it.
  QDialog dialog(Owner(true));
  dialog.setObjectName(QStringLiteral("FolderDialog"));
  dialog.setWindowTitle(QStringLiteral("Обзор папок"));
  dialog.setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(ToQt(request.Caption), &dialog);
  text->setObjectName(QStringLiteral("FolderDialogText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  layout->addWidget(text);

  // A non-native QFileDialog is embedded as a plain widget. Its accepted and rejected signals end
  // the outer dialog, so the browser's own buttons close everything.
  auto* browser = new QFileDialog(&dialog);
  browser->setObjectName(QStringLiteral("FolderBrowser"));
  browser->setWindowFlags(Qt::Widget);
  browser->setOption(QFileDialog::DontUseNativeDialog);
  browser->setFileMode(QFileDialog::Directory);
  browser->setOption(QFileDialog::ShowDirsOnly);
  const QFileInfo initial(ToQt(request.InitialFolder));
  // An empty initial folder, or a path that is not a directory, opens the home folder instead.
  browser->setDirectory(!request.InitialFolder.empty() && initial.isDir()
                            ? initial.absoluteFilePath()
                            : QDir::homePath());
  QObject::connect(browser, &QDialog::accepted, &dialog, &QDialog::accept);
  QObject::connect(browser, &QDialog::rejected, &dialog, &QDialog::reject);
  layout->addWidget(browser);
  dialog.resize(620, 460);

  int result = QDialog::Rejected;
  {
    TCursorPause pause(FBusy);
    result = dialog.exec();
  }
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = browser->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // Without a trailing delimiter, except for the root itself.
  return FromQt(QDir::cleanPath(chosen.front()));
}

std::optional<std::string> TQtUiHost::OpenFile(const TOpenDialogRequest& request) {
  QFileDialog dialog(Owner(true));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // FileMustExist decides whether the user may type the name of a file that does not exist.
  dialog.setFileMode(request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(ToQtNameFilters(request.Filter));
  dialog.setSizeGripEnabled(true);
  if (!request.InitialFile.empty()) {
    const QFileInfo initial(ToQt(request.InitialFile));
    // The directory is set only when the initial file's folder exists, but the file name is
    // preselected either way.
    if (initial.dir().exists()) dialog.setDirectory(initial.absolutePath());
    dialog.selectFile(initial.fileName());
  }
  int result = QDialog::Rejected;
  {
    TCursorPause pause(FBusy);
    result = dialog.exec();
  }
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return FromQt(chosen.front());
}

// Repeated calls with the same state are ignored. This keeps at most one override cursor pushed,
// which is the one TCursorPause expects to pop.
void TQtUiHost::SetBusyCursor(bool busy) {
  if (busy == FBusy) return;
  FBusy = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TQtUiHost::StateChanged() {
  if (FWindow) FWindow->Refresh();
}

// ---- TQtFrontEnd ----------------------------------------------------------------------------

TQtFrontEnd::TQtFrontEnd(int argc, char** argv) {
  // QApplication keeps references to argc and argv, so the strings, the null-terminated pointer
  // array and the count are members that outlive it. An empty argv still gets a program name.
  for (int i = 0; i < argc; ++i) FArgs.emplace_back(argv[i]);
  if (FArgs.empty()) FArgs.emplace_back("kvrsetup");
  for (std::string& a : FArgs) FArgv.push_back(a.data());
  FArgv.push_back(nullptr);
  FArgc = static_cast<int>(FArgs.size());
  // The application is created only when none exists yet; only one created here is owned.
  if (!QApplication::instance()) FApplication = std::make_unique<QApplication>(FArgc, FArgv.data());
  // The wizard ends through Run's own loop. Without this, closing the last visible window, such as
  // a message box, could quit the application.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(WizardFont());
  // The standard dialogs speak Russian like the rest of the wizard, when Qt's own
  // translations are installed.
  FTranslator = std::make_unique<QTranslator>();
  if (FTranslator->load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(FTranslator.get());
  } else {
    FTranslator.reset();
  }
}

TQtFrontEnd::~TQtFrontEnd() {
  if (FTranslator) QCoreApplication::removeTranslator(FTranslator.get());
}

// The loop is skipped when the form is already closed after the window is shown, since the closed
// handler would then never fire. Activation watching and the host's window pointer are cleared
// before the window is destroyed, so later UI calls do not reach a dead window.
void TQtFrontEnd::Run(TfrmKVRSetup& form, TActivationListener* activation) {
  TWizardWindow window(form);
  FHost.SetWindow(&window);
  QEventLoop loop;
  window.SetClosedHandler([&loop] { loop.quit(); });
  window.WatchActivation(activation);
  window.ShowCentred();
  if (!form.Closed()) loop.exec();
  window.WatchActivation(nullptr);
  FHost.SetWindow(nullptr);
}

std::unique_ptr<TFrontEnd> CreateGuiFrontEnd(int& argc, char** argv) {
  return std::make_unique<TQtFrontEnd>(argc, argv);
}

}  // namespace kvr
