// Base64 (RFC 4648 alphabet, '=' as the fill character), as the copier is carried inside
// the wizard: text in lines, characters outside the alphabet ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/Streams.h"

namespace kvr {

// Decodes one group of four alphabet or fill characters into `out`; returns the number of
// bytes it gives: 3, 2 when it ends in one '=', 1 when it ends in "==", 0 for a group
// that is not valid (fill characters first, or a character outside the alphabet).
int DecodeBase64Group(const char group[4], uint8_t out[3]);

// Decodes the text from the source's position to its end into `output`, reading it in
// portions of up to 76 alphabet characters and skipping every other character (line
// breaks). Decoding ends at the group that holds a fill character; characters that do not
// make up a whole group at the end are dropped.
void DecodeBase64Stream(TStream& input, TStream& output);

// Encodes bytes as Base64 text in lines of `lineLength` characters (0: one line) separated
// by CR LF, the form in which the copier is embedded.
std::string EncodeBase64(std::string_view bytes, size_t lineLength = 76);

}  // namespace kvr
