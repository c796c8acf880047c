// The wizard hands its pending replacements, and in the uninstall task its own file, to
// the real copier when it is destroyed.
#include "app/ProgramMain.h"
#include "app/WizardFixture.h"
#include "copier/CopierTestSupport.h"

namespace kvr::test {
namespace {

// The jobs of this build for the copier; the other jobs just succeed.
class TCopierJobs final : public TSetupJobs {
 public:
  bool RunPackageJob(TJobHost& host, const std::string&, bool) override {
    host.SetJobRunning(false);
    return true;
  }
  void WriteUninstallRecord(TJobHost&) override {}
  void RunUninstallJob(TJobHost& host) override {
    host.SetJobFinished(true);
    host.SetJobRunning(false);
  }
  void ReadUninstallRecord(TJobHost& host, const std::string&) override { RunUninstallJob(host); }
  bool StartCopier(const std::string& source, const std::string& target) override {
    return FBuild->StartCopier(source, target);
  }

 private:
  std::unique_ptr<TSetupJobs> FBuild = CreateSetupJobs();
};

class HandOverTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    Temp = Root / "tmp";
    fs::create_directories(Temp);
    Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>("TMPDIR", Temp.string()));
  }

  TfrmKVRSetup& CreateWithCopier() {
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &Ui;
    context.Jobs = &CopierJobs;
    context.Passwords = &Passwords;
    Form = std::make_unique<TfrmKVRSetup>(context);
    return *Form;
  }

  // The entries of the temporary folder that are copiers.
  std::vector<std::string> Copiers() const {
    std::vector<std::string> names;
    for (const std::string& name : Entries(Temp))
      if (name.rfind("scopy", 0) == 0) names.push_back(name);
    return names;
  }

  fs::path Temp;
  TCopierJobs CopierJobs;
};

TEST_F(HandOverTest, ARunningProgramIsReplacedAfterItEndsAndTheWizardIsDestroyed) {
  const fs::path folder = Root / "prog «Отчёт» \"q\" $(x)";
  fs::create_directories(folder);
  const fs::path target = folder / kAwkwardName;
  const fs::path source = Temp / "отчёт «kvr» \"q\" 'a' $(touch pwned); b* `x`";
  CopyProgram(kRunningProgram, target, 0755);
  CopyProgram(kNewProgram, source, 0644);
  const ino_t oldInode = InodeOf(target);
  TChild program(target.string(), {}, true);
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(target); }));

  // Lines the copier must not act on.
  const fs::path alone = Root / "no separator";
  const fs::path keptTarget = Root / "kept target";
  const fs::path orphan = Temp / "orphan";
  const fs::path otherTag = Root / "other tag";
  for (const fs::path& p : {alone, keptTarget, orphan, otherTag}) WriteText(p, "unchanged");

  TfrmKVRSetup& f = CreateWithCopier();
  f.AddPendingReplacement(alone.string(), 0);  // no "@@": not a replacement, not a removal
  f.AddPendingReplacement(keptTarget.string() + "@@" + (Temp / "gone").string(), 0);
  f.AddPendingReplacement((Root / "no target").string() + "@@" + orphan.string(), 0);
  f.AddPendingReplacement(target.string() + "@@" + source.string(), 0);
  f.AddPendingReplacement(otherTag.string(), 2);
  Form.reset();

  // One copier, started for the one good line; it waits for the program.
  EXPECT_EQ(Copiers(), std::vector<std::string>{"scopy"});
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(InodeOf(target), oldInode);
  EXPECT_TRUE(fs::exists(source));

  program.CloseInput();
  EXPECT_TRUE(ExitedWith(program.Wait(), 0));  // it ended on its own, undisturbed
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(source); }));
  EXPECT_TRUE(SameContent(target, kNewProgram));
  EXPECT_EQ(ModeOf(target), 0755u);
  TChild newProgram(target.string(), {}, false);
  EXPECT_TRUE(ExitedWith(newProgram.Wait(), 0));
  EXPECT_EQ(Entries(folder), std::vector<std::string>{kAwkwardName});

  for (const fs::path& p : {alone, keptTarget, orphan, otherTag})
    EXPECT_EQ(ReadText(p), "unchanged");
  EXPECT_FALSE(fs::exists(Root / "no target"));
  EXPECT_FALSE(fs::exists(Root / "pwned"));
  EXPECT_FALSE(fs::exists(Temp / "pwned"));
}

