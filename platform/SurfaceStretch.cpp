// The halftone stretch of surfaces: area averaging with precomputed spans and weights.
//
// The stretch works in two passes per target row. First the source rows that the target
// row covers are summed, each with its vertical weight, into one row of 16-bit channel
// sums (the "column sums"); then each target pixel sums the column sums of the source
// columns it covers, each with its horizontal weight, and divides by the total weight.
// The spans and weights of every target column and row are computed once per scale and
// geometry (a thread's last ones are kept), so the inner loops only multiply and add. Weights are
// the exact overlap lengths whenever the reduced ratio is small enough for the sums to stay in
// range (any scale whose reduced denominator is at most 256, so every integer ratio up to 256:1),
// and the result is then the exactly rounded mean of the covered area; otherwise the weights are
// scaled to 1/256 steps.
#include "platform/Surface.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Wider forms of the two hottest loops for processors that have them, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_SURFACE_AVX2 1
#include <immintrin.h>
#endif

namespace platform {

namespace {

// Weight total of each axis when the exact overlaps cannot be used.
constexpr long long kScaledTotal = 256;
// The column sums (vertical total x 255) must fit unsigned 16-bit lanes.
constexpr long long kMaxVerticalTotal = 257;
// Horizontal weights must fit signed 16-bit lanes.
constexpr long long kMaxHorizontalTotal = 32767;
// The sums of a target pixel (area x 255) must stay below 2^24, exact in a float.
constexpr long long kMaxArea = 65793;
// Up to this area a float quotient, nudged, rounds exactly; above it a double does.
constexpr long long kMaxFloatArea = 2048;

// Where one target row or column takes its source pixels from: the first source index,
// the number of taps, and where its weights start in the axis's weight list.
struct Tap {
    int first = 0;
    int count = 0;  // 0: the target pixel covers nothing inside the source; left as is
    int weights = 0;
};

struct Axis {
    std::vector<Tap> taps;  // one per target index in [outFirst, outFirst + taps.size())
    std::vector<std::int16_t> weights;
};

// The mapping of target indices [outFirst, outLast) of a target span of length dn onto a
// source span [s0, s0 + sn) of an axis whose valid source indices are [0, size). Target
// index o covers source units [o * a, (o + 1) * a) where a source pixel is b units long
// (a : b is sn : dn reduced). Only the overlap with [0, size) is used, and its weights are
// scaled so that they always add up to total.
void BuildAxis(long long s0, long long sn, long long dn, long long size, int outFirst, int outLast,
               long long total, Axis& axis) {
    const long long g = std::gcd(sn, dn);
    const long long a = sn / g;
    const long long b = dn / g;
    axis.taps.assign(static_cast<std::size_t>(outLast - outFirst), Tap{});
    axis.weights.clear();
    for (int o = outFirst; o < outLast; ++o) {
        const long long from = o * a;   // units, relative to s0
        const long long to = from + a;  // exclusive
        long long i0 = from / b;        // relative source index of the first tap
        long long i1 = (to - 1) / b;    // and of the last
        i0 = std::max(i0, -s0);         // inside the source surface only
        i1 = std::min(i1, size - 1 - s0);
        if (i1 < i0) {
            continue;
        }
        long long inside = 0;
        for (long long i = i0; i <= i1; ++i) {
            inside += std::min(to, (i + 1) * b) - std::max(from, i * b);
        }
        Tap& tap = axis.taps[static_cast<std::size_t>(o - outFirst)];
        tap.first = static_cast<int>(s0 + i0);
        tap.count = static_cast<int>(i1 - i0 + 1);
        tap.weights = static_cast<int>(axis.weights.size());
        // Cumulative rounding keeps the sum exact; with nothing clipped and total == a the
        // weights are the overlaps themselves.
        long long cumulative = 0;
        long long previous = 0;
        for (long long i = i0; i <= i1; ++i) {
            cumulative += std::min(to, (i + 1) * b) - std::max(from, i * b);
            const long long scaled = (2 * cumulative * total + inside) / (2 * inside);
            axis.weights.push_back(static_cast<std::int16_t>(scaled - previous));
            previous = scaled;
        }
    }
}

// The run of target columns (c0 up to c1, relative to the first target column on the
// surface) that cover any source pixel, the source columns [x0, x1) they read, and the
// most taps any of them has. c0 < 0: every target column lies beside the source.
struct ColumnRun {
    int c0 = -1;
    int c1 = -1;
    int x0 = INT_MAX;
    int x1 = INT_MIN;
    int mostTaps = 0;
};

// What an axis's taps and weights are made from (BuildAxis's arguments); equal keys give
// equal tables.
struct AxisKey {
    long long s0 = 0, sn = 0, dn = 0, size = 0, total = 0;
    int outFirst = 0, outLast = 0;
    bool operator==(const AxisKey& o) const {
        return s0 == o.s0 && sn == o.sn && dn == o.dn && size == o.size && total == o.total &&
               outFirst == o.outFirst && outLast == o.outLast;
    }
};

// The per-thread working memory of the stretch, kept between calls. A paint at the same
// scale over the same columns (or rows) as the last one reuses their tables.
struct StretchScratch {
    bool haveColumns = false;
    AxisKey columnKey;
    long long columnArea = 0;  // the divisor the column packing was made for
    ColumnRun run;
    bool lanes16 = false;  // the 16-bit form applies, with this reciprocal
    int mul16 = 0;
    int shift16 = 0;
    bool haveRows = false;
    AxisKey rowKey;
    Axis columns;
    Axis rows;
    // Per target column that covers any source: where its source columns start in the
    // column sums, and its weights two at a time (low, high), each pair four times over
    // (one vector), pairsPerColumn pairs per column, shorter columns padded with 0.
    std::vector<int> offsets;
    std::vector<std::int32_t> pairs;
    int pairsPerColumn = 0;
    std::vector<std::uint16_t> sums;  // column sums: 4 channels per source column
    std::vector<const std::uint32_t*> sourceRows;
    // The 16-bit form (small areas, at most two taps per column): per two neighbouring
    // target columns, the first taps' weights and the second taps' weights, each as eight
    // 16-bit lanes (four for either column).
    std::vector<std::int16_t> lanes;
};

#if defined(QV_SURFACE_AVX2)
bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// SumRows for one or two source rows, eight pixels at a time; answers where it stopped.
__attribute__((target("avx2"))) int SumRowsAvx2(const std::uint32_t* r0, const std::uint32_t* r1,
                                                std::int16_t weight0, std::int16_t weight1, int x0,
                                                int x1, std::uint16_t* sums) {
    const __m256i w0 = _mm256_set1_epi16(weight0);
    const __m256i w1 = _mm256_set1_epi16(weight1);
    int x = x0;
    for (; x + 4 <= x1; x += 4) {
        const __m256i p0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x)));
        const __m256i p1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x)));
        const __m256i sum =
            _mm256_add_epi16(_mm256_mullo_epi16(p0, w0), _mm256_mullo_epi16(p1, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * (x - x0)), sum);
    }
    return x;
}
#endif

