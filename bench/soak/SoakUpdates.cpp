/*
 * Builds each frame of the soak stream: SoakFrame draws into the shared framebuffer model and
 * returns the update rectangles that describe what it drew. A resize frame returns a single
 * NewSize rectangle and nothing else. Any other frame may begin with a whole-screen rectangle and
 * cursor rectangles, then lays out ten cells in a five-by-two grid, and CellRect fills each cell
 * with content suited to one encoding. Every colour, size and position comes from Colour, a hash
 * of the frame number and a slot index, so those choices depend only on the frame number.
 * SoakCutText sizes its clipboard text with the same hash.
 */
#include "bench/soak/SoakUpdates.h"

#include <algorithm>
#include <array>

namespace soak {
namespace {

using qvtest::RfbCursorShape;
using qvtest::RfbFramebufferModel;
using qvtest::UpdateRect;
namespace enc = qvtest::rfbenc;

// A colour that changes with every (a, b) but stays the same for the same pair.
std::uint32_t Colour(long a, long b) {
    // Each input is multiplied by its own odd constant and the two are XORed, then shift-XOR and
    // multiply steps mix the bits. Masking to 24 bits gives a colour, and callers also use the
    // result as a non-negative pseudo-random number.
    std::uint32_t h =
        static_cast<std::uint32_t>(a) * 2654435761u ^ static_cast<std::uint32_t>(b) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h & 0xFFFFFF;
}

// A rectangle in framebuffer pixels, with x, y at its top-left corner.
struct Cell {
    int x, y, w, h;
};

// The order matters: SoakFrame casts the cell index 0..9 straight to Variant. That makes kRaw cell
// 0, the CopyRect source, and places the cells in this order, row by row.
enum class Variant {
    kRaw,
    kCopyRect,
    kRre,
    kCoRre,
    kHextile,
    kZlib,
    kZlibHex,
    kTight,
    kTightGradient,
    kTightJpeg,
};
// This must equal both the number of enumerators and kColumns * kRows, because variant i goes to
// column i % kColumns and row i / kColumns.
constexpr int kVariants = 10;
constexpr int kColumns = 5;
constexpr int kRows = 2;

// Solid blocks over a background: what RRE-family encoders are for.
void Blocks(RfbFramebufferModel& m, const Cell& c, long n, int count) {
    // Width, height, x, y and colour come from the hash slot bases 10, 50, 90, 130 and 170. For
    // the counts used here (at most 31) these ranges never overlap, so the five values are drawn
    // independently.
    m.FillRect(c.x, c.y, c.w, c.h, Colour(n, 1));
    for (int i = 0; i < count; ++i) {
        const int bw = 1 + static_cast<int>(Colour(n, 10 + i) % 24);
        const int bh = 1 + static_cast<int>(Colour(n, 50 + i) % 24);
        // The modulo divides by the cell size, so a cell must be at least 1 x 1; SoakFrame clamps
        // its cells to that.
        const int bx = static_cast<int>(Colour(n, 90 + i) % static_cast<std::uint32_t>(c.w));
        const int by = static_cast<int>(Colour(n, 130 + i) % static_cast<std::uint32_t>(c.h));
        // min clips each block to the cell: bx = 100 in a 110-wide cell with bw = 20 gives a width
        // of 10. Because of i % 4, the blocks use only four colours.
        m.FillRect(c.x + bx, c.y + by, std::min(bw, c.w - bx), std::min(bh, c.h - by),
                   Colour(n, 170 + i % 4));
    }
}

// Lines of text over a plain background: two colours in most tiles.
void Text(RfbFramebufferModel& m, const Cell& c, long n) {
    m.FillRect(c.x, c.y, c.w, c.h, Colour(n, 2));
    for (int line = 0; line * 10 + 8 <= c.h; ++line) {
        m.DrawText(c.x + 2, c.y + line * 10 + 1, "frame " + std::to_string(n + line), Colour(n, 3));
    }
}

// A "quality" parameter is added only when quality is non-negative; "type" is always set.
UpdateRect Tight(const Cell& c, int type, int quality = -1) {
    UpdateRect r = UpdateRect::Encoded(
        enc::kTight, static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
        static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.h));
    r.params["type"] = type;
    if (quality >= 0) {
        r.params["quality"] = quality;
    }
    return r;
}

// The casts to 16 bits match the width of RFB rectangle fields.
UpdateRect Encoded(std::int32_t encoding, const Cell& c) {
    return UpdateRect::Encoded(encoding, static_cast<std::uint16_t>(c.x),
                               static_cast<std::uint16_t>(c.y), static_cast<std::uint16_t>(c.w),
                               static_cast<std::uint16_t>(c.h));
}

// One rectangle of variant v over cell c (the Raw cell is `first`, the CopyRect's source).
UpdateRect CellRect(RfbFramebufferModel& m, Variant v, const Cell& c, const Cell& first, long n) {
    // Each case first draws into the model, then returns the rectangle covering that area.
    // CopyRect draws nothing: it tells the viewer to copy from first, which cell 0 filled with
    // noise earlier in this same frame.
    switch (v) {
        case Variant::kRaw:
            m.Noise(c.x, c.y, c.w, c.h, static_cast<std::uint32_t>(n));
            return Encoded(enc::kRaw, c);
        case Variant::kCopyRect: {
            // All cells in one frame share a size, so the min only guards against the copy reading
            // past the Raw cell.
            const int w = std::min(c.w, first.w), h = std::min(c.h, first.h);
            return UpdateRect::CopyRect(
                static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                static_cast<std::uint16_t>(first.x), static_cast<std::uint16_t>(first.y));
        }
        case Variant::kRre:
            // Between 8 and 31 blocks, cycling with n.
            Blocks(m, c, n, 8 + static_cast<int>(n % 24));
            return Encoded(enc::kRRE, c);
        case Variant::kCoRre: {
            // CoRRE sub-rectangle coordinates are one byte each, so the encoded area is capped at
            // 255 x 255. The blocks are drawn only inside that area, and n + 7 makes them differ
            // from the RRE cell's blocks.
            const Cell small{c.x, c.y, std::min(c.w, 255), std::min(c.h, 255)};
            Blocks(m, small, n + 7, 8 + static_cast<int>(n % 24));
            return Encoded(enc::kCoRRE, small);
        }
        case Variant::kHextile:
            Text(m, c, n);
            // Over the text, a gradient band covers the third quarter of the height, and noise
            // fills a quarter-width strip of the bottom quarter. One rectangle therefore mixes
            // several kinds of tile.
            m.HorizontalGradient(c.x, c.y + c.h / 2, c.w, c.h / 4, Colour(n, 4), Colour(n, 5));
            m.Noise(c.x + c.w / 2, c.y + c.h * 3 / 4, c.w / 4, c.h / 4,
                    static_cast<std::uint32_t>(n));
            return Encoded(enc::kHextile, c);
        case Variant::kZlib:
            m.HorizontalGradient(c.x, c.y, c.w, c.h, Colour(n, 6), Colour(n, 7));
            m.DrawText(c.x + 4, c.y + 4, std::to_string(n), Colour(n, 8), 2);
            return Encoded(enc::kZlib, c);
        case Variant::kZlibHex:
            Text(m, c, n + 3);
            // Text covers the whole cell, then six blocks repaint the lower half on a fresh
            // background.
            Blocks(m, Cell{c.x, c.y + c.h / 2, c.w, c.h / 2}, n, 6);
            return Encoded(enc::kZlibHex, c);
        case Variant::kTight:
            // Tight picks fill, palette or copy from what it finds: give it each in turn.
            switch (n % 4) {
                case 0:
                    m.FillRect(c.x, c.y, c.w, c.h, Colour(n, 9));
                    break;
                case 1:
                    Text(m, c, n);
                    break;
                case 2:
                    Blocks(m, c, n, 20);
                    break;
                default:
                    // The seed n * 3 keeps this noise different from the Raw cell's noise, which
                    // uses seed n.
                    m.Noise(c.x, c.y, c.w, c.h, static_cast<std::uint32_t>(n) * 3);
                    break;
            }
            return Tight(c, -1);
        case Variant::kTightGradient:
            m.HorizontalGradient(c.x, c.y, c.w, c.h, Colour(n, 11), Colour(n, 12));
            return Tight(c, 6);
        case Variant::kTightJpeg:
            m.HorizontalGradient(c.x, c.y, c.w, c.h, Colour(n, 13), Colour(n, 14));
            m.Noise(c.x + c.w / 4, c.y + c.h / 4, c.w / 2, c.h / 2, static_cast<std::uint32_t>(n));
            // Quality steps through 20, 30, ..., 90 with n % 8; frame 13 gives 20 + 5 * 10 = 70.
            return Tight(c, 9, 20 + static_cast<int>(n % 8) * 10);
    }
    // This Raw fallback covers a value outside the enumerators, so the function returns on every
    // path.
    return Encoded(enc::kRaw, c);
}

// The whole screen in one of the encodings that take any size.
UpdateRect FullScreen(RfbFramebufferModel& m, long n) {
    const Cell all{0, 0, m.Width(), m.Height()};
    m.HorizontalGradient(0, 0, all.w, all.h, Colour(n, 20), Colour(n, 21));
    Text(m, Cell{0, 0, all.w, all.h / 3}, n);
    m.Noise(all.w / 2, all.h / 2, all.w / 2, all.h / 2, static_cast<std::uint32_t>(n));
    // The encoding advances every 50 frames, whatever fullScreenEvery is. With the default of 50,
    // frame 150 gives (150 / 50) % 7 = 3, which is Tight.
    switch ((n / 50) % 7) {
        case 0:
            return Encoded(enc::kRaw, all);
        case 1:
            return Encoded(enc::kHextile, all);
        case 2:
            return Encoded(enc::kZlib, all);
        case 3:
            return Tight(all, -1);
        case 4:
            return Tight(all, 9, 60);
        case 5:
            return Encoded(enc::kZlibHex, all);
        default:
            return Encoded(enc::kRRE, all);
    }
}

std::vector<UpdateRect> CursorRects(const RfbFramebufferModel& m, long n) {
    // k changes every 30 frames. An even k sends a solid rich cursor from 1 to 64 pixels square
    // with its hotspot at the centre; an odd k sends the arrow as an X cursor. For k = 4: size 5,
    // hotspot 2, 2.
    const long k = n / 30;
    std::vector<UpdateRect> rects;
    if (k % 2 == 0) {
        const auto size = static_cast<std::uint16_t>(1 + k % 64);
        rects.push_back(UpdateRect::RichCursor(
            RfbCursorShape::Solid(size, size, Colour(k, 30), static_cast<std::uint16_t>(size / 2),
                                  static_cast<std::uint16_t>(size / 2))));
    } else {
        rects.push_back(UpdateRect::XCursor(RfbCursorShape::Arrow()));
    }
    // Taking the position modulo the model's current size keeps the pointer inside the desktop,
    // including after a resize.
    rects.push_back(UpdateRect::PointerPos(static_cast<std::uint16_t>(Colour(k, 31) % m.Width()),
                                           static_cast<std::uint16_t>(Colour(k, 32) % m.Height())));
    return rects;
}

}  // namespace

