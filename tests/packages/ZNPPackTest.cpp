/*
 * Exercises the package container format, as these tests lay it out: a four-byte little-endian
 * count, then one 141-byte record per package, then data blocks that the records address by offset
 * and size. The helpers build such files byte by byte, and TZNPPackages loads them. The tests
 * check lazy reading, error counting, writing kept packages into a dated update pack, and saving
 * into folders with modes and replacement. They also cover in-use targets, expansion of compressed
 * blocks with memory limits, and splitting of version text.
 */
#include "packages/ZNPPack.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "CompressTestSupport.h"
#include "platform/Environment.h"
#include "util/Streams.h"

namespace fs = std::filesystem;

namespace kvr {
namespace {

// A scratch folder per test, also used as the user's temporary folder.
class ZNPPackTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel runs and tests do not
  // share files; TMPDIR is pointed into it, so any temporary copy the code makes is removed with
  // the folder.
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("kvr-znp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir / "tmp");
    FTmp = std::make_unique<TScopedEnvironmentOverride>("TMPDIR", (FDir / "tmp").string());
  }
  void TearDown() override {
    // Resetting the override first restores the caller's TMPDIR before the folder it pointed at
    // disappears.
    FTmp.reset();
    fs::remove_all(FDir);
  }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  fs::path FDir;
  std::unique_ptr<TScopedEnvironmentOverride> FTmp;
};

std::string Bytes(const std::string& path) {
  return ReadFileBytes(path);
}

// std::ofstream opens with truncation, so a loop that rewrites the same container never keeps the
// tail of a longer earlier case.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Little-endian, low byte first: 286 becomes 1E 01 00 00, and -1 becomes FF FF FF FF through the
// unsigned cast.
std::string Int32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// Returns one record's raw bytes, which the offsets 145 and 286 in the tests take to be 141; bytes
// 100 and 101 are set directly so that values other than 0 and 1 can be stored.
std::string Record(int32_t type, const std::string& name, int32_t offset, int32_t size,
                   uint8_t compressed = 0, uint8_t keep = 0) {
  TZNPPackage p;
  p.SetPackageType(type);
  p.SetName(name);
  p.Record()[100] = compressed;
  p.Record()[101] = keep;
  p.SetDataOffset(offset);
  p.SetDataSize(size);
  return std::string(p.Record().begin(), p.Record().end());
}

// The owner is passed so that the package's errors and callbacks reach the list it is added to.
std::unique_ptr<TZNPPackage> Package(int32_t type, const std::string& name,
                                     const std::string& content, bool keep = false,
                                     TZNPPackages* owner = nullptr) {
  auto p = std::make_unique<TZNPPackage>(owner);
  p->SetPackageType(type);
  p->SetName(name);
  TBytesView data(content.data(), content.size());
  p->SetData(&data);
  p->SetKeep(keep);
  return p;
}

TEST_F(ZNPPackTest, RecordFields) {
  TZNPPackage p;
  p.SetName(std::string(40, 'n'));
  // A 40-character name keeps 31 characters, and the next name byte, 4 + 31, stays zero as a
  // terminator.
  EXPECT_EQ(p.Name(), std::string(31, 'n'));
  EXPECT_EQ(p.Record()[4 + 31], 0);
  // Cyrillic names are stored in Windows-1251, one byte a letter
  p.SetName("Отчёты.dat");
  EXPECT_EQ(p.Name(), "Отчёты.dat");
  EXPECT_EQ(p.Record()[4], 0xCE);
  // Only the value that SetKeep writes counts as kept; a stored 2 reads as not kept.
  p.Record()[101] = 2;
  EXPECT_FALSE(p.Keep());
  p.SetKeep(true);
  EXPECT_EQ(p.Record()[101], 1);
  // a text field filled to all 32 bytes reads as 32 characters
  std::fill_n(p.Record().begin() + 36, 32, static_cast<uint8_t>('7'));
  EXPECT_EQ(p.Version(), std::string(32, '7'));
  EXPECT_EQ(p.Build(), "");
}

// Each case gives the bytes of a container and the expected load result, item count, error count
// and source kind. Note "count 2, one record": the record table is cut short, which yields no
// items but is not an error. A negative or impossible count is an error and leaves no source.
TEST_F(ZNPPackTest, OpeningContainers) {
  const struct {
    const char* what;
    std::string bytes;
    bool result;
    int count;
    int errors;
    TSourceKind kind;
  } cases[] = {
      {"zero count", std::string(4, '\0'), true, 0, 0, skFile},
      {"shorter than the count", std::string(2, '\1'), true, 0, 0, skFile},
      {"count 2, one record", Int32(2) + Record(20, "a.dat", 286, 0), true, 0, 0, skFile},
      {"one record", Int32(1) + Record(20, "a.dat", 145, 0), true, 1, 0, skFile},
      {"negative count", Int32(-1), false, 0, 1, skNone},
      {"huge count", Int32(0x7FFFFFFF) + std::string(141, '\0'), false, 0, 1, skNone},
  };
  for (const auto& c : cases) {
    WriteBytes(Path("c.inst"), c.bytes);
    TZNPPackages list;
    EXPECT_EQ(list.LoadFromFile(Path("c.inst")), c.result) << c.what;
    EXPECT_EQ(list.Count(), c.count) << c.what;
    EXPECT_EQ(list.ErrorCount, c.errors) << c.what;
    EXPECT_EQ(list.SourceKind, c.kind) << c.what;
  }
  TZNPPackages list;
  // A missing file fails without counting an error, yet its source kind is still the file.
  EXPECT_FALSE(list.LoadFromFile(Path("missing.inst")));
  EXPECT_EQ(list.ErrorCount, 0);
  EXPECT_EQ(list.SourceKind, skFile);
}

TEST_F(ZNPPackTest, ReadDataPastTheEndStopsTheList) {
  WriteBytes(Path("c.inst"), Int32(1) + Record(20, "a.dat", 145, 10) + "0123456789");
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  // The 10 bytes at 145 end exactly at the file's end, 155.
  auto data = list.ReadData(145, 10);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->ToString(), "0123456789");
  // Reading 145 + 11 = 156 runs one byte past the end; that counts one error and stops the list.
  EXPECT_EQ(list.ReadData(145, 11), nullptr);
  EXPECT_EQ(list.ErrorCount, 1);
  // Once stopped, even a valid range returns null, and the error count stays at 1.
  EXPECT_EQ(list.ReadData(145, 10), nullptr);
  EXPECT_EQ(list.ReadData(-5, 3), nullptr);
  EXPECT_EQ(list.ErrorCount, 1);
  // the package reads the same way, lazily, once
  TZNPPackages again;
  ASSERT_TRUE(again.LoadFromFile(Path("c.inst")));
  int loads = 0;
  // The handler sees the package's name each time its bytes are loaded; the second GetStream
  // reuses them, so it fires once.
  again.OnPackageLoad = [&](const std::string& name) {
    EXPECT_EQ(name, "a.dat");
    ++loads;
  };
  EXPECT_EQ(again.Items(0)->GetStream()->ToString(), "0123456789");
  EXPECT_EQ(again.Items(0)->GetStream()->ToString(), "0123456789");
  EXPECT_EQ(loads, 1);
}

