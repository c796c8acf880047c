// The uninstall record (its text, checksum and reading) and the uninstall job on real
// folders and hives.
#include <zlib.h>

#include "InstallTestSupport.h"
#include "engine/UninstallJob.h"
#include "engine/UninstallRecord.h"
#include "util/XMLUtils.h"

namespace kvr::test {
namespace {

// Checks the uninstall record and the uninstall job against real folders and registry hives in the
// sandbox of InstallSandboxTest. WriteUninstallRecord turns Host.Items into an XML record in the
// program folder, and the record also lists itself. ReadUninstallRecord loads such a record back
// into Host.Items and runs the uninstall job over it, so the record is deleted too.
// RunUninstallJob works through Host.Items and writes one protocol line for each item of a known
// type. kUser is the current-user root in the signed 32-bit form the items carry.
const int32_t kUser = static_cast<int32_t>(HKEY_CURRENT_USER);

// The record's checksum computed apart from the program: the text with the stored value put
// back to the start value, through zlib's CRC-32 (whose register is the complement of ours).
int32_t IndependentChecksum(std::string text) {
  const size_t at = text.find("checksum=\"");
  EXPECT_NE(at, std::string::npos);
  // 10 is the length of checksum=" so start points at the first digit and end at the closing
  // quote. The digits between them become the start value in signed decimal, the same form
  // StoredChecksum reads back.
  const size_t start = at + 10, end = text.find('"', start);
  text.replace(start, end - start, std::to_string(static_cast<int32_t>(kPacketChecksumStart)));
  // zlib complements the value it is given before the first byte and complements its register
  // after the last. Passing the complement of the start value therefore makes the register begin
  // at that value, and the complement on return undoes zlib's final one.
  const uLong crc =
      crc32(~static_cast<uLong>(kPacketChecksumStart) & 0xFFFFFFFFu,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return static_cast<int32_t>(~static_cast<uint32_t>(crc));
}

// std::stoi accepts a leading minus, so a checksum written as a negative int32_t reads back as the
// same value.
int32_t StoredChecksum(const std::string& text) {
  const size_t start = text.find("checksum=\"") + 10;
  return std::stoi(text.substr(start, text.find('"', start) - start));
}

class UninstallTest : public InstallSandboxTest {
 protected:
  // The record has a fixed file name inside the program folder, and the record lists itself under
  // this folder and name.
  std::string RecordPath() const { return AppFolder() + "kvrsetup.uninst"; }
};

TEST_F(UninstallTest, RecordHoldsTheItemsAndItselfWithTheWholeTextChecksum) {
  fs::create_directories(AppFolder());
  Host.Items = {{ptFile, 0, AppFolder(), "a.bin"},
                {ptFile, 0, AppFolder(), "b.bin"},
                {ptRegistryValue, kUser, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRRoot"}};
  WriteUninstallRecord(Host);
  const std::string text = ReadFileText(RecordPath());
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\"?>")) << text;
  EXPECT_NE(text.find("filetype=\"5\""), std::string::npos);
  EXPECT_NE(text.find("SetupVersion=\"1.0.1.8\""), std::string::npos);
  // -2147483647 is 0x80000001, the current-user root, read as a signed 32-bit number. The registry
  // value item is written with PlaceType 2.
  EXPECT_NE(text.find("<item PlaceType=\"2\" RegKeyHandle=\"-2147483647\" "
                      "NameRoot=\"SOFTWARE\\ORVEK\\ROVIvorevu\" NameValue=\"KVRRoot\"/>"),
            std::string::npos)
      << text;
  // The record carries an item for itself, so removing everything it lists also removes the
  // record.
  EXPECT_NE(text.find("<item PlaceType=\"4\" NameRoot=\"" + AppFolder() +
                      "\" NameValue=\"kvrsetup.uninst\"/>"),
            std::string::npos);
  // The stored value matches one computed over the whole text, so the checksum covers everything
  // from the XML declaration to the record's own item.
  EXPECT_EQ(StoredChecksum(text), IndependentChecksum(text));
  // Nothing but the record is left beside it (no temporary file).
  EXPECT_EQ(TreeOf(AppFolder()), (std::vector<std::string>{"kvrsetup.uninst"}));

  // Clearing the list first shows that the four items come from the file: the three written plus
  // the record's own entry.
  Host.Items.clear();
  ReadUninstallRecord(Host, RecordPath());
  ASSERT_EQ(Host.Items.size(), 4u);  // sorted by the uninstall job that ran over them
  EXPECT_EQ(Host.Items[0],
            TSetupProtocol(ptRegistryValue, kUser, "SOFTWARE\\ORVEK\\ROVIvorevu", "KVRRoot"));
  // The job that ran over the items it read deleted the record through its own item.
  EXPECT_FALSE(fs::exists(RecordPath()));
  EXPECT_EQ(Host.Lines[0], "Открываем файл: " + RecordPath() + " ...OK");
}

// Two records that differ only by a day in their date get different checksums, so the date is part
// of the checksummed text.
TEST_F(UninstallTest, RecordsOfDifferentDaysDifferInDateAndChecksum) {
  const TSetupItems items = {{ptFile, 0, "/x/", "a.bin"}};
  auto one = BuildUninstallRecord(items, "1.0.1.8", "/x/", "kvrsetup.uninst",
                                  EncodeDateTime({2026, 12, 1, 10, 0, 0, 0}));
  auto two = BuildUninstallRecord(items, "1.0.1.8", "/x/", "kvrsetup.uninst",
                                  EncodeDateTime({2026, 12, 2, 10, 0, 0, 0}));
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->DocumentElement()->GetIntAttr("checksum"),
            two->DocumentElement()->GetIntAttr("checksum"));
  // GetXML gives the same text the checksum was computed over, since the independent computation
  // agrees with the stored value.
  EXPECT_EQ(one->DocumentElement()->GetIntAttr("checksum"), IndependentChecksum(one->GetXML()));
}

TEST_F(UninstallTest, NoItemsNoRecord) {
  fs::create_directories(AppFolder());
  // An empty Host.Items writes no record file at all, not an empty record.
  WriteUninstallRecord(Host);
  EXPECT_FALSE(fs::exists(RecordPath()));
}

TEST_F(UninstallTest, MissingRecordIsReportedAndNothingRemoved) {
  Host.Items = {{ptFile, 0, "/x/", "a.bin"}};
  // A missing file gives NotStarted, unlike the Failed of a record with no usable items.
  // Host.Items is emptied even though it held an item before the call.
  EXPECT_EQ(ReadUninstallRecord(Host, RecordPath()), TJobOutcome::NotStarted);
  ASSERT_EQ(Host.Messages.size(), 1u);
  EXPECT_EQ(Host.Messages[0].first,
            "Не найден файл с данными для удаления программы «KVR~Reports»:\r\n" + RecordPath() +
                "\r\n\r\nУдаление невозможно !");
  EXPECT_EQ(Host.Messages[0].second, TMsgIcon::Error);
  EXPECT_TRUE(Host.Items.empty());
}

TEST_F(UninstallTest, ItemsWithoutPlaceTypeGiveAnEmptyListAndNoJob) {
  WriteFileText(RecordPath(),
                "<packet><item NameRoot=\"/x/\" NameValue=\"a\"/><item PlaceType=\"0\"/>"
                "<item PlaceType=\"x\"/></packet>");
  // None of the three items is kept: a missing PlaceType, 0 and x are all dropped. The empty list
  // then makes the job return Failed before it writes its title line.
  EXPECT_EQ(ReadUninstallRecord(Host, RecordPath()), TJobOutcome::Failed);
  EXPECT_TRUE(Host.Items.empty());
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{"Открываем файл: " + RecordPath() + " ...OK"}));
}