std::vector<UpdateRect> SoakFrame(RfbFramebufferModel& model, long n, const SoakRhythm& rhythm,
                                  int baseWidth, int baseHeight) {
    // n > 0 keeps frame 0 from being a resize. The size toggles between the base size and base +
    // 160 x 120. With resizeEvery 3000 and a 1024 x 768 base, frame 3000 asks for 1184 x 888 and
    // frame 6000 for 1024 x 768 again. Only the model's size is read here; nothing is drawn.
    if (rhythm.resizeEvery > 0 && n > 0 && n % rhythm.resizeEvery == 0) {
        const bool base = model.Width() == baseWidth && model.Height() == baseHeight;
        return {
            UpdateRect::NewSize(static_cast<std::uint16_t>(base ? baseWidth + 160 : baseWidth),
                                static_cast<std::uint16_t>(base ? baseHeight + 120 : baseHeight))};
    }
    std::vector<UpdateRect> rects;
    // Frame 0 passes every modulo test here, so the first frame carries the whole-screen rectangle
    // and the cursor rectangles whenever those rhythms are on.
    if (rhythm.fullScreenEvery > 0 && n % rhythm.fullScreenEvery == 0) {
        rects.push_back(FullScreen(model, n));
    }
    if (rhythm.cursorEvery > 0 && n % rhythm.cursorEvery == 0) {
        const std::vector<UpdateRect> cursor = CursorRects(model, n);
        rects.insert(rects.end(), cursor.begin(), cursor.end());
    }
    // A 1024 x 768 model gives 204 x 384 cells.
    const int cw = model.Width() / kColumns, ch = model.Height() / kRows;
    // Sizes wander from frame to frame (odd ones too) inside each cell.
    const int shrinkW = 1 + static_cast<int>(n * 7 % 29),
              shrinkH = 1 + static_cast<int>(n * 5 % 23);
    Cell first{};
    for (int i = 0; i < kVariants; ++i) {
        // The offset is at most 2 and the width at most cw - 4, so a cell ends before the next
        // column starts. Likewise the offset is at most 1 and the height at most ch - 3, so it
        // ends before the next row.
        const Cell c{(i % kColumns) * cw + static_cast<int>(n % 3),
                     (i / kColumns) * ch + static_cast<int>(n % 2), std::max(1, cw - shrinkW - 3),
                     std::max(1, ch - shrinkH - 2)};
        // first is set from cell 0 before i = 1, the CopyRect cell, reads it.
        if (i == 0) {
            first = c;
        }
        rects.push_back(CellRect(model, static_cast<Variant>(i), c, first, n));
    }
    return rects;
}

std::string SoakCutText(long n) {
    // Mostly a few hundred bytes to a few KB; every 50th about 256 KB.
    const std::size_t lines =
        n % 50 == 49 ? 4096 : 2 + static_cast<std::size_t>(Colour(n, 40) % 64);
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "soak clipboard " + std::to_string(n) + " line " + std::to_string(i) +
                " \xe9t\xe9 .............................................\n";
    }
    return text;
}

}  // namespace soak
