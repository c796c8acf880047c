/*
 * Builds the wizard's Qt dialog at fixed pixel positions and keeps it a mirror of the TfrmKVRSetup
 * model. Construction creates one stacked page per TPage plus a bottom button bar, and each Add
 * call records a binding between a model control and the widget made for it; memos get bindings of
 * their own. Refresh walks every binding and copies captions, texts, states and colours into the
 * widgets only where they differ, then redraws the memos and the progress bar and, once the model
 * reports closed, hides the window and runs the closed handler. Widget signals call the model's
 * Click, EnterText, LeaveEdit or RequestClose and then Refresh, while FRefreshing drops any signal
 * raised during drawing or teardown. The protocol memo is updated at its end only and painted on a
 * short single-shot timer.
 */
#include "gui/WizardWindow.h"

#include "gui/QtText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <limits>
#include <mutex>

#include "platform/Instance.h"

// Resources are compiled into a static library, so they are registered by hand once.
static void InitArtworkResources() {
  // call_once registers the resources a single time however many windows are built, even when
  // windows are built from several threads.
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(kvr_gui_artwork); });
}

namespace kvr {

namespace {

// The page area is the client area minus the bottom bar: 366 - 47 gives pages 319 pixels tall, and
// the status line sits 22 pixels above their bottom, at y 297.
constexpr int kPageWidth = kClientWidth;
constexpr int kBarHeight = 47;
constexpr int kPageHeight = kClientHeight - kBarHeight;
constexpr int kHeaderHeight = 60;
constexpr int kStatusTop = kPageHeight - 22;
// How long a protocol that changed waits before it is painted.
constexpr int kProtocolPaintDelayMs = 50;
// Status lines are grey; the colour is also stored as their binding's normal colour, so Apply
// returns to grey after the model has shown them red.
const QColor kStatusColor(128, 128, 128);

// A plain QWidget does not paint its Window colour unless it fills its background, hence the
// second call.
void SetWhite(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::white);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Both roles are set so the colour applies to labels (WindowText) and to text widgets (Text)
// alike.
void SetTextColour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  p.setColor(QPalette::Text, colour);
  w->setPalette(p);
}

QFont BoldFont(int pixelSize) {
  QFont f = WizardFont();
  f.setBold(true);
  f.setPixelSize(pixelSize);
  return f;
}

}  // namespace

// Tahoma alone when it is installed; otherwise DejaVu Sans first with Tahoma after it. The size is
// set in pixels, so the fixed geometry below fits whatever the screen's resolution.
QFont WizardFont() {
  QFont f;
  const QStringList installed = QFontDatabase::families();
  f.setFamilies(installed.contains(QStringLiteral("Tahoma"))
                    ? QStringList{QStringLiteral("Tahoma")}
                    : QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Tahoma")});
  f.setPixelSize(11);
  return f;
}

// The order matters: the resources must be registered before BuildWindow loads pixmaps from
// ":/kvrsetup/...", and Refresh can only fill widgets once all bindings exist.
TWizardWindow::TWizardWindow(TfrmKVRSetup& form, QWidget* parent) : QDialog(parent), FForm(form) {
  InitArtworkResources();
  BuildWindow();
  Refresh();
}

TWizardWindow::~TWizardWindow() {
  // Hiding the dialog moves the focus, and an edit that loses it reports "field left";
  // nothing may reach the model from a window on its way out.
  FRefreshing = true;
  // Every bound widget is cut off from this window's slots, so no lambda can reach the model while
  // the children are destroyed; the notifier is dropped so a late activation cannot call
  // BringForward.
  for (const TBinding& b : FBindings) QObject::disconnect(b.Widget, nullptr, this, nullptr);
  FActivationNotifier.reset();
}

// ---- building -------------------------------------------------------------------------------

void TWizardWindow::BuildWindow() {
  setObjectName(QStringLiteral("frmKVRSetup"));
  // Only the close box: no minimise, maximise or help buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(WizardFont());
  setWindowIcon(QIcon(QStringLiteral(":/kvrsetup/header.png")));
  // The window starts at its client size and can grow by at most 8 pixels in width and 5 in
  // height.
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kClientWidth, kClientHeight);
  setMaximumSize(kMaxClientWidth, kMaxClientHeight);

  FPageControl = new QStackedWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->setGeometry(0, 0, kPageWidth, kPageHeight);

  // Pages enter the stack in this order but are found by TPage through FPages, never by index.
  BuildWelcomePage(AddPage(TPage::Sheet1));
  BuildTaskPage(AddPage(TPage::Sheet2));
  BuildInstallPage(AddPage(TPage::Sheet3));
  BuildUpdatePage(AddPage(TPage::Sheet4));
  BuildConfirmationPage(AddPage(TPage::Sheet6));
  BuildProgressPage(AddPage(TPage::Sheet7));
  BuildFinishPage(AddPage(TPage::Sheet8));

  FNextPanel = new QWidget(this);
  FNextPanel->setObjectName(QStringLiteral("NextPanel"));
  FNextPanel->setGeometry(0, kPageHeight, kClientWidth, kBarHeight);
  // The buttons keep their x positions when the window widens; resizeEvent only stretches the bar
  // under them.
  AddButton(FForm.PriorButton, FNextPanel, QRect(283, 12, 75, 25));
  AddButton(FForm.NextButton, FNextPanel, QRect(365, 12, 75, 25));
  AddButton(FForm.CancelButton, FNextPanel, QRect(451, 12, 75, 25));
}

