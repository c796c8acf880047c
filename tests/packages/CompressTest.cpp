// The compressed stream: header rules, stored and run-length data, locks, checksums, events,
// and every shared LZH/LH5 vector through the whole codec.
#include "packages/Compress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "CompressTestSupport.h"

namespace kvr {
namespace {

using test::ExpandBytes;
using test::MakeStream;
using test::TBytes;

TBytes Signature() {
  return TBytes(kCompressSignature.begin(), kCompressSignature.end());
}

TBytes VectorData(const test::TCodecVector& v) {
  return test::ReadAll(test::CodecDataDir() + v.file);
}
TBytes VectorOut(const test::TCodecVector& v) {
  return test::ReadAll(test::CodecDataDir() + v.OutFile());
}

TEST(StreamCodecVectors, EveryVectorExpandsByteForByte) {
  const auto vectors = test::CodecVectors();
  ASSERT_EQ(vectors.size(), 22u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.file);
    const TBytes expected = VectorOut(v);
    ASSERT_EQ(static_cast<int32_t>(expected.size()), v.expandedSize);
    ASSERT_EQ(CompressChecksum(expected.data(), expected.size()), v.sum32);
    const TBytes stream = MakeStream(v.method, v.expandedSize, v.sum32, VectorData(v));
    if (stream.size() <= kCompressHeaderSize) {
      // The empty streams: a header alone is too short to count as one and is stored data.
      EXPECT_EQ(ExpandBytes(stream), stream);
    } else {
      EXPECT_EQ(ExpandBytes(stream), expected);
    }
  }
}

TEST(StreamCodecVectors, ChecksumOffByOneIsBadChecksum) {
  for (const auto& v : test::CodecVectors()) {
    if (v.expandedSize == 0) continue;  // a header without data is stored data
    SCOPED_TRACE(v.file);
    for (const uint32_t wrong : {v.sum32 + 1, v.sum32 - 1}) {
      const TBytes stream = MakeStream(v.method, v.expandedSize, wrong, VectorData(v));
      EXPECT_THROW(ExpandBytes(stream), EBadChecksum);
    }
  }
}

// Into a file, from the middle of a larger source: the codec starts at the source's position
// and writes at the destination's position, also when the destination is not in memory.
TEST(StreamCodecVectors, ExpandsFromSourcePositionIntoFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kvr-codec-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& v : test::CodecVectors()) {
    if (v.file != "a08_binary_ls.lh5.raw" && v.file != "a10_mixed_1m.lzh.raw") continue;
    SCOPED_TRACE(v.file);
    TBytes source = {1, 2, 3};
    const TBytes stream = MakeStream(v.method, v.expandedSize, v.sum32, VectorData(v));
    source.insert(source.end(), stream.begin(), stream.end());
    TBytesView view(source);
    view.SetPosition(3);
    const std::string path = (dir / "out.bin").string();
    {
      TFileStream file(path, TFileStream::TMode::fmCreate);
      file.WriteBuffer(TBytes{9, 9});
      TStreamCodec codec;
      codec.ExpandStream(file, view);
    }
    TBytes expected = {9, 9};
    const TBytes out = VectorOut(v);
    expected.insert(expected.end(), out.begin(), out.end());
    EXPECT_EQ(test::ReadAll(path), expected);
  }
  std::filesystem::remove_all(dir);
}

// A memory destination is sized ahead, but what it held before the position stays.
TEST(StreamCodec, MemoryDestinationKeepsEarlierBytes) {
  const TBytes data = {0x41, 0x94, 0x05, 0x42, 0x94, 0x00};
  const TBytes stream = MakeStream("RLE", 7, 0x21B, data);
  TBytesView source(stream);
  TMemoryStream dest;
  dest.WriteBuffer(TBytes{7, 8});
  TStreamCodec codec;
  codec.ExpandStream(dest, source);
  EXPECT_EQ(dest.Bytes(), (TBytes{7, 8, 0x41, 0x41, 0x41, 0x41, 0x41, 0x42, 0x94}));
}

