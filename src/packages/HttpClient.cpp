/*
 * Fetches one byte range of a URL into memory with libcurl, or through a set transport whose
 * prepared reply is fed through the same callbacks. THttpClient owns one easy handle whose options
 * are all set in ApplySettings, applied again when the proxy or bound address change and whenever
 * the handle is recreated. Get arms per-request state (wanted length, body target, cut and
 * too-long flags), runs the transfer, then reduces the outcome to one error text in a fixed order.
 * The static callbacks forward libcurl's header, body, progress and socket events to the client,
 * and Disconnect either marks a running transfer to stop or drops the handle.
 */
#include "packages/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "platform/Environment.h"

namespace kvr {

namespace {

CURL* Handle(void* handle) {
  return static_cast<CURL*>(handle);
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl treats any return other than size * count as a write error and ends the transfer.
size_t WriteCallback(char* data, size_t size, size_t count, void* client) {
  return static_cast<THttpClient*>(client)->Received(data, size * count);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* client) {
  return static_cast<THttpClient*>(client)->HeaderReceived(data, size * count);
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, so a cut asked for through Disconnect
// takes effect at the next progress call.
int ProgressCallback(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<THttpClient*>(client)->TransferMustStop() ? 1 : 0;
}

// CURLSOCKTYPE_IPCXN comes for each new connection socket; a reused connection does not call this,
// so FConnections counts connections actually opened.
int SocketOptionCallback(void* client, curl_socket_t, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<THttpClient*>(client)->ConnectionOpened();
  return CURL_SOCKOPT_OK;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Skips blanks after the name and strips the line ending: "Content-Length: 42\r\n" from offset 15
// gives "42".
std::string_view TrimmedValue(std::string_view line, size_t from) {
  std::string_view value = line.substr(from);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

}  // namespace

std::string HttpRangeText(int64_t first, int64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return false;
}

THttpClient::THttpClient() {
  GlobalInit();
  OpenHandle();
}

THttpClient::~THttpClient() {
  CloseHandle();
  if (FHeaders != nullptr) curl_slist_free_all(static_cast<curl_slist*>(FHeaders));
}

void THttpClient::OpenHandle() {
  FHandle = curl_easy_init();
  ApplySettings();
}

void THttpClient::CloseHandle() {
  if (FHandle != nullptr) curl_easy_cleanup(Handle(FHandle));
  FHandle = nullptr;
}

void THttpClient::ApplySettings() {
  CURL* h = Handle(FHandle);
  if (h == nullptr) return;
  // The header list is built once and kept for the client's life, since libcurl uses the list it
  // is given without copying it.
  if (FHeaders == nullptr) {
    curl_slist* headers = nullptr;
    headers =
        curl_slist_append(headers, (std::string("Cache-Control: ") + kHttpCacheControl).c_str());
    // What a request carries is fixed; libcurl adds nothing else of its own choosing.
    headers = curl_slist_append(headers, "Pragma:");
    FHeaders = headers;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(FHeaders));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
  // A status of 400 or more ends the request with CURLE_HTTP_RETURNED_ERROR before any body is
  // delivered.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // No signals are used for name-lookup timeouts, which matters when requests run off the main
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes its message text here for as long as the handle lives; Get clears the first
  // byte before each request.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FErrorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // The progress callback is only called while NOPROGRESS is 0.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &SocketOptionCallback);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
  // A server that stops sending is given up after a minute of silence; a connection that
  // cannot be made after 30 s.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next line: under 1 byte per second for 60 seconds aborts the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Certificates are always verified; tests and the demo name their own CA file.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = CaBundleVariable();
  // An empty variable leaves libcurl's own CA bundle in use.
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  if (FUseProxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, FProxyHost.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // Port 0 leaves the port to the host text or libcurl's default.
    if (FProxyPort != 0) curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(FProxyPort));
    if (!FProxyUser.empty() || !FProxyPassword.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      if (!FProxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, FProxyUser.c_str());
      if (!FProxyPassword.empty())
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, FProxyPassword.c_str());
    }
  } else {
    // No proxy from http_proxy and its kind: the user chooses the proxy on the page.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  // The "host!" prefix makes libcurl take the value as an address or host name, never as an
  // interface name.
  if (!FBoundIP.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, ("host!" + FBoundIP).c_str());
}

bool THttpClient::SetProxy(const std::string& host, int32_t port, const std::string& userName,
                           const std::string& password) {
  // Port 0 is accepted and means no explicit port.
  if (host.empty() || port < 0 || port > 65535) return false;
  FUseProxy = true;
  FProxyHost = host;
  FProxyPort = port;
  FProxyUser = userName;
  FProxyPassword = password;
  ApplySettings();
  return true;
}

void THttpClient::SetBoundIP(const std::string& address) {
  // A loopback address clears the binding, as an empty one does.
  FBoundIP = IsLoopbackAddress(address) ? std::string() : address;
  // ApplySettings only sets CURLOPT_INTERFACE when there is an address, so a binding already on
  // the handle is cleared here.
  if (FHandle != nullptr && FBoundIP.empty())
    curl_easy_setopt(Handle(FHandle), CURLOPT_INTERFACE, nullptr);
  ApplySettings();
}

void THttpClient::Status(THttpStatus status, const std::string& text) {
  if (OnStatus) OnStatus(status, text);
}

void THttpClient::ConnectionOpened() {
  ++FConnections;
  Status(hsConnecting, "Connecting.");
}

size_t THttpClient::HeaderReceived(const char* data, size_t size) {
  const std::string_view line(data, size);
  // Every reply starts with a status line, so the refusal state belongs to one reply at a time.
  if (StartsWithNoCase(line, "HTTP/")) {
    FTooLong = false;  // a new reply (after a redirect or a 100 Continue)
  } else if (StartsWithNoCase(line, "Content-Length:")) {
    long code = 0;
    curl_easy_getinfo(Handle(FHandle), CURLINFO_RESPONSE_CODE, &code);
    // Only the body of the reply that carries the range matters; redirects and error
    // replies are not stored (FAILONERROR ends the request at an error status).
    const bool notData = code >= 300;
    const std::string_view value = TrimmedValue(line, std::strlen("Content-Length:"));
    uint64_t length = 0;
    // from_chars fails on empty or non-numeric text and the end test rejects trailing text; with
    // FWanted 100, a length of 101 is refused, and returning 0 aborts the transfer.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A body announced longer than the range is refused before any of it is taken.
    if (!notData &&
        (error != std::errc() || end != value.data() + value.size() || length > FWanted)) {
      FTooLong = true;
      return 0;
    }
  }
  return size;
}

size_t THttpClient::Received(const char* data, size_t size) {
  // Outside Get there is no body target, and returning 0 aborts.
  if (FBody == nullptr) return 0;
  if (!FWorkBegun) {
    FWorkBegun = true;
    const int64_t length = ReplyLength();
    const uint64_t expected = length >= 0 ? static_cast<uint64_t>(length) : FWanted;
    // Room for what was asked for and announced, never for more, and never much ahead of
    // what really arrives: an announced length costs the server nothing.
    constexpr uint64_t kMostAhead = 16u << 20;
    // A 1 GiB range announced as 1 GiB reserves only 16 MiB; 10 bytes announced of 100 wanted
    // reserves 10.
    FBody->reserve(static_cast<size_t>(std::min({expected, FWanted, kMostAhead})));
    if (OnWorkBegin) OnWorkBegin(wmRead, static_cast<int64_t>(expected));
  }
  // Inserts never pass FWanted, so this cannot wrap.
  const size_t room = static_cast<size_t>(FWanted - FBody->size());
  const size_t taken = std::min(size, room);
  FBody->insert(FBody->end(), data, data + taken);
  // The part within the range is kept, but the flag makes Get fail.
  if (taken < size) FTooLong = true;
  if (taken > 0 && OnWork) OnWork(wmRead, static_cast<int64_t>(FBody->size()));
  if (FTooLong || FCut) return 0;  // ends the transfer with a write error
  return size;
}

long THttpClient::ReplyCode() const {
  // During an in-memory transfer the prepared reply's status and length are given instead of
  // libcurl's.
  if (FInMemory) return FMemoryCode;
  long code = 0;
  curl_easy_getinfo(Handle(FHandle), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

int64_t THttpClient::ReplyLength() const {
  if (FInMemory) return FMemoryLength;
  curl_off_t length = -1;
  curl_easy_getinfo(Handle(FHandle), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

// What libcurl does with a reply, done over one from the transport: the status line and
// the headers go through HeaderReceived, an error status ends the request (as
// CURLOPT_FAILONERROR does), the body goes through Received piece by piece, and a callback
// that refuses a piece ends it with a write error.
int THttpClient::PerformInMemory(const std::string& url, const std::string& range) {
  const THttpReply reply = FTransport(url, range);
  if (!reply.Connected) {
    // Set up as libcurl would, so Get reports it the same way.
    std::snprintf(FErrorBuffer, sizeof FErrorBuffer, "%s", "Could not connect to the server.");
    return CURLE_COULDNT_CONNECT;
  }
  FInMemory = true;
  FMemoryCode = reply.Status;
  FMemoryLength = -1;
  // Passed through HeaderReceived so the too-long flag is reset as for a real reply.
  const std::string statusLine = "HTTP/1.1 " + std::to_string(reply.Status) + "\r\n";
  if (HeaderReceived(statusLine.data(), statusLine.size()) != statusLine.size())
    return CURLE_WRITE_ERROR;
  for (const std::string& header : reply.Headers) {
    const std::string line = header + "\r\n";
    if (StartsWithNoCase(line, "Content-Length:")) {
      const std::string_view value = TrimmedValue(line, std::strlen("Content-Length:"));
      int64_t length = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // A malformed or negative length leaves -1, as libcurl reports an unknown one.
      if (error == std::errc() && end == value.data() + value.size() && length >= 0)
        FMemoryLength = length;
    }
    if (HeaderReceived(line.data(), line.size()) != line.size()) return CURLE_WRITE_ERROR;
  }
  // As with FAILONERROR: no body is delivered after an error status.
  if (reply.Status >= 400) {
    std::snprintf(FErrorBuffer, sizeof FErrorBuffer, "The requested URL returned error: %ld",
                  reply.Status);
    return CURLE_HTTP_RETURNED_ERROR;
  }
  // A piece of 0 is taken as 1 so the loop advances; a 10-byte body with piece 4 arrives as 4, 4
  // and 2 bytes.
  const size_t piece = std::max<size_t>(reply.Piece, 1);
  for (size_t at = 0; at < reply.Body.size(); at += piece) {
    if (TransferMustStop()) return CURLE_ABORTED_BY_CALLBACK;
    const size_t n = std::min(piece, reply.Body.size() - at);
    if (Received(reinterpret_cast<const char*>(reply.Body.data() + at), n) != n)
      return CURLE_WRITE_ERROR;
  }
  return CURLE_OK;
}

bool THttpClient::TransferMustStop() {
  return FCut;
}

bool THttpClient::Get(const std::string& url, int64_t first, int64_t last,
                      std::vector<uint8_t>& body) {
  body.clear();
  FLastError.clear();
  // Tried again when an earlier curl_easy_init gave no handle.
  if (FHandle == nullptr) OpenHandle();
  if (FHandle == nullptr) {
    FLastError = "The HTTP client could not be created.";
    return false;
  }
  if (first < 0 || last < first) {
    FLastError = "Bad byte range " + HttpRangeText(first, last) + ".";
    return false;
  }
  CURL* h = Handle(FHandle);
  const std::string range = HttpRangeText(first, last);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A verified address is never left for one that cannot be verified: from https, redirects
  // are followed to https only.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   StartsWithNoCase(url, "https:") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  FErrorBuffer[0] = 0;
  // The range is inclusive: 0-99 asks for 100 bytes.
  FWanted = static_cast<uint64_t>(last - first) + 1;
  // The pointer is only valid during this call and is cleared after the transfer.
  FBody = &body;
  FInTransfer = true;
  FCut = false;
  FTooLong = false;
  FWorkBegun = false;
  const CURLcode result =
      FTransport ? static_cast<CURLcode>(PerformInMemory(url, range)) : curl_easy_perform(h);
  FInTransfer = false;
  FBody = nullptr;
  long code = 0, proxyCode = 0;
  if (FInMemory) {
    code = FMemoryCode;
    // Cleared so later ReplyCode and ReplyLength calls read libcurl again.
    FInMemory = false;
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // The proxy's reply to a CONNECT; 0 when no tunnel was made.
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
  }
  // Only paired with an OnWorkBegin, which Received calls on the first body piece.
  if (FWorkBegun && OnWorkEnd) OnWorkEnd(wmRead);

  // Errors are chosen in order: cut, too long, proxy status, server status, then libcurl's own
  // text.
  bool ok = result == CURLE_OK;
  if (FCut) {
    FLastError = "The transfer was cut off.";
    ok = false;
  } else if (FTooLong) {
    FLastError = "The server sent more than the " + std::to_string(FWanted) +
                 " bytes asked for (range " + range + ").";
    ok = false;
  } else if (proxyCode >= 400) {
    FLastError =
        "The proxy answered with status " + std::to_string(proxyCode) +
        (proxyCode == 407 || proxyCode == 401 ? ": it did not accept the user name and password."
                                              : ".");
    ok = false;
  } else if (code >= 400) {
    FLastError = "The server answered with status " + std::to_string(code) + ".";
    ok = false;
  } else if (result != CURLE_OK) {
    FLastError = FErrorBuffer[0] != 0 ? std::string(FErrorBuffer) : curl_easy_strerror(result);
  }
  // The cut was deferred while the transfer ran; the handle is replaced now that libcurl has
  // returned.
  if (FCut) {
    FCut = false;
    Disconnect();
  }
  if (!ok) Status(hsFailed, FLastError);
  return ok;
}

void THttpClient::Disconnect() {
  // A handle must not be cleaned up from inside its own callbacks, so a running transfer is only
  // marked; Received and the progress callback then abort it and Get completes the disconnect.
  if (FInTransfer) {
    FCut = true;
    return;
  }
  // Dropping the handle closes its connection; the next request opens a new one with the
  // same settings.
  CloseHandle();
  // The new handle gets every setting again through ApplySettings.
  OpenHandle();
  Status(hsDisconnected, "Disconnected.");
  if (OnDisconnected) OnDisconnected();
}

}  // namespace kvr
