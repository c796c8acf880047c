/*
 * Starts the setup program. It chooses the text or window front-end, refuses to run beside a
 * running product, and hands over to a wizard that is already running. It then turns the first
 * command-line argument into a preset mode and runs the wizard form until it closes. The `front`
 * lambda creates the front-end on first use only, so a silent handover never builds one.
 */
#include "app/ProgramMain.h"

#include <cstdio>

#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"
#include "platform/Instance.h"
#include "platform/RegistryUnit.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

const char* const kParamError = "Ошибка в параметрах запуска программы !\r\n";

// The text after the first `count` characters (not bytes) of a UTF-8 text.
std::string DropCharacters(const std::string& text, size_t count) {
  // Each DecodeUtf8 call moves pos past one character. The loop stops at the text's end, so a
  // count beyond the length gives an empty result.
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) DecodeUtf8(text, pos);
  return text.substr(pos);
}

}  // namespace

TFrontEndKind ChooseFrontEnd(const std::optional<std::string>& uiVariable, bool displayAvailable,
                             bool guiBuilt) {
  // "text" forces the text front-end even with a display. "gui" asks for the window even without a
  // display. Any other value, or none, follows displayAvailable. The window is chosen only when
  // the build has it; for example: unset, display present, guiBuilt false gives Text.
  if (uiVariable && SameText(*uiVariable, "text")) return TFrontEndKind::Text;
  const bool wantGui = uiVariable && SameText(*uiVariable, "gui") ? true : displayAvailable;
  return wantGui && guiBuilt ? TFrontEndKind::Gui : TFrontEndKind::Text;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine result;
  if (args.size() < 2) return result;
  std::string argument;
  // Quotes are dropped wherever they appear: /update:"C:\Name of File.upd" becomes /update:C:\Name
  // of File.upd.
  for (char c : args[1])
    if (c != '"') argument += c;
  if (argument.empty()) return result;
  const std::string lower = AnsiLowerCase(argument);
  // The match is a substring test, so any argument containing /uninst sets uninstall mode. Only
  // the exact text (after lowering) lets the program run. For example, "/uninstall" gives
  // smUninstall with Run false.
  if (lower.find("/uninst") != std::string::npos) {
    result.SetupMode = smUninstall;
    if (lower != "/uninst") {
      result.Run = false;
      result.Message = std::string(kParamError) + "Указан параметр: " + argument + "\r\n" +
                       "Допустимое значение: /uninst";
    }
  } else if (lower.find("/update") != std::string::npos) {
    result.SetupMode = smUpdateFromFile;
    // Seven characters are the length of "/update"; what follows must be empty or start with ':'.
    // For example, "/update:/tmp/a.upd" leaves "/tmp/a.upd", which must exist as a file.
    std::string rest = DropCharacters(argument, 7);
    if (rest.empty()) return result;
    if (rest[0] == ':') {
      rest.erase(0, 1);
      if (FileExists(rest)) {
        result.UpdateFileName = rest;
      } else {
        result.Run = false;
        result.Message = std::string(kParamError) + "Файл: " + rest + " не существует !" + "\r\n" +
                         "\r\n" +
                         "Если имя файла содержит символ пробел его нужно указывать в двойных "
                         "кавычках:" +
                         "\r\n" + "Например: /update:\"C:\\Name of File.upd\"";
      }
    } else {
      result.Run = false;
      result.Message = std::string(kParamError) + "Указан параметр: " + argument + "\r\n" +
                       "Допустимые значения: /update или /update:имя_файла";
    }
  }
  return result;
}

int RunSetupProgram(const std::vector<std::string>& args, const std::string& programFile,
                    const TFrontEndFactories& frontEnds, TSetupJobs* jobs,
                    TPasswordStore* passwords) {
  const bool display = DisplayAvailable();
  const std::optional<std::string> uiVariable = FrontEndVariable();
  const TFrontEndKind kind = ChooseFrontEnd(uiVariable, display, static_cast<bool>(frontEnds.Gui));
  // A forced window that this build cannot show is reported on stderr, and the text front-end is
  // used.
  if (uiVariable && SameText(*uiVariable, "gui") && kind == TFrontEndKind::Text)
    std::fputs("kvrsetup: this build has no window front-end; using the text front-end\n", stderr);

  // The front-end is made only when something is to be shown: a second start stays silent.
  std::unique_ptr<TFrontEnd> frontEnd;
  auto front = [&]() -> TFrontEnd& {
    if (!frontEnd) frontEnd = kind == TFrontEndKind::Gui ? frontEnds.Gui() : frontEnds.Text();
    return *frontEnd;
  };

  // 1. The product must not be running; its object is only probed.
  if (auto product = TNamedObject::Create(ProductObjectName); product->AlreadyExists()) {
    // The probe object is released before the message is shown.
    product.reset();
    front().Host().MessageBox({kAttention,
                               "Программа не может быть выполнена\r\nпри запущенном приложении "
                               "\"KVR~Reports\".\r\nСначала завершите работу приложения "
                               "\"KVR~Reports\".",
                               TMsgIcon::Error, TMsgButtons::Ok, false});
    return 1;
  }

  // 2. One wizard at a time: a second start brings the first forward and ends silently.
  std::unique_ptr<TNamedObject> setupObject = TNamedObject::Create(SetupObjectName);
  if (setupObject->AlreadyExists()) {
    SendActivation();
    return 0;
  }

  // 3.-5.
  HasMachineRights = CanWriteMachineSettings();
  TSetupGlobals globals;
  globals.ProgramFile = programFile;

  // 6. The command line.
  const TCommandLine commandLine = ParseCommandLine(args);
  // The mode and file name go into the globals even when the start is refused; a refused start
  // shows Message and exits with 1.
  globals.SetupMode = commandLine.SetupMode;
  globals.UpdateFileName = commandLine.UpdateFileName;
  if (!commandLine.Run) {
    front().Host().MessageBox(
        {kApplicationTitle, commandLine.Message, TMsgIcon::None, TMsgButtons::Ok, false});
    return 1;
  }

  // 7. The wizard, until its window closes.
  std::unique_ptr<TSetupJobs> ownJobs;
  // Jobs and the password store are used as given. Only when none is given is a default made; it
  // is owned by a local declared before the form, so it outlives the form.
  if (!jobs) {
    ownJobs = CreateSetupJobs();
    jobs = ownJobs.get();
  }
  std::unique_ptr<TPasswordStore> ownPasswords;
  if (!passwords) {
    ownPasswords = std::make_unique<TSecretToolStore>();
    passwords = ownPasswords.get();
  }
  std::unique_ptr<TActivationListener> activation = TActivationListener::Listen();
  TFrontEnd& ui = front();
  {
    TWizardContext context;
    context.Globals = &globals;
    context.Ui = &ui.Host();
    context.Jobs = jobs;
    context.Passwords = passwords;
    // The form lives in its own block, so it is destroyed before the defaults it points to.
    TfrmKVRSetup form(context);
    ui.Run(form, activation.get());
    // If Run returns while the form is still open, RequestClose closes it; with a job still
    // flagged as running, this raises the cancel question first.
    if (!form.Closed()) form.RequestClose();
  }
  // 8. The "KVRSETUP" object goes with the process.
  return 0;
}

}  // namespace kvr
