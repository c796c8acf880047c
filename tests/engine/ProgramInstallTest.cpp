// The real kvrsetup program in its text front-end, driven through piped input: it installs
// the demo container and then, started again from the program folder with /uninst, removes
// it. The protocol it prints is compared with the wizard's own texts.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

#include "InstallTestSupport.h"

// Declared here so that Start can copy the test's own environment into the child's environment.
extern char** environ;

namespace kvr::test {
namespace {

#ifdef KVR_DEMO_CONTAINER

// A started program with its standard input and output on pipes.
struct TProgram {
  // Pid stays -1 until posix_spawn fills it in. In and Out are the parent's ends of the two pipes.
  // Output collects everything read from the child's standard output and standard error.
  pid_t Pid = -1;
  int In = -1;
  int Out = -1;
  std::string Output;

  // The given vars come first in the child's environment, followed by every inherited entry except
  // DISPLAY and WAYLAND_DISPLAY. As a result, the program never sees a graphical display from the
  // test's own session.
  static TProgram Start(const std::vector<std::string>& args,
                        const std::vector<std::string>& vars) {
    std::vector<std::string> env(vars);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY") env.push_back(entry);
    }
    std::vector<char*> envp, argv;
    // envp and argv hold pointers into env and argStore. Both vectors are locals of Start, so the
    // pointers stay valid through the posix_spawn call.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(args);
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both pipes are made close-on-exec. The dup2 actions give the child copies on descriptors 0,
    // 1 and 2 without that flag, so only those survive the exec, while the original pipe ends
    // close in the child.
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error shares the output pipe, so error messages land in Output interleaved with the
    // protocol.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    TProgram p;
    // posix_spawn does not search PATH, so args[0] must be a full path to the program.
    EXPECT_EQ(posix_spawn(&p.Pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed in the parent just above. Because of that, reading Out reaches
    // end-of-file once the child closes its output, instead of waiting forever.
    p.In = in[1];
    p.Out = out[0];
    return p;
  }
  void Send(const std::string& text) {
    // A short write fails the test. The ASSERT only returns from Send, not from the calling test.
    ASSERT_EQ(::write(In, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads until `text` appeared or the output closed; a limit keeps a broken program from
  // hanging the test.
  bool WaitFor(const std::string& text) {
    // Each call gets its own 60-second deadline, counted from the moment it starts.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      pollfd p = {Out, POLLIN, 0};
      // Each poll waits at most 200 ms, so the deadline is checked at least that often. A timeout
      // or an error simply loops again.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(Out, buffer, sizeof buffer);
      // At end-of-file or on a read error no more output can come, so the result is whether the
      // text already arrived.
      if (n <= 0) return Output.find(text) != std::string::npos;
      Output.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Closing standard input tells the child its input has ended. The call then drains output until
  // end-of-file or the time limit, and only afterwards waits for the child, so a child blocked on
  // a full pipe can still finish.
  int Finish() {
    if (In >= 0) ::close(In);
    In = -1;
    // The marker is not expected in any output, so this reads until the output closes or the limit
    // passes.
    WaitFor("\x01never");
    ::close(Out);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    // Gives -1 when the child did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The protocol lines the front-end printed (indented by two blanks).
  std::vector<std::string> ProtocolLines() const {
    // Only lines indented by exactly two blanks are kept, with the blanks removed. For example, "
    // Шаг 2 ...OK" becomes "Шаг 2 ...OK", while a line with three leading blanks is dropped.
    std::vector<std::string> lines;
    std::istringstream in(Output);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("  ") && !line.starts_with("   ")) lines.push_back(line.substr(2));
    return lines;
  }
};

// Vars points both registry hives, HOME, the XDG folders and TMPDIR into the sandbox Root.
// KVRSETUP_UI=text selects the text front-end.
class ProgramInstallTest : public InstallSandboxTest {
 protected:
  std::vector<std::string> Vars() const {
    return {"KVR_MACHINE_REGISTRY=" + MachineHive,
            "KVR_USER_REGISTRY=" + UserHive,
            "HOME=" + (Root / "home").string(),
            "XDG_CONFIG_HOME=" + (Root / "config").string(),
            "XDG_DATA_HOME=" + (Root / "data").string(),
            "XDG_DATA_DIRS=" + (Root / "share").string(),
            "XDG_RUNTIME_DIR=" + (Root / "run").string(),
            "TMPDIR=" + (Root / "tmp").string(),
            "KVRSETUP_UI=text"};
  }
};

// Returns the tail of all starting at the last element equal to first, or an empty vector when
// there is none. For example, {a, b, a, c} sliced at a gives {a, c}. it.base() points one past the
// found element, hence the std::prev.
template <typename T>
std::vector<T> Slice(const std::vector<T>& all, const T& first) {
  // From the last occurrence: the confirmation page shows the task's title too.
  auto it = std::find(all.rbegin(), all.rend(), first);
  return it == all.rend() ? std::vector<T>() : std::vector<T>(std::prev(it.base()), all.end());
}

TEST_F(ProgramInstallTest, TextFrontEndInstallsAndUninstallsTheDemo) {
  fs::create_directories(Root / "setup");
  // The program runs from its own copy under Root/setup. The demo container is copied to the path
  // Container() names.
  fs::copy_file(KVRSETUP_PROGRAM, Root / "setup" / "kvrsetup");
  fs::copy_file(KVR_DEMO_CONTAINER, Container());

  TProgram install = TProgram::Start({(Root / "setup" / "kvrsetup").string()}, Vars());
  // All the answers are written at once. They wait in the pipe, and the front-end reads them in
  // order as its pages ask for input.
  install.Send("next\nclick RadioInstall\nnext\nnext\nnext\n");
  ASSERT_TRUE(install.WaitFor("Установка программы завершена !")) << install.Output;
  install.Send("next\n");
  ASSERT_TRUE(install.WaitFor("Программа установила комплекс «KVR~Reports» на Вашем компьютере"))
      << install.Output;
  install.Send("cancel\n");
  EXPECT_EQ(install.Finish(), 0) << install.Output;

  // Both folders end with a separator, because file names are appended to them directly.
  const std::string app = AppFolder(), data = DataFolder();
  const std::vector<std::string> expected = {
      "Установка программы «KVR~Reports»",
      kSeparator,
      "Копируем файл : " + app + "kvrsetup ...OK",
      "Копируем файл : " + app + "kvrreports ...OK",
      "Копируем файл : " + app + "kvrreports.hlp ...OK",
      "Копируем файл : " + app + "readme.txt ...OK",
      "Копируем файл : " + data + "kvrdatabase.dbs ...OK",
      "Копируем файл : " + data + "clients.dat ...OK",
      "Копируем файл : " + data + "reports.dat ...OK",
      kSeparator,
      "Обрабатываем файл-сценарий...",
      "Пишем в реестр : KVRRoot=" + app + " ...OK",
      "Пишем в реестр : KVRData=" + data + " ...OK",
      "Пишем в реестр : KVRBackup=" + Host.BackupDir() + " ...OK",
      "Создаем группу : KVR~Reports ...OK",
      "Создаем ярлык : KVR~Reports ...OK",
      "Создаем ярлык : KVR~Reports ...OK",
      "Создаем ярлык : Отчёт по клиентам ...OK",
      kSeparator,
      "Проверка таблиц базы данных:",
      "Таблица базы данных : " + data + "clients.dat ...OK",
      "Таблица базы данных : " + data + "reports.dat ...OK",
      kSeparator,
      "Установка программы завершена !"};
  // The comparison covers every protocol line, in order, from the title to the closing line.
  EXPECT_EQ(Slice(install.ProtocolLines(), expected.front()), expected) << install.Output;
  // The removal below is started from the program folder and relies on this record being there.
  ASSERT_TRUE(fs::exists(app + "kvrsetup.uninst"));

  // Removal from the installed wizard.
  TProgram removal = TProgram::Start({app + "kvrsetup", "/uninst"}, Vars());
  removal.Send("next\nnext\nnext\n");
  ASSERT_TRUE(removal.WaitFor("Удаление программы завершено !")) << removal.Output;
  removal.Send("next\n");
  ASSERT_TRUE(removal.WaitFor("Программа «KVR~Reports» удалена из Вашего компьютера"))
      << removal.Output;
  removal.Send("cancel\n");
  EXPECT_EQ(removal.Finish(), 0) << removal.Output;

  // Slicing at the line that opens the record makes lines[0] that line, so the title is lines[1].
  const std::vector<std::string> lines =
      Slice(removal.ProtocolLines(), "Открываем файл: " + app + "kvrsetup.uninst ...OK");
  // Asserting the minimum size first keeps the fixed indexes and back() below inside the vector.
  ASSERT_GE(lines.size(), 5u) << removal.Output;
  EXPECT_EQ(lines[1], "Удаление программы");
  EXPECT_EQ(lines[2], kSeparator);
  // Shortcuts go first, the last one made first of all.
  EXPECT_EQ(lines[3],
            "Удаляем файл : " + UserMenu() + "Orvek/KVR~Reports/Отчёт по клиентам.desktop ...OK");
  EXPECT_EQ(lines.back(), "Удаление программы завершено !");
  for (const char* file :
       {"kvrsetup", "kvrreports", "kvrreports.hlp", "readme.txt", "kvrsetup.uninst"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Удаляем файл : " + app + file + " ...OK"),
              lines.end())
        << file;
  // The removal must also delete the KVRData value written during installation.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Удаляем значение ключа реестра : SOFTWARE\\ORVEK\\ROVIvorevu KVRData ...OK"),
            lines.end());
  // The removal fails if any of its lines ends with the error marker.
  for (const std::string& line : lines) EXPECT_FALSE(line.ends_with("...Ошибка")) << line;
  // After removal only the Desktop folder is left under home.
  EXPECT_EQ(TreeOf(Root / "home"), (std::vector<std::string>{"Desktop/"}));
  EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
}

#endif  // KVR_DEMO_CONTAINER

}  // namespace
}  // namespace kvr::test
