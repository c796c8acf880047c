// The run-length method of the compressed stream.
#pragma once

#include "packages/CompressIO.h"

namespace kvr {

// The marker byte: M 0 is a marker byte itself, M N (N > 0) repeats the previous byte N - 1
// more times. The method ends with the input; it has no size of its own.
constexpr uint8_t kRleMarker = 0x94;

void ExpandRle(TCodecSource& source, TCodecSink& sink);

}  // namespace kvr
