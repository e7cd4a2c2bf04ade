// ZlibHex (encoding 8): the 16 x 16 tile grid of Hextile, in which a tile may instead
// come compressed, as raw pixels (bit 32, the raw-tile stream) or as a Hextile tile body
// (bit 64, the tile-body stream). Bit 1 (raw, uncompressed) is tested first, then 32,
// then 64; a tile with none of them is a plain Hextile tile body.
//
// The background and foreground registers belong to the process, not to a rectangle
// or a session: a tile that specifies neither draws with what an earlier tile of any
// ZlibHex rectangle left, black at start-up. They hold converted colours.
//
// A tile whose inflation fails is skipped (its pixels stay as they were) and decoding
// goes on with the next one. A compressed tile that inflates to less than its pixels
// or its body promises is drawn only as far as the inflated bytes go; one that inflates
// to more has all its data inflated all the same (the surplus dropped), so the stream
// stays in step with the server's. Sub-rectangles are clipped to their tile.
//
// Threads: the session's reader thread. The registers are shared by every session of
// the process and are not meant for two sessions decoding ZlibHex at once; they are
// loaded when a rectangle starts and stored when it ends, so such sessions never race
// on memory, they only see each other's colours.
#pragma once

#include <memory>

#include "encodings/Decoder.h"
#include "encodings/ZlibStreams.h"

namespace encodings {

struct ZlibHexOutcome : DecodeOutcome {
    int failedTiles = 0;  // inflation failed: the tile was skipped
    bool initFailed = false;
    int code = 0;      // zlib's code of the first failure
    int cutTiles = 0;  // inflated to fewer bytes than the tile needed: drawn as far as they go
};

// Draws at 8, 16, 24 and 32 bits per pixel. At any other depth the tiles cannot be
// followed, so DecodeError is thrown before anything is read.
ZlibHexOutcome DecodeZlibHex(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                             ZlibStreams& streams);

struct ZlibHexRegisters {
    Colour background = 0;
    Colour foreground = 0;
};
ZlibHexRegisters CurrentZlibHexRegisters();
// For tests that need a known start.
void SetZlibHexRegisters(ZlibHexRegisters registers);

// The session's decoder object: ZlibHex with its own streams and buffers; skipped and cut tiles
// logged.
std::unique_ptr<Decoder> MakeZlibHexDecoder();

}  // namespace encodings
