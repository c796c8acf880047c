// Compressed streams as whole units: the 21-byte header (method, expanded size, additive
// checksum, no lock) followed by the method's data. Content is read through a fixed
// buffer, so a stream of any length takes the same memory; the header is written first
// with blank fields and filled in once the content has been read.
#pragma once

#include <cstdint>

#include "packages/Compress.h"
#include "util/Streams.h"

namespace kvr {

struct TPackResult {
  bool Compressed = false;  // a compressed stream was written (else the content itself)
  TCodecMethod Method = TCodecMethod::cmNone;  // the stream's method when Compressed
  int64_t ContentSize = 0;                     // bytes of content read
  int64_t StoredSize = 0;                      // bytes written to the destination
  uint32_t Checksum = 0;                       // additive checksum of the content
};

// Writes `source` from its position to its end into `dest` at dest's position as a
// compressed stream of `method` ("NON" gives a header and the content). `dest` must be
// able to seek back to the header. An empty content gives no bytes at all (Compressed
// false): a header alone would expand to the header itself. Content past the format's
// 2 GiB raises EWriteError; "CUS" raises EUnrecognizedCompressionMethod, having no encoder.
TPackResult CompressStream(TStream& source, TStream& dest, TCodecMethod method);

// As CompressStream, but when the stream would not be smaller than the content, `dest` is
// cut back and gets the content itself instead (source and dest must both be able to seek
// back). "NON" stores the content without a header at once.
TPackResult PackStream(TStream& source, TStream& dest, TCodecMethod method);

}  // namespace kvr
