/*
 * Turns pixels in the peer's format into 0x00RRGGBB colours. The constructor builds one byte table
 * per component and, for 8- and 16-bit pixels, a table holding the colour of every pixel value. It
 * then checks whether two SIMD shortcuts reproduce that table exactly. The first is a byte
 * shuffle, usable when each component of an 8-bit pixel has at most 16 levels. The second is a
 * fixed-point multiply per component. ConvertRun uses the shuffle when the CPU has SSSE3 and
 * otherwise the multiply, then finishes the remainder, or the whole run, through the table.
 */
#include "encodings/PixelConverter.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace encodings {
namespace {

// Entry v is v scaled from 0..max to 0..255, rounded down; with max 7, v 3 gives 765 / 7 = 109.
// With a palette, the value also passes through PaletteLevel. A max of 0 or a shift of 32 or more
// gives an empty table.
std::vector<std::uint8_t> ComponentTable(unsigned max, unsigned shift, bool palette) {
    std::vector<std::uint8_t> table;
    if (max == 0 || shift >= 32) {
        return table;
    }
    table.resize(std::size_t{max} + 1);
    for (unsigned v = 0; v <= max; ++v) {
        unsigned c = v * 255u / max;
        table[v] = palette ? PaletteLevel(c) : static_cast<std::uint8_t>(c);
    }
    return table;
}

// A multiplier k (in 1/65536ths) with floor(v * k / 65536) == table[v] for every v of
// the table, or -1 when none exists. Each v bounds k from both sides; the smallest
// lower bound is tried.
std::int64_t ExactMultiplier(const std::vector<std::uint8_t>& table) {
    // Each v needs f * 65536 <= v * k < (f + 1) * 65536, which gives the ceiling bounds below. For
    // the max-1 table {0, 255}, v 1 gives low 255 * 65536 and high 256 * 65536 - 1, so k is 255 <<
    // 16.
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{256} << 16;
    for (std::size_t v = 1; v < table.size(); ++v) {
        const std::int64_t f = table[v];
        const std::int64_t n = static_cast<std::int64_t>(v);
        low = std::max(low, (f * 65536 + n - 1) / n);
        high = std::min(high, ((f + 1) * 65536 + n - 1) / n - 1);
    }
    return low <= high ? low : -1;
}

}  // namespace

PixelConverter::PixelConverter(const PixelFormat& format, bool palette)
    : format_(format), palette_(palette) {
    red_ = ComponentTable(format.redMax, format.redShift, palette);
    green_ = ComponentTable(format.greenMax, format.greenShift, palette);
    blue_ = ComponentTable(format.blueMax, format.blueShift, palette);
    // This is true only for 32-bit pixels with 8-bit components at shifts 16, 8 and 0 and no
    // palette, the layout Colour itself uses, so callers can copy bytes instead of converting.
    surfaceLayout_ = !palette && format.bitsPerPixel == 32 && format.redMax == 255 &&
                     format.greenMax == 255 && format.blueMax == 255 && format.redShift == 16 &&
                     format.greenShift == 8 && format.blueShift == 0;
    if (format.bitsPerPixel == 8 || format.bitsPerPixel == 16) {
        // The table has 256 or 65536 entries, one colour per possible pixel value.
        const std::uint32_t size = format.bitsPerPixel == 8 ? 256 : 65536;
        std::vector<Colour> table(size);
        for (std::uint32_t p = 0; p < size; ++p) {
            table[p] = (Component(red_, format.redShift, format.redMax, p) << 16) |
                       (Component(green_, format.greenShift, format.greenMax, p) << 8) |
                       Component(blue_, format.blueShift, format.blueMax, p);
        }
        whole_ = std::move(table);
        // The multiply path is never used with a palette, and it is dropped when any channel lacks
        // an exact multiplier.
        arithmetic_ = !palette;
        const std::vector<std::uint8_t>* tables[3] = {&red_, &green_, &blue_};
        const unsigned shifts[3] = {format.redShift, format.greenShift, format.blueShift};
        for (int c = 0; c < 3; ++c) {
            const std::vector<std::uint8_t>& t = *tables[c];
            // Values wider than a byte would overflow the 16-bit products.
            const std::int64_t k = t.size() <= 256 ? ExactMultiplier(t) : -1;
            // A k below 256 << 16 keeps the whole part under 256, so a value of at most 255 times
            // it stays within a 16-bit lane.
            if (k < 0 || k >= (std::int64_t{256} << 16)) {
                arithmetic_ = false;
                break;
            }
            // A component past the 16 bits of a pixel is 0, as a shift by 16 or more
            // leaves in a 16-bit lane.
            laneShift_[c] = static_cast<std::uint16_t>(std::min(shifts[c], 16u));
            laneMask_[c] = static_cast<std::uint16_t>(t.empty() ? 0 : t.size() - 1);
            // The multiplier is split into a whole part, used with a low multiply, and a 16-bit
            // fraction, used with a high multiply, so each lane computes floor(v * k / 65536)
            // exactly.
            mulWhole_[c] = static_cast<std::uint16_t>(k >> 16);
            mulFraction_[c] = static_cast<std::uint16_t>(k & 0xFFFF);
        }
        // A shuffle indexes only 16 entries. The loop stops after the first channel with more than
        // 16 levels, leaving later channels unset, which nothing reads once nibbles_ is false.
        nibbles_ = format.bitsPerPixel == 8;
        for (int c = 0; c < 3 && nibbles_; ++c) {
            const std::vector<std::uint8_t>& t = *tables[c];
            nibbles_ = t.size() <= 16;
            // A shift of 8 or more leaves nothing of an 8-bit pixel: mask 0.
            const unsigned shift = std::min(shifts[c], 8u);
            nibbleShift_[c] = static_cast<std::uint8_t>(shift);
            // The mask selects the component's bits in place; max 7 at shift 5 gives (7 << 5) &
            // 0xFF = 0xE0.
            nibbleMask_[c] = static_cast<std::uint8_t>(
                t.empty() || shift >= 8 ? 0 : ((t.size() - 1) << shift) & 0xFF);
            std::copy(t.begin(), t.begin() + std::min<std::size_t>(t.size(), 16), nibbleTable_[c]);
        }
    }
}

