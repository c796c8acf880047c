// The run-length method: runs of 3 to 255 equal bytes V become V, marker, count; a marker
// byte of the content is written as marker, 0 and never run-coded; a run of two stays two
// bytes; a longer run is cut after 255 bytes and the rest starts anew.
#pragma once

#include "packer/StreamEncoder.h"

namespace kvr {

class TRleEncoder : public TStreamEncoder {
 public:
  explicit TRleEncoder(TEncodedOutput& out) : FOut(out) {}
  void Write(const uint8_t* data, size_t count) override;
  void Finish() override;

 private:
  void EmitRun();

  TEncodedOutput& FOut;
  uint8_t FByte = 0;
  uint64_t FRun = 0;  // bytes of the run of FByte not yet written
};

}  // namespace kvr