TEST_F(HandOverTest, AnUninstallRunLeavesNoWizardBehind) {
  // A running program stands in for the wizard's own file.
  const fs::path wizard = Globals.ProgramFile;
  CopyProgram(kRunningProgram, wizard, 0755);
  TChild running(wizard.string(), {}, true);
  ASSERT_TRUE(WaitUntil([&] { return GivesTextBusy(wizard); }));

  Globals.SetupMode = smUninstall;
  TfrmKVRSetup& f = CreateWithCopier();
  f.NextButtonClick();  // task page, uninstall checked
  f.NextButtonClick();  // confirmation
  f.NextButtonClick();  // the uninstall job
  f.NextButtonClick();  // finish page
  ASSERT_EQ(f.ActivePage, TPage::Sheet8);
  f.CancelButtonClick();
  ASSERT_TRUE(f.Closed());
  Form.reset();

  EXPECT_EQ(Copiers(), std::vector<std::string>{"scopy"});
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(fs::exists(wizard));  // not while it runs
  running.CloseInput();
  EXPECT_TRUE(ExitedWith(running.Wait(), 0));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(wizard); }));
}

TEST_F(HandOverTest, AnUninstallTaskClosedBeforeTheJobKeepsTheWizard) {
  const fs::path wizard = Globals.ProgramFile;
  CopyProgram(kRunningProgram, wizard, 0755);
  Globals.SetupMode = smUninstall;
  TfrmKVRSetup& f = CreateWithCopier();
  f.NextButtonClick();  // task page
  f.CancelButtonClick();
  ASSERT_TRUE(f.Closed());
  Form.reset();
  EXPECT_TRUE(Copiers().empty());
  EXPECT_TRUE(fs::exists(wizard));
}

// The program entry destroys the wizard however its front-end ends: with the window
// closed by the user, or with the front-end returning while the window is still open
// (the text front-end at the end of its input).
TEST_F(HandOverTest, TheProgramEntryHandsOverOnEveryWayOut) {
  Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>("KVRSETUP_UI", "text"));
  const struct {
    const char* what;
    bool closeWindow;
  } cases[] = {{"window closed", true}, {"front-end ended, window open", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = Root / "prog" / "file in use";
    const fs::path source = Temp / "file in use";
    WriteText(target, "old", 0700);
    WriteText(source, "new");
    class TFrontEndStandIn final : public TFrontEnd {
     public:
      TFrontEndStandIn(TUiHost& ui, std::string line, bool close)
          : FUi(ui), FLine(std::move(line)), FClose(close) {}
      TUiHost& Host() override { return FUi; }
      void Run(TfrmKVRSetup& form, TActivationListener*) override {
        form.AddPendingReplacement(FLine, 0);
        if (FClose) form.CancelButtonClick();
      }

     private:
      TUiHost& FUi;
      std::string FLine;
      bool FClose;
    };
    TFrontEndFactories frontEnds;
    frontEnds.Text = [&]() -> std::unique_ptr<TFrontEnd> {
      return std::make_unique<TFrontEndStandIn>(Ui, target.string() + "@@" + source.string(),
                                                c.closeWindow);
    };
    EXPECT_EQ(
        RunSetupProgram({Globals.ProgramFile}, Globals.ProgramFile, frontEnds, nullptr, &Passwords),
        0);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(source); }));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ModeOf(target), 0700u);
  }
}

}  // namespace
}  // namespace kvr::test
