/*
 * Decodes Hextile tiles by reading each tile's body whole into a stack buffer, then drawing it
 * inside a DrawScope. A tile is drawn either as raw pixels converted row by row, or as a
 * background fill with sub-rectangles on top. Sub-rectangles are written straight through row
 * pointers when the whole tile is visible and the target offers rows; otherwise they go through
 * SolidFill's clipping fill. The background and foreground registers pass through every tile of a
 * rectangle in one HextileColours, so tiles must be decoded in stream order. DecodeHextile runs
 * that order, and HextileDecoder wraps it with the clipping log line.
 */
#include "encodings/Hextile.h"

#include "encodings/SolidFill.h"

#include <algorithm>
#include <string>

namespace encodings {
namespace {

constexpr int kTile = 16;

// `area` is the visible part of the tile and `data` holds the tile's raw pixels, tileW per row.
// Each row's source starts at area.left's offset within the tile, so clipped columns are skipped
// but still counted in the row length.
void DrawRawTile(DrawTarget& target, const SolidFill& fill, const PixelConverter& pixels,
                 const platform::Rect& area, const std::uint8_t* data, int tileX, int tileY,
                 int tileW, int bpp) {
    const std::size_t rowBytes = static_cast<std::size_t>(tileW) * bpp;
    const Colour* const table = pixels.Table();
    for (int y = area.top; y < area.bottom; ++y) {
        const std::uint8_t* p =
            data + rowBytes * (y - tileY) + static_cast<std::size_t>(area.left - tileX) * bpp;
        Colour* row = fill.Row(y);
        // Without a row pointer, pixels go one at a time through SetPixel, with the same result as
        // the row path.
        if (row == nullptr) {
            for (int x = area.left; x < area.right; ++x, p += bpp) {
                target.SetPixel(x, y, ReadColour(pixels, p, bpp));
            }
            continue;
        }
        Colour* out = row + area.left;
        Colour* end = row + area.right;
        // The surface layout means 32-bit pixels whose bytes already sit in Colour's order, so the
        // first three bytes are packed directly and the fourth is skipped.
        if (pixels.IsSurfaceLayout()) {
            for (; out != end; ++out, p += 4) {
                *out =
                    std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            }
        } else if (table != nullptr && bpp == 1) {
            // 8- and 16-bit pixels index the converter's full table by pixel value, and the 16-bit
            // value is assembled low byte first.
            for (; out != end; ++out, ++p) {
                *out = table[*p];
            }
        } else if (table != nullptr && bpp == 2) {
            for (; out != end; ++out, p += 2) {
                *out = table[std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8)];
            }
        } else {
            // Any other depth decodes each pixel through ReadColour.
            for (; out != end; ++out, p += bpp) {
                *out = ReadColour(pixels, p, bpp);
            }
        }
    }
}

// The tile's records once read: `count` of `recordBytes` each, colour first when
// `coloured`, then the x/y and w/h bytes.
struct SubrectRecords {
    const std::uint8_t* data;
    std::size_t count;
    std::size_t recordBytes;
    bool coloured;
};

// Reads the registers the subencoding names into `colours`, then the sub-rectangle
// records into `data` (the count and pixels are used before the records overwrite them).
SubrectRecords ReadTileHead(ByteReader& in, const PixelConverter& pixels, int bpp,
                            std::uint8_t subencoding, std::uint8_t* data, HextileColours& colours) {
    // The head is at most two pixels and a count byte, so it is read in one call before any
    // record.
    std::size_t headBytes = 0;
    if (subencoding & hextile::kBackgroundSpecified) {
        headBytes += bpp;
    }
    if (subencoding & hextile::kForegroundSpecified) {
        headBytes += bpp;
    }
    if (subencoding & hextile::kAnySubrects) {
        headBytes += 1;
    }
    in.ReadExact(data, headBytes);
    const std::uint8_t* p = data;
    if (subencoding & hextile::kBackgroundSpecified) {
        colours.background = ReadColour(pixels, p, bpp);
        p += bpp;
    }
    if (subencoding & hextile::kForegroundSpecified) {
        colours.foreground = ReadColour(pixels, p, bpp);
        p += bpp;
    }
    std::size_t count = 0;
    std::size_t recordBytes = 2;
    const bool coloured = (subencoding & hextile::kSubrectsColoured) != 0;
    if (subencoding & hextile::kAnySubrects) {
        // The count byte is taken before the next read overwrites the buffer with the records; a
        // count of 0 reads no records and leaves only the background.
        count = *p;
        if (coloured) {
            recordBytes += bpp;
        }
        in.ReadExact(data, count * recordBytes);
    }
    return SubrectRecords{data, count, recordBytes, coloured};
}

// The whole tile is visible (the usual case): records are clipped to the tile in its
// own coordinates and written through the row pointer from `base` (the tile's corner).
inline void DrawSubrectsInTile(const SubrectRecords& records, const PixelConverter& pixels, int bpp,
                               Colour* base, std::ptrdiff_t stride, int tileW, int tileH,
                               HextileColours& colours) {
    const std::size_t recordBytes = records.recordBytes;
    const bool coloured = records.coloured;
    const std::size_t count = records.count;
    const std::uint8_t* r = records.data;
    const ColourReader readColour(pixels, bpp);
    for (std::size_t i = 0; i < count; ++i, r += recordBytes) {
        if (coloured) {
            colours.foreground = readColour(r);
        }
        // Position and size are the last two bytes of a record, after the colour when records are
        // coloured; the high nibble is x or width - 1, the low nibble y or height - 1.
        const unsigned xy = r[recordBytes - 2];
        const unsigned wh = r[recordBytes - 1];
        const int x = static_cast<int>(xy >> 4);
        const int y = static_cast<int>(xy & 15);
        // For example, xy 0xE3 and wh 0x52 give x 14, y 3 and a 6 x 3 block, narrowed to 2 x 3 in
        // a 16-wide tile. A start past a narrower edge tile's width or height draws nothing.
        if (x >= tileW || y >= tileH) {
            continue;
        }
        const int w = std::min(static_cast<int>(wh >> 4) + 1, tileW - x);
        const int h = std::min(static_cast<int>(wh & 15) + 1, tileH - y);
        Colour* out = base + y * stride + x;
        const Colour colour = colours.foreground;
        // Single-column blocks are written one pixel per row instead of through FillRun.
        if (w == 1) {
            for (int row = 0; row < h; ++row, out += stride) {
                *out = colour;
            }
        } else {
            for (int row = 0; row < h; ++row, out += stride) {
                FillRun(out, static_cast<std::size_t>(w), colour);
            }
        }
    }
}

// A tile cut by the target's edge, or a target without rows: each record through the
// clipping fill.
inline void DrawSubrectsClipped(const SubrectRecords& records, const PixelConverter& pixels,
                                int bpp, SolidFill& fill, int tileX, int tileY,
                                HextileColours& colours) {
    const std::size_t recordBytes = records.recordBytes;
    const bool coloured = records.coloured;
    const std::size_t count = records.count;
    const std::uint8_t* r = records.data;
    for (std::size_t i = 0; i < count; ++i, r += recordBytes) {
        if (coloured) {
            colours.foreground = ReadColour(pixels, r, bpp);
        }
        const std::uint8_t xy = r[recordBytes - 2];
        const std::uint8_t wh = r[recordBytes - 1];
        // The fill was built over the tile's visible area, which clips each block reaching past
        // the tile or the target.
        fill.Fill(tileX + (xy >> 4), tileY + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1,
                  colours.foreground);
    }
}

}  // namespace

