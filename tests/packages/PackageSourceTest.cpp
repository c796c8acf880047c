// The package source: a container read in byte ranges, by the file source and by the
// package list through any source (a recording one stands in for a server here).
#include "packages/PackageSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "CompressTestSupport.h"
#include "packages/ContainerTable.h"
#include "packages/ZNPPack.h"

namespace fs = std::filesystem;

namespace kvr {
namespace {

// Encodes v as four little-endian bytes, the form of a container's record count; 3 gives 03 00 00
// 00.
std::string Int32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// Takes the table record bytes from a package set up with the given type, name, data offset and
// data size. The tests place data at 4 + count * 141, so each record is taken to be 141 bytes.
std::string Record(int32_t type, const std::string& name, int32_t offset, int32_t size,
                   uint8_t compressed = 0) {
  TZNPPackage p;
  p.SetPackageType(type);
  p.SetName(name);
  // Byte 100 of the record is written directly; the tests set it to 1 for the LH5-packed packages
  // and leave 0 for stored ones.
  p.Record()[100] = compressed;
  p.SetDataOffset(offset);
  p.SetDataSize(size);
  return std::string(p.Record().begin(), p.Record().end());
}

// A container in memory that answers ranges as a server would, piece by piece, and
// records every range asked for.
class TRecordingSource : public TPackageSource {
 public:
  explicit TRecordingSource(std::string bytes) : FBytes(std::move(bytes)) {}
  std::string Name() const override { return "memory"; }
  // Logs the range before any check, so refused requests show up in Ranges too. A range is refused
  // after an abort, when the offset or size is negative, or when it runs past the end. Data goes
  // out in pieces of at most 7 bytes; the 423-byte table of three records comes as 60 pieces of 7
  // and one of 3. A sink that returns false ends the read with "stopped".
  bool ReadRange(int64_t offset, int64_t size, const TPieceSink& sink) override {
    Ranges.emplace_back(offset, size);
    if (FAborted || offset < 0 || size < 0 || offset + size > static_cast<int64_t>(FBytes.size())) {
      FError = "no such range";
      return false;
    }
    // Clearing on success means LastError describes only the latest call.
    FError.clear();
    for (int64_t done = 0; done < size; done += 7) {  // small pieces, as a network gives them
      const auto n = static_cast<size_t>(std::min<int64_t>(7, size - done));
      if (!sink(reinterpret_cast<const uint8_t*>(FBytes.data() + offset + done), n)) {
        FError = "stopped";
        return false;
      }
    }
    return true;
  }
  // The flag is never cleared, so every ReadRange after it fails.
  void Abort() override { FAborted = true; }
  bool Aborted() const override { return FAborted; }
  std::string LastError() const override { return FError; }

  // Every (offset, size) asked for, in call order; the tests compare it to see which ranges the
  // list fetched and when.
  std::vector<std::pair<int64_t, int64_t>> Ranges;

