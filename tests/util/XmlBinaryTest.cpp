// The binary XML form: the independent samples, the packed integers, the signature rule,
// broken input, and round trips through our own writer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "util/Encoding.h"
#include "util/Streams.h"
#include "util/XmlDocument.h"
#include "util/XmlFormats.h"

namespace kvr {
namespace {

using namespace std::string_literals;

const std::string kXmlData = std::string(KVR_TESTDATA_DIR) + "/xml/";

std::string LoadError(std::string_view bytes) {
  TXmlDocument doc;
  try {
    doc.LoadXML(bytes);
  } catch (const EXmlError& e) {
    return e.what();
  }
  return "(loaded)";
}

struct TManifestRow {
  std::string file, kind, expected;
};

std::vector<TManifestRow> ReadManifest() {
  std::ifstream in(kXmlData + "manifest.tsv");
  std::vector<TManifestRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TManifestRow r;
    std::getline(fields, r.file, '\t');
    std::getline(fields, r.kind, '\t');
    std::getline(fields, r.expected);
    if (!r.file.empty()) rows.push_back(r);
  }
  return rows;
}

TEST(BinaryXmlSamplesTest, EverySampleLoadsOrFailsAsExpected) {
  const auto rows = ReadManifest();
  ASSERT_GE(rows.size(), 9u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    TXmlDocument doc;
    if (r.kind == "ok") {
      doc.LoadFromFile(kXmlData + r.file);
      EXPECT_EQ(doc.GetXML(), ReadFileBytes(kXmlData + r.expected));
    } else {
      EXPECT_EQ(LoadError(ReadFileBytes(kXmlData + r.file)), r.expected);
    }
  }
}

TEST(BinaryXmlSamplesTest, TypesSurviveTheLoad) {
  TXmlDocument doc;
  doc.LoadFromFile(kXmlData + "typed-values.bin");
  const TXmlNode* root = doc.DocumentElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FindAttr("i16")->Type(), TVarType::varSmallint);
  EXPECT_EQ(root->GetIntAttr("i16"), -300);
  EXPECT_EQ(root->FindAttr("u8")->Type(), TVarType::varByte);
  EXPECT_EQ(root->FindAttr("yes")->Type(), TVarType::varBoolean);
  EXPECT_TRUE(root->GetBoolAttr("yes"));
  EXPECT_EQ(root->FindAttr("when")->Type(), TVarType::varDate);
  EXPECT_EQ(root->FindAttr("wide")->Type(), TVarType::varOleStr);
  EXPECT_EQ(root->FindAttr("empty")->Type(), TVarType::varEmpty);
  EXPECT_EQ(root->GetAttr("bytes"), "Строка \"в кавычках\"");
  // An element's own value arrives as its text.
  EXPECT_EQ(root->FirstChildElement("ownint")->Text(), "42");
  EXPECT_EQ(root->FirstChildElement("ownint")->Child(0).Value().Type(), TVarType::varInteger);
}

TEST(BinaryXmlSamplesTest, EveryCutOfADocumentFailsWithTheDataError) {
  const std::string whole = ReadFileBytes(kXmlData + "description.bin");
  for (size_t n = 15; n < whole.size(); ++n)
    EXPECT_EQ(LoadError(whole.substr(0, n)), "Ошибка чтения данных.") << n;
}

