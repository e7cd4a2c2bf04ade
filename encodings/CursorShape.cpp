/*
 * Reads a cursor shape from the stream: pixel colours, then a mask with one byte per pixel. It
 * also computes how many body bytes a shape of a given size takes.
 */
#include "encodings/CursorShape.h"

#include <string>

namespace encodings {
namespace {

// Appends one bitmap row as width bytes of 0 or 1, most significant bit first.
void ExpandBits(const std::vector<std::uint8_t>& row, int width, std::vector<std::uint8_t>& out) {
    for (int x = 0; x < width; ++x) {
        // Bit 7 of byte 0 is column 0. For example, row byte 0xA0 with width 3 gives 1, 0, 1.
        out.push_back((row[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1);
    }
}

}  // namespace

std::uint64_t CursorBitmapBytes(int width, int height) {
    // Height times whole bytes per row; width 10 and height 4 give 2 × 4 = 8 bytes. Done in 64
    // bits so large sizes do not overflow.
    return std::uint64_t{static_cast<std::uint32_t>(height)} *
           ((std::uint64_t{static_cast<std::uint32_t>(width)} + 7) / 8);
}

std::uint64_t CursorBodyBytes(std::int32_t encoding, int width, int height, int bytesPerPixel) {
    const std::uint64_t pixels =
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    if (pixels == 0) {
        // An empty shape has no mask bytes and, for X cursors, no colour bytes either.
        return 0;
    }
    const std::uint64_t mask = CursorBitmapBytes(width, height);
    if (encoding == kXCursor) {
        // 6 colour bytes, then a bitmap and a mask of equal size; 16×16 gives 6 + 2 × 32 = 70.
        return 6 + 2 * mask;
    }
    // For example, 16×16 at 4 bytes per pixel gives 1024 + 32 = 1056.
    return pixels * static_cast<std::uint32_t>(bytesPerPixel) + mask;
}

CursorShape ReadCursorShape(ByteReader& in, const PixelConverter& pixels, const RectHeader& rect,
                            std::uint64_t maxPixels) {
    CursorShape shape;
    shape.width = rect.w;
    shape.height = rect.h;
    const std::uint64_t count = std::uint64_t{rect.w} * rect.h;
    // Checked before any bytes are read, so an oversized shape consumes nothing.
    if (count > maxPixels) {
        throw DecodeError("Cursor shape " + std::to_string(rect.w) + "x" + std::to_string(rect.h) +
                          " is larger than the limit of " + std::to_string(maxPixels) + " pixels");
    }
    const std::size_t rowBits = (static_cast<std::size_t>(rect.w) + 7) / 8;
    std::vector<std::uint8_t> row;

    if (rect.encoding == kXCursor) {
        std::uint8_t rgb[6];
        in.ReadExact(rgb, sizeof rgb);
        // Each triplet is read as 0xRRGGBB and converted through Display; each bitmap bit then
        // picks the foreground colour (1) or the background colour (0).
        const Colour fg = pixels.Display((Colour{rgb[0]} << 16) | (Colour{rgb[1]} << 8) | rgb[2]);
        const Colour bg = pixels.Display((Colour{rgb[3]} << 16) | (Colour{rgb[4]} << 8) | rgb[5]);
        std::vector<std::uint8_t> bits;
        row.resize(rowBits);
        for (int y = 0; y < rect.h; ++y) {
            in.ReadExact(row.data(), row.size());
            bits.clear();
            ExpandBits(row, rect.w, bits);
            for (std::uint8_t b : bits) {
                shape.colours.push_back(b ? fg : bg);
            }
        }
    } else {
        const std::size_t bpp = static_cast<std::size_t>(pixels.BytesPerPixel());
        row.resize(bpp * rect.w);
        std::uint8_t zero[4] = {0, 0, 0, 0};
        for (int y = 0; y < rect.h; ++y) {
            if (!row.empty()) {
                in.ReadExact(row.data(), row.size());
            }
            for (int x = 0; x < rect.w; ++x) {
                // With zero bytes per pixel nothing is read, and every pixel is converted from the
                // zero buffer.
                const std::uint8_t* p = bpp > 0 ? row.data() + bpp * x : zero;
                shape.colours.push_back(pixels.ToColour(pixels.ReadPixel(p)));
            }
        }
    }

    // Both encodings end with the same mask: rows of whole bytes, expanded into shape.mask.
    row.resize(rowBits);
    for (int y = 0; y < rect.h; ++y) {
        in.ReadExact(row.data(), row.size());
        ExpandBits(row, rect.w, shape.mask);
    }
    return shape;
}

}  // namespace encodings
