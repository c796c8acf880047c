// The program entry: command line, front-end choice, the two named objects.
#include "app/ProgramMain.h"

#include "WizardFixture.h"
#include "platform/Instance.h"

namespace kvr::test {
namespace {

// Each case runs one argument list through ParseCommandLine and checks the mode, the update file,
// whether the program goes on, and the message. Only the first argument after the program name
// decides: the "/silent /uninst" and "/update /uninstall" rows show that the second one is never
// read. The temporary file has a blank in its name, so the quoted and unquoted "/update:" forms
// are both checked against a file that exists.
TEST(ParseCommandLine, FirstArgumentDecides) {
  const std::string existing = (fs::temp_directory_path() / "kvr-cmdline Test.upd").string();
  std::ofstream(existing) << "x";
  // Every refusal message starts with this line. The rest of it repeats the argument as given and
  // names the forms that are accepted.
  const std::string param = "Ошибка в параметрах запуска программы !\r\n";
  // Each row holds the arguments as argv would hold them, then the expected mode, update file, run
  // flag and message.
  const struct {
    std::vector<std::string> args;
    uint8_t mode;
    std::string file;
    bool run;
    std::string message;
  } cases[] = {
      {{"kvrsetup"}, smNothing, "", true, ""},
      {{"kvrsetup", "/uninst"}, smUninstall, "", true, ""},
      {{"kvrsetup", "/UNINST"}, smUninstall, "", true, ""},
      {{"kvrsetup", "/uninstall"},
       smUninstall,
       "",
       false,
       param + "Указан параметр: /uninstall\r\nДопустимое значение: /uninst"},
      {{"kvrsetup", "/uninst/update"},
       smUninstall,
       "",
       false,
       param + "Указан параметр: /uninst/update\r\nДопустимое значение: /uninst"},
      {{"kvrsetup", "/update"}, smUpdateFromFile, "", true, ""},
      {{"kvrsetup", "/update:"},
       smUpdateFromFile,
       "",
       false,
       param + "Файл:  не существует !\r\n\r\nЕсли имя файла содержит символ пробел его нужно "
               "указывать в двойных кавычках:\r\nНапример: /update:\"C:\\Name of File.upd\""},
      {{"kvrsetup", "/Update:" + existing}, smUpdateFromFile, existing, true, ""},
      // Quotes only group blanks; they are not part of the name.
      {{"kvrsetup", "/update:\"" + existing + "\""}, smUpdateFromFile, existing, true, ""},
      {{"kvrsetup", "/update:/no/such.upd"},
       smUpdateFromFile,
       "",
       false,
       param + "Файл: /no/such.upd не существует !\r\n\r\nЕсли имя файла содержит символ пробел "
               "его нужно указывать в двойных кавычках:\r\nНапример: /update:\"C:\\Name of "
               "File.upd\""},
      {{"kvrsetup", "/updatex"},
       smUpdateFromFile,
       "",
       false,
       param + "Указан параметр: /updatex\r\nДопустимые значения: /update или /update:имя_файла"},
      {{"kvrsetup", "-x"}, smNothing, "", true, ""},
      {{"kvrsetup", "/silent", "/uninst"}, smNothing, "", true, ""},  // never the second
      {{"kvrsetup", "/update", "/uninstall"}, smUpdateFromFile, "", true, ""},
  };
  for (const auto& c : cases) {
    const TCommandLine r = ParseCommandLine(c.args);
    // A failing expectation is labelled with the first argument, or with "(none)" when only the
    // program name was passed.
    const std::string where = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(r.SetupMode, c.mode) << where;
    EXPECT_EQ(r.UpdateFileName, c.file) << where;
    EXPECT_EQ(r.Run, c.run) << where;
    EXPECT_EQ(r.Message, c.message) << where;
  }
  // The file is removed only after the loop, because several rows need it to exist.
  fs::remove(existing);
}

// The "/update" form is recognised wherever the switch stands in the argument, but its value is
// read from the eighth character on. An argument with a prefix in front of the switch therefore
// ends up refused, and the message quotes its whole text.
TEST(ParseCommandLine, UpdateLosesItsFirstSevenCharactersWhereverTheSwitchStands) {
  // "x/update" holds the switch, but the first seven characters are "x/updat".
  const TCommandLine r = ParseCommandLine({"kvrsetup", "x/update"});
  EXPECT_FALSE(r.Run);
  EXPECT_NE(r.Message.find("Указан параметр: x/update"), std::string::npos);
  // Characters, not bytes: a Cyrillic letter counts as one.
  const TCommandLine cyr = ParseCommandLine({"kvrsetup", "Ж/update:"});
  EXPECT_FALSE(cyr.Run);
  EXPECT_NE(cyr.Message.find("Указан параметр: Ж/update:"), std::string::npos);
}

// Any casing of "text" forces the text front-end. "gui" chooses the graphical one even without a
// display, but only when graphical support exists. Any other value, or no variable at all, leaves
// the choice to the display, and without graphical support the choice is always text.
TEST(ChooseFrontEnd, VariableForcesOtherwiseTheDisplayDecides) {
  using K = TFrontEndKind;
  // Each row holds the variable's value, whether a display is reachable, whether graphical support
  // exists, and the kind expected.
  const struct {
    std::optional<std::string> variable;
    bool display, gui;
    K expected;
  } cases[] = {
      {std::nullopt, true, true, K::Gui},   {std::nullopt, false, true, K::Text},
      {std::nullopt, true, false, K::Text}, {"text", true, true, K::Text},
      {"TEXT", true, true, K::Text},        {"gui", false, true, K::Gui},
      {"gui", false, false, K::Text},       {"other", true, true, K::Gui},
  };
  // The three streamed values name the row that failed.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseFrontEnd(c.variable, c.display, c.gui), c.expected)
        << c.variable.value_or("-") << c.display << c.gui;
}

// A front-end over a host that the test owns, so that what it showed outlives it.
class TScriptedFrontEnd final : public TFrontEnd {
 public:
  // All three members are references, so the host, the script and the listening flag must outlive
  // the front-end. The fixture owns all three.
  TScriptedFrontEnd(TScriptedUi& ui, std::function<void(TfrmKVRSetup&)> script, bool& listening)
      : FUi(ui), FScript(std::move(script)), FListening(listening) {}
  // Message boxes shown through this host are recorded in the fixture's Ui, where the test reads
  // them after the run has returned.
  TUiHost& Host() override { return FUi; }
  // Run records whether the program passed an activation listener. It then plays the script
  // against the form in place of an event loop, and returns when the script does.
  void Run(TfrmKVRSetup& form, TActivationListener* activation) override {
    FListening = activation != nullptr;
    FScript(form);
  }

