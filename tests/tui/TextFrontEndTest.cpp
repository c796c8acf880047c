// The text front-end driven through its input, in-process over a pipe.
#include "tui/TextFrontEnd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/RegistryUnit.h"
#include "support/RecordingJobs.h"
#include "support/Sandbox.h"

namespace kvr::test {
namespace {

// Jobs whose package job writes a few protocol lines, making the cancel check between them.
const TStepJobTexts kInstallSteps = {"Установка программы «KVR~Reports»", "Копируем файл : /opt/f",
                                     "Установка программы завершена !",
                                     "Установка программы прервана !"};

class TextFrontEndTest : public SandboxTest {
 protected:
  TextFrontEndTest() : SandboxTest("kvr-tui") {}

  void SetUp() override {
    SandboxTest::SetUp();
    std::ofstream(Root / "prog" / "rovivorevu.inst") << "pkg";
    Jobs.PackageJob = [](TJobHost& h) {
      int steps = 0;
      return RunStepJob(h, 3, steps, kInstallSteps);
    };
    Jobs.UninstallJob = [](TJobHost&) { return TJobOutcome::Failed; };
  }

  int PackageJobs() const {
    return static_cast<int>(std::count_if(Jobs.Calls.begin(), Jobs.Calls.end(), [](const auto& c) {
      return c.starts_with("RunPackageJob");
    }));
  }

  int Records() const {
    return static_cast<int>(
        std::count(Jobs.Calls.begin(), Jobs.Calls.end(), "WriteUninstallRecord"));
  }

  // Runs the wizard in the text front-end over `script` as its whole input.
  std::string RunScript(const std::string& script) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fds[1]);
    std::ostringstream out;
    {
      TTextFrontEnd ui(fds[0], out);
      TWizardContext context;
      context.Globals = &Globals;
      context.Ui = &ui;
      context.Jobs = &Jobs;
      TfrmKVRSetup form(context);
      ui.Run(form, nullptr);
      Closed = form.Closed();
      Protocol = form.ProtocolMemo.Lines;
      Finish = form.Label11.Caption;
      BackupDir = form.BackupDir();
      PathText = form.PathEdit.Text;
      PasswordText = form.edUserPassword.Text;
    }
    close(fds[0]);
    return out.str();
  }

  TRecordingJobs Jobs;
  bool Closed = false;
  std::vector<std::string> Protocol;
  std::string Finish;
  std::string BackupDir;
  std::string PathText;
  std::string PasswordText;
};

