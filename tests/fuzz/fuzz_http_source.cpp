// Opens a container over HTTP, served from memory, and reads every package: the count, the
// record table and the package bodies as a server sends them, through the HTTP client's
// header and body handling (its transport replaced by one that answers from the input).
//
// The input is the container file the server holds; its last byte chooses how the server
// misbehaves, so that a real container is a seed as it is:
//   bits 0-1  the body's pieces: 1, 7, 4096 or 65536 bytes
//   bit 2     no Content-Length header
//   bit 3     a Content-Length one byte longer than the body sent
//   bit 4     every reply carries one byte more than the range asked for (where the file has it)
//   bit 5     the Range header is ignored: 200 and the whole file
//   bit 6     every other request fails with 503 first (the source asks again)
//   bit 7     the fourth request and every later one find no server
// A range past the file's end gets what the file has (a short body), as from a real server.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packages/Compress.h"
#include "packages/ContainerTable.h"
#include "packages/HttpClient.h"
#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"

namespace {

// As in fuzz_container: content claimed beyond 32 KiB is fetched but not expanded here.
bool ClaimsLargeContent(const kvr::TMemoryStream* stored) {
  if (stored == nullptr) return false;
  const auto& bytes = stored->Bytes();
  if (bytes.size() <= kvr::kCompressHeaderSize ||
      std::memcmp(bytes.data(), kvr::kCompressSignature.data(), kvr::kCompressSignature.size()) !=
          0)
    return false;
  uint32_t expanded = 0;
  for (size_t i = 0; i < 4; ++i) expanded |= static_cast<uint32_t>(bytes[8 + i]) << (8 * i);
  return expanded > (32u << 10);
}

// "first-last" as the client sends it; false for anything else.
bool ParseRange(const std::string& range, uint64_t& first, uint64_t& last) {
  const size_t dash = range.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == range.size()) return false;
  try {
    first = std::stoull(range.substr(0, dash));
    last = std::stoull(range.substr(dash + 1));
  } catch (...) {
    return false;
  }
  return first <= last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t faults = data[size - 1];
  static const size_t kPieces[] = {1, 7, 4096, 65536};
  const size_t piece = kPieces[faults & 3];
  int requests = 0;

  auto transport = [&](const std::string& url, const std::string& range) {
    kvr::THttpReply reply;
    ++requests;
    if ((faults & 0x80) != 0 && requests >= 4) {
      reply.Connected = false;
      return reply;
    }
    if ((faults & 0x40) != 0 && requests % 2 == 1) {
      reply.Status = 503;
      return reply;
    }
    uint64_t first = 0, last = 0;
    // The client asks only for ranges it can name: anything else is its fault.
    if (url != "http://fuzz.invalid/update.inst" || !ParseRange(range, first, last))
      __builtin_trap();
    if ((faults & 0x20) != 0) {
      reply.Status = 200;
      first = 0;
      last = size - 1;
    } else if ((faults & 0x10) != 0 && last < UINT64_MAX) {
      ++last;
    }
    if (first < size) {
      const uint64_t end = std::min<uint64_t>(last + 1, size);
      reply.Body.assign(data + first, data + end);
    }
    if ((faults & 0x04) == 0)
      reply.Headers.push_back("Content-Length: " +
                              std::to_string(reply.Body.size() + ((faults & 0x08) != 0 ? 1 : 0)));
    reply.Piece = piece;
    return reply;
  };

  auto source = std::make_unique<kvr::TInternetSource>();
  source->URL = "http://fuzz.invalid/update.inst";
  source->RetryWait = std::chrono::milliseconds(0);
  source->Client().SetTransport(transport);
  kvr::TZNPPackages list;
  list.Open(std::move(source), kvr::skInternet, kvr::kMaxInternetRecords);
  for (int i = 0; i < list.Count() && i < 64; ++i) {
    kvr::TZNPPackage* p = list.Items(i);
    p->LoadData();
    const kvr::TMemoryStream* stored = p->Data();
    // Whatever the server sent, a package holds no more than its record asks for.
    if (stored != nullptr && static_cast<int64_t>(stored->Bytes().size()) > p->DataSize())
      __builtin_trap();
    if (p->Compressed() && ClaimsLargeContent(stored)) continue;
    p->GetStream();
  }
  return 0;
}
