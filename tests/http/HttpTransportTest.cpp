// The client's in-memory transport: a reply made in memory meets the same checks and
// events as one from a server (the fuzz target of the internet source relies on it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/HttpClient.h"

namespace kvr {
namespace {

// One transport reply and what Get must give for it when asking for bytes 0 to 9.
struct TTransportCase {
  const char* name;
  THttpReply reply;
  bool ok;
  size_t kept;        // bytes left in the body
  const char* error;  // LastError afterwards
};

// The body is bodySize bytes of one filler value, handed over piece bytes at a time. This lets a
// case deliver it whole or a byte at a time.
THttpReply Reply(long status, size_t bodySize, std::vector<std::string> headers = {},
                 size_t piece = 16384) {
  THttpReply r;
  r.Status = status;
  r.Body.assign(bodySize, 0x5A);
  r.Headers = std::move(headers);
  r.Piece = piece;
  return r;
}

// A reply with Connected false, which the client reports as a failed connection.
THttpReply NoServer() {
  THttpReply r;
  r.Connected = false;
  return r;
}

class HttpTransportTest : public ::testing::TestWithParam<TTransportCase> {};

// Every request asks for the ten bytes 0-9.
TEST_P(HttpTransportTest, AMemoryReplyMeetsTheClientsChecks) {
  const TTransportCase& c = GetParam();
  THttpClient client;
  std::string seenUrl, seenRange;
  // The transport replaces the network: it records the URL and range asked for, and returns the
  // case's reply.
  client.SetTransport([&](const std::string& url, const std::string& range) {
    seenUrl = url;
    seenRange = range;
    return c.reply;
  });
  std::vector<THttpStatus> statuses;
  client.OnStatus = [&](THttpStatus s, const std::string&) { statuses.push_back(s); };
  // -2 marks that OnWorkBegin never ran.
  int64_t expected = -2;
  client.OnWorkBegin = [&](TWorkMode, int64_t e) { expected = e; };

  std::vector<uint8_t> body;
  // 0 to 9 is inclusive, so ten bytes, sent as the range text 0-9.
  EXPECT_EQ(client.Get("http://example.invalid/u.inst", 0, 9, body), c.ok);
  EXPECT_EQ(seenUrl, "http://example.invalid/u.inst");
  EXPECT_EQ(seenRange, "0-9");
  EXPECT_EQ(body.size(), c.kept);
  EXPECT_EQ(client.LastError(), c.error);
  // A failing Get ends with hsFailed as its last status; in the cases here a successful one does
  // not.
  EXPECT_EQ(!statuses.empty() && statuses.back() == hsFailed, !c.ok);
  if (c.kept > 0) {
    // Without a Content-Length the range's size is what the events expect.
    const bool hasLength = !c.reply.Headers.empty();
    EXPECT_EQ(expected, hasLength ? static_cast<int64_t>(c.reply.Body.size()) : 10);
  }
}

// An 11-byte body in 3-byte pieces is cut at 10 bytes and refused. A length header of 11, or one
// that cannot be read, refuses the reply before any body is kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpTransportTest,
    ::testing::Values(
        TTransportCase{"WholeRange", Reply(206, 10, {"Content-Length: 10"}), true, 10, ""},
        TTransportCase{"ShortBodyInBytePieces", Reply(206, 4, {}, 1), true, 4, ""},
        TTransportCase{"LongerBodyIsCutAndRefused", Reply(200, 11, {}, 3), false, 10,
                       "The server sent more than the 10 bytes asked for (range 0-9)."},
        TTransportCase{"LengthHeaderBeyondTheRange", Reply(200, 4, {"Content-Length: 11"}), false,
                       0, "The server sent more than the 10 bytes asked for (range 0-9)."},
        TTransportCase{"UnreadableLengthHeader", Reply(206, 4, {"Content-Length: 4x"}), false, 0,
                       "The server sent more than the 10 bytes asked for (range 0-9)."},
        TTransportCase{"ErrorStatus", Reply(404, 5), false, 0,
                       "The server answered with status 404."},
        TTransportCase{"NoServer", NoServer(), false, 0, "Could not connect to the server."}),
    [](const ::testing::TestParamInfo<TTransportCase>& p) { return p.param.name; });

TEST(HttpTransportCutTest, DisconnectFromATransferEventCutsTheMemoryReply) {
  THttpClient client;
  client.SetTransport(
      [](const std::string&, const std::string&) { return Reply(206, 100, {}, 10); });
  int pieces = 0;
  client.OnWork = [&](TWorkMode, int64_t) {
    // Disconnecting on the second 10-byte piece stops the transfer with 20 bytes kept.
    if (++pieces == 2) client.Disconnect();
  };
  std::vector<uint8_t> body;
  EXPECT_FALSE(client.Get("http://example.invalid/u.inst", 0, 99, body));
  EXPECT_EQ(client.LastError(), "The transfer was cut off.");
  EXPECT_EQ(body.size(), 20u);
}

}  // namespace
}  // namespace kvr