 private:
  TScriptedUi& FUi;
  std::function<void(TfrmKVRSetup&)> FScript;
  bool& FListening;
};

// RunSetupProgram runs in the sandbox with the text front-end forced, through a factory that
// counts how many front-ends it made.
class ProgramMainTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    // Forcing "text" makes the Text factory below the one used, whatever display the test machine
    // has.
    Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>("KVRSETUP_UI", "text"));
    // Each call adds one to Made, so a run that ends before any wizard is shown leaves Made at
    // zero.
    FrontEnds.Text = [this]() -> std::unique_ptr<TFrontEnd> {
      ++Made;
      return std::make_unique<TScriptedFrontEnd>(Ui, Script, Listening);
    };
  }
  // The program file is put in front as argv[0], so tests pass only their own arguments. Jobs and
  // passwords go to the fixture's recording objects.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), Globals.ProgramFile);
    return RunSetupProgram(args, Globals.ProgramFile, FrontEnds, &Jobs, &Passwords);
  }
  TFrontEndFactories FrontEnds;
  bool Ran = false;
  bool Listening = false;
  // By default the script marks that the wizard ran and then cancels at once, which closes the
  // window on the welcome page.
  std::function<void(TfrmKVRSetup&)> Script = [this](TfrmKVRSetup& f) {
    Ran = true;
    f.CancelButtonClick();
  };
  int Made = 0;
};

TEST_F(ProgramMainTest, PlainStartRunsTheWizardUntilItCloses) {
  int mode = -1;
  TPage page = TPage::None;
  Script = [&](TfrmKVRSetup& f) {
    f.NextButtonClick();
    mode = f.Globals().SetupMode;
    page = f.ActivePage;
    f.CancelButtonClick();
  };
  // A run that reached the wizard and closed it exits with 0.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Made, 1);
  // A plain start listens for activation, so that a later start can bring this one forward.
  EXPECT_TRUE(Listening);
  EXPECT_TRUE(Ui.Shown.empty());
  EXPECT_EQ(mode, smInstall);
  // With no stored task, one Next from the welcome page selects install and shows the task page.
  EXPECT_EQ(page, TPage::Sheet2);
  // The machine hive is writable here, so the settings went to the machine on closing.
  EXPECT_TRUE(HasMachineRights);
  EXPECT_EQ(ReadInteger(HKEY_LOCAL_MACHINE, MachineHive, kSettingsKey, "SetupType"), smInstall);
}

