#include "encodings/Tight.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

// After <cstdio>: jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace encodings {
namespace {

constexpr int kFill = 8;
constexpr int kJpeg = 9;

std::string StreamError(const char* what, const z_stream& stream, int code, const char* end) {
    char line[256];
    if (stream.msg != nullptr) {
        std::snprintf(line, sizeof line, "zlib %s error: %s%s", what, stream.msg, end);
    } else {
        std::snprintf(line, sizeof line, "zlib %s error: %d%s", what, code, end);
    }
    return line;
}

bool IsPacked(const PixelFormat& f) {
    return f.depth == 24 && f.redMax == 255 && f.greenMax == 255 && f.blueMax == 255;
}

// ----- JPEG ---------------------------------------------------------------------------

// The library's errors come back here instead of ending the process: error_exit keeps
// the message and jumps back to the decoder, which leaves the rectangle undrawn.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Reads from the rectangle's bytes in memory. Running short sets `error` and feeds the
// library an end-of-image marker, so it finishes with what it has instead of reading
// the data again from the start.
struct JpegSource {
    jpeg_source_mgr mgr;
    const JOCTET* data;
    std::size_t length;
    bool error;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegSource*>(cinfo->src)->error = false;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    src->error = true;
    src->mgr.next_input_byte = kEndOfImage;
    src->mgr.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (n <= 0) {
        if (n < 0) {
            src->error = true;
        }
        return;
    }
    if (static_cast<unsigned long>(n) > src->mgr.bytes_in_buffer) {
        src->error = true;
        src->mgr.next_input_byte += src->mgr.bytes_in_buffer;
        src->mgr.bytes_in_buffer = 0;
        return;
    }
    src->mgr.next_input_byte += n;
    src->mgr.bytes_in_buffer -= static_cast<std::size_t>(n);
}

void TermSource(j_decompress_ptr) {}

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are not worth a line each; a fatal error is logged by the decoder.
void OutputMessage(j_common_ptr) {}

// A hostile progressive image can ask for thousands of scans; no server's image needs
// more than a few dozen.
constexpr long kMaxScans = 256;

struct JpegProgress {
    jpeg_progress_mgr mgr;
    JpegError* err;
};

void Progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans) {
            auto* p = reinterpret_cast<JpegProgress*>(cinfo->progress);
            std::snprintf(p->err->message, sizeof p->err->message, "too many scans (%d)",
                          d->input_scan_number);
            std::longjmp(p->err->jump, 1);
        }
    }
}

enum class JpegResult { kDone, kShort, kWrongSize, kFailed };

// Decodes line by line through `line` (at least rect.w pixels) into the target's rows.
// No object with a destructor lives in this frame or in the library's, so the jump out
// of an error is safe; the caller holds the draw scope.
JpegResult RunJpeg(const std::uint8_t* data, std::size_t length, DrawTarget& target,
                   const RectHeader& rect, const platform::Rect& visible, Colour* line,
                   JpegError& err) {
    jpeg_decompress_struct cinfo;
    JpegSource source;
    JpegProgress progress;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.output_message = OutputMessage;
    err.message[0] = '\0';
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return JpegResult::kFailed;
    }
    jpeg_create_decompress(&cinfo);
    // Bounds what a hostile header can make the library allocate (progressive images
    // keep all coefficients).
    cinfo.mem->max_memory_to_use = 256L * 1024 * 1024;
    progress.mgr.progress_monitor = Progress;
    progress.err = &err;
    cinfo.progress = &progress.mgr;

    source.mgr.init_source = InitSource;
    source.mgr.fill_input_buffer = FillInputBuffer;
    source.mgr.skip_input_data = SkipInputData;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = TermSource;
    source.mgr.next_input_byte = data;
    source.mgr.bytes_in_buffer = length;
    source.data = data;
    source.length = length;
    source.error = false;
    cinfo.src = &source.mgr;

    jpeg_read_header(&cinfo, TRUE);
#ifdef JCS_EXTENSIONS
    // 4-byte B, G, R, X pixels are the surface's little-endian 0x??RRGGBB.
    cinfo.out_color_space = JCS_EXT_BGRX;
    const int components = 4;
#else
    cinfo.out_color_space = JCS_RGB;
    const int components = 3;