TEST_F(ZNPPackTest, UpdatePackLayoutAndRoundTrip) {
  TZNPPackages list;
  // Only kept packages go into the pack, so x.dll is left out; sorting puts main.exe (type 10)
  // before t.dat (type 20).
  list.Add(Package(20, "t.dat", std::string(100, 't'), true, &list));
  list.Add(Package(60, "x.dll", std::string(50, 'x'), false, &list));
  list.Add(Package(10, "main.exe", std::string(300, 'm'), true, &list));
  const std::string file = list.SaveKeptPackages(FDir.string());
  // The pack is named "update" plus the local date as YYYYMMDD plus ".inst".
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  EXPECT_EQ(file, Path(std::string("update") + date + ".inst"));
  const std::string bytes = Bytes(file);
  // Layout: a 4-byte count, two records ending at 4 + 2 × 141 = 286, main.exe's 300 bytes at 286,
  // then t.dat's 100 bytes at 586, for 686 bytes in all.
  ASSERT_EQ(bytes.size(), 686u);
  EXPECT_EQ(bytes.substr(0, 4), Int32(2));
  EXPECT_EQ(bytes.substr(4, 4), Int32(10));
  // Offset and size sit at record bytes 133 and 137.
  EXPECT_EQ(bytes.substr(4 + 133, 8), Int32(286) + Int32(300));
  EXPECT_EQ(bytes.substr(145, 4), Int32(20));
  EXPECT_EQ(bytes.substr(145 + 133, 8), Int32(586) + Int32(100));
  EXPECT_EQ(bytes.substr(286, 300), std::string(300, 'm'));
  EXPECT_EQ(bytes.substr(586), std::string(100, 't'));

  TZNPPackages reread;
  ASSERT_TRUE(reread.LoadFromFile(file));
  ASSERT_EQ(reread.Count(), 2);
  EXPECT_EQ(reread.Items(0)->Name(), "main.exe");
  EXPECT_TRUE(reread.Items(0)->Keep());
  EXPECT_EQ(reread.Items(0)->GetStream()->ToString(), std::string(300, 'm'));
  EXPECT_EQ(reread.Items(1)->GetStream()->ToString(), std::string(100, 't'));
}

