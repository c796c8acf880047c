// The internet source against real servers on loopback: nginx over HTTPS with a CA of the
// test's own (whose access log shows every request and connection), tinyproxy with basic
// authentication, and a server of our own that fails on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packages/HttpClient.h"
#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"
#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"
#include "support/servers/TestServers.h"
#include "util/Streams.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using test::TAccessLogEntry;
using test::TFault;
using test::TFaultServer;
using test::TNginxServer;
using test::TTestCertificates;
using test::TTinyProxy;
using Clock = std::chrono::steady_clock;

// Wall time since start, in seconds, for the retry timing checks.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seed differs per package, so bytes served from the wrong package or offset do not compare
// equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// A container of three packages of 1000, 20 and 3000 stored bytes: its table ends at 426,
// the first package lies at 427..1426.
std::vector<uint8_t> ThreeRecordContainer(const fs::path& file) {
  // owned keeps the packages alive while SaveContainer takes the raw pointers.
  std::vector<std::unique_ptr<TZNPPackage>> owned;
  std::vector<TZNPPackage*> packages;
  const size_t sizes[] = {1000, 20, 3000};
  const char* names[] = {"main.exe", "clients.dat", "readme.txt"};
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_unique<TZNPPackage>();
    p->SetPackageType(i == 0 ? ptMainProgram : ptTable);
    p->SetName(names[i]);
    p->SetData(std::make_unique<TMemoryStream>(Pattern(sizes[i], static_cast<uint8_t>(i + 1))));
    packages.push_back(p.get());
    owned.push_back(std::move(p));
  }
  // A 4-byte count plus three records of 141 bytes ends at 426. The packages then follow back to
  // back: 427, 1427 and 1447, the last ending at 4446.
  SaveContainer(file.string(), packages);
  TMemoryStream bytes;
  bytes.LoadFromFile(file.string());
  return bytes.TakeBytes();
}

// Reads four bytes at offset in host byte order. The tests read a record's package offset at 133
// and its size at 137.
int32_t RecordInt(const std::vector<uint8_t>& record, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, record.data() + offset, 4);
  return value;
}

// A private folder made by mkdtemp and removed with all its contents on destruction. Path is empty
// if creation failed, and nothing is removed then.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kvr-http-XXXXXX").string();
    Path = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
  fs::path Path;
};

// ---- nginx over HTTPS ------------------------------------------------------------------

class InternetSourceNginxTest : public ::testing::Test {
 protected:
  // The certificates are made once for the suite and shared by its tests; each test gets its own
  // Dir and server.
  static void SetUpTestSuite() {
    Certs = std::make_unique<TempFolder>();
    Certificates = std::make_unique<TTestCertificates>((Certs->Path / "ca").string());
  }
  static void TearDownTestSuite() {
    Certificates.reset();
    Certs.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(Certificates->Ok) << Certificates->Log;
    fs::create_directories(Dir.Path / "www" / "download" / "data" / "rovivorevu");
    Container = ThreeRecordContainer(Dir.Path / "www/download/data/rovivorevu/rovivorevu.inst");
    // Points libcurl at the test CA for this test only; TheSystemStoreDoesNotTrustTheTestCa resets
    // it.
    CaOverride =
        std::make_unique<TScopedEnvironmentOverride>("CURL_CA_BUNDLE", Certificates->CaFile);
  }

  // nginx with the given certificate (the good one by default).
  void StartNginx(const std::string& cert = {}, const std::string& key = {}) {
    // An empty cert or key falls back to the suite's good server pair.
    Nginx =
        std::make_unique<TNginxServer>((Dir.Path / "nginx").string(), (Dir.Path / "www").string(),
                                       cert.empty() ? Certificates->ServerCert : cert,
                                       key.empty() ? Certificates->ServerKey : key);
    ASSERT_TRUE(Nginx->Start()) << Nginx->ErrorLog();
  }
  std::string ContainerURL() const {
    return Nginx->BaseURL() + "/download/data/rovivorevu/rovivorevu.inst";
  }
  // The container bytes from offset up to offset + size, for comparing with what a read returns.
  std::vector<uint8_t> Slice(int32_t offset, int32_t size) const {
    return {Container.begin() + offset, Container.begin() + offset + size};
  }

