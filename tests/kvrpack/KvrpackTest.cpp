// kvrpack as its users run it: exit codes, messages and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "packages/Compress.h"
#include "support/KvrpackRun.h"
#include "util/Encoding.h"
#include "util/Streams.h"
#include "util/XMLUtils.h"
#include "util/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

using kvr::test::Kvrpack;
using kvr::test::TKvrpackRun;

// Each run gets its own directory keyed by process id, cleared before use and removed afterwards.
class KvrpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("kvr-kvrpack-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  fs::path FDir;
};

// KVR_TESTDATA_DIR is a build-time macro giving the folder of fixed inputs and their expected
// outputs.
const std::string kData = KVR_TESTDATA_DIR;

// Each command must appear in the top-level help as two spaces, its name and a space. Its own
// --help must exit 0 and start with "usage: kvrpack NAME"; rfind with position 0 is a prefix test.
// No arguments, an unknown command and list without a file all exit 2.
TEST_F(KvrpackTest, HelpForTheToolAndEachCommand) {
  const TKvrpackRun help = Kvrpack("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command :
       {"create", "crc", "expand", "extract", "list", "sign", "verify", "xml"}) {
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const TKvrpackRun one = Kvrpack(std::string(command) + " --help");
    EXPECT_EQ(one.exitCode, 0) << command;
    EXPECT_EQ(one.out.rfind(std::string("usage: kvrpack ") + command, 0), 0u) << one.out;
  }
  EXPECT_EQ(Kvrpack("").exitCode, 2);
  EXPECT_EQ(Kvrpack("frobnicate").exitCode, 2);
  EXPECT_EQ(Kvrpack("list").exitCode, 2);  // missing argument: usage
}

TEST_F(KvrpackTest, XmlPrintsDocumentsInTheTextForm) {
  // The command line carries a redirection, so standard output lands in out.xml and is compared
  // byte for byte with the expected text form.
  const TKvrpackRun run = Kvrpack("xml " + kData + "/xml/typed-values.bin > " + Path("out.xml"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out.xml")),
            kvr::ReadFileBytes(kData + "/xml/typed-values.expected.xml"));
  // A truncated binary document exits 1 with the read error message.
  const TKvrpackRun bad = Kvrpack("xml " + kData + "/xml/truncated.bin");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("Ошибка чтения данных."), std::string::npos) << bad.out;
}