void DecodeHextileTile(ByteReader& in, DrawTarget& target, std::uint8_t subencoding, int tileX,
                       int tileY, int tileW, int tileH, HextileColours& colours) {
    const PixelConverter& pixels = target.Pixels();
    // bpp is 1 to 4, so the buffer below holds max(16 * 16 * 4 = 1024, 255 * 6 = 1530) = 1530
    // bytes.
    const int bpp = pixels.BytesPerPixel();
    // The larger of a raw tile and 255 coloured records (the two pixels and the count
    // are read and used before the records overwrite them).
    std::uint8_t data[std::max(kTile * kTile * 4, 255 * (4 + 2))];
    const platform::Rect area =
        ClipToArea(tileX, tileY, tileW, tileH, target.Width(), target.Height());

    if (subencoding & hextile::kRaw) {
        // A raw tile's pixels are read even when none of it is visible, keeping the stream in
        // step.
        const std::size_t bytes = static_cast<std::size_t>(tileW) * tileH * bpp;
        in.ReadExact(data, bytes);
        if (!area.Empty()) {
            DrawScope scope(target);
            const SolidFill fill(target, area);
            DrawRawTile(target, fill, pixels, area, data, tileX, tileY, tileW, bpp);
        }
        return;
    }

    const SubrectRecords records = ReadTileHead(in, pixels, bpp, subencoding, data, colours);
    if (area.Empty()) {
        // Nothing to draw, but the registers still follow the data.
        if (records.coloured && records.count > 0) {
            colours.foreground =
                ReadColour(pixels, data + (records.count - 1) * records.recordBytes, bpp);
        }
        return;
    }
    DrawScope scope(target);
    SolidFill fill(target, area);
    // The background covers the whole tile first, and records are drawn over it.
    fill.Fill(tileX, tileY, tileW, tileH, colours.background);
    // The fast path needs a tile uncut by the target and a row pointer at its top row; the base is
    // that row plus tileX, with the fill's stride between rows.
    if (area.Width() == tileW && area.Height() == tileH && fill.Row(tileY) != nullptr) {
        DrawSubrectsInTile(records, pixels, bpp, fill.Row(tileY) + tileX, fill.Stride(), tileW,
                           tileH, colours);
        return;
    }
    DrawSubrectsClipped(records, pixels, bpp, fill, tileX, tileY, colours);
}

