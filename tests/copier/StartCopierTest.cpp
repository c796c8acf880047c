// Writing the copier to the temporary folder and starting it there, detached.
#include <optional>

#include "copier/CopierTestSupport.h"
#include "platform/Environment.h"

namespace kvr::test {
namespace {

using StartCopierTest = CopierTest;

TEST_F(StartCopierTest, WritesTheCopierWithMode0700AndStartsIt) {
  const fs::path temp = Root / "temp";
  fs::create_directories(temp);
  const fs::path victim = Root / kAwkwardName;
  WriteText(victim, "to go");

  const TCopierStart start = StartCopierIn(temp.string() + "/", victim.string(), "");
  ASSERT_TRUE(start.Started);
  EXPECT_GT(start.Pid, 0);
  EXPECT_EQ(start.CopierPath, (temp / "scopy").string());
  EXPECT_EQ(ModeOf(temp / "scopy"), 0700u);
  EXPECT_TRUE(SameContent(temp / "scopy", KVR_TEST_SCOPY));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(victim); }));
  EXPECT_EQ(Entries(temp), std::vector<std::string>{"scopy"});  // no temporary name left
}

// The arguments of a running process, from /proc.
std::vector<std::string> CommandLineOf(pid_t pid) {
  const std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find('\0', pos);
    args.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

TEST_F(StartCopierTest, TheCopierGetsSourceAndTargetAsTheyAre) {
  const fs::path temp = Root / "temp";
  const fs::path prog = Root / "prog «Отчёт» \"q\" $(x)";
  fs::create_directories(temp);
  fs::create_directories(prog);
  const fs::path target = prog / kAwkwardName;
  const fs::path source = temp / "new «файл» 'q' \"q\" ; rm -rf x";
  CopyProgram(kRunningProgram, target);
  WriteText(source, "new");
  TChild program(target.string(), {}, true);
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(target); }));

  const TCopierStart start = StartCopierIn(temp.string(), source.string(), target.string());
  ASSERT_TRUE(start.Started);
  // It waits for the program, so its command line can be read: the copier's path, the
  // source, the target, each one argument whatever it holds.
  EXPECT_EQ(CommandLineOf(start.Pid),
            (std::vector<std::string>{start.CopierPath, source.string(), target.string()}));
  program.CloseInput();
  EXPECT_TRUE(ExitedWith(program.Wait(), 0));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(source); }));
  EXPECT_EQ(ReadText(target), "new");
}

TEST_F(StartCopierTest, AnIdleCopierFromAnEarlierRunIsReplaced) {
  const fs::path temp = Root / "temp";
  fs::create_directories(temp);
  WriteText(temp / "scopy", "an older copier", 0755);
  const fs::path victim = Root / "victim";
  WriteText(victim, "x");
  const TCopierStart start = StartCopierIn(temp.string(), victim.string(), "");
  ASSERT_TRUE(start.Started);
  EXPECT_EQ(start.CopierPath, (temp / "scopy").string());
  EXPECT_TRUE(SameContent(temp / "scopy", KVR_TEST_SCOPY));
  EXPECT_EQ(ModeOf(temp / "scopy"), 0700u);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(victim); }));
}

TEST_F(StartCopierTest, ARunningOrNonReplaceableCopierLeadsToTheNextNumber) {
  const fs::path temp = Root / "temp";
  fs::create_directories(temp);
  // A program the copiers must wait for keeps the first copier running.
  const fs::path busy = Root / "busy";
  CopyProgram(kRunningProgram, busy);
  TChild program(busy.string(), {}, true);
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(busy); }));

  const TCopierStart first = StartCopierIn(temp.string(), busy.string(), "");
  ASSERT_TRUE(first.Started);
  EXPECT_EQ(first.CopierPath, (temp / "scopy").string());
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(temp / "scopy"); }));  // it runs
  EXPECT_EQ(CommandLineOf(first.Pid), (std::vector<std::string>{first.CopierPath, busy.string()}));

  // scopy is locked (running): the next copier is scopy0.
  const fs::path other = Root / "other";
  WriteText(other, "x");
  const TCopierStart second = StartCopierIn(temp.string(), other.string(), "");
  ASSERT_TRUE(second.Started);
  EXPECT_EQ(second.CopierPath, (temp / "scopy0").string());
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(other); }));
  EXPECT_TRUE(fs::exists(busy));  // the first copier still waits

  program.CloseInput();
  EXPECT_TRUE(ExitedWith(program.Wait(), 0));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(busy); }));

  // A folder named scopy cannot be replaced by any file: scopy0 again.
  const fs::path blocked = Root / "blocked";
  fs::create_directories(blocked / "scopy");
  WriteText(other, "x");
  const TCopierStart third = StartCopierIn(blocked.string(), other.string(), "");
  ASSERT_TRUE(third.Started);
  EXPECT_EQ(third.CopierPath, (blocked / "scopy0").string());
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(other); }));
  EXPECT_TRUE(fs::is_directory(blocked / "scopy"));
}

TEST_F(StartCopierTest, GivesUpQuietlyWhenNoCopierCanBeWritten) {
  // Every name the copier may take is a folder.
  const fs::path temp = Root / "temp";
  fs::create_directories(temp / "scopy");
  for (int i = 0; i < kCopierNumberedNames; ++i)
    fs::create_directories(temp / ("scopy" + std::to_string(i)));
  const fs::path victim = Root / "victim";
  WriteText(victim, "stays");
  const TCopierStart start = StartCopierIn(temp.string(), victim.string(), "");
  EXPECT_FALSE(start.Started);
  EXPECT_EQ(start.Pid, -1);
  EXPECT_EQ(Entries(temp).size(), static_cast<size_t>(kCopierNumberedNames + 1));
  EXPECT_TRUE(fs::exists(victim));

  // With one name free the copier starts, as the last numbered one.
  fs::remove(temp / ("scopy" + std::to_string(kCopierNumberedNames - 1)));
  const TCopierStart last = StartCopierIn(temp.string(), victim.string(), "");
  ASSERT_TRUE(last.Started);
  EXPECT_EQ(last.CopierPath,
            (temp / ("scopy" + std::to_string(kCopierNumberedNames - 1))).string());
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(victim); }));
}

TEST_F(StartCopierTest, UsesTheUsersTemporaryFolderAndNeedsOne) {
  const fs::path temp = Root / "temp";
  fs::create_directories(temp);
  const fs::path target = Root / "target";
  const fs::path source = temp / "target";
  WriteText(target, "old", 0750);
  WriteText(source, "new");
  {
    TScopedEnvironmentOverride tmpdir("TMPDIR", temp.string());
    EXPECT_TRUE(StartCopier(source.string(), target.string()));
  }
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(source); }));
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(ModeOf(target), 0750u);
  EXPECT_TRUE(fs::exists(temp / "scopy"));

  // A folder that is not there gets nothing written and nothing started.
  EXPECT_FALSE(StartCopierIn((Root / "missing").string() + "/", target.string(), "").Started);
  EXPECT_FALSE(StartCopierIn("", target.string(), "").Started);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(Root / "missing"));
}

}  // namespace
}  // namespace kvr::test
