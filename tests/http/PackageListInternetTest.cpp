// The package list over the Internet: OpenURL and the package bytes through the internet
// source, against nginx over HTTPS, and the job's set-up of the list from the update page
// with the progress wired to the job host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/InternetUpdate.h"
#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"
#include "platform/Environment.h"
#include "support/RecordingJobHost.h"
#include "support/servers/TestServers.h"
#include "util/Streams.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Fills size bytes with seed + 13·i, wrapping modulo 256 (seed 0 gives 0, 13, 26, …, and i = 20
// gives 4), so each package gets content that a byte comparison can tell apart.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

class PackageListInternetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-list-http-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string itself becomes the created
    // folder's path; a null return ends SetUp before anything else is made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Certs = std::make_unique<test::TTestCertificates>((Dir / "ca").string());
    ASSERT_TRUE(Certs->Ok) << Certs->Log;
    // Points CURL_CA_BUNDLE at the test authority's file for as long as the fixture holds Ca, so
    // the HTTPS requests to the test server can verify its certificate.
    Ca = std::make_unique<TScopedEnvironmentOverride>("CURL_CA_BUNDLE", Certs->CaFile);
    const fs::path folder = Dir / "www/download/data/rovivorevu";
    fs::create_directories(folder);
    // Three packages: 1000, 20 and 3000 stored bytes (the table ends at 426).
    std::vector<std::unique_ptr<TZNPPackage>> owned;
    std::vector<TZNPPackage*> packages;
    const char* names[] = {"main.exe", "clients.dat", "readme.txt"};
    const size_t sizes[] = {1000, 20, 3000};
    for (int i = 0; i < 3; ++i) {
      auto p = std::make_unique<TZNPPackage>();
      p->SetPackageType(i == 0 ? ptMainProgram : ptTable);
      p->SetName(names[i]);
      p->SetData(std::make_unique<TMemoryStream>(Bytes(sizes[i], static_cast<uint8_t>(i))));
      packages.push_back(p.get());
      owned.push_back(std::move(p));
    }
    // The container is written under the web root before the server starts, at the path that
    // Folder() later names.
    SaveContainer((folder / "rovivorevu.inst").string(), packages);
    Nginx = std::make_unique<test::TNginxServer>((Dir / "nginx").string(), (Dir / "www").string(),
                                                 Certs->ServerCert, Certs->ServerKey);
    ASSERT_TRUE(Nginx->Start()) << Nginx->ErrorLog();
  }
  void TearDown() override {
    // The server is stopped before its folder, which lives under Dir, is removed; remove_all
    // reports into ec instead of throwing.
    Nginx.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Folder() const { return Nginx->BaseURL() + "/download/data/rovivorevu"; }

  fs::path Dir;
  std::unique_ptr<test::TTestCertificates> Certs;
  std::unique_ptr<TScopedEnvironmentOverride> Ca;
  std::unique_ptr<test::TNginxServer> Nginx;
};

// The table layout fixes every range: a 4-byte count, then 3 records of 141 bytes (4 + 423 = 427,
// so the last table byte is 426), then the data in order: main.exe at 427–1426, clients.dat at
// 1427–1446 and readme.txt at 1447–4446.
TEST_F(PackageListInternetTest, OpenURLReadsTheTableWithTwoRangesAndEachPackageWithOne) {
  TZNPPackages list;
  list.URL = CompleteUpdateURL(Folder());
  ASSERT_TRUE(list.OpenURL()) << list.LastError();
  EXPECT_EQ(list.SourceKind, skInternet);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0)->Name(), "main.exe");
  auto log = Nginx->AccessLog(2);
  ASSERT_EQ(log.size(), 2u) << "no package bytes before a package is needed";
  EXPECT_EQ(log[0].Range, "bytes=0-3");
  EXPECT_EQ(log[1].Range, "bytes=4-426");

  std::vector<std::string> loaded;
  list.OnPackageLoad = [&](const std::string& name) { loaded.push_back(name); };
  // The packages are loaded out of order, so the log shows package 1's range before package 0's,
  // proving that each package is fetched on demand with one range request.
  for (int i : {1, 0}) {
    list.Items(i)->LoadData();
    ASSERT_NE(list.Items(i)->Data(), nullptr) << list.LastError();
  }
  EXPECT_EQ(list.Items(0)->Data()->Bytes(), Bytes(1000, 0));
  EXPECT_EQ(loaded, (std::vector<std::string>{"clients.dat", "main.exe"}));
  log = Nginx->AccessLog(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].Range, "bytes=1427-1446");
  EXPECT_EQ(log[3].Range, "bytes=427-1426");
  EXPECT_EQ(list.ErrorCount, 0);
}

