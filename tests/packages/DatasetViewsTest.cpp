// The views a structure description package offers on its content, and the two
// comparisons of an installed description with a new one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "packages/ZNPPack.h"
#include "util/Encoding.h"

namespace kvr {
namespace {

// Builds a package of the given type, always named kvrdatabase.dbs, whose data is the XML text
// turned into bytes. The type defaults to ptStructure, so only the tests that pass another type
// see a package that is not a structure description.
std::unique_ptr<TZNPPackage> Description(const std::string& xml, int32_t type = ptStructure) {
  auto package = std::make_unique<TZNPPackage>();
  package->SetPackageType(type);
  package->SetName("kvrdatabase.dbs");
  // Packet declares windows-1251, so the UTF-8 text of this source is converted before it becomes
  // the package's bytes; this is how the Cyrillic dataset and field names reach the parser in the
  // declared encoding.
  const std::string bytes = Utf8ToAnsi(xml);
  TMemoryStream data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  package->SetData(&data);
  return package;
}

// Wraps the body in the XML header and a packet element, so each test writes only its dataset
// elements.
std::string Packet(const std::string& body) {
  return R"(<?xml version="1.0" encoding="windows-1251"?><packet filetype="4" checksum="1">)" +
         body + "</packet>";
}

// kBase holds one case per rule. Two lower-case dataset elements share a name that differs only in
// case (versions 2 and 7). A capitalised Dataset element is present. One version is not a number
// and one is absent. Field tags are written in three letter cases, one field has no Size, and one
// index has an empty Name.
const std::string kBase = Packet(
    R"(<dataset Name="Clients.dat" Version="2"><field Name="ID" Type="3" Size="0"/>)"
    R"(<FIELD Name="Name" Type="1" Size="80"/><Field Name="Имя" Type="1"/><index Name="" FieldNames="id" Options="PU"/></dataset>)"
    R"(<Dataset Name="hidden.dat" Version="9"><field Name="x" Type="3" Size="0"/></Dataset>)"
    R"(<dataset Name="CLIENTS.DAT" Version="7"><field Name="extra" Type="3" Size="0"/>)"
    R"(<field Name="id" Type="3" Size="0"/></dataset>)"
    R"(<dataset Name="orders.dat" Version="abc"><field Name="n" Type="2" Size="0"/></dataset>)"
    R"(<dataset Name="Аренда.dat"><index Name="i" FieldNames="a;b" Options="d"/></dataset>)");

// Three datasets are expected out of five elements: hidden.dat drops out with its capitalised tag,
// and Clients.dat and CLIENTS.DAT become one clients.dat that keeps version 2 from the first
// element, not 7. Names are lower-cased, Cyrillic included, and sorted.
TEST(DatasetViews, DatasetsAreSortedLowerCasedOnceWithTheFirstVersion) {
  auto package = Description(kBase);
  const TDatasetList datasets = package->GetDatasets();
  ASSERT_EQ(datasets.size(), 3u);
  EXPECT_EQ(datasets[0].Name, "clients.dat");
  EXPECT_EQ(datasets[0].Version, 2);
  EXPECT_EQ(datasets[1].Name, "orders.dat");
  EXPECT_EQ(datasets[1].Version, 1);  // not a number
  EXPECT_EQ(datasets[2].Name, "аренда.dat");
  EXPECT_EQ(datasets[2].Version, 1);  // missing
}

// The name is matched without regard to case. Both clients elements add their fields, so extra and
// id from the second element sort in with name and имя from the first. Each line is name|type|size
// with the name lower-cased, and a missing Size leaves nothing after the last bar.
TEST(DatasetViews, ItemsOfEveryElementOfTheNameMergedAndSorted) {
  auto package = Description(kBase);
  EXPECT_EQ(package->GetDatasetItems(false, "clients.DAT"),
            (TStringList{"extra|3|0", "id|3|0", "name|1|80", "имя|1|"}));
  // Index lines are name|fields|options, all lower-cased; the empty index name leaves the line
  // starting with a bar, and "PU" becomes "pu".
  EXPECT_EQ(package->GetDatasetItems(true, "Clients.dat"), (TStringList{"|id|pu"}));
  EXPECT_EQ(package->GetDatasetItems(true, "АРЕНДА.DAT"), (TStringList{"i|a;b|d"}));
  EXPECT_TRUE(package->GetDatasetItems(false, "hidden.dat").empty());  // "Dataset": ignored
  // The text form joins the same sorted lines with CRLF, with no line end after the last one.
  EXPECT_EQ(package->FieldDefsText("clients.dat"), "extra|3|0\r\nid|3|0\r\nname|1|80\r\nимя|1|");
  EXPECT_EQ(package->IndexDefsText("clients.dat"), "|id|pu");
  // A dataset that is not in the description gives an empty text, not an error.
  EXPECT_EQ(package->IndexDefsText("nothing.dat"), "");
}

// A 30-character field name is expected whole in the item line, so no fixed name width cuts it.
TEST(DatasetViews, LongNamesAreCarriedWhole) {
  const std::string name(30, 'n');
  auto package = Description(Packet(R"(<dataset Name="a.dat"><field Name=")" + name +
                                    R"(" Type="1" Size="10"/></dataset>)"));
  EXPECT_EQ(package->GetDatasetItems(false, "a.dat"), (TStringList{name + "|1|10"}));
}

// Each of these yields empty views: a table package holding valid XML, text that is not XML, empty
// data, and XML cut off inside a tag. A structure package never given data behaves the same.
TEST(DatasetViews, OtherTypesAndUnreadableContentGiveEmptyViews) {
  for (const auto& package : {Description(kBase, ptTable), Description("not xml"), Description(""),
                              Description("<packet><dataset Name='a.dat'")}) {
    EXPECT_TRUE(package->GetDatasets().empty());
    EXPECT_TRUE(package->GetDatasetItems(false, "clients.dat").empty());
    EXPECT_EQ(package->FieldDefsText("clients.dat"), "");
  }
  TZNPPackage empty;
  empty.SetPackageType(ptStructure);
  EXPECT_TRUE(empty.GetDatasets().empty());
}

TEST(DatasetComparisons, RaisedVersionsAndChangedStructures) {
  auto old = Description(Packet(
      R"(<dataset Name="a.dat" Version="1"><field Name="f" Type="1" Size="10"/></dataset>)"
      R"(<dataset Name="b.dat" Version="5"><field Name="f" Type="1" Size="10"/></dataset>)"
      R"(<dataset Name="c.dat" Version="2"><field Name="f" Type="1" Size="10"/><index Name="i" FieldNames="f" Options=""/></dataset>)"
      R"(<dataset Name="d.dat" Version="3"><field Name="f" Type="1" Size="10"/><field Name="g" Type="3" Size="0"/></dataset>)"));
  auto fresh = Description(Packet(
      R"(<dataset Name="A.DAT" Version="2"><field Name="f" Type="1" Size="10"/></dataset>)"
      R"(<dataset Name="b.dat" Version="4"><field Name="f" Type="1" Size="10"/></dataset>)"
      R"(<dataset Name="c.dat" Version="2"><field Name="F" Type="1" Size="10"/><index Name="i" FieldNames="f" Options="U"/></dataset>)"
      R"(<dataset Name="d.dat" Version="3"><field Name="g" Type="3" Size="0"/><field Name="f" Type="1" Size="10"/></dataset>)"
      R"(<dataset Name="e.dat" Version="1"><field Name="f" Type="1" Size="10"/></dataset>)"));
  // The result is an optional; both descriptions are readable here, so it must hold a list.
  const auto raised = RaisedVersionDatasets(*old, *fresh);
  ASSERT_TRUE(raised.has_value());
  // Only a known dataset whose version rose; a new one (e.dat) or a fallen one is not.
  EXPECT_EQ(*raised, TStringList{"a.dat"});
  // New datasets and changed field or index lines; order and letter case alone do not
  // count as a change.
  EXPECT_EQ(ChangedStructureDatasets(*old, *fresh), (TStringList{"c.dat", "e.dat"}));
}

// The new description lists b.dat before a.dat, and the expected lists come out sorted.
TEST(DatasetComparisons, UnreadableDescriptions) {
  auto good = Description(
      Packet(R"(<dataset Name="b.dat" Version="1"><field Name="f" Type="1" Size="1"/></dataset>)"
             R"(<dataset Name="a.dat" Version="1"><field Name="f" Type="1" Size="1"/></dataset>)"));
  auto bad = Description("<broken");
  // The installed one unreadable: every new dataset changed, none raised.
  EXPECT_EQ(ChangedStructureDatasets(*bad, *good), (TStringList{"a.dat", "b.dat"}));
  // Comparing the optional with a list passes only when it holds a value, so an unreadable
  // description still yields an empty list rather than no result.
  EXPECT_EQ(RaisedVersionDatasets(*bad, *good), TStringList{});
  // The new one unreadable: nothing.
  EXPECT_TRUE(ChangedStructureDatasets(*good, *bad).empty());
  // The same holds with the roles swapped: an empty list, not an empty optional.
  EXPECT_EQ(RaisedVersionDatasets(*good, *bad), TStringList{});
}

}  // namespace
}  // namespace kvr
