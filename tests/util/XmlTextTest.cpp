// XML text: the exact form the writer produces, and reading text in its encodings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "util/Encoding.h"
#include "util/Streams.h"
#include "util/XmlDocument.h"

namespace kvr {
namespace {

using namespace std::string_literals;

// Turns readable UTF-8 literals into the Windows-1251 bytes the writer emits, so expected output
// can be spelled in plain text.
std::string Cp(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

// With preservation off, the writer indents two spaces per level and ends lines with CRLF. An
// element holding only text or a comment stays on one line, while mixed content breaks before the
// child element and again before its end tag.
TEST(XmlTextWriterTest, LayoutWithPreservationOff) {
  TXmlDocument doc;
  doc.Node().AppendDeclaration();
  TXmlNode& root = doc.Node().AppendElement("root");
  root.SetStrAttr("a", "1");
  TXmlNode& item = root.AppendElement("item");
  item.SetIntAttr("n", -5);
  item.AppendElement("leaf");
  root.AppendElement("text").AppendText("value");
  TXmlNode& mixed = root.AppendElement("mixed");
  mixed.AppendText("before");
  mixed.AppendElement("inner");
  root.AppendElement("notes").AppendComment("c");
  root.AppendElement("empty");
  // The declaration is followed by CRLF, but nothing follows the root's end tag.
  EXPECT_EQ(doc.GetXML(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
            "<root a=\"1\">\r\n"
            "  <item n=\"-5\">\r\n"
            "    <leaf/>\r\n"
            "  </item>\r\n"
            "  <text>value</text>\r\n"
            "  <mixed>before\r\n"
            "    <inner/>\r\n"
            "  </mixed>\r\n"
            "  <notes><!--c--></notes>\r\n"
            "  <empty/>\r\n"
            "</root>");
}

TEST(XmlTextWriterTest, ContentEndingWithALineBreakGetsNoSecondOne) {
  TXmlDocument doc;
  // Without a declaration the output still begins with CRLF, before the root element.
  TXmlNode& root = doc.Node().AppendElement("r");
  root.AppendText("line\r\n");
  // The text holds a line break, so the end tag goes on a line of its own, right after it.
  EXPECT_EQ(doc.GetXML(), "\r\n<r>line\r\n</r>");
  root.ClearChildren();
  root.AppendElement("c").AppendText("a\nb");
  // A bare LF inside the text also counts as a line break. So c's end tag moves to its own
  // indented line after an added CRLF, and r then lays out as an element with element children.
  EXPECT_EQ(doc.GetXML(), "\r\n<r>\r\n  <c>a\nb\r\n  </c>\r\n</r>");
}

TEST(XmlTextWriterTest, PreservationOnAddsNothing) {
  TXmlDocument doc;
  // Preservation on must be set before writing; the output then gets no indentation and no line
  // breaks, and the blanks inside text are kept as they are.
  doc.SetPreserveWhiteSpace(true);
  doc.Node().AppendDeclaration();
  TXmlNode& root = doc.Node().AppendElement("root");
  root.AppendElement("a").AppendText(" x ");
  root.AppendElement("b");
  EXPECT_EQ(doc.GetXML(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?><root><a> x </a><b/></root>");
}

TEST(XmlTextWriterTest, EscapingAndNodeForms) {
  TXmlDocument doc;
  TXmlNode& root = doc.Node().AppendElement("r");
  root.SetStrAttr("v", "a&b <c> \"q\" 's'");
  root.AppendText("x & y < z > \"w\" 'v'");
  root.AppendCData("<raw & data>");
  root.AppendProcessingInstruction("app", "do it");
  // In attributes the double quote is escaped but the apostrophe is not. In text only &, < and >
  // are escaped. CDATA and instruction data go out unchanged.
  EXPECT_EQ(doc.GetXML(),
            "\r\n<r v=\"a&amp;b &lt;c&gt; &quot;q&quot; 's'\">x &amp; y &lt; z &gt; \"w\" 'v'"
            "<![CDATA[<raw & data>]]><?app do it?></r>");
}

TEST(XmlTextWriterTest, WritesWindows1251AndReplacesWhatItLacks) {
  TXmlDocument doc;
  doc.Node().AppendElement("файл").SetStrAttr("имя", "Ёлка €");
  // The euro sign has a Windows-1251 code, so it comes through as a single byte rather than being
  // replaced.
  EXPECT_EQ(doc.GetXML(),
            "\r\n<" + Cp("файл") + " " + Cp("имя") + "=\"" + Cp("Ёлка") + " \x88\"/>");
  // A character outside Windows-1251 becomes '?', while the Cyrillic names around it are still
  // encoded.
  doc.DocumentElement()->SetStrAttr("имя", "漢");
  EXPECT_EQ(doc.GetXML(), "\r\n<" + Cp("файл") + " " + Cp("имя") + "=\"?\"/>");
}

TEST(XmlTextWriterTest, AttributeOrderIsInsertionOrderAndSetKeepsThePlace) {
  TXmlDocument doc;
  TXmlNode& r = doc.Node().AppendElement("r");
  r.SetStrAttr("z", "1");
  r.SetStrAttr("a", "2");
  // Setting an existing attribute replaces its value in place, so z stays first instead of moving
  // after a.
  r.SetIntAttr("z", 3);
  EXPECT_EQ(doc.GetXML(), "\r\n<r z=\"3\" a=\"2\"/>");
  // RemoveAttr reports whether anything was removed, so a second call on the same name returns
  // false.
  EXPECT_TRUE(r.RemoveAttr("z"));
  EXPECT_FALSE(r.RemoveAttr("z"));
  EXPECT_EQ(doc.GetXML(), "\r\n<r a=\"2\"/>");
}

TEST(XmlTextReaderTest, DecodesByTheDeclaration) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"no declaration: windows-1251", "<r a=\"" + Cp("Привет") + "\"/>"},
      {"declared windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"" + Cp("Привет") + "\"/>"},
      {"declared UTF-8", "<?xml version='1.0' encoding='UTF-8'?><r a=\"Привет\"/>"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<r a=\"Привет\"/>"},
      {"UTF-16LE byte-order mark", "\xFF\xFE" + Utf8ToUtf16Le("<r a=\"Привет\"/>")},
  };
  // Every form must give the same UTF-8 value. Without a declaration or byte-order mark the bytes
  // are taken as Windows-1251; a declared encoding or a UTF-8 or UTF-16LE mark changes how they
  // are decoded.
  for (const auto& c : cases) {
    TXmlDocument doc;
    doc.LoadXML(c.bytes);
    ASSERT_NE(doc.DocumentElement(), nullptr) << c.what;
    EXPECT_EQ(doc.DocumentElement()->GetAttr("a"), "Привет") << c.what;
  }
}

TEST(XmlTextReaderTest, ReadsTheNodeKindsAndEntities) {
  TXmlDocument doc;
  doc.LoadXML(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!DOCTYPE r>\r\n<!--top-->"
      "<r v=\"&lt;&amp;&gt;&quot;&apos;&#65;\"><![CDATA[a<b]]><?pi  data ?>t&amp;x</r>");
  const TXmlNode& top = doc.Node();
  // The DOCTYPE leaves no node, so the top level holds only the declaration, the comment and r.
  ASSERT_EQ(top.ChildCount(), 3u);
  EXPECT_EQ(top.Child(0).Kind(), TXmlNodeKind::xnDeclaration);
  EXPECT_EQ(top.Child(0).GetAttr("encoding"), "windows-1251");
  EXPECT_EQ(top.Child(1).Kind(), TXmlNodeKind::xnComment);
  const TXmlNode& r = top.Child(2);
  // Named entities and the numeric &#65; are all decoded in attribute values.
  EXPECT_EQ(r.GetAttr("v"), "<&>\"'A");
  ASSERT_EQ(r.ChildCount(), 3u);
  EXPECT_EQ(r.Child(0).Kind(), TXmlNodeKind::xnCData);
  EXPECT_EQ(r.Child(1).Kind(), TXmlNodeKind::xnProcessingInstruction);
  EXPECT_EQ(r.Child(1).Name(), "pi");
  // The blanks between target and data are dropped, but the data keeps its trailing blank.
  EXPECT_EQ(r.Child(1).Text(), "data ");
  // An element's text joins its CDATA and text children and leaves out the instruction.
  EXPECT_EQ(r.Text(), "a<bt&x");
}

TEST(XmlTextReaderTest, WhiteSpaceFollowsTheDocumentSetting) {
  const std::string text = "<r>\r\n  <a>  x y  </a>\r\n  <b> </b>\r\n</r>";
  TXmlDocument off;
  off.LoadXML(text);
  // With preservation off, text made only of whitespace is dropped, so b gets no child. Text with
  // content is trimmed at both ends but keeps its inner blank.
  EXPECT_EQ(off.DocumentElement()->ChildCount(), 2u);
  EXPECT_EQ(off.DocumentElement()->Child(0).Text(), "x y");
  EXPECT_EQ(off.DocumentElement()->Child(1).ChildCount(), 0u);
  TXmlDocument on;
  on.SetPreserveWhiteSpace(true);
  on.LoadXML(text);
  // With preservation on, the line breaks and indents between elements become three extra text
  // children, giving five.
  EXPECT_EQ(on.DocumentElement()->ChildCount(), 5u);
  EXPECT_EQ(on.DocumentElement()->Child(1).Text(), "  x y  ");
  // Preserved text is written back as read, so the LF line breaks stay LF and are not turned into
  // CRLF.
  EXPECT_EQ(on.GetXML(), "<r>\n  <a>  x y  </a>\n  <b> </b>\n</r>");
}

TEST(XmlTextReaderTest, WrittenTextReadsBackTheSame) {
  TXmlDocument doc;
  doc.Node().AppendDeclaration();
  TXmlNode& root = doc.Node().AppendElement("packet");
  TXmlNode& item = root.AppendElement("item");
  item.SetIntAttr("PlaceType", 4);
  item.SetStrAttr("NameValue", "say \"hi\" & <bye>.txt");
  root.AppendElement("v").AppendText("a < b");
  const std::string text = doc.GetXML();
  TXmlDocument again;
  again.LoadXML(text);
  EXPECT_EQ(again.DocumentElement()->FirstChildElement("item")->GetAttr("NameValue"),
            "say \"hi\" & <bye>.txt");
  // Writing, reading and writing again gives identical bytes, escapes included.
  EXPECT_EQ(again.GetXML(), text);
}

TEST(XmlTextReaderTest, BrokenTextFailsWithALine) {
  for (const std::string& bad :
       {""s, "   "s, "<r>"s, "<r></s>"s, "<r a=1/>"s, "x"s, "<r>\n\n<a></r>"s, "< binary-xml >"s}) {
    TXmlDocument doc;
    try {
      doc.LoadXML(bad);
      ADD_FAILURE() << "loaded: " << bad;
    } catch (const EXmlError& e) {
      // Every failure, including empty or blank input and a lone name, starts with the common
      // parse-error prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Ошибка разбора XML: ", 0), 0u) << e.what();
    }
  }
  TXmlDocument doc;
  try {
    doc.LoadXML("<r>\n\n<a></r>");
  } catch (const EXmlError& e) {
    EXPECT_NE(std::string(e.what()).find("(строка 3)"), std::string::npos) << e.what();
  }
}

// A name holding a byte that is no character of the document's encoding would be written
// back as something else ('?' for the stray byte, as for a character Windows-1251 lacks),
// which no reader takes again; so would an instruction whose data gets a "?>" that way.
// Such names and instructions, comments holding "--" or ending with '-' and instructions
// named like the declaration are refused as the binary form refuses them; every document
// that loads writes and reads back the same, in both forms.
TEST(XmlTextReaderTest, NamesThatCannotBeWrittenBackAreRefused) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The cases cover broken UTF-8 in element, attribute and instruction names under the UTF-8
  // declaration, a byte inside a name under the default encoding, and comments with "--" or a
  // trailing hyphen. They also cover the target "XML", a CJK element name, and instruction data
  // whose CJK or broken byte would be written as '?' right before its '>'.
  for (const std::string& bad :
       {utf8 + "<r \xE2"
               "C=\"1\"/>",
        utf8 + "<r>\n<\xE2"
               "C/></r>",
        utf8 + "<r a\xC0=\"1\"/>", utf8 + "<r><?p\xFF x?></r>",
        "<r a\xA0"
        "b=\"1\"/>"s,
        "<r><!-- a -- b --></r>"s, "<r><!-- a---></r>"s, "<r><?XML x?></r>"s,
        utf8 + "<\xE4\xB8\xAD/>", utf8 + "<r><?p a\xE4\xB8\xAD> ?></r>",
        utf8 + "<r><?p a\xCF> ?></r>"}) {
    TXmlDocument doc;
    try {
      doc.LoadXML(bad);
      ADD_FAILURE() << "loaded: " << bad << " as " << doc.GetXML();
    } catch (const EXmlError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Ошибка разбора XML: ", 0), 0u) << e.what();
    }
  }
  TXmlDocument doc;
  try {
    doc.LoadXML(utf8 +
                "<r>\n<\xE2"
                "C/></r>");
  } catch (const EXmlError& e) {
    EXPECT_NE(std::string(e.what()).find("(строка 3)"), std::string::npos) << e.what();
  }

  // Accepted cases: Cyrillic names in UTF-8 and in Windows-1251, a name with colon, dot, hyphen
  // and underscore, and a comment with single hyphens. An xml-stylesheet target is also accepted,
  // since only the exact reserved name is refused. Each one must survive a trip through the binary
  // form.
  for (const std::string& good :
       {utf8 + "<\xD0\x96 \xD1\x8F=\"1\"><?\xD0\xBF x?></\xD0\x96>", Cp("<Ж я=\"1\"/>"),
        "<a:b c.d-e_f=\"1\"/>"s, "<r><!-- a - b --><?xml-stylesheet x?></r>"s}) {
    TXmlDocument text;
    ASSERT_NO_THROW(text.LoadXML(good)) << good;
    TMemoryStream binary;
    text.SaveBinary(binary);
    TXmlDocument fromBinary;
    ASSERT_NO_THROW(fromBinary.LoadXML(binary.ToString())) << good;
    EXPECT_EQ(fromBinary.GetXML(), text.GetXML());
    if (good.rfind(utf8, 0) == 0) continue;  // written in Windows-1251 under its declaration
    TXmlDocument again;
    ASSERT_NO_THROW(again.LoadXML(text.GetXML())) << text.GetXML();
    EXPECT_EQ(again.GetXML(), text.GetXML());
  }
}

TEST(XmlTextReaderTest, LoadReplacesTheOldContent) {
  TXmlDocument doc;
  doc.Node().AppendElement("old");
  doc.Node().SetStrAttr("x", "y");
  // Loading clears both the children and the attributes of the document node before reading.
  doc.LoadXML("<new/>");
  EXPECT_EQ(doc.Node().ChildCount(), 1u);
  EXPECT_TRUE(doc.Node().Attributes().empty());
  EXPECT_EQ(doc.DocumentElement()->Name(), "new");
}

// Nesting is counted in nodes: levels − 1 nested elements plus the innermost comment. So
// kXmlMaxDepth loads, and one level more throws.
TEST(XmlTextReaderTest, NestingUpToTheLimitLoadsAndBeyondIsRefused) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += "<a>";
    text += "<!---->";
    for (int i = 1; i < levels; ++i) text += "</a>";
    return text;
  };
  TXmlDocument doc;
  doc.LoadXML(nested(kXmlMaxDepth));
  EXPECT_THROW(doc.LoadXML(nested(kXmlMaxDepth + 1)), EXmlError);
}