TEST(PackedIntTest, EncodingsOfTheThreeForms) {
  struct Case {
    int32_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7F"},
      {128, "\x80\x80"},
      {300, "\x81\x2C"},
      {256, "\x81\x00"s},
      {8209, "\xA0\x11"},
      {32511, "\xFE\xFF"},
      {32512, "\xFF\x00\x7F\x00\x00"s},
      {70000, "\xFF\x70\x11\x01\x00"s},
      {-1, "\xFF\xFF\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePackedInt(c.value), c.bytes) << c.value;
}

// A small binary document assembled by hand: names, one element with attributes.
std::string Header(const std::vector<std::string>& names) {
  std::string s(kBinaryXmlSignature);
  s += std::string(4, '\0');
  s += EncodePackedInt(static_cast<int32_t>(names.size()));
  for (const auto& n : names) s += EncodePackedInt(static_cast<int32_t>(n.size())) + n;
  s += EncodePackedInt(16) + EncodePackedInt(0);  // hash table, no chains
  return s;
}

TEST(BinaryXmlReaderTest, ReadsEveryPackedIntForm) {
  // root with attributes: 300 as a two-byte length, 70000 as a five-byte integer value,
  // and a long name reached through a two-byte name number.
  std::vector<std::string> names(300, "n");
  names[0] = "root";
  names[299] = "far";
  std::string s = Header(names);
  s += EncodePackedInt(0) + EncodePackedInt(1);           // document: no attributes, one child
  s += "\x01" + EncodePackedInt(0) + EncodePackedInt(0);  // element root, empty value
  s += EncodePackedInt(2);                                // two attributes
  s += EncodePackedInt(299) + EncodePackedInt(3) + "\x70\x11\x01\x00"s;
  s += EncodePackedInt(1) + EncodePackedInt(256) + EncodePackedInt(300) + std::string(300, 'x');
  s += EncodePackedInt(0);  // no children
  TXmlDocument doc;
  doc.LoadXML(s);
  const TXmlNode* root = doc.DocumentElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetIntAttr("far"), 70000);
  EXPECT_EQ(root->GetAttr("n"), std::string(300, 'x'));
}

TEST(BinaryXmlReaderTest, SignatureRule) {
  const std::string sig(kBinaryXmlSignature);
  // Exactly the signature: parsed as text, where it is not XML.
  EXPECT_NE(LoadError(sig).find("Ошибка разбора XML"), std::string::npos);
  // One byte more: the binary path, which then runs out of data.
  EXPECT_EQ(LoadError(sig + "\0"s), "Ошибка чтения данных.");
  // A signature later in the stream means nothing.
  EXPECT_NE(LoadError(" " + sig + "xxxx").find("Ошибка разбора XML"), std::string::npos);
  // The test starts at the stream's position.
  const std::string empty = Header({}) + EncodePackedInt(0) + EncodePackedInt(0);
  TMemoryStream stream;
  stream.WriteBuffer("junk", 4);
  stream.WriteBuffer(empty.data(), empty.size());
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(4);
  TXmlDocument doc;
  doc.LoadFromStream(stream);
  EXPECT_EQ(doc.Node().ChildCount(), 0u);
  EXPECT_EQ(stream.Position(), 4 + static_cast<int64_t>(empty.size()));  // just after it
}

TEST(BinaryXmlReaderTest, MalformedInputGivesItsMessage) {
  const std::string one = Header({"a"});
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"node kind 2", one + "\x00\x01\x02"s, "Ошибка чтения двоичного XML: некорректный тип узла"},
      {"value type 9", one + "\x00\x01\x03\x09"s, "Ошибка чтения значения: некорректный тип."},
      {"value type 300", one + "\x00\x01\x03\x81\x2C"s,
       "Ошибка чтения значения: некорректный тип."},
      {"name number past the table", one + "\x00\x01\x01\x05"s, "Ошибка чтения данных."},
      {"negative name number", one + "\x00\x01\x01\xFF\xFF\xFF\xFF\xFF"s, "Ошибка чтения данных."},
      {"string longer than the input", one + "\x00\x01\x04\xFF\x00\x00\x00\x70"s,
       "Ошибка чтения данных."},
      {"wide string longer than the input", one + "\x00\x01\x03\x08\xFF\xFF\xFF\xFF\x3F"s,
       "Ошибка чтения данных."},
      {"two billion children", one + "\x00\xFF\x00\x00\x00\x70\x08\x00"s, "Ошибка чтения данных."},
      {"hash chain longer than the input",
       std::string(kBinaryXmlSignature) + "\0\0\0\0\x00\x10\x01\x00\xFF\x00\x00\x00\x40"s,
       "Ошибка чтения данных."},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.message) << c.what;
}

TEST(BinaryXmlReaderTest, NegativeCountsAndLengthsReadNothing) {
  // Child count -1 and an attribute count -5: no entries; a string of length -3 is empty.
  const std::string s = Header({"a"}) + "\xFF\xFB\xFF\xFF\xFF"s + EncodePackedInt(2) +
                        "\x08\xFF\xFD\xFF\xFF\xFF"s + "\x01\x00\x00\x00\xFF\xFF\xFF\xFF\xFF"s;
  TXmlDocument doc;
  doc.LoadXML(s);
  ASSERT_EQ(doc.Node().ChildCount(), 2u);
  EXPECT_EQ(doc.Node().Child(0).Kind(), TXmlNodeKind::xnComment);
  EXPECT_EQ(doc.Node().Child(0).Text(), "");
  EXPECT_EQ(doc.GetXML(), "<!---->\r\n<a/>");
}

TEST(BinaryXmlReaderTest, NestingUpToTheLimitLoadsAndBeyondIsRefused) {
  auto nested = [](int levels) {
    std::string s = Header({"a"}) + EncodePackedInt(0) + EncodePackedInt(1);
    for (int i = 1; i < levels; ++i) s += "\x01\x00\x00\x00\x01"s;
    return s + "\x08\x00"s;  // the innermost node: an empty comment
  };
  TXmlDocument doc;
  doc.LoadXML(nested(kXmlMaxDepth));
  EXPECT_EQ(LoadError(nested(kXmlMaxDepth + 1)),
            "Ошибка чтения XML: слишком глубокая вложенность узлов");
}