TEST_F(PackageListInternetTest, APackageThatCannotBeHadCountsAndStopsEveryLaterRead) {
  TZNPPackages list;
  list.URL = CompleteUpdateURL(Folder());
  ASSERT_TRUE(list.OpenURL()) << list.LastError();
  // One byte more than the container holds: the reply is short, no retry.
  EXPECT_EQ(list.ReadData(427 + 1000 + 20 + 3000 - 999, 1000), nullptr);
  // The read starts at 3448 and asks for 1000 bytes, so its range ends at 4447, one past the last
  // byte 4446; the shorter reply counts one error.
  EXPECT_EQ(list.ErrorCount, 1);
  EXPECT_FALSE(list.LastError().empty());
  const size_t before = Nginx->AccessLog(3).size();
  // A read that would succeed on its own returns null once ErrorCount is nonzero, and the server
  // log stays the same length.
  EXPECT_EQ(list.ReadData(427, 1000), nullptr);
  EXPECT_EQ(Nginx->AccessLog().size(), before) << "no request once an error was counted";
}

TEST_F(PackageListInternetTest, RefusedProxySettingsCountOneErrorWithoutARequest) {
  TZNPPackages list;
  list.URL = CompleteUpdateURL(Folder());
  list.UseProxy = true;
  list.ProxyServer = "127.0.0.1";
  // 70000 lies beyond the 0–65535 TCP port range; OpenURL refuses it before contacting anything,
  // so the log stays empty and no items exist.
  list.ProxyPort = 70000;
  EXPECT_FALSE(list.OpenURL());
  EXPECT_EQ(list.ErrorCount, 1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(Nginx->AccessLog().empty());
}

TEST_F(PackageListInternetTest, TheUpdatePageSetsUpTheListAndTheProgressFollowsTheTransfers) {
  test::TRecordingJobHost host;
  host.Options.FromInet = true;
  host.Options.UpdateURL = Folder() + "/ROVIVOREVU.INST";
  // With keep-alive off, each transfer opens its own connection, which the connection ids in the
  // log show at the end.
  host.Options.KeepAlive = false;
  TZNPPackages list;
  PrepareInternetUpdate(list, host);
  // The page's upper-case file name is replaced by the lower-case container name in the same
  // folder.
  EXPECT_EQ(list.URL, Folder() + "/rovivorevu.inst");
  EXPECT_FALSE(list.UseProxy);
  EXPECT_FALSE(list.KeepAlive);
  ASSERT_TRUE(list.OpenURL()) << list.LastError();
  // Cleared after OpenURL so that only readme.txt's load is recorded: its name, its 3000-byte
  // maximum, positions ending at 3000, then done.
  host.Progress.clear();
  list.Items(2)->LoadData();
  ASSERT_NE(list.Items(2)->Data(), nullptr) << list.LastError();
  ASSERT_GE(host.Progress.size(), 4u);
  EXPECT_EQ(host.Progress.front(), "text readme.txt");
  EXPECT_EQ(host.Progress[1], "max 3000");
  EXPECT_EQ(host.Progress[host.Progress.size() - 2], "pos 3000");
  EXPECT_EQ(host.Progress.back(), "done");
  // Without keep-alive the package came over a connection of its own.
  const auto log = Nginx->AccessLog(3);
  ASSERT_EQ(log.size(), 3u);
  // Entries 0 and 1 are the two table reads, and entry 2 is the package.
  EXPECT_NE(log[2].Connection, log[1].Connection);
}

// With UseProxy unset none of the proxy fields are copied, while the URL and KeepAlive are taken
// either way.
TEST(InternetUpdateTest, TakesTheProxyOfThePageOnlyWhenItsBoxIsTicked) {
  test::TRecordingJobHost host;
  host.Options.UpdateURL = "https://updates.example.org/download/data/rovivorevu";
  host.Options.ProxyAddr = "proxy.example.org";
  host.Options.ProxyPort = "3128";
  host.Options.UserName = "u";
  host.Options.UserPassword = "p";
  host.Options.KeepAlive = true;
  TZNPPackages off;
  PrepareInternetUpdate(off, host);
  EXPECT_EQ(off.URL, "https://updates.example.org/download/data/rovivorevu/rovivorevu.inst");
  EXPECT_FALSE(off.UseProxy);
  EXPECT_TRUE(off.ProxyServer.empty());
  EXPECT_TRUE(off.ProxyPassword.empty());
  EXPECT_TRUE(off.KeepAlive);
  host.Options.UseProxy = true;
  TZNPPackages on;
  PrepareInternetUpdate(on, host);
  EXPECT_TRUE(on.UseProxy);
  EXPECT_EQ(on.ProxyServer, "proxy.example.org");
  EXPECT_EQ(on.ProxyPort, 3128);
  EXPECT_EQ(on.ProxyUserName, "u");
  EXPECT_EQ(on.ProxyPassword, "p");
  // ProxyPortNumber gives 0 for empty text, for any non-digit (a leading space included) and for
  // values beyond 32 bits, but it does not check the port range, so 70000 passes through and
  // OpenURL is left to refuse it.
  const std::pair<std::string, int32_t> ports[] = {
      {"3128", 3128}, {"", 0}, {"31a", 0}, {" 80", 0}, {"99999999999", 0}, {"70000", 70000}};
  for (const auto& [text, port] : ports) EXPECT_EQ(ProxyPortNumber(text), port) << text;
}

}  // namespace
}  // namespace kvr
