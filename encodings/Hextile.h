// Hextile (encoding 5): the rectangle in 16 x 16 tiles (smaller at the right and bottom
// edges), left to right and top to bottom, each either raw pixels or a background with
// small solid sub-rectangles on it. The tile body is also the inner format of ZlibHex,
// which is why the single-tile decoder is public.
//
// Threads: called on the session's reader thread. Each tile is read whole into a fixed
// buffer first and then drawn under the target's lock, so the lock is never held while
// waiting for the network and nothing is allocated per tile.
#pragma once

#include <cstdint>
#include <memory>

#include "encodings/Decoder.h"

namespace encodings {

// Subencoding bits of a tile.
namespace hextile {
constexpr std::uint8_t kRaw = 1;
constexpr std::uint8_t kBackgroundSpecified = 2;
constexpr std::uint8_t kForegroundSpecified = 4;
constexpr std::uint8_t kAnySubrects = 8;
constexpr std::uint8_t kSubrectsColoured = 16;
}  // namespace hextile

// The colour registers carried from tile to tile. Hextile starts every rectangle with
// fresh (black) registers; a raw tile leaves them as they were, and a coloured
// sub-rectangle loads its colour into `foreground`.
struct HextileColours {
    Colour background = 0;
    Colour foreground = 0;
};

// One tile whose subencoding byte has been read: reads the rest of its body from `in`
// and draws it at (tileX, tileY), tileW x tileH (1..16 each). Bits beyond 16 are
// ignored. Sub-rectangles are drawn only inside the tile (an honest encoder never
// reaches beyond it, and every pixel outside is drawn again by a later tile or lies
// outside the rectangle) and the target. Needs 1 to 4 bytes per pixel.
void DecodeHextileTile(ByteReader& in, DrawTarget& target, std::uint8_t subencoding, int tileX,
                       int tileY, int tileW, int tileH, HextileColours& colours);

// The whole rectangle. Depths other than 1 to 4 bytes per pixel cannot be followed and
// throw DecodeError before anything is read.
DecodeOutcome DecodeHextile(ByteReader& in, DrawTarget& target, const RectHeader& rect);

// The session's decoder object: Hextile, with clipping logged.
std::unique_ptr<Decoder> MakeHextileDecoder();

}  // namespace encodings