// The room reserved ahead follows what the method can produce: ExpandedSize for the LZ
// methods, the data for stored and run-length streams, so a lying header on a few bytes
// cannot make the codec take gigabytes.
TEST(StreamCodec, PreSizingFollowsTheMethod) {
  const auto capacityAfter = [](const TBytes& stream) {
    TBytesView source(stream);
    TMemoryStream dest;
    TStreamCodec codec;
    try {
      codec.ExpandStream(dest, source);
    } catch (const EBadChecksum&) {
    }
    return dest.Bytes().capacity();
  };
  const int32_t huge = std::numeric_limits<int32_t>::max();
  EXPECT_LT(capacityAfter(MakeStream("NON", huge, 0, {1, 2, 3, 4})), 4096u);
  EXPECT_LT(capacityAfter(MakeStream("RLE", huge, 0, {1, 0x94, 0xFF})), 4096u);
  const TBytes lh5 = test::ReadAll(test::CodecDataDir() + "a05_rep41_100k.lh5.raw");
  EXPECT_GE(capacityAfter(MakeStream("LH5", 102400, 6656000, lh5)), 102400u);
}

TEST(StreamCodec, StoredAndHeaderRules) {
  const TBytes sig = Signature();
  TBytes sig21 = MakeStream("LH5", 100, 5, {});  // exactly 21 bytes: a header and no data
  TBytes notSig30(30);
  for (size_t i = 0; i < notSig30.size(); ++i) notSig30[i] = static_cast<uint8_t>(i * 7 + 1);
  TBytes nonHeader = MakeStream("NON", 4, 0xDEADBEEF, {1, 2, 3, 4});
  TBytes nonShortData = MakeStream("NON", 400, 0, {1, 2});
  TBytes nonLocked = MakeStream({"NON", 4, 0, 12345, 1}, {5, 6, 7, 8});
  TBytes rleNoHeader = {0x41, 0x94, 0x05};  // no signature: stored, never decoded

  const struct {
    const char* name;
    TBytes source;
    TBytes expected;
  } cases[] = {
      {"empty source", {}, {}},
      {"signature alone", sig, sig},
      {"21-byte header without data", sig21, sig21},
      {"30 bytes without signature", notSig30, notSig30},
      {"NON ignores the checksum", nonHeader, {1, 2, 3, 4}},
      {"NON copies the data, not ExpandedSize", nonShortData, {1, 2}},
      {"NON with LockMode 1 and no key", nonLocked, {5, 6, 7, 8}},
      {"short data without header", rleNoHeader, rleNoHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandBytes(c.source), c.expected);
  }
}

