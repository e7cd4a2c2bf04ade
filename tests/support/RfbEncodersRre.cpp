/*
 * Builds RRE, CoRRE and Hextile update bodies from the framebuffer model. A rectangle's pixels are
 * converted to the client's format, the most frequent value becomes the background, and a greedy
 * scan covers every other pixel with solid blocks. RRE and CoRRE share one routine that differs
 * only in the block size limit and the coordinate width. Hextile repeats the same steps for each
 * 16x16 tile and chooses raw pixels or sub-rectangles per tile. It carries its background and
 * foreground values from tile to tile within one call, so unchanged colours are not sent again.
 */
#include "tests/support/RfbEncodersRre.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace qvtest {
namespace {

// A solid sub-rectangle. Its position is relative to the pixel buffer given to Blocks, and its
// pixel value is already in the client's format.
struct Block {
    int x, y, w, h;
    std::uint32_t pixel;
};

// The rectangle's pixels in the client's format, row-major.
std::vector<std::uint32_t> PixelsOf(const EncodeContext& context, int x0, int y0, int w, int h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out[static_cast<std::size_t>(y) * w + x] =
                context.format.FromRgb(context.model.Pixel(x0 + x, y0 + y));
        }
    }
    return out;
}

// Only a strictly higher count replaces the current best, so a tie goes to the value that reached
// the count first. Example: for {A,B,B,A}, B reaches 2 at index 2, and A's later 2 does not
// replace it, so the result is B. Empty input returns 0.
std::uint32_t MostCommon(const std::vector<std::uint32_t>& pixels) {
    std::map<std::uint32_t, std::size_t> counts;
    std::uint32_t best = pixels.empty() ? 0 : pixels[0];
    std::size_t bestCount = 0;
    for (std::uint32_t p : pixels) {
        const std::size_t c = ++counts[p];
        if (c > bestCount) {
            best = p;
            bestCount = c;
        }
    }
    return best;
}

// Greedy solid blocks covering every pixel that differs from `background`, each at most
// maxW x maxH: grow right, then down while the whole row segment matches.
std::vector<Block> Blocks(const std::vector<std::uint32_t>& pixels, int w, int h,
                          std::uint32_t background, int maxW, int maxH) {
    // Marks the pixels already covered by a block, so later blocks never overlap earlier ones.
    std::vector<std::uint8_t> done(pixels.size(), 0);
    std::vector<Block> blocks;
    auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * w + x; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = pixels[at(x, y)];
            if (done[at(x, y)] || p == background) {
                continue;
            }
            int bw = 1;
            // Width grows first. It stops at a different pixel, a covered pixel, the right edge or
            // maxW.
            while (x + bw < w && bw < maxW && pixels[at(x + bw, y)] == p && !done[at(x + bw, y)]) {
                ++bw;
            }
            int bh = 1;
            // Height then grows while the whole bw-wide segment of the next row matches and is
            // uncovered, so every block is solid. Example: a 3x2 patch of p with maxW 2 gives a
            // 2x2 block, then a 1x2 block at x=2.
            for (; y + bh < h && bh < maxH; ++bh) {
                bool same = true;
                for (int i = 0; i < bw && same; ++i) {
                    same = pixels[at(x + i, y + bh)] == p && !done[at(x + i, y + bh)];
                }
                if (!same) {
                    break;
                }
            }
            for (int j = 0; j < bh; ++j) {
                std::fill(done.begin() + at(x, y + j), done.begin() + at(x, y + j) + bw, 1);
            }
            blocks.push_back({x, y, bw, bh, p});
        }
    }
    return blocks;
}

std::string EncodeRreFamily(const EncodeContext& context, const UpdateRect& rect, bool compact) {
    // CoRRE sends x, y, w and h as one byte each. Every block lies inside the rectangle, so
    // limiting the rectangle keeps all four values within 0..255.
    if (compact && (rect.w > 255 || rect.h > 255)) {
        throw std::invalid_argument("CoRRE rectangles are at most 255 x 255");
    }
    const std::vector<std::uint32_t> pixels = PixelsOf(context, rect.x, rect.y, rect.w, rect.h);
    const std::uint32_t background = MostCommon(pixels);
    // Caps block width and height so they fit CoRRE's byte fields or RRE's 16-bit fields.
    const int limit = compact ? 255 : 65535;
    const std::vector<Block> blocks = Blocks(pixels, rect.w, rect.h, background, limit, limit);
    // Body layout: the block count as u32, the background pixel, then for each block its pixel
    // followed by x, y, w and h.
    std::string out = RfbU32(static_cast<std::uint32_t>(blocks.size()));
    context.format.AppendPixel(background, out);
    for (const Block& b : blocks) {
        context.format.AppendPixel(b.pixel, out);
        if (compact) {
            for (int v : {b.x, b.y, b.w, b.h}) {
                out += static_cast<char>(v);
            }
        } else {
            for (int v : {b.x, b.y, b.w, b.h}) {
                out += RfbU16(static_cast<std::uint16_t>(v));
            }
        }
    }
    return out;
}

}  // namespace

