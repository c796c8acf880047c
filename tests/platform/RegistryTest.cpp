// The registry store and helpers on real hive files in a temporary folder.
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <thread>

#include "PlatformTestSupport.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"

namespace kvr {
namespace {

using test::TSandboxEnvironment;
using test::TTempDir;

// The sandbox points both hive variables into the temporary folder, so the machine and user hives
// are the two files named below.
class RegistryTest : public ::testing::Test {
 protected:
  TTempDir FDir;
  TSandboxEnvironment FEnv{FDir.Path()};
  std::string MachineHive() const { return FDir / "machine/registry.db"; }
  std::string UserHive() const { return FDir / "user/registry.db"; }
};

// Value names and key path parts match without regard to case, Cyrillic included; the first
// spelling written is the one kept.
TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\ORVEK\\ROVIvorevu", true));
    ASSERT_TRUE(reg.WriteString("KVRRoot", "/opt/Orvek/ROVIvorevu/"));
    ASSERT_TRUE(reg.WriteString("Путь", "первый"));
    // Another spelling of the same names replaces the values, not the names.
    ASSERT_TRUE(reg.WriteString("KVRROOT", "/srv/kvr/"));
    ASSERT_TRUE(reg.WriteString("ПУТЬ", "второй"));
  }
  // The true second argument makes the object read-only. The writer's scope has already closed, so
  // its writes are in the hive.
  TRegistry reader(HKEY_CURRENT_USER, true);
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\software\\Orvek\\rovivorevu"));
  EXPECT_EQ(reader.ReadString("kvrroot"), "/srv/kvr/");
  EXPECT_EQ(reader.ReadString("путь"), "второй");
  // The names come back in their first spelling, "KVRRoot" and "Путь", not the later upper-case
  // ones.
  EXPECT_EQ(reader.GetValueNames(), (std::vector<std::string>{"KVRRoot", "Путь"}));
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\SOFTWARE"));
  // Only direct subkeys are listed, spelled as at creation.
  EXPECT_EQ(reader.GetKeyNames(), (std::vector<std::string>{"ORVEK"}));
  // A key of another name is not the same key.
  EXPECT_FALSE(reader.KeyExists("\\SOFTWARE\\ORVEK\\ROVIvorevu2"));
}

// OpenSharedRegKey opens the key the Reg* helpers work on. Typed reads do not convert between
// types, so a value of another type gives the default.
TEST_F(RegistryTest, TypedReadsGiveTheDefaultForMissingOrOtherTypedValues) {
  auto reg = OpenSharedRegKey("\\Software\\Orvek\\Setup", HKEY_CURRENT_USER);
  ASSERT_NE(reg, nullptr);
  ASSERT_TRUE(reg->WriteString("Text", "12"));
  ASSERT_TRUE(reg->WriteInteger("Number", -7));
  ASSERT_TRUE(reg->WriteInteger("Five", 5));
  ASSERT_TRUE(reg->WriteInteger("Zero", 0));
  ASSERT_TRUE(reg->WriteExpandString("Expand", "%HOME%/x"));

  EXPECT_EQ(RegReadString("Text", "d"), "12");
  EXPECT_EQ(RegReadString("Number", "d"), "d");  // an integer is not a string
  EXPECT_EQ(RegReadString("Missing", "d"), "d");
  EXPECT_EQ(RegReadString("Expand", "d"), "%HOME%/x");  // read as it is
  EXPECT_EQ(RegReadInteger("Number", 1), -7);
  EXPECT_EQ(RegReadInteger("Text", 1), 1);  // a numeric text is still a text
  EXPECT_EQ(RegReadInteger("Missing", 3), 3);
  EXPECT_TRUE(RegReadBool("Five", false));  // any non-zero reads as true
  EXPECT_FALSE(RegReadBool("Zero", true));
  // "Text" holds a string, so the default true comes back here rather than a reading of "12".
  EXPECT_TRUE(RegReadBool("Text", true));
  EXPECT_EQ(reg->GetDataType("Expand"), TRegDataType::rdExpandString);

  // The helpers write through the shared key, and reads find the values again under any spelling
  // of their names.
  RegWriteBool("Flag", true);
  RegWriteInteger("SetupType", 3);
  RegWriteString("UpdateFile", "/home/u/x.upd");
  EXPECT_TRUE(RegReadBool("flag", false));
  EXPECT_EQ(RegReadInteger("SETUPTYPE", 1), 3);
  EXPECT_EQ(RegReadString("updatefile", ""), "/home/u/x.upd");

  // Once the shared key is closed, reads give their defaults and writes are dropped. A fresh
  // read-only open shows 3, the value from before the close, not 4.
  CloseSharedRegKey(reg);
  // Without a shared key every read gives its default and writes go nowhere.
  EXPECT_EQ(RegReadInteger("SetupType", 1), 1);
  RegWriteInteger("SetupType", 4);
  auto check = OpenRegKey("\\Software\\Orvek\\Setup", true, HKEY_CURRENT_USER);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ReadInteger("SetupType"), 3);
}