TEST_F(UninstallTest, UserRootHandleReadsBackAsTheSameValue) {
  WriteFileText(RecordPath(),
                "<packet><item PlaceType=\"2\" RegKeyHandle=\"-2147483647\" "
                "NameRoot=\"Software\\X\" NameValue=\"V\"/></packet>");
  ReadUninstallRecord(Host, RecordPath());
  ASSERT_EQ(Host.Items.size(), 1u);
  // Reading -2147483647 back gives the bits 0x80000001 again, so the handle survives its signed
  // text form.
  EXPECT_EQ(static_cast<uint32_t>(Host.Items[0].RegKeyHandle), 0x80000001u);
}

// Deleting a table file also deletes the companions with the same stem and the extensions dbk,
// blb, bbk, idx and ibk. Other files such as clients.txt stay, and the protocol shows only the one
// line for the .DAT.
TEST_F(UninstallTest, TablesGoWithTheirCompanionFiles) {
  const std::string data = DataFolder();
  for (const char* f : {"clients.DAT", "clients.dbk", "clients.blb", "clients.bbk", "clients.idx",
                        "clients.ibk", "clients.txt"})
    WriteFileText(data + f, "x");
  Host.Items = {{ptFile, 0, data, "clients.DAT"}};
  EXPECT_EQ(RunUninstallJob(Host), TJobOutcome::Finished);
  EXPECT_EQ(TreeOf(data), (std::vector<std::string>{"clients.txt"}));
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{"Удаление программы", kSeparator,
                                                  "Удаляем файл : " + data + "clients.DAT ...OK",
                                                  kSeparator, "Удаление программы завершено !"}));
}