// The column sums of one target row: sums[4 * (x - x0) + channel] for source columns
// [x0, x1) = Σ weight * channel over the row's source rows.
void SumRows(const std::uint32_t* const* rows, const std::int16_t* weights, int count, int x0,
             int x1, std::uint16_t* sums) {
    int x = x0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Four pixels at a time: bytes widened to 16-bit lanes, times the row's weight.
    auto weighted = [&zero](const std::uint32_t* row, int at, __m128i w, __m128i& lo, __m128i& hi) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
        lo = _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), w);
        hi = _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), w);
    };
    const int end4 = x0 + (x1 - x0) / 4 * 4;
    if (count <= 2) {
        // The usual case (scales above one half): both rows in registers.
#if defined(QV_SURFACE_AVX2)
        if (HaveAvx2()) {
            x = SumRowsAvx2(rows[0], count == 2 ? rows[1] : rows[0], weights[0],
                            count == 2 ? weights[1] : 0, x0, x1, sums);
        }
#endif
        const __m128i w0 = _mm_set1_epi16(weights[0]);
        const __m128i w1 = _mm_set1_epi16(count == 2 ? weights[1] : 0);
        const std::uint32_t* r0 = rows[0];
        const std::uint32_t* r1 = count == 2 ? rows[1] : rows[0];
        for (; x < end4; x += 4) {
            __m128i lo0, hi0, lo1, hi1;
            weighted(r0, x, w0, lo0, hi0);
            weighted(r1, x, w1, lo1, hi1);
            std::uint16_t* out = sums + 4 * (x - x0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi16(lo0, lo1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_add_epi16(hi0, hi1));
        }
    } else {
        // Row by row into the sums.
        for (int k = 0; k < count; ++k) {
            const __m128i w = _mm_set1_epi16(weights[k]);
            for (int at = x0; at < end4; at += 4) {
                __m128i lo, hi;
                weighted(rows[k], at, w, lo, hi);
                __m128i* out = reinterpret_cast<__m128i*>(sums + 4 * (at - x0));
                if (k > 0) {
                    lo = _mm_add_epi16(lo, _mm_loadu_si128(out));
                    hi = _mm_add_epi16(hi, _mm_loadu_si128(out + 1));
                }
                _mm_storeu_si128(out, lo);
                _mm_storeu_si128(out + 1, hi);
            }
        }
        x = end4;
    }
#endif
    for (; x < x1; ++x) {
        unsigned c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        for (int k = 0; k < count; ++k) {
            const std::uint32_t p = rows[k][x];
            const unsigned w = static_cast<std::uint16_t>(weights[k]);
            c0 += (p & 0xFF) * w;
            c1 += ((p >> 8) & 0xFF) * w;
            c2 += ((p >> 16) & 0xFF) * w;
            c3 += (p >> 24) * w;
        }
        std::uint16_t* out = sums + 4 * (x - x0);
        out[0] = static_cast<std::uint16_t>(c0);
        out[1] = static_cast<std::uint16_t>(c1);
        out[2] = static_cast<std::uint16_t>(c2);
        out[3] = static_cast<std::uint16_t>(c3);
    }
}

