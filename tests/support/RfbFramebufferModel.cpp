/*
 * An in-memory RGB framebuffer for the test server, with drawing helpers and cursor shape
 * factories. Colours are masked to 0x00RRGGBB on the write paths shown. The model is changed
 * through fills, pixel blocks, copies, resizes, gradients, noise and blocky text, and read back
 * with GetPixels.
 */
#include "tests/support/RfbFramebufferModel.h"

#include <algorithm>

namespace qvtest {

namespace {

// The arrow of RfbCursorShape::Arrow: '#' black, '.' white outline, ' ' not part of it.
const char* const kArrow[] = {
    ".           ", "..          ", ".#.         ", ".##.        ", ".###.       ",
    ".####.      ", ".#####.     ", ".######.    ", ".#######.   ", ".########.  ",
    ".#########. ", ".######.....", ".###.##.    ", ".##. .##.   ", ".#.  .##.   ",
    "..    .##.  ", "      .##.  ", "       ..   ", "            ",
};

}  // namespace

// mask is set for every non-space cell. source is 1 only on the '.' outline, which therefore takes
// the white foreground. colours repeats the same choice per pixel.
RfbCursorShape RfbCursorShape::Arrow() {
    RfbCursorShape shape;
    shape.width = 12;
    shape.height = 19;
    shape.foreground = 0xFFFFFF;  // source 1: the white outline
    shape.background = 0x000000;
    std::size_t n = static_cast<std::size_t>(shape.width) * shape.height;
    shape.source.assign(n, 0);
    shape.mask.assign(n, 0);
    shape.colours.assign(n, 0);
    for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * shape.width + x;
            char c = kArrow[y][x];
            shape.mask[i] = c != ' ';
            shape.source[i] = c == '.';
            shape.colours[i] = c == '.' ? 0xFFFFFF : 0x000000;
        }
    }
    return shape;
}

// Every pixel is opaque with source 1, and both colours are the same, so the shape is one flat
// colour.
RfbCursorShape RfbCursorShape::Solid(std::uint16_t w, std::uint16_t h, std::uint32_t colour,
                                     std::uint16_t hotX, std::uint16_t hotY) {
    RfbCursorShape shape;
    shape.width = w;
    shape.height = h;
    shape.hotX = hotX;
    shape.hotY = hotY;
    shape.foreground = colour;
    shape.background = colour;
    std::size_t n = static_cast<std::size_t>(w) * h;
    shape.source.assign(n, 1);
    shape.mask.assign(n, 1);
    shape.colours.assign(n, colour);
    return shape;
}

RfbFramebufferModel::RfbFramebufferModel(int width, int height, std::uint32_t fill)
    : image_(width, height, fill & 0xFFFFFFu) {}

void RfbFramebufferModel::Fill(std::uint32_t rgb) {
    std::fill(image_.pixels.begin(), image_.pixels.end(), rgb & 0xFFFFFFu);
}

void RfbFramebufferModel::FillRect(int x, int y, int w, int h, std::uint32_t rgb) {
    // Clipped to the image. The far edges are computed in long so that x+w cannot overflow int,
    // and a negative w or h leaves nothing to fill.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    long x1 = std::min<long>(static_cast<long>(x) + w, image_.width);
    long y1 = std::min<long>(static_cast<long>(y) + h, image_.height);
    for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
            image_.Set(xx, yy, rgb & 0xFFFFFFu);
        }
    }
}

void RfbFramebufferModel::PutPixels(int x, int y, int w, int h,
                                    const std::vector<std::uint32_t>& rgb) {
    if (w <= 0 || h <= 0) {
        return;
    }
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            std::size_t i = static_cast<std::size_t>(row) * w + col;
            // Stops at the first pixel the vector does not supply. Pixels already written stay, so
            // a short vector updates only part of the rectangle.
            if (i >= rgb.size()) {
                return;
            }
            image_.Set(x + col, y + row, rgb[i] & 0xFFFFFFu);
        }
    }
}