TEST(StreamCodec, RunLengthData) {
  const struct {
    const char* name;
    TBytes data;
    TBytes expected;
  } cases[] = {
      {"run, literal and marker",
       {0x41, 0x94, 0x05, 0x42, 0x94, 0x00},
       {0x41, 0x41, 0x41, 0x41, 0x41, 0x42, 0x94}},
      {"run of the initial zero", {0x94, 0x03, 0x99}, {0x00, 0x00, 0x99}},
      {"count 1 adds nothing", {0x41, 0x94, 0x01}, {0x41}},
      // After a run the previous byte is the marker, so a second run repeats the marker.
      {"run after run", {0x41, 0x94, 0x03, 0x94, 0x03}, {0x41, 0x41, 0x41, 0x94, 0x94}},
      {"marker cut off at the end", {0x41, 0x94}, {0x41, 0x94}},
      {"longest run", {0x43, 0x94, 0xFF}, TBytes(255, 0x43)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t sum = CompressChecksum(c.expected.data(), c.expected.size());
    // ExpandedSize is not consulted by this method.
    EXPECT_EQ(ExpandBytes(MakeStream("RLE", 1, sum, c.data)), c.expected);
    EXPECT_THROW(ExpandBytes(MakeStream("RLE", 1, sum + 1, c.data)), EBadChecksum);
  }
  const TBytes first = cases[0].expected;
  EXPECT_EQ(CompressChecksum(first.data(), first.size()), 0x21Bu);
}

TEST(StreamCodec, RunLengthAcrossInputBlocks) {
  // A marker and its count on both sides of the 8192-byte block border, then many blocks of
  // runs, with the marker byte itself coded as M 0 wherever it comes up.
  TBytes data(8191, 0x10);
  TBytes expected(8191 + 254, 0x10);
  data.push_back(0x94);
  data.push_back(0xFF);
  for (int i = 0; i < 3000; ++i) {
    const auto b = static_cast<uint8_t>(i);
    if (b == 0x94) {
      data.insert(data.end(), {0x94, 0x00});
      expected.push_back(b);
    } else {
      data.insert(data.end(), {b, b, 0x94, 200});
      expected.insert(expected.end(), 201, b);
    }
  }
  const uint32_t sum = CompressChecksum(expected.data(), expected.size());
  EXPECT_EQ(ExpandBytes(MakeStream("RLE", 0, sum, data)), expected);
}

TEST(StreamCodec, MethodIdsAndArchiveType) {
  const TBytes data = {1, 2, 3};
  try {
    ExpandBytes(MakeStream("lzh", 3, 6, data));
    FAIL() << "lzh in small letters was accepted";
  } catch (const EUnrecognizedCompressionMethod& e) {
    EXPECT_STREQ(e.what(), "Unrecognized compression method: \"lzh\" in header");
  }

  TCodecHeader multi;
  multi.MethodId = "LH5";
  multi.ExpandedSize = 3;
  multi.ArchiveType = 1;
  const TBytes stream = MakeStream(multi, data);
  TBytesView source(stream);
  TMemoryStream dest;
  TStreamCodec codec;
  try {
    codec.ExpandStream(dest, source);
    FAIL() << "caMulti was accepted";
  } catch (const EInvalidHeaderArchiveType& e) {
    EXPECT_STREQ(e.what(), "Expand can't handle caMulti archive type in compressed header");
  }
  EXPECT_EQ(dest.Size(), 0);
}

TEST(StreamCodec, CustomMethodThroughEvents) {
  const TBytes data = {10, 20, 30, 40, 50};
  TStreamCodec codec;
  std::string asked;
  codec.OnRecognize = [&](const std::string& id, bool& recognized) {
    asked = id;
    recognized = (id == "XOR");
  };
  int64_t seenSourceSize = -1;
  int32_t seenDestSize = -1;
  std::string seenId;
  codec.OnExpand = [&](TStream& dest, TStream& source, int64_t sourceSize, int32_t destSize,
                       const std::string& id, uint32_t& checksum) {
    seenSourceSize = sourceSize;
    seenDestSize = destSize;
    seenId = id;
    EXPECT_EQ(checksum, 0u);
    for (int64_t i = 0; i < sourceSize; ++i) {
      uint8_t b = 0;
      source.ReadBuffer(&b, 1);
      b ^= 0xFF;
      dest.WriteBuffer(&b, 1);
      checksum += b;
    }
  };
  const uint32_t sum = (0xFF * 5) - (10 + 20 + 30 + 40 + 50);
  EXPECT_EQ(ExpandBytes(codec, MakeStream("XOR", 5, sum, data)),
            (TBytes{0xF5, 0xEB, 0xE1, 0xD7, 0xCD}));
  EXPECT_EQ(asked, "XOR");
  EXPECT_EQ(seenSourceSize, 5);
  EXPECT_EQ(seenDestSize, 5);
  EXPECT_EQ(seenId, "XOR");
  EXPECT_THROW(ExpandBytes(codec, MakeStream("XOR", 5, sum + 1, data)), EBadChecksum);
  // Built-in ids never reach OnRecognize; unknown ones it refuses still fail.
  asked.clear();
  EXPECT_EQ(ExpandBytes(codec, MakeStream("CUS", 5, sum, data)).size(), 5u);
  EXPECT_EQ(asked, "");
  EXPECT_THROW(ExpandBytes(codec, MakeStream("ABC", 5, sum, data)), EUnrecognizedCompressionMethod);
}

TEST(StreamCodec, CustomMethodWithoutHandlerWritesNothing) {
  const TBytes data = {1, 2, 3};
  EXPECT_EQ(ExpandBytes(MakeStream("CUS", 3, 0, data)), TBytes{});
  EXPECT_THROW(ExpandBytes(MakeStream("CUS", 3, 6, data)), EBadChecksum);
}

// The LH5 and LZH forms of the same Russian text, locked in the ways the header allows.
TEST(StreamCodec, Locks) {
  const TBytes lh5 = test::ReadAll(test::CodecDataDir() + "a04_ru_cp1251_5k.lh5.raw");
  const TBytes expected = test::ReadAll(test::CodecDataDir() + "a04_ru_cp1251_5k.out");
  const uint32_t sum = CompressChecksum(expected.data(), expected.size());
  const int32_t key = 0x5A3C1F07;
  TBytes scrambled = lh5;
  for (size_t i = 0; i < scrambled.size(); ++i)
    scrambled[i] ^= static_cast<uint8_t>(static_cast<uint32_t>(key) >> (8 * (i % 4)));
  const uint32_t keyed = sum + static_cast<uint32_t>(key);

  enum TOutcome { ok, invalidKey, badChecksum };
  const struct {
    const char* name;
    int32_t lockMode;
    int32_t codecKey;
    uint32_t checksum;
    const TBytes& data;
    TOutcome outcome;
  } cases[] = {
      {"mode 1 without key", 1, 0, keyed, lh5, invalidKey},
      {"mode 1, key added to the checksum", 1, key, keyed, lh5, ok},
      {"mode 1, plain checksum also fits", 1, key, sum, lh5, ok},
      {"mode 1, wrong key", 1, key + 1, keyed, lh5, invalidKey},
      {"negative mode is unlocked", -3, 0, sum, lh5, ok},
      {"negative mode, bad checksum", -3, 0, sum + 1, lh5, badChecksum},
      {"mode 2, scrambled with the key", 2, key, keyed, scrambled, ok},
      {"mode 2 without key", 2, 0, keyed, scrambled, invalidKey},
      // A wrong key unscrambles into a bad table or a bad checksum: both read as a wrong key.
      {"mode 2, wrong key", 2, key ^ 0x00010000, keyed, scrambled, invalidKey},
      {"mode 2, unscrambled data", 2, key, keyed, lh5, invalidKey},
      {"mode 3 does not scramble", 3, key, keyed, lh5, ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStreamCodec codec;
    codec.Key = c.codecKey;
    const TBytes stream = MakeStream(
        {"LH5", static_cast<int32_t>(expected.size()), 0, c.checksum, c.lockMode}, c.data);
    switch (c.outcome) {
      case ok:
        EXPECT_EQ(ExpandBytes(codec, stream), expected);
        break;
      case invalidKey:
        try {
          ExpandBytes(codec, stream);
          ADD_FAILURE() << "expanded without a valid key";
        } catch (const EInvalidKey& e) {
          EXPECT_STREQ(e.what(), "File locked -- valid key required");
        }
        break;
      case badChecksum:
        EXPECT_THROW(ExpandBytes(codec, stream), EBadChecksum);
        break;
    }
  }
}

TEST(StreamCodec, LockedBadTableBecomesInvalidKey) {
  // An LH5 block whose single literal symbol is out of range: a bad table when unlocked.
  test::TBitWriter bits;
  bits.Put(1, 16);
  bits.Put(0, 5);
  bits.Put(0, 5);
  bits.Put(0, 9);
  bits.Put(511, 9);
  bits.Put(0, 4);
  bits.Put(0, 4);
  const TBytes data = bits.Bytes();
  try {
    ExpandBytes(MakeStream("LH5", 1, 0, data));
    FAIL() << "bad table accepted";
  } catch (const ELZHBadDecodeTable& e) {
    EXPECT_STREQ(e.what(), "Bad decode table in archive!");
  }
  TStreamCodec codec;
  codec.Key = 77;
  EXPECT_THROW(ExpandBytes(codec, MakeStream({"LH5", 1, 0, 0, 1}, data)), EInvalidKey);
}

TEST(StreamCodec, SizesThatReadNothing) {
  for (const char* method : {"LZH", "LH5"}) {
    for (const int32_t size : {0, -1, std::numeric_limits<int32_t>::min()}) {
      SCOPED_TRACE(std::string(method) + " " + std::to_string(size));
      TStreamCodec codec;
      int progressCalls = 0;
      codec.OnShowProgress = [&](int32_t&) { ++progressCalls; };
      // The data would be a bad table if anything read it.
      const TBytes data(40, 0xFF);
      EXPECT_EQ(ExpandBytes(codec, MakeStream(method, size, 0, data)), TBytes{});
      EXPECT_EQ(progressCalls, 0);
      EXPECT_THROW(ExpandBytes(codec, MakeStream(method, size, 1, data)), EBadChecksum);
    }
  }
}

// Data cut short reads as zero bytes: wrong output that the checksum rejects. Only content
// of one byte repeated may come out whole from zero bits (the code of the match that
// repeats it), and then it is the content itself.
TEST(StreamCodec, TruncatedDataIsBadChecksum) {
  for (const auto& v : test::CodecVectors()) {
    if (v.expandedSize < 1000) continue;
    SCOPED_TRACE(v.file);
    TBytes data = VectorData(v);
    data.resize(data.size() / 2);
    const TBytes stream = MakeStream(v.method, v.expandedSize, v.sum32, data);
    const TBytes content = test::ReadAll(test::CodecDataDir() + v.OutFile());
    if (std::all_of(content.begin(), content.end(), [&](uint8_t b) { return b == content[0]; })) {
      try {
        EXPECT_EQ(ExpandBytes(stream), content);
      } catch (const ECompressError&) {
      }
      continue;
    }
    EXPECT_THROW(ExpandBytes(stream), ECompressError);
  }
}

TEST(StreamCodec, ProgressPercentages) {
  const struct {
    size_t dataSize;
    std::vector<int32_t> expected;
  } cases[] = {
      {20000, {40, 81, 100}},  // up to 100000 bytes: D * 100 div T
      {5, {100}},
      {300000, {}},  // above: D div (T div 100)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataSize);
    TBytes data(c.dataSize, 0x33);
    TStreamCodec codec;
    std::vector<int32_t> seen;
    codec.OnShowProgress = [&](int32_t& percent) { seen.push_back(percent); };
    const uint32_t sum = CompressChecksum(data.data(), data.size());
    EXPECT_EQ(ExpandBytes(codec, MakeStream("RLE", 0, sum, data)), data);
    std::vector<int32_t> expected = c.expected;
    if (expected.empty()) {
      for (size_t read = 0; read < c.dataSize;) {
        read = std::min(read + 8192, c.dataSize);
        expected.push_back(static_cast<int32_t>(read / (c.dataSize / 100)));
      }
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST(StreamCodec, ProgressMinusOneStopsTheInput) {
  TBytes data(30000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i % 100 + 1);  // no marker byte
  const uint32_t sum = CompressChecksum(data.data(), data.size());
  TStreamCodec codec;
  int calls = 0;
  codec.OnShowProgress = [&](int32_t& percent) {
    if (++calls == 2) percent = -1;
  };
  const TBytes stream = MakeStream("RLE", 0, sum, data);
  TBytesView view(stream);
  TMemoryStream dest;
  EXPECT_THROW(codec.ExpandStream(dest, view), EBadChecksum);
  EXPECT_EQ(calls, 2);
  // The two blocks read before the stop were still expanded, nothing after them.
  ASSERT_EQ(dest.Size(), 2 * 8192);
  EXPECT_EQ(dest.Bytes(), TBytes(data.begin(), data.begin() + 2 * 8192));
}

// A stream that claims more bytes than it gives, as a file that shrank while it was read:
// Read hands out what there is, then nothing.
class TShrunkStream : public TStream {
 public:
  TShrunkStream(const TBytes& bytes, int64_t claimed) : FView(bytes), FClaimed(claimed) {}
  size_t Read(void* buffer, size_t count) override { return FView.Read(buffer, count); }
  size_t Write(const void*, size_t) override { throw EWriteError("Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FView.Seek(offset, origin); }
  int64_t Size() override { return FClaimed; }

 private:
  TBytesView FView;
  int64_t FClaimed;
};

// The compressed bytes are read ahead, but only as far as the stream gives them: one that
// ends before its claimed size still expands when what it has holds the whole content,
// and a read error comes only for a block the decoder needs and the stream cannot give.
TEST(StreamCodec, AStreamEndingBeforeItsSizeExpandsAsFarAsItsBytesReach) {
  const auto vectors = test::CodecVectors();
  const auto v = std::find_if(vectors.begin(), vectors.end(), [](const test::TCodecVector& c) {
    return c.file == "a10_mixed_1m.lh5.raw";
  });
  ASSERT_NE(v, vectors.end());
  TBytes stream = MakeStream(v->method, v->expandedSize, v->sum32, VectorData(*v));
  const auto whole = static_cast<int64_t>(stream.size());
  stream.resize(stream.size() + 12 * 1024, 0);  // bytes after the data that are there

  TShrunkStream longer(stream, whole + 40 * 1024);
  TMemoryStream dest;
  TStreamCodec codec;
  codec.ExpandStream(dest, longer);
  EXPECT_EQ(dest.Bytes(), VectorOut(*v));

  const TBytes cut(stream.begin(), stream.begin() + whole / 2);
  TShrunkStream halved(cut, whole);
  TMemoryStream partial;
  EXPECT_THROW(codec.ExpandStream(partial, halved), EReadError);
}

TEST(StreamCodec, StreamErrorsPassThrough) {
  const TBytes stream = MakeStream("RLE", 3, 3, {1, 1, 1});
  TBytesView source(stream);
  TBytes readOnlyBytes(10);
  TBytesView readOnly(readOnlyBytes);
  TStreamCodec codec;
  EXPECT_THROW(codec.ExpandStream(readOnly, source), EWriteError);
}

// Each expansion owns its tables, so codecs on different threads do not disturb each other.
TEST(StreamCodec, TwoCodecsAtOnce) {
  std::vector<std::pair<TBytes, TBytes>> jobs;
  for (const auto& v : test::CodecVectors())
    if (v.expandedSize > 100000)
      jobs.emplace_back(MakeStream(v.method, v.expandedSize, v.sum32, VectorData(v)), VectorOut(v));
  ASSERT_GE(jobs.size(), 4u);
  std::vector<int> failures(2, 0);
  auto worker = [&](int id) {
    for (int round = 0; round < 2; ++round)
      for (size_t j = static_cast<size_t>(id); j < jobs.size() + static_cast<size_t>(id); ++j) {
        const auto& job = jobs[j % jobs.size()];
        if (ExpandBytes(job.first) != job.second) ++failures[static_cast<size_t>(id)];
      }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// A header's ExpandedSize is a claim. A few bytes claiming nearly 2 GiB neither get that
// room reserved nor are decoded from zeros up to it: decoding far past the end of the data
// fails as bad data, and with an output limit the claim fails at once as out of memory.
TEST(StreamCodec, AClaimTheDataCannotBackTakesNoMemory) {
  const int32_t claim = 0x7FFFFFF0;
  const struct {
    const char* method;
    TBytes data;
  } cases[] = {
      {"LZH", TBytes(120, 0x5A)},
      {"LZH", TBytes(120, 0x00)},
      {"LH5", TBytes(120, 0x00)},  // blocks of 65536 blank literals, 52 bits each
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const TBytes stream = test::MakeStream(c.method, claim, 12345, c.data);
    {
      TBytesView source(stream);
      TMemoryStream dest;
      TStreamCodec codec;
      EXPECT_THROW(codec.ExpandStream(dest, source), EBadChecksum);
      EXPECT_LT(dest.Bytes().capacity(), 8u << 20);
    }
    {
      TBytesView source(stream);
      TMemoryStream dest;
      TStreamCodec codec;
      codec.OutputLimit = 1 << 20;
      EXPECT_THROW(codec.ExpandStream(dest, source), ECodecOutOfMemory);
      EXPECT_EQ(dest.Size(), 0);
    }
  }
}

// The output limit holds for every built-in method, whatever the header says.
TEST(StreamCodec, OutputLimitHoldsForEveryMethod) {
  const TBytes content(5000, 0x41);
  const uint32_t sum = CompressChecksum(content.data(), content.size());
  const struct {
    const char* what;
    TBytes stream;
  } cases[] = {
      {"NON", test::MakeStream("NON", 10, 0, content)},
      {"RLE claiming little",
       test::MakeStream("RLE", 10, sum, {0x41, 0x94, 0xFF, 0x41, 0x94, 0xFF, 0x41, 0x94, 0xFF})},
      {"LH5 claiming more", test::MakeStream("LH5", 5000, sum, TBytes(10, 0))},
  };
  for (const auto& c : cases) {
    TBytesView source(c.stream);
    TMemoryStream dest;
    TStreamCodec codec;
    codec.OutputLimit = 500;
    EXPECT_THROW(codec.ExpandStream(dest, source), ECodecOutOfMemory) << c.what;
    EXPECT_LE(dest.Size(), 500) << c.what;
  }
}

}  // namespace
}  // namespace kvr
