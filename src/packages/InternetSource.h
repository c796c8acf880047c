// A container on a web server, read piece by piece with byte-range requests: one request
// for the record count, one for the record table, then one per package when its bytes are
// needed. Every request is tried up to three times with a second's wait between tries;
// a package request cut by an abort is not tried again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packages/ContainerTable.h"
#include "packages/HttpClient.h"
#include "packages/PackageSource.h"
#include "util/Streams.h"

namespace kvr {

// The size of one record of the table (the same as a package record).
constexpr int32_t kInternetRecordSize = 141;
// The container's file name on the server.
inline constexpr const char* kUpdateContainerName = "rovivorevu.inst";

// The address of the container from the text of the update address: every
// "rovivorevu.inst" (any letter case) is taken out and the name is put back at the end,
// after a '/'; a text that held nothing but the name stays as it was.
std::string CompleteUpdateURL(const std::string& text);

class TInternetSource : public TPackageSource {
 public:
  TInternetSource();
  ~TInternetSource() override;
  TInternetSource(const TInternetSource&) = delete;
  TInternetSource& operator=(const TInternetSource&) = delete;

  std::string URL;
  bool UseProxy = false;
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  std::string ProxyUserName;
  std::string ProxyPassword;
  bool KeepAlive = true;
  // Whether the package list was asked to stop; a package transfer running then is cut.
  std::function<bool()> IsAborted;
  // The wait after a failed try.
  std::chrono::milliseconds RetryWait{1000};

  // Transfer events, passed on from the client.
  std::function<void(TWorkMode mode, int64_t expected)> OnWorkBegin;
  std::function<void(TWorkMode mode, int64_t count)> OnWork;
  std::function<void(TWorkMode mode)> OnWorkEnd;
  std::function<void(THttpStatus status, const std::string& text)> OnStatus;
  std::function<void()> OnDisconnected;

  // Sets the client up from the members above: the proxy when UseProxy is set and
  // ProxyServer is not empty, else the local address (never a loopback one). False when
  // the client refuses the proxy settings; no request is made either way.
  bool Configure();
  // Configure, then reads the count and the record table. The records, each kInternetRecordSize
  // bytes in table order; false when the proxy settings are refused, a request fails, the count is
  // negative or above kMaxInternetRecords, or the table is short. LastError() says which.
  bool Open(std::vector<std::vector<uint8_t>>& records);
  // The stored bytes of one package: exactly `size` bytes from `offset`, positioned at 0;
  // none when the request fails, is cut, or its body is not exactly that long. A size of 0
  // gives none without a request.
  std::unique_ptr<TMemoryStream> Read(int64_t offset, int64_t size);

  // Any range of the container, handed to `sink` only once it arrived whole (a failed try
  // hands on nothing, so a later try cannot repeat bytes). The request at offset 0 is the
  // count request and keeps its connection; every other one follows KeepAlive. True when
  // all `size` bytes were delivered; a size of 0 succeeds at once; after Abort every
  // range fails at once.
  bool ReadRange(int64_t offset, int64_t size, const TPieceSink& sink) override;
  // Stops: a running transfer is cut at its next transfer event and is not tried again;
  // every later request fails without being made.
  void Abort() override;
  bool Aborted() const override { return FAborted || (IsAborted && IsAborted()); }

  // Closes the connection (also from a transfer event: cuts the running transfer).
  void Disconnect();

  std::string LastError() const override { return FLastError; }
  // The address, for messages.
  std::string Name() const override { return URL; }
  THttpClient& Client() { return *FClient; }

 private:
  enum class TRequestKind { Count, Table, Package };
  bool Request(TRequestKind kind, int64_t first, int64_t last, std::vector<uint8_t>& body);
  void Detach();

  std::unique_ptr<THttpClient> FClient;
  std::string FLastError;
  bool FAborted = false;
};

}  // namespace kvr