// A pack that cannot be written whole (here the file size limit stops it) leaves the
// earlier pack of the same name as it was, and no half-written file beside it.
TEST_F(ZNPPackTest, FailedUpdatePackLeavesTheEarlierOne) {
  fs::create_directories(FDir / "packs");
  TZNPPackages small;
  small.Add(Package(20, "t.dat", "small", true, &small));
  const std::string file = small.SaveKeptPackages(Path("packs"));
  const std::string earlier = Bytes(file);
  // The file size limit is set only in the child, so the parent can still read and check the
  // results.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{4096, 4096};
    ::signal(SIGXFSZ, SIG_IGN);
    // Exit code 77 means no limit could be set; the parent then skips the test rather than failing
    // it.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(77);
    TZNPPackages big;
    big.Add(Package(20, "t.dat", std::string(100000, 't'), true, &big));
    try {
      big.SaveKeptPackages(Path("packs"));
    } catch (const EStreamError&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file size limit here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
  EXPECT_TRUE(Bytes(file) == earlier) << "the earlier pack was overwritten";
  // A single entry in the folder means no partly written temporary file was left beside the
  // earlier pack.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "packs"), fs::directory_iterator()), 1);
}

TEST_F(ZNPPackTest, KeptPackageWithoutBytesTakesNoRoom) {
  // gone.dat points at offset 5000, far past the 289-byte file, while a.exe's three bytes start at
  // 286; both are marked kept.
  WriteBytes(Path("c.inst"), Int32(2) + Record(20, "gone.dat", 5000, 10, 0, 1) +
                                 Record(10, "a.exe", 286, 3, 0, 1) + "abc");
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  // The trailing slash on the folder is accepted.
  const std::string bytes = Bytes(list.SaveKeptPackages(FDir.string() + "/"));
  // a.exe is fetched first (sorted), then gone.dat fails and is written empty
  ASSERT_EQ(bytes.size(), 4u + 2 * 141 + 3);
  // gone.dat's record, the second one at 145, gets offset 289 (the end of a.exe's data) and size
  // 0.
  EXPECT_EQ(bytes.substr(145 + 133, 8), Int32(289) + Int32(0));
  TZNPPackages none;
  none.Add(Package(20, "t.dat", "x", false, &none));
  // When no package is kept, no pack is written and the result is an empty string.
  EXPECT_EQ(none.SaveKeptPackages(FDir.string()), "");
}

TEST_F(ZNPPackTest, StoredPackagesAreCopiedFromTheContainer) {
  // tool reads 4 bytes at 286, giving "abcd"; cut.dat's 9 bytes at 288 would end at 297, past the
  // file's end at 292.
  WriteBytes(Path("c.inst"),
             Int32(2) + Record(60, "tool", 286, 4) + Record(20, "cut.dat", 288, 9) + "abcdef");
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  std::vector<std::string> loaded;
  list.OnPackageLoad = [&](const std::string& name) { loaded.push_back(name); };
  fs::create_directories(FDir / "out");
  EXPECT_EQ(list.Items(0)->SaveToFolder(Path("out")), Path("out/tool"));
  EXPECT_EQ(Bytes(Path("out/tool")), "abcd");
  // Type 60 is written executable, mode 0755.
  EXPECT_EQ(fs::status(FDir / "out/tool").permissions() & fs::perms::all, fs::perms(0755));
  list.Items(1)->SaveToFolder(Path("out"));  // its block runs past the end of the file
  EXPECT_EQ(list.ErrorCount, 1);
  // The load handler fires for cut.dat too, even though its read fails.
  EXPECT_EQ(loaded, (std::vector<std::string>{"tool", "cut.dat"}));
  // The failed package leaves no file in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 1);
}

TEST_F(ZNPPackTest, EmptyPackageWritesNothing) {
  WriteBytes(Path("c.inst"), Int32(1) + Record(20, "e.dat", 145, 0));
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  // A zero-size block gives no stream at all, not an empty one.
  EXPECT_EQ(list.Items(0)->GetStream(), nullptr);
  fs::create_directories(FDir / "out");
  // The target path is still returned, but no file is created and no error is counted.
  EXPECT_EQ(list.Items(0)->SaveToFolder(Path("out")), Path("out/e.dat"));
  EXPECT_FALSE(fs::exists(FDir / "out/e.dat"));
  EXPECT_EQ(list.ErrorCount, 0);
}

TEST_F(ZNPPackTest, StoredBytesWithCompressedByteTwoAreTheContent) {
  // The compressed byte here is 2, and the block is returned as stored; only 1 is expanded, in the
  // later test.
  WriteBytes(Path("c.inst"), Int32(1) + Record(20, "s.dat", 145, 3, 2) + "raw");
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  EXPECT_EQ(list.Items(0)->GetStream()->ToString(), "raw");
}

TEST_F(ZNPPackTest, SaveToFolderModesAndReplacement) {
  TZNPPackages list;
  list.Add(Package(60, "prog", "#!/bin/sh\n", false, &list));
  list.Add(Package(20, "t.dat", "table", false, &list));
  fs::create_directories(FDir / "app");
  // The earlier file is longer than the new content, so a leftover tail would show in the byte
  // check.
  WriteBytes(Path("app/t.dat"), "old content that is longer");
  EXPECT_EQ(list.Items(0)->SaveToFolder(Path("app")), Path("app/prog"));
  EXPECT_EQ(list.Items(1)->SaveToFolder(Path("app") + "/"), Path("app/t.dat"));
  EXPECT_EQ(Bytes(Path("app/t.dat")), "table");
  EXPECT_EQ(fs::status(FDir / "app/prog").permissions() & fs::perms::all, fs::perms(0755));
  // Type 60 gets mode 0755 and type 20 gets 0644.
  EXPECT_EQ(fs::status(FDir / "app/t.dat").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "app"), fs::directory_iterator()), 2)
      << "no temporary file left behind";
  // A folder that does not exist throws EStreamError instead of counting an error.
  EXPECT_THROW(list.Items(1)->SaveToFolder(Path("no/such/folder")), EStreamError);
}

