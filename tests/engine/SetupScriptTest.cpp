// The setup script interpreter: registry items, roots, placeholders, the program group and
// its shortcuts, as a table of cases over real hives and folders.
#include "InstallTestSupport.h"
#include "engine/SetupScript.h"
#include "platform/Shell.h"
#include "util/XmlDocument.h"

namespace kvr::test {
namespace {

// The roots as int32_t, matching the RegKeyHandle field of TSetupProtocol records.
const int32_t kUser = static_cast<int32_t>(HKEY_CURRENT_USER);
const int32_t kMachine = static_cast<int32_t>(HKEY_LOCAL_MACHINE);

// Builds one script element, inserting the strings verbatim with no XML escaping, so callers must
// write entities such as &quot; themselves. Comment is added only when it is not empty. For
// example, Item(99, "Plain", "{app}\\kvrreports") gives <item ItemType="99" Value="Plain"
// ItemValue="{app}\kvrreports"/>.
std::string Item(int type, const std::string& value, const std::string& itemValue,
                 const std::string& comment = {}) {
  std::string s = "<item ItemType=\"" + std::to_string(type) + "\" Value=\"" + value +
                  "\" ItemValue=\"" + itemValue + "\"";
  if (!comment.empty()) s += " Comment=\"" + comment + "\"";
  return s + "/>";
}

class SetupScriptTest : public InstallSandboxTest {
 protected:
  // Wraps the items in a <script> element with an XML declaration. It then writes the text into a
  // memory stream and runs that through Host, expecting 0.
  void RunScript(const std::vector<std::string>& items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script>";
    for (const std::string& i : items) xml += i;
    xml += "</script>";
    TMemoryStream stream;
    stream.Write(xml.data(), static_cast<int32_t>(xml.size()));
    EXPECT_EQ(RunSetupScript(Host, &stream), 0);
  }
  std::string App() const { return AppFolder(); }
};

// One registry scenario: the machine rights to set, the script items, and the expected last record
// and value.
struct TRegistryCase {
  const char* Name;
  bool MachineRights;
  std::vector<std::string> Items;
  // The last registry item's record and where its value is read back.
  TSetupProtocol Record;
  std::string Data;
};

// For item type 98, Value is split into root, key and value name. For example,
// HKEY_CURRENT_USER\Software\Orvek\ROVIvorevu\KVRRoot becomes the user root, key
// Software\Orvek\ROVIvorevu and name KVRRoot. Without a root name, Software\Orvek\X keeps the
// earlier root and drops the first part, giving key Orvek and name X.
TEST_F(SetupScriptTest, RegistryItems) {
  const std::vector<TRegistryCase> cases = {
      {"user root, program folder",
       false,
       {Item(98, R"(HKEY_CURRENT_USER\Software\Orvek\ROVIvorevu\KVRRoot)", "{app}")},
       {ptRegistryValue, kUser, "Software\\Orvek\\ROVIvorevu", "KVRRoot"},
       "{app}"},
      {"machine root without machine rights goes to the user",
       false,
       {Item(98, R"(HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRData)", "{appdata}")},
       {ptRegistryValue, kUser, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRData"},
       "{appdata}"},
      {"machine root with machine rights",
       true,
       {Item(98, R"(HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRBackup)", "{appbackup}")},
       {ptRegistryValue, kMachine, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRBackup"},
       "{appbackup}"},
      {"no root name: the previous item's root, the first part dropped",
       true,
       {Item(98, R"(HKEY_CURRENT_USER\Software\A)", "1"), Item(98, R"(Software\Orvek\X)", "2")},
       {ptRegistryValue, kUser, "Orvek", "X"},
       "2"},
      {"two parts: a value under the root's top key",
       false,
       {Item(98, R"(HKEY_CURRENT_USER\TopValue)", "{appupdate}reports")},
       {ptRegistryValue, kUser, "", "TopValue"},
       "{appupdate}reports"},
  };
  // Each case resets the rights, Items and Lines, but not the hives, so values written by earlier
  // cases stay in them.
  for (const TRegistryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetMachineRights(c.MachineRights);
    Host.Items.clear();
    Host.Lines.clear();
    RunScript(c.Items);
    ASSERT_FALSE(Host.Items.empty());
    EXPECT_EQ(Host.Items.back(), c.Record);
    // The expected data is expanded by the same function the script uses, so each case follows the
    // folder rules.
    const std::string data = ExpandFolderPlaceholder(Host, c.Data);
    EXPECT_EQ(Host.Lines.back(), "Пишем в реестр : " + c.Record.NameValue + "=" + data + " ...OK");
    // The value is read back from the root and key the record names, which confirms that the
    // record points at what was really written.
    EXPECT_EQ(ReadRegString(static_cast<TRegRoot>(c.Record.RegKeyHandle), c.Record.NameRoot,
                            c.Record.NameValue),
              data);
  }
}

// After a placeholder, backslashes become slashes, so {app}\bin\tool.exe ends in bin/tool.exe.
// {group} and text with no known placeholder, backslashes included, stay exactly as given.
TEST_F(SetupScriptTest, PlaceholdersExpand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{app}", AppFolder()},
      {"{app}\\bin\\tool.exe", AppFolder() + "bin/tool.exe"},
      {"{app}/bin/tool", AppFolder() + "bin/tool"},
      {"{appdata}reports", DataFolder() + "reports"},
      {"{appbackup}\\old", Host.BackupDir() + "old"},
      {"{appupdate}", Host.UpdateDir()},
      {"plain\\text", "plain\\text"},
      {"{group}", "{group}"},
  };
  for (const auto& [value, expanded] : cases)
    EXPECT_EQ(ExpandFolderPlaceholder(Host, value), expanded) << value;
}

// The first type-99 item, with {group}, makes the group, and the later ones make shortcuts in it.
// "@@" separates the target from its arguments. A DESKTOP comment adds a desktop copy when
// Host.Links is set, which explains the two "Clients" lines.
TEST_F(SetupScriptTest, GroupShortcutsArgumentsAndDesktop) {
  Host.Links = true;
  RunScript({Item(99, "KVR~Reports", "{group}"),
             Item(99, "Clients", "{app}\\kvrreports@@--table clients", "DESKTOP"),
             Item(99, "Plain", "{app}\\kvrreports")});
  const std::string group = UserMenu() + "Orvek/KVR~Reports";
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{
                            kSeparator, "Обрабатываем файл-сценарий...",
                            "Создаем группу : KVR~Reports ...OK", "Создаем ярлык : Clients ...OK",
                            "Создаем ярлык : Clients ...OK", "Создаем ярлык : Plain ...OK"}));
  const std::string clients = ReadFileText(group + "/Clients.desktop");
  EXPECT_NE(clients.find("Exec=" + AppFolder() + "kvrreports --table clients\n"), std::string::npos)
      << clients;
  const std::string plain = ReadFileText(group + "/Plain.desktop");
  EXPECT_NE(plain.find("Exec=" + AppFolder() + "kvrreports\n"), std::string::npos) << plain;
  EXPECT_TRUE(fs::exists(Desktop() + "Clients.desktop"));
  EXPECT_FALSE(fs::exists(Desktop() + "Plain.desktop"));
  // Records follow the order of creation: the vendor menu folder, the group, then each shortcut,
  // with the desktop copy recorded under Desktop().
  EXPECT_EQ(Host.Items, (TSetupItems{{ptMakerMenuFolder, 0, UserMenu() + "Orvek/", ""},
                                     {ptGroupFolder, 0, group, ""},
                                     {ptShortcut, 0, group, "Clients.desktop"},
                                     {ptShortcut, 0, Desktop(), "Clients.desktop"},
                                     {ptShortcut, 0, group, "Plain.desktop"}}));
}

// With the box unticked, only three records remain: the menu folder, the group and the group's
// shortcut.
TEST_F(SetupScriptTest, DesktopOnlyWhenTheBoxIsTicked) {
  Host.Links = false;
  RunScript(
      {Item(99, "KVR~Reports", "{group}"), Item(99, "Clients", "{app}\\kvrreports", "desktop")});
  EXPECT_FALSE(fs::exists(Desktop() + "Clients.desktop"));
  EXPECT_EQ(Host.Items.size(), 3u);
}

// Without a Desktop folder, the line for the group's shortcut still ends with OK. No record is
// made for the desktop copy, and no record has an empty root.
TEST_F(SetupScriptTest, WithoutADesktopFolderNoDesktopShortcutIsClaimed) {
  fs::remove_all(Root / "home" / "Desktop");
  Host.Links = true;
  RunScript(
      {Item(99, "KVR~Reports", "{group}"), Item(99, "Clients", "{app}\\kvrreports", "desktop")});
  EXPECT_EQ(Host.Lines.back(), "Создаем ярлык : Clients ...OK");
  EXPECT_EQ(Host.Items.size(), 3u);  // menu folder, group, the group's shortcut
  for (const TSetupProtocol& item : Host.Items) EXPECT_NE(item.NameRoot, "");
}

// With machine rights, the group is made under the common menu instead of the user's menu.
TEST_F(SetupScriptTest, MachineRightsPutTheGroupIntoTheCommonMenu) {
  SetMachineRights(true);
  RunScript({Item(99, "KVR~Reports", "{group}"), Item(99, "Clients", "{app}\\kvrreports")});
  EXPECT_TRUE(fs::exists(MachineMenu() + "Orvek/KVR~Reports/Clients.desktop"));
  EXPECT_TRUE(HasMachineRights);
}

// An existing group gets a line without "...OK". It also gets no records for the menu folder or
// the group, so removal leaves them in place; only the new shortcut is recorded.
TEST_F(SetupScriptTest, ExistingGroupIsUsedButNotRecorded) {
  fs::create_directories(UserMenu() + "Orvek/KVR~Reports");
  RunScript({Item(99, "KVR~Reports", "{group}"), Item(99, "Clients", "{app}\\kvrreports")});
  EXPECT_EQ(Host.Lines[2], "Создаем группу : KVR~Reports");
  EXPECT_EQ(Host.Items,
            (TSetupItems{{ptShortcut, 0, UserMenu() + "Orvek/KVR~Reports", "Clients.desktop"}}));
}

// The group's name comes from the script; one that climbs out of the Start-menu folder
// is not made, and nothing is written outside that folder.
TEST_F(SetupScriptTest, AGroupNameLeavingTheMenuFolderIsRefused) {
  // Each of these names climbs out through "..". The group line must end with the error marker,
  // nothing may be recorded, and the following shortcut item must make no file anywhere.
  for (const std::string name : {"..", "../../../escaped", "Sub/../../escaped", "a/.."}) {
    SCOPED_TRACE(name);
    Host.Links = true;
    Host.Items.clear();
    Host.Lines.clear();
    RunScript({Item(99, name, "{group}"), Item(99, "Clients", "{app}\\kvrreports", "desktop")});
    EXPECT_EQ(Host.Lines.back(), "Создаем группу : " + name + " ...Ошибка");
    EXPECT_TRUE(Host.Items.empty());
    EXPECT_FALSE(fs::exists(Desktop() + "Clients.desktop"));
    EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
    EXPECT_FALSE(fs::exists(UserMenu() + "Clients.desktop"));
    EXPECT_FALSE(fs::exists(UserMenu() + "escaped"));
    EXPECT_FALSE(fs::exists(Root / "escaped"));
  }
  // Dots inside a name and nested groups stay where they belong.
  RunScript({Item(99, "KVR..Reports/Sub", "{group}"), Item(99, "Clients", "{app}\\kvrreports")});
  EXPECT_TRUE(fs::exists(UserMenu() + "Orvek/KVR..Reports/Sub/Clients.desktop"));
}

// Without a group item, a shortcut item makes no file and no record, even with the desktop comment
// and Links set.
TEST_F(SetupScriptTest, WithoutAGroupItemNoShortcutsAreMade) {
  Host.Links = true;
  RunScript({Item(99, "Clients", "{app}\\kvrreports", "desktop")});
  EXPECT_TRUE(Host.Items.empty());
  EXPECT_FALSE(fs::exists(Desktop() + "Clients.desktop"));
  EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
}

// Running turns false as soon as the first registry line is written. The walk stops before item B
// and before the group items, so only A is recorded.
TEST_F(SetupScriptTest, CancelStopsTheWalkAndMakesNoGroup) {
  Host.OnProtocolLine = [&](const std::string& line) {
    if (line.starts_with("Пишем в реестр : A=")) Host.Running = false;
  };
  RunScript({Item(98, R"(HKEY_CURRENT_USER\Software\A)", "1"),
             Item(98, R"(HKEY_CURRENT_USER\Software\B)", "2"), Item(99, "KVR~Reports", "{group}"),
             Item(99, "Clients", "{app}\\kvrreports")});
  EXPECT_EQ(Host.Items, (TSetupItems{{ptRegistryValue, kUser, "Software", "A"}}));
  EXPECT_FALSE(fs::exists(UserMenu() + "Orvek"));
}

// An empty stream and a null stream both return 0 and write no lines, while truncated XML throws
// EXmlError.
TEST_F(SetupScriptTest, EmptyStreamDoesNothingAndBadXmlThrows) {
  TMemoryStream empty;
  EXPECT_EQ(RunSetupScript(Host, &empty), 0);
  EXPECT_EQ(RunSetupScript(Host, nullptr), 0);
  EXPECT_TRUE(Host.Lines.empty());
  const std::string bad = "<script><item";
  TMemoryStream stream;
  stream.Write(bad.data(), static_cast<int32_t>(bad.size()));
  EXPECT_THROW(RunSetupScript(Host, &stream), EXmlError);
}

// Skipped when the validator is not installed. The target contains a blank and the arguments
// contain quotes, so the checks cover quoting in the Exec line of both the group and desktop
// files.
TEST_F(SetupScriptTest, ShortcutsPassTheDesktopEntryValidator) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed";
  Host.Links = true;
  RunScript({Item(99, "KVR~Reports", "{group}"),
             Item(99, "Отчёт по клиентам", "{app}\\kvr reports@@--table &quot;my clients&quot;",
                  "desktop")});
  for (const std::string& file : {UserMenu() + "Orvek/KVR~Reports/Отчёт по клиентам.desktop",
                                  Desktop() + "Отчёт по клиентам.desktop"}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string command = "desktop-file-validate '" + file + "' 2>&1";
    // The validator's combined output is collected. A pass needs exit status 0 and no "error"
    // anywhere in that output.
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kvr::test