TEST_F(UninstallTest, OutcomesOfSingleItems) {
  fs::create_directories(AppFolder());
  {
    // The block ends this TRegistry before the job runs.
    TRegistry reg(HKEY_CURRENT_USER, UserHive, false);
    ASSERT_TRUE(reg.OpenKey("Software\\Orvek\\ROVIvorevu", true));
    ASSERT_TRUE(reg.WriteString("KVRRoot", "x"));
    // The subkey Sub shows that a key which still has subkeys is deleted as well.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Gone\\Sub", true));
  }
  Host.Items = {{ptFile, 0, AppFolder(), "missing.bin"},
                {ptFile, 0, (Root / "no-folder").string(), "a.bin"},
                {ptRegistryValue, kUser, "Software\\Orvek\\ROVIvorevu", "KVRRoot"},
                {ptRegistryKey, kUser, "Software\\Gone", ""},
                {9, 0, "/", "ignored"}};
  RunUninstallJob(Host);
  // The line for the file in the missing folder comes before missing.bin although it is listed
  // after it, because the job orders items before running them. That line carries an empty path,
  // and the item of type 9 adds no line.
  EXPECT_EQ(Host.Lines,
            (std::vector<std::string>{
                "Удаление программы", kSeparator, "Удаляем файл :  ...Ошибка",
                "Удаляем файл : " + AppFolder() + "missing.bin ...Ошибка",
                "Удаляем значение ключа реестра : Software\\Orvek\\ROVIvorevu KVRRoot ...OK",
                "Удаляем ключ реестра : Software\\Gone ...OK", kSeparator,
                "Удаление программы завершено !"}))
      << Host.Protocol();
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "Software\\Orvek\\ROVIvorevu", "KVRRoot"),
            std::nullopt);
  TRegistry reg(HKEY_CURRENT_USER, UserHive, true);
  EXPECT_FALSE(reg.KeyExists("\\Software\\Gone"));
}

TEST_F(UninstallTest, FileItemWhoseFolderIsGoneShowsNoPath) {
  Host.Items = {{ptFile, 0, (Root / "gone").string() + "/", "a.bin"}};
  RunUninstallJob(Host);
  // Lines[2] is the first item line, after the title and the separator. When the folder itself is
  // gone, the file line has an empty path: two spaces before ...Ошибка.
  EXPECT_EQ(Host.Lines[2], "Удаляем файл :  ...Ошибка");
}

TEST_F(UninstallTest, GroupWithALaterFileStaysAndSoDoesTheMakerFolder) {
  const std::string maker = UserMenu() + "Orvek/";
  const std::string group = maker + "KVR~Reports";
  WriteFileText(group + "/KVR~Reports.desktop", "[Desktop Entry]\n");
  WriteFileText(group + "/later.desktop", "made by the product\n");
  Host.Items = {{ptMakerMenuFolder, 0, maker, ""},
                {ptGroupFolder, 0, group, ""},
                {ptShortcut, 0, group, "KVR~Reports.desktop"}};
  // The shortcut goes first, then the group, then the maker folder, the reverse of the order in
  // the list. Both folder lines say OK while later.desktop still keeps the group on disk.
  RunUninstallJob(Host);
  EXPECT_EQ(Host.Lines[2], "Удаляем файл : " + group + "/KVR~Reports.desktop ...OK");
  EXPECT_EQ(Host.Lines[3], "Удаляем каталог : " + group + " ...OK");
  EXPECT_EQ(Host.Lines[4], "Удаляем каталог : " + maker + " ...OK");
  EXPECT_TRUE(fs::exists(group + "/later.desktop"));

  fs::remove(group + "/later.desktop");
  // Once the group is empty, the same two folder items remove the group and then the maker folder.
  Host.Items = {{ptMakerMenuFolder, 0, maker, ""}, {ptGroupFolder, 0, group, ""}};
  RunUninstallJob(Host);
  EXPECT_FALSE(fs::exists(maker));
}

TEST_F(UninstallTest, UnknownPlaceTypeAddsNoOutcomeToAnotherLine) {
  fs::create_directories(AppFolder());
  WriteFileText(AppFolder() + "a.bin", "x");
  // Type 200 adds no line of its own and appends no outcome to the line of a.bin before it.
  Host.Items = {{ptFile, 0, AppFolder(), "a.bin"}, {200, 0, "/", "x"}};
  RunUninstallJob(Host);
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{"Удаление программы", kSeparator,
                                                  "Удаляем файл : " + AppFolder() + "a.bin ...OK",
                                                  kSeparator, "Удаление программы завершено !"}));
}

TEST_F(UninstallTest, NoItemsDoesNothing) {
  // With nothing to remove, the job returns Failed before writing its title and leaves
  // Host.Running true.
  EXPECT_EQ(RunUninstallJob(Host), TJobOutcome::Failed);
  EXPECT_TRUE(Host.Lines.empty());
  EXPECT_TRUE(Host.Running);
}

}  // namespace
}  // namespace kvr::test