  static inline std::unique_ptr<TempFolder> Certs;
  static inline std::unique_ptr<TTestCertificates> Certificates;
  TempFolder Dir;
  std::vector<uint8_t> Container;
  std::unique_ptr<TScopedEnvironmentOverride> CaOverride;
  std::unique_ptr<TNginxServer> Nginx;
};

TEST_F(InternetSourceNginxTest, OpensWithTheCountAndTableRangesAndFetchesEachPackageOnce) {
  StartNginx();
  TInternetSource source;
  source.URL = ContainerURL();
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(source.Open(records)) << source.LastError();
  ASSERT_EQ(records.size(), 3u);

  auto log = Nginx->AccessLog(2);
  // Open asks for the 4-byte count (0-3), then the table. Three records of 141 bytes make 423
  // bytes, which gives the range 4-426.
  ASSERT_EQ(log.size(), 2u) << "opening fetches no package bytes";
  EXPECT_EQ(log[0].Range, "bytes=0-3");
  EXPECT_EQ(log[1].Range, "bytes=4-426");
  for (const auto& e : log) {
    EXPECT_EQ(e.Status, 206);
    EXPECT_EQ(e.UserAgent, "Mozilla/5.0 (compatible; ROVIvorevu)");
    EXPECT_EQ(e.CacheControl, "no-cache");
  }
  // The first record places its package right after the table, at 427, with 1000 bytes.
  EXPECT_EQ(RecordInt(records[0], 133), 427);
  EXPECT_EQ(RecordInt(records[0], 137), 1000);

  // The packages in the order the job asks for them, one range each.
  const int order[] = {2, 0, 1};
  // Reads out of container order (third, first, second), and each read is a single range at the
  // record's own place: 1447-4446, 427-1426, 1427-1446.
  for (int i : order) {
    const int32_t offset = RecordInt(records[static_cast<size_t>(i)], 133);
    const int32_t size = RecordInt(records[static_cast<size_t>(i)], 137);
    auto data = source.Read(offset, size);
    ASSERT_NE(data, nullptr) << source.LastError();
    EXPECT_EQ(data->Position(), 0);
    EXPECT_EQ(data->Bytes(), Slice(offset, size));
  }
  log = Nginx->AccessLog(5);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2].Range, "bytes=1447-4446");
  EXPECT_EQ(log[3].Range, "bytes=427-1426");
  EXPECT_EQ(log[4].Range, "bytes=1427-1446");
  // Keep-alive: one connection for the whole update.
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].Connection, log[0].Connection) << i;
    // ConnectionRequests counts the requests made on that connection, so the values 1 to 5 prove
    // it was reused.
    EXPECT_EQ(log[i].ConnectionRequests, static_cast<int64_t>(i + 1));
    EXPECT_EQ(log[i].Status, 206);
    EXPECT_EQ(log[i].UserAgent, "Mozilla/5.0 (compatible; ROVIvorevu)");
    EXPECT_EQ(log[i].CacheControl, "no-cache");
  }
  EXPECT_EQ(source.Client().ConnectionCount(), 1);
}

TEST_F(InternetSourceNginxTest, WithoutKeepAliveEveryPackageGetsItsOwnConnection) {
  StartNginx();
  TInternetSource source;
  source.URL = ContainerURL();
  source.KeepAlive = false;
  int disconnects = 0;
  source.OnDisconnected = [&] { ++disconnects; };
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(source.Open(records)) << source.LastError();
  EXPECT_EQ(disconnects, 1) << "after the table, not after the count";
  // Each package read closes its connection afterwards, so three more disconnects make 4.
  for (const auto& r : records)
    ASSERT_NE(source.Read(RecordInt(r, 133), RecordInt(r, 137)), nullptr);
  EXPECT_EQ(disconnects, 4);

  const auto log = Nginx->AccessLog(5);
  ASSERT_EQ(log.size(), 5u);
  // The count and the table share the first connection; each package opens a new one.
  EXPECT_EQ(log[1].Connection, log[0].Connection);
  EXPECT_EQ(log[1].ConnectionRequests, 2);
  for (size_t i = 2; i < log.size(); ++i) {
    EXPECT_NE(log[i].Connection, log[i - 1].Connection) << i;
    EXPECT_EQ(log[i].ConnectionRequests, 1) << i;
  }
  // One connection for the count and the table, plus one per package: 1 + 3.
  EXPECT_EQ(source.Client().ConnectionCount(), 4);
}

