#include "tui/TextFrontEnd.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "platform/Instance.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvr {

namespace {

// Texts of the model break lines with "\r\n"; the terminal wants "\n".
std::string Plain(const std::string& text) {
  return ReplaceAll(text, "\r\n", "\n");
}

std::string Shown(const TControl& c) {
  if (c.PasswordChar != 0) return std::string(Utf8Length(c.Text), c.PasswordChar);
  return c.Text;
}

// The wizard's questions ask whether to stop what is under way or about to start
// ("Желаете прервать процесс установки программы?", "Вы действительно желаете прервать
// выполнение задания ?"): for them "Да" is the answer that does no work.
bool AsksToStop(const std::string& question) {
  return question.find("прервать") != std::string::npos;
}

const char* const kHelp =
    "Команды: next | back | cancel | click ИМЯ | set ИМЯ ТЕКСТ | wait | show | help | quit";

}  // namespace

TTextFrontEnd::TTextFrontEnd(int inputFd, std::ostream& out) : FInput(inputFd), FOut(out) {}

std::unique_ptr<TFrontEnd> CreateTextFrontEnd() {
  return std::make_unique<TTextFrontEnd>(STDIN_FILENO, std::cout);
}

// ---- input -----------------------------------------------------------------------------------

TTextFrontEnd::TRead TTextFrontEnd::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t eol = FBuffer.find('\n');
    if (eol != std::string::npos) {
      line = FBuffer.substr(0, eol);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      FBuffer.erase(0, eol + 1);
      return TRead::Line;
    }
    if (FEnd) {
      if (FBuffer.empty()) return TRead::End;
      line.swap(FBuffer);  // a last line without its line break
      FBuffer.clear();
      return TRead::Line;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fds[2] = {{FInput, POLLIN, 0}, {-1, POLLIN, 0}};
    if (FActivation) fds[1].fd = FActivation->FileDescriptor();
    const int ready = poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      FEnd = true;
      continue;
    }
    if (ready == 0) return TRead::Timeout;
    if (fds[1].revents != 0) CheckActivation();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[4096];
      const ssize_t n = read(FInput, chunk, sizeof chunk);
      if (n > 0) {
        FBuffer.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        FEnd = true;
      }
      continue;
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return TRead::Timeout;
  }
}

void TTextFrontEnd::CheckActivation() {
  if (!FActivation || !FActivation->TakeActivation()) return;
  // A second start asked for the wizard: bring it back in front of the user.
  FOut << "\n(Мастер установки уже запущен — вот он.)\n";
  FDirty = true;
  FRenderedPage = TPage::None;
  if (FForm) Render();
}

void TTextFrontEnd::HandleCommand(const std::string& rawLine) {
  const std::string line(TrimBlanks(rawLine));
  if (line.empty() || !FForm) return;
  const size_t blank = line.find(' ');
  const std::string verb = AnsiLowerCase(line.substr(0, blank));
  const std::string rest =
      blank == std::string::npos ? "" : std::string(TrimBlanks(line.substr(blank + 1)));
  bool done = true;
  if (verb == "next") {
    done = FForm->Click("NextButton");
  } else if (verb == "back") {
    done = FForm->Click("PriorButton");
  } else if (verb == "cancel") {
    done = FForm->Click("CancelButton");
  } else if (verb == "click") {
    done = FForm->Click(rest);
  } else if (verb == "set") {
    // The text is taken as typed after "set NAME ": blanks at its ends belong to it (a
    // password may end in one); only the line break goes.
    std::string_view raw(rawLine);
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    const size_t nameAt = raw.find_first_not_of(' ', raw.find(' ', raw.find_first_not_of(" \t")));
    const size_t nameEnd = nameAt == std::string_view::npos ? nameAt : raw.find(' ', nameAt);
    const std::string name(nameAt == std::string_view::npos ? std::string_view()
                                                            : raw.substr(nameAt, nameEnd - nameAt));
    const std::string text(nameEnd == std::string_view::npos ? std::string_view()
                                                             : raw.substr(nameEnd + 1));
    done = FForm->EnterText(name, text);
    if (done) FForm->LeaveEdit(name);
  } else if (verb == "wait") {
    // Holds the following lines while a job runs; nothing to wait for otherwise.
  } else if (verb == "quit") {
    FForm->RequestClose();
  } else if (verb == "show") {
    FRenderedPage = TPage::None;
    FDirty = true;
  } else if (verb == "help") {
    FOut << kHelp << "\n";
  } else {
    FOut << "Неизвестная команда: " << line << "\n" << kHelp << "\n";
    return;
  }
  if (!done) FOut << "Недоступно сейчас: " << line << "\n";
}

