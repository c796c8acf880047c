// Version structures from PE resources and ELF sections: the fixtures under
// tests/data/platform (made by make_fixtures.py there), this test program's own
// ".kvrver" section, and damaged variants of both.
#include <cstring>

#include "PlatformTestSupport.h"
#include "platform/FileCtrlUtils.h"
#include "platform/VersionInfo.h"

namespace kvr {
namespace {

using test::TTempDir;

// The fixture file names carry the versions the tests expect to read from them.
const std::string DataDir = std::string(KVR_TEST_SOURCE_DIR) + "/data/platform/";
const std::string PeFixture = DataDir + "version-1.2.3.45.exe";
const std::string ElfFixture = DataDir + "version-7.0.0.123.elf";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = test::ReadFile(path);
  return {text.begin(), text.end()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Writes `value` little-endian into `width` bytes, so (0x3C, 0x7FFFFFF0, 4) stores F0 FF FF 7F. If
// ASSERT_LE fails, only this helper returns; the calling test goes on.
void Patch(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width) {
  ASSERT_LE(offset + width, bytes.size());
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(VersionInfoTest, ReadsFileVersionFromAPeResource) {
  EXPECT_EQ(GetFileVersionString(PeFixture), "1.2.3.45");
  const auto info = ReadVersionResource(PeFixture);
  ASSERT_TRUE(info.has_value());
  // The other table is there, but only 042204E3 is the program's.
  EXPECT_EQ(QueryVersionString(*info, "\\StringFileInfo\\040904B0\\FileVersion"), "9.9.9.9");
  EXPECT_EQ(QueryVersionString(*info, "\\stringfileinfo\\042204e3\\fileversion"), "1.2.3.45");
  EXPECT_EQ(QueryVersionString(*info, "\\StringFileInfo\\042204E3\\FileDescription"), "Fixture");
}

TEST(VersionInfoTest, ReadsFileVersionFromAnElfSection) {
  EXPECT_EQ(GetFileVersionString(ElfFixture), "7.0.0.123");
}

// The test program's own file carries the structure. A value that does not exist gives an empty
// text, and the same version is read back through the program's file name.
TEST(VersionInfoTest, ThisProgramCarriesTheWizardsVersionStructure) {
  EXPECT_EQ(GetFileVersionText(FileVersionSubBlock), "1.0.1.8");
  EXPECT_EQ(GetFileVersionText("\\StringFileInfo\\042204E3\\FileDescription"),
            "KVR~Reports Setup Utility");
  EXPECT_EQ(GetFileVersionText("\\StringFileInfo\\042204E3\\ProductVersion"), "1.0.0.0");
  EXPECT_EQ(GetFileVersionText("\\StringFileInfo\\042204E3\\Missing"), "");
  EXPECT_EQ(GetFileVersionString(ApplicationFileName()), "1.0.1.8");
}

// A file that starts with MZ but has nothing more, an empty file, a missing file, a directory and
// a real program with no such section all give "".
TEST(VersionInfoTest, AnyOtherFileGivesAnEmptyText) {
  TTempDir dir;
  test::WriteFile(dir / "text.exe", "MZ but nothing else of a program");
  test::WriteFile(dir / "empty", "");
  EXPECT_EQ(GetFileVersionString(dir / "text.exe"), "");
  EXPECT_EQ(GetFileVersionString(dir / "empty"), "");
  EXPECT_EQ(GetFileVersionString(dir / "missing"), "");
  EXPECT_EQ(GetFileVersionString(dir.Path()), "");
  // An ordinary Linux program has no .kvrver section.
  EXPECT_EQ(GetFileVersionString("/bin/sh"), "");
}

// Only leaf string values answer. An empty value gives "", whereas a table path, the root or a
// table that is not there gives nullopt.
TEST(VersionInfoTest, BuiltStructuresAnswerOnlyForStringValues) {
  TVersionInfoData data;
  data.Strings = {{"FileVersion", "2.0.0.1"}, {"CompanyName", "Орвек"}, {"Empty", ""}};
  const auto bytes = BuildVersionInfo(data);
  EXPECT_EQ(QueryVersionString(bytes, FileVersionSubBlock), "2.0.0.1");
  EXPECT_EQ(QueryVersionString(bytes, "\\StringFileInfo\\042204E3\\CompanyName"), "Орвек");
  EXPECT_EQ(QueryVersionString(bytes, "\\StringFileInfo\\042204E3\\Empty"), "");
  EXPECT_EQ(QueryVersionString(bytes, "\\StringFileInfo\\042204E3"), std::nullopt);
  EXPECT_EQ(QueryVersionString(bytes, "\\"), std::nullopt);
  EXPECT_EQ(QueryVersionString(bytes, "\\StringFileInfo\\040904B0\\FileVersion"), std::nullopt);

  data.StringTable = "040904B0";
  EXPECT_EQ(QueryVersionString(BuildVersionInfo(data), FileVersionSubBlock), std::nullopt)
      << "a structure without the 042204E3 table has no version for us";
}

// Every prefix shorter than the whole structure must give either nothing or the complete value,
// never a partial or wrong one.
TEST(VersionInfoTest, EveryCutOfAStructureIsReadSafely) {
  TVersionInfoData data;
  data.Strings = {{"FileVersion", "1.0.1.8"}};
  const auto bytes = BuildVersionInfo(data);
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = std::span<const uint8_t>(bytes).first(n);
    const auto value = QueryVersionString(cut, FileVersionSubBlock);
    EXPECT_TRUE(!value || *value == "1.0.1.8") << "cut at " << n;
  }
}

// One copy is truncated step by step from size-1 bytes down to 0. A cut can still leave the
// version readable, so either the version or an empty text is accepted.
TEST(VersionInfoTest, EveryCutOfTheFixtureFilesGivesTheVersionOrNothing) {
  TTempDir dir;
  const struct {
    std::string file, version;
  } fixtures[] = {{PeFixture, "1.2.3.45"}, {ElfFixture, "7.0.0.123"}};
  for (const auto& f : fixtures) {
    const auto bytes = ReadBytes(f.file);
    ASSERT_FALSE(bytes.empty()) << f.file;
    WriteBytes(dir / "cut", bytes);
    for (size_t n = bytes.size(); n-- > 0;) {
      ASSERT_EQ(truncate((dir / "cut").c_str(), static_cast<off_t>(n)), 0);
      const std::string version = GetFileVersionString(dir / "cut");
      EXPECT_TRUE(version.empty() || version == f.version) << f.file << " cut at " << n;
    }
  }
}

// Each case patches one little-endian field in a fresh copy of a fixture, at an offset that
// belongs to that fixture's layout.
TEST(VersionInfoTest, DamagedHeadersGiveAnEmptyText) {
  TTempDir dir;
  const struct {
    const char* what;
    const std::string& file;
    size_t offset;
    uint64_t value;
    size_t width;
  } cases[] = {
      {"PE header offset beyond the file", PeFixture, 0x3C, 0x7FFFFFF0, 4},
      {"PE section count over the limit", PeFixture, 0x46, 0xFFFF, 2},
      {"PE resource directory size huge", PeFixture, 0xCC, 0xFFFFFFF0, 4},
      {"PE resource directory outside every section", PeFixture, 0xC8, 0x9000, 4},
      {"PE type entry pointing beyond the resources", PeFixture, 0x214, 0x80FFFFF0, 4},
      {"PE resource data size huge", PeFixture, 0x24C, 0xFFFFFFFF, 4},
      {"PE resource data beyond the section", PeFixture, 0x248, 0x1FF0, 4},
      {"PE structure length beyond its data", PeFixture, 0x258, 0xFFFF, 2},
      {"PE string table block of length zero", PeFixture, 0x258 + 0x5C, 0, 2},
      {"ELF section headers beyond the file", ElfFixture, 0x28, 0x7FFFFFFFFFFF, 8},
      {"ELF section count huge", ElfFixture, 0x3C, 0xFFFE, 2},
      {"ELF name table index out of range", ElfFixture, 0x3E, 7, 2},
      {"ELF section size huge", ElfFixture, 0x1F0, 0xFFFFFFFFFFFF, 8},
      {"ELF section offset beyond the file", ElfFixture, 0x1E8, 0x100000, 8},
      {"ELF class unknown", ElfFixture, 4, 9, 1},
  };
  for (const auto& c : cases) {
    auto bytes = ReadBytes(c.file);
    Patch(bytes, c.offset, c.value, c.width);
    WriteBytes(dir / "damaged", bytes);
    EXPECT_EQ(GetFileVersionString(dir / "damaged"), "") << c.what;
  }
}

// The ELF offset of the section headers is read little-endian from 0x28. The count at 0x3C is set
// to 0, and section 0's size (32 bytes into its header) gets the count. Then (2^58 + 3) × 64 =
// 2^64 + 192, which wraps to 192, the size of three headers.
TEST(VersionInfoTest, AnElfSectionCountWhoseTableSizeOverflowsGivesAnEmptyText) {
  // The extended form: no count in the header, section 0's size holds it. 2^58 + 3
  // headers of 64 bytes would wrap around to the size of the real three-entry table.
  TTempDir dir;
  auto bytes = ReadBytes(ElfFixture);
  ASSERT_GE(bytes.size(), 0x30u);
  uint64_t shoff = 0;
  for (size_t i = 0; i < 8; ++i) shoff |= uint64_t{bytes[0x28 + i]} << (8 * i);
  Patch(bytes, 0x3C, 0, 2);
  Patch(bytes, shoff + 32, (uint64_t{1} << 58) + 3, 8);
  WriteBytes(dir / "damaged", bytes);
  EXPECT_EQ(GetFileVersionString(dir / "damaged"), "");
}

// A version needs exactly four dot-separated decimal parts, each from 0 to 65535. A missing or
// extra part, an empty part, a non-digit, 65536 and a leading blank are all rejected.
TEST(VersionInfoTest, ParsesFourPartVersionNumbers) {
  EXPECT_EQ(ParseVersionNumbers("1.0.1.8"), (std::array<uint16_t, 4>{1, 0, 1, 8}));
  EXPECT_EQ(ParseVersionNumbers("65535.0.0.0"), (std::array<uint16_t, 4>{65535, 0, 0, 0}));
  for (const char* bad : {"", "1.0.1", "1.0.1.8.9", "1..1.8", "1.0.1.x", "65536.0.0.0", " 1.0.1.8"})
    EXPECT_EQ(ParseVersionNumbers(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kvr