TEST_F(InternetSourceNginxTest, FollowsRedirects) {
  StartNginx();
  TInternetSource source;
  source.URL = Nginx->BaseURL() + "/moved/download/data/rovivorevu/rovivorevu.inst";
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(source.Open(records)) << source.LastError();
  EXPECT_EQ(records.size(), 3u);
  const auto log = Nginx->AccessLog(4);
  ASSERT_EQ(log.size(), 4u);
  // The first request is answered with the redirect, and the count range follows it. The table
  // range is the fourth log entry.
  EXPECT_EQ(log[0].Status, 301);
  EXPECT_EQ(log[1].Status, 206);
  EXPECT_EQ(log[1].Range, "bytes=0-3");
  EXPECT_EQ(log[3].Range, "bytes=4-426");
}

// The bytes of an update come only from a server whose certificate was checked: a
// redirect from https to plain http is not followed.
TEST_F(InternetSourceNginxTest, RefusesARedirectFromHttpsToPlainHttp) {
  // A plain-http server holding the container, the target of nginx's redirect.
  TFaultServer plain(Container);
  ASSERT_TRUE(plain.Start());
  Nginx = std::make_unique<TNginxServer>((Dir.Path / "nginx").string(), (Dir.Path / "www").string(),
                                         Certificates->ServerCert, Certificates->ServerKey);
  // Adds a location that answers with a 302 to the plain server.
  Nginx->ExtraConfig = "    location = /plain { return 302 " + plain.URL() + "; }";
  ASSERT_TRUE(Nginx->Start()) << Nginx->ErrorLog();
  TInternetSource source;
  source.URL = Nginx->BaseURL() + "/plain";
  source.RetryWait = std::chrono::milliseconds(10);
  std::vector<std::vector<uint8_t>> records;
  EXPECT_FALSE(source.Open(records));
  // An empty range list shows that no request reached the plain server.
  EXPECT_TRUE(plain.Ranges().empty()) << "the plain server was never asked";
  EXPECT_NE(source.LastError().find("http"), std::string::npos) << source.LastError();
}

