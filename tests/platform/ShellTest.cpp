// Start-menu and desktop folders, and shortcuts as desktop entries that
// desktop-file-validate accepts.
#include <sys/stat.h>

#include <cstdlib>

#include "PlatformTestSupport.h"
#include "platform/Shell.h"

namespace kvr {
namespace {

using test::TTempDir;

// Each test gets a fresh temporary directory, and the sandbox environment is built on its path;
// the expected paths below show that home and the shared data folder then lie inside it. FDir is
// declared before FEnv, so it is constructed first and its path exists when FEnv reads it.
class ShellTest : public ::testing::Test {
 protected:
  TTempDir FDir;
  test::TSandboxEnvironment FEnv{FDir.Path()};
};

// Shared programs resolve below the sandbox's share folder and per-user programs below home's
// .local/share. The per-user folder is created when it is missing, XDG_DATA_HOME moves it, and
// every folder returned ends with a slash.
TEST_F(ShellTest, ApplicationsFoldersAreMadeWhenMissing) {
  EXPECT_EQ(GetShellFolder(CSIDL_COMMON_PROGRAMS), FDir / "share/applications/");
  EXPECT_EQ(GetShellFolder(CSIDL_PROGRAMS), FDir / "home/.local/share/applications/");
  EXPECT_TRUE(std::filesystem::is_directory(FDir / "home/.local/share/applications"));
  TScopedEnvironmentOverride dataHome("XDG_DATA_HOME", FDir / "data");
  EXPECT_EQ(GetShellFolder(CSIDL_PROGRAMS), FDir / "data/applications/");
  EXPECT_EQ(GetShellFolder(0x05), "") << "an identifier the program does not use";
}

// The first XDG_DATA_DIRS entry is a regular file, so no applications folder can be made below it.
// The expected empty text shows that the lookup does not move on to /usr/share here.
TEST_F(ShellTest, ApplicationsFolderBelowAFileIsNotGiven) {
  test::WriteFile(FDir / "file", "x");
  TScopedEnvironmentOverride dataDirs("XDG_DATA_DIRS", FDir / "file" + ":/usr/share");
  EXPECT_EQ(GetShellFolder(CSIDL_COMMON_PROGRAMS), "");
}

// The default ~/Desktop is given only once it exists. After that, user-dirs.dirs decides: the
// comment and the download line are skipped, $HOME is expanded in a quoted non-ASCII name, and an
// absolute path with no $HOME is taken as written.
TEST_F(ShellTest, DesktopFolderComesFromUserDirsAndOnlyWhenItExists) {
  EXPECT_EQ(GetShellFolder(CSIDL_DESKTOP), "") << "~/Desktop does not exist yet";
  std::filesystem::create_directories(FDir / "home/Desktop");
  EXPECT_EQ(GetShellFolder(CSIDL_DESKTOP), FDir / "home/Desktop/");

  std::filesystem::create_directories(FDir / "home/.config");
  std::filesystem::create_directories(FDir / "home/Рабочий стол");
  test::WriteFile(FDir / "home/.config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(GetShellFolder(CSIDL_DESKTOP), FDir / "home/Рабочий стол/");

  std::filesystem::create_directories(FDir / "elsewhere");
  test::WriteFile(FDir / "home/.config/user-dirs.dirs",
                  "XDG_DESKTOP_DIR=\"" + FDir / "elsewhere" + "\"\n");
  EXPECT_EQ(GetShellFolder(CSIDL_DESKTOP), FDir / "elsewhere/");
}

// Blank runs separate arguments, double quotes group text and are dropped, and backslashes count
// only before a quote. In the last case the text is a\\b c\\\\"d e": a\\b has no quote after it
// and stays as it is, while the four backslashes before the quote become two and the quote opens
// "d e". That gives c\\d e.
TEST(ShellArgumentsTest, ArgumentsTextSplitsByCommandLineRules) {
  const struct {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"/nosplash", {"/nosplash"}},
      {"  -a   -b ", {"-a", "-b"}},
      {"\"/home/u/My Reports\" -x", {"/home/u/My Reports", "-x"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"\"", {""}},
      {"a\\\\b c\\\\\\\\\"d e\"", {"a\\\\b", "c\\\\d e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitArgumentsText(c.text), c.args) << c.text;
}

// The plain path and argument stay bare, and so does 50%, though its % is doubled. A blank, a
// quote or a $ makes the whole word quoted, with \" and \$ inside. An empty argument becomes "".
TEST(ShellArgumentsTest, ExecLineQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(DesktopExecLine("/opt/kvr/kvr", {"/nosplash"}), "/opt/kvr/kvr /nosplash");
  EXPECT_EQ(DesktopExecLine("/opt/My Apps/kvr", {"a b", "\"q\"", "$HOME", "50%", ""}),
            "\"/opt/My Apps/kvr\" \"a b\" \"\\\"q\\\"\" \"\\$HOME\" 50%% \"\"");
}

// Runs desktop-file-validate on a file; its output goes into `output`.
int Validate(const std::string& file, std::string& output) {
  // The log sits beside the checked file and is removed afterwards. Single quotes protect the
  // blanks in the folder name; the file names used here contain no single quote.
  const std::string log = file + ".log";
  const std::string command = "desktop-file-validate '" + file + "' > '" + log + "' 2>&1";
  // std::system returns a wait status, so 0 here means that the tool ran and exited with 0.
  const int rc = std::system(command.c_str());
  output = test::ReadFile(log);
  std::filesystem::remove(log);
  return rc;
}

TEST_F(ShellTest, ShortcutsAreValidDesktopEntriesEvenWithBlanksAndQuotes) {
  if (std::system("command -v desktop-file-validate > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  const std::string folder = FDir / "links folder";
  std::filesystem::create_directories(folder);
  // The cases cover blanks, quotes, non-ASCII names, shell characters ($, backquote) and a
  // description that starts with a blank and a tab. In the second case the argument C:\Data
  // Folder\x keeps its backslashes after splitting; Exec quoting writes each one as two, and the
  // file's escapes double them again to four.
  const struct {
    std::string target, link, description, arguments;
  } cases[] = {
      {"/opt/Orvek/ROVIvorevu/kvr.bin", "KVR~Reports.desktop", "KVR~Reports", ""},
      {"/opt/Orvek/My \"Reports\"/kvr bin", "Отчёты.desktop", "Отчёты \"KVR\"",
       "/nosplash \"C:\\Data Folder\\x\" say\\\"hi\\\" 100%"},
      {"/opt/a$b/`tool`", "Tool.desktop", " leading blank\tand tab", "'single' $VAR"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(CreateShellLink(c.target, c.link, c.description, folder, c.arguments, "unused"))
        << c.link;
    const std::string file = folder + "/" + c.link;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits are compared: each link must come out as 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::string output;
    EXPECT_EQ(Validate(file, output), 0) << c.link << ":\n" << output << test::ReadFile(file);
    // A zero exit code is not enough on its own: any "error" text in the tool's output also fails
    // the case.
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    const std::string text = test::ReadFile(file);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  }
  // The second entry, byte by byte: Exec quoting first, then the file's string escapes.
  EXPECT_EQ(test::ReadFile(folder + "/Отчёты.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Отчёты \"KVR\"\n"
            "Comment=Отчёты \"KVR\"\n"
            "Exec=\"/opt/Orvek/My \\\\\"Reports\\\\\"/kvr bin\" /nosplash "
            "\"C:\\\\\\\\Data Folder\\\\\\\\x\" \"say\\\\\"hi\\\\\"\" 100%%\n");
}

// Names that are empty, are "." or "..", or hold a slash are all refused, and nothing appears
// beside the folder. A folder that is missing makes the call fail; it is not created.
TEST_F(ShellTest, ALinkNameThatLeavesTheFolderIsRefused) {
  const std::string folder = FDir / "links";
  std::filesystem::create_directories(folder);
  for (const char* name : {"../escape.desktop", "", ".", "..", "sub/x.desktop"})
    EXPECT_FALSE(CreateShellLink("/bin/true", name, "x", folder, "")) << name;
  EXPECT_FALSE(std::filesystem::exists(FDir / "escape.desktop"));
  EXPECT_FALSE(CreateShellLink("/bin/true", "x.desktop", "x", FDir / "missing", ""));
}

// The old 5000-byte file is longer than the new entry, so a write in place without truncation
// would leave trailing x's. A single directory entry afterwards means that no temporary file
// remains.
TEST_F(ShellTest, AnExistingShortcutIsReplacedWhole) {
  const std::string folder = FDir / "links";
  std::filesystem::create_directories(folder);
  test::WriteFile(folder + "/App.desktop", std::string(5000, 'x'));
  ASSERT_TRUE(CreateShellLink("/opt/app", "App.desktop", "App", folder, ""));
  EXPECT_EQ(test::ReadFile(folder + "/App.desktop"),
            "[Desktop Entry]\nType=Application\nName=App\nComment=App\nExec=/opt/app\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
      << "no temporary file is left behind";
}

// File systems take names of up to 255 bytes; a link name near that limit is still written
// (the temporary file it goes through must not need a longer name).
TEST_F(ShellTest, ALinkNameOfTheLongestLegalLengthIsWritten) {
  const std::string folder = FDir / "links";
  std::filesystem::create_directories(folder);
  for (const size_t length : {248u, 249u, 255u}) {
    const std::string name = std::string(length - ShellLinkExtension.size(), 'n') + ".desktop";
    ASSERT_EQ(name.size(), length);
    EXPECT_TRUE(CreateShellLink("/opt/app", name, "App", folder, "")) << length;
    EXPECT_EQ(test::ReadFile(folder + "/" + name),
              "[Desktop Entry]\nType=Application\nName=App\nComment=App\nExec=/opt/app\n")
        << length;
  }
  // The folder holds one link for each length and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3)
      << "no temporary file is left behind";
  // One byte more is no legal name at all.
  EXPECT_FALSE(CreateShellLink("/opt/app", std::string(248, 'n') + ".desktop", "App", folder, ""));
}

}  // namespace
}  // namespace kvr
