// Packet documents, their checksum, guarded reads, entity decoding and script items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "util/Encoding.h"
#include "util/StrUtils.h"
#include "util/Streams.h"
#include "util/XMLUtils.h"

namespace kvr {
namespace {

// A fixed moment keeps the packet header's date attribute predictable; the first test shows it
// written as 2018-07-26T12-36-54, with dashes in the time as well.
const TDateTime kJuly26 = EncodeDateTime({2018, 7, 26, 12, 36, 54, 0});

// Builds an unsigned structure packet with one dataset and one field; callers run
// SetPacketChecksum themselves. The field name is non-ASCII text containing a blank, so the
// checksum cases can take a blank out of a value that is not plain ASCII.
std::unique_ptr<TXmlDocument> Description() {
  auto doc = CreatePacketDocument(kFileTypeStructure, "", "", "", kJuly26);
  TXmlNode& ds = doc->DocumentElement()->AppendElement("dataset");
  ds.SetStrAttr("Name", "clients.dat");
  ds.SetIntAttr("Version", 3);
  TXmlNode& f = ds.AppendElement("field");
  f.SetStrAttr("Name", "Имя клиента");
  f.SetIntAttr("Type", 1);
  f.SetIntAttr("Size", 40);
  return doc;
}

// Parses the given bytes into a fresh document, so checks run against what a reader would load and
// not against the tree that was signed.
std::unique_ptr<TXmlDocument> Load(const std::string& bytes) {
  auto doc = std::make_unique<TXmlDocument>();
  doc->LoadXML(bytes);
  return doc;
}

// With empty texts and no signing, every header attribute is still written: the empty ones as "",
// reccount as 0, and checksum as the start value read as a signed 32-bit number.
TEST(PacketDocumentTest, CreatedPacketOf26July2018) {
  auto doc = CreatePacketDocument(kFileTypeStructure, "", "", "", kJuly26);
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->PreserveWhiteSpace());
  // The expected text starts with a windows-1251 declaration followed by CRLF, and the root
  // element is self-closing because nothing has been appended to it.
  EXPECT_EQ(doc->GetXML(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
            "<packet version=\"\" copyright=\"(c) Orvek\" filetype=\"4\" sender=\"\" "
            "receiver=\"\" date=\"2018-07-26T12-36-54\" processed=\"0\" procdate=\"\" "
            "reccount=\"0\" checksum=\"" +
                std::to_string(static_cast<int32_t>(kPacketChecksumStart)) + "\"/>");
}

// The file type is stored as its numeric code; kFileTypeUninstall reads back as 5. processed is
// read with a default of true and still gives false, so the attribute is present and holds 0.
TEST(PacketDocumentTest, HeaderKeepsItsGivenTexts) {
  auto doc = CreatePacketDocument(kFileTypeUninstall, "1.0.1.8", "me", "you", kJuly26);
  const TXmlNode* p = doc->DocumentElement();
  EXPECT_EQ(p->Name(), "packet");
  EXPECT_EQ(p->GetAttr("version"), "1.0.1.8");
  EXPECT_EQ(p->GetIntAttr("filetype"), 5);
  EXPECT_EQ(p->GetAttr("sender"), "me");
  EXPECT_EQ(p->GetAttr("receiver"), "you");
  EXPECT_EQ(p->GetDateTimeAttr("date"), kJuly26);
  EXPECT_FALSE(p->GetBoolAttr("processed", true));
}

// The signed text must verify after a reload. Each case then edits that text and states whether
// verification must fail.
TEST(PacketChecksumTest, SignedDocumentPassesAndChangesAreCaught) {
  auto doc = Description();
  SetPacketChecksum(*doc);
  const std::string text = doc->GetXML();
  EXPECT_FALSE(PacketChecksumMismatch(*Load(text)));

  // Each case carries the text to replace, its replacement, and whether a checksum mismatch is
  // expected after the edit.
  struct Case {
    const char* what;
    std::string from, to;
    bool mismatch;
  };
  // Taken together, the cases show that whitespace is ignored everywhere, even inside attribute
  // values, while letters, digits and letter case all count. The non-ASCII value goes through
  // Utf8ToAnsi because the document is saved as windows-1251, so the search text must match those
  // bytes.
  const Case cases[] = {
      {"other indentation and line ends", "\r\n  ", "\n\t \t", false},
      {"everything on one line", "\r\n", "", false},
      {"blank added inside an attribute value", "clients.dat", "clients .dat", false},
      {"tab added inside an attribute value", "clients.dat", "clients\t.dat", false},
      {"blank removed inside an attribute value", Utf8ToAnsi("Имя клиента"),
       Utf8ToAnsi("Имяклиента"), false},
      {"changed letter", "clients.dat", "clientz.dat", true},
      {"changed number", "Size=\"40\"", "Size=\"41\"", true},
      {"letter case", "clients.dat", "Clients.dat", true},
  };
  for (const auto& c : cases) {
    const std::string changed = ReplaceAll(text, c.from, c.to);
    // Guards against a search text that does not occur: without this check the case would compare
    // the unchanged document and pass for nothing.
    ASSERT_NE(changed, text) << c.what;
    EXPECT_EQ(PacketChecksumMismatch(*Load(changed)), c.mismatch) << c.what;
  }
}

// Load hands the SaveBinary bytes to LoadXML, so LoadXML must accept the binary form too, and the
// checksum must still verify.
TEST(PacketChecksumTest, BinaryFormOfASignedDocumentPasses) {
  auto doc = Description();
  SetPacketChecksum(*doc);
  TMemoryStream bytes;
  doc->SaveBinary(bytes);
  EXPECT_FALSE(PacketChecksumMismatch(*Load(bytes.ToString())));
}

TEST(PacketChecksumTest, UnsignedNumberAboveTheSignedRangeNeverMatches) {
  // Find a document whose checksum is negative, then store it as the unsigned number.
  auto doc = Description();
  // Tries reccount values 0 to 63 until the checksum turns negative; that is needed because only a
  // negative sum has an unsigned decimal text that differs from its signed one.
  int32_t sum = 0;
  for (int i = 0; i < 64 && sum >= 0; ++i) {
    doc->DocumentElement()->SetIntAttr("reccount", i);
    sum = CalcPacketChecksum(*doc);
  }
  // Without a negative sum the rest of the test would prove nothing.
  ASSERT_LT(sum, 0);
  // For example, a sum of -1 would be stored as "4294967295". That form must be rejected and only
  // the signed decimal accepted.
  doc->DocumentElement()->SetStrAttr("checksum", std::to_string(static_cast<uint32_t>(sum)));
  EXPECT_TRUE(PacketChecksumMismatch(*Load(doc->GetXML())));
  doc->DocumentElement()->SetStrAttr("checksum", std::to_string(sum));
  EXPECT_FALSE(PacketChecksumMismatch(*Load(doc->GetXML())));
}

// Verifying an in-memory document rewrites its checksum attribute to the start value and leaves it
// there, so the signed value is lost after the check.
TEST(PacketChecksumTest, TheTestLeavesTheStartValueInMemory) {
  auto doc = Description();
  SetPacketChecksum(*doc);
  EXPECT_NE(doc->DocumentElement()->GetIntAttr("checksum"),
            static_cast<int32_t>(kPacketChecksumStart));
  EXPECT_FALSE(PacketChecksumMismatch(*doc));
  EXPECT_EQ(doc->DocumentElement()->GetIntAttr("checksum"),
            static_cast<int32_t>(kPacketChecksumStart));
  // A document with no root element makes the check throw EXmlError instead of reporting a
  // mismatch.
  TXmlDocument empty;
  EXPECT_THROW(PacketChecksumMismatch(empty), EXmlError);
}

// The missing attribute is the only case that returns the default; bad text, blank text and
// out-of-range numbers all give 0 without throwing. GetIntAttr, by contrast, throws on the same
// bad text.
TEST(ReadIntAttrSafeTest, GuardedIntegerReads) {
  // big is 2^32-1, which does not fit in int32_t, so it counts as unreadable.
  auto doc = Load("<r bad=\"12a\" neg=\"-7\" big=\"4294967295\" blank=\"\"/>");
  const TXmlNode& r = *doc->DocumentElement();
  struct Case {
    const char* name;
    int32_t def, result;
  };
  const Case cases[] = {
      {"bad", 5, 0}, {"missing", 5, 5}, {"neg", 5, -7}, {"big", 5, 0}, {"blank", 5, 0}};
  for (const auto& c : cases) EXPECT_EQ(ReadIntAttrSafe(r, c.name, c.def), c.result) << c.name;
  EXPECT_THROW(r.GetIntAttr("bad", 5), EConvertError);
}

// Entity names match whatever their letter case. Each entity is decoded in a single pass over the
// text, in a fixed order, so the result of decoding one entity is never decoded a second time.
TEST(DecodeXmlEntitiesTest, OrderAndLetterCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"&lt;b&gt;", "<b>"},           {"&LT;b&Gt;", "<b>"}, {"a &AMP; b", "a & b"},
      {"&quot;x&QUOT;", "\"x\""},     {"&amp;quot;", "\""},  // ampersand decoded before quot
      {"&amp;lt;", "&lt;"},                                  // lt decoded before the ampersand
      {"&amp;amp;", "&amp;"},                                // one pass per entity
      {"&lt;Привет&gt;", "<Привет>"}, {"a & b;", "a & b;"},
  };
  // The final case shows that an ampersand that does not start an entity is left as it is.
  for (const auto& c : cases) EXPECT_EQ(DecodeXmlEntities(c.in), c.out) << c.in;
}