// A true second argument opens read-only. On a missing hive it returns null and leaves no hive
// file. A write open of \Software then makes the hive, but \Software\Orvek is still missing.
TEST_F(RegistryTest, ReadOnlyOpenNeverCreatesAnything) {
  EXPECT_EQ(OpenRegKey("\\Software\\Orvek", true, HKEY_CURRENT_USER), nullptr);
  struct stat st {};
  EXPECT_NE(stat(UserHive().c_str(), &st), 0) << "a read-only open made the hive file";

  ASSERT_NE(OpenRegKey("\\Software", false, HKEY_CURRENT_USER), nullptr);
  EXPECT_EQ(OpenRegKey("\\Software\\Orvek", true, HKEY_CURRENT_USER), nullptr);
  TRegistry reg(HKEY_CURRENT_USER, true);
  EXPECT_FALSE(reg.OpenKey("\\Software\\Orvek", true));  // read-only object: no creation
  EXPECT_FALSE(reg.KeyExists("\\Software\\Orvek"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software"));
  EXPECT_FALSE(reg.WriteString("x", "y"));
}

// A write open leaves the new key with no values, "_test" included.
TEST_F(RegistryTest, WriteOpenLeavesNoProbeValueBehind) {
  auto reg = OpenRegKey("\\Software\\Orvek\\ROVIvorevu", false, HKEY_CURRENT_USER);
  ASSERT_NE(reg, nullptr);
  EXPECT_TRUE(reg->GetValueNames().empty());
  EXPECT_FALSE(reg->ValueExists("_test"));
}

// Without a leading backslash a path is appended to the open key; with one it starts at the root.
// Empty parts from doubled or trailing delimiters are skipped. CurrentPath shows no leading
// backslash.
TEST_F(RegistryTest, KeyPathsAreRelativeToTheOpenKeyUnlessTheyStartAtTheRoot) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software", true));
  ASSERT_TRUE(reg.OpenKey("Orvek\\\\ROVIvorevu\\", true));  // empty parts are skipped
  EXPECT_EQ(reg.CurrentPath(), "Software\\Orvek\\ROVIvorevu");
  ASSERT_TRUE(reg.OpenKey("\\Other", true));
  EXPECT_EQ(reg.CurrentPath(), "Other");
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\Missing"));
  EXPECT_EQ(reg.CurrentPath(), "Other") << "a failed open keeps the key that was open";
}

// The deletion path is matched without regard to case and takes the whole subtree. The open key
// lay inside it, so it is closed, while the sibling "Other" stays. Deleting twice fails, and the
// root is refused.
TEST_F(RegistryTest, DeletingAKeyRemovesItsSubkeysAndValues) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\ROVIvorevu\\Setup\\Deep", true));
  ASSERT_TRUE(reg.WriteString("v", "1"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\ROVIvorevu", true));
  ASSERT_TRUE(reg.WriteString("KVRRoot", "/opt/x/"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\Other", true));
  ASSERT_TRUE(reg.WriteInteger("keep", 1));

  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\ROVIvorevu\\Setup", false));
  EXPECT_TRUE(reg.DeleteKey("\\software\\orvek\\rovivorevu"));
  EXPECT_FALSE(reg.HasCurrentKey()) << "the open key lay inside the deleted one";
  EXPECT_FALSE(reg.KeyExists("\\Software\\Orvek\\ROVIvorevu"));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Orvek\\ROVIvorevu\\Setup\\Deep"));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Orvek\\Other"));
  EXPECT_FALSE(reg.DeleteKey("\\Software\\Orvek\\ROVIvorevu")) << "already gone";
  EXPECT_FALSE(reg.DeleteKey("\\"));  // never the root

  // Created again, the key is empty: nothing of the old subtree survived.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\ROVIvorevu\\Setup\\Deep", true));
  EXPECT_TRUE(reg.GetValueNames().empty());
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\ROVIvorevu", false));
  EXPECT_FALSE(reg.ValueExists("KVRRoot"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Orvek\\Other", false));
  EXPECT_EQ(reg.ReadInteger("keep"), 1);
  // DeleteValue matches the name without regard to case and reports false once the value is gone.
  EXPECT_TRUE(reg.DeleteValue("KEEP"));
  EXPECT_FALSE(reg.DeleteValue("keep"));
}

// Two objects on one hive: the write through the first object's open key must fail rather than
// bring back the key the second object deleted.
TEST_F(RegistryTest, AKeyDeletedByAnotherObjectCannotBeWrittenThroughAStaleOpen) {
  TRegistry first(HKEY_CURRENT_USER);
  ASSERT_TRUE(first.OpenKey("\\Software\\Gone", true));
  TRegistry second(HKEY_CURRENT_USER);
  ASSERT_TRUE(second.DeleteKey("\\Software\\Gone"));
  EXPECT_FALSE(first.WriteString("x", "y"));
  EXPECT_FALSE(second.KeyExists("\\Software\\Gone")) << "the write must not bring it back";
}

// Connections to a hive are kept open between registry objects; a hive removed or
// replaced on disk meanwhile must be read afresh, never through the old file.
TEST_F(RegistryTest, AHiveRemovedOrReplacedOnDiskIsReadAfresh) {
  // Each call builds its own registry object, so every read and write goes through the hive as it
  // is on disk at that moment.
  const auto write = [](const char* value) {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Kept", true));
    ASSERT_TRUE(reg.WriteString("Value", value));
  };
  const auto read = []() -> std::optional<std::string> {
    TRegistry reg(HKEY_CURRENT_USER, true);
    if (!reg.OpenKeyReadOnly("\\Software\\Kept")) return std::nullopt;
    return reg.ReadString("Value");
  };
  write("first");
  ASSERT_EQ(read(), "first");

  // With the file gone, the key is missing, and the next write makes the hive again.
  std::filesystem::remove(UserHive());
  EXPECT_EQ(read(), std::nullopt) << "a removed hive holds no keys";
  write("second");
  EXPECT_EQ(read(), "second");

  // Another hive moved over the path, as a restore from a copy would do.
  const std::string other = FDir / "other.db";
  {
    // This constructor takes the hive path itself; false makes the object writable.
    TRegistry reg(HKEY_CURRENT_USER, other, false);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Kept", true));
    ASSERT_TRUE(reg.WriteString("Value", "restored"));
  }
  // rename puts a different file at the same path; the next read must return the restored value,
  // not the old one.
  std::filesystem::rename(other, UserHive());
  EXPECT_EQ(read(), "restored");
  write("third");
  EXPECT_EQ(read(), "third");
  // Opening the path directly confirms that the last write went into the file now on disk.
  TRegistry check(HKEY_CURRENT_USER, UserHive(), true);
  ASSERT_TRUE(check.OpenKeyReadOnly("\\Software\\Kept"));
  EXPECT_EQ(check.ReadString("Value"), "third");
}

// Each thread works through connections of its own: many threads writing and reading
// the same hive at once lose nothing and break nothing.
TEST_F(RegistryTest, ThreadsWritingOneHiveAtOnceLoseNothing) {
  // 4 threads times 25 writes gives 100 distinct names, so the final count is 100 only if no write
  // was lost.
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kWrites; ++i) {
        TRegistry reg(HKEY_CURRENT_USER);
        const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
        // Short-circuit evaluation makes any failing step count once; failures is atomic because
        // several threads add to it.
        if (!reg.OpenKey("\\Software\\Threads", true) || !reg.WriteInteger(name, i) ||
            reg.ReadInteger(name) != i)
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  TRegistry reader(HKEY_CURRENT_USER, true);
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Threads"));
  EXPECT_EQ(reader.GetValueNames().size(), static_cast<size_t>(kThreads * kWrites));
}

// Each process writes 40 values spread over five keys by i % 5, with its id in each name, so 80
// distinct values are expected. Trace: "w1_38" goes to P3, since 38 % 5 is 3.
TEST_F(RegistryTest, TwoProcessesWritingOneHiveLoseNothing) {
  constexpr int valuesPerProcess = 40;
  auto writer = [](int id) {
    return [id] {
      for (int i = 0; i < valuesPerProcess; ++i) {
        // A fresh open each time, as the program's helpers do.
        auto reg = OpenRegKey("\\Software\\Orvek\\Shared\\P" + std::to_string(i % 5), false,
                              HKEY_LOCAL_MACHINE);
        if (!reg) return 1;
        if (!reg->WriteInteger("w" + std::to_string(id) + "_" + std::to_string(i), i)) return 2;
      }
      return 0;
    };
  };
  std::vector<pid_t> children;
  for (int id = 0; id < 2; ++id) {
    const pid_t pid = fork();
    // _exit ends the child with the writer's result as its status and runs none of the test
    // program's own teardown.
    if (pid == 0) _exit(writer(id)());
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  int found = 0;
  TRegistry reg(HKEY_LOCAL_MACHINE, true);
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orvek\\Shared\\P" + std::to_string(k)));
    found += static_cast<int>(reg.GetValueNames().size());
  }
  EXPECT_EQ(found, 2 * valuesPerProcess);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orvek\\Shared\\P3"));
  EXPECT_EQ(reg.ReadInteger("w1_38"), 38);
}

// The sandboxed machine hive can be written. The check leaves \Software\Orvek in place but no
// "_test" value in it.
TEST_F(RegistryTest, MachineRightsFollowWhetherTheMachineHiveCanBeWritten) {
  EXPECT_TRUE(CanWriteMachineSettings());
  TRegistry reg(HKEY_LOCAL_MACHINE, true);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orvek"));
  EXPECT_FALSE(reg.ValueExists("_test"));

  // A hive below a regular file cannot be made, not even by root.
  test::WriteFile(FDir / "plainfile", "x");
  // The machine hive now lies below a regular file, so it cannot be made, and the shared-key
  // helpers fall back to their defaults.
  TScopedEnvironmentOverride blocked("KVR_MACHINE_REGISTRY", FDir / "plainfile/registry.db");
  EXPECT_FALSE(CanWriteMachineSettings());
  EXPECT_EQ(OpenSharedRegKey("\\Software\\Orvek", HKEY_LOCAL_MACHINE), nullptr);
  EXPECT_EQ(RegReadString("anything", "default"), "default");

  // With machine rights false, SettingsRoot falls back to the user hive. The global is reset
  // afterwards so later tests start from false.
  HasMachineRights = CanWriteMachineSettings();
  EXPECT_EQ(SettingsRoot(), HKEY_CURRENT_USER);
  HasMachineRights = false;
}

// A machine hive of 4096 identical bytes cannot be read as a hive: the write check fails, the open
// returns null and ReadProductPath gives "".
TEST_F(RegistryTest, ADamagedHiveGivesDefaultsAndNoCrash) {
  std::filesystem::create_directories(FDir / "machine");
  test::WriteFile(MachineHive(), std::string(4096, '\x5A'));
  EXPECT_FALSE(CanWriteMachineSettings());
  EXPECT_EQ(OpenRegKey("\\Software", true, HKEY_LOCAL_MACHINE), nullptr);
  EXPECT_EQ(ReadProductPath("KVRRoot"), "");
}

// ReadProductPath looks up each name without regard to case, first in the machine hive and then in
// the user hive. KVRBackup exists only in the user hive, so it still comes from there after
// KVRData moves to the machine value.
TEST_F(RegistryTest, ReadProductPathPrefersTheMachineHive) {
  EXPECT_EQ(ReadProductPath("KVRData"), "");
  {
    auto user = OpenRegKey(ProductRegistryKey, false, HKEY_CURRENT_USER);
    ASSERT_NE(user, nullptr);
    user->WriteString("KVRData", "/home/u/Orvek/ROVIvorevu/DATA/");
    user->WriteString("KVRBackup", "/home/u/Orvek/ROVIvorevu/BACKUP/");
  }
  EXPECT_EQ(ReadProductPath("kvrdata"), "/home/u/Orvek/ROVIvorevu/DATA/");
  {
    auto machine = OpenRegKey("\\Software\\Orvek\\ROVIvorevu", false, HKEY_LOCAL_MACHINE);
    ASSERT_NE(machine, nullptr);
    machine->WriteString("KVRData", "/opt/Orvek/ROVIvorevu/DATA/");
  }
  EXPECT_EQ(ReadProductPath("KVRData"), "/opt/Orvek/ROVIvorevu/DATA/");
  EXPECT_EQ(ReadProductPath("KVRBackup"), "/home/u/Orvek/ROVIvorevu/BACKUP/");
  EXPECT_EQ(ReadProductPath("KVRRoot"), "");
}

// With neither hive present, the lookup returns "" and creates neither hive file.
TEST_F(RegistryTest, ReadProductPathCreatesNoHive) {
  EXPECT_EQ(ReadProductPath("KVRRoot"), "");
  struct stat st {};
  EXPECT_NE(stat(MachineHive().c_str(), &st), 0);
  EXPECT_NE(stat(UserHive().c_str(), &st), 0);
}

}  // namespace
}  // namespace kvr
