#include "packages/ExpandAhead.h"

#include "packages/Compress.h"

namespace kvr {

namespace {

// Thrown through the codec from its progress event to end a stopped expansion early.
struct TExpansionStopped {};

}  // namespace

TExpandAhead::TExpandAhead(const TZNPPackage* package, int32_t dataOffset, int32_t dataSize,
                           std::unique_ptr<TStream> stored, int32_t key, int64_t limit,
                           uint64_t turn)
    : FPackage(package),
      FDataOffset(dataOffset),
      FDataSize(dataSize),
      FStored(std::move(stored)),
      FKey(key),
      FLimit(limit),
      FTurn(turn),
      FThread([this] { Run(); }) {}

TExpandAhead::~TExpandAhead() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

std::unique_ptr<TMemoryStream> TExpandAhead::Take() {
  if (FThread.joinable()) FThread.join();
  return std::move(FResult);
}

void TExpandAhead::Run() {
  try {
    TStreamCodec codec;
    codec.Key = FKey;
    codec.OutputLimit = FLimit;
    // Called once per block of stored bytes read: a stop takes effect within one block.
    codec.OnShowProgress = [this](int32_t&) {
      if (FStop.load(std::memory_order_relaxed)) throw TExpansionStopped{};
    };
    auto out = std::make_unique<TMemoryStream>();
    FStored->SetPosition(0);
    codec.ExpandStream(*out, *FStored);
    if (FStop) return;
    out->SetPosition(0);
    FResult = std::move(out);
  } catch (...) {
    // No result: the job's thread expands the package itself and meets the failure there.
    FResult.reset();
  }
}

}  // namespace kvr
