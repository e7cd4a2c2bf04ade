// The Tight decoder's filters: choosing one from the rectangle's header, and turning
// filtered rows (copy, palette, gradient) into colours drawn into the target. Part of
// the one Tight decoder (Tight.h); the per-pixel loops of the decode path live here.
#include "encodings/Tight.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace encodings {
namespace {

#if defined(__SSE2__)
// Packed R, G, B to 0x00RRGGBB, four pixels per byte shuffle; returns how many pixels
// it converted, leaving at least the last one (whose 16-byte load would pass the row).
__attribute__((target("ssse3"))) std::size_t ShufflePacked(const std::uint8_t* p, Colour* out,
                                                           std::size_t n) {
    // Shuffle mask: output pixel k takes input bytes 3k+2, 3k+1 and 3k (B, G, R) and a zero byte
    // (an index with its high bit set zeroes the byte), so each 32-bit little-endian lane reads
    // 0x00RRGGBB.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    // Example: n = 6 converts pixels 0 to 3 and returns 4, while n = 5 returns 0, so each caller
    // finishes the row with its own scalar loop.
    std::size_t i = 0;
    // The load reads 16 bytes from pixel i: 3 * (i + 4) + 4 <= 3 * n.
    for (; 3 * i + 16 <= 3 * n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
        // Each 16-byte load spans five and a third pixels, but the mask uses only its first 12
        // bytes to store four colours.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

bool HasSsse3() {
    // The CPU query runs once, on the first call; C++ makes the static's initialisation
    // thread-safe.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

Colour TightDecoder::Packed(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    // Builds 0x00RRGGBB from 8-bit components and lets the converter map it for the target through
    // Display, as palette entries and packed pixels need.
    return pixels_->Display((Colour{r} << 16) | (Colour{g} << 8) | b);
}

bool TightDecoder::ReadColour(ByteReader& in, Colour& colour) {
    // packed_ selects 3-byte R, G, B colours; otherwise a pixel of the requested format is read.
    if (packed_) {
        std::uint8_t rgb[3];
        in.ReadExact(rgb, 3);
        colour = Packed(rgb[0], rgb[1], rgb[2]);
    } else {
        // Zero-filled so that a 1- or 2-byte pixel leaves the upper bytes 0 for ReadPixel.
        std::uint8_t p[4] = {0, 0, 0, 0};
        in.ReadExact(p, static_cast<std::size_t>(pixels_->BytesPerPixel()));
        colour = pixels_->ToColour(pixels_->ReadPixel(p));
    }
    return true;
}

int TightDecoder::SetupCopyFilter(int width) {
    filter_ = Filter::kCopy;
    width_ = width;
    // Packed pixels take 24 bits: three bytes each.
    return packed_ ? 24 : pixels_->BitsPerPixel();
}

int TightDecoder::SetupPaletteFilter(ByteReader& in, int width) {
    filter_ = Filter::kPalette;
    width_ = width;
    // The byte is one less than the colour count, so 1 to 256 colours; a byte of 0 (one colour)
    // returns 0, which SelectFilter logs as a palette error.
    paletteSize_ = in.U8() + 1;
    if (paletteSize_ < 2) {
        return 0;
    }
    for (int i = 0; i < paletteSize_; ++i) {
        ReadColour(in, palette_[static_cast<std::size_t>(i)]);
    }
    // Two colours take one bit per pixel and more take an index byte; palette_ has 256 entries, so
    // any index byte stays inside it.
    return paletteSize_ == 2 ? 1 : 8;
}

int TightDecoder::SetupGradientFilter(int width) {
    filter_ = Filter::kGradient;
    width_ = width;
    // Clears four 16-bit lanes per pixel, enough for both layouts (three components unpacked, four
    // bytes packed), so the first row is predicted from zeros.
    std::fill(prevRow_.begin(), prevRow_.begin() + static_cast<std::ptrdiff_t>(width) * 4, 0);
    if (!packed_) {
        // Only the unpacked path maps components through tables, and they are rebuilt only when
        // the format changes.
        PrepareComponentTables(pixels_->Format());
    }
    return packed_ ? 24 : pixels_->BitsPerPixel();
}

int TightDecoder::SelectFilter(ByteReader& in, int type, int width, const LogSink& log) {
    // Without bit 4 of the control type no filter byte follows, and the data is copied.
    if (!(type & 4)) {
        return SetupCopyFilter(width);
    }
    int bitsPixel;
    const int filterId = in.U8();
    switch (filterId) {
        case 0:
            bitsPixel = SetupCopyFilter(width);
            break;
        case 1:
            bitsPixel = SetupPaletteFilter(in, width);
            break;
        case 2:
            if (width > kMaxGradientWidth) {
                // Thrown rather than logged because the gradient row buffers hold at most
                // kMaxGradientWidth pixels; the exception ends the session.
                throw DecodeError("gradient-filtered Tight rectangle wider than 2048 pixels");
            }
            bitsPixel = SetupGradientFilter(width);
            break;
        default:
            log("T encoding: unknown filter code received.\n");
            return 0;
    }
    // Any zero result reaching here is reported as a palette error.
    if (bitsPixel == 0) {
        log("T encoding: error receiving palette.\n");
    }
    return bitsPixel;
}

void TightDecoder::PrepareComponentTables(const PixelFormat& f) {
    // Tables are cached per format; memcmp compares the whole PixelFormat byte for byte.
    if (tablesValid_ && std::memcmp(&f, &tableFormat_, sizeof f) == 0) {
        return;
    }
    const std::uint16_t maxima[3] = {f.redMax, f.greenMax, f.blueMax};
    for (int c = 0; c < 3; ++c) {
        const unsigned max = maxima[c];
        auto& table = componentTables_[static_cast<std::size_t>(c)];
        // Entry 0 stays 0, and a maximum of 0 gives a one-entry table with no division.
        table.assign(std::size_t{max} + 1, 0);
        for (unsigned v = 1; v <= max; ++v) {
            // Scales 0..max to 0..255, rounding down; e.g. max 31 and v 16 give 16 * 255 / 31 =
            // 131.
            table[v] = static_cast<std::uint8_t>(v * 255u / max);
        }
    }
    tableFormat_ = f;
    tablesValid_ = true;
}

template <int Bytes>
void TightDecoder::ConvertCopy(const std::uint8_t* p, Colour* out) {
    const std::size_t n = static_cast<std::size_t>(width_);
    const PixelConverter& px = *pixels_;
    // A 4-byte pixel already laid out like the surface is read little-endian with its fourth byte
    // dropped, giving 0x00RRGGBB without the converter.
    if (Bytes == 4 && px.IsSurfaceLayout()) {
        for (std::size_t i = 0; i < n; ++i, p += 4) {
            out[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        }
        return;
    }
    if (Bytes <= 2) {
        // 1- and 2-byte pixels go through the converter's run conversion.
        px.ConvertRun(p, out, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i, p += Bytes) {
        // The 4-byte pixel is assembled little-endian before ToColour.
        std::uint32_t v = p[0];
        if (Bytes >= 2) {
            v |= std::uint32_t{p[1]} << 8;
        }
        if (Bytes == 4) {
            v |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        }
        out[i] = px.ToColour(v);
    }
}

void TightDecoder::ConvertCopyPacked(const std::uint8_t* p, Colour* out) {
    const std::size_t n = static_cast<std::size_t>(width_);
    // With no palette on the target the bytes become 0x00RRGGBB directly; otherwise each pixel
    // goes through Packed.
    if (!pixels_->Palette()) {
        std::size_t i = 0;
#if defined(__SSE2__)
        if (HasSsse3()) {
            i = ShufflePacked(p, out, n);
            // Skips the input bytes of the pixels the shuffle already converted.
            p += 3 * i;
        }
#endif
        // R, G, B read as one 4-byte word (the last pixel alone, so nothing is read past
        // the row) and turned round: 0x00RRGGBB after a byte swap and a shift.
        for (; i + 1 < n; ++i, p += 3) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            // Example: R 0x11, G 0x22, B 0x33 and a next byte of 0x44 load as 0x44332211, swap to
            // 0x11223344 and shift to 0x00112233.
            out[i] = __builtin_bswap32(v) >> 8;
        }
        if (i < n) {
            // The last pixel is read byte by byte because a 4-byte load would touch the byte after
            // the row.
            out[i] = (Colour{p[0]} << 16) | (Colour{p[1]} << 8) | p[2];
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i, p += 3) {
        out[i] = Packed(p[0], p[1], p[2]);
    }
}

void TightDecoder::ConvertPalette(const std::uint8_t* p, Colour* out) {
    const std::size_t n = static_cast<std::size_t>(width_);
    if (paletteSize_ == 2) {
        // Eight pixels per byte, most significant bit first.
        const Colour c0 = palette_[0];
        const Colour c1 = palette_[1];
        // Whole bytes first; the remaining n % 8 pixels come from the top bits of p[whole], e.g. n
        // = 10 gives one whole byte, then two pixels from bits 7 and 6 of p[1].
        const std::size_t whole = n / 8;
#if defined(__SSE2__)
        const __m128i zero = _mm_set1_epi32(static_cast<int>(c0));
        const __m128i one = _mm_set1_epi32(static_cast<int>(c1));
        // _mm_set_epi32 lists lanes from the highest, so lanes 0 to 3 test bits 0x80 to 0x10 and
        // the second four test 0x08 to 0x01, keeping the pixels in bit order.
        const __m128i high = _mm_set_epi32(0x10, 0x20, 0x40, 0x80);
        const __m128i low = _mm_set_epi32(0x01, 0x02, 0x04, 0x08);
        for (std::size_t i = 0; i < whole; ++i, out += 8) {
            const __m128i bits = _mm_set1_epi32(p[i]);
            // A lane whose bit is set compares equal to its mask, giving all ones, and selects c1;
            // the other lanes select c0.
            const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(bits, high), high);
            const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(bits, low), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_and_si128(m0, one), _mm_andnot_si128(m0, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                             _mm_or_si128(_mm_and_si128(m1, one), _mm_andnot_si128(m1, zero)));
        }
#else
        const Colour c[2] = {c0, c1};
        for (std::size_t i = 0; i < whole; ++i, out += 8) {
            const unsigned b = p[i];
            for (int k = 0; k < 8; ++k) {
                out[k] = c[(b >> (7 - k)) & 1];
            }
        }
#endif
        // out has already advanced eight pixels per whole byte, so out[x] is the next tail pixel.
        for (std::size_t x = 0; x < n % 8; ++x) {
            out[x] = ((p[whole] >> (7 - x)) & 1) ? c1 : c0;
        }
        return;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // One 16-byte store per four pixels: the loop is bound by its stores.
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_setr_epi32(
            static_cast<int>(palette_[p[i]]), static_cast<int>(palette_[p[i + 1]]),
            static_cast<int>(palette_[p[i + 2]]), static_cast<int>(palette_[p[i + 3]]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    for (; i < n; ++i) {
        // With more than two colours each byte indexes palette_ directly.
        out[i] = palette_[p[i]];
    }
}

template <int Bytes>
void TightDecoder::ConvertGradient(const std::uint8_t* p, Colour* out) {
    const PixelFormat& f = pixels_->Format();
    const unsigned shifts[3] = {f.redShift, f.greenShift, f.blueShift};
    const int maxima[3] = {f.redMax, f.greenMax, f.blueMax};
    const bool display = pixels_->Palette();
    for (int x = 0; x < width_; ++x, p += Bytes) {
        std::uint32_t pixel = p[0];
        if (Bytes >= 2) {
            pixel |= std::uint32_t{p[1]} << 8;
        }
        if (Bytes == 4) {
            pixel |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        }
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            const std::size_t at = static_cast<std::size_t>(x) * 3 + c;
            const int max = maxima[c];
            // The prediction is above plus left minus above-left, clamped to 0..max; the first
            // pixel uses above alone, which is already in range.
            int prediction = prevRow_[at];
            if (x > 0) {
                prediction += thisRow_[at - 3] - prevRow_[at - 3];
                prediction = std::min(std::max(prediction, 0), max);
            }
            // A shift of 32 or more is undefined on a 32-bit value, so it gives 0 instead.
            const std::uint32_t v = shifts[c] < 32 ? pixel >> shifts[c] : 0;
            // Masking with max keeps only this component and wraps the sum; e.g. max 31, above 10,
            // left 20 and above-left 25 predict 5, so input 30 gives (30 + 5) & 31 = 3.
            const std::uint32_t component =
                (v + static_cast<std::uint32_t>(prediction)) & static_cast<std::uint32_t>(max);
            // The unscaled component is kept for the next pixel and, after the swap, for the next
            // row.
            thisRow_[at] = static_cast<std::uint16_t>(component);
            rgb[c] = componentTables_[static_cast<std::size_t>(c)][component];
        }
        const Colour colour = (Colour{rgb[0]} << 16) | (Colour{rgb[1]} << 8) | rgb[2];
        *out++ = display ? pixels_->Display(colour) : colour;
    }
    // This row becomes the next row's above, and the old above row is overwritten as the next
    // current row.
    prevRow_.swap(thisRow_);
}

void TightDecoder::ConvertGradientPacked(const std::uint8_t* p, Colour* out) {
    if (pixels_->Palette()) {
        GradientPacked<true>(p, out);
    } else {
        GradientPacked<false>(p, out);
    }
}

template <bool kDisplay>
void TightDecoder::GradientPacked(const std::uint8_t* p, Colour* out) {
    // Packed rows keep four bytes per pixel (blue, green, red, 0) in the row buffers:
    // the order of the surface's bytes, so a pixel's colour is its four bytes.
    const std::uint8_t* above = reinterpret_cast<const std::uint8_t*>(prevRow_.data());
    // The 16-bit row vectors are used as bytes here, four per pixel, so width pixels take width *
    // 2 lanes.
    std::uint8_t* cur = reinterpret_cast<std::uint8_t*>(thisRow_.data());
    const int width = width_;
    auto input = [](const std::uint8_t* q, bool last) {
        std::uint32_t v;
        if (last) {
            v = (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
        } else {
            // R, G, B and the next pixel's first byte, turned round and shifted.
            std::memcpy(&v, q, 4);
            v = __builtin_bswap32(v) >> 8;
        }
        return v;
    };
    auto emit = [&](int x, std::uint32_t colour) {
        out[x] = kDisplay ? pixels_->Display(colour) : colour;
    };
#if defined(__SSE2__)
    // The prediction is the left pixel plus above minus above-left, clamped to 0..255:
    // the left pixel plus the slope's rise and minus its fall, each saturating, so the
    // chain from pixel to pixel is three byte operations. The sum with the input wraps,
    // which is the filter's modulo 256.
    auto load = [](const std::uint8_t* q) {
        std::uint32_t v;
        std::memcpy(&v, q, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    };
    auto store = [](std::uint8_t* q, __m128i v) {
        const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(q, &bytes, 4);
        return bytes;
    };
    // The inputs are turned into (blue, green, red, 0) first, off the chain.
    Colour* const inputs = gradientInput_.data();
    // Whatever the shuffle leaves, including the last pixel, goes through the scalar reader, which
    // never reads past the row.
    std::size_t ready = HasSsse3() ? ShufflePacked(p, inputs, static_cast<std::size_t>(width)) : 0;
    for (; ready < static_cast<std::size_t>(width); ++ready) {
        inputs[ready] = input(p + 3 * ready, ready + 1 == static_cast<std::size_t>(width));
    }
    const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(inputs);
    // The first pixel is predicted from above alone: left and above-left both 0.
    __m128i upLeft = load(above);
    // The fourth byte stays 0, because the inputs and the cleared or stored row bytes all carry 0
    // there.
    __m128i c = _mm_add_epi8(load(in), upLeft);
    emit(0, store(cur, c));
    for (int x = 1; x < width; ++x) {
        above += 4, cur += 4, in += 4;
        const __m128i up = load(above);
        const __m128i rise = _mm_subs_epu8(up, upLeft);
        const __m128i fall = _mm_subs_epu8(upLeft, up);
        upLeft = up;
        // One of rise and fall is always 0, so this equals the clamp exactly; e.g. left 250, up
        // 20, above-left 10: 250 + 10 saturates to 255, which is clamp(260).
        c = _mm_add_epi8(load(in), _mm_subs_epu8(_mm_adds_epu8(c, rise), fall));
        // store returns the four bytes as a little-endian word, which is 0x00RRGGBB.
        emit(x, store(cur, c));
    }
#else
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    std::uint32_t v = input(p, width == 1);
    // The first pixel is its input plus above per component, modulo 256.
    int r = ((v >> 16) + above[2]) & 0xFF;
    int g = ((v >> 8) + above[1]) & 0xFF;
    int b = (v + above[0]) & 0xFF;
    for (int x = 0;;) {
        cur[0] = static_cast<std::uint8_t>(b);
        cur[1] = static_cast<std::uint8_t>(g);
        cur[2] = static_cast<std::uint8_t>(r);
        cur[3] = 0;
        emit(x, (Colour(r) << 16) | (Colour(g) << 8) | Colour(b));
        if (++x == width) {
            break;
        }
        p += 3, above += 4, cur += 4;
        v = input(p, x + 1 == width);
        // above now points at this pixel's above, so above[-4], above[-3] and above[-2] are the
        // above-left pixel's blue, green and red.
        r = ((v >> 16) + clamp(r + above[2] - above[-2])) & 0xFF;
        g = ((v >> 8) + clamp(g + above[1] - above[-3])) & 0xFF;
        b = (v + clamp(b + above[0] - above[-4])) & 0xFF;
    }
#endif
    prevRow_.swap(thisRow_);
}

void TightDecoder::ConvertRow(const std::uint8_t* p, Colour* out) {
    switch (filter_) {
        case Filter::kPalette:
            ConvertPalette(p, out);
            return;
        case Filter::kCopy:
            if (packed_) {
                ConvertCopyPacked(p, out);
            } else if (bitsPixel_ == 8) {
                ConvertCopy<1>(p, out);
            } else if (bitsPixel_ == 16) {
                ConvertCopy<2>(p, out);
            } else {
                ConvertCopy<4>(p, out);
            }
            return;
        case Filter::kGradient:
            if (packed_) {
                ConvertGradientPacked(p, out);
            } else if (bitsPixel_ == 8) {
                ConvertGradient<1>(p, out);
            } else if (bitsPixel_ == 16) {
                ConvertGradient<2>(p, out);
            } else {
                ConvertGradient<4>(p, out);
            }
            return;
    }
}

void TightDecoder::ConvertRows(DrawTarget& target, const RectHeader& rect,
                               const platform::Rect& visible, const std::uint8_t* data,
                               std::size_t rowSize, int first, int rows) {
    if (rows <= 0) {
        return;
    }
    // colours_ only grows, so one buffer serves every later rectangle up to that width.
    if (colours_.size() < rect.w) {
        colours_.resize(rect.w);
    }
    // Converting straight into the target needs the visible span to be the whole rectangle width,
    // since ConvertRow writes width_ colours.
    const bool wholeWidth = visible.left == rect.x && visible.right == rect.x + rect.w;
    // from and to are in rectangle coordinates; e.g. rect.x 100, w 50 and a visible span of
    // 100..120 give from 0 and to 20.
    const int from = visible.left - rect.x;
    const int to = visible.right - rect.x;
    // One draw scope covers this batch of rows.
    DrawScope scope(target);
    for (int i = 0; i < rows; ++i, data += rowSize) {
        const int y = rect.y + first + i;
        const bool rowVisible = y >= visible.top && y < visible.bottom;
        // Rows outside the visible area get no pointer; a visible row whose pointer is null is
        // written with SetPixel.
        Colour* row = rowVisible ? target.Row(y) : nullptr;
        if (row != nullptr && wholeWidth) {
            ConvertRow(data, row + rect.x);
            continue;
        }
        // Rows outside the target are still converted: the gradient filter predicts
        // each row from the one before.
        const Colour* src = colours_.data();
        ConvertRow(data, colours_.data());
        if (row != nullptr) {
            std::copy(src + from, src + to, row + visible.left);
        } else if (rowVisible) {
            for (int x = from; x < to; ++x) {
                target.SetPixel(rect.x + x, y, src[x]);
            }
        }
    }
}

}  // namespace encodings