// Proxies named in the environment are not used: the proxy is the one of the update page.
TEST_F(InternetSourceNginxTest, IgnoresProxiesOfTheEnvironment) {
  StartNginx();
  struct TRealVariable {  // libcurl reads the process environment itself
    std::string Name;
    explicit TRealVariable(std::string name, const std::string& value) : Name(std::move(name)) {
      setenv(Name.c_str(), value.c_str(), 1);
    }
    ~TRealVariable() { unsetenv(Name.c_str()); }
  };
  // A loopback port with nothing listening. If any of these proxies were used, Open would fail.
  const int dead = test::FreeLoopbackPort();
  TRealVariable a("https_proxy", "http://127.0.0.1:" + std::to_string(dead));
  TRealVariable b("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(dead));
  TRealVariable c("all_proxy", "http://127.0.0.1:" + std::to_string(dead));
  TInternetSource source;
  source.URL = ContainerURL();
  std::vector<std::vector<uint8_t>> records;
  EXPECT_TRUE(source.Open(records)) << source.LastError();
}

TEST_F(InternetSourceNginxTest, AMissingContainerFailsAfterThreeAttempts) {
  StartNginx();
  TInternetSource source;
  source.URL = Nginx->BaseURL() + "/download/data/rovivorevu/nothing.inst";
  source.RetryWait = std::chrono::milliseconds(10);
  std::vector<std::vector<uint8_t>> records;
  EXPECT_FALSE(source.Open(records));
  EXPECT_NE(source.LastError().find("404"), std::string::npos) << source.LastError();
  // Three attempts, one log line each, all of them 404.
  EXPECT_EQ(Nginx->AccessLog(3).size(), 3u);
}

struct TlsCase {
  const char* Name;
  // Members of TTestCertificates, chosen per case, so that each case starts nginx with another
  // certificate pair.
  std::string TTestCertificates::*Cert;
  std::string TTestCertificates::*Key;
};

void PrintTo(const TlsCase& c, std::ostream* os) {
  *os << c.Name;
}

class InternetSourceTlsTest : public InternetSourceNginxTest,
                              public ::testing::WithParamInterface<TlsCase> {};

// A certificate the client cannot trust is refused on every attempt, with a message that
// says so, and no request reaches the server.
TEST_P(InternetSourceTlsTest, RefusesTheCertificate) {
  // Dereferences the case's member pointers on the shared certificates.
  StartNginx((*Certificates).*(GetParam().Cert), (*Certificates).*(GetParam().Key));
  TInternetSource source;
  source.URL = ContainerURL();
  source.RetryWait = std::chrono::milliseconds(10);
  std::vector<std::string> failures;
  source.OnStatus = [&](THttpStatus status, const std::string& text) {
    if (status == hsFailed) failures.push_back(text);
  };
  std::vector<std::vector<uint8_t>> records;
  EXPECT_FALSE(source.Open(records));
  EXPECT_TRUE(records.empty());
  EXPECT_NE(source.LastError().find("certificate"), std::string::npos) << source.LastError();
  // One failed status per attempt, three in all.
  EXPECT_EQ(failures.size(), 3u);
  // The handshake fails before any request line is sent, so nginx logs nothing.
  EXPECT_TRUE(Nginx->AccessLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Refused, InternetSourceTlsTest,
                         ::testing::Values(TlsCase{"SelfSigned", &TTestCertificates::SelfSignedCert,
                                                   &TTestCertificates::SelfSignedKey},
                                           TlsCase{"Expired", &TTestCertificates::ExpiredCert,
                                                   &TTestCertificates::ExpiredKey},
                                           TlsCase{"OtherHost", &TTestCertificates::OtherHostCert,
                                                   &TTestCertificates::OtherHostKey}),
                         [](const auto& tc) { return std::string(tc.param.Name); });

TEST_F(InternetSourceNginxTest, TheSystemStoreDoesNotTrustTheTestCa) {
  StartNginx();
  // Drops the test CA and removes CURL_CA_BUNDLE, so libcurl falls back to its default store.
  CaOverride.reset();
  TScopedEnvironmentOverride noCa("CURL_CA_BUNDLE", std::nullopt);
  TInternetSource source;
  source.URL = ContainerURL();
  source.RetryWait = std::chrono::milliseconds(10);
  std::vector<std::vector<uint8_t>> records;
  EXPECT_FALSE(source.Open(records));
  EXPECT_NE(source.LastError().find("certificate"), std::string::npos) << source.LastError();
}

// ---- through tinyproxy -----------------------------------------------------------------

TEST_F(InternetSourceNginxTest, GoesThroughTheProxyWithTheRightCredentialsOnly) {
  StartNginx();
  // tinyproxy requiring this user name and password.
  TTinyProxy proxy((Dir.Path / "proxy").string(), "kvruser", "s3cret-pass");
  ASSERT_TRUE(proxy.Start()) << proxy.Log();

  struct Case {
    std::string User, Password;
    bool Works;
  };
  const Case cases[] = {
      {"kvruser", "s3cret-pass", true}, {"kvruser", "wrong", false}, {"", "", false}};
  // logged carries the number of nginx log lines expected so far, across all the cases.
  size_t logged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User + ":" + c.Password);
    const size_t before = Nginx->AccessLog(logged).size();
    TInternetSource source;
    source.URL = ContainerURL();
    source.UseProxy = true;
    source.ProxyServer = "127.0.0.1";
    source.ProxyPort = proxy.Port();
    source.ProxyUserName = c.User;
    source.ProxyPassword = c.Password;
    source.RetryWait = std::chrono::milliseconds(10);
    std::vector<std::vector<uint8_t>> records;
    EXPECT_EQ(source.Open(records), c.Works) << source.LastError();
    if (c.Works) {
      ASSERT_EQ(records.size(), 3u);
      auto data = source.Read(427, 1000);
      ASSERT_NE(data, nullptr) << source.LastError();
      EXPECT_EQ(data->Bytes(), Slice(427, 1000));
      // A working open makes two requests and the read one more: the count, the table and the
      // package.
      logged = before + 3;
      EXPECT_EQ(Nginx->AccessLog(logged).size(), logged);
      EXPECT_TRUE(source.Client().BoundIP().empty()) << "no local binding through a proxy";
    } else {
      EXPECT_NE(source.LastError().find("did not accept the user name and password"),
                std::string::npos)
          << source.LastError();
      EXPECT_EQ(Nginx->AccessLog().size(), before) << "nothing got past the proxy";
    }
  }
  // HTTPS through the proxy shows up as a CONNECT in its log.
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

// ---- a server that fails on purpose ----------------------------------------------------

class InternetSourceFaultTest : public ::testing::Test {
 protected:
  // Each test writes its own three-package container, and the fault server serves its bytes.
  void SetUp() override { Container = ThreeRecordContainer(Dir.Path / "c.inst"); }
  // Decide picks a fault for each request from its index and range.
  void Start(std::function<TFault(int, const std::string&)> decide) {
    Server = std::make_unique<TFaultServer>(Container);
    Server->Decide = std::move(decide);
    ASSERT_TRUE(Server->Start());
    Source.URL = Server->URL();
  }
  bool Open() { return Source.Open(Records); }

  TempFolder Dir;
  std::vector<uint8_t> Container;
  std::unique_ptr<TFaultServer> Server;
  TInternetSource Source;
  std::vector<std::vector<uint8_t>> Records;
};

// A server that fails every request: three attempts, each followed by a second's wait.
TEST_F(InternetSourceFaultTest, AServerErrorIsTriedThreeTimesWithASecondBetween) {
  // Status500 on every request, the count included.
  Start([](int, const std::string&) { return TFault::Status500; });
  const auto start = Clock::now();
  EXPECT_FALSE(Open());
  const double seconds = SecondsSince(start);
  // The 2.9 lower bound leaves a little timer slack under the three seconds of waits.
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 8.0);
  // All three attempts are the count range; the table is never asked for.
  EXPECT_EQ(Server->Ranges(), (std::vector<std::string>{"0-3", "0-3", "0-3"}));
  EXPECT_NE(Source.LastError().find("500"), std::string::npos) << Source.LastError();
  EXPECT_TRUE(Records.empty());
}