TEST_F(ZNPPackTest, NamesThatAreNotPlainFileNamesAreRefused) {
  fs::create_directories(FDir / "app");
  // Parent references, path separators of either kind, dot names and the empty name are all
  // refused.
  for (const char* name : {"../x", "..", ".", "a/b", "a\\b", ""}) {
    TZNPPackages list;
    list.Add(Package(20, name, "evil", false, &list));
    EXPECT_EQ(list.Items(0)->SaveToFolder(Path("app")), "") << name;
    // Each list is fresh, so every refused name counts exactly one error.
    EXPECT_EQ(list.ErrorCount, 1) << name;
  }
  EXPECT_FALSE(fs::exists(FDir / "x"));
  EXPECT_TRUE(fs::is_empty(FDir / "app"));
}

// Copies a program to `target` and runs it from there, so that the file is in use; returns
// once the program runs.
pid_t RunFromFile(const std::string& target) {
  // The copy runs as "Busy" for 30 seconds; exit code 127 from the child means the exec failed.
  fs::copy_file("/bin/sleep", target);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(target.c_str(), "Busy", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls up to 200 times at 10 ms until /proc shows the child running from the target, so the
  // file is truly in use before returning; it stops early if the target disappears.
  for (int i = 0; i < 200 && ::access(target.c_str(), F_OK) == 0; ++i) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (!ec && exe == target) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child;
}

// Linux refuses to open a file for writing while it is being executed. The package's bytes
// therefore go to a copy in the temporary folder, with a pending replacement naming target and
// copy.
TEST_F(ZNPPackTest, TargetInUseGoesToTheTemporaryFolderOnce) {
  fs::create_directories(FDir / "App");
  const std::string target = Path("App/Busy");
  const pid_t child = RunFromFile(target);
  TZNPPackages list;
  list.Add(Package(8, "Busy", "new wizard", false, &list));
  list.Items(0)->SaveToFile(target);
  // Saving the same target twice still leaves only one pending replacement.
  list.Items(0)->SaveToFile(target);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const std::string copy = Path("tmp/Busy");
  EXPECT_EQ(Bytes(copy), "new wizard");
  EXPECT_EQ(list.PendingReplacements(), (std::vector<TPendingReplacement>{{target, copy}}));
  // A replacement line joins target and copy with "@@".
  EXPECT_EQ(list.PendingReplacements()[0].Line(), target + "@@" + copy);
  EXPECT_NE(Bytes(target), "new wizard");
}

// Runs `body` in a child process that has no usable temporary folder: TMPDIR is unset and
// /tmp is a private, fresh file system where a plain file takes the private folder's place.
// The child starts in the empty folder /tmp/cwd. Returns the child's exit code, or 77 when
// the system allows no private mount namespace.
int RunWithoutTempFolder(const std::function<int()>& body) {
  // Exit codes: 77 when no namespace can be made, 99 when the body throws, the body's own code
  // otherwise; a child killed by a signal gives 128 plus its number.
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // An unprivileged process may not unshare the mount namespace alone, so a user namespace that
    // maps its own uid and gid to themselves is tried next; setgroups must be denied before the
    // gid map can be written.
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      auto put = [](const char* file, const std::string& text) { std::ofstream(file) << text; };
      put("/proc/self/setgroups", "deny");
      put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
      put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // Making / recursively private keeps the tmpfs mounted over /tmp from spreading back to the
    // host's mount tree.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
      ::_exit(77);
    const TScopedEnvironmentOverride noTmpDir("TMPDIR", std::nullopt);
    // A plain file at the private folder's path blocks it from being created as a folder.
    WriteBytes("/tmp/kvrsetup-" + std::to_string(uid), "taken");
    fs::create_directories("/tmp/cwd");
    if (::chdir("/tmp/cwd") != 0) ::_exit(77);
    int code = 0;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Without a temporary folder an in-use target or an update pack without a folder cannot be
// written; that is an error, never a file in the current folder.
TEST_F(ZNPPackTest, NoTemporaryFolderIsAnErrorNotTheCurrentFolder) {
  // Child exit codes: 1 means an update pack was written without a folder, 2 means the container
  // failed to load, 3 means an in-use target was written, 4 means a replacement was recorded, and
  // 5 means a file appeared in the current folder.
  const int code = RunWithoutTempFolder([] {
    TZNPPackages kept;
    kept.Add(Package(20, "t.dat", "x", true, &kept));
    try {
      kept.SaveKeptPackages("");
      return 1;
    } catch (const EStreamError&) {
    }
    // an in-use target, once from fetched bytes and once straight from a container
    fs::create_directories("/tmp/app");
    fs::create_directories("/tmp/src");
    // One record of type 8 whose three data bytes "new" start at 145.
    WriteBytes("/tmp/src/c.inst", Int32(1) + Record(8, "Busy", 145, 3) + "new");
    TZNPPackages fetched, stored;
    fetched.Add(Package(8, "Busy", "new", false, &fetched));
    if (!stored.LoadFromFile("/tmp/src/c.inst")) return 2;
    const pid_t busy = RunFromFile("/tmp/app/Busy");
    int result = 0;
    // The same in-use target is tried once from bytes held in memory and once from bytes read out
    // of the container.
    for (TZNPPackages* list : {&fetched, &stored}) {
      try {
        list->Items(0)->SaveToFile("/tmp/app/Busy");
        result = 3;
      } catch (const EStreamError&) {
      }
      if (!list->PendingReplacements().empty()) result = 4;
    }
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    if (!fs::is_empty("/tmp/cwd")) result = 5;
    return result;
  });
  if (code == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0);
}

TEST_F(ZNPPackTest, FindByPrefixAndSort) {
  TZNPPackages list;
  // Matching ignores case: "clients" matches the first three names, in the order they were added,
  // but not client.dat.
  for (const char* name : {"Clients.dat", "CLIENTS.IDX", "clientsarchive.dat", "client.dat"})
    list.Add(Package(20, name, "", false, &list));
  std::vector<std::string> names;
  for (auto* p : list.FindByPrefix("clients")) names.push_back(p->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Clients.dat", "CLIENTS.IDX", "clientsarchive.dat"}));
  // An empty prefix matches nothing, and so does a prefix longer than every name.
  EXPECT_TRUE(list.FindByPrefix("").empty());
  EXPECT_TRUE(list.FindByPrefix("clientsarchive.dat.old").empty());

  TZNPPackages sorted;
  sorted.Add(Package(10, "b.dll", "", false, &sorted));
  sorted.Add(Package(8, "z.exe", "", false, &sorted));
  sorted.Add(Package(10, "A.dll", "", false, &sorted));
  // Type 8 sorts before type 10; within a type, names are ordered, so A.dll comes before b.dll.
  sorted.Sort();
  EXPECT_EQ(sorted.Items(0)->Name(), "z.exe");
  EXPECT_EQ(sorted.Items(1)->Name(), "A.dll");
  EXPECT_EQ(sorted.Items(2)->Name(), "b.dll");
  // The comparison is positive when its first argument sorts after its second.
  EXPECT_GT(ComparePackages(*sorted.Items(2), *sorted.Items(1)), 0);
}

TEST_F(ZNPPackTest, AbortStopsReading) {
  WriteBytes(Path("c.inst"), Int32(1) + Record(20, "a.dat", 145, 3) + "abc");
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  // After Abort, reads fail and count errors even though the container loaded fine.
  list.Abort();
  EXPECT_TRUE(list.Aborted);
  EXPECT_EQ(list.Items(0)->GetStream(), nullptr);
  EXPECT_GT(list.ErrorCount, 0);
}

// A compressed block is expanded by GetStream and when written into a folder; progress
// reaches the list's handler; a damaged block counts one error and writes nothing.
TEST_F(ZNPPackTest, CompressedPackagesAreExpanded) {
  // An LH5 sample that expands to over 50000 bytes; bad differs from good only in a checksum one
  // higher, so its expansion fails at the final check.
  const auto vectors = test::CodecVectors();
  const auto v = std::find_if(vectors.begin(), vectors.end(), [](const test::TCodecVector& c) {
    return c.method == "LH5" && c.expandedSize > 50000;
  });
  ASSERT_NE(v, vectors.end());
  const test::TBytes raw = test::ReadAll(test::CodecDataDir() + v->file);
  const test::TBytes expected = test::ReadAll(test::CodecDataDir() + v->OutFile());
  const test::TBytes good = test::MakeStream("LH5", v->expandedSize, v->sum32, raw);
  const test::TBytes bad = test::MakeStream("LH5", v->expandedSize, v->sum32 + 1, raw);
  const std::string goodBlock(good.begin(), good.end()), badBlock(bad.begin(), bad.end());
  // good's block starts at 286, and bad's starts right after it.
  WriteBytes(Path("c.inst"), Int32(2) +
                                 Record(20, "good.dat", 286, static_cast<int32_t>(good.size()), 1) +
                                 Record(20, "bad.dat", 286 + static_cast<int32_t>(good.size()),
                                        static_cast<int32_t>(bad.size()), 1) +
                                 goodBlock + badBlock);
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  int lastPercent = -1;
  // The handler receives each progress value; the last one seen must be 100.
  list.OnExpandProgress = [&](int32_t& percent) { lastPercent = percent; };
  fs::create_directories(FDir / "out");
  list.Items(0)->SaveToFolder(Path("out"));
  const std::string written = Bytes(Path("out/good.dat"));
  EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(lastPercent, 100);
  EXPECT_EQ(list.ErrorCount, 0);
  // written from the container as it was read: nothing of it stays in memory, and an update
  // pack still carries the stored bytes compressed, as they are
  TZNPPackage* const goodPackage = list.Items(0);
  TZNPPackage* const badPackage = list.Items(1);
  // Writing into a folder streams from the container and keeps no bytes in memory.
  EXPECT_EQ(goodPackage->Data(), nullptr);
  goodPackage->SetKeep(true);
  fs::create_directories(FDir / "pack");
  // Only good.dat is marked kept, so the pack holds one record and then good's block unchanged,
  // still compressed, from byte 4 + 141.
  const std::string pack = list.SaveKeptPackages(Path("pack"));
  ASSERT_FALSE(pack.empty());
  EXPECT_EQ(Bytes(pack).substr(4 + 141), goodBlock);
  // Writing the pack leaves the stored compressed bytes in memory, as large as the block and not
  // its expanded size.
  ASSERT_NE(goodPackage->Data(), nullptr);
  EXPECT_EQ(goodPackage->Data()->Size(), static_cast<int64_t>(good.size()));
  badPackage->SaveToFolder(Path("out"));
  // The checksum mismatch counts one error and leaves no file behind.
  EXPECT_EQ(list.ErrorCount, 1);
  EXPECT_FALSE(fs::exists(FDir / "out/bad.dat"));
}

// This test program carries a version structure of its own (see CMakeLists.txt).
TEST(SplitFileVersion, ReadsProgramFiles) {
  // The result is (build, version). Version parts are padded to five digits each, so 1.2.3 becomes
  // 000010000200003; the build is padded to ten digits, so 45 becomes 0000000045.
  const auto [build, version] = SplitFileVersion("/proc/self/exe");
  EXPECT_EQ(version, "000010000200003");
  EXPECT_EQ(build, "0000000045");
  // a Windows program file made from the published layout by the platform tests' script
  const auto [peBuild, peVersion] =
      SplitFileVersion(std::string(KVR_TEST_SOURCE_DIR) + "/data/platform/version-1.2.3.45.exe");
  EXPECT_EQ(peVersion, "000010000200003");
  EXPECT_EQ(peBuild, "0000000045");
  // A program without a version structure yields two empty strings.
  const auto [noBuild, noVersion] = SplitFileVersion("/bin/sh");
  EXPECT_EQ(noBuild, "");
  EXPECT_EQ(noVersion, "");
}

// With two or more parts, the last part is the build. "123456.1" keeps only the last five digits
// of 123456, giving 23456. Blanks around parts are dropped, and a single part gives a version with
// no build.
TEST(SplitVersionText, Cases) {
  const struct {
    const char* text;
    const char* version;
    const char* build;
  } cases[] = {
      {"1.2.3.45", "000010000200003", "0000000045"},
      {"7", "00007", ""},
      {"", "", ""},
      {"123456.1", "23456", "0000000001"},
      {" 1 . 2 ", "00001", "0000000002"},
  };
  for (const auto& c : cases) {
    const auto [build, version] = SplitVersionText(c.text);
    EXPECT_EQ(version, c.version) << c.text;
    EXPECT_EQ(build, c.build) << c.text;
  }
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// LH5 data of `blocks` blocks of 65536 matches of 256 blanks each (16 MiB a block) in 52
// bits a block: a few bytes that really expand to that much.
test::TBytes BlankBlocks(int blocks) {
  test::TBitWriter w;
  for (int i = 0; i < blocks; ++i) {
    w.Put(0, 16);  // 65536 symbols
    w.Put(0, 5), w.Put(0, 5);
    w.Put(0, 9), w.Put(509, 9);  // every symbol a match of 256
    w.Put(0, 4), w.Put(0, 4);    // at distance 0
  }
  // Five blocks take 5 × 52 = 260 bits of coded data.
  return w.Bytes();
}

// What must be read in memory (GetStream: scripts, descriptions, records) has a ceiling far
// above any of those; a package written into a file has none but its data's, and goes
// through fixed buffers. A claim the data cannot back fails either way, with its reason.
TEST_F(ZNPPackTest, ContentInMemoryHasACeilingFilesAreStreamed) {
  // 5 blocks of 16 MiB each is 83886080 bytes, above the in-memory ceiling; the static_assert
  // keeps the test meaningful if that ceiling changes.
  const int64_t bigSize = 5 * (int64_t{16} << 20);  // 80 MiB of blanks
  static_assert(5 * (int64_t{16} << 20) > kMaxContentInMemory);
  const test::TBytes big = test::MakeStream("LH5", static_cast<int32_t>(bigSize),
                                            static_cast<uint32_t>(bigSize * 0x20), BlankBlocks(5));
  // This block claims 0x7FFFFFF0 expanded bytes but carries only 100 bytes of data, which cannot
  // back the claim.
  const test::TBytes claim = test::MakeStream("LZH", 0x7FFFFFF0, 12345, test::TBytes(100, 0x5A));
  const std::string bigBlock(big.begin(), big.end()), claimBlock(claim.begin(), claim.end());
  // Data starts right after the two records, at 286.
  const int32_t first = 4 + 2 * 141;
  WriteBytes(Path("c.inst"), Int32(2) +
                                 Record(98, "big.txt", first, static_cast<int32_t>(big.size()), 1) +
                                 Record(98, "claim.txt", first + static_cast<int32_t>(big.size()),
                                        static_cast<int32_t>(claim.size()), 1) +
                                 bigBlock + claimBlock);
  // Each index gets a fresh list, so its error count starts at zero and one failure cannot stop
  // the other read.
  for (const int index : {0, 1}) {
    TZNPPackages list;
    ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
    EXPECT_EQ(list.Items(index)->GetStream(), nullptr) << index;
    EXPECT_EQ(list.ErrorCount, 1);
    // Both in-memory reads fail before expanding, with an out-of-memory error that names the
    // claimed size.
    EXPECT_EQ(list.LastError(), ECodecOutOfMemory(index == 0 ? bigSize : 0x7FFFFFF0).what());
  }
  TZNPPackages list;
  ASSERT_TRUE(list.LoadFromFile(Path("c.inst")));
  fs::create_directories(FDir / "out");
  EXPECT_EQ(list.Items(0)->SaveToFolder(Path("out")), Path("out/big.txt"));
  EXPECT_EQ(list.ErrorCount, 0) << list.LastError();
  // Written to a file, the full 80 MiB comes out with no error and no bytes kept in memory.
  EXPECT_EQ(fs::file_size(FDir / "out/big.txt"), static_cast<uintmax_t>(bigSize));
  EXPECT_EQ(list.Items(0)->Data(), nullptr);
  list.Items(1)->SaveToFolder(Path("out"));
  EXPECT_EQ(list.ErrorCount, 1);
  // Streamed to a file, the claim fails at the checksum, and the file is removed, so only big.txt
  // remains.
  EXPECT_EQ(list.LastError(), EBadChecksum().what());
  EXPECT_FALSE(fs::exists(FDir / "out/claim.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kvr