TEST(BinaryXmlReaderTest, ReadsBeyondOneBufferOfInput) {
  // A text longer than the 64 KiB read buffer, split across refills.
  const std::string big(200000, 'z');
  std::string s = Header({"r"}) + EncodePackedInt(0) + EncodePackedInt(1);
  s += "\x01\x00"s + EncodePackedInt(256) + EncodePackedInt(static_cast<int32_t>(big.size())) + big;
  s += EncodePackedInt(0) + EncodePackedInt(0);
  TXmlDocument doc;
  doc.LoadXML(s);
  EXPECT_EQ(doc.DocumentElement()->Text(), big);
}

// The document node's children: `count` empty comments, two bytes each.
std::string ManyComments(size_t count) {
  std::string s = Header({}) + EncodePackedInt(0) + EncodePackedInt(static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) s += "\x08\x00"s;
  return s;
}

TEST(BinaryXmlReaderTest, WhatADocumentMayCostIsBounded) {
  // Nodes: up to the limit, and one more.
  EXPECT_EQ(LoadError(ManyComments(kXmlMaxItems)), "(loaded)");
  EXPECT_EQ(LoadError(ManyComments(kXmlMaxItems + 1)), "Ошибка чтения данных.");
  // Attributes count too: one element with as many attributes as the limit allows.
  std::string attrs = Header({"r", "a"}) + EncodePackedInt(0) + EncodePackedInt(1) +
                      "\x01\x00\x00"s + EncodePackedInt(static_cast<int32_t>(kXmlMaxItems));
  for (size_t i = 0; i < kXmlMaxItems; ++i) attrs += "\x01\x00"s;
  EXPECT_EQ(LoadError(attrs + EncodePackedInt(0)), "Ошибка чтения данных.");
  // And so do the entries of the name table.
  std::string names = std::string(kBinaryXmlSignature) + std::string(4, '\0') +
                      EncodePackedInt(static_cast<int32_t>(kXmlMaxItems + 1));
  names += std::string(kXmlMaxItems + 1, '\0');  // empty names
  names += EncodePackedInt(16) + EncodePackedInt(0) + EncodePackedInt(0) + EncodePackedInt(0);
  EXPECT_EQ(LoadError(names), "Ошибка чтения данных.");
  // Strings: two of 9 MiB are more than a document may hold; one is not.
  const std::string big(9u << 20, 'z');
  auto text = [&](int count) {
    std::string s = Header({}) + EncodePackedInt(0) + EncodePackedInt(count);
    for (int i = 0; i < count; ++i)
      s += "\x03"s + EncodePackedInt(256) + EncodePackedInt(static_cast<int32_t>(big.size())) + big;
    return s;
  };
  EXPECT_EQ(LoadError(text(1)), "(loaded)");
  EXPECT_EQ(LoadError(text(2)), "Ошибка чтения данных.");
}