struct FaultCase {
  const char* Name;
  TFault Fault;
  bool FirstAttemptOnly;            // the fault hits the first package request only
  std::vector<std::string> Ranges;  // what the server saw for the package
  bool Works;
  const char* Message;  // found in LastError() when it fails
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.Name;
}

class InternetSourcePackageFaultTest : public InternetSourceFaultTest,
                                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InternetSourcePackageFaultTest, GivesThePackageOrNothing) {
  const FaultCase& c = GetParam();
  // Requests 0 and 1 are the count and the table. From request 2 on, the fault hits either every
  // package attempt or only the first.
  Start([&c](int request, const std::string&) {
    if (request < 2) return TFault::None;
    return !c.FirstAttemptOnly || request == 2 ? c.Fault : TFault::None;
  });
  Source.RetryWait = std::chrono::milliseconds(10);
  // most keeps the largest count OnWork reports, so a body read beyond the range would show here.
  int64_t most = 0;
  Source.OnWork = [&](TWorkMode, int64_t count) { most = std::max(most, count); };
  ASSERT_TRUE(Open()) << Source.LastError();
  auto data = Source.Read(427, 1000);
  EXPECT_EQ(data != nullptr, c.Works) << Source.LastError();
  if (data) {
    EXPECT_EQ(data->Bytes(),
              std::vector<uint8_t>(Container.begin() + 427, Container.begin() + 1427));
  } else {
    EXPECT_NE(Source.LastError().find(c.Message), std::string::npos) << Source.LastError();
  }
  EXPECT_LE(most, 1000) << "never more than the range is taken in";
  auto ranges = Server->Ranges();
  // Drops the count and table ranges, leaving only the package attempts.
  ranges.erase(ranges.begin(), ranges.begin() + 2);
  EXPECT_EQ(ranges, c.Ranges);
}

