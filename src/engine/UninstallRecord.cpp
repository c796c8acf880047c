/*
 * Writes the host's uninstall items as an XML packet beside the installed program, and reads such
 * a packet back to run the uninstall job over it. BuildUninstallRecord adds the record file itself
 * as a last file item, so an uninstall removes it too, and stamps a CRC32 checksum.
 * WriteUninstallRecord stores the packet in the program folder under the wizard's file name with
 * the extension .uninst. ReadUninstallRecord replaces the host's items and protocol with the
 * record's contents and hands them to RunUninstallJob.
 */
#include "engine/UninstallRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/JobFlow.h"
#include "engine/UninstallJob.h"
#include "platform/AtomicFile.h"
#include "platform/FileCtrlUtils.h"
#include "util/CRCUnit.h"
#include "util/XMLUtils.h"

namespace kvr {

namespace {

// Zero handles and empty names get no attribute; a missing RegKeyHandle is read back as 0.
void WriteUninstallItem(TXmlNode& packet, const TSetupProtocol& item) {
  TXmlNode& node = packet.AppendElement("item");
  node.SetIntAttr("PlaceType", item.PlaceType);
  if (item.RegKeyHandle != 0) node.SetIntAttr("RegKeyHandle", item.RegKeyHandle);
  if (!item.NameRoot.empty()) node.SetStrAttr("NameRoot", item.NameRoot);
  if (!item.NameValue.empty()) node.SetStrAttr("NameValue", item.NameValue);
}

// Restores the default cursor however reading ends.
class TBusyCursor {
 public:
  explicit TBusyCursor(TJobHost& host) : FHost(host) { FHost.SetBusyCursor(true); }
  ~TBusyCursor() { FHost.SetBusyCursor(false); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  TJobHost& FHost;
};

}  // namespace

std::string UninstallRecordName(const std::string& programFile) {
  // Only the file name is kept: "/opt/setup/setup.bin" gives "setup.uninst".
  return std::filesystem::path(programFile).filename().replace_extension(".uninst").string();
}

std::unique_ptr<TXmlDocument> BuildUninstallRecord(const TSetupItems& items,
                                                   const std::string& setupVersion,
                                                   const std::string& recordFolder,
                                                   const std::string& recordName, TDateTime date) {
  auto doc = CreatePacketDocument(kFileTypeUninstall, setupVersion, "", "", date);
  if (!doc || doc->DocumentElement() == nullptr) return nullptr;
  TXmlNode& packet = *doc->DocumentElement();
  if (!setupVersion.empty()) packet.SetStrAttr("SetupVersion", setupVersion);
  for (const TSetupProtocol& item : items) {
    try {
      WriteUninstallItem(packet, item);
    } catch (const std::exception&) {
      // an item that cannot be written is left out
    }
  }
  WriteUninstallItem(packet, TSetupProtocol(ptFile, 0, WithDelimiter(recordFolder), recordName));

  // The checksum covers the whole text as written, with the start value in its place.
  packet.SetIntAttr("checksum", static_cast<int32_t>(kPacketChecksumStart));
  // To check the record, the checksum attribute must be set back to the start value before the CRC
  // is recomputed over GetXML's text.
  const std::string text = doc->GetXML();
  const uint32_t crc = CalcCRC32Large(kPacketChecksumStart, text.data(), text.size());
  packet.SetIntAttr("checksum", static_cast<int32_t>(crc));
  return doc;
}

void WriteUninstallRecord(TJobHost& host) {
  const TSetupItems& items = host.UninstallItems();
  // With nothing recorded, no file is written, so an earlier record stays in place.
  if (items.empty()) return;
  const std::string folder = WithDelimiter(host.AppDir());
  const std::string name = UninstallRecordName(host.Globals().ProgramFile);
  try {
    auto doc = BuildUninstallRecord(items, host.SetupVersion(), folder, name, Now());
    if (!doc) return;
    {
      // Written whole beside its place and renamed: a crash leaves the earlier record or
      // the whole new one.
      const std::string text = doc->GetXML();
      WriteFileAtomically(folder + name, text.data(), text.size(), 0644, TAtomicSync::Always);
    }
  } catch (const std::exception&) {
    // a record that cannot be written is not reported
  }
}

TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& path) {
  host.ClearUninstallItems();
  host.ClearProtocol();
  if (!FileExists(path)) {
    host.ShowJobMessage("Не найден файл с данными для удаления программы «KVR~Reports»:\r\n" +
                            path + "\r\n\r\nУдаление невозможно !",
                        TMsgIcon::Error);
    return TJobOutcome::NotStarted;
  }
  // Taken only after the existence check, so the early return never touches the cursor.
  TBusyCursor cursor(host);
  host.AddProtocolLine("Открываем файл: " + path);
  TXmlDocument record;
  record.LoadFromFile(path);  // a record that cannot be read reaches the wizard
  host.AddProtocolLine(kProtocolOk, true);

  if (const TXmlNode* packet = record.DocumentElement()) {
    for (const TXmlNode* node : packet->ChildElements()) {
      if (!JobMayGoOn(host)) break;
      // Only the low byte of PlaceType is kept; a missing attribute reads as 0, and so does 256,
      // and such items are skipped.
      const auto placeType = static_cast<uint8_t>(ReadIntAttrSafe(*node, "PlaceType", 0) & 0xFF);
      const int32_t handle = ReadIntAttrSafe(*node, "RegKeyHandle", 0);
      if (placeType == 0) continue;
      host.AddUninstallItem(placeType, handle, node->GetAttr("NameRoot"),
                            node->GetAttr("NameValue"));
    }
  }
  // A cancel during reading only stops the loop, so the uninstall still runs over the items read
  // so far.
  return RunUninstallJob(host);
}

}  // namespace kvr