TEST_F(KvrpackTest, SignThenVerifyAndVerifyCatchesAChange) {
  const std::string doc = Path("packet.xml");
  // The document starts with checksum="0", so verify fails until sign has written a real checksum.
  std::ofstream(doc, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
         "<packet type=\"4\" checksum=\"0\">\r\n  <item name=\"a\"/>\r\n</packet>\r\n";
  EXPECT_EQ(Kvrpack("verify " + doc).exitCode, 1);
  const TKvrpackRun sign = Kvrpack("sign " + doc);
  ASSERT_EQ(sign.exitCode, 0) << sign.out;
  EXPECT_EQ(Kvrpack("verify " + doc).exitCode, 0);
  std::string text = kvr::ReadFileBytes(doc);
  // Replaces exactly the 8 characters of name="a". The checksum written by sign no longer matches,
  // so verify must fail again.
  text.replace(text.find("name=\"a\""), 8, "name=\"b\"");
  std::ofstream(doc, std::ios::binary) << text;
  EXPECT_EQ(Kvrpack("verify " + doc).exitCode, 1);
}

// sign writes Windows-1251 text; a document declared UTF-8 whose text would change under
// that is refused and left as it was, instead of being spoiled and failing verify.
TEST_F(KvrpackTest, SignRefusesDocumentsItCannotWriteBack) {
  // Shared by several cases; it holds Cyrillic text, which Windows-1251 can represent.
  const std::string body = "<packet checksum=\"0\"><a n=\"Привет\"/></packet>";
  const struct {
    const char* what;
    std::string bytes;
    int signResult;
    const char* value;  // of `n` after signing
  } cases[] = {
      {"windows-1251 with Cyrillic",
       kvr::Utf8ToAnsi("<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body), 0, "Привет"},
      {"UTF-8 holding ASCII only",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet checksum=\"0\"><a n=\"x\"/></packet>", 0,
       "x"},
      {"UTF-8 with Cyrillic", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, 1, ""},
      // Characters Windows-1251 lacks would be written as '?'; the checksum of the spoiled
      // text would still match, so only comparing the text itself catches them.
      {"UTF-8 with Latin letters the code page lacks",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet checksum=\"0\"><a "
       "n=\"Müller\"/></packet>",
       1, ""},
      {"UTF-8 with Han characters",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet checksum=\"0\"><a "
       "n=\"x\">漢字</a></packet>",
       1, ""},
      {"byte-order mark, no declaration, Latin letters the code page lacks",
       "\xEF\xBB\xBF<packet checksum=\"0\"><a n=\"Müller\"/></packet>", 1, ""},
      // Cyrillic is kept: written as Windows-1251 without a declaration, it reads back the same.
      {"byte-order mark, no declaration, Cyrillic", "\xEF\xBB\xBF" + body, 0, "Привет"},
  };
  const std::string file = Path("d.xml");
  // The same file is overwritten for each case, so no result carries over from the previous one.
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(Kvrpack("sign " + file).exitCode, c.signResult) << c.what;
    // On success the file must verify, load with no checksum mismatch, and read back n unchanged.
    // On refusal its bytes must equal the input exactly.
    if (c.signResult == 0) {
      EXPECT_EQ(Kvrpack("verify " + file).exitCode, 0) << c.what;
      kvr::TXmlDocument doc;
      doc.LoadFromFile(file);
      EXPECT_FALSE(kvr::PacketChecksumMismatch(doc)) << c.what;
      EXPECT_EQ(doc.DocumentElement()->FirstChildElement("a")->GetAttr("n"), c.value) << c.what;
    } else {
      EXPECT_EQ(kvr::ReadFileBytes(file), c.bytes) << c.what;
    }
  }
}

// The header is built here rather than read from a file, so its checksum can be set deliberately
// wrong.
TEST_F(KvrpackTest, ExpandWritesTheContentOrTheCodecsMessage) {
  const std::string raw = kvr::ReadFileBytes(kData + "/codec/a04_ru_cp1251_5k.lh5.raw");
  const std::string expected = kvr::ReadFileBytes(kData + "/codec/a04_ru_cp1251_5k.out");
  // Computed over the expanded content. The bad run stores sum + 1, so only the checksum check can
  // fail it.
  uint32_t sum = kvr::CompressChecksum(expected.data(), expected.size());
  // The good run comes first, so out.bin already holds the expected content when the bad run tries
  // to write to it.
  for (const bool good : {true, false}) {
    kvr::TCodecHeader header;
    header.MethodId = "LH5";
    header.ExpandedSize = static_cast<int32_t>(expected.size());
    header.Checksum = good ? sum : sum + 1;
    const auto head = kvr::MakeCompressHeader(header);
    // Input file layout: the codec header bytes followed by the raw LH5 payload.
    std::ofstream(Path("in.bin"), std::ios::binary) << std::string(head.begin(), head.end()) << raw;
    const TKvrpackRun run = Kvrpack("expand " + Path("in.bin") + " " + Path("out.bin"));
    if (good) {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(kvr::ReadFileBytes(Path("out.bin")), expected);
    } else {
      EXPECT_EQ(run.exitCode, 1);
      // The message printed must be the text of EBadChecksum.
      EXPECT_NE(run.out.find(kvr::EBadChecksum().what()), std::string::npos) << run.out;
      // OUT holds the good run's content: a failed expansion leaves it as it was
      EXPECT_EQ(kvr::ReadFileBytes(Path("out.bin")), expected);
      // new.bin is absent beforehand, so its absence afterwards shows that the failed run did not
      // leave a partial file behind.
      EXPECT_FALSE(fs::exists(Path("new.bin")));
      EXPECT_EQ(Kvrpack("expand " + Path("in.bin") + " " + Path("new.bin")).exitCode, 1);
      EXPECT_FALSE(fs::exists(Path("new.bin"))) << "a failed expansion leaves no output";
    }
  }
  // what it did not write is never removed: an output it cannot open, or its own input
  fs::create_directory(FDir / "folder");
  EXPECT_EQ(Kvrpack("expand " + Path("in.bin") + " " + Path("folder")).exitCode, 1);
  EXPECT_TRUE(fs::is_directory(FDir / "folder"));
  const std::string input = kvr::ReadFileBytes(Path("in.bin"));
  EXPECT_EQ(Kvrpack("expand " + Path("in.bin") + " " + Path("in.bin")).exitCode, 1);
  EXPECT_EQ(Kvrpack("expand " + Path("in.bin") + " " + Path("folder/../in.bin")).exitCode, 1);
  EXPECT_EQ(kvr::ReadFileBytes(Path("in.bin")), input);
}

TEST_F(KvrpackTest, CreateListExtractRoundTrip) {
  fs::create_directories(FDir / "src");
  std::ofstream(Path("src/main prog"), std::ios::binary) << "#!/bin/sh\necho hi\n";
  std::ofstream(Path("src/t.dat"), std::ios::binary) << std::string(1000, 't');
  // The manifest has a comment line, a blank line, a quoted name containing a space, and name=
  // giving the stored name for src/t.dat.
  std::ofstream(Path("manifest.txt")) << "# two packages\n"
                                         "10 \"src/main prog\" version=2.4.0.117 keep\n"
                                         "\n"
                                         "20 src/t.dat name=Клиенты.dat\n";
  const TKvrpackRun create = Kvrpack("create " + Path("c.inst") + " " + Path("manifest.txt"));
  ASSERT_EQ(create.exitCode, 0) << create.out;
  const TKvrpackRun list = Kvrpack("list " + Path("c.inst"));
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("main prog"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("000020000400000 0000000117"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Клиенты.dat"), std::string::npos) << list.out;
  const TKvrpackRun extract = Kvrpack("extract " + Path("c.inst") + " " + Path("out"));
  EXPECT_EQ(extract.exitCode, 0) << extract.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/main prog")), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/Клиенты.dat")), std::string(1000, 't'));
  // The source file was written by ofstream without setting permissions, yet the extracted "main
  // prog" must have its owner execute bit set.
  EXPECT_EQ(fs::status(Path("out/main prog")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // A manifest line naming a missing file makes create exit 1, and the message names the manifest
  // and line as bad.txt:1.
  std::ofstream(Path("bad.txt")) << "20 missing.dat\n";
  const TKvrpackRun missing = Kvrpack("create " + Path("x.inst") + " " + Path("bad.txt"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("bad.txt:1"), std::string::npos) << missing.out;
  EXPECT_EQ(Kvrpack("list " + Path("nothing.inst")).exitCode, 1);
}

// A container whose names try to leave the folder, and a block past the end of the file:
// the others are still extracted, the damage is reported, and the exit code says so.
TEST_F(KvrpackTest, ExtractReportsBadPackagesAndWritesNothingOutside) {
  // Builds a 141-byte record. Bytes 0–3 hold the type, the name starts at byte 4, the offset is at
  // 133 and the size at 137. Each number is stored least significant byte first.
  auto record = [](int32_t type, const std::string& name, int32_t offset, int32_t size) {
    std::string r(141, '\0');
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<char>(type >> (8 * i));
    r.replace(4, name.size(), name);
    for (int i = 0; i < 4; ++i) {
      r[133 + static_cast<size_t>(i)] = static_cast<char>(offset >> (8 * i));
      r[137 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
    return r;
  };
  // The container is a count of 3, then 3 × 141 = 423 bytes of records, so "abc" starts at 4 + 423
  // = 427. "cut" claims 99 bytes from there, which runs past the end of the file.
  std::ofstream(Path("evil.inst"), std::ios::binary)
      << std::string("\3\0\0\0", 4) + record(20, "../escaped", 427, 3) +
             record(20, "cut", 427, 99) + record(20, "fine", 427, 3) + "abc";
  // The run exits 1 because of the two bad records, yet "fine" is still extracted, and nothing
  // appears in FDir itself.
  const TKvrpackRun run = Kvrpack("extract " + Path("evil.inst") + " " + Path("out"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("\"../escaped\" is not a plain file name"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"cut\": its data is missing or damaged"), std::string::npos) << run.out;
  EXPECT_EQ(kvr::ReadFileBytes(Path("out/fine")), "abc");
  EXPECT_FALSE(fs::exists(FDir / "escaped"));
}

}  // namespace