const std::vector<std::string> kOnce = {"427-1426"};
const std::vector<std::string> kTwice = {"427-1426", "427-1426"};
const std::vector<std::string> kThrice = {"427-1426", "427-1426", "427-1426"};

// A fault on the first attempt alone is recovered by the second. A fault on every attempt uses up
// all three. A short body is refused without a retry.
INSTANTIATE_TEST_SUITE_P(
    Faults, InternetSourcePackageFaultTest,
    ::testing::Values(
        FaultCase{"Plain", TFault::None, false, kOnce, true, ""},
        FaultCase{"ErrorOnce", TFault::Status500, true, kTwice, true, ""},
        FaultCase{"ErrorAlways", TFault::Status500, false, kThrice, false, "500"},
        FaultCase{"DroppedOnce", TFault::Drop, true, kTwice, true, ""},
        FaultCase{"DroppedAlways", TFault::Drop, false, kThrice, false, "transfer closed"},
        // A body one byte short is a reply like any other: no retry, and refused.
        FaultCase{"ShortBody", TFault::ShortBody, false, kOnce, false, "999 of 1000"},
        FaultCase{"LongBody", TFault::LongBody, false, kThrice, false, "more than the 1000"},
        FaultCase{"LongUnannounced", TFault::LongUnannounced, false, kThrice, false,
                  "more than the 1000"},
        FaultCase{"IgnoredRange", TFault::IgnoreRanges, false, kThrice, false,
                  "more than the 1000"}),
    [](const auto& tc) { return std::string(tc.param.Name); });

// A server that ignores ranges would hand the whole file to the count request and the
// table request alike, and the records would be read from the file's first bytes. Its
// first reply is refused instead.
TEST_F(InternetSourceFaultTest, AServerThatIgnoresRangesIsRefusedAtTheCount) {
  // IgnoreRanges sends the whole file in answer to every request.
  Start([](int, const std::string&) { return TFault::IgnoreRanges; });
  Source.RetryWait = std::chrono::milliseconds(10);
  EXPECT_FALSE(Open());
  EXPECT_TRUE(Records.empty());
  // Three attempts at the count, and never a table request.
  EXPECT_EQ(Server->Ranges(), (std::vector<std::string>{"0-3", "0-3", "0-3"}));
  EXPECT_NE(Source.LastError().find("more than the 4 bytes"), std::string::npos)
      << Source.LastError();
}

struct CountCase {
  const char* Name;
  int32_t Count;
  bool Works;
  size_t Requests;
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.Name;
}

class InternetSourceCountTest : public InternetSourceFaultTest,
                                public ::testing::WithParamInterface<CountCase> {};

TEST_P(InternetSourceCountTest, ChecksTheCountBeforeAskingForTheTable) {
  const int32_t count = GetParam().Count;
  // Overwrites the count, the container's first four bytes, in host byte order.
  std::memcpy(Container.data(), &count, 4);
  Start(nullptr);
  EXPECT_EQ(Open(), GetParam().Works) << Source.LastError();
  // Records stays empty in every case, including zero, which opens but has nothing to list.
  EXPECT_TRUE(Records.empty());
  // One request in every case: a refused count stops before the table, and zero needs no table.
  EXPECT_EQ(Server->Ranges().size(), GetParam().Requests);
  EXPECT_EQ(Server->Ranges().front(), "0-3");
}