TEST_F(TextFrontEndTest, ScriptedInstallReachesTheFinishPage) {
  const std::string out =
      RunScript("next\nclick RadioInstall\nnext\nset DataPathEdit " + (Root / "data").string() +
                "\nnext\nnext\nwait\nnext\ncancel\n");
  EXPECT_TRUE(Closed);
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(Finish, "Программа установила комплекс «KVR~Reports» на Вашем компьютере");
  // The pages, the confirmation and the protocol all reached the terminal.
  for (const char* text :
       {"ВАС ПРИВЕТСТВУЕТ МАСТЕР УСТАНОВКИ", "(*) Установка программы «KVR~Reports»",
        "Для установки программы «KVR~Reports» потребуется\nоколо 43 МБ",
        "Требуемое дисковое пространство, Байт: 45000000", "Копируем файл : /opt/f3 ...OK",
        "Установка программы завершена !", "ЗАВЕРШЕНИЕ РАБОТЫ МАСТЕРА УСТАНОВКИ",
        "[Выход*] cancel"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  // Settings were stored on closing.
  TRegistry reg(HKEY_CURRENT_USER, UserHive, true);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\ORVEK\\ROVIvorevu\\Setup"));
  EXPECT_EQ(reg.ReadInteger("SetupType"), 1);
}

TEST_F(TextFrontEndTest, CancelTypedDuringTheJobStopsIt) {
  // Everything is typed ahead: "cancel" and its answer are read while the job runs.
  RunScript("next\nnext\nnext\nnext\ncancel\nможе быть\nда\n");
  ASSERT_FALSE(Protocol.empty());
  EXPECT_EQ(Protocol.back(), "Установка программы прервана !");
  EXPECT_TRUE(Closed);  // the input ended: the window closed once the job had stopped
}

TEST_F(TextFrontEndTest, CancelAnsweredNoLetsTheJobFinish) {
  RunScript("next\nnext\nnext\nnext\ncancel\nнет\nwait\nnext\n");
  ASSERT_FALSE(Protocol.empty());
  EXPECT_EQ(Protocol.back(), "Установка программы завершена !");
  EXPECT_EQ(Finish, "Программа установила комплекс «KVR~Reports» на Вашем компьютере");
}

// When the input ends while a question is open, nobody is there to answer: nothing may
// start or go on because of the answer, and the wizard ends as if its window was closed.
TEST_F(TextFrontEndTest, AQuestionOpenAtTheEndOfTheInputStartsNothing) {
  // Installing over a copy already installed is only done when somebody says so.
  fs::create_directories(Root / "installed");
  WriteValues(HKEY_CURRENT_USER, UserHive, kProductKey,
              {{"KVRRoot", (Root / "installed").string() + "/"}});
  const std::string out = RunScript("next\nnext\nnext\nnext\n");
  EXPECT_NE(out.find("Желаете прервать процесс установки программы?"), std::string::npos) << out;
  EXPECT_EQ(PackageJobs(), 0);
  EXPECT_TRUE(Protocol.empty());
  EXPECT_TRUE(Closed);
}

TEST_F(TextFrontEndTest, TheCancelQuestionOpenAtTheEndOfTheInputStopsTheJob) {
  const std::string out = RunScript("next\nnext\nnext\nnext\ncancel\n");
  EXPECT_NE(out.find("Вы действительно желаете прервать выполнение задания ?"), std::string::npos)
      << out;
  EXPECT_EQ(PackageJobs(), 1);
  ASSERT_FALSE(Protocol.empty());
  EXPECT_EQ(Protocol.back(), "Установка программы прервана !");
  EXPECT_TRUE(Closed);
}

// A transfer while the job runs: the bar and its caption reach the terminal at each tenth
// of the way and when the caption changes, not once for every block received.
TEST_F(TextFrontEndTest, TheProgressOfATransferIsShownWhileTheJobRuns) {
  Jobs.PackageJob = [](TJobHost& h) {
    h.ShowProgress(true);
    for (const char* name : {"kvrreports", "regions.dat"}) {
      h.DoProgressText(name);
      h.DoProgressMax(1000);
      for (int64_t at = 1; at <= 1000; ++at) h.DoProgress(at);
    }
    h.ShowProgress(false);
    h.AddProtocolLine("Установка программы завершена !");
    return TJobOutcome::Finished;
  };
  const std::string out = RunScript("next\nnext\nnext\nnext\nwait\n");
  for (const char* line :
       {"  [..........] kvrreports 0/1000\n", "  [#####.....] kvrreports 500/1000\n",
        "  [##########] kvrreports 1000/1000\n", "  [..........] regions.dat 0/1000\n",
        "  [##########] regions.dat 1000/1000\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  size_t lines = 0;
  for (size_t at = out.find("/1000\n"); at != std::string::npos; at = out.find("/1000\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 22u) << out;  // eleven a transfer: 0 to 10 tenths
}

TEST_F(TextFrontEndTest, RefusalsAndStateAreShown) {
  const std::string out = RunScript(
      "next\nclick RadioUpdate\nnext\nclick rbUpdateFromInet\nclick cbUpdUseProxy\n"
      "set edProxyAddr proxy.local\nset edProxyPort 80x\nset edUserPassword secret \r\nnext\n\n"
      "bogus\nquit\n");
  EXPECT_NE(out.find("Недоступно сейчас: set edProxyPort 80x"), std::string::npos);
  EXPECT_NE(out.find("edUserPassword: ******"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(PasswordText, "secret ") << "blanks typed at the end belong to the text";
  EXPECT_NE(out.find("=== Внимание ===\nАдрес прокси-сервера не описан."), std::string::npos);
  EXPECT_NE(out.find("Неизвестная команда: bogus"), std::string::npos);
  EXPECT_NE(out.find("UpdateEdit:    [set UpdateEdit ...]  (недоступно)"), std::string::npos);
  EXPECT_TRUE(Closed);
}

TEST_F(TextFrontEndTest, FolderDialogTakesAPathAndAnEmptyLineCancels) {
  const std::string folder = (Root / "chosen").string();
  RunScript("next\nclick RadioInstall\nnext\nclick DataBrowseButton\n" + folder +
            "/\nclick BrowseButton\n\nquit\n");
  EXPECT_TRUE(Closed);
  EXPECT_EQ(BackupDir, folder + "/BACKUP/");  // the trailing '/' typed was dropped, then added
  EXPECT_EQ(PathText, (Root / "home").string() + "/Orvek/ROVIvorevu/");  // cancelled
}

}  // namespace
}  // namespace kvr::test