std::string EncodeRre(const EncodeContext& context, const UpdateRect& rect) {
    return EncodeRreFamily(context, rect, false);
}

std::string EncodeCoRre(const EncodeContext& context, const UpdateRect& rect) {
    return EncodeRreFamily(context, rect, true);
}

// Tiles run row-major in 16x16 steps, with smaller tiles at the right and bottom edges. The colour
// registers live only for this call and start out unset.
std::string EncodeHextile(const EncodeContext& context, const UpdateRect& rect) {
    const RfbPixelFormat& format = context.format;
    const std::size_t bpp = static_cast<std::size_t>(format.BytesPerPixel());
    std::string out;
    bool haveBackground = false, haveForeground = false;
    std::uint32_t background = 0, foreground = 0;
    for (int ty = 0; ty < rect.h; ty += 16) {
        const int th = std::min(16, rect.h - ty);
        for (int tx = 0; tx < rect.w; tx += 16) {
            const int tw = std::min(16, rect.w - tx);
            const std::vector<std::uint32_t> pixels =
                PixelsOf(context, rect.x + tx, rect.y + ty, tw, th);
            const std::uint32_t bg = MostCommon(pixels);
            const std::vector<Block> blocks = Blocks(pixels, tw, th, bg, 16, 16);
            // True when every block shares the first block's pixel, and also when there are no
            // blocks.
            bool mono = true;
            for (const Block& b : blocks) {
                mono = mono && b.pixel == blocks[0].pixel;
            }
            const std::size_t raw = static_cast<std::size_t>(tw) * th * bpp;
            const std::size_t recordBytes = mono ? 2 : 2 + bpp;
            // Estimated coded size: room for the background and foreground pixels, one count byte,
            // and 2 bytes per block plus a pixel when blocks are coloured. Example: a 16x16 tile
            // at 4 bytes per pixel is 1024 bytes raw, while 10 coloured blocks code to 8+1+60=69.
            const std::size_t coded = 2 * bpp + 1 + blocks.size() * recordBytes;
            // A count above 255 does not fit the count byte. Otherwise the tile is also sent raw
            // (subencoding 1) when coding it would not be smaller.
            if (blocks.size() > 255 || coded >= raw) {
                out += static_cast<char>(1);
                for (std::uint32_t p : pixels) {
                    format.AppendPixel(p, out);
                }
                continue;  // raw tiles leave the registers as they were
            }
            std::uint8_t sub = 0;
            std::string body;
            // Bit 2 (background specified) is sent only for the first tile that has a body, or
            // when the background changes.
            if (!haveBackground || bg != background) {
                sub |= 2;
                format.AppendPixel(bg, body);
                background = bg;
                haveBackground = true;
            }
            if (!blocks.empty()) {
                // Bit 8 marks sub-rectangles and bit 16 marks coloured ones. For a mono tile, bit
                // 4 and the foreground pixel are sent only when the register does not already hold
                // that value.
                sub |= 8;
                if (mono) {
                    if (!haveForeground || blocks[0].pixel != foreground) {
                        sub |= 4;
                        format.AppendPixel(blocks[0].pixel, body);
                    }
                } else {
                    sub |= 16;
                }
                body += static_cast<char>(blocks.size());
                for (const Block& b : blocks) {
                    if (!mono) {
                        format.AppendPixel(b.pixel, body);
                    }
                    // Packs x,y and w-1,h-1 into nibbles. These fit because tiles and blocks are
                    // at most 16 wide and tall.
                    body += static_cast<char>((b.x << 4) | b.y);
                    body += static_cast<char>(((b.w - 1) << 4) | (b.h - 1));
                }
                // A coloured block loads the foreground register too.
                foreground = blocks.back().pixel;
                haveForeground = true;
            }
            // The subencoding byte is known only after the body is built, so it is written first
            // and the body is appended after it.
            out += static_cast<char>(sub);
            out += body;
        }
    }
    return out;
}

}  // namespace qvtest