// 256 is refused, so accepted counts are capped below it; zero is accepted.
INSTANTIATE_TEST_SUITE_P(Counts, InternetSourceCountTest,
                         ::testing::Values(CountCase{"Above255", 256, false, 1},
                                           CountCase{"Negative", -1, false, 1},
                                           CountCase{"Huge", 0x7fffffff, false, 1},
                                           CountCase{"Zero", 0, true, 1}),
                         [](const auto& tc) { return std::string(tc.param.Name); });

TEST_F(InternetSourceFaultTest, AShortRecordTableFailsWithoutAnotherTry) {
  Container.resize(4 + 2 * 141);  // the count says three records, two are there
  Start(nullptr);
  EXPECT_FALSE(Open());
  EXPECT_TRUE(Records.empty());
  EXPECT_EQ(Server->Ranges(), (std::vector<std::string>{"0-3", "4-426"}));
  // The table range 4-426 asks for 423 bytes, and two records of 141 give 282. The ranges show the
  // table was asked for once.
  EXPECT_NE(Source.LastError().find("282 of 423"), std::string::npos) << Source.LastError();
}

TEST_F(InternetSourceFaultTest, AbortFromATransferEventCutsAStalledTransferAtOnce) {
  // The count and the table are served, and every package request stalls.
  Start([](int request, const std::string&) { return request < 2 ? TFault::None : TFault::Stall; });
  ASSERT_TRUE(Open());
  bool aborted = false;
  Source.IsAborted = [&] { return aborted; };
  int begun = 0, ended = 0;
  Source.OnWorkBegin = [&](TWorkMode mode, int64_t expected) {
    EXPECT_EQ(mode, wmRead);
    // The third package: 3000 bytes at 1447.
    EXPECT_EQ(expected, 3000);
    ++begun;
  };
  Source.OnWork = [&](TWorkMode, int64_t count) {
    if (count > 0) aborted = true;  // what the job's Abort does
  };
  Source.OnWorkEnd = [&](TWorkMode) { ++ended; };
  const auto start = Clock::now();
  EXPECT_EQ(Source.Read(1447, 3000), nullptr);
  // Well under the one-second retry wait, so neither a retry nor a wait followed the abort.
  EXPECT_LT(SecondsSince(start), 0.9) << "no retry and no wait after an abort";
  // The count, the table and one package request.
  EXPECT_EQ(Server->Ranges().size(), 3u);
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_NE(Source.LastError().find("cut off"), std::string::npos) << Source.LastError();
}

TEST_F(InternetSourceFaultTest, ReadRangeHandsOnOnlyWholeRangesAndStopsForGoodAfterAbort) {
  Start([](int request, const std::string&) {
    return request == 0 ? TFault::Drop : TFault::None;  // the first try of 427.. drops
  });
  Source.RetryWait = std::chrono::milliseconds(10);
  std::vector<uint8_t> got;
  // Collects whatever ReadRange hands on; returning true lets the read go on.
  auto sink = [&](const uint8_t* data, size_t size) {
    got.insert(got.end(), data, data + size);
    return true;
  };
  // The first try drops and is retried. The sink gets only the second, whole try: 3000 bytes from
  // 427.
  ASSERT_TRUE(Source.ReadRange(427, 3000, sink)) << Source.LastError();
  EXPECT_EQ(got, std::vector<uint8_t>(Container.begin() + 427, Container.begin() + 3427))
      << "the dropped try handed on nothing";
  // A zero-length range succeeds and a negative offset fails, neither with a request: the range
  // list below has no entry for them.
  EXPECT_TRUE(Source.ReadRange(10, 0, sink));
  EXPECT_FALSE(Source.ReadRange(-1, 4, sink));
  // A sink that refuses the bytes makes the read fail; this is the 0-3 request in the list below.
  EXPECT_FALSE(Source.ReadRange(0, 4, [](const uint8_t*, size_t) { return false; }));
  const size_t before = Server->Ranges().size();
  // Abort is sticky. Afterwards both ReadRange and Read fail without a request.
  Source.Abort();
  EXPECT_TRUE(Source.Aborted());
  EXPECT_FALSE(Source.ReadRange(0, 4, sink));
  EXPECT_EQ(Source.Read(427, 1000), nullptr);
  EXPECT_EQ(Server->Ranges().size(), before) << "nothing is asked for after an abort";
  EXPECT_EQ(Server->Ranges(), (std::vector<std::string>{"427-3426", "427-3426", "0-3"}));
}