// At the largest height, 371, the pages get 324 pixels and the bar starts at y 324. Full-width
// widgets are widened to the window, and their heights stay as built.
void TWizardWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int pageHeight = height() - kBarHeight;
  FPageControl->setGeometry(0, 0, width(), pageHeight);
  FNextPanel->setGeometry(0, pageHeight, width(), kBarHeight);
  for (QWidget* w : FFullWidth) w->resize(width(), w->height());
}

// Recorded in FFullWidth so that resizeEvent stretches the line with the window.
void TWizardWindow::AddSeparator(QWidget* parent, int y) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, y, kPageWidth, 2);
  FFullWidth.push_back(line);
}

// Each page goes both into the stack and into FPages, paired with its TPage, so that Page can look
// it up.
QWidget* TWizardWindow::AddPage(TPage page) {
  auto* w = new QWidget(FPageControl);
  w->setObjectName(QString::fromLatin1(PageName(page)));
  FPageControl->addWidget(w);
  FPages.emplace_back(page, w);
  return w;
}

// A linear search; a TPage that never had a page built gives null, and Refresh then leaves the
// current page as it is.
QWidget* TWizardWindow::Page(TPage page) const {
  for (const auto& [p, w] : FPages)
    if (p == page) return w;
  return nullptr;
}

// A white panel 60 pixels high carries the bold title and a 48 by 48 picture at x 482 (kPageWidth
// - 60), with a separator line along its bottom edge.
void TWizardWindow::AddHeader(QWidget* page, TControl& title, const char* panelName,
                              const char* imageName) {
  auto* panel = new QWidget(page);
  panel->setObjectName(QString::fromLatin1(panelName));
  panel->setGeometry(0, 0, kPageWidth, kHeaderHeight);
  FFullWidth.push_back(panel);
  SetWhite(panel);
  QLabel* label = AddLabel(title, panel, QRect(16, 12, 456, 36), true);
  label->setFont(BoldFont(11));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* image = new QLabel(panel);
  image->setObjectName(QString::fromLatin1(imageName));
  image->setPixmap(QPixmap(QStringLiteral(":/kvrsetup/header.png")));
  image->setGeometry(kPageWidth - 60, 6, 48, 48);
  AddSeparator(page, kHeaderHeight);
}

// This relies on AddLabel pushing the status label's binding last, so that FBindings.back() is
// that binding; its normal colour becomes grey instead of the palette's default.
void TWizardWindow::AddStatusLine(QWidget* page, TControl& label) {
  QLabel* status = AddLabel(label, page, QRect(8, kStatusTop, kPageWidth - 16, 14));
  SetTextColour(status, kStatusColor);
  FBindings.back().NormalColor = kStatusColor;
  AddSeparator(page, kPageHeight - 5);
}

