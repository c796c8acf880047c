// The wizard hands its pending replacements, and in the uninstall task its own file, to
// the real copier when it is destroyed.
#include "app/ProgramMain.h"
#include "app/WizardFixture.h"
#include "copier/CopierTestSupport.h"
#include "tui/TextFrontEnd.h"
#ifdef KVR_TEST_HAVE_GUI
#include "copier/QtFrontEndSupport.h"
#endif

namespace kvr::test {
namespace {

// The jobs of this build for the copier; the other jobs just succeed.
class TCopierJobs final : public TSetupJobs {
 public:
  TJobOutcome RunPackageJob(TJobHost&, const std::string&, bool) override {
    return TJobOutcome::Finished;
  }
  void WriteUninstallRecord(TJobHost&) override {}
  TJobOutcome RunUninstallJob(TJobHost&) override { return TJobOutcome::Finished; }
  TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string&) override {
    return RunUninstallJob(host);
  }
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

// A front-end that gives the wizard a pending replacement, as a job would, and then lets
// the front-end it wraps run the wizard.
class TPendingFrontEnd final : public TFrontEnd {
 public:
  TPendingFrontEnd(std::unique_ptr<TFrontEnd> inner, std::string line,
                   std::function<void()> beforeRun = {})
      : FInner(std::move(inner)), FLine(std::move(line)), FBeforeRun(std::move(beforeRun)) {}
  TUiHost& Host() override { return FInner->Host(); }
  void Run(TfrmKVRSetup& form, TActivationListener* activation) override {
    form.AddPendingReplacement(FLine, 0);
    if (FBeforeRun) FBeforeRun();
    FInner->Run(form, activation);
  }

 private:
  std::unique_ptr<TFrontEnd> FInner;
  std::string FLine;
  std::function<void()> FBeforeRun;
};

// A front-end that closes the window at once, or returns with the window still open.
class TClosingFrontEnd final : public TFrontEnd {
 public:
  TClosingFrontEnd(TUiHost& ui, bool close) : FUi(ui), FClose(close) {}
  TUiHost& Host() override { return FUi; }
  void Run(TfrmKVRSetup& form, TActivationListener*) override {
    if (FClose) form.CancelButtonClick();
  }

 private:
  TUiHost& FUi;
  bool FClose;
};

// The program entry destroys the wizard however its front-end ends, and the copier does
// its work then: the window closed by the user, the text front-end at the end of its
// input, a front-end that returns with the window still open.
TEST_F(HandOverTest, TheProgramEntryHandsOverOnEveryWayOut) {
  int pipeFds[2] = {-1, -1};
  std::ostringstream textOut;
  const struct {
    const char* what;
    const char* ui;
    std::function<std::unique_ptr<TFrontEnd>()> make;
    std::function<void()> beforeRun;
  } cases[] = {
      {"window closed", "text", [&] { return std::make_unique<TClosingFrontEnd>(Ui, true); }, {}},
      {"front-end ended, window open",
       "text",
       [&] { return std::make_unique<TClosingFrontEnd>(Ui, false); },
       {}},
      {"text front-end, end of input",
       "text",
       [&]() -> std::unique_ptr<TFrontEnd> {
         EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
         ::close(pipeFds[1]);  // nothing typed: the input ends at once
         return std::make_unique<TTextFrontEnd>(pipeFds[0], textOut);
       },
       {}},
#ifdef KVR_TEST_HAVE_GUI
      {"Qt window closed", "gui", [] { return MakeQtFrontEnd(); }, [] { CloseWindowsSoon(); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScopedEnvironmentOverride ui("KVRSETUP_UI", c.ui);
    const fs::path target = Root / "prog" / kAwkwardName;
    const fs::path source = Temp / kAwkwardName;
    WriteText(target, "old", 0700);
    WriteText(source, "new");
    TFrontEndFactories frontEnds;
    const auto factory = [&]() -> std::unique_ptr<TFrontEnd> {
      return std::make_unique<TPendingFrontEnd>(c.make(), target.string() + "@@" + source.string(),
                                                c.beforeRun);
    };
    frontEnds.Text = factory;
    if (std::string(c.ui) == "gui") frontEnds.Gui = factory;
    EXPECT_EQ(
        RunSetupProgram({Globals.ProgramFile}, Globals.ProgramFile, frontEnds, nullptr, &Passwords),
        0);
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    pipeFds[0] = -1;
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(source); }));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ModeOf(target), 0700u);
  }
}

}  // namespace
}  // namespace kvr::test