// ---- small helpers ---------------------------------------------------------------------

TEST(InternetAddressTest, CompletesTheUpdateAddress) {
  // An address ending in a folder gets /rovivorevu.inst added, with or without a trailing slash.
  // The name in another letter case is lowercased inside a URL. A bare name keeps its case, and
  // empty text stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/download/data/rovivorevu", "https://h/download/data/rovivorevu/rovivorevu.inst"},
      {"https://h/download/data/rovivorevu/", "https://h/download/data/rovivorevu/rovivorevu.inst"},
      {"https://h/download/data/rovivorevu/rovivorevu.inst",
       "https://h/download/data/rovivorevu/rovivorevu.inst"},
      {"https://h/d/ROVIVOREVU.INST", "https://h/d/rovivorevu.inst"},
      {"https://h/rovivorevu.instx", "https://h/x/rovivorevu.inst"},
      {"rovivorevu.inst", "rovivorevu.inst"},
      {"RoviVorevu.Inst", "RoviVorevu.Inst"},
      {"", ""},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(CompleteUpdateURL(text), url) << text;
}

// 127.x.x.x and ::1 count as loopback; the name localhost and the empty text do not.
TEST(InternetAddressTest, LoopbackAddressesAreNeverBound) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},  {"127.0.1.1", true}, {"127.255.0.9", true}, {"::1", true},
      {"192.0.2.2", false}, {"10.0.0.1", false}, {"", false},           {"localhost", false}};
  for (const auto& [address, loopback] : cases)
    EXPECT_EQ(IsLoopbackAddress(address), loopback) << address;
  THttpClient client;
  // SetBoundIP leaves a loopback address unbound, and empty text clears the binding.
  client.SetBoundIP("127.0.1.1");
  EXPECT_EQ(client.BoundIP(), "");
  client.SetBoundIP("192.0.2.2");
  EXPECT_EQ(client.BoundIP(), "192.0.2.2");
  client.SetBoundIP("");
  EXPECT_EQ(client.BoundIP(), "");
  // The inclusive from-to form used for the Range header.
  EXPECT_EQ(HttpRangeText(4, 426), "4-426");
}

TEST(InternetAddressTest, AProxyWithoutAServerBindsTheLocalAddressInstead) {
  TFaultServer server(std::vector<uint8_t>(4, 0));
  ASSERT_TRUE(server.Start());
  TInternetSource source;
  source.URL = server.URL();
  source.UseProxy = true;  // but no server: no proxy
  std::vector<std::vector<uint8_t>> records;
  const std::string local = GetLocalIPAddress();
  const bool works = source.Open(records);
  // With no proxy server, the client binds the machine's own address, unless that address is
  // loopback, which leaves it unbound.
  EXPECT_EQ(source.Client().BoundIP(), IsLoopbackAddress(local) ? "" : local);
  // The open is only required to work when nothing was bound.
  if (source.Client().BoundIP().empty()) {
    EXPECT_TRUE(works) << source.LastError();
  }
}

TEST(InternetAddressTest, RefusedProxySettingsMakeNoRequest) {
  TFaultServer server(std::vector<uint8_t>(4, 0));
  ASSERT_TRUE(server.Start());
  TInternetSource source;
  source.URL = server.URL();
  source.UseProxy = true;
  source.ProxyServer = "127.0.0.1";
  // 70000 is beyond the 16-bit port range, so Open fails before any request.
  source.ProxyPort = 70000;
  std::vector<std::vector<uint8_t>> records;
  EXPECT_FALSE(source.Open(records));
  EXPECT_TRUE(server.Ranges().empty());
}

}  // namespace
}  // namespace kvr