void TWizardWindow::AddSidePicture(QWidget* page, const char* imageName) {
  auto* image = new QLabel(page);
  image->setObjectName(QString::fromLatin1(imageName));
  image->setPixmap(QPixmap(QStringLiteral(":/kvrsetup/side.png")));
  image->setGeometry(0, 0, 164, 291);
}

void TWizardWindow::BuildWelcomePage(QWidget* page) {
  SetWhite(page);
  AddSidePicture(page, "Image1");
  AddLabel(FForm.Label1, page, QRect(180, 18, 346, 36), true)->setFont(BoldFont(13));
  AddLabel(FForm.Label2, page, QRect(180, 70, 346, 44), true);
  AddLabel(FForm.Label3, page, QRect(180, 126, 346, 30), true);
  AddLabel(FForm.Label4, page, QRect(180, 168, 346, 30), true);
}

void TWizardWindow::BuildTaskPage(QWidget* page) {
  AddHeader(page, FForm.Label5, "Panel2", "Image2");
  AddLabel(FForm.Label23, page, QRect(24, 76, 494, 16));
  AddRadio(FForm.RadioInstall, page, QRect(44, 106, 474, 20));
  AddRadio(FForm.RadioUpdate, page, QRect(44, 134, 474, 20));
  AddRadio(FForm.RadioUninstall, page, QRect(44, 162, 474, 20));
  AddStatusLine(page, FForm.Label15);
}

void TWizardWindow::BuildInstallPage(QWidget* page) {
  AddHeader(page, FForm.Label6, "Panel3", "Image3");
  AddLabel(FForm.Label14, page, QRect(24, 70, 494, 16));
  AddEdit(FForm.PathEdit, page, QRect(24, 89, 404, 22));
  AddButton(FForm.BrowseButton, page, QRect(440, 87, 78, 25));
  AddLabel(FForm.Label34, page, QRect(24, 120, 494, 16));
  AddEdit(FForm.DataPathEdit, page, QRect(24, 139, 404, 22));
  AddButton(FForm.DataBrowseButton, page, QRect(440, 137, 78, 25));
  AddLabel(FForm.Label20, page, QRect(24, 168, 494, 16));
  AddCheck(FForm.cbMakeLinksOnDesktop, page, QRect(24, 190, 494, 20));
  AddLabel(FForm.Label21, page, QRect(24, 220, 494, 30), true);
  AddLabel(FForm.Label22, page, QRect(24, 254, 494, 16));
  AddStatusLine(page, FForm.Label16);
}

void TWizardWindow::BuildUpdatePage(QWidget* page) {
  AddHeader(page, FForm.Label7, "Panel4", "Image4");
  AddRadio(FForm.rbUpdateFromFile, page, QRect(16, 66, 502, 20));
  AddEdit(FForm.UpdateEdit, page, QRect(36, 88, 392, 22));
  AddButton(FForm.UpdateButton, page, QRect(440, 86, 78, 25));
  AddLabel(FForm.Label28, page, QRect(36, 113, 482, 16));
  AddRadio(FForm.rbUpdateFromInet, page, QRect(16, 134, 502, 20));
  AddCheck(FForm.cbUpdUseProxy, page, QRect(36, 156, 482, 20));
  AddLabel(FForm.lblProxyAddr, page, QRect(56, 183, 100, 16));
  AddEdit(FForm.edProxyAddr, page, QRect(158, 180, 150, 22));
  AddLabel(FForm.lblProxyPort, page, QRect(324, 183, 92, 16));
  AddEdit(FForm.edProxyPort, page, QRect(418, 180, 100, 22));
  AddLabel(FForm.cxLabel1, page, QRect(56, 209, 100, 16));
  AddEdit(FForm.edUserName, page, QRect(158, 206, 150, 22));
  AddLabel(FForm.cxLabel2, page, QRect(324, 209, 92, 16));
  AddEdit(FForm.edUserPassword, page, QRect(418, 206, 100, 22));
  AddCheck(FForm.cbUpdKeepAlive, page, QRect(36, 232, 482, 20));
  AddCheck(FForm.cbSaveUpdPack, page, QRect(16, 254, 502, 20));
  // Hidden in the form; kept so that the address travels with the page.
  AddLabel(FForm.lblUpdateURL, page, QRect(56, 278, 180, 16));
  AddEdit(FForm.edUpdateURL, page, QRect(238, 276, 280, 22));
  AddStatusLine(page, FForm.Label17);
}

