// The real kvrsetup program in the text front-end: named objects between processes, the
// version text from its own file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/Instance.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A started kvrsetup with its standard input and output on pipes.
struct TChild {
  // Pid stays -1 until posix_spawn fills it. In and Out are the parent's ends of the child's
  // standard input and output pipes, and -1 marks one already closed.
  pid_t Pid = -1;
  int In = -1;
  int Out = -1;
  // Standard output and error both go into this one pipe, so their text is interleaved here. It
  // builds up across calls, so a later WaitFor also matches text that an earlier call already
  // read.
  std::string Output;

  // Reads until `text` appeared or the process closed its output; a safety limit keeps a
  // broken program from hanging the test.
  bool WaitFor(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // A 200 ms poll means the 20 s deadline is checked at least that often, even when the child
      // writes nothing. A timeout or a poll error just goes round the loop again.
      pollfd p = {Out, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(Out, buffer, sizeof buffer);
      // read gives 0 only when every holder of the write end has closed it. The text is checked
      // one last time before giving up.
      if (n <= 0) return Output.find(text) != std::string::npos;
      Output.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Closing In first gives the child end-of-file on its input. Draining the output then keeps the
  // child from blocking on a full pipe, which would make waitpid wait forever.
  int Finish() {
    if (In >= 0) close(In);
    In = -1;
    // No output is expected to contain this text, so WaitFor reads until end-of-file or its 20 s
    // limit.
    WaitFor("\x01never");  // drain to the end
    close(Out);
    int status = 0;
    waitpid(Pid, &status, 0);
    // A child ended by a signal gives -1, not an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  // Root holds the process id and the test name, so separate tests and parallel runs never share
  // files. Anything left there by an earlier run is removed first.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Root =
        fs::temp_directory_path() / ("kvr-prog-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(Root);
    fs::create_directories(Root / "run");
    fs::create_directories(Root / "home");
    // These changes reach only the spawned programs. The registries, HOME, the runtime folder and
    // TMPDIR all point inside Root.
    Vars = {{"KVR_MACHINE_REGISTRY", (Root / "m" / "registry.db").string()},
            {"KVR_USER_REGISTRY", (Root / "u" / "registry.db").string()},
            {"HOME", (Root / "home").string()},
            {"XDG_RUNTIME_DIR", (Root / "run").string()},
            {"KVRSETUP_UI", "text"},
            {"TMPDIR", Root.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
    // The same folders for the named objects this process takes.
    Env.push_back(
        std::make_unique<TScopedEnvironmentOverride>("XDG_RUNTIME_DIR", (Root / "run").string()));
  }
  void TearDown() override {
    Env.clear();
    fs::remove_all(Root);
  }

  // argv[0] is used as the path itself, so no PATH search takes place.
  TChild Start(const std::vector<std::string>& args,
               const std::string& program = KVRSETUP_PROGRAM) {
    // The strings in env and argStore must outlive posix_spawn, because envp and argv only point
    // into them.
    std::vector<std::string> env = ChildEnvironment(Vars);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // dup2 clears close-on-exec on descriptors 0, 1 and 2, so the child keeps only those copies.
    // The originals close when the program starts.
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    TChild child;
    EXPECT_EQ(posix_spawn(&child.Pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, the parent would still hold out[1] and never see end-of-file on Out.
    close(in[0]);
    close(out[1]);
    child.In = in[1];
    child.Out = out[0];
    return child;
  }

  fs::path Root;
  std::vector<TEnvironmentChange> Vars;
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> Env;
};

TEST_F(ProgramTest, SecondStartBringsTheFirstForwardAndEndsSilently) {
  TChild first = Start({});
  ASSERT_EQ(write(first.In, "next\n", 5), 5);
  // The first wizard reads its own version from its file.
  ASSERT_TRUE(first.WaitFor("kvrsetup (версия: 1.0.1.8)")) << first.Output;

  // Both children get the same XDG_RUNTIME_DIR, so the second one finds the first.
  TChild second = Start({"/uninst"});
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_EQ(second.Output, "");

  EXPECT_TRUE(first.WaitFor("Мастер установки уже запущен")) << first.Output;
  ASSERT_EQ(write(first.In, "cancel\n", 7), 7);
  EXPECT_EQ(first.Finish(), 0);
}

TEST_F(ProgramTest, RunningProductStopsTheWizard) {
  // This process takes the product's named object in the same run folder, through the override set
  // in SetUp.
  auto product = TNamedObject::Create(ProductObjectName);
  ASSERT_TRUE(product->Held());
  TChild child = Start({});
  // The empty line answers the warning at its "[OK] > " prompt.
  ASSERT_TRUE(child.WaitFor("[OK] > ")) << child.Output;
  ASSERT_EQ(write(child.In, "\n", 1), 1);
  EXPECT_EQ(child.Finish(), 1);
  EXPECT_NE(child.Output.find("=== Внимание ===\nПрограмма не может быть выполнена\nпри "
                              "запущенном приложении \"KVR~Reports\"."),
            std::string::npos)
      << child.Output;
  EXPECT_EQ(child.Output.find("ВАС ПРИВЕТСТВУЕТ"), std::string::npos);
}

TEST_F(ProgramTest, RefusedArgumentShowsTheTitleAndTheMessage) {
  // The path contains a space and still arrives as one argument, since no shell is involved.
  TChild child = Start({"/update:" + (Root / "missing file.upd").string(), "/uninst"});
  // Standard input is closed at once, so the program gets no input at all.
  close(child.In);
  child.In = -1;
  EXPECT_EQ(child.Finish(), 1);
  EXPECT_NE(child.Output.find("=== Установка/Обновление/Удаление : «KVR~Reports» ===\n"
                              "Ошибка в параметрах запуска программы !\nФайл: " +
                              (Root / "missing file.upd").string() + " не существует !"),
            std::string::npos)
      << child.Output;
}

TEST_F(ProgramTest, AContainerWithoutPackagesInstallsNothing) {
  // A copy of the program with a container too short to hold even its package count.
  fs::create_directories(Root / "prog");
  // A copy is used so that the program's own folder holds the three-byte container written next.
  fs::copy_file(KVRSETUP_PROGRAM, Root / "prog" / "kvrsetup");
  std::ofstream(Root / "prog" / "rovivorevu.inst") << "pkg";
  TChild child = Start({}, (Root / "prog" / "kvrsetup").string());
  // The whole script is written ahead, before any page appears.
  const std::string script = "next\nclick RadioInstall\nnext\nnext\nnext\n";
  ASSERT_EQ(write(child.In, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ASSERT_TRUE(child.WaitFor("Нет данных для установки программы !")) << child.Output;
  ASSERT_EQ(write(child.In, "next\n", 5), 5);
  EXPECT_TRUE(child.WaitFor("Программа установила комплекс «KVR~Reports» на Вашем компьютере"))
      << child.Output;
  // Nothing was recorded, so no uninstall record was written.
  EXPECT_FALSE(fs::exists(Root / "prog" / "kvrsetup.uninst"));
  EXPECT_EQ(child.Finish(), 0);
}

}  // namespace
}  // namespace kvr
