// Folding painted pixels that wait to be shown: a later paint replaces what it covers of
// an earlier one, so a presenter behind the painter holds one client area's worth at most.
#include <utility>

#include "platform/Presenter.h"
#include "platform/Region.h"

namespace platform {

namespace {

// The part r of piece (r inside piece.rect), its pixels copied out.
PaintedPixels::Piece Cut(const PaintedPixels::Piece& piece, const Rect& r) {
    PaintedPixels::Piece part;
    part.rect = r;
    part.pixels.reserve(static_cast<std::size_t>(r.Width()) * r.Height());
    const std::size_t stride = static_cast<std::size_t>(piece.rect.Width());
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* row = piece.pixels.data() +
                          static_cast<std::size_t>(y - piece.rect.top) * stride +
                          (r.left - piece.rect.left);
        part.pixels.insert(part.pixels.end(), row, row + r.Width());
    }
    return part;
}

bool Whole(const PaintedPixels::Piece& piece) {
    return !piece.rect.Empty() &&
           piece.pixels.size() ==
               static_cast<std::size_t>(piece.rect.Width()) * piece.rect.Height();
}

}  // namespace

void MergePaintedPixels(PaintedPixels& pending, PaintedPixels newer) {
    pending.clientWidth = newer.clientWidth;
    pending.clientHeight = newer.clientHeight;
    for (PaintedPixels::Piece& piece : newer.pieces) {
        if (!Whole(piece)) {
            continue;  // not the pixels it claims to carry: nothing a presenter would show
        }
        const Rect n = piece.rect;
        std::vector<PaintedPixels::Piece> kept;
        kept.reserve(pending.pieces.size() + 4);
        for (PaintedPixels::Piece& old : pending.pieces) {
            if (!Whole(old)) {
                continue;
            }
            const Rect o = old.rect;
            const Rect overlap = Intersect(o, n);
            if (overlap.Empty()) {
                kept.push_back(std::move(old));
                continue;
            }
            // What the newer piece leaves of the older: the bands above and below it, and
            // beside it within its rows.
            const Rect parts[] = {
                {o.left, o.top, o.right, overlap.top},
                {o.left, overlap.bottom, o.right, o.bottom},
                {o.left, overlap.top, overlap.left, overlap.bottom},
                {overlap.right, overlap.top, o.right, overlap.bottom},
            };
            for (const Rect& part : parts) {
                if (!part.Empty()) {
                    kept.push_back(Cut(old, part));
                }
            }
        }
        kept.push_back(std::move(piece));
        pending.pieces.swap(kept);
    }
}

}  // namespace platform
