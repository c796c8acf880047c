#include "packages/RleDecoder.h"

namespace kvr {

void ExpandRle(TCodecSource& source, TCodecSink& sink) {
  uint8_t previous = 0;
  for (;;) {
    const uint8_t b = source.ReadByte();
    if (source.Eof()) return;
    if (b != kRleMarker) {
      sink.Put(b);
    } else {
      // A marker cut off at the very end reads its count as 0 and so stands for itself.
      const uint8_t count = source.ReadByte();
      if (count == 0) {
        sink.Put(kRleMarker);
      } else {
        for (unsigned i = 1; i < count; ++i) sink.Put(previous);
      }
    }
    // After a marker sequence the previous byte is the marker, so a run never follows a run.
    previous = b;
  }
}

}  // namespace kvr