void TWizardWindow::BuildConfirmationPage(QWidget* page) {
  AddHeader(page, FForm.Label8, "Panel6", "Image6");
  AddMemo(FForm.AcceptMemo, page, QRect(24, 68, 500, 224), false);
  AddStatusLine(page, FForm.Label18);
}

void TWizardWindow::BuildProgressPage(QWidget* page) {
  AddHeader(page, FForm.Label9, "Panel7", "Image7");
  AddLabel(FForm.Label26, page, QRect(24, 66, 500, 16));
  AddMemo(FForm.ProtocolMemo, page, QRect(24, 84, 500, 170), true);
  AddLabel(FForm.ProgressLabel, page, QRect(24, 257, 500, 14));
  // The progress bar has no TBinding: ApplyProgress reads FForm.SetupProgress directly.
  FProgress = new QProgressBar(page);
  FProgress->setObjectName(QString::fromStdString(FForm.SetupProgress.Name));
  FProgress->setGeometry(24, 274, 500, 16);
  FProgress->setTextVisible(false);
  AddStatusLine(page, FForm.Label19);
}

void TWizardWindow::BuildFinishPage(QWidget* page) {
  SetWhite(page);
  AddSidePicture(page, "Image8");
  AddLabel(FForm.Label10, page, QRect(180, 18, 346, 36), true)->setFont(BoldFont(13));
  AddLabel(FForm.Label11, page, QRect(180, 70, 346, 44), true);
  AddLabel(FForm.Label12, page, QRect(180, 126, 346, 30), true);
  AddStatusLine(page, FForm.Label13);
}

// ---- controls -------------------------------------------------------------------------------

QLabel* TWizardWindow::AddLabel(TControl& c, QWidget* parent, const QRect& geometry, bool wrap) {
  // Plain text, so a caption from the model is never read as rich text. The binding records the
  // label's starting text colour as its normal colour.
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromStdString(c.Name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
  label->setGeometry(geometry);
  FBindings.push_back({&c, label, label->palette().color(QPalette::WindowText)});
  return label;
}

void TWizardWindow::AddButton(TControl& c, QWidget* parent, const QRect& geometry) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromStdString(c.Name));
  button->setGeometry(geometry);
  const std::string name = c.Name;
  // The lambda captures a copy of the name and hands it to the model, which finds the control by
  // that name.
  connect(button, &QPushButton::clicked, this, [this, name] { OnClick(name); });
  FBindings.push_back({&c, button, QColor()});
}

void TWizardWindow::AddRadio(TControl& c, QWidget* parent, const QRect& geometry) {
  auto* radio = new QRadioButton(parent);
  radio->setObjectName(QString::fromStdString(c.Name));
  // The model keeps the groups exclusive; it may also leave every button of a group
  // unchecked, which Qt's own exclusivity would not allow.
  radio->setAutoExclusive(false);
  radio->setGeometry(geometry);
  const std::string name = c.Name;
  connect(radio, &QRadioButton::clicked, this, [this, name] { OnClick(name); });
  FBindings.push_back({&c, radio, QColor()});
}

void TWizardWindow::AddCheck(TControl& c, QWidget* parent, const QRect& geometry) {
  auto* check = new QCheckBox(parent);
  check->setObjectName(QString::fromStdString(c.Name));
  check->setGeometry(geometry);
  const std::string name = c.Name;
  connect(check, &QCheckBox::clicked, this, [this, name] { OnClick(name); });
  FBindings.push_back({&c, check, QColor()});
}

