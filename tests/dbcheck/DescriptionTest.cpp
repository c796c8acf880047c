// The description as the checker reads it: option letters, cut names, spellings,
// defaults, and what bad files give.
#include "DbTestSupport.h"
#include "util/Variant.h"
#include "util/XmlDocument.h"

namespace kvr::test {
namespace {

// Each case pairs an option string with what the decoder gives back. Letters match in either case,
// as "pu" shows. B, T and F pick a compression, and the last of them wins: "BT" gives trailing
// byte, "TB" duplicate byte, "TF" full. An empty string or unknown letters give no options and
// full compression.
TEST(DecodeIndexOptions, LettersGiveOptionsAndCompression) {
  struct TCase {
    const char* Letters;
    TIndexOptions Options;
    TIndexCompression Compression;
  };
  const TCase cases[] = {
      {"pu", ixPrimary | ixUnique, TIndexCompression::icFull},
      {"DB", ixDescending, TIndexCompression::icDuplicateByte},
      {"BT", 0, TIndexCompression::icTrailingByte},
      {"TB", 0, TIndexCompression::icDuplicateByte},
      {"TF", 0, TIndexCompression::icFull},
      {"i", ixCaseInsensitive, TIndexCompression::icFull},
      {"", 0, TIndexCompression::icFull},
      {"xyz-1", 0, TIndexCompression::icFull},
      {"PUDIB", ixPrimary | ixUnique | ixDescending | ixCaseInsensitive,
       TIndexCompression::icDuplicateByte},
  };
  for (const auto& c : cases) {
    // The letters are streamed after each expectation so that a failing case names itself.
    const auto decoded = DecodeIndexOptions(c.Letters);
    EXPECT_EQ(decoded.Options, c.Options) << c.Letters;
    EXPECT_EQ(decoded.Compression, c.Compression) << c.Letters;
  }
}

class DescriptionTest : public DbFolderTest {};

// The six datasets trace the cuts and skips. The 30-letter field and index names are cut to 25,
// the 170-letter field list to 150, and "PUDIBTFX" to its first seven letters. The entry with no
// name and the one with no fields are dropped. The other four stay in order, with "CLIENTS.DAT"
// kept beside "clients.dat" although the names differ only in case.
TEST_F(DescriptionTest, ReadsEveryChildOfTheRootWithCutTexts) {
  const std::string longField(30, 'f');
  const std::string longIndex(30, 'i');
  const std::string longList(170, 'a');
  Describe({{"clients.dat",
             "3",
             {{longField, "1", "80"}, {"id", "3", "0"}},
             {{longIndex, longList, "PUDIBTFX"}}},
            {"Orders.dat", "abc", {{"n", "2", "0"}}, {}, "Dataset"},
            {"nover.dat", "", {{"n", "2", "0"}}, {}},
            {"", "1", {{"n", "2", "0"}}, {}},
            {"empty.dat", "1", {}, {}},
            {"CLIENTS.DAT", "5", {{"x", "1", "1"}}, {}}});
  auto checker = Checker();
  ASSERT_TRUE(checker->Loaded()) << checker->FMessage;
  const auto& tables = checker->Tables();
  ASSERT_EQ(tables.size(), 4u);  // no name, no children: skipped; duplicates kept
  EXPECT_EQ(tables[0].first, "clients.dat");
  const TDatasetDescription& clients = *tables[0].second;
  EXPECT_EQ(clients.Version, 3);
  ASSERT_EQ(clients.Fields.size(), 2u);
  EXPECT_EQ(clients.Fields[0].Name, std::string(25, 'f'));
  EXPECT_EQ(clients.Fields[0].FieldType, ftString);
  EXPECT_EQ(clients.Fields[0].Size, 80);
  ASSERT_EQ(clients.Indexes.size(), 1u);
  EXPECT_EQ(clients.Indexes[0].Name, std::string(25, 'i'));
  EXPECT_EQ(clients.Indexes[0].FieldNames, std::string(150, 'a'));
  // The cut works on the text, not on decoded letters, so the eighth letter X is simply lost.
  EXPECT_EQ(clients.Indexes[0].Options, "PUDIBTF");
  // "Dataset" counts for the checker; a version that is no number, or none, is 1.
  EXPECT_EQ(tables[1].first, "Orders.dat");
  EXPECT_EQ(tables[1].second->Version, 1);
  EXPECT_EQ(tables[2].second->Version, 1);
  EXPECT_EQ(tables[3].first, "CLIENTS.DAT");
}

// The root's child is named x, and the field elements are spelled FIELD and Field. Both fields are
// read, and the memo child adds nothing. SetPacketChecksum runs after the text is complete because
// the checksum covers the whole document.
TEST_F(DescriptionTest, FieldAndIndexElementsInAnySpelling) {
  TXmlDocument doc;
  doc.LoadXML(
      R"(<packet filetype="4" checksum="0"><x Name="a.dat"><FIELD Name="f" Type="3"/>)"
      R"(<Field Name="g"/><Index Name="i" FieldNames="f" Options="U"/><memo/></x></packet>)");
  SetPacketChecksum(doc);
  doc.SaveToFile(DescriptionPath());
  auto checker = Checker();
  ASSERT_TRUE(checker->Loaded());
  const auto& table = *checker->Tables().at(0).second;
  ASSERT_EQ(table.Fields.size(), 2u);
  EXPECT_EQ(table.Fields[1].FieldType, 0);  // missing Type and Size: 0
  EXPECT_EQ(table.Fields[1].Size, 0);
  EXPECT_EQ(table.Indexes.size(), 1u);
}

// Three load failures: a description written unsigned, a signed one written with 5 as the last
// argument of WriteDescription (rejected by the type check after the checksum passes), and no file
// at all.
TEST_F(DescriptionTest, WrongChecksumWrongTypeAndMissingFile) {
  Describe({{"a.dat", "1", {{"f", "3", "0"}}, {}}}, false);
  auto unsigned_ = Checker();
  EXPECT_FALSE(unsigned_->Loaded());
  EXPECT_TRUE(unsigned_->FError);
  EXPECT_EQ(unsigned_->FMessage, "Неверное контрольное число для файла: " + DescriptionPath());
  // Every later check does nothing.
  unsigned_->FError = false;
  EXPECT_FALSE(unsigned_->CheckTable(Path("a.dat"), true));
  EXPECT_FALSE(unsigned_->FError);
  EXPECT_FALSE(fs::exists(Path("a.dat")));

  WriteDescription(DescriptionPath(), {{"a.dat", "1", {{"f", "3", "0"}}, {}}}, true, 5);
  auto uninstall = Checker();
  EXPECT_FALSE(uninstall->Loaded());
  EXPECT_EQ(uninstall->FMessage,
            "Файл не является пакетом структуры базы данных : " + DescriptionPath());

  fs::remove(DescriptionPath());
  auto missing = Checker();
  EXPECT_FALSE(missing->Loaded());
  EXPECT_EQ(missing->FMessage, "Не найден файл: " + DescriptionPath());
}

// The handler receives the text during LoadStructure itself, and exactly one message is produced.
TEST_F(DescriptionTest, MessagesGoToTheHandler) {
  Describe({{"a.dat", "1", {{"f", "3", "0"}}, {}}}, false);
  TCheckTable checker;
  std::vector<std::string> seen;
  checker.FOnMessage = [&](TCheckTable&, const std::string& text) { seen.push_back(text); };
  checker.SetStructureFile(DescriptionPath());
  checker.LoadStructure();
  EXPECT_EQ(seen,
            std::vector<std::string>{"Неверное контрольное число для файла: " + DescriptionPath()});
}

// Signed descriptions with values that are not plain integers end in EConvertError: "x3",
// 99999999999 (past the 32-bit range), and "1e9".
TEST_F(DescriptionTest, BadDocumentsThrowTheLibrarysError) {
  struct TCase {
    const char* Name;
    std::vector<TDatasetDef> Datasets;
  };
  // Signed documents whose values cannot be read as integers.
  const TCase cases[] = {
      {"type", {{"a.dat", "1", {{"f", "x3", "0"}}, {}}}},
      {"size", {{"a.dat", "1", {{"f", "3", "99999999999"}}, {}}}},
      {"size2", {{"a.dat", "1", {{"f", "3", "1e9"}}, {}}}},
  };
  for (const auto& c : cases) {
    Describe(c.Datasets);
    TCheckTable checker;
    checker.SetStructureFile(DescriptionPath());
    checker.FDatabasePath = Folder;
    EXPECT_THROW(checker.LoadStructure(), EConvertError) << c.Name;
    EXPECT_FALSE(checker.Loaded()) << c.Name;
    fs::remove(DescriptionPath());
  }
  // A file that is not XML, an empty file, and an unclosed tag each throw EXmlError, not a
  // conversion error.
  for (const char* text : {"not xml at all", "", "<packet filetype='4'"}) {
    std::ofstream(DescriptionPath(), std::ios::binary) << text;
    TCheckTable checker;
    checker.SetStructureFile(DescriptionPath());
    EXPECT_THROW(checker.LoadStructure(), EXmlError) << text;
  }
  // A filetype that is no number.
  TXmlDocument doc;
  // The checksum matches, so the throw comes from reading filetype as an integer.
  doc.LoadXML(R"(<packet filetype="four" checksum="0"/>)");
  SetPacketChecksum(doc);
  doc.SaveToFile(DescriptionPath());
  TCheckTable checker;
  checker.SetStructureFile(DescriptionPath());
  EXPECT_THROW(checker.LoadStructure(), EConvertError);
}

// Out-of-range numbers are narrowed, not rejected. Version 70000 as uint16 is 4464, type 300 as
// uint8 is 44, type -1 is 255, and the size 2147483647 is kept in full.
TEST_F(DescriptionTest, AbsurdValuesAreKeptNotAllocated) {
  Describe({{"a.dat", "70000", {{"f", "300", "2147483647"}, {"g", "-1", "-5"}}, {}}});
  auto checker = Checker();
  ASSERT_TRUE(checker->Loaded());
  const auto& table = *checker->Tables().at(0).second;
  EXPECT_EQ(table.Version, static_cast<uint16_t>(70000));
  EXPECT_EQ(table.Fields[0].FieldType, static_cast<uint8_t>(300));
  EXPECT_EQ(table.Fields[0].Size, 2147483647);
  EXPECT_EQ(table.Fields[1].FieldType, 255);
  // Such a table is still made and read back exactly.
  EXPECT_TRUE(checker->CheckTable(Path("a.dat"), true)) << checker->FMessage;
  EXPECT_TRUE(checker->CheckTable(Path("a.dat"), false)) << checker->FMessage;
}

// Setting the same path again keeps what was loaded. A different path drops every description, and
// nothing is read again until LoadStructure is called.
TEST_F(DescriptionTest, SetStructureFileKeepsDescriptionsForTheSamePath) {
  Describe({{"a.dat", "1", {{"f", "3", "0"}}, {}}});
  auto checker = Checker();
  ASSERT_TRUE(checker->Loaded());
  checker->SetStructureFile(DescriptionPath());
  EXPECT_TRUE(checker->Loaded());
  checker->SetStructureFile(DescriptionPath() + "x");
  EXPECT_FALSE(checker->Loaded());
  EXPECT_TRUE(checker->Tables().empty());
}

}  // namespace
}  // namespace kvr::test
