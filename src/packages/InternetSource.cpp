/*
 * Reads a container from a web server with byte-range requests through one THttpClient. Open
 * configures the client, reads the four-byte record count at bytes 0..3, then the table of count
 * records that follows it. Read and ReadRange fetch one package or any range and accept only a
 * body of exactly the length asked for. Every request goes through Request, which retries and
 * applies KeepAlive. The constructor passes the client's events on to the source's own handlers;
 * Abort sets a flag that every later read checks first and that OnWork checks during a transfer.
 */
#include "packages/InternetSource.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/FileCtrlUtils.h"
#include "util/StrUtils.h"

namespace kvr {

std::string CompleteUpdateURL(const std::string& text) {
  if (text.empty()) return text;
  const std::string rest = ReplaceAll(text, kUpdateContainerName, "", true);
  if (rest.empty()) return text;
  return rest + (rest.back() == '/' ? "" : "/") + kUpdateContainerName;
}

TInternetSource::TInternetSource() : FClient(std::make_unique<THttpClient>()) {
  FClient->OnWorkBegin = [this](TWorkMode mode, int64_t expected) {
    if (OnWorkBegin) OnWorkBegin(mode, expected);
  };
  FClient->OnWork = [this](TWorkMode mode, int64_t count) {
    if (OnWork) OnWork(mode, count);
    // An abort asked for during a transfer cuts it at once.
    if (Aborted()) FClient->Disconnect();
  };
  FClient->OnWorkEnd = [this](TWorkMode mode) {
    if (OnWorkEnd) OnWorkEnd(mode);
  };
  FClient->OnStatus = [this](THttpStatus status, const std::string& text) {
    if (OnStatus) OnStatus(status, text);
  };
  FClient->OnDisconnected = [this] {
    if (OnDisconnected) OnDisconnected();
  };
}

// The client's handlers are cleared before it is destroyed, so any event it raises while being
// destroyed finds no handler of this source.
TInternetSource::~TInternetSource() {
  Detach();
  FClient.reset();
}

void TInternetSource::Detach() {
  FClient->OnWorkBegin = nullptr;
  FClient->OnWork = nullptr;
  FClient->OnWorkEnd = nullptr;
  FClient->OnStatus = nullptr;
  FClient->OnDisconnected = nullptr;
}

void TInternetSource::Disconnect() {
  FClient->Disconnect();
}

// Each try overwrites body. A failed try records the client's error, waits RetryWait, then
// disconnects so the next try opens a new connection. After three failures, body keeps what the
// last try delivered.
bool TInternetSource::Request(TRequestKind kind, int64_t first, int64_t last,
                              std::vector<uint8_t>& body) {
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    bool ok = FClient->Get(URL, first, last, body);
    // The count request keeps its connection whatever KeepAlive says.
    if (ok && !KeepAlive && kind != TRequestKind::Count) FClient->Disconnect();
    if (ok) {
      FLastError.clear();
      return true;
    }
    FLastError = FClient->LastError();
    // Only package requests give up on abort; the count and table requests go on through all their
    // tries.
    if (kind == TRequestKind::Package && Aborted()) return false;
    std::this_thread::sleep_for(RetryWait);
    FClient->Disconnect();
  }
  return false;
}

bool TInternetSource::Configure() {
  if (UseProxy && !ProxyServer.empty()) {
    if (!FClient->SetProxy(ProxyServer, ProxyPort, ProxyUserName, ProxyPassword)) {
      FLastError = "The proxy settings were refused.";
      return false;
    }
  } else {
    // The local address is also bound when UseProxy is set but ProxyServer is empty.
    FClient->SetBoundIP(GetLocalIPAddress());
  }
  return true;
}

bool TInternetSource::Open(std::vector<std::vector<uint8_t>>& records) {
  records.clear();
  FLastError.clear();
  if (!Configure()) return false;

  std::vector<uint8_t> body;
  if (!Request(TRequestKind::Count, 0, 3, body)) return false;
  if (body.size() < 4) {
    FLastError = "The server sent " + std::to_string(body.size()) + " bytes for the count.";
    return false;
  }
  int32_t count = 0;
  // memcpy avoids an unaligned read and takes the bytes in the machine's own order.
  std::memcpy(&count, body.data(), sizeof count);  // little-endian, as the machine
  if (count < 0 || count > kMaxInternetRecords) {
    FLastError = "The container lists " + std::to_string(count) + " packages.";
    return false;
  }
  // A count of 0 succeeds with records left empty.
  if (count == 0) return true;  // an empty container: nothing more to ask for

  // Computed in 64 bits. Example: 1000 records make 141000 bytes, asked for as 4..141003.
  const int64_t tableSize = int64_t{kInternetRecordSize} * count;
  if (!Request(TRequestKind::Table, 4, 4 + tableSize - 1, body)) return false;
  if (static_cast<int64_t>(body.size()) < tableSize) {
    FLastError = "The record table is short: " + std::to_string(body.size()) + " of " +
                 std::to_string(tableSize) + " bytes.";
    return false;
  }
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const auto start = body.begin() + int64_t{kInternetRecordSize} * i;
    records.emplace_back(start, start + kInternetRecordSize);
  }
  return true;
}

void TInternetSource::Abort() {
  FAborted = true;
  FClient->Disconnect();  // from inside a transfer: cut at its next event
}

bool TInternetSource::ReadRange(int64_t offset, int64_t size, const TPieceSink& sink) {
  if (FAborted) {
    FLastError = "The transfer was aborted.";
    return false;
  }
  if (offset < 0 || size < 0) {
    FLastError =
        "Bad range: offset " + std::to_string(offset) + ", size " + std::to_string(size) + ".";
    return false;
  }
  if (size == 0) return true;
  std::vector<uint8_t> body;
  // A range at offset 0 is sent as a count request, so it keeps its connection and is not stopped
  // early by an abort.
  const TRequestKind kind = offset == 0 ? TRequestKind::Count : TRequestKind::Package;
  if (!Request(kind, offset, offset + size - 1, body)) return false;
  if (static_cast<int64_t>(body.size()) != size) {
    FLastError = "The server sent " + std::to_string(body.size()) + " of " + std::to_string(size) +
                 " bytes.";
    return false;
  }
  constexpr size_t kPiece = 64 * 1024;
  // Example: 150000 bytes reach the sink as 65536, 65536 and 18928; a false from the sink stops
  // delivery at once.
  for (size_t at = 0; at < body.size(); at += kPiece) {
    if (!sink(body.data() + at, std::min(kPiece, body.size() - at))) {
      FLastError = "The bytes could not be taken.";
      return false;
    }
  }
  return true;
}

std::unique_ptr<TMemoryStream> TInternetSource::Read(int64_t offset, int64_t size) {
  if (FAborted) {
    FLastError = "The transfer was aborted.";
    return nullptr;
  }
  // A size of 0 returns null without touching LastError, which keeps its earlier text.
  if (size <= 0 || offset < 0) {
    if (size != 0)
      FLastError =
          "Bad block: offset " + std::to_string(offset) + ", size " + std::to_string(size) + ".";
    return nullptr;
  }
  std::vector<uint8_t> body;
  if (!Request(TRequestKind::Package, offset, offset + size - 1, body)) return nullptr;
  if (static_cast<int64_t>(body.size()) != size) {
    FLastError = "The server sent " + std::to_string(body.size()) + " of " + std::to_string(size) +
                 " bytes.";
    return nullptr;
  }
  return std::make_unique<TMemoryStream>(std::move(body));
}

}  // namespace kvr
