// Every encoder's output expands to its input through our own decoders: the shared test
// vectors and the inputs at the edges of each method's limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "PackerTestSupport.h"
#include "packages/RleDecoder.h"
#include "packer/Lh5Encoder.h"

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

const TCodecMethod kMethods[] = {TCodecMethod::cmNone, TCodecMethod::cmRLE, TCodecMethod::cmLZH,
                                 TCodecMethod::cmLH5};

TBytes ReadFile(const fs::path& path) {
  const std::string s = ReadFileBytes(path.string());
  return TBytes(s.begin(), s.end());
}

TCodecHeader HeaderOf(const TBytes& stream) {
  TCodecHeader h;
  h.MethodId.assign(reinterpret_cast<const char*>(stream.data() + 5), 3);
  auto int32At = [&](size_t at) {
    return static_cast<uint32_t>(stream[at]) | static_cast<uint32_t>(stream[at + 1]) << 8 |
           static_cast<uint32_t>(stream[at + 2]) << 16 |
           static_cast<uint32_t>(stream[at + 3]) << 24;
  };
  h.ExpandedSize = static_cast<int32_t>(int32At(8));
  h.ArchiveType = stream[12];
  h.Checksum = int32At(13);
  h.LockMode = static_cast<int32_t>(int32At(17));
  return h;
}

TEST(EncoderTest, EveryTestVectorRoundTripsInEveryMethod) {
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KVR_TESTDATA_DIR)) {
    if (!entry.is_regular_file()) continue;
    const TBytes content = ReadFile(entry.path());
    ++files;
    for (TCodecMethod method : kMethods) {
      const TBytes stream = Compress(method, content);
      EXPECT_EQ(Expand(stream), content) << entry.path() << " " << MethodId(method);
      if (content.empty()) continue;
      const TCodecHeader h = HeaderOf(stream);
      EXPECT_EQ(h.MethodId, MethodId(method));
      EXPECT_EQ(h.ExpandedSize, static_cast<int32_t>(content.size()));
      EXPECT_EQ(h.Checksum, CompressChecksum(content.data(), content.size()));
      EXPECT_EQ(h.ArchiveType, 0);
      EXPECT_EQ(h.LockMode, 0);
    }
  }
  EXPECT_GT(files, 30);
}

// The standard encoder's streams in the test vectors (jlha's -lh5-) are what ours is
// measured against: no larger on any of them.
TEST(EncoderTest, Lh5IsNoLargerThanTheStandardEncodersStreams) {
  const fs::path dir = fs::path(KVR_TESTDATA_DIR) / "codec";
  for (const char* name :
       {"a04_ru_cp1251_5k", "a08_binary_ls", "a09_longrep_text", "a10_mixed_1m"}) {
    const TBytes content = ReadFile(dir / (std::string(name) + ".out"));
    const auto standard = fs::file_size(dir / (std::string(name) + ".lh5.raw"));
    const TBytes ours = EncodeRaw(TCodecMethod::cmLH5, content);
    EXPECT_LE(ours.size(), standard) << name;
  }
}

// The same for LZH against the LZHUF streams of the vectors, which start with matches
// into the blank fill before the content (ours never reach there): no larger in all.
TEST(EncoderTest, LzhIsNoLargerThanTheStandardEncodersStreams) {
  const fs::path dir = fs::path(KVR_TESTDATA_DIR) / "codec";
  uint64_t standardTotal = 0, ourTotal = 0;
  for (const char* name : {"a04_ru_cp1251_5k", "a06_spaces_64k", "a08_binary_ls",
                           "a09_longrep_text", "a10_mixed_1m"}) {
    const TBytes content = ReadFile(dir / (std::string(name) + ".out"));
    standardTotal += fs::file_size(dir / (std::string(name) + ".lzh.raw"));
    ourTotal += EncodeRaw(TCodecMethod::cmLZH, content).size();
  }
  EXPECT_LE(ourTotal, standardTotal);
}

struct TEdgeCase {
  const char* name;
  TBytes content;
};

