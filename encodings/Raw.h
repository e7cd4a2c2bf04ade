// Raw (encoding 0): w x h pixels in the target's format, row by row.
#pragma once

#include <memory>

#include "encodings/Decoder.h"

namespace encodings {

// Reads the whole rectangle's data (in pieces of bounded size) and draws its part
// inside the target. 8, 16 and 32 bits per pixel are drawn; so is 24 (three bytes per
// pixel, least significant first), which only a server's own format can give. Any
// other depth is read past and not drawn (outcome.unsupportedDepth).
DecodeOutcome DecodeRaw(ByteReader& in, DrawTarget& target, const RectHeader& rect);

// The session's decoder object: Raw rectangles, their unsupported depths and clipping logged.
std::unique_ptr<Decoder> MakeRawDecoder();

}  // namespace encodings
