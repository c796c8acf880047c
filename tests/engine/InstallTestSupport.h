// What the install, setup-script and uninstall tests share: a sandbox
// (registry hives, home, menu and desktop folders, program and data folders in a fresh
// temporary folder) and a small builder of install containers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packages/Compress.h"
#include "packages/ZNPPack.h"
#include "platform/Environment.h"
#include "platform/RegistryStore.h"
#include "platform/RegistryUnit.h"
#include "support/RecordingJobHost.h"

namespace kvr::test {

namespace fs = std::filesystem;

// One package of a test container.
struct TTestPackage {
  int32_t Type = 0;
  std::string Name;
  std::string Content;
  bool Compressed = false;   // marks the bytes as a compressed stream (garbage makes damage)
  std::string Version = {};  // the record's version and build texts (types 8 and 10)
  std::string Build = {};
};

// A compressed stream whose checksum does not match its content: the codec refuses it.
inline std::string DamagedStream(const std::string& content) {
  TCodecHeader header;
  header.MethodId = "RLE";
  header.ExpandedSize = static_cast<int32_t>(content.size());
  header.Checksum = CompressChecksum(content.data(), content.size()) + 1;
  const auto bytes = MakeCompressHeader(header);
  return std::string(bytes.begin(), bytes.end()) + content;
}

inline void WriteContainer(const std::string& path, const std::vector<TTestPackage>& list) {
  std::vector<std::unique_ptr<TZNPPackage>> owned;
  std::vector<TZNPPackage*> order;
  for (const TTestPackage& t : list) {
    auto p = std::make_unique<TZNPPackage>();
    p->SetPackageType(t.Type);
    p->SetName(t.Name);
    auto data = std::make_unique<TMemoryStream>();
    data->Write(t.Content.data(), static_cast<int32_t>(t.Content.size()));
    p->SetData(std::move(data));
    p->SetCompressed(t.Compressed);
    p->SetVersion(t.Version);
    p->SetBuild(t.Build);
    order.push_back(p.get());
    owned.push_back(std::move(p));
  }
  SaveContainer(path, order);
}

inline std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file and folder below `root`, as paths relative to it, sorted.
inline std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> all;
  if (!fs::exists(root)) return all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    all.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(all.begin(), all.end());
  return all;
}

// A sandbox: hives, home, XDG folders and a program folder in a fresh temporary folder.
// The machine hive lies below a regular file unless a test asks for machine rights.
class InstallSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Root = fs::temp_directory_path() / ("kvr-inst-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(Root);
    for (const char* d : {"home/Desktop", "config", "data", "share", "run", "tmp"})
      fs::create_directories(Root / d);
    ::chmod((Root / "run").c_str(), 0700);
    ::chmod((Root / "tmp").c_str(), 0700);
    WriteFileText(Root / "blocker", "x");
    UserHive = (Root / "config" / "orvek" / "registry.db").string();
    SetMachineRights(false);
    Env("KVR_USER_REGISTRY", UserHive);
    Env("HOME", (Root / "home").string());
    Env("XDG_CONFIG_HOME", (Root / "config").string());
    Env("XDG_DATA_HOME", (Root / "data").string());
    Env("XDG_DATA_DIRS", (Root / "share").string());
    Env("XDG_RUNTIME_DIR", (Root / "run").string());
    Env("TMPDIR", (Root / "tmp").string());
    Host.GlobalValues.SetupMode = smInstall;
    Host.GlobalValues.ProgramFile = (Root / "setup" / "kvrsetup").string();
    Host.App = (Root / "home" / "Orvek" / "ROVIvorevu").string();  // as typed: no '/'
    Host.User = (Root / "home" / "Orvek" / "ROVIvorevu").string() + "/";
    Host.Links = false;
    Host.OnWait = [this] { Host.Asking = false; };  // the question is answered at once
    HasMachineRights = false;
  }
  void TearDown() override {
    Overrides.clear();
    fs::remove_all(Root);
  }

  void Env(const std::string& name, std::optional<std::string> value) {
    Overrides.push_back(std::make_unique<TScopedEnvironmentOverride>(name, std::move(value)));
  }
  void SetMachineRights(bool on) {
    MachineHive = on ? (Root / "machine" / "registry.db").string()
                     : (Root / "blocker" / "registry.db").string();
    Env("KVR_MACHINE_REGISTRY", MachineHive);
  }
  std::string AppFolder() const { return Host.App + "/"; }
  std::string DataFolder() const { return Host.DataDir(); }
  std::string UserMenu() const { return (Root / "data" / "applications").string() + "/"; }
  std::string MachineMenu() const { return (Root / "share" / "applications").string() + "/"; }
  std::string Desktop() const { return (Root / "home" / "Desktop").string() + "/"; }
  std::string Container() const { return (Root / "setup" / "rovivorevu.inst").string(); }
  void PutContainer(const std::vector<TTestPackage>& list) {
    fs::create_directories(Root / "setup");
    WriteContainer(Container(), list);
  }

  std::optional<std::string> ReadRegString(TRegRoot root, const std::string& key,
                                           const std::string& name) const {
    TRegistry reg(root, root == HKEY_LOCAL_MACHINE ? MachineHive : UserHive, true);
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadString(name);
  }

  fs::path Root;
  std::string MachineHive, UserHive;
  std::vector<std::unique_ptr<TScopedEnvironmentOverride>> Overrides;
  TRecordingJobHost Host;
};

inline const std::string kSeparator(47, '-');

}  // namespace kvr::test