#endif
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != rect.w || cinfo.output_height != rect.h ||
        cinfo.output_components != components) {
        jpeg_destroy_decompress(&cinfo);
        return JpegResult::kWrongSize;
    }
    const bool display = target.Pixels().Palette();
    const PixelConverter& pixels = target.Pixels();
    const int from = visible.left - rect.x;
    const int to = visible.right - rect.x;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = rect.y + static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(line)};
        jpeg_read_scanlines(&cinfo, rows, 1);
        if (source.error) {
            break;
        }
        if (y < visible.top || y >= visible.bottom) {
            continue;
        }
#ifndef JCS_EXTENSIONS
        {
            const auto* rgb = reinterpret_cast<const std::uint8_t*>(line);
            for (int i = rect.w - 1; i >= 0; --i) {
                line[i] =
                    (Colour{rgb[i * 3]} << 16) | (Colour{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
            }
        }
#endif
        Colour* row = target.Row(y);
        if (row != nullptr && !display) {
            // The library's fourth byte is 0xFF; the surface keeps it 0.
            Colour* out = row + rect.x;
            for (int i = from; i < to; ++i) {
                out[i] = line[i] & 0xFFFFFFu;
            }
        } else if (row != nullptr) {
            for (int i = from; i < to; ++i) {
                row[rect.x + i] = pixels.Display(line[i]);
            }
        } else {
            for (int i = from; i < to; ++i) {
                target.SetPixel(rect.x + i, y, pixels.Display(line[i]));
            }
        }
    }
    const bool shortData = source.error;
    if (!shortData) {
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return shortData ? JpegResult::kShort : JpegResult::kDone;
}

#if defined(__SSE2__)
// Packed R, G, B to 0x00RRGGBB, four pixels per byte shuffle; returns how many pixels
// it converted, leaving at least the last one (whose 16-byte load would pass the row).
__attribute__((target("ssse3"))) std::size_t ShufflePacked(const std::uint8_t* p, Colour* out,
                                                           std::size_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    std::size_t i = 0;
    // The load reads 16 bytes from pixel i: 3 * (i + 4) + 4 <= 3 * n.
    for (; 3 * i + 16 <= 3 * n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

// Three of four lanes per pixel in use, or four bytes per pixel in packed rows (see
// GradientPacked).
TightDecoder::TightDecoder()
    : prevRow_(kMaxGradientWidth * 4),
      thisRow_(kMaxGradientWidth * 4),
      gradientInput_(kMaxGradientWidth) {}

TightDecoder::~TightDecoder() {
    // The streams are ended with the session, so their memory goes with it.
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (active_[i]) {
            inflateEnd(&streams_[i]);
        }
    }
}

std::uint32_t TightDecoder::ReadCompactLength(ByteReader& in) {
    std::uint32_t b = in.U8();
    std::uint32_t length = b & 0x7F;
    if (b & 0x80) {
        b = in.U8();
        length |= (b & 0x7F) << 7;
        if (b & 0x80) {
            b = in.U8();
            length |= b << 14;
        }
    }
    return length;
}

std::size_t TightDecoder::InputShare(int bitsPixel) {
    const std::size_t bits = static_cast<std::size_t>(bitsPixel);
    return (kWorkArea * bits / (bits + 32)) & ~std::size_t{3};
}

Colour TightDecoder::Packed(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    return pixels_->Display((Colour{r} << 16) | (Colour{g} << 8) | b);
}

bool TightDecoder::ReadColour(ByteReader& in, Colour& colour) {
    if (packed_) {
        std::uint8_t rgb[3];
        in.ReadExact(rgb, 3);
        colour = Packed(rgb[0], rgb[1], rgb[2]);
    } else {
        std::uint8_t p[4] = {0, 0, 0, 0};
        in.ReadExact(p, static_cast<std::size_t>(pixels_->BytesPerPixel()));
        colour = pixels_->ToColour(pixels_->ReadPixel(p));
    }
    return true;
}

int TightDecoder::SetupCopyFilter(int width) {
    filter_ = Filter::kCopy;
    width_ = width;
    return packed_ ? 24 : pixels_->BitsPerPixel();
}

int TightDecoder::SetupPaletteFilter(ByteReader& in, int width) {
    filter_ = Filter::kPalette;
    width_ = width;
    paletteSize_ = in.U8() + 1;
    if (paletteSize_ < 2) {
        return 0;
    }
    for (int i = 0; i < paletteSize_; ++i) {
        ReadColour(in, palette_[static_cast<std::size_t>(i)]);
    }
    return paletteSize_ == 2 ? 1 : 8;
}

int TightDecoder::SetupGradientFilter(int width) {
    filter_ = Filter::kGradient;
    width_ = width;
    std::fill(prevRow_.begin(), prevRow_.begin() + static_cast<std::ptrdiff_t>(width) * 4, 0);
    if (!packed_) {
        PrepareComponentTables(pixels_->Format());
    }
    return packed_ ? 24 : pixels_->BitsPerPixel();
}

void TightDecoder::PrepareComponentTables(const PixelFormat& f) {
    if (tablesValid_ && std::memcmp(&f, &tableFormat_, sizeof f) == 0) {
        return;
    }
    const std::uint16_t maxima[3] = {f.redMax, f.greenMax, f.blueMax};
    for (int c = 0; c < 3; ++c) {
        const unsigned max = maxima[c];
        auto& table = componentTables_[static_cast<std::size_t>(c)];
        table.assign(std::size_t{max} + 1, 0);
        for (unsigned v = 1; v <= max; ++v) {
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
    if (Bytes == 4 && px.IsSurfaceLayout()) {
        for (std::size_t i = 0; i < n; ++i, p += 4) {
            out[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        }
        return;
    }
    if (Bytes <= 2) {
        px.ConvertRun(p, out, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i, p += Bytes) {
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
    if (!pixels_->Palette()) {
        std::size_t i = 0;
#if defined(__SSE2__)
        if (HasSsse3()) {
            i = ShufflePacked(p, out, n);
            p += 3 * i;
        }
#endif
        // R, G, B read as one 4-byte word (the last pixel alone, so nothing is read past
        // the row) and turned round: 0x00RRGGBB after a byte swap and a shift.
        for (; i + 1 < n; ++i, p += 3) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            out[i] = __builtin_bswap32(v) >> 8;
        }
        if (i < n) {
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
        const std::size_t whole = n / 8;
#if defined(__SSE2__)
        const __m128i zero = _mm_set1_epi32(static_cast<int>(c0));
        const __m128i one = _mm_set1_epi32(static_cast<int>(c1));
        const __m128i high = _mm_set_epi32(0x10, 0x20, 0x40, 0x80);
        const __m128i low = _mm_set_epi32(0x01, 0x02, 0x04, 0x08);
        for (std::size_t i = 0; i < whole; ++i, out += 8) {
            const __m128i bits = _mm_set1_epi32(p[i]);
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
            int prediction = prevRow_[at];
            if (x > 0) {
                prediction += thisRow_[at - 3] - prevRow_[at - 3];
                prediction = std::min(std::max(prediction, 0), max);
            }
            const std::uint32_t v = shifts[c] < 32 ? pixel >> shifts[c] : 0;
            const std::uint32_t component =
                (v + static_cast<std::uint32_t>(prediction)) & static_cast<std::uint32_t>(max);
            thisRow_[at] = static_cast<std::uint16_t>(component);
            rgb[c] = componentTables_[static_cast<std::size_t>(c)][component];
        }
        const Colour colour = (Colour{rgb[0]} << 16) | (Colour{rgb[1]} << 8) | rgb[2];
        *out++ = display ? pixels_->Display(colour) : colour;
    }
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
    std::size_t ready = HasSsse3() ? ShufflePacked(p, inputs, static_cast<std::size_t>(width)) : 0;
    for (; ready < static_cast<std::size_t>(width); ++ready) {
        inputs[ready] = input(p + 3 * ready, ready + 1 == static_cast<std::size_t>(width));
    }
    const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(inputs);
    // The first pixel is predicted from above alone: left and above-left both 0.
    __m128i upLeft = load(above);
    __m128i c = _mm_add_epi8(load(in), upLeft);
    emit(0, store(cur, c));
    for (int x = 1; x < width; ++x) {
        above += 4, cur += 4, in += 4;
        const __m128i up = load(above);
        const __m128i rise = _mm_subs_epu8(up, upLeft);
        const __m128i fall = _mm_subs_epu8(upLeft, up);
        upLeft = up;
        c = _mm_add_epi8(load(in), _mm_subs_epu8(_mm_adds_epu8(c, rise), fall));
        emit(x, store(cur, c));
    }
#else
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    std::uint32_t v = input(p, width == 1);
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
    if (colours_.size() < rect.w) {
        colours_.resize(rect.w);
    }
    const bool wholeWidth = visible.left == rect.x && visible.right == rect.x + rect.w;
    const int from = visible.left - rect.x;
    const int to = visible.right - rect.x;
    DrawScope scope(target);
    for (int i = 0; i < rows; ++i, data += rowSize) {
        const int y = rect.y + first + i;
        const bool rowVisible = y >= visible.top && y < visible.bottom;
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

DecodeOutcome TightDecoder::Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                                   const LogSink& log) {
    DecodeOutcome outcome;
    pixels_ = &target.Pixels();
    const int bpp = pixels_->BitsPerPixel();
    if (bpp != 8 && bpp != 16 && bpp != 32) {
        // Nothing says how long the rectangle's data is, so the bytes after the header
        // cannot be followed: reading on would take them for the next rectangle.
        char line[64];
        std::snprintf(line, sizeof line, "Invalid number of bits per pixel: %d\n", bpp);
        log(line);
        throw DecodeError("Tight at " + std::to_string(bpp) + " bits per pixel cannot be followed");
    }
    packed_ = IsPacked(pixels_->Format());
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;

    const int control = in.U8();
    for (std::size_t i = 0; i < 4; ++i) {
        if ((control >> i) & 1) {
            if (active_[i]) {
                const int r = inflateEnd(&streams_[i]);
                if (r != Z_OK) {
                    log(StreamError("inflateEnd()", streams_[i], r, "\n"));
                    return outcome;
                }
                active_[i] = false;
            }
        }
    }
    const int type = control >> 4;
    if (type == kFill) {
        Colour colour;
        ReadColour(in, colour);
        DrawScope scope(target);
        target.FillRect(rect.x, rect.y, rect.w, rect.h, colour);
        return outcome;
    }
    if (type == kJpeg) {
        DecodeOutcome jpeg = DecodeJpeg(in, target, rect, log);
        jpeg.clipped = outcome.clipped;
        return jpeg;
    }
    if (type > kJpeg) {
        log("T encoding: bad subencoding value received.\n");
        return outcome;
    }

    int bitsPixel;
    if (type & 4) {
        const int filterId = in.U8();
        switch (filterId) {
            case 0:
                bitsPixel = SetupCopyFilter(rect.w);
                break;
            case 1:
                bitsPixel = SetupPaletteFilter(in, rect.w);
                break;
            case 2:
                if (rect.w > kMaxGradientWidth) {
                    throw DecodeError("gradient-filtered Tight rectangle wider than 2048 pixels");
                }
                bitsPixel = SetupGradientFilter(rect.w);
                break;
            default:
                log("T encoding: unknown filter code received.\n");
                return outcome;
        }
    } else {
        bitsPixel = SetupCopyFilter(rect.w);
    }
    if (bitsPixel == 0) {
        log("T encoding: error receiving palette.\n");
        return outcome;
    }
    bitsPixel_ = packed_ ? 24 : bpp;

    const std::size_t rowSize = (static_cast<std::size_t>(rect.w) * bitsPixel + 7) / 8;
    const std::uint64_t total = std::uint64_t{rowSize} * rect.h;
    if (total == 0) {
        return outcome;
    }
    if (total < 12) {
        input_.resize(std::max(input_.size(), static_cast<std::size_t>(total)));
        in.ReadExact(input_.data(), static_cast<std::size_t>(total));
        ConvertRows(target, rect, visible, input_.data(), rowSize, 0, rect.h);
        return outcome;
    }

    std::uint32_t length = ReadCompactLength(in);
    if (length == 0) {
        log("T encoding: bad data received from server.\n");
        return outcome;
    }
    const std::size_t s = static_cast<std::size_t>(type & 3);
    z_stream& stream = streams_[s];
    if (!active_[s]) {
        stream = z_stream{};
        const int r = inflateInit(&stream);
        if (r != Z_OK) {
            log(StreamError("inflateInit()", stream, r, ".\n"));
            in.Skip(length);
            return outcome;
        }
        active_[s] = true;
    }

    // A row wider than the input share gets a buffer of its own size, one row at a time.
    const std::size_t bufferSize = std::max(InputShare(bitsPixel), rowSize);
    if (input_.size() < bufferSize) {
        input_.resize(bufferSize);
    }

    // Inflate appends at `filled`; whole rows from `start` are drawn as they complete,
    // and the partial row is moved to the front only when the buffer is full (moving it
    // after every input chunk copied about half a row per 512 bytes read).
    std::int64_t rowsDone = 0;
    std::size_t start = 0;
    std::size_t filled = 0;
    while (length > 0) {
        const std::size_t chunk = std::min<std::size_t>(kInputChunk, length);
        in.ReadExact(chunk_.data(), chunk);
        length -= static_cast<std::uint32_t>(chunk);
        stream.next_in = chunk_.data();
        stream.avail_in = static_cast<uInt>(chunk);
        for (;;) {
            stream.next_out = input_.data() + filled;
            stream.avail_out = static_cast<uInt>(bufferSize - filled);
            const int r = inflate(&stream, Z_SYNC_FLUSH);
            if (r == Z_BUF_ERROR) {
                break;
            }
            if (r != Z_OK && r != Z_STREAM_END) {
                log(StreamError("inflate()", stream, r, ".\n"));
                // The rest of the rectangle's data is read past so the next one is found.
                in.Skip(length);
                return outcome;
            }
            filled = bufferSize - stream.avail_out;
            const std::size_t rows = (filled - start) / rowSize;
            // Output beyond the rectangle's last row is counted, never drawn.
            const int drawable = static_cast<int>(std::min<std::int64_t>(
                static_cast<std::int64_t>(rows), std::max<std::int64_t>(rect.h - rowsDone, 0)));
            ConvertRows(target, rect, visible, input_.data() + start, rowSize,
                        static_cast<int>(rowsDone), drawable);
            start += rows * rowSize;
            rowsDone += static_cast<std::int64_t>(rows);
            if (stream.avail_out != 0) {
                break;
            }
            // Full: the partial row (shorter than a row, so space is left after it)
            // moves to the front.
            const std::size_t carried = filled - start;
            if (carried > 0) {
                std::memmove(input_.data(), input_.data() + start, carried);
            }
            start = 0;
            filled = carried;
        }
    }
    if (rowsDone != rect.h) {
        log("T encoding: wrong number of scan lines.\n");
    }
    return outcome;
}

DecodeOutcome TightDecoder::DecodeJpeg(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                                       const LogSink& log) {
    DecodeOutcome outcome;
    const std::uint32_t length = ReadCompactLength(in);
    if (length == 0) {
        log("Incorrect data received from the server.\n");
        return outcome;
    }
    if (rect.w > kMaxGradientWidth) {
        throw DecodeError("JPEG Tight rectangle wider than 2048 pixels");
    }
    if (jpegData_.size() < length) {
        jpegData_.resize(length);
    }
    in.ReadExact(jpegData_.data(), length);
    if (jpegLine_.size() < kMaxGradientWidth + 4) {
        // Room for a line of B, G, R, X or R, G, B pixels of the widest rectangle.
        jpegLine_.resize(kMaxGradientWidth + 4);
    }
    // The library writes lines that start on a 16-byte boundary with stores that bypass
    // the cache, so the copy into the image would read them back from memory; a line
    // that starts off the boundary stays in the cache.
    Colour* line = jpegLine_.data();
    if (reinterpret_cast<std::uintptr_t>(line) % 16 == 0) {
        ++line;
    }
    pixels_ = &target.Pixels();
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;

    JpegError err;
    JpegResult result;
    {
        DrawScope scope(target);
        result = RunJpeg(jpegData_.data(), length, target, rect, visible, line, err);
    }
    if (result == JpegResult::kWrongSize) {
        log("Tight Encoding: Wrong JPEG data received.\n");
    } else if (result == JpegResult::kFailed) {
        log(std::string("Tight Encoding: JPEG error: ") + err.message + "\n");
    }
    return outcome;
}

namespace {

class TightRectDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override {
        const auto line = [&log](const std::string& text) { log.Line(0, text); };
        if (tight_.Decode(in, target, rect, line).clipped) {
            log.Clipped(rect, target);
        }
    }

private:
    TightDecoder tight_;
};

}  // namespace

std::unique_ptr<Decoder> MakeTightDecoder() {
    return std::make_unique<TightRectDecoder>();
}

}  // namespace encodings