std::vector<TEdgeCase> EdgeCases() {
  std::vector<TEdgeCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {0x41}});
  cases.push_back({"one marker byte", {kRleMarker}});
  cases.push_back({"all equal", TBytes(100000, 0x41)});
  cases.push_back({"all markers", TBytes(1000, kRleMarker)});
  cases.push_back({"all zero", TBytes(70000, 0)});
  cases.push_back({"incompressible", RandomBytes(200000, 7)});
  for (size_t run : {254, 255, 256, 257, 258, 510, 511, 512, 100000}) {
    TBytes b = Text("xy");
    b.insert(b.end(), run, 'r');
    b.push_back(kRleMarker);
    b.insert(b.end(), run, 's');
    cases.push_back({"long runs", b});
  }
  for (size_t size : {4095, 4096, 4097, 8191, 8192, 8193})
    cases.push_back({"window size", RandomBytes(size, static_cast<uint32_t>(size))});
  // A block repeated right after itself: the repeat's matches reach back exactly that far.
  for (size_t size : {4096, 8192}) {
    TBytes b = RandomBytes(size, 99);
    const TBytes copy = b;
    b.insert(b.end(), copy.begin(), copy.end());
    b.insert(b.end(), copy.begin(), copy.begin() + 1000);
    cases.push_back({"whole window back", b});
  }
  // Text with matches of every length and distance, well past one LH5 block.
  std::string text;
  std::mt19937 rng(5);
  const char* words[] = {"отчёт ", "report ", "KVR~Reports ", "таблица ", "\r\n", "0000 ", "a"};
  while (text.size() < 600000) text += words[rng() % 7];
  cases.push_back({"long text", Text(text)});
  return cases;
}

TEST(EncoderTest, EdgeInputsRoundTripInEveryMethod) {
  for (const TEdgeCase& c : EdgeCases()) {
    for (TCodecMethod method : kMethods) {
      const TBytes stream = Compress(method, c.content);
      // Empty content is no bytes at all: a header alone would expand to itself.
      if (c.content.empty()) {
        EXPECT_TRUE(stream.empty());
      }
      EXPECT_EQ(Expand(stream), c.content)
          << c.name << " " << c.content.size() << " " << MethodId(method);
    }
  }
}

// A repeat of the whole window must be found at exactly that distance: the repeated half
// costs a few bytes, not a second copy.
TEST(EncoderTest, MatchesReachBackTheWholeWindow) {
  for (auto [method, window] : {std::pair{TCodecMethod::cmLZH, size_t{4096}},
                                std::pair{TCodecMethod::cmLH5, size_t{8192}}}) {
    TBytes b = RandomBytes(window, 3);
    const TBytes copy = b;
    b.insert(b.end(), copy.begin(), copy.end());
    const TBytes raw = EncodeRaw(method, b);
    EXPECT_LT(raw.size(), window + window / 8) << MethodId(method);
    EXPECT_EQ(Expand(Compress(method, b)), b);
  }
}

// Random bytes in which no three bytes in a row occur twice: no match at all, so each
// 16 KiB segment of the LH5 parse is 16,384 literals.
TBytes WithoutMatches(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<bool> seen(size_t{1} << 24);
  TBytes b;
  while (b.size() < n) {
    const auto c = static_cast<uint8_t>(rng());
    if (b.size() >= 2) {
      const uint32_t triple = uint32_t{b[b.size() - 2]} << 16 | uint32_t{b.back()} << 8 | c;
      if (seen[triple]) continue;
      seen[triple] = true;
    }
    b.push_back(c);
  }
  return b;
}

// Segments of alike content share one LH5 block (one set of codes to send and to build),
// up to the 65,535 symbols a block can count; content of another kind starts a new block.
TEST(EncoderTest, Lh5JoinsAlikeSegmentsIntoOneBlock) {
  const auto firstBlockSymbols = [](const TBytes& raw) { return raw[0] << 8 | raw[1]; };
  // A fourth segment would make 65,536 symbols.
  const TBytes literals = WithoutMatches(5 * 16384, 21);
  EXPECT_EQ(firstBlockSymbols(EncodeRaw(TCodecMethod::cmLH5, literals)), 3 * 16384);
  EXPECT_EQ(Expand(Compress(TCodecMethod::cmLH5, literals)), literals);

  TBytes mixed = WithoutMatches(16384, 22);
  mixed.insert(mixed.end(), 3 * 16384, 'a');
  EXPECT_EQ(firstBlockSymbols(EncodeRaw(TCodecMethod::cmLH5, mixed)), 16384);
  EXPECT_EQ(Expand(Compress(TCodecMethod::cmLH5, mixed)), mixed);
}