void TWizardWindow::AddEdit(TControl& c, QWidget* parent, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromStdString(c.Name));
  edit->setGeometry(geometry);
  if (c.DigitsOnly) {
    // Digits only, any number of them (the field may also be empty).
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  }
  // A nonzero PasswordChar masks the field, and the style sheet sets the mask character by its
  // code; the cast through unsigned char turns a byte such as -42 into 214 instead of a negative
  // code.
  if (c.PasswordChar != 0) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                            .arg(static_cast<int>(static_cast<unsigned char>(c.PasswordChar))));
  }
  const std::string name = c.Name;
  // textEdited fires only for the user's own edits, not for setText, so Refresh writing a text
  // does not come back here as input.
  connect(edit, &QLineEdit::textEdited, this,
          [this, name](const QString& text) { OnTextEdited(name, text); });
  // editingFinished also fires when the field loses focus, which is why hiding and destroying the
  // window set FRefreshing first.
  connect(edit, &QLineEdit::editingFinished, this, [this, name] { OnEditingFinished(name); });
  FBindings.push_back({&c, edit, QColor()});
}

// FollowEnd is true for the protocol memo only; it selects the incremental drawing in ApplyMemo.
void TWizardWindow::AddMemo(TMemo& memo, QWidget* parent, const QRect& geometry, bool followEnd) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(QString::fromStdString(memo.Name));
  edit->setReadOnly(true);
  edit->setFrameShape(QFrame::NoFrame);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setUndoRedoEnabled(false);  // read-only: what the model writes is never taken back
  edit->setGeometry(geometry);
  TMemoBinding binding{};
  binding.Model = &memo;
  binding.Widget = edit;
  binding.FollowEnd = followEnd;
  FMemos.push_back(std::move(binding));
}

// ---- drawing the model ----------------------------------------------------------------------

void TWizardWindow::Refresh() {
  // setText, setChecked and similar calls below can emit signals; the flag makes the handlers drop
  // them and stops a nested Refresh.
  if (FRefreshing) return;
  FRefreshing = true;
  setWindowTitle(QString::fromStdString(FForm.Caption));
  if (QWidget* page = Page(FForm.ActivePage)) FPageControl->setCurrentWidget(page);
  for (const TBinding& b : FBindings) Apply(b);
  for (TMemoBinding& m : FMemos) ApplyMemo(m);
  ApplyProgress();
  FRefreshing = false;

  // Checked after the flag is cleared; FClosedHandled keeps the hide and the handler to one run,
  // although Refresh follows every input.
  if (FForm.Closed() && !FClosedHandled) {
    FClosedHandled = true;
    FRefreshing = true;  // the focus leaving an edit is no input any more
    hide();
    FRefreshing = false;
    if (FOnClosed) FOnClosed();
  }
}

void TWizardWindow::Apply(const TBinding& b) {
  const TControl& c = *b.Model;
  QWidget* w = b.Widget;
  // Each property is compared before it is set, so an unchanged model causes no widget updates.
  if (w->isEnabled() != c.Enabled) w->setEnabled(c.Enabled);
  // A widget on a page that is not shown is hidden with its page; its own flag follows the
  // model.
  if (w->isHidden() == c.Visible) w->setVisible(c.Visible);

  // The casts run from most to least specific: QPushButton must be tried before QAbstractButton,
  // so that only radio buttons and check boxes reach the toggle branch.
  if (auto* label = qobject_cast<QLabel*>(w)) {
    const QString text = ToQt(c.Caption);
    if (label->text() != text) label->setText(text);
    // Red in the model gives red; any other colour gives the label's normal colour from its
    // binding.
    const QColor colour = c.FontColor == TColor::Red ? QColor(Qt::red) : b.NormalColor;
    if (label->palette().color(QPalette::WindowText) != colour) SetTextColour(label, colour);
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    const QString text = ToQt(c.Caption);
    if (button->text() != text) button->setText(text);
    // Only the bottom bar's buttons take turns at being the default; the others are
    // default only while they have the focus, as usual in a dialog.
    if (w->parentWidget() && w->parentWidget()->objectName() == QLatin1String("NextPanel") &&
        button->isDefault() != c.Default)
      button->setDefault(c.Default);
  } else if (auto* toggle = qobject_cast<QAbstractButton*>(w)) {
    const QString text = ToQt(c.Caption);
    if (toggle->text() != text) toggle->setText(text);
    if (toggle->isChecked() != c.Checked) toggle->setChecked(c.Checked);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    // Only a text that differs is set, so that typing keeps its cursor position.
    const QString text = ToQt(c.Text);
    if (edit->text() != text) edit->setText(text);
    if (edit->isReadOnly() != c.ReadOnly) edit->setReadOnly(c.ReadOnly);
  }
}