// How a target pixel's channel sums become channels: the exactly rounded quotient by the
// area, floor(sum / area + 1/2). The floating-point forms add a nudge: their quotient is
// inexact by far less than it, and it is far less than the distance of a true quotient
// from the next integer (at least 1 / (2 area)), so truncation rounds exactly.
struct Divide {
    long long area = 1;
    float floatScale = 1.0f;
    float floatAddend = 0.5f;
    double doubleScale = 1.0;
    double doubleAddend = 0.5;
};

Divide MakeDivide(long long area) {
    Divide d;
    d.area = area;
    d.floatScale = 1.0f / static_cast<float>(area);
    d.floatAddend = 0.5f + 1.0f / 8192.0f;
    d.doubleScale = 1.0 / static_cast<double>(area);
    d.doubleAddend = 0.5 + 1.0 / 1073741824.0;
    return d;
}

#if defined(__SSE2__)
// The four 32-bit channel sums of one target column: pairs of neighbouring source columns,
// channel by channel side by side, times their two weights in one multiply-add each. The
// sums are unsigned and the multiply-add is signed, so they go in less 32768 and
// 32768 x (the weights' total) comes back in start.
template <int kPairs>
inline __m128i SumColumn(const std::uint16_t* t, const std::int32_t* w, int pairs, __m128i start) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const int n = kPairs > 0 ? kPairs : pairs;
    __m128i acc = start;
    for (int k = 0; k < n; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8 * k));
        v = _mm_xor_si128(_mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)), flip);
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * k));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, weights));
    }
    return acc;
}

template <bool kFloat>
inline __m128i DivideSums(__m128i acc, const Divide& divide) {
    if (kFloat) {
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(acc), _mm_set1_ps(divide.floatScale));
        return _mm_cvttps_epi32(_mm_add_ps(f, _mm_set1_ps(divide.floatAddend)));
    }
    const __m128d mul = _mm_set1_pd(divide.doubleScale);
    const __m128d add = _mm_set1_pd(divide.doubleAddend);
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(acc), mul), add);
    const __m128d hi =
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(acc, 0xEE)), mul), add);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}
#endif