void TTextFrontEnd::IdleWait(int timeoutMs) {
  if (timeoutMs <= 0) return;
  pollfd p = {FActivation ? FActivation->FileDescriptor() : -1, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) > 0) CheckActivation();
}

void TTextFrontEnd::HandleEvents(int timeoutMs) {
  // A question is open: the lines typed ahead are its answers, not commands.
  if (FForm && FForm->CancelAsking()) {
    IdleWait(timeoutMs);
    return;
  }
  std::string line;
  TRead r = ReadLine(line, timeoutMs);
  while (r == TRead::Line) {
    if (FForm && FForm->JobRunning() && AnsiLowerCase(TrimBlanks(line)) == "wait") {
      // The rest of the script is meant for after the job.
      FBuffer.insert(0, line + "\n");
      IdleWait(timeoutMs);
      break;
    }
    HandleCommand(line);
    if (FForm && FForm->CancelAsking()) break;
    r = ReadLine(line, 0);
  }
  // The end of the input while a job runs: the job ends first, then the window closes.
  ShowNewProtocolLines();
}

// ---- TUiHost ---------------------------------------------------------------------------------

TMsgResult TTextFrontEnd::MessageBox(const TMessageBoxRequest& request) {
  ShowNewProtocolLines();
  FOut << "\n=== " << request.Caption << " ===\n" << Plain(request.Text) << "\n";
  const bool question = request.Buttons == TMsgButtons::YesNo;
  for (;;) {
    FOut << (question ? "[да/нет] > " : "[OK] > ") << std::flush;
    std::string answer;
    if (ReadLine(answer, -1) != TRead::Line) {
      // Nobody is left to answer, so nothing may start or go on because of the answer: a
      // question whether to stop gets "Да", any other "Нет". The window then closes as if
      // the user had closed it (the input has ended).
      if (!question) {
        FOut << "\n";
        return TMsgResult::Ok;
      }
      const bool stop = AsksToStop(request.Text);
      FOut << (stop ? "да" : "нет") << "  (ввод закончился)\n";
      return stop ? TMsgResult::Yes : TMsgResult::No;
    }
    if (!question) return TMsgResult::Ok;
    const std::string a = AnsiLowerCase(TrimBlanks(answer));
    if (a == "да" || a == "д" || a == "y" || a == "yes") return TMsgResult::Yes;
    if (a == "нет" || a == "н" || a == "n" || a == "no") return TMsgResult::No;
  }
}

void TTextFrontEnd::ProcessMessages() {
  if (FEnd && FBuffer.empty()) {
    ShowNewProtocolLines();
  } else {
    HandleEvents(0);
  }
  ShowProgressLine();
}

void TTextFrontEnd::WaitForEvents(std::chrono::milliseconds maxWait) {
  if (FEnd && FBuffer.empty()) {
    // Nothing can arrive any more; the wait still lasts as long as asked.
    poll(nullptr, 0, static_cast<int>(maxWait.count()));
    return;
  }
  HandleEvents(static_cast<int>(maxWait.count()));
}