DecodeOutcome DecodeHextile(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    DecodeOutcome outcome;
    const PixelConverter& pixels = target.Pixels();
    const int bpp = pixels.BytesPerPixel();
    // The depth is rejected before the first read because every tile's length depends on the pixel
    // size.
    if (bpp < 1 || bpp > 4) {
        // Nothing tells us how long the data is: the stream cannot be followed.
        throw DecodeError("Hextile data at " + std::to_string(pixels.BitsPerPixel()) +
                          " bits per pixel cannot be decoded");
    }
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;

    // The registers start at 0 for each rectangle and carry from tile to tile.
    HextileColours colours;
    // The header's 16-bit fields keep these sums within int.
    const int right = rect.x + rect.w;
    const int bottom = rect.y + rect.h;
    // Tiles run left to right within each 16-row band, and bands run top to bottom; the last
    // column and row take the remainder, so w 40 gives widths 16, 16 and 8.
    for (int tileY = rect.y; tileY < bottom; tileY += kTile) {
        const int tileH = std::min(kTile, bottom - tileY);
        for (int tileX = rect.x; tileX < right; tileX += kTile) {
            const int tileW = std::min(kTile, right - tileX);
            // The subencoding byte is read here, before the tile body that DecodeHextileTile
            // reads.
            DecodeHextileTile(in, target, in.U8(), tileX, tileY, tileW, tileH, colours);
        }
    }
    return outcome;
}

namespace {

class HextileDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override {
        // Only a clipped rectangle produces a log line.
        if (DecodeHextile(in, target, rect).clipped) {
            log.Clipped(rect, target);
        }
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeHextileDecoder() {
    return std::make_unique<HextileDecoder>();
}

}  // namespace encodings