#if defined(__SSE2__)
namespace {

bool HasSsse3() {
    // The CPU check runs once, on the first call, and its result is kept.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// 8-bit pixels through three 16-entry byte shuffles, sixteen at a time; returns how
// many it converted (a multiple of 16).
__attribute__((target("ssse3"))) std::size_t ShuffleBytes(const std::uint8_t* p, Colour* out,
                                                          std::size_t n,
                                                          const std::uint8_t (*tables)[16],
                                                          const std::uint8_t* masks,
                                                          const std::uint8_t* shifts) {
    __m128i table[3], mask[3], shift[3];
    for (int c = 0; c < 3; ++c) {
        table[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables[c]));
        mask[c] = _mm_set1_epi8(static_cast<char>(masks[c]));
        shift[c] = _mm_cvtsi32_si128(shifts[c]);
    }
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Masked in place first, so the 16-bit shift brings no bits of the next byte.
        __m128i part[3];
        for (int c = 0; c < 3; ++c) {
            part[c] =
                _mm_shuffle_epi8(table[c], _mm_srl_epi16(_mm_and_si128(v, mask[c]), shift[c]));
        }
        // Blue and green bytes are interleaved, then red with zeros, so the 16-bit unpacks below
        // lay each colour out as blue, green, red, 0 in memory, which is 0x00RRGGBB on
        // little-endian x86.
        const __m128i bgLow = _mm_unpacklo_epi8(part[2], part[1]);
        const __m128i bgHigh = _mm_unpackhi_epi8(part[2], part[1]);
        const __m128i rLow = _mm_unpacklo_epi8(part[0], zero);
        const __m128i rHigh = _mm_unpackhi_epi8(part[0], zero);
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, rLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, rLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, rHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, rHigh));
    }
    return i;
}

struct LaneChannel {
    __m128i shift, mask, whole, fraction;
};

inline __m128i Component(__m128i v, const LaneChannel& c) {
    v = _mm_and_si128(_mm_srl_epi16(v, c.shift), c.mask);
    // v * whole plus the high half of v * fraction equals floor(v * k / 65536), since v * whole is
    // a whole number.
    return _mm_add_epi16(_mm_mullo_epi16(v, c.whole), _mm_mulhi_epu16(v, c.fraction));
}

// Eight pixels in 16-bit lanes to eight colours.
inline void StoreEight(__m128i v, const LaneChannel* c, Colour* out) {
    const __m128i r = Component(v, c[0]);
    // Green goes to the high byte and blue to the low byte of each 16-bit lane; interleaving with
    // red's lanes then forms eight 0x00RRGGBB colours in two stores.
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(Component(v, c[1]), 8), Component(v, c[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, r));
}

}  // namespace
#endif

void PixelConverter::ConvertRun(const std::uint8_t* p, Colour* out, std::size_t n) const {
    const int bytes = BytesPerPixel();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Both SIMD paths stop at a multiple of 16 or 8 pixels and leave i at the first pixel not yet
    // converted.
    if (nibbles_ && HasSsse3()) {
        i = ShuffleBytes(p, out, n, nibbleTable_, nibbleMask_, nibbleShift_);
    } else if (arithmetic_) {
        LaneChannel c[3];
        for (int k = 0; k < 3; ++k) {
            c[k].shift = _mm_cvtsi32_si128(laneShift_[k]);
            c[k].mask = _mm_set1_epi16(static_cast<short>(laneMask_[k]));
            c[k].whole = _mm_set1_epi16(static_cast<short>(mulWhole_[k]));
            c[k].fraction = _mm_set1_epi16(static_cast<short>(mulFraction_[k]));
        }
        const __m128i zero = _mm_setzero_si128();
        if (bytes == 1) {
            for (; i + 16 <= n; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                // 8-bit pixels are widened to 16-bit lanes, sixteen per load, in two halves of
                // eight.
                StoreEight(_mm_unpacklo_epi8(v, zero), c, out + i);
                StoreEight(_mm_unpackhi_epi8(v, zero), c, out + i + 8);
            }
        } else {
            for (; i + 8 <= n; i += 8) {
                // 16-bit pixels fill the lanes directly, eight per 16-byte load, low byte first as
                // in the scalar loop below.
                StoreEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)), c,
                           out + i);
            }
        }
    }
#endif
    // ConvertRun expects 8- or 16-bit pixels, the only formats whole_ is built for; a width other
    // than one byte is read as two.
    const Colour* table = whole_.data();
    if (bytes == 1) {
        for (; i < n; ++i) {
            out[i] = table[p[i]];
        }
    } else {
        for (; i < n; ++i) {
            out[i] = table[std::uint32_t{p[2 * i]} | (std::uint32_t{p[2 * i + 1]} << 8)];
        }
    }
}

// Without a palette the top byte is dropped; with one, each channel passes through PaletteLevel,
// as the component tables did.
Colour PixelConverter::Display(Colour colour) const {
    if (!palette_) {
        return colour & 0xFFFFFFu;
    }
    return (Colour{PaletteLevel((colour >> 16) & 0xFFu)} << 16) |
           (Colour{PaletteLevel((colour >> 8) & 0xFFu)} << 8) | PaletteLevel(colour & 0xFFu);
}

}  // namespace encodings
