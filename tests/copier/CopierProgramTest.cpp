// The copier program itself, as the wizard carries it, run as a child of the test.
#include <chrono>

#include "copier/CopierTestSupport.h"
#include "util/Base64.h"

namespace kvr::test {
namespace {

using CopierProgramTest = CopierTest;

TEST_F(CopierProgramTest, TheWizardCarriesTheCopierOfItsOwnBuild) {
  // KVR_TEST_SCOPY names the copier as built. It must not be empty, or the comparison with the
  // carried bytes below would prove nothing.
  const std::string built = ReadText(KVR_TEST_SCOPY);
  ASSERT_FALSE(built.empty());
  const std::vector<uint8_t> carried = ExtractCopier()->TakeBytes();
  EXPECT_TRUE(std::string(carried.begin(), carried.end()) == built);
  EXPECT_EQ(ExtractCopier()->Position(), 0);

  // Base64 in lines of 76 characters separated by CR LF, nothing else.
  const std::string_view text = CopierText();
  // Comparing with EncodeBase64 of the built bytes fixes both the content and the line breaking at
  // once. The loop below still checks the layout line by line, so a failure names the line.
  EXPECT_EQ(text, EncodeBase64(built, 76));
  size_t lines = 0;
  // Each pass counts one line. pos moves past the CR LF that ends the line, or to the end of the
  // text when the last line has none.
  for (size_t pos = 0; pos < text.size(); ++lines) {
    const size_t end = text.find("\r\n", pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Only a line followed by CR LF must be a full 76 characters; the last line may be shorter.
    if (end != std::string_view::npos) {
      EXPECT_EQ(line.size(), 76u) << "line " << lines;
    }
    EXPECT_LE(line.size(), 76u);
    EXPECT_EQ(
        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string_view::npos)
        << "line " << lines;
    pos = end == std::string_view::npos ? text.size() : end + 2;
  }
  // A full line with its CR LF takes 78 characters, and the last line has no separator. Adding 2
  // for that separator and rounding up gives the count. Example: 160 characters are 76+2+76+2+4,
  // and 162/78 is 2 with remainder 6, giving 3 lines.
  EXPECT_EQ(lines, (text.size() + 2) / 78 + ((text.size() + 2) % 78 != 0));
}

TEST_F(CopierProgramTest, CopyModePutsTheSourceInTheTargetsPlaceKeepingItsMode) {
  const std::string copier = WriteCopier(Root);
  // The second case puts blanks and quotes in the folder too, and the temporary folder gets a
  // blank from its "tmp " prefix.
  const struct {
    const char* what;
    std::string folder;
    std::string name;
  } cases[] = {
      {"plain names", "prog", "report.bin"},
      {"blanks, quotes, Cyrillic, shell syntax", "папка с пробелами \"и\" 'кавычками'",
       kAwkwardName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = Root / c.folder;
    const fs::path temp = Root / ("tmp " + c.folder);
    fs::create_directories(folder);
    fs::create_directories(temp);
    const fs::path target = folder / c.name;
    const fs::path source = temp / c.name;
    // The two modes differ, so the mode check below shows that the result keeps the target's mode,
    // not the source's.
    WriteText(target, "old content", 0751);
    WriteText(source, "new content", 0600);

    // Two arguments select copy mode. With feedInput false, standard input comes from /dev/null.
    TChild run(copier, {source.string(), target.string()}, false);
    EXPECT_TRUE(ExitedWith(run.Wait(), 0));
    EXPECT_EQ(run.Output(), "");  // nothing on the terminal
    EXPECT_EQ(ReadText(target), "new content");
    EXPECT_EQ(ModeOf(target), 0751u);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{c.name});  // no temporary copy left
    // kAwkwardName holds $(touch pwned). A file named pwned here or in the current folder would
    // mean the name had been run through a shell.
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  }
}

TEST_F(CopierProgramTest, DeleteModeRemovesThePath) {
  const std::string copier = WriteCopier(Root);
  const fs::path victim = Root / kAwkwardName;
  WriteText(victim, "to go", 0755);
  // A single argument selects delete mode.
  TChild run(copier, {victim.string()}, false);
  EXPECT_TRUE(ExitedWith(run.Wait(), 0));
  EXPECT_EQ(run.Output(), "");
  EXPECT_FALSE(fs::exists(victim));
}

TEST_F(CopierProgramTest, AnyOtherNumberOfArgumentsDoesNothing) {
  const std::string copier = WriteCopier(Root);
  const fs::path source = Root / "source";
  const fs::path target = Root / "target";
  // Zero, three and four arguments are tried, since one and two arguments each have a meaning.
  const std::vector<std::vector<std::string>> argumentLists = {
      {},
      {source.string(), target.string(), target.string()},
      {source.string(), target.string(), "x", "y"},
  };
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(args.size());
    // Both files are rewritten on each pass, so every argument list starts from the same state.
    WriteText(source, "new");
    WriteText(target, "old");
    TChild run(copier, args, false);
    // Code 2 marks a wrong argument count, apart from 0 for done and 1 for giving up.
    EXPECT_TRUE(ExitedWith(run.Wait(), 2));
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(ReadText(source), "new");
    EXPECT_EQ(ReadText(target), "old");
    // scopy-under-test is the copier that WriteCopier put into Root; no other entry may appear.
    EXPECT_EQ(Entries(Root), (std::vector<std::string>{"scopy-under-test", "source", "target"}));
  }
}

TEST_F(CopierProgramTest, MissingFilesAndTheSameFileTwice) {
  const std::string copier = WriteCopier(Root);
  const fs::path source = Root / "source";
  const fs::path target = Root / "target";
  const fs::path link = Root / "link to target";

  // No source: the target stays as it is.
  WriteText(target, "old");
  {
    TChild run(copier, {source.string(), target.string()}, false);
    EXPECT_TRUE(ExitedWith(run.Wait(), 0));
  }
  EXPECT_EQ(ReadText(target), "old");
  {
    // Deleting a path that does not exist still ends with code 0.
    TChild run(copier, {source.string()}, false);  // nothing to delete
    EXPECT_TRUE(ExitedWith(run.Wait(), 0));
  }

  // No target: the copy is made with the source's mode, and the source goes.
  fs::remove(target);
  WriteText(source, "new", 0640);
  {
    TChild run(copier, {source.string(), target.string()}, false);
    EXPECT_TRUE(ExitedWith(run.Wait(), 0));
  }
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_FALSE(fs::exists(source));

  // A file given as its own replacement, under one name or two, is kept: copying it onto
  // itself and then deleting the "source" would lose it.
  fs::create_hard_link(target, link);
  // The first pass gives the target as its own source; the second gives it through the link.
  for (const fs::path& other : {target, link}) {
    TChild run(copier, {other.string(), target.string()}, false);
    EXPECT_TRUE(ExitedWith(run.Wait(), 0));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ReadText(other), "new");
  }
}

TEST_F(CopierProgramTest, WaitsWhileTheTargetIsARunningProgram) {
  const std::string copier = WriteCopier(Root);
  fs::create_directories(Root / "prog");
  fs::create_directories(Root / "tmp");
  const fs::path target = Root / "prog" / kAwkwardName;
  const fs::path source = Root / "tmp" / kAwkwardName;
  const fs::path doomed = Root / "prog" / "running and removed";
  // The target holds cat and the source holds true, so SameContent tells which program is in
  // place.
  CopyProgram(kRunningProgram, target, 0755);
  CopyProgram(kRunningProgram, doomed, 0755);
  CopyProgram(kNewProgram, source, 0700);
  // The inode shows below that the target was not swapped for another file while it was busy.
  const ino_t oldInode = InodeOf(target);

  // With feedInput true, cat reads our pipe and keeps running until CloseInput, which keeps its
  // file busy.
  TChild program(target.string(), {}, true);
  TChild doomedProgram(doomed.string(), {}, true);
  // The copiers start only after both files report ETXTBSY; otherwise they could finish before the
  // programs were running.
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(target) && GivesTextBusy(doomed); }));
  TChild replace(copier, {source.string(), target.string()}, false);
  TChild remove(copier, {doomed.string()}, false);

  // A few polls later both copiers still wait and have touched nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(replace.Running());
  EXPECT_TRUE(remove.Running());
  EXPECT_EQ(InodeOf(target), oldInode);
  EXPECT_TRUE(SameContent(target, kRunningProgram));
  EXPECT_TRUE(fs::exists(doomed));
  EXPECT_TRUE(fs::exists(source));

  // The programs end on their own, undisturbed; then the copiers do their work.
  program.CloseInput();
  doomedProgram.CloseInput();
  EXPECT_TRUE(ExitedWith(program.Wait(), 0));
  EXPECT_TRUE(ExitedWith(doomedProgram.Wait(), 0));
  EXPECT_TRUE(ExitedWith(replace.Wait(), 0));
  EXPECT_TRUE(ExitedWith(remove.Wait(), 0));
  EXPECT_EQ(replace.Output(), "");
  EXPECT_EQ(remove.Output(), "");

  EXPECT_TRUE(SameContent(target, kNewProgram));
  // 0755 is the target's mode, not the source's 0700.
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_EQ(Entries(Root / "prog"), std::vector<std::string>{kAwkwardName});
  // This run is not fed from a pipe, so true gets /dev/null as input and must still exit 0.
  TChild newProgram(target.string(), {}, false);  // the new file is a working program
  EXPECT_TRUE(ExitedWith(newProgram.Wait(), 0));
}