// One target row from the column sums: count target columns from out[0] on. kFloat
// chooses the quicker division (areas up to kMaxFloatArea); kPairs > 0 fixes the number
// of weight pairs per column so the compiler can unroll.
template <bool kFloat, int kPairs>
void SumColumns(const std::uint16_t* sums, const StretchScratch& s, int count, const Divide& divide,
                long long totalX, std::uint32_t* out) {
    const int* offsets = s.offsets.data();
    const int pairs = s.pairsPerColumn;
    const std::int32_t* weights = s.pairs.data();
    const int stride = 4 * pairs;  // weights per column
#if defined(__SSE2__)
    const __m128i start = _mm_set1_epi32(static_cast<int>(32768 * totalX));
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kRgbMask));
    int o = 0;
    for (; o + 2 <= count; o += 2) {
        const std::int32_t* w = weights + static_cast<std::size_t>(o) * stride;
        const __m128i a =
            DivideSums<kFloat>(SumColumn<kPairs>(sums + offsets[o], w, pairs, start), divide);
        const __m128i b = DivideSums<kFloat>(
            SumColumn<kPairs>(sums + offsets[o + 1], w + stride, pairs, start), divide);
        __m128i r = _mm_packs_epi32(a, b);
        r = _mm_and_si128(_mm_packus_epi16(r, r), mask);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), r);
    }
    if (o < count) {
        const std::int32_t* w = weights + static_cast<std::size_t>(o) * stride;
        __m128i r =
            DivideSums<kFloat>(SumColumn<kPairs>(sums + offsets[o], w, pairs, start), divide);
        r = _mm_packs_epi32(r, r);
        r = _mm_and_si128(_mm_packus_epi16(r, r), mask);
        out[o] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(r));
    }
#else
    (void)totalX;
    for (int o = 0; o < count; ++o) {
        const std::uint16_t* t = sums + offsets[o];
        const std::int32_t* w = weights + static_cast<std::size_t>(o) * stride;
        long long acc[3] = {0, 0, 0};
        for (int k = 0; k < pairs; ++k) {
            const long long w0 = static_cast<std::int16_t>(w[4 * k] & 0xFFFF);
            const long long w1 = static_cast<std::int16_t>(w[4 * k] >> 16);
            for (int c = 0; c < 3; ++c) {
                acc[c] += w0 * t[8 * k + c] + w1 * t[8 * k + 4 + c];
            }
        }
        std::uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) {
            const long long v = (2 * acc[c] + divide.area) / (2 * divide.area);
            pixel |= static_cast<std::uint32_t>(std::min(v, 255LL)) << (8 * c);
        }
        out[o] = pixel;
    }
#endif
}

#if defined(__SSE2__)
// floor(n / area) for every n up to 255 x area + area / 2 as the high half of n x mul,
// shifted right by shift: the 16-bit lanes' division. False when no 16-bit multiplier
// does it exactly. floor(n x mul / 2^(16 + shift)) only grows with n, so it is exact on
// all of [0, top] when it is at both ends of every step of the true quotient.
bool FindReciprocal16(long long area, int& mul, int& shift) {
    const long long top = 255 * area + area / 2;
    for (int s = 0; s <= 15; ++s) {
        const long long m = ((1LL << (16 + s)) + area - 1) / area;
        if (m > 0xFFFF) {
            break;
        }
        auto q = [&](long long n) { return (n * m) >> (16 + s); };
        bool exact = q(top) == top / area;
        for (long long k = 1; exact && k * area <= top; ++k) {
            exact = q(k * area - 1) == k - 1 && q(k * area) == k;
        }
        if (exact) {
            mul = static_cast<int>(m);
            shift = s;
            return true;
        }
    }
    return false;
}

// Two target columns in 16-bit lanes: their column sums at the first and second tap, side
// by side, times the lane weights, then the rounded division. Every sum stays below 2^16.
inline __m128i TwoColumns16(const std::uint16_t* sums, int offsetA, int offsetB,
                            const std::int16_t* lanes, __m128i half, __m128i mul, __m128i shift) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + offsetA));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + offsetB));
    const __m128i first = _mm_unpacklo_epi64(x, y);
    const __m128i second = _mm_unpackhi_epi64(x, y);
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8));
    __m128i acc = _mm_add_epi16(_mm_mullo_epi16(first, w0), _mm_mullo_epi16(second, w1));
    acc = _mm_add_epi16(acc, half);
    return _mm_srl_epi16(_mm_mulhi_epu16(acc, mul), shift);
}

// One target row in 16-bit lanes (see TwoColumns16).
void SumColumns16(const std::uint16_t* sums, const StretchScratch& s, int from, int count,
                  long long area, int mul, int shift, std::uint32_t* out) {
    const int* offsets = s.offsets.data();
    const std::int16_t* lanes = s.lanes.data();
    const __m128i half = _mm_set1_epi16(static_cast<short>(area / 2));
    const __m128i m = _mm_set1_epi16(static_cast<short>(mul));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kRgbMask));
    int o = from;
    for (; o + 4 <= count; o += 4) {
        const __m128i a =
            TwoColumns16(sums, offsets[o], offsets[o + 1], lanes + 8 * o, half, m, sh);
        const __m128i b =
            TwoColumns16(sums, offsets[o + 2], offsets[o + 3], lanes + 8 * (o + 2), half, m, sh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                         _mm_and_si128(_mm_packus_epi16(a, b), mask));
    }
    for (; o < count; o += 2) {
        // The lanes of a last odd column repeat it.
        const int next = o + 1 < count ? o + 1 : o;
        const __m128i a = TwoColumns16(sums, offsets[o], offsets[next], lanes + 8 * o, half, m, sh);
        const __m128i r = _mm_and_si128(_mm_packus_epi16(a, a), mask);
        if (o + 1 < count) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), r);
        } else {
            out[o] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(r));
        }
    }
}
#endif