std::vector<std::uint32_t> RfbFramebufferModel::GetPixels(int x, int y, int w, int h) const {
    std::vector<std::uint32_t> out;
    if (w <= 0 || h <= 0) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            out.push_back(image_.At(x + col, y + row));
        }
    }
    return out;
}

void RfbFramebufferModel::CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY) {
    if (w <= 0 || h <= 0) {
        return;
    }
    // Through a temporary block, so overlap behaves; outside parts of the source are not
    // copied at all (the target keeps its pixels there).
    Image block(w, h, kUnknownPixel);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            int sx = srcX + col, sy = srcY + row;
            if (sx >= 0 && sy >= 0 && sx < image_.width && sy < image_.height) {
                block.Set(col, row, image_.At(sx, sy));
            }
        }
    }
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            std::uint32_t px = block.At(col, row);
            if (px != kUnknownPixel) {
                image_.Set(dstX + col, dstY + row, px);
            }
        }
    }
}

void RfbFramebufferModel::Resize(int width, int height, std::uint32_t fill) {
    // The overlapping top-left area is kept, and any new area takes the fill colour.
    Image next(width, height, fill & 0xFFFFFFu);
    for (int y = 0; y < std::min(height, image_.height); ++y) {
        for (int x = 0; x < std::min(width, image_.width); ++x) {
            next.Set(x, y, image_.At(x, y));
        }
    }
    image_ = std::move(next);
}

void RfbFramebufferModel::HorizontalGradient(int x, int y, int w, int h, std::uint32_t from,
                                             std::uint32_t to) {
    if (w <= 0 || h <= 0) {
        return;
    }
    for (int col = 0; col < w; ++col) {
        std::uint32_t rgb = 0;
        for (int shift : {16, 8, 0}) {
            long a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
            // Each channel is interpolated linearly with integer division. Example: from 0 to 255
            // over w=3 gives 0, 127, 255.
            long c = w == 1 ? a : a + (b - a) * col / (w - 1);
            rgb |= static_cast<std::uint32_t>(c) << shift;
        }
        FillRect(x + col, y, 1, h, rgb);
    }
}

void RfbFramebufferModel::Noise(int x, int y, int w, int h, std::uint32_t seed) {
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            // Deterministic for a given seed: red, green and blue each take a different byte of
            // the seed.
            std::uint32_t r = static_cast<std::uint32_t>(col * 7 + seed) & 0xFF;
            std::uint32_t g = static_cast<std::uint32_t>(row * 13 + (seed >> 8)) & 0xFF;
            std::uint32_t b = static_cast<std::uint32_t>((col ^ row) * 5 + (seed >> 16)) & 0xFF;
            image_.Set(x + col, y + row, (r << 16) | (g << 8) | b);
        }
    }
}

void RfbFramebufferModel::DrawText(int x, int y, const std::string& text, std::uint32_t rgb,
                                   int scale) {
    if (scale < 1) {
        scale = 1;
    }
    int cx = x;
    for (unsigned char c : text) {
        if (c != ' ') {
            // A fixed pseudo-random 5x7 pattern per character, always with some ink.
            std::uint32_t bits = (c * 2654435761u) ^ (c << 7) ^ 0x5A5A5A5u;
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Cells run up to index 34, so the last three cells of row 6 wrap to bits
                    // 0..2. Row 6 and column 0 are always inked anyway.
                    int bit = (row * 5 + col) % 32;
                    bool ink = ((bits >> bit) & 1) || col == 0 || row == 6;
                    if (ink) {
                        FillRect(cx + col * scale, y + row * scale, scale, scale, rgb);
                    }
                }
            }
        }
        // The advance of 6*scale leaves a one-column gap after each 5-wide glyph. Spaces advance
        // without drawing.
        cx += 6 * scale;
    }
}

}  // namespace qvtest
