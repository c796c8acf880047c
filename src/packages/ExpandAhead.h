// The expansion of the package a job will need next, run on a thread of its own while the
// job's thread writes the package it is on.
//
// The thread reads the package's stored bytes in place (a stream that may be read beside
// the source's own use) and expands them into memory with a codec of its own; it calls
// nothing of the package list or of the host. Only a bounded amount is ever expanded
// ahead: a package that would take more, a damaged one or one that is stopped leaves no
// result, and the job's thread then expands it itself as it would have done anyway, so
// its errors are raised there, at their usual moment, with their usual texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "util/Streams.h"

namespace kvr {

class TZNPPackage;

class TExpandAhead {
 public:
  // Starts expanding `stored` (positioned anywhere; read from 0 to its end) of `package`
  // into memory, at most `limit` bytes. `key` unlocks locked streams. `turn` is the
  // owner's count of announcements when it was started.
  TExpandAhead(const TZNPPackage* package, int32_t dataOffset, int32_t dataSize,
               std::unique_ptr<TStream> stored, int32_t key, int64_t limit, uint64_t turn);
  // Stops the thread and waits for it; a result not taken is dropped.
  ~TExpandAhead();
  TExpandAhead(const TExpandAhead&) = delete;
  TExpandAhead& operator=(const TExpandAhead&) = delete;

  const TZNPPackage* Package() const { return FPackage; }
  int32_t DataOffset() const { return FDataOffset; }
  int32_t DataSize() const { return FDataSize; }
  uint64_t Turn() const { return FTurn; }
  // The package was announced again.
  void SetTurn(uint64_t turn) { FTurn = turn; }

  // Waits for the thread to end and hands over the expanded content, positioned at 0, or
  // none when the expansion failed, was stopped or outgrew the limit. Once only.
  std::unique_ptr<TMemoryStream> Take();

 private:
  void Run();

  const TZNPPackage* FPackage;
  const int32_t FDataOffset;
  const int32_t FDataSize;
  std::unique_ptr<TStream> FStored;
  const int32_t FKey;
  const int64_t FLimit;
  uint64_t FTurn;
  std::atomic<bool> FStop = false;
  std::unique_ptr<TMemoryStream> FResult;  // written by the thread, read after the join
  std::thread FThread;                     // last: started once everything above is set
};

}  // namespace kvr