 private:
  std::string FBytes;
  std::string FError;
  bool FAborted = false;
};

// Each test gets its own temporary folder, named from the process id and the test name, emptied
// before the test and removed after it.
class PackageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("kvr-source-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  fs::path FDir;
};

// Gathers every piece of one range into a string and reports through ok whether ReadRange
// succeeded.
std::string Collect(TPackageSource& source, int64_t offset, int64_t size, bool& ok) {
  std::string got;
  ok = source.ReadRange(offset, size, [&](const uint8_t* data, size_t n) {
    got.append(reinterpret_cast<const char*>(data), n);
    return true;
  });
  return got;
}

TEST_F(PackageSourceTest, FileSourceReadsExactRanges) {
  std::string bytes(200000, '\0');
  // The pattern i * 7 + i / 251 makes neighbouring ranges differ, so a read at a wrong offset
  // would not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(Path("c.inst"), std::ios::binary) << bytes;
  std::string error;
  auto source = OpenFileSource(Path("c.inst"), error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->Size(), 200000);
  EXPECT_TRUE(source->ReadsInPlace());
  const struct {
    int64_t offset, size;
    bool ok;
  } cases[] = {
      {0, 4, true},       {4, 141, true},     {1000, 150000, true}, {199999, 1, true},
      {200000, 0, true},  {199999, 2, false}, {-1, 3, false},       {5, -1, false},
      {200001, 0, false}, {0, 200001, false},
  };
  // The limits are exact: a range ending at byte 200000, including the empty one at offset 200000,
  // is readable, while one byte further, a negative offset or a negative size fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    bool ok = false;
    const std::string got = Collect(*source, c.offset, c.size, ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.size)));
      EXPECT_EQ(source->LastError(), "");
    } else {
      EXPECT_EQ(got, "") << "nothing is handed out of a range that is not there";
      EXPECT_NE(source->LastError(), "");
    }
  }
  // a range as a stream, read as it is used
  auto stream = source->OpenRange(1000, 5000);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Size(), 5000);
  std::string slice(100, '\0');
  // Positions in the stream count from the range start, so position 4900 of the range at 1000 is
  // byte 5900 of the file.
  stream->SetPosition(4900);
  stream->ReadBuffer(slice.data(), 100);
  EXPECT_EQ(slice, bytes.substr(5900, 100));
  // 199000 + 2000 runs past the 200000-byte file, so no stream is opened.
  EXPECT_EQ(source->OpenRange(199000, 2000), nullptr);
  // a range copied into a file
  const int fd = ::open(Path("copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // CopyRange returns 0 on success and -1 for a range past the end (10 + 200000).
  EXPECT_EQ(source->CopyRange(10, 150000, fd), 0);
  EXPECT_EQ(source->CopyRange(10, 200000, fd), -1);
  ::close(fd);
  // The copy holds exactly the first range, so the refused second copy added nothing to the file.
  EXPECT_EQ(ReadFileBytes(Path("copy")), bytes.substr(10, 150000));
  // a sink that refuses ends the read; an abort ends every later one
  EXPECT_FALSE(source->ReadRange(0, 100, [](const uint8_t*, size_t) { return false; }));
  source->Abort();
  EXPECT_TRUE(source->Aborted());
  bool ok = true;
  Collect(*source, 0, 4, ok);
  EXPECT_FALSE(ok);
}

// Each open runs in a forked child with a 5-second alarm. If the open of the fifo blocked, the
// alarm would kill the child, and the test would see -1 instead of hanging. The child exits 0 only
// when the open is refused and an error is given.
TEST_F(PackageSourceTest, OnlyRegularFilesAreOpenedAndAFifoDoesNotBlock) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(FDir / "folder");
  for (const char* name : {"fifo", "folder", "missing"}) {
    const int code = [&] {
      const pid_t child = ::fork();
      if (child == 0) {
        ::alarm(5);
        std::string error;
        ::_exit(OpenFileSource(Path(name), error) == nullptr && !error.empty() ? 0 : 1);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }();
    EXPECT_EQ(code, 0) << name;
  }
}

// The list through a source that is not a file: the count (range 0-3), then the table in
// one range, then each package's bytes in one range when it is first needed, and kept.
TEST_F(PackageSourceTest, TheListReadsTheCountTheTableThenEachPackageOnce) {
  // Builds a container of three records: a 5-byte stored a.dat, an LH5-packed b.txt with its
  // compressed flag set, and a 3-byte stored c.dat, each placed right after the one before.
  const test::TBytes raw = test::ReadAll(test::CodecDataDir() + "a04_ru_cp1251_5k.lh5.raw");
  const test::TBytes content = test::ReadAll(test::CodecDataDir() + "a04_ru_cp1251_5k.out");
  const test::TBytes stream =
      test::MakeStream("LH5", static_cast<int32_t>(content.size()),
                       CompressChecksum(content.data(), content.size()), raw);
  const std::string packed(stream.begin(), stream.end());
  // The data starts after the 4-byte count and three 141-byte records, at 427.
  const int32_t first = 4 + 3 * 141;
  const std::string container =
      Int32(3) + Record(20, "a.dat", first, 5) +
      Record(20, "b.txt", first + 5, static_cast<int32_t>(packed.size()), 1) +
      Record(20, "c.dat", first + 5 + static_cast<int32_t>(packed.size()), 3) + "aaaaa" + packed +
      "ccc";
  auto owned = std::make_unique<TRecordingSource>(container);
  TRecordingSource* source = owned.get();
  TZNPPackages list;
  ASSERT_TRUE(list.Open(std::move(owned), skInternet, kMaxInternetRecords));
  EXPECT_EQ(list.SourceKind, skInternet);
  ASSERT_EQ(list.Count(), 3);
  using TRanges = std::vector<std::pair<int64_t, int64_t>>;
  // Opening reads only the count and then the whole table in one range each; no package data is
  // fetched yet.
  EXPECT_EQ(source->Ranges, (TRanges{{0, 4}, {4, 3 * 141}}));

  fs::create_directories(FDir / "out");
  // Saving b.txt fetches its packed range and writes the expanded content.
  list.Items(1)->SaveToFolder(Path("out"));
  EXPECT_EQ(ReadFileBytes(Path("out/b.txt")), std::string(content.begin(), content.end()));
  ASSERT_NE(list.Items(1)->Data(), nullptr) << "a transfer is kept, for an update pack";
  // The kept data of the compressed package reads back at the expanded size.
  EXPECT_EQ(list.Items(1)->GetStream()->Size(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(list.Items(2)->GetStream()->ToString(), "ccc");
  // Each package's range was asked for once, when first needed; a.dat was never asked for.
  EXPECT_EQ(source->Ranges, (TRanges{{0, 4},
                                     {4, 3 * 141},
                                     {first + 5, static_cast<int64_t>(packed.size())},
                                     {first + 5 + static_cast<int64_t>(packed.size()), 3}}));
  EXPECT_EQ(list.ErrorCount, 0);

  // an abort reaches the source: no further range is asked for
  list.Abort();
  EXPECT_TRUE(source->Aborted());
  // After the abort the unfetched a.dat gives no stream, and the log still holds four ranges, so
  // no request went to the source.
  EXPECT_EQ(list.Items(0)->GetStream(), nullptr);
  EXPECT_EQ(source->Ranges.size(), 4u);
}

// Each case gives the expected result and the number of requests made. A count of 256 is refused
// before the table is asked for, while 255 is read. A short table fails on its second request.
// Three bytes give no count. A negative count is damaged. A zero count needs no table request.
TEST_F(PackageSourceTest, TableRulesOfSourcesThatKnowNoSize) {
  const struct {
    const char* what;
    std::string bytes;
    int32_t maxCount;
    TTableRead result;
    size_t requests;
  } cases[] = {
      {"count 256 from a server", Int32(256) + std::string(256 * 141, '\0'), kMaxInternetRecords,
       TTableRead::Damaged, 1},
      {"count 255 from a server", Int32(255) + std::string(255 * 141, '\0'), kMaxInternetRecords,
       TTableRead::Read, 2},
      {"table cut short", Int32(2) + std::string(141, '\0'), kMaxInternetRecords,
       TTableRead::Damaged, 2},
      {"no count", std::string(3, '\0'), kMaxInternetRecords, TTableRead::Damaged, 1},
      {"negative count", Int32(-1), kMaxContainerRecords, TTableRead::Damaged, 1},
      {"zero count", Int32(0), kMaxInternetRecords, TTableRead::Read, 1},
  };
  for (const auto& c : cases) {
    TRecordingSource source(c.bytes);
    std::vector<TPackageRecord> records;
    std::string error;
    EXPECT_EQ(ReadContainerTable(source, c.maxCount, records, error), c.result) << c.what;
    EXPECT_EQ(source.Ranges.size(), c.requests) << c.what;
    // An error text is set exactly when the table is damaged.
    EXPECT_EQ(error.empty(), c.result != TTableRead::Damaged) << c.what << ": " << error;
  }
  // a failed open leaves the list empty and reset, with one error and its reason
  TZNPPackages list;
  // A list whose open fails is reset: no source kind, no source, one error with the reason.
  EXPECT_FALSE(
      list.Open(std::make_unique<TRecordingSource>(Int32(256)), skInternet, kMaxInternetRecords));
  EXPECT_EQ(list.SourceKind, skNone);
  EXPECT_EQ(list.ErrorCount, 1);
  EXPECT_EQ(list.LastError(), "Bad record count 256");
  EXPECT_EQ(list.Source(), nullptr);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// Compressed packages of the shared LH5 vectors, a damaged one among them.
struct TAheadFixture {
  // File names of the packages, in container order.
  std::vector<std::string> Names;
  std::vector<std::string> Contents;  // empty for the damaged package
  std::string Container;
};

// `lying`: the package at damagedAt claims more content than may be expanded in memory
// (its checksum is right), so it cannot be expanded ahead at all.
TAheadFixture MakeAheadFixture(int damagedAt, bool lying = false) {
  const char* const vectors[] = {"a04_ru_cp1251_5k", "a10_mixed_1m", "a08_binary_ls",
                                 "a09_longrep_text", "a05_rep41_100k"};
  TAheadFixture f;
  std::vector<std::string> stored;
  int index = 0;
  for (const char* v : vectors) {
    const test::TBytes raw = test::ReadAll(test::CodecDataDir() + v + ".lh5.raw");
    const test::TBytes content = test::ReadAll(test::CodecDataDir() + v + ".out");
    uint32_t sum = CompressChecksum(content.data(), content.size());
    auto claim = static_cast<int32_t>(content.size());
    if (index == damagedAt && lying)
      claim = static_cast<int32_t>(kMaxContentInMemory + 1);
    else if (index == damagedAt)
      ++sum;  // the codec refuses it at its end
    const test::TBytes stream = test::MakeStream("LH5", claim, sum, raw);
    f.Names.push_back(std::string(v) + ".bin");
    f.Contents.push_back(index == damagedAt ? "" : std::string(content.begin(), content.end()));
    stored.emplace_back(stream.begin(), stream.end());
    ++index;
  }
  const auto count = static_cast<int32_t>(stored.size());
  // Package data begins after the count and the 141-byte records.
  int32_t offset = 4 + count * 141;
  f.Container = Int32(count);
  for (size_t i = 0; i < stored.size(); ++i) {
    f.Container += Record(60, f.Names[i], offset, static_cast<int32_t>(stored[i].size()), 1);
    offset += static_cast<int32_t>(stored[i].size());
  }
  for (const std::string& s : stored) f.Container += s;
  return f;
}

// What saving the packages in order leaves: per package whether it was written, the
// error count and the last error after it.
struct TSaveStep {
  bool Written;
  int32_t Errors;
  std::string LastError;
  auto operator<=>(const TSaveStep&) const = default;
};

// Saves every package of the container twice, once plainly and once announcing each next package
// with NeedNext. The test checks that both runs record the same steps and leave the same files,
// for no damage and for damage at the first, middle and last positions.
TEST_F(PackageSourceTest, PackagesExpandedAheadAreSavedAsTheJobThreadWouldSaveThem) {
  const std::pair<int, bool> cases[] = {{-1, false}, {0, false}, {1, false}, {2, false},
                                        {4, false},  {1, true},  {2, true}};
  for (const auto& [damagedAt, lying] : cases) {
    SCOPED_TRACE("damaged package " + std::to_string(damagedAt) + (lying ? " (too big)" : ""));
    const TAheadFixture f = MakeAheadFixture(damagedAt, lying);
    std::ofstream(Path("c.inst"), std::ios::binary) << f.Container;
    // Indexed by the ahead flag: steps[0] for the plain run, steps[1] for the run with NeedNext.
    std::vector<TSaveStep> steps[2];
    for (const bool ahead : {false, true}) {
      const fs::path out = FDir / (ahead ? "ahead" : "plain");
      fs::remove_all(out);
      fs::create_directories(out);
      TZNPPackages list;
      ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
      for (int i = 0; i < list.Count(); ++i) {
        if (ahead) {
          // The last package announces nullptr, as there is nothing after it.
          list.NeedNext(i + 1 < list.Count() ? list.Items(i + 1) : nullptr);
          // The job's thread and the other one take turns: every second package is
          // expanded ahead while the one before it is saved.
          if (i + 1 < list.Count() && list.ErrorCount == 0) {
            EXPECT_EQ(list.ExpandingAhead(*list.Items(i + 1)), i % 2 == 0) << i;
          }
        }
        const bool written = list.Items(i)->SaveToFile((out / f.Names[size_t(i)]).string());
        steps[ahead].push_back({written, list.ErrorCount, list.LastError()});
        if (written) {
          EXPECT_EQ(ReadFileBytes((out / f.Names[size_t(i)]).string()), f.Contents[size_t(i)]);
        }
      }
      // Nothing but the finished files: no copy in the making is left behind.
      std::vector<std::string> files;
      // Only the files of packages before the damaged one are expected, so no later package is
      // written and no partly made file remains.
      for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename());
      std::sort(files.begin(), files.end());
      std::vector<std::string> expected;
      for (size_t i = 0; i < f.Names.size(); ++i)
        if (damagedAt < 0 || static_cast<int>(i) < damagedAt) expected.push_back(f.Names[i]);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(files, expected);
    }
    // Written flags, error counts and last errors must match step by step.
    EXPECT_EQ(steps[1], steps[0]);
    if (damagedAt >= 0) {
      EXPECT_FALSE(steps[1][size_t(damagedAt)].Written);
      if (!lying) {
        EXPECT_EQ(steps[1][size_t(damagedAt)].LastError,
                  "Bad checksum during expansion -- data may be invalid");
      }
    }
  }
}

// On a list read from a file, the announced compressed package 1 starts expanding ahead.
TEST_F(PackageSourceTest, OnlyACompressedPackageOfAFileIsExpandedAhead) {
  const TAheadFixture f = MakeAheadFixture(-1);
  std::ofstream(Path("c.inst"), std::ios::binary) << f.Container;
  {
    TZNPPackages list;
    ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
    list.NeedNext(list.Items(1));
    EXPECT_TRUE(list.ExpandingAhead(*list.Items(1)));
    // Announcing it again changes nothing; one announced and passed over without being
    // saved is dropped.
    list.NeedNext(list.Items(1));
    // While package 1 is still expanding, announcing package 2 starts nothing for it.
    list.NeedNext(list.Items(2));
    EXPECT_TRUE(list.ExpandingAhead(*list.Items(1)));
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(2)));
    // Announcing package 3 drops package 1, which was passed over unsaved, and starts package 3.
    list.NeedNext(list.Items(3));
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(1)));
    EXPECT_TRUE(list.ExpandingAhead(*list.Items(3)));
    // An abort stops it.
    list.Abort();
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(3)));
    // After the abort, a new announcement starts nothing.
    list.NeedNext(list.Items(4));
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(4)));
  }
  {
    // Progress events belong to the job's thread: nothing goes ahead while one is set.
    TZNPPackages list;
    ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
    // Setting a progress handler alone is enough to stop the expansion ahead.
    list.OnExpandProgress = [](int32_t&) {};
    list.NeedNext(list.Items(1));
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(1)));
  }
  {
    // Stored content is copied by the kernel; there is nothing to expand.
    std::ofstream(Path("s.inst"), std::ios::binary) << Int32(2) + Record(60, "a", 4 + 2 * 141, 3) +
                                                           Record(60, "b", 4 + 2 * 141 + 3, 3) +
                                                           "aaabbb";
    TZNPPackages list;
    ASSERT_TRUE(list.LoadFromFile(Path("s.inst")));
    list.NeedNext(list.Items(1));
    EXPECT_FALSE(list.ExpandingAhead(*list.Items(1)));
  }
}

