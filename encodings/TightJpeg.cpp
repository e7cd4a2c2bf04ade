// The Tight decoder's JPEG path: the library fed from the rectangle's bytes in memory,
// its errors brought back as a logged line, and its lines copied into the target. Part
// of the one Tight decoder (Tight.h).
#include "encodings/Tight.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// After <cstdio>: jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace encodings {
namespace {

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

// Points the library's error handling at `err`: fatal errors jump back to the decoder.
void InstallErrorHandler(jpeg_decompress_struct& cinfo, JpegError& err) {
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.output_message = OutputMessage;
    err.message[0] = '\0';
}

// Limits on what a hostile image can make the library do, once the object exists.
void InstallLimits(jpeg_decompress_struct& cinfo, JpegProgress& progress, JpegError& err) {
    // Bounds what a hostile header can make the library allocate (progressive images
    // keep all coefficients).
    cinfo.mem->max_memory_to_use = 256L * 1024 * 1024;
    progress.mgr.progress_monitor = Progress;
    progress.err = &err;
    cinfo.progress = &progress.mgr;
}

void InstallSource(jpeg_decompress_struct& cinfo, JpegSource& source, const std::uint8_t* data,
                   std::size_t length) {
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
}

// One decoded line (rect.w pixels in `line`) into row y of the target, pixels from..to
// of the rectangle (its visible part).
inline void WriteLine(DrawTarget& target, const PixelConverter& pixels, bool display, Colour* line,
                      const RectHeader& rect, int y, int from, int to) {
#ifndef JCS_EXTENSIONS
    {
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(line);
        for (int i = rect.w - 1; i >= 0; --i) {
            line[i] = (Colour{rgb[i * 3]} << 16) | (Colour{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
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

// Decodes line by line through `line` (at least rect.w pixels) into the target's rows.
// No object with a destructor lives in this frame or in the library's, so the jump out
// of an error is safe; the caller holds the draw scope.
JpegResult RunJpeg(const std::uint8_t* data, std::size_t length, DrawTarget& target,
                   const RectHeader& rect, const platform::Rect& visible, Colour* line,
                   JpegError& err) {
    jpeg_decompress_struct cinfo;
    JpegSource source;
    JpegProgress progress;
    InstallErrorHandler(cinfo, err);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return JpegResult::kFailed;
    }
    jpeg_create_decompress(&cinfo);
    InstallLimits(cinfo, progress, err);
    InstallSource(cinfo, source, data, length);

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
        WriteLine(target, pixels, display, line, rect, y, from, to);
    }
    const bool shortData = source.error;
    if (!shortData) {
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return shortData ? JpegResult::kShort : JpegResult::kDone;
}

}  // namespace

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

}  // namespace encodings