TEST(ReadItemDataTest, ReadsAndDecodesTheItem) {
  // Holds 80 characters, whose UTF-8 byte length differs from its character count, so the
  // truncation check below shows that the limit is counted in characters.
  const std::string comment80 =
      "Ярлык" + std::string(70, 'x') + "конец";  // 80 characters, 10 of them Cyrillic
  // The XML parser turns &amp;lt; into &lt;, and ReadItemData then decodes it to <, which is why
  // Value is expected to be "a<b".
  auto doc = Load(
      "<p><item ItemType=\"99\" Value=\"a&amp;lt;b\" ItemValue=\"{app}\\x.exe@@/q\" "
      "Comment=\"" +
      Utf8ToAnsi(comment80) + "\"/><item/><item ItemType=\"x\"/></p>");
  // The three items are: a full one, one with no attributes, and one whose ItemType is not a
  // number.
  const auto items = doc->DocumentElement()->ChildElements();
  ASSERT_EQ(items.size(), 3u);
  auto data = ReadItemData(doc.get(), *items[0]);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ItemType, 99);
  EXPECT_EQ(data->Value, "a<b");
  EXPECT_EQ(data->ItemValue, "{app}\\x.exe@@/q");
  // The 80-character comment comes back cut to 65 characters: the 5 leading non-ASCII letters and
  // 60 x's, with its ending dropped.
  EXPECT_EQ(Utf8Length(data->Comment), 65u);
  EXPECT_EQ(data->Comment, "Ярлык" + std::string(60, 'x'));

  // An item with no attributes still yields an item with zero type and empty texts, even with no
  // document passed.
  auto empty = ReadItemData(nullptr, *items[1]);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->ItemType, 0);
  EXPECT_EQ(empty->Value, "");
  EXPECT_EQ(empty->Comment, "");

  // A non-numeric ItemType yields no item at all rather than one with a default type.
  EXPECT_EQ(ReadItemData(doc.get(), *items[2]), nullptr);
}