#if defined(QV_SURFACE_AVX2)
__attribute__((target("avx2"))) inline __m256i Load2x128(const void* low, const void* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
        _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

// Four target columns at once: TwoColumns16 in both halves of the wide registers.
__attribute__((target("avx2"))) inline __m256i FourColumns16(const std::uint16_t* sums,
                                                             const int* offsets,
                                                             const std::int16_t* lanes,
                                                             __m256i half, __m256i mul,
                                                             __m128i shift) {
    const __m256i x = Load2x128(sums + offsets[0], sums + offsets[2]);
    const __m256i y = Load2x128(sums + offsets[1], sums + offsets[3]);
    const __m256i w0 = Load2x128(lanes, lanes + 16);
    const __m256i w1 = Load2x128(lanes + 8, lanes + 24);
    __m256i acc = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi64(x, y), w0),
                                   _mm256_mullo_epi16(_mm256_unpackhi_epi64(x, y), w1));
    acc = _mm256_add_epi16(acc, half);
    return _mm256_srl_epi16(_mm256_mulhi_epu16(acc, mul), shift);
}

// SumColumns16 eight columns at a time; the SSE2 form finishes the row.
__attribute__((target("avx2"))) void SumColumns16Avx2(const std::uint16_t* sums,
                                                      const StretchScratch& s, int count,
                                                      long long area, int mul, int shift,
                                                      std::uint32_t* out) {
    const int* offsets = s.offsets.data();
    const std::int16_t* lanes = s.lanes.data();
    const __m256i half = _mm256_set1_epi16(static_cast<short>(area / 2));
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mul));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kRgbMask));
    int o = 0;
    for (; o + 8 <= count; o += 8) {
        const __m256i a = FourColumns16(sums, offsets + o, lanes + 8 * o, half, m, sh);
        const __m256i b = FourColumns16(sums, offsets + o + 4, lanes + 8 * (o + 4), half, m, sh);
        // Packing works within halves: columns 0 1 4 5 | 2 3 6 7, put back in order.
        const __m256i r = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm256_and_si256(r, mask));
    }
    SumColumns16(sums, s, o, count, area, mul, shift, out);
}
#endif

template <bool kFloat>
void SumColumnsOf(const std::uint16_t* sums, const StretchScratch& s, int count,
                  const Divide& divide, long long totalX, std::uint32_t* out) {
    switch (s.pairsPerColumn) {
        case 1:
            SumColumns<kFloat, 1>(sums, s, count, divide, totalX, out);
            break;
        case 2:
            SumColumns<kFloat, 2>(sums, s, count, divide, totalX, out);
            break;
        default:
            SumColumns<kFloat, 0>(sums, s, count, divide, totalX, out);
            break;
    }
}

thread_local StretchScratch tScratch;

ColumnRun FindColumnRun(const Axis& columns) {
    ColumnRun run;
    for (std::size_t i = 0; i < columns.taps.size(); ++i) {
        const Tap& tap = columns.taps[i];
        if (tap.count == 0) {
            continue;
        }
        run.c0 = run.c0 < 0 ? static_cast<int>(i) : run.c0;
        run.c1 = static_cast<int>(i) + 1;
        run.x0 = std::min(run.x0, tap.first);
        run.x1 = std::max(run.x1, tap.first + tap.count);
        run.mostTaps = std::max(run.mostTaps, tap.count);
    }
    return run;
}

