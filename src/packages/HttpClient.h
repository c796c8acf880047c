// The HTTP(S) client of the package list: byte ranges of one address over libcurl.
//
// One easy handle is kept for the client's whole life, so that its connection is reused
// between requests (keep-alive) until Disconnect closes it. Certificates are always
// verified, against the system's store or the CA file of $CURL_CA_BUNDLE; no proxy is
// taken from the environment. A request asks for the bytes first..last and takes at most
// that many: a longer body is cut off there and the request refused, so a server can never
// make the client hold more than it asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvr {

// The direction of a transfer, as the transfer events report it.
enum TWorkMode : uint8_t { wmRead = 0, wmWrite = 1 };

// What the status event reports.
enum THttpStatus : uint8_t {
  hsConnecting = 0,    // a new connection is opened
  hsDisconnected = 1,  // the client closed its connection
  hsFailed = 2,        // a request failed; the text says why
};

// The fixed settings every request carries.
inline constexpr const char* kHttpUserAgent = "Mozilla/5.0 (compatible; ROVIvorevu)";
inline constexpr const char* kHttpCacheControl = "no-cache";

// The range header's value for bytes first..last: "0-3".
std::string HttpRangeText(int64_t first, int64_t last);

// True for an IPv4 or IPv6 loopback address in text form (127.x.x.x, ::1).
bool IsLoopbackAddress(const std::string& address);

// A reply made in memory, given by a transport that stands in for the network.
struct THttpReply {
  bool Connected = true;             // false: no connection could be made
  long Status = 206;                 // the status line's code
  std::vector<std::string> Headers;  // header lines after the status line ("Name: value")
  std::vector<uint8_t> Body;         // sent unless the status is an error (400 and above)
  size_t Piece = 16384;              // the body arrives in pieces of this many bytes
};

// Answers one GET (the address and the range header's value) in memory.
using THttpTransport = std::function<THttpReply(const std::string& url, const std::string& range)>;

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // The proxy every later request goes through; basic authentication when a user name or a
  // password is given. False (nothing changed) for an empty host or a port outside 0..65535
  // (0: the scheme's port).
  bool SetProxy(const std::string& host, int32_t port, const std::string& userName,
                const std::string& password);
  // Binds the local side of later connections to this address; empty: no binding. A
  // loopback address is never bound (it would cut the program off the network).
  void SetBoundIP(const std::string& address);
  const std::string& BoundIP() const { return FBoundIP; }

  // GET of `url` with the range first..last (first <= last, both >= 0); the body replaces
  // `body`. True when a reply came without an HTTP error status and its body was not
  // longer than the range; a shorter body is the caller's to judge. On failure `body` holds
  // what arrived (never more than the range) and LastError() says why.
  bool Get(const std::string& url, int64_t first, int64_t last, std::vector<uint8_t>& body);

  // Replaces the network with `transport` (none: libcurl again). The reply passes through
  // the same header and body handling as one from a server, with its checks and events;
  // for tests and fuzzing, where no server may be reached.
  void SetTransport(THttpTransport transport) { FTransport = std::move(transport); }

  // Closes the connection. Called from a transfer event, it cuts the running transfer,
  // whose request then fails; the connection is closed when that request returns.
  void Disconnect();

  // Why the last request failed, in English; empty after a success.
  const std::string& LastError() const { return FLastError; }
  // Connections this client opened so far.
  int ConnectionCount() const { return FConnections; }

  // Transfer events, called on the caller's thread while a request runs.
  std::function<void(TWorkMode mode, int64_t expected)> OnWorkBegin;
  std::function<void(TWorkMode mode, int64_t count)> OnWork;
  std::function<void(TWorkMode mode)> OnWorkEnd;
  std::function<void(THttpStatus status, const std::string& text)> OnStatus;
  std::function<void()> OnDisconnected;

  // libcurl's callbacks reach the client through these.
  size_t Received(const char* data, size_t size);
  size_t HeaderReceived(const char* data, size_t size);
  bool TransferMustStop();
  void ConnectionOpened();

 private:
  void OpenHandle();
  void CloseHandle();
  void ApplySettings();
  void Status(THttpStatus status, const std::string& text);
  int PerformInMemory(const std::string& url, const std::string& range);  // a CURLcode
  long ReplyCode() const;
  int64_t ReplyLength() const;

  void* FHandle = nullptr;   // CURL*
  void* FHeaders = nullptr;  // curl_slist*
  std::string FProxyHost, FProxyUser, FProxyPassword;
  int32_t FProxyPort = 0;
  bool FUseProxy = false;
  std::string FBoundIP;
  std::string FLastError;
  char FErrorBuffer[256 + 1] = {};  // CURL_ERROR_SIZE is 256

  // The running request.
  bool FInTransfer = false;
  bool FCut = false;
  bool FTooLong = false;
  bool FWorkBegun = false;
  uint64_t FWanted = 0;
  std::vector<uint8_t>* FBody = nullptr;
  int FConnections = 0;

  // The in-memory transport and the reply it is giving.
  THttpTransport FTransport;
  bool FInMemory = false;
  long FMemoryCode = 0;
  int64_t FMemoryLength = -1;
};

}  // namespace kvr