TEST(EncoderTest, RleWritesTheFormTheDecoderReads) {
  const uint8_t M = kRleMarker;
  const struct {
    TBytes in, out;
  } cases[] = {
      {Text("AB"), Text("AB")},
      {Text("AAB"), Text("AAB")},
      {Text("AAAAAB"), {'A', M, 5, 'B'}},
      {{M}, {M, 0}},
      {{M, M, M}, {M, 0, M, 0, M, 0}},
      {TBytes(255, 'A'), {'A', M, 255}},
      {TBytes(256, 'A'), {'A', M, 255, 'A'}},
      {TBytes(257, 'A'), {'A', M, 255, 'A', 'A'}},
      {TBytes(258, 'A'), {'A', M, 255, 'A', M, 3}},
      {{0, 0, 0, M, M}, {0, M, 3, M, 0, M, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeRaw(TCodecMethod::cmRLE, c.in), c.out);
}

// The output does not depend on how the content is cut into pieces.
TEST(EncoderTest, PiecesGiveTheSameStreamAsTheWhole) {
  TBytes content = RandomBytes(30000, 11);
  const TBytes text = Text(std::string(100000, 'q') + "some text some text some more text");
  for (int i = 0; i < 3; ++i) content.insert(content.end(), text.begin(), text.end());
  for (TCodecMethod method : kMethods) {
    const TBytes whole = EncodeRaw(method, content);
    for (size_t piece : {1, 7, 4096, 65536}) {
      EXPECT_EQ(EncodeRaw(method, content, piece), whole) << MethodId(method) << " " << piece;
    }
  }
}

TEST(EncoderTest, CodeLengthsStayWithinTheLimitAndFillTheCodeSpace) {
  // Fibonacci frequencies make the deepest Huffman tree there is.
  uint32_t freq[40];
  freq[0] = freq[1] = 1;
  for (int i = 2; i < 40; ++i) freq[i] = freq[i - 1] + freq[i - 2];
  uint8_t lengths[40];
  ASSERT_EQ(MakeCodeLengths(freq, 40, 16, lengths), 40);
  uint64_t space = 0;
  for (uint8_t len : lengths) {
    EXPECT_GE(len, 1);
    EXPECT_LE(len, 16);
    space += uint64_t{1} << (16 - len);
  }
  EXPECT_EQ(space, uint64_t{1} << 16);
  // The most frequent symbol gets the shortest code.
  EXPECT_EQ(lengths[39], *std::min_element(lengths, lengths + 40));

  uint32_t one[5] = {0, 0, 9, 0, 0};
  EXPECT_EQ(MakeCodeLengths(one, 5, 16, lengths), 1);
  EXPECT_EQ(lengths[2], 0);
}

TEST(EncoderTest, PackStreamStoresWhatDoesNotShrink) {
  const TBytes random = RandomBytes(5000, 1);
  for (TCodecMethod method : kMethods) {
    TBytesView source(random.data(), random.size());
    TMemoryStream dest;
    dest.WriteBuffer(Text("head"));
    const TPackResult r = PackStream(source, dest, method);
    EXPECT_FALSE(r.Compressed);
    EXPECT_EQ(r.StoredSize, 5000);
    EXPECT_EQ(r.Checksum, CompressChecksum(random.data(), random.size()));
    TBytes expected = Text("head");
    expected.insert(expected.end(), random.begin(), random.end());
    EXPECT_EQ(dest.Bytes(), expected) << MethodId(method);
  }
  const TBytes text(5000, 'z');
  TBytesView source(text.data(), text.size());
  TMemoryStream dest;
  const TPackResult r = PackStream(source, dest, TCodecMethod::cmLH5);
  EXPECT_TRUE(r.Compressed);
  EXPECT_EQ(r.StoredSize, dest.Size());
  EXPECT_LT(r.StoredSize, 100);
  EXPECT_EQ(Expand(dest.Bytes()), text);
}

TEST(EncoderTest, MethodNames) {
  EXPECT_EQ(MethodFromName("lh5"), TCodecMethod::cmLH5);
  EXPECT_EQ(MethodFromName("LzH"), TCodecMethod::cmLZH);
  EXPECT_EQ(MethodFromName("rle"), TCodecMethod::cmRLE);
  EXPECT_EQ(MethodFromName("non"), TCodecMethod::cmNone);
  EXPECT_EQ(MethodFromName("cus"), std::nullopt);
  EXPECT_EQ(MethodFromName("lh"), std::nullopt);
  EXPECT_EQ(MethodFromName(""), std::nullopt);
}

}  // namespace
}  // namespace kvr::test