TEST(XmlTextReaderTest, WhatADocumentMayCostIsBounded) {
  auto loadError = [](const std::string& text) -> std::string {
    TXmlDocument doc;
    try {
      doc.LoadXML(text);
    } catch (const EXmlError& e) {
      return e.what();
    }
    return "(loaded)";
  };
  // Markup: one element more than the limit allows (the root is one of them), and far more
  // than the parser may be given.
  std::string many = "<r>";
  for (size_t i = 0; i < kXmlMaxItems; ++i) many += "<a/>";
  EXPECT_EQ(loadError(many + "</r>"), "Ошибка чтения XML: документ слишком велик");
  // Input far over the limit fails with the same size message, not with some other error.
  EXPECT_EQ(loadError(many + many + many + "</r>"), "Ошибка чтения XML: документ слишком велик");
  // Attributes count as well.
  std::string attributes = "<r";
  for (size_t i = 0; i < kXmlMaxItems; ++i) attributes += " a" + std::to_string(i) + "=''";
  // kXmlMaxItems attributes on one element, which itself counts, pass the limit by one.
  EXPECT_EQ(loadError(attributes + "/>"), "Ошибка чтения XML: документ слишком велик");
  // Size: a text may hold this many bytes and not one more.
  const std::string open = "<r>", close = "</r>";
  // The body is kXmlMaxBytes − 3 − 4 bytes, so the whole text is exactly kXmlMaxBytes long.
  const std::string body(kXmlMaxBytes - open.size() - close.size(), 'x');
  EXPECT_EQ(loadError(open + body + close), "(loaded)");
  EXPECT_EQ(loadError(open + body + "x" + close), "Ошибка чтения XML: документ слишком велик");
}