// Each column's offset into the column sums and its weight pairs; sizes the sums.
void PackColumnPairs(StretchScratch& s, const ColumnRun& run) {
    const int pairs = (run.mostTaps + 1) / 2;
    s.pairsPerColumn = pairs;
    s.offsets.assign(static_cast<std::size_t>(run.c1 - run.c0), 0);
    s.pairs.assign(static_cast<std::size_t>(run.c1 - run.c0) * pairs * 4, 0);
    for (int i = run.c0; i < run.c1; ++i) {
        const Tap& tap = s.columns.taps[static_cast<std::size_t>(i)];
        s.offsets[static_cast<std::size_t>(i - run.c0)] = 4 * (tap.first - run.x0);
        const std::int16_t* w = s.columns.weights.data() + tap.weights;
        std::int32_t* out = s.pairs.data() + static_cast<std::size_t>(i - run.c0) * pairs * 4;
        for (int k = 0; k < tap.count; ++k) {
            const std::uint32_t bits = static_cast<std::uint16_t>(w[k]);
            for (int lane = 0; lane < 4; ++lane) {
                out[4 * (k / 2) + lane] |= static_cast<std::int32_t>(bits << (16 * (k % 2)));
            }
        }
    }
    // Spare columns: padded pairs read beyond the last source column (with weight 0).
    s.sums.assign(static_cast<std::size_t>(run.x1 - run.x0 + 2 * pairs) * 4, 0);
}

// How each target row's columns are summed and divided.
struct RowSummer {
    Divide divide;
    long long totalX = 0;
    bool lanes16 = false;  // 16-bit lanes, with their reciprocal
    int mul16 = 0;
    int shift16 = 0;
};

#if defined(__SSE2__)
// Small areas with at most two taps a column (every scale between 1/2 and 1 with a
// small fraction) go through 16-bit lanes, twice as many at a time: lays out their
// weights and answers whether they can be used.
bool PackLanes16(StretchScratch& s, const ColumnRun& run, RowSummer& summer) {
    if (run.mostTaps > 2 || summer.divide.area > 256 ||
        !FindReciprocal16(summer.divide.area, summer.mul16, summer.shift16)) {
        return false;
    }
    const int count = run.c1 - run.c0;
    s.lanes.assign(static_cast<std::size_t>(count + 1) * 8, 0);
    for (int i = 0; i < count; ++i) {
        const Tap& tap = s.columns.taps[static_cast<std::size_t>(run.c0 + i)];
        const std::int16_t* w = s.columns.weights.data() + tap.weights;
        // Column i's lanes: the first (even i) or second (odd i) half of its pair's
        // two vectors; a last odd column fills both halves.
        const int pair = i / 2 * 16;
        const int halfLane = (i % 2) * 4;
        for (int lane = 0; lane < 4; ++lane) {
            for (int copy = 0; copy < (i % 2 == 0 && i + 1 == count ? 2 : 1); ++copy) {
                const int at = pair + halfLane + lane + copy * 4;
                s.lanes[static_cast<std::size_t>(at)] = w[0];
                s.lanes[static_cast<std::size_t>(at + 8)] = tap.count > 1 ? w[1] : 0;
            }
        }
    }
    return true;
}
#endif

// One target row from the column sums in s.sums: count columns from out[0] on.
void SumTargetRow(const StretchScratch& s, const RowSummer& summer, int count, std::uint32_t* out) {
#if defined(__SSE2__)
    if (summer.lanes16) {
#if defined(QV_SURFACE_AVX2)
        if (HaveAvx2()) {
            SumColumns16Avx2(s.sums.data(), s, count, summer.divide.area, summer.mul16,
                             summer.shift16, out);
            return;
        }
#endif
        SumColumns16(s.sums.data(), s, 0, count, summer.divide.area, summer.mul16, summer.shift16,
                     out);
        return;
    }
#endif
    if (summer.divide.area <= kMaxFloatArea) {
        SumColumnsOf<true>(s.sums.data(), s, count, summer.divide, summer.totalX, out);
    } else {
        SumColumnsOf<false>(s.sums.data(), s, count, summer.divide, summer.totalX, out);
    }
}

// StretchHalftone with a surface as its own source: from a copy of the source part.
void StretchFromCopy(Surface& surface, const Rect& srcRect, const Rect& dstRect) {
    const int x0 = std::max(srcRect.left, 0);
    const int y0 = std::max(srcRect.top, 0);
    const int x1 = std::min(srcRect.right, surface.Width());
    const int y1 = std::min(srcRect.bottom, surface.Height());
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    Surface copy(x1 - x0, y1 - y0);
    copy.Blit(surface, x0, y0, x1 - x0, y1 - y0, 0, 0);
    Rect shifted{srcRect.left - x0, srcRect.top - y0, srcRect.right - x0, srcRect.bottom - y0};
    surface.StretchHalftone(copy, shifted, dstRect);
}

}  // namespace