TEST(ReadItemDataTest, ScriptSampleInTheBinaryForm) {
  TXmlDocument doc;
  // The sample is in binary form; LoadFromFile reads it the same way it reads text.
  doc.LoadFromFile(std::string(KVR_TESTDATA_DIR) + "/xml/script.bin");
  std::vector<std::unique_ptr<TItemData>> items;
  for (TXmlNode* n : doc.DocumentElement()->ChildElements())
    items.push_back(ReadItemData(&doc, *n));
  // The indexing that follows relies on this count, and every item must be non-null.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->ItemType, 98);
  EXPECT_EQ(items[0]->Value, "HKEY_CURRENT_USER\\Software\\Orvek\\ROVIvorevu\\KVRRoot");
  EXPECT_EQ(items[1]->ItemValue, "{group}");
  EXPECT_EQ(items[2]->ItemValue, "{app}\\rovivorevu@@/nosplash");
  EXPECT_EQ(items[2]->Comment, "desktop");
}

TEST(SavePacketDocumentTest, TextBinaryAndFailure) {
  // The process id in the folder name keeps runs that happen at the same time from sharing files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kvr-packet-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto doc = Description();
  SetPacketChecksum(*doc);
  ASSERT_TRUE(SavePacketDocument(*doc, dir / "d.dbs", false));
  // The text form is saved byte for byte as GetXML returns it, with no extra re-encoding.
  EXPECT_EQ(ReadFileBytes(dir / "d.dbs"), doc->GetXML());
  ASSERT_TRUE(SavePacketDocument(*doc, dir / "d.bin", true));
  TXmlDocument binary;
  binary.LoadFromFile(dir / "d.bin");
  // Loading the binary file gives back the same XML text, and the checksum still verifies.
  EXPECT_EQ(binary.GetXML(), doc->GetXML());
  EXPECT_FALSE(PacketChecksumMismatch(binary));
  // A missing parent folder makes both forms return false instead of throwing.
  EXPECT_FALSE(SavePacketDocument(*doc, dir / "no-such-folder" / "d.dbs", false));
  EXPECT_FALSE(SavePacketDocument(*doc, dir / "no-such-folder" / "d.bin", true));
  // Removes the folder together with everything the test wrote into it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr
