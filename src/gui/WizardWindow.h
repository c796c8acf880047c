// The wizard's window in Qt 6 Widgets: draws TfrmKVRSetup and forwards the user's input.
//
// The model owns every state; this window only mirrors it. Each widget carries the form's
// object name (NextButton, PathEdit, rbUpdateFromFile, ...), so tests and the screenshot
// program find them by name. User input goes to the model's entry points (Click,
// EnterText, LeaveEdit, RequestClose) and the window is redrawn from the model afterwards;
// while the window redraws, the widgets' own signals are not passed on.
#pragma once

#include <QColor>
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainSetup.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSocketNotifier;
class QStackedWidget;
class QTimer;

namespace kvr {

class TActivationListener;

// Client area of the window and its size limits (the frame is the window manager's).
inline constexpr int kClientWidth = 542;
inline constexpr int kClientHeight = 366;
inline constexpr int kMaxClientWidth = 550;
inline constexpr int kMaxClientHeight = 371;

// The form's font: Tahoma 8 pt (11 pixels), or DejaVu Sans, which carries Cyrillic
// letters too, where Tahoma is not installed.
QFont WizardFont();

class TWizardWindow final : public QDialog {
 public:
  explicit TWizardWindow(TfrmKVRSetup& form, QWidget* parent = nullptr);
  ~TWizardWindow() override;
  TWizardWindow(const TWizardWindow&) = delete;
  TWizardWindow& operator=(const TWizardWindow&) = delete;

  TfrmKVRSetup& Form() { return FForm; }

  // Draws the model: page, captions, texts, states, memo lines, progress. When the model
  // has closed, the window hides and the closed handler runs (once).
  void Refresh();
  void SetClosedHandler(std::function<void()> handler) { FOnClosed = std::move(handler); }

  // Shows the window in the middle of its screen.
  void ShowCentred();
  // Raises and activates the window (a second start of the wizard asked for it).
  void BringForward();
  // Watches the activation socket while the window lives; `listener` may be none.
  void WatchActivation(TActivationListener* listener);

  QWidget* Page(TPage page) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The page control fills the window above the bottom bar, also when the user widens or
  // heightens the window within its limits.
  void resizeEvent(QResizeEvent* event) override;
  // Escape: the dialog's reject, which here presses the Cancel button.
  void reject() override;

 private:
  struct TBinding {
    TControl* Model;
    QWidget* Widget;
    QColor NormalColor;  // the label's own text colour, used when the model says WindowText
  };
  struct TMemoBinding {
    TMemo* Model;
    QPlainTextEdit* Widget;
    // The protocol: it only grows at its end, gets an outcome appended to its last line,
    // or is emptied, and the widget keeps its last line in view. Such changes are drawn
    // without looking at the lines before, so a change costs the same however long the
    // protocol is. Other memos are refilled whole and compared whole.
    bool FollowEnd;
    std::vector<std::string> Shown;  // the lines the widget holds (memos refilled whole)
    size_t ShownCount = 0;           // the number of lines the widget holds (the protocol)
    std::string ShownFirst;          // the protocol's first and last line as shown
    std::string ShownLast;
    // The block where the last shown line begins: a line with line breaks in it takes
    // several blocks, and all of them are replaced when an outcome is appended to it.
    int LastLineBlock = 0;
  };

  void BuildWindow();
  void BuildWelcomePage(QWidget* page);
  void BuildTaskPage(QWidget* page);
  void BuildInstallPage(QWidget* page);
  void BuildUpdatePage(QWidget* page);
  void BuildConfirmationPage(QWidget* page);
  void BuildProgressPage(QWidget* page);
  void BuildFinishPage(QWidget* page);
  QWidget* AddPage(TPage page);
  void AddHeader(QWidget* page, TControl& title, const char* panelName, const char* imageName);
  void AddStatusLine(QWidget* page, TControl& label);
  void AddSidePicture(QWidget* page, const char* imageName);
  void AddSeparator(QWidget* parent, int y);

  QLabel* AddLabel(TControl& c, QWidget* parent, const QRect& geometry, bool wrap = false);
  void AddButton(TControl& c, QWidget* parent, const QRect& geometry);
  void AddRadio(TControl& c, QWidget* parent, const QRect& geometry);
  void AddCheck(TControl& c, QWidget* parent, const QRect& geometry);
  void AddEdit(TControl& c, QWidget* parent, const QRect& geometry);
  void AddMemo(TMemo& memo, QWidget* parent, const QRect& geometry, bool followEnd);

  void Apply(const TBinding& b);
  void ApplyMemo(TMemoBinding& m);
  static void FillMemo(TMemoBinding& m, const std::vector<std::string>& lines);
  static void AppendMemoLines(TMemoBinding& m, const std::vector<std::string>& lines, size_t from);
  // A protocol that changed is painted (with its last line in view) a moment later, once
  // for all the changes that came in a row meanwhile: a job writes lines much faster than
  // anybody reads them, and painting each would cost far more than writing it.
  void ProtocolChanged(TMemoBinding& m);
  void PaintProtocols();
  void ApplyProgress();

  // Handlers of the widgets' signals.
  void OnClick(const std::string& name);
  void OnTextEdited(const std::string& name, const QString& text);
  void OnEditingFinished(const std::string& name);

  TfrmKVRSetup& FForm;
  QStackedWidget* FPageControl = nullptr;
  QWidget* FNextPanel = nullptr;
  std::vector<QWidget*> FFullWidth;  // header panels and separator lines, as wide as a page
  std::vector<std::pair<TPage, QWidget*>> FPages;
  std::vector<TBinding> FBindings;
  std::vector<TMemoBinding> FMemos;
  QProgressBar* FProgress = nullptr;
  std::unique_ptr<QSocketNotifier> FActivationNotifier;
  TActivationListener* FActivation = nullptr;
  std::function<void()> FOnClosed;
  bool FRefreshing = false;
  bool FClosedHandled = false;
  QTimer* FProtocolPaint = nullptr;
};

}  // namespace kvr
