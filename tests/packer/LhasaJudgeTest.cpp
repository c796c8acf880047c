// An independent judge: our LH5 data is -lh5- and our LZH data is -lh1- of LHA, so
// wrapped in a level-0 LHA header they must be extracted byte for byte by lhasa, whose
// decoders share nothing with ours.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PackerTestSupport.h"

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// CRC-16 of LHA (reflected polynomial 0xA001, start 0), over the original content.
uint16_t Crc16(const TBytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

void PutLe(TBytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-file archive: level-0 header (size, header sum, method, packed and original
// sizes, MS-DOS time, attribute, level, name, CRC-16), the packed data, the end mark.
TBytes LhaArchive(const char* method, const std::string& name, const TBytes& packed,
                  const TBytes& original) {
  TBytes h(method, method + 5);
  PutLe(h, static_cast<uint32_t>(packed.size()), 4);
  PutLe(h, static_cast<uint32_t>(original.size()), 4);
  PutLe(h, 0x5A8C6000, 4);  // 12:00:00 on 12 Dec 2025
  h.push_back(0x20);        // archive attribute
  h.push_back(0);           // level 0
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  PutLe(h, Crc16(original), 2);
  TBytes archive{static_cast<uint8_t>(h.size()),
                 static_cast<uint8_t>(CompressChecksum(h.data(), h.size()) & 0xFF)};
  archive.insert(archive.end(), h.begin(), h.end());
  archive.insert(archive.end(), packed.begin(), packed.end());
  archive.push_back(0);
  return archive;
}

struct TLhasaRun {
  int exitCode = -1;
  TBytes out;
};

// lhasa prints the archive's file to standard output.
TLhasaRun LhasaPrint(const fs::path& archive) {
  TLhasaRun run;
  const std::string command = "lhasa pq " + archive.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.insert(run.out.end(), buffer, buffer + n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class LhasaJudgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v lhasa >/dev/null 2>&1"), 0)
        << "lhasa is not installed (./dev deps installs it)";
    FDir = fs::temp_directory_path() / ("kvr-lhasa-" + std::to_string(::getpid()));
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // Encodes `content`, wraps it, lets lhasa extract it and compares.
  void Judge(TCodecMethod method, const char* lhaMethod, const std::string& label,
             const TBytes& content) {
    const TBytes packed = EncodeRaw(method, content);
    const fs::path archive = FDir / "judge.lzh";
    const TBytes bytes = LhaArchive(lhaMethod, "content.bin", packed, content);
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const TLhasaRun run = LhasaPrint(archive);
    EXPECT_EQ(run.exitCode, 0) << label << " " << lhaMethod;
    EXPECT_TRUE(run.out == content) << label << " " << lhaMethod << ": lhasa gave "
                                    << run.out.size() << " bytes of " << content.size();
  }

  fs::path FDir;
};

std::vector<std::pair<std::string, TBytes>> Inputs() {
  std::vector<std::pair<std::string, TBytes>> inputs;
  for (const auto& entry : fs::directory_iterator(fs::path(KVR_TESTDATA_DIR) / "codec")) {
    if (entry.path().extension() != ".out") continue;
    const std::string s = ReadFileBytes(entry.path().string());
    inputs.emplace_back(entry.path().filename().string(), TBytes(s.begin(), s.end()));
  }
  inputs.emplace_back("one byte", TBytes{0x94});
  inputs.emplace_back("all equal", TBytes(300000, 'A'));
  inputs.emplace_back("random", RandomBytes(70000, 21));
  // Repeats at exactly the LZH ring's and the LH5 dictionary's size.
  for (size_t size : {4096, 8192}) {
    TBytes window = RandomBytes(size, 4);
    const TBytes copy = window;
    window.insert(window.end(), copy.begin(), copy.end());
    inputs.emplace_back("whole window back " + std::to_string(size), window);
  }
  return inputs;
}

TEST_F(LhasaJudgeTest, Lh5StreamsAreStandardLh5) {
  for (const auto& [label, content] : Inputs()) Judge(TCodecMethod::cmLH5, "-lh5-", label, content);
}

TEST_F(LhasaJudgeTest, LzhStreamsAreStandardLh1) {
  for (const auto& [label, content] : Inputs()) Judge(TCodecMethod::cmLZH, "-lh1-", label, content);
}

// The judge itself must see damage: a flipped bit in the data fails the extraction.
TEST_F(LhasaJudgeTest, TheJudgeNoticesDamage) {
  const TBytes content(Text(std::string(2000, 'k') + "the end"));
  TBytes packed = EncodeRaw(TCodecMethod::cmLH5, content);
  packed[packed.size() / 2] ^= 0x10;
  const fs::path archive = FDir / "bad.lzh";
  const TBytes bytes = LhaArchive("-lh5-", "content.bin", packed, content);
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const TLhasaRun run = LhasaPrint(archive);
  EXPECT_FALSE(run.exitCode == 0 && run.out == content);
}

}  // namespace
}  // namespace kvr::test