// Through a source that is not a file, NeedNext never starts an expansion ahead. Each package's
// range is asked for only when that package is saved, at the offset and size given in its record.
TEST_F(PackageSourceTest, ASourceThatTransfersEachRangeIsNeverReadAhead) {
  const TAheadFixture f = MakeAheadFixture(-1);
  auto owned = std::make_unique<TRecordingSource>(f.Container);
  TRecordingSource* source = owned.get();
  TZNPPackages list;
  ASSERT_TRUE(list.Open(std::move(owned), skInternet, kMaxInternetRecords));
  const auto count = static_cast<int64_t>(f.Names.size());
  using TRanges = std::vector<std::pair<int64_t, int64_t>>;
  TRanges expected{{0, 4}, {4, count * 141}};
  fs::create_directories(FDir / "out");
  for (int i = 0; i < list.Count(); ++i) {
    list.NeedNext(i + 1 < list.Count() ? list.Items(i + 1) : nullptr);
    if (i + 1 < list.Count()) {
      EXPECT_FALSE(list.ExpandingAhead(*list.Items(i + 1)));
    }
    EXPECT_EQ(source->Ranges, expected) << "nothing asked for before it is saved";
    ASSERT_TRUE(list.Items(i)->SaveToFile(Path("out/" + f.Names[size_t(i)])));
    expected.emplace_back(list.Items(i)->DataOffset(), list.Items(i)->DataSize());
    EXPECT_EQ(source->Ranges, expected);
    EXPECT_EQ(ReadFileBytes(Path("out/" + f.Names[size_t(i)])), f.Contents[size_t(i)]);
  }
}

}  // namespace
}  // namespace kvr
