// A scripted front-end, recording jobs and a sandbox (registry hives, home, program folder
// in a temporary folder) for driving the wizard model in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/MainSetup.h"
#include "app/UiHost.h"
#include "engine/SetupJobs.h"
#include "platform/Environment.h"
#include "platform/RegistryStore.h"
#include "platform/RegistryUnit.h"

namespace kvr::test {

namespace fs = std::filesystem;

// Answers message boxes and dialogs from queues, records what was shown, and runs queued
// user events when the model processes pending events.
class TScriptedUi final : public TUiHost {
 public:
  std::deque<TMsgResult> Answers;
  std::vector<TMessageBoxRequest> Shown;
  std::deque<std::optional<std::string>> Folders;
  std::vector<TFolderDialogRequest> FolderRequests;
  std::deque<std::optional<std::string>> Files;
  std::vector<TOpenDialogRequest> FileRequests;
  std::deque<std::function<void()>> Events;
  int ProcessCalls = 0;
  std::vector<bool> BusyCursor;

  TMsgResult MessageBox(const TMessageBoxRequest& request) override {
    Shown.push_back(request);
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected message box: " << request.Text;
      return request.Buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No;
    }
    TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ProcessMessages() override {
    ++ProcessCalls;
    // Only what was waiting at the call: an event queued by an event waits for the next.
    for (size_t waiting = Events.size(); waiting > 0 && !Events.empty(); --waiting) {
      auto event = std::move(Events.front());
      Events.pop_front();
      event();
    }
  }
  void WaitForEvents(std::chrono::milliseconds maxWait) override {
    ProcessMessages();
    std::this_thread::sleep_for(maxWait);
  }
  std::optional<std::string> SelectFolder(const TFolderDialogRequest& request) override {
    FolderRequests.push_back(request);
    if (Folders.empty()) return std::nullopt;
    auto f = Folders.front();
    Folders.pop_front();
    return f;
  }
  std::optional<std::string> OpenFile(const TOpenDialogRequest& request) override {
    FileRequests.push_back(request);
    if (Files.empty()) return std::nullopt;
    auto f = Files.front();
    Files.pop_front();
    return f;
  }
  void SetBusyCursor(bool busy) override { BusyCursor.push_back(busy); }
  void StateChanged() override {}

  std::string LastText() const { return Shown.empty() ? std::string() : Shown.back().Text; }
};

// Jobs that record how they were called and do what the test tells them.
class TRecordingJobs final : public TSetupJobs {
 public:
  std::vector<std::string> Calls;
  std::function<bool(TJobHost&)> PackageJob = [](TJobHost& h) {
    h.SetJobRunning(false);
    return true;
  };
  std::function<void(TJobHost&)> UninstallJob = [](TJobHost& h) {
    h.SetJobFinished(true);
    h.SetJobRunning(false);
  };
  std::vector<std::pair<std::string, std::string>> Copiers;

  bool RunPackageJob(TJobHost& host, const std::string& packageFile, bool isInstall) override {
    Calls.push_back("RunPackageJob " + packageFile + (isInstall ? " install" : " update"));
    return PackageJob(host);
  }
  void WriteUninstallRecord(TJobHost&) override { Calls.push_back("WriteUninstallRecord"); }
  void RunUninstallJob(TJobHost& host) override {
    Calls.push_back("RunUninstallJob");
    UninstallJob(host);
  }
  void ReadUninstallRecord(TJobHost& host, const std::string& path) override {
    Calls.push_back("ReadUninstallRecord " + path);
    UninstallJob(host);
  }
  bool StartCopier(const std::string& source, const std::string& target) override {
    Copiers.emplace_back(source, target);
    return true;
  }
};

class TMemoryPasswordStore final : public TPasswordStore {
 public:
  std::optional<std::string> Value;
  std::optional<std::string> Load() override { return Value; }
  bool Save(const std::string& password) override {
    Value = password.empty() ? std::nullopt : std::optional<std::string>(password);
    return true;
  }
};

// Registry hives, home folder and the program's folder inside a fresh temporary folder.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Root = fs::temp_directory_path() / ("kvr-app-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(Root);
    fs::create_directories(Root / "home");
    fs::create_directories(Root / "prog");
    fs::create_directories(Root / "run");
    MachineHive = (Root / "machine" / "registry.db").string();
    UserHive = (Root / "user" / "registry.db").string();
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("KVR_MACHINE_REGISTRY", MachineHive));
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("KVR_USER_REGISTRY", UserHive));
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("HOME", (Root / "home").string()));
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("XDG_RUNTIME_DIR", (Root / "run").string()));
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("KVR_UPDATE_URL", std::nullopt));
    Globals.ProgramFile = (Root / "prog" / "kvrsetup").string();
    HasMachineRights = false;
  }
  void TearDown() override {
    Form.reset();
    Overrides.clear();
    fs::remove_all(Root);
  }

  // The machine hive below a regular file: nobody can create it, so no machine rights.
  void TakeAwayMachineRights() {
    std::ofstream(Root / "blocker") << "x";
    MachineHive = (Root / "blocker" / "registry.db").string();
    Overrides.push_back(
        std::make_unique<TScopedEnvironmentOverride>("KVR_MACHINE_REGISTRY", MachineHive));
  }

  TfrmKVRSetup& Create() {
    TWizardContext context;
    context.Globals = &Globals;
    context.Ui = &Ui;
    context.Jobs = &Jobs;
    context.Passwords = &Passwords;
    if (FreeSpace) context.FreeDiskSpace = FreeSpace;
    Form = std::make_unique<TfrmKVRSetup>(context);
    return *Form;
  }

  static void WriteValues(TRegRoot root, const std::string& hive, const std::string& key,
                          const std::vector<std::pair<std::string, std::string>>& strings,
                          const std::vector<std::pair<std::string, int32_t>>& integers = {}) {
    TRegistry reg(root, hive, false);
    ASSERT_TRUE(reg.OpenKey(key, true));
    for (const auto& [name, value] : strings) ASSERT_TRUE(reg.WriteString(name, value));
    for (const auto& [name, value] : integers) ASSERT_TRUE(reg.WriteInteger(name, value));
  }
  static std::optional<std::string> ReadString(TRegRoot root, const std::string& hive,
                                               const std::string& key, const std::string& name) {
    TRegistry reg(root, hive, true);
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadString(name);
  }
  static std::optional<int32_t> ReadInteger(TRegRoot root, const std::string& hive,
                                            const std::string& key, const std::string& name) {
    TRegistry reg(root, hive, true);
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadInteger(name);
  }

  std::string ProgramFolder() const { return (Root / "prog").string() + "/"; }
  std::string DefaultFolder() const { return (Root / "home").string() + "/Orvek/ROVIvorevu/"; }

  fs::path Root;
  std::string MachineHive, UserHive;
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> Overrides;
  TSetupGlobals Globals;
  TScriptedUi Ui;
  TRecordingJobs Jobs;
  TMemoryPasswordStore Passwords;
  std::function<int64_t(const std::string&)> FreeSpace;
  std::unique_ptr<TfrmKVRSetup> Form;
};

inline const std::string kProductKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu";
inline const std::string kSettingsKey = "\\SOFTWARE\\ORVEK\\ROVIvorevu\\Setup";

}  // namespace kvr::test
