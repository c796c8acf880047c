/*
 * Write grows the run of FByte while the same byte follows and emits it when the byte changes, so
 * the last run is written only by Finish, which then flushes the output.
 */
#include "packer/RleEncoder.h"

#include "packages/RleDecoder.h"

namespace kvr {

void TRleEncoder::EmitRun() {
  if (FByte == kRleMarker) {
    // The decoder repeats the byte before a marker, so markers are only ever escaped.
    for (; FRun > 0; --FRun) {
      FOut.Put(kRleMarker);
      FOut.Put(0);
    }
    return;
  }
  while (FRun > 0) {
    // A run of 300 gives V, marker, 255, then V, marker, 45.
    const uint64_t n = FRun < 255 ? FRun : 255;
    FOut.Put(FByte);
    if (n == 2) {
      FOut.Put(FByte);
    } else if (n >= 3) {
      FOut.Put(kRleMarker);
      FOut.Put(static_cast<uint8_t>(n));
    }
    FRun -= n;
  }
}

void TRleEncoder::Write(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = data[i];
    if (FRun > 0 && b == FByte) {
      ++FRun;
      continue;
    }
    EmitRun();
    FByte = b;
    FRun = 1;
  }
}

void TRleEncoder::Finish() {
  EmitRun();
  FOut.Flush();
}

}  // namespace kvr