TEST(XmlTextWriterTest, ASectionEndInsideCDataIsSplitAndReadsBackTheSame) {
  TXmlDocument doc;
  doc.Node().AppendElement("r").AppendCData("a]]>b]]>");
  // Each "]]>" is split by closing the section after "]]" and opening a new one that starts with
  // ">". So "a]]>b]]>" becomes three sections.
  EXPECT_EQ(doc.GetXML(), "\r\n<r><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></r>");
  TXmlDocument again;
  again.LoadXML(doc.GetXML());
  // Reading joins the adjacent sections back into the original text, and no element appears from
  // the split.
  EXPECT_EQ(again.DocumentElement()->Text(), "a]]>b]]>");
  EXPECT_EQ(again.DocumentElement()->ChildElements().size(), 0u);
}

TEST(XmlFileTest, SaveAndLoadThroughFiles) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kvr-xml-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TXmlDocument doc;
  doc.Node().AppendDeclaration();
  doc.Node().AppendElement("r").SetStrAttr("a", "б");
  // The text file holds exactly the bytes GetXML returns, with nothing added.
  doc.SaveToFile(dir / "t.xml");
  EXPECT_EQ(ReadFileBytes(dir / "t.xml"), doc.GetXML());
  doc.SaveBinaryToFile(dir / "t.bin");
  TXmlDocument text, binary;
  text.LoadFromFile(dir / "t.xml");
  // LoadFromFile tells the binary file from the text one by its content, not by its extension.
  binary.LoadFromFile(dir / "t.bin");
  EXPECT_EQ(text.GetXML(), doc.GetXML());
  EXPECT_EQ(binary.GetXML(), doc.GetXML());
  // A missing file raises the same EFOpenError type the file streams use.
  EXPECT_THROW(text.LoadFromFile(dir / "missing.xml"), EFOpenError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr
