/*
 * Removes the artefacts a host has recorded for uninstall, writing one protocol line and an OK or
 * error mark for each item, and removes the recorded folders at the end, but only those left
 * empty. Items are stable-sorted by PlaceType and walked backwards, so shortcuts, group folders
 * and files go before the maker's menu folder, registry values and keys. Within one kind, the item
 * recorded last goes first. Folders recorded top-down by an install therefore come out deepest
 * first.
 */
#include "engine/UninstallJob.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/JobFlow.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryUnit.h"
#include "util/Encoding.h"

namespace kvr {

namespace {

// The files the database engine keeps beside a table's data file.
constexpr const char* kCompanionExtensions[] = {".dbk", ".blb", ".bbk", ".idx", ".ibk"};

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

// Opens NameRoot under the item's root through the shared guard, then deletes that key by its path
// with a leading '\'; false when the key cannot be opened.
bool RemoveRegistryKey(const TSetupProtocol& item) {
  TSharedRegKeyGuard key(item.NameRoot, static_cast<TRegRoot>(item.RegKeyHandle));
  if (!key) return false;
  return key.Get()->DeleteKey("\\" + item.NameRoot);
}

bool RemoveRegistryValue(const TSetupProtocol& item) {
  TSharedRegKeyGuard key(item.NameRoot, static_cast<TRegRoot>(item.RegKeyHandle));
  if (!key) return false;
  return key.Get()->DeleteValue(item.NameValue);
}

// Empty when the recorded folder is gone; RemoveFile then deletes nothing and returns false, so
// the item is marked as an error.
std::string ItemFilePath(const TSetupProtocol& item) {
  return DirectoryExists(item.NameRoot) ? WithDelimiter(item.NameRoot) + item.NameValue : "";
}

// For a table file such as "x.dat", also deletes x.dbk, x.blb, x.bbk, x.idx and x.ibk where they
// exist; the result is that of the last deletion tried.
bool RemoveFile(const std::string& path, bool withCompanions) {
  bool ok = false;
  if (!path.empty() && FileExists(path)) ok = DeleteFile(path);
  if (!withCompanions) return ok;
  const size_t dot = path.rfind('.');
  // A dot before the last '/' belongs to a folder name, so the path has no extension and no
  // companions are looked for.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return ok;
  if (AnsiLowerCase(path.substr(dot)) != ".dat") return ok;
  const std::string stem = path.substr(0, dot);
  for (const char* extension : kCompanionExtensions) {
    const std::string companion = stem + extension;
    if (FileExists(companion)) ok = DeleteFile(companion);
  }
  return ok;
}

}  // namespace

TJobOutcome RunUninstallJob(TJobHost& host) {
  TSetupItems& items = host.UninstallItems();
  if (items.empty()) return TJobOutcome::Failed;  // nothing recorded, nothing done
  std::stable_sort(
      items.begin(), items.end(),
      [](const TSetupProtocol& a, const TSetupProtocol& b) { return a.PlaceType < b.PlaceType; });
  host.AddProtocolLine("Удаление программы");
  host.AddProtocolLine(kProtocolSeparator);

  std::vector<std::string> folders;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const TSetupProtocol& item = *it;
    bool ok = false;
    try {
      switch (item.PlaceType) {
        case ptRegistryKey:
          host.AddProtocolLine("Удаляем ключ реестра : " + item.NameRoot);
          ok = RemoveRegistryKey(item);
          break;
        case ptRegistryValue:
          host.AddProtocolLine("Удаляем значение ключа реестра : " + item.NameRoot + " " +
                               item.NameValue);
          ok = RemoveRegistryValue(item);
          break;
        case ptMakerMenuFolder:
        case ptGroupFolder:
          host.AddProtocolLine("Удаляем каталог : " + item.NameRoot);
          // Folders are only collected here, because they can be empty only after every file and
          // shortcut in them is gone.
          if (DirectoryExists(item.NameRoot)) folders.push_back(item.NameRoot);
          ok = true;
          break;
        case ptFile:
        case ptShortcut: {
          const std::string path = ItemFilePath(item);
          host.AddProtocolLine("Удаляем файл : " + path);
          ok = RemoveFile(path, item.PlaceType == ptFile);
          break;
        }
        default:
          continue;  // nothing to remove, no line
      }
    } catch (const std::exception&) {
      ok = false;  // a removal never stops the job
    }
    host.AddProtocolLine(ok ? kProtocolOk : "...Ошибка", true);
  }
  host.AddProtocolLine(kProtocolSeparator);
  host.AddProtocolLine("Удаление программы завершено !");

  // Only folders that ended up empty go; the group before the maker's folder.
  for (const std::string& folder : folders) ::rmdir(folder.c_str());

  // Finished even when single items failed; such failures show only as error marks in the
  // protocol.
  return TJobOutcome::Finished;
}

}  // namespace kvr