// A memo that is not the protocol is compared whole with its stored copy and refilled whole when
// they differ.
void TWizardWindow::ApplyMemo(TMemoBinding& m) {
  const std::vector<std::string>& lines = m.Model->Lines;
  if (!m.FollowEnd) {
    if (lines == m.Shown) return;
    FillMemo(m, lines);
    m.Shown = lines;
    return;
  }

  // The protocol. Only its first line and the line that was last are looked at: when both
  // are as shown (the last one perhaps with an outcome appended), the lines between are
  // too, since the protocol changes only at its end.
  const size_t shown = m.ShownCount;
  const size_t count = lines.size();
  // For example, shown 3 and count 5 with the same first line continue incrementally; count 2 (a
  // shorter or cleared protocol) or shown 0 refills. With one shown line the first line is also
  // the last and is compared below instead.
  const bool sameStart = shown > 0 && count >= shown && (shown == 1 || lines[0] == m.ShownFirst);
  if (!sameStart) {
    FillMemo(m, lines);
  } else {
    // sameStart ensures shown > 0 and count >= shown, so this index is valid.
    const std::string& last = lines[shown - 1];
    if (count == shown && last == m.ShownLast) return;
    if (last != m.ShownLast) {
      // The last line changed (an outcome was appended): its blocks are written anew.
      // (Inside an edit block the cursor does not lay the line out for itself: the
      // document's layout does that once.)
      QTextCursor cursor(m.Widget->document()->findBlockByNumber(m.LastLineBlock));
      cursor.beginEditBlock();
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.insertText(ToQt(last));
      cursor.endEditBlock();
      m.ShownLast = last;
      // With a single line, that line is the first one too, so ShownFirst must follow it.
      if (shown == 1) m.ShownFirst = last;
    }
    // Appends the lines from index shown onward; it returns at once when there are none.
    AppendMemoLines(m, lines, shown);
  }
  // Reached for every change, including one to the last line alone.
  ProtocolChanged(m);
}

// After clear the document is one empty block, matching ShownCount 0 and LastLineBlock 0.
void TWizardWindow::FillMemo(TMemoBinding& m, const std::vector<std::string>& lines) {
  m.Widget->document()->clear();
  m.ShownCount = 0;
  m.LastLineBlock = 0;
  m.ShownFirst.clear();
  m.ShownLast.clear();
  AppendMemoLines(m, lines, 0);
}