std::optional<std::string> TTextFrontEnd::SelectFolder(const TFolderDialogRequest& request) {
  FOut << "\n" << Plain(request.Caption) << "\nПапка (пустая строка — отмена) > " << std::flush;
  std::string line;
  if (ReadLine(line, -1) != TRead::Line) return std::nullopt;
  std::string folder(TrimBlanks(line));
  if (folder.empty()) return std::nullopt;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> TTextFrontEnd::OpenFile(const TOpenDialogRequest& request) {
  FOut << "\nВыберите файл (" << request.Filter.substr(0, request.Filter.find('|')) << ")";
  if (!request.InitialFile.empty()) FOut << ", предлагается: " << request.InitialFile;
  FOut << "\nФайл (пустая строка — отмена) > " << std::flush;
  for (;;) {
    std::string line;
    if (ReadLine(line, -1) != TRead::Line) return std::nullopt;
    const std::string file(TrimBlanks(line));
    if (file.empty()) return std::nullopt;
    if (!request.FileMustExist || access(file.c_str(), F_OK) == 0) return file;
    FOut << "Файл не найден: " << file << "\nФайл > " << std::flush;
  }
}

void TTextFrontEnd::SetBusyCursor(bool busy) {
  if (busy) FOut << "(Подождите...)\n" << std::flush;
}

// ---- drawing ---------------------------------------------------------------------------------

void TTextFrontEnd::ShowNewProtocolLines() {
  if (!FForm || FForm->ActivePage != TPage::Sheet7) return;
  const auto& lines = FForm->ProtocolMemo.Lines;
  if (lines.size() < FProtocolShown) FProtocolShown = 0;  // cleared for a new job
  // The last line may still get its result appended; it is written once it is complete.
  const size_t complete = FForm->JobRunning() && !lines.empty() ? lines.size() - 1 : lines.size();
  for (; FProtocolShown < complete; ++FProtocolShown) FOut << "  " << lines[FProtocolShown] << "\n";
  FOut << std::flush;
}

// While a job runs the page is not drawn again, so the progress bar and its caption get a
// line of their own: when the caption or the total changes and at every tenth of the way
// (a transfer reports each block it receives; one line for each would bury the protocol).
void TTextFrontEnd::ShowProgressLine() {
  if (!FForm || FForm->ActivePage != TPage::Sheet7 || !FForm->SetupProgress.Visible) {
    FProgressMax = -1;  // shown again: the first line is written whatever it says
    return;
  }
  const TProgressBar& bar = FForm->SetupProgress;
  const std::string& caption = FForm->ProgressLabel.Caption;
  if (bar.Max <= 0) return;
  const int64_t position = std::clamp<int64_t>(bar.Position, 0, bar.Max);
  const int64_t tenth =
      position == bar.Max ? 10 : static_cast<int64_t>(static_cast<double>(position) * 10 / bar.Max);
  if (caption == FProgressCaption && bar.Max == FProgressMax && tenth == FProgressTenth) return;
  FProgressCaption = caption;
  FProgressMax = bar.Max;
  FProgressTenth = tenth;
  FOut << "  [" << std::string(static_cast<size_t>(tenth), '#')
       << std::string(static_cast<size_t>(10 - tenth), '.') << "] " << caption << " " << position
       << "/" << bar.Max << "\n"
       << std::flush;
}

void TTextFrontEnd::Render() {
  if (!FForm) return;
  TfrmKVRSetup& f = *FForm;
  FDirty = false;
  if (f.ActivePage == TPage::Sheet7 && FRenderedPage == TPage::Sheet7) {
    ShowNewProtocolLines();
  } else {
    if (f.ActivePage == TPage::Sheet7) FProtocolShown = 0;
    FOut << "\n==== " << f.Caption << " ====\n";
    for (TControl* c : f.Controls()) {
      if (c->Page != f.ActivePage || !c->Visible) continue;
      const std::string off = c->Enabled ? "" : "  (недоступно)";
      const std::string& n = c->Name;
      const bool radio = n.rfind("Radio", 0) == 0 || n.rfind("rb", 0) == 0;
      const bool check = n.rfind("cb", 0) == 0;
      const bool edit = n.find("Edit") != std::string::npos || n.rfind("ed", 0) == 0;
      const bool button = n.find("Button") != std::string::npos;
      if (radio) {
        FOut << (c->Checked ? "(*) " : "( ) ") << c->Caption << "   [click " << n << "]" << off;
      } else if (check) {
        FOut << (c->Checked ? "[x] " : "[ ] ") << c->Caption << "   [click " << n << "]" << off;
      } else if (edit) {
        FOut << "    " << n << ": " << Shown(*c) << "   [set " << n << " ...]" << off;
      } else if (button) {
        FOut << "    <" << c->Caption << ">   [click " << n << "]" << off;
      } else if (!c->Caption.empty()) {
        FOut << Plain(c->Caption) << (c->FontColor == TColor::Red ? "  (!)" : "");
      } else {
        continue;
      }
      FOut << "\n";
    }
    if (f.ActivePage == TPage::Sheet6)
      for (const std::string& l : f.AcceptMemo.Lines) FOut << "  " << l << "\n";
    FRenderedPage = f.ActivePage;
    ShowNewProtocolLines();
  }
  if (f.ActivePage == TPage::Sheet7 && f.SetupProgress.Visible)
    FOut << "  " << f.ProgressLabel.Caption << " " << f.SetupProgress.Position << "/"
         << f.SetupProgress.Max << "\n";
  FOut << "----\n";
  for (const TControl* b : {&f.PriorButton, &f.NextButton, &f.CancelButton}) {
    if (!b->Visible) continue;
    const char* command = b == &f.PriorButton ? "back" : b == &f.NextButton ? "next" : "cancel";
    FOut << "[" << b->Caption << (b->Default ? "*" : "") << "] " << command
         << (b->Enabled ? "" : " (недоступно)") << "   ";
  }
  FOut << "\n" << std::flush;
}

void TTextFrontEnd::Run(TfrmKVRSetup& form, TActivationListener* activation) {
  FForm = &form;
  FActivation = activation;
  FRenderedPage = TPage::None;
  while (!form.Closed()) {
    if (FDirty) Render();
    FOut << "> " << std::flush;
    std::string line;
    const TRead r = ReadLine(line, -1);
    if (r == TRead::End) {
      FOut << "\n";
      form.RequestClose();
      break;
    }
    if (r == TRead::Line) HandleCommand(line);
  }
  FForm = nullptr;
  FActivation = nullptr;
}

}  // namespace kvr