// When the machine hive is not writable, SetupType is saved under the current user instead.
TEST_F(ProgramMainTest, WithoutMachineRightsSettingsGoToTheUser) {
  TakeAwayMachineRights();
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(HasMachineRights);
  EXPECT_EQ(ReadInteger(HKEY_CURRENT_USER, UserHive, kSettingsKey, "SetupType"), smInstall);
}

// The argument is matched without regard to case: "/UNINST" selects uninstall, and the task page
// shows that task checked.
TEST_F(ProgramMainTest, UninstallArgumentStartsWithTheUninstallTask) {
  bool uninstallChecked = false;
  Script = [&](TfrmKVRSetup& f) {
    f.NextButtonClick();
    uninstallChecked = f.RadioUninstall.Checked;
    f.CancelButtonClick();
  };
  EXPECT_EQ(Run({"/UNINST"}), 0);
  EXPECT_TRUE(uninstallChecked);
}

// A refused argument ends with exit code 1 before any front-end runs. Its box has no icon and is
// not owned by the wizard, and the one Ok answer closes it.
TEST_F(ProgramMainTest, RefusedArgumentShowsItsMessageAndEnds) {
  Ui.Answers = {TMsgResult::Ok};
  EXPECT_EQ(Run({"/update-now"}), 1);
  EXPECT_FALSE(Ran);
  ASSERT_EQ(Ui.Shown.size(), 1u);
  EXPECT_EQ(Ui.Shown[0].Caption, "Установка/Обновление/Удаление : «KVR~Reports»");
  EXPECT_EQ(Ui.Shown[0].Icon, TMsgIcon::None);
  EXPECT_EQ(Ui.Shown[0].Buttons, TMsgButtons::Ok);
  EXPECT_FALSE(Ui.Shown[0].OwnedByWizard);
  EXPECT_EQ(Ui.Shown[0].Text,
            "Ошибка в параметрах запуска программы !\r\nУказан параметр: /update-now\r\n"
            "Допустимые значения: /update или /update:имя_файла");
}

// While the product's named object is held, the start shows an error box and exits with 1.
TEST_F(ProgramMainTest, ProductRunningShowsTheMessageAndEnds) {
  auto product = TNamedObject::Create(ProductObjectName);
  ASSERT_TRUE(product->Held());
  Ui.Answers = {TMsgResult::Ok};
  EXPECT_EQ(Run({}), 1);
  EXPECT_FALSE(Ran);
  ASSERT_EQ(Ui.Shown.size(), 1u);
  EXPECT_EQ(Ui.Shown[0].Caption, "Внимание");
  EXPECT_EQ(Ui.Shown[0].Icon, TMsgIcon::Error);
  EXPECT_EQ(Ui.Shown[0].Text,
            "Программа не может быть выполнена\r\nпри запущенном приложении \"KVR~Reports\".\r\n"
            "Сначала завершите работу приложения \"KVR~Reports\".");
  // The probe did not take the product's object: the product keeps it.
  EXPECT_TRUE(product->Held());
}

// The first copy is played by a held setup object plus an activation listener. The second start
// exits with 0, makes no front-end, and signals that listener.
TEST_F(ProgramMainTest, SecondStartBringsTheFirstForwardAndEndsSilently) {
  auto first = TNamedObject::Create(SetupObjectName);
  ASSERT_TRUE(first->Held());
  auto listener = TActivationListener::Listen();
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(Run({"/uninst"}), 0);
  EXPECT_EQ(Made, 0);  // nothing was shown, not even a front-end made
  EXPECT_FALSE(Ran);
  EXPECT_TRUE(listener->WaitForActivation(2000));
}

// The setup object is released when the wizard closes, so a second run in the same process is not
// taken for a second copy.
TEST_F(ProgramMainTest, AfterTheWizardEndsTheNextStartMayRun) {
  EXPECT_EQ(Run({}), 0);
  Ran = false;
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(Ran);
}

}  // namespace
}  // namespace kvr::test