// Names, comments and instructions are written into the text form as they are; what that
// form cannot hold without saying something else is refused when it is read.
TEST(BinaryXmlReaderTest, WhatTheTextFormCannotSayIsRefused) {
  const std::string refused = "Ошибка чтения двоичного XML: узел, который нельзя записать текстом";
  // An element `e` with the attribute named by name number 1 set to "1", then `tail`.
  auto element = [](const std::string& attrName, const std::string& tail = "") {
    return Header({"e", attrName}) + EncodePackedInt(0) + EncodePackedInt(tail.empty() ? 1 : 2) +
           "\x01\x00\x00\x01\x01"s + EncodePackedInt(256) + "\x01"s + "1" + "\x00"s + tail;
  };
  auto named = [](const std::string& elementName) {
    return Header({elementName}) + EncodePackedInt(0) + EncodePackedInt(1) +
           "\x01\x00\x00\x00\x00"s;
  };
  auto comment = [](const std::string& text) {
    return Header({"e"}) + EncodePackedInt(0) + EncodePackedInt(2) + "\x08"s +
           EncodePackedInt(static_cast<int32_t>(text.size())) + text + "\x01\x00\x00\x00\x00"s;
  };
  // An instruction `target` with its data, then its attribute count and its children;
  // then an element `v`.
  auto instruction = [](const std::string& target, const std::string& data,
                        const std::string& body = "\x00\x00"s) {
    return Header({target, "v"}) + EncodePackedInt(0) + EncodePackedInt(2) + "\x07\x00"s +
           EncodePackedInt(static_cast<int32_t>(data.size())) + data + body +
           "\x01\x01\x00\x00\x00"s;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"a name that forges an attribute", element("a=\"1\" checksum"), refused},
      {"a name with a blank", element("a b"), refused},
      {"an empty name", element(""), refused},
      {"a name starting with a digit", element("1a"), refused},
      {"an element name that closes the tag", named("e><x"), refused},
      {"a Cyrillic name", element(Utf8ToAnsi("имя")), "(loaded)"},
      {"a name with a colon, dot and hyphen", element("x:a.b-c"), "(loaded)"},
      {"a comment that ends early and injects an element", comment("x--><injected/><!--"), refused},
      {"a comment with two hyphens", comment("a--b"), refused},
      {"a comment ending in a hyphen", comment("a-"), refused},
      {"a comment with single hyphens", comment("a-b - c"), "(loaded)"},
      {"an instruction whose data ends it early", instruction("pi", "x?><e/><?pi "), refused},
      {"an instruction whose target is no name", instruction("p i", "x"), refused},
      {"a reserved instruction target", instruction("XML", "x"), refused},
      {"an instruction with an attribute",
       instruction("pi", "x", "\x01\x01"s + EncodePackedInt(256) + "\x01"s + "1" + "\x00"s),
       refused},
      {"an instruction with a child", instruction("pi", "x", "\x00\x01\x08\x00"s), refused},
      {"the declaration with a child", instruction("xml", "", "\x00\x01\x08\x00"s), refused},
      {"the declaration with its attribute",
       instruction("xml", "", "\x01\x01"s + EncodePackedInt(256) + "\x03"s + "1.0" + "\x00"s),
       "(loaded)"},
      {"an instruction", instruction("pi", "do it"), "(loaded)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.message) << c.what;

  // What is read converts to text that reads back the same.
  for (const auto& c : cases) {
    if (c.message != "(loaded)") continue;
    TXmlDocument doc, again;
    doc.LoadXML(c.bytes);
    again.LoadXML(doc.GetXML());
    EXPECT_EQ(again.GetXML(), doc.GetXML()) << c.what;
    EXPECT_EQ(again.Node().ChildCount(), doc.Node().ChildCount()) << c.what;
  }
}

TEST(BinaryXmlWriterTest, RoundTripKeepsTextAndTypes) {
  for (const char* name : {"description.bin", "typed-values.bin", "script.bin", "many-names.bin"}) {
    SCOPED_TRACE(name);
    TXmlDocument doc;
    doc.LoadFromFile(kXmlData + name);
    TMemoryStream saved;
    doc.SaveBinary(saved);
    EXPECT_EQ(saved.ToString().substr(0, 18), std::string(kBinaryXmlSignature) + "\0\0\0\0"s);
    TXmlDocument again;
    again.LoadXML(saved.ToString());
    EXPECT_EQ(again.GetXML(), doc.GetXML());
    const TXmlNode* a = doc.DocumentElement();
    const TXmlNode* b = again.DocumentElement();
    ASSERT_EQ(a->Attributes().size(), b->Attributes().size());
    for (size_t i = 0; i < a->Attributes().size(); ++i)
      EXPECT_EQ(a->Attributes()[i].Value, b->Attributes()[i].Value) << a->Attributes()[i].Name;
  }
}

TEST(BinaryXmlWriterTest, BuiltDocumentRoundTrips) {
  TXmlDocument doc;
  doc.Node().AppendDeclaration();
  doc.Node().AppendComment("top");
  TXmlNode& root = doc.Node().AppendElement("корень");
  root.SetAttr("cur", TVariant::FromCurrency(-12345));
  root.SetAttr("single", TVariant::FromSingle(0.5f));
  root.SetAttr("bytes", TVariant::FromBytes({'a', 0, 'b'}));
  root.SetAttr("null", TVariant::Null());
  root.AppendText("mixed");
  root.AppendElement("x").AppendCData("raw <data>");
  root.AppendProcessingInstruction("pi", "d");
  TMemoryStream saved;
  doc.SaveBinary(saved);
  TXmlDocument again;
  again.LoadXML(saved.ToString());
  EXPECT_EQ(again.GetXML(), doc.GetXML());
  EXPECT_EQ(again.DocumentElement()->Name(), "корень");
  EXPECT_EQ(again.DocumentElement()->Attributes()[2].Value, root.Attributes()[2].Value);
  EXPECT_EQ(again.DocumentElement()->FindAttr("null")->Type(), TVarType::varNull);
}

}  // namespace
}  // namespace kvr
