// Test-server encoders for RRE, CoRRE and Hextile: bodies built from the model's pixels
// in the client's format, the way a server would choose them (a background colour and
// solid blocks; per tile raw pixels, one colour, two colours or coloured blocks,
// whichever is shortest, with the colour registers carried from tile to tile).
//
// Threads: stateless.
#pragma once

#include <string>

#include "tests/support/RfbEncoders.h"

namespace qvtest {

std::string EncodeRre(const EncodeContext& context, const UpdateRect& rect);
// Needs w and h of at most 255 (a server splits larger areas into several rectangles).
std::string EncodeCoRre(const EncodeContext& context, const UpdateRect& rect);
std::string EncodeHextile(const EncodeContext& context, const UpdateRect& rect);

}  // namespace qvtest
