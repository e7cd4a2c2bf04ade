// RRE (encoding 2) and CoRRE (encoding 4): a background colour for the whole rectangle,
// then solid sub-rectangles drawn in wire order (a later one wins where they overlap).
// The two differ only in the sub-rectangle record: u16 x, y, w, h for RRE, u8 for CoRRE.
//
// Threads: called on the session's reader thread; the target's lock is taken only
// around drawing, never while reading.
#pragma once

#include <memory>

#include "encodings/Decoder.h"

namespace encodings {

// Reads the count, the background pixel and every record. A count larger than the
// rectangle's pixel count cannot come from an honest encoder and would make us read
// (and buffer) an unbounded amount, so it throws DecodeError before anything is read
// beyond the header or allocated. Records are read in bounded pieces.
//
// Sub-rectangles are placed at rect.x + x, rect.y + y (each sum taken as 16-bit
// unsigned) and drawn only where they lie inside both the rectangle and the target:
// the caller hides its cursor over the rectangle and repaints that area alone, so
// drawing outside it would leave the window showing stale pixels.
DecodeOutcome DecodeRre(ByteReader& in, DrawTarget& target, const RectHeader& rect);
DecodeOutcome DecodeCoRre(ByteReader& in, DrawTarget& target, const RectHeader& rect);

// The session's decoder objects, with clipping logged.
std::unique_ptr<Decoder> MakeRreDecoder();
std::unique_ptr<Decoder> MakeCoRreDecoder();

}  // namespace encodings
