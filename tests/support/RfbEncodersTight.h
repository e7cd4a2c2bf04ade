// The test server's Tight encoder (encoding 7). A rectangle's params choose what is sent:
//   "type"    -1 (default) picks itself: fill for one colour, palette for 2 to 256, copy
//             otherwise; 8 fill; 9 JPEG; 0 copy without a filter byte; 4 + filter id for
//             copy (4), palette (5) and gradient (6) with the filter byte.
//   "stream"  zlib stream 0 to 3 (default: 0 copy, 1 palette, 2 gradient).
//   "reset"   reset bits for the control byte (the encoder resets its own streams too).
//   "quality" JPEG quality (default 95).
//   "dropRows" rows left out at the end of the compressed data (a short stream).
// Streams persist per connection in EncoderState::streams[kTight].
//
// Threads: called on the server session's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RfbEncoders.h"

namespace qvtest {

std::string EncodeTight(const EncodeContext& context, const UpdateRect& rect);

// Tight's compact length (1 to 3 bytes).
std::string TightCompactLength(std::uint32_t length);

// A JPEG of w x h 0x00RRGGBB pixels at the quality given.
std::string TightJpeg(const std::vector<std::uint32_t>& rgb, int w, int h, int quality);

}  // namespace qvtest
