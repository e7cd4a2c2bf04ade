// The Tight decoder's rectangle: the control byte, the fill and the zlib streams that
// carry filtered rows. Filters are in TightFilters.cpp, the JPEG path in TightJpeg.cpp.
#include "encodings/Tight.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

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
    if (!ResetStreams(control, log)) {
        return outcome;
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

    const int bitsPixel = SelectFilter(in, type, rect.w, log);
    if (bitsPixel == 0) {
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
    InflateRows(in, target, rect, visible, static_cast<std::size_t>(type & 3), rowSize, bitsPixel,
                log);
    return outcome;
}

bool TightDecoder::ResetStreams(int control, const LogSink& log) {
    for (std::size_t i = 0; i < 4; ++i) {
        if ((control >> i) & 1) {
            if (active_[i]) {
                const int r = inflateEnd(&streams_[i]);
                if (r != Z_OK) {
                    log(StreamError("inflateEnd()", streams_[i], r, "\n"));
                    return false;
                }
                active_[i] = false;
            }
        }
    }
    return true;
}

bool TightDecoder::OpenStream(std::size_t s, const LogSink& log) {
    if (active_[s]) {
        return true;
    }
    z_stream& stream = streams_[s];
    stream = z_stream{};
    const int r = inflateInit(&stream);
    if (r != Z_OK) {
        log(StreamError("inflateInit()", stream, r, ".\n"));
        return false;
    }
    active_[s] = true;
    return true;
}

void TightDecoder::InflateRows(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                               const platform::Rect& visible, std::size_t s, std::size_t rowSize,
                               int bitsPixel, const LogSink& log) {
    std::uint32_t length = ReadCompactLength(in);
    if (length == 0) {
        log("T encoding: bad data received from server.\n");
        return;
    }
    if (!OpenStream(s, log)) {
        in.Skip(length);
        return;
    }
    z_stream& stream = streams_[s];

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
                return;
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
