// CopyRect (encoding 1): a 4-byte source position; the block is copied inside the
// target from there.
#pragma once

#include <memory>

#include "encodings/Decoder.h"

namespace encodings {

struct CopyRectSource {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// The rectangle's data: the source position.
CopyRectSource ReadCopyRectSource(ByteReader& in);

// Prepares the source through the target (DrawTarget::PrepareSource), then copies the
// part of the block whose source and destination both lie inside the target
// (outcome.clipped when that is not the whole block); the rest is left as it is.
// Overlapping blocks give the result of a copy through a temporary block.
DecodeOutcome DrawCopyRect(DrawTarget& target, const RectHeader& rect, CopyRectSource source);

// Both steps, for callers without a cursor to hide.
DecodeOutcome DecodeCopyRect(ByteReader& in, DrawTarget& target, const RectHeader& rect);

// The session's decoder object: CopyRect, with the source prepared through the target and clipping
// logged.
std::unique_ptr<Decoder> MakeCopyRectDecoder();

}  // namespace encodings