TEST_F(CopierProgramTest, GivesUpAfterTwelveSecondsLeavingTargetAndSource) {
  const std::string copier = WriteCopier(Root);
  fs::create_directories(Root / "prog");
  fs::create_directories(Root / "tmp");
  const fs::path busy = Root / "prog" / "busy program";
  const fs::path source = Root / "tmp" / "new program";
  // The parent folder does not exist, so no new file can be made beside this target.
  const fs::path unreachable = Root / "no such folder" / "target";
  const fs::path unreachableSource = Root / "tmp" / "new file";
  CopyProgram(kRunningProgram, busy, 0755);
  CopyProgram(kNewProgram, source, 0755);
  WriteText(unreachableSource, "kept");
  const ino_t busyInode = InodeOf(busy);

  TChild program(busy.string(), {}, true);
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(busy); }));
  // The start time is taken before the copiers are spawned, so the measured time covers their
  // whole wait.
  const auto start = std::chrono::steady_clock::now();
  // Three copiers wait side by side: a replacement and a removal of the running program,
  // and a replacement whose new file cannot be written beside its target.
  TChild replace(copier, {source.string(), busy.string()}, false);
  TChild remove(copier, {busy.string()}, false);
  TChild unwritable(copier, {unreachableSource.string(), unreachable.string()}, false);
  for (TChild* c : {&replace, &remove, &unwritable}) {
    // All three give up with code 1 and print nothing, whatever kept them waiting.
    EXPECT_TRUE(ExitedWith(c->Wait(), 1));
    EXPECT_EQ(c->Output(), "");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, so a slow machine cannot fail this line.
  EXPECT_GE(waited, std::chrono::milliseconds(12000));  // 121 polls of 100 ms

  EXPECT_TRUE(program.Running());  // never disturbed
  EXPECT_EQ(InodeOf(busy), busyInode);
  EXPECT_TRUE(SameContent(busy, kRunningProgram));
  EXPECT_TRUE(SameContent(source, kNewProgram));
  EXPECT_EQ(ReadText(unreachableSource), "kept");  // no copy made, so the source stays
  // No copy of the new program is left beside the busy one.
  EXPECT_EQ(Entries(Root / "prog"), std::vector<std::string>{"busy program"});
  // Ending cat through its input lets it exit 0 by itself, which is checked next, instead of the
  // destructor killing it.
  program.CloseInput();
  EXPECT_TRUE(ExitedWith(program.Wait(), 0));
}

}  // namespace
}  // namespace kvr::test