void TWizardWindow::AppendMemoLines(TMemoBinding& m, const std::vector<std::string>& lines,
                                    size_t from) {
  // An empty model leaves the widget empty with ShownCount 0, so the next ApplyMemo refills once
  // more.
  if (from >= lines.size()) return;
  QTextCursor cursor(m.Widget->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (size_t i = from; i < lines.size(); ++i) {
    // An empty document is one empty block: the first line goes into it, every further line
    // into a block of its own (so an empty first line stays a line of its own).
    if (m.ShownCount > 0) cursor.insertBlock();
    // Taken before insertText: a line containing breaks adds further blocks, and LastLineBlock
    // must point at its first one.
    m.LastLineBlock = m.Widget->document()->blockCount() - 1;  // the block just begun
    cursor.insertText(ToQt(lines[i]));
    ++m.ShownCount;
  }
  cursor.endEditBlock();
  // Safe: the check above guarantees at least one line.
  if (from == 0) m.ShownFirst = lines.front();
  m.ShownLast = lines.back();
}

void TWizardWindow::ProtocolChanged(TMemoBinding& m) {
  // The timer is created on the first change and is a child of this window, so Qt deletes it with
  // the window.
  if (!FProtocolPaint) {
    FProtocolPaint = new QTimer(this);
    FProtocolPaint->setSingleShot(true);
    FProtocolPaint->setInterval(kProtocolPaintDelayMs);
    connect(FProtocolPaint, &QTimer::timeout, this, [this] { PaintProtocols(); });
  }
  // Updates stay off until PaintProtocols; the timer is started only when idle and never
  // restarted, so a burst of changes is painted at most 50 ms after its first change, not
  // postponed indefinitely.
  m.Widget->setUpdatesEnabled(false);
  if (!FProtocolPaint->isActive()) FProtocolPaint->start();
}

void TWizardWindow::PaintProtocols() {
  for (const TMemoBinding& m : FMemos) {
    // Updates being off marks a protocol that changed since the last paint.
    if (!m.FollowEnd || m.Widget->updatesEnabled()) continue;
    QScrollBar* bar = m.Widget->verticalScrollBar();
    // Scrolled to the bottom before updates return, so the single paint already shows the last
    // line.
    bar->setValue(bar->maximum());
    m.Widget->setUpdatesEnabled(true);  // and paints once
  }
}

// Example: Max 5,000,000,000 gives scale 5,000,000,000 / 2,147,483,647 + 1 = 3, so the range
// becomes 1,666,666,666 and a position of 3,000,000,000 becomes 1,000,000,000. A Max of zero or
// below counts as 1, and the position is clamped to 0..max.
void TWizardWindow::ApplyProgress() {
  const TProgressBar& p = FForm.SetupProgress;
  // QProgressBar counts in int; large totals are scaled down together with the position.
  int64_t max = p.Max > 0 ? p.Max : 1;
  int64_t position = p.Position < 0 ? 0 : (p.Position > max ? max : p.Position);
  constexpr int64_t kIntMax = std::numeric_limits<int>::max();
  if (max > kIntMax) {
    const int64_t scale = max / kIntMax + 1;
    max /= scale;
    position /= scale;
  }
  if (FProgress->maximum() != static_cast<int>(max)) FProgress->setRange(0, static_cast<int>(max));
  if (FProgress->value() != static_cast<int>(position))
    FProgress->setValue(static_cast<int>(position));
  if (FProgress->isHidden() == p.Visible) FProgress->setVisible(p.Visible);
}

// ---- user input -----------------------------------------------------------------------------

void TWizardWindow::OnClick(const std::string& name) {
  // Input arriving while the window draws or closes is not passed to the model.
  if (FRefreshing) return;
  FForm.Click(name);
  Refresh();  // also undoes a toggle that the model did not take
}

void TWizardWindow::OnTextEdited(const std::string& name, const QString& text) {
  if (FRefreshing) return;
  FForm.EnterText(name, FromQt(text));
  Refresh();  // a refused text goes back to what the model holds
}

void TWizardWindow::OnEditingFinished(const std::string& name) {
  if (FRefreshing) return;
  FForm.LeaveEdit(name);
  Refresh();
}

// The model decides: the event is accepted only if the model reports closed after the request;
// otherwise the window stays open. Refresh then runs the closed branch.
void TWizardWindow::closeEvent(QCloseEvent* event) {
  if (!FForm.Closed()) FForm.RequestClose();
  if (FForm.Closed()) {
    event->accept();
    Refresh();
  } else {
    event->ignore();
  }
}

// QDialog::reject is not called, so Escape never closes the dialog by itself; closing happens only
// through the model.
void TWizardWindow::reject() {
  if (FRefreshing) return;
  FForm.Click(FForm.CancelButton.Name);
  Refresh();
}

// ---- showing --------------------------------------------------------------------------------

void TWizardWindow::ShowCentred() {
  // screen() can be null before the window is shown, so the primary screen is used instead; with
  // no screen at all the window is shown where it is.
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    const QRect area = s->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  Refresh();
}

void TWizardWindow::BringForward() {
  // Only the minimised bit is cleared; other state bits such as maximised are kept.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// The previous notifier is dropped first, so at most one descriptor is watched; a null listener or
// a negative descriptor leaves nothing watched.
void TWizardWindow::WatchActivation(TActivationListener* listener) {
  FActivationNotifier.reset();
  FActivation = listener;
  if (!listener || listener->FileDescriptor() < 0) return;
  FActivationNotifier =
      std::make_unique<QSocketNotifier>(listener->FileDescriptor(), QSocketNotifier::Read);
  // The window comes forward only when TakeActivation reports an activation.
  connect(FActivationNotifier.get(), &QSocketNotifier::activated, this, [this] {
    if (FActivation && FActivation->TakeActivation()) BringForward();
  });
}

}  // namespace kvr
