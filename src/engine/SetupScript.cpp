#include "engine/SetupScript.h"

#include <memory>
#include <vector>

#include "engine/JobFlow.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"
#include "platform/Shell.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"
#include "util/XMLUtils.h"

namespace kvr {

namespace {

constexpr std::string_view kGroupPlaceholder = "{group}";
constexpr std::string_view kArgumentsMark = "@@";
constexpr const char* kMakerMenuFolder = "Orvek/";

std::string LinkFileName(const std::string& value) {
  return value + std::string(ShellLinkExtension);
}

// One registry item: the first part of the value's path names the root (or keeps the one
// of the previous item), the last part the value, the parts between the key.
void WriteRegistryItem(TJobHost& host, const TItemData& item, TRegRoot& root) {
  const TStringList parts = SplitList(item.Value, "\\");
  if (parts.empty()) return;
  if (SameText(parts.front(), "HKEY_LOCAL_MACHINE"))
    root = HasMachineRights ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  else if (SameText(parts.front(), "HKEY_CURRENT_USER"))
    root = HKEY_CURRENT_USER;

  std::string keyPath;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (!keyPath.empty()) keyPath += '\\';
    keyPath += parts[i];
  }
  const std::string& valueName = parts.back();
  const std::string data = ExpandFolderPlaceholder(host, item.ItemValue);

  TSharedRegKeyGuard key(keyPath, root);
  if (!key) return;  // a key that cannot be written skips its item
  host.AddProtocolLine("Пишем в реестр : " + valueName + "=" + data);
  RegWriteString(valueName, data);
  host.AddProtocolLine(kProtocolOk, true);
  host.AddUninstallItem(ptRegistryValue, static_cast<int32_t>(root), keyPath, valueName);
}

// Whether a relative path climbs out of the folder it is taken in: a part that is "..".
bool LeavesItsFolder(const std::string& path) {
  for (size_t from = 0; from <= path.size();) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    if (path.compare(from, to - from, "..") == 0) return true;
    from = to + 1;
  }
  return false;
}

// Makes the program group named by the first item holding {group}; the group's folder, or
// empty when none was found or made.
std::string CreateProgramGroup(TJobHost& host, const std::vector<TItemData>& items) {
  const TItemData* groupItem = nullptr;
  for (const TItemData& item : items) {
    if (!JobMayGoOn(host)) return {};
    if (item.ItemValue.find(kGroupPlaceholder) != std::string::npos) {
      groupItem = &item;
      break;
    }
  }
  if (groupItem == nullptr) return {};
  // The group's name comes from the script: a ".." part would put the group, and the
  // shortcuts made in it, outside the Start-menu folder. Such a group is not made.
  if (LeavesItsFolder(groupItem->Value)) {
    host.AddProtocolLine("Создаем группу : " + groupItem->Value);
    host.AddProtocolLine("...Ошибка", true);
    return {};
  }

  const std::string base =
      GetShellFolder(HasMachineRights ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
  if (base.empty()) return {};
  const std::string maker = WithDelimiter(base) + kMakerMenuFolder;
  if (!DirectoryExists(maker)) {
    ForceDirectories(maker);
    host.AddUninstallItem(ptMakerMenuFolder, 0, maker, "");
  }
  const std::string group = maker + groupItem->Value;
  host.AddProtocolLine("Создаем группу : " + groupItem->Value);
  if (!DirectoryExists(group)) {
    ForceDirectories(group);
    host.AddProtocolLine(kProtocolOk, true);
    host.AddUninstallItem(ptGroupFolder, 0, group, "");
  }
  return group;
}

void CreateShortcuts(TJobHost& host, const std::vector<TItemData>& items,
                     const std::string& group) {
  for (const TItemData& item : items) {
    if (!JobMayGoOn(host)) return;
    if (item.ItemValue.find(kGroupPlaceholder) != std::string::npos) continue;
    std::string target = item.ItemValue;
    std::string arguments;
    if (const size_t mark = target.find(kArgumentsMark); mark != std::string::npos) {
      arguments = target.substr(mark + kArgumentsMark.size());
      target.resize(mark);
    }
    target = ExpandFolderPlaceholder(host, target);
    const std::string link = LinkFileName(item.Value);

    host.AddProtocolLine("Создаем ярлык : " + item.Value);
    CreateShellLink(target, link, item.Value, group, arguments);
    host.AddProtocolLine(kProtocolOk, true);
    host.AddUninstallItem(ptShortcut, 0, group, link);

    if (host.MakeLinksOnDesktop() && SameText(item.Comment, "desktop")) {
      // Without a desktop folder there is nowhere to put the second copy.
      const std::string desktop = GetShellFolder(CSIDL_DESKTOP);
      if (desktop.empty()) continue;
      host.AddProtocolLine("Создаем ярлык : " + item.Value);
      CreateShellLink(target, link, item.Value, desktop, arguments);
      host.AddProtocolLine(kProtocolOk, true);
      host.AddUninstallItem(ptShortcut, 0, desktop, link);
    }
  }
}

}  // namespace

std::string ExpandFolderPlaceholder(const TJobHost& host, const std::string& value) {
  struct TPlaceholder {
    std::string_view Name;
    std::string Folder;
  };
  const TPlaceholder placeholders[] = {{"{app}", host.AppDir()},
                                       {"{appdata}", host.DataDir()},
                                       {"{appbackup}", host.BackupDir()},
                                       {"{appupdate}", host.UpdateDir()}};
  for (const TPlaceholder& p : placeholders) {
    if (value.find(p.Name) == std::string::npos) continue;
    // The placeholder opens the value; what follows its length is the rest of the path.
    std::string rest = value.size() > p.Name.size() ? value.substr(p.Name.size()) : "";
    if (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.erase(0, 1);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return WithDelimiter(p.Folder) + rest;
  }
  return value;
}

int RunSetupScript(TJobHost& host, TStream* stream) {
  if (stream == nullptr || stream->Size() == 0) return 0;
  HasMachineRights = CanWriteMachineSettings();
  TRegRoot root = HasMachineRights ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;

  host.AddProtocolLine(kProtocolSeparator);
  host.AddProtocolLine("Обрабатываем файл-сценарий...");
  TXmlDocument script;
  stream->SetPosition(0);
  script.LoadFromStream(*stream);

  std::vector<TItemData> shortcutItems;
  if (const TXmlNode* top = script.DocumentElement()) {
    for (const TXmlNode* node : top->ChildElements()) {
      if (!JobMayGoOn(host)) break;
      const std::unique_ptr<TItemData> item = ReadItemData(&script, *node);
      if (!item) continue;
      if (item->ItemType == kScriptRegistryItem)
        WriteRegistryItem(host, *item, root);
      else if (item->ItemType == kScriptShortcutItem)
        shortcutItems.push_back(*item);
    }
  }

  if (host.JobRunning() && !shortcutItems.empty()) {
    const std::string group = CreateProgramGroup(host, shortcutItems);
    if (!group.empty() && DirectoryExists(group)) CreateShortcuts(host, shortcutItems, group);
  }
  return 0;
}

}  // namespace kvr