void Surface::StretchHalftone(const Surface& src, const Rect& srcRect, const Rect& dstRect) {
    const long long sw = static_cast<long long>(srcRect.right) - srcRect.left;
    const long long sh = static_cast<long long>(srcRect.bottom) - srcRect.top;
    const long long dw = static_cast<long long>(dstRect.right) - dstRect.left;
    const long long dh = static_cast<long long>(dstRect.bottom) - dstRect.top;
    // Mirroring is not offered; spans beyond INT_MAX would only overflow the unit sums.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sw > INT_MAX || sh > INT_MAX || dw > INT_MAX ||
        dh > INT_MAX || src.Empty() || Empty()) {
        return;
    }
    // The target indices (relative to dstRect) that lie on this surface.
    const int ox0 = static_cast<int>(std::max(0LL, -static_cast<long long>(dstRect.left)));
    const int ox1 = static_cast<int>(std::min(dw, width_ - static_cast<long long>(dstRect.left)));
    const int oy0 = static_cast<int>(std::max(0LL, -static_cast<long long>(dstRect.top)));
    const int oy1 = static_cast<int>(std::min(dh, height_ - static_cast<long long>(dstRect.top)));
    if (ox0 >= ox1 || oy0 >= oy1) {
        return;
    }
    if (&src == this) {
        StretchFromCopy(*this, srcRect, dstRect);
        return;
    }

    // Exact overlaps when the sums stay in range, else weights in 1/256 steps.
    const long long ax = sw / std::gcd(sw, dw);
    const long long ay = sh / std::gcd(sh, dh);
    const bool exact = ay <= kMaxVerticalTotal && ax <= kMaxHorizontalTotal && ax * ay <= kMaxArea;
    RowSummer summer;
    summer.totalX = exact ? ax : kScaledTotal;
    const long long totalY = exact ? ay : kScaledTotal;
    summer.divide = MakeDivide(summer.totalX * totalY);

    StretchScratch& s = tScratch;
    const AxisKey rowKey{srcRect.top, sh, dh, src.height_, totalY, oy0, oy1};
    if (!s.haveRows || !(s.rowKey == rowKey)) {
        s.haveRows = false;  // until the tables are whole
        BuildAxis(rowKey.s0, sh, dh, rowKey.size, oy0, oy1, totalY, s.rows);
        s.rowKey = rowKey;
        s.haveRows = true;
    }
    const AxisKey columnKey{srcRect.left, sw, dw, src.width_, summer.totalX, ox0, ox1};
    if (!s.haveColumns || !(s.columnKey == columnKey) || s.columnArea != summer.divide.area) {
        s.haveColumns = false;
        BuildAxis(columnKey.s0, sw, dw, columnKey.size, ox0, ox1, summer.totalX, s.columns);
        s.run = FindColumnRun(s.columns);
        s.lanes16 = false;
        if (s.run.c0 >= 0) {
            PackColumnPairs(s, s.run);
#if defined(__SSE2__)
            s.lanes16 = PackLanes16(s, s.run, summer);
            s.mul16 = summer.mul16;
            s.shift16 = summer.shift16;
#endif
        }
        s.columnKey = columnKey;
        s.columnArea = summer.divide.area;
        s.haveColumns = true;
    }
    const ColumnRun run = s.run;
    if (run.c0 < 0) {
        return;  // every target column lies beside the source
    }
    summer.lanes16 = s.lanes16;
    summer.mul16 = s.mul16;
    summer.shift16 = s.shift16;

    for (int oy = oy0; oy < oy1; ++oy) {
        const Tap& row = s.rows.taps[static_cast<std::size_t>(oy - oy0)];
        if (row.count == 0) {
            continue;
        }
        s.sourceRows.resize(static_cast<std::size_t>(row.count));
        for (int k = 0; k < row.count; ++k) {
            s.sourceRows[static_cast<std::size_t>(k)] = src.Row(row.first + k);
        }
        SumRows(s.sourceRows.data(), s.rows.weights.data() + row.weights, row.count, run.x0, run.x1,
                s.sums.data());
        SumTargetRow(s, summer, run.c1 - run.c0,
                     Row(dstRect.top + oy) + dstRect.left + ox0 + run.c0);
    }
}

}  // namespace platform
