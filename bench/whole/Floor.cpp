/*
 * Walks a recorded server stream message by message, doing only the library work a viewer cannot
 * avoid, and measures the CPU cost of storing rectangles and of receiving the bytes. WalkAndDecode
 * builds a Walker over the stream: a Cursor hands out bounded big-endian reads, and each
 * FramebufferUpdate rectangle is skipped, inflated through one of four long-lived zlib streams, or
 * decoded with libjpeg-turbo. Any overrun, unknown message, unknown encoding or library failure
 * throws Stop, which WalkAndDecode turns into WalkResult::error. LayoutOf supplies the pixel
 * layout the walk needs to size pixels. MeasureStore and MeasureRecv time their own work with
 * ThreadCpuSeconds.
 */
#include "bench/whole/Floor.h"

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/whole/Loopback.h"
#include "bench/whole/Recording.h"
#include "platform/Surface.h"

namespace wholebench {
namespace {

// The one exception of the walk, thrown by Cursor and Walker alike and caught only in
// WalkAndDecode.
struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bounded big-endian cursor over the stream; running past its end stops the walk.
class Cursor {
public:
    // Keeps a pointer into `bytes`, so the string must outlive the cursor and stay unchanged.
    explicit Cursor(const std::string& bytes) : p_(bytes.data()), left_(bytes.size()) {}
    bool AtEnd() const { return left_ == 0; }
    std::size_t Offset(const std::string& bytes) const {
        return static_cast<std::size_t>(p_ - bytes.data());
    }
    // Takes a 64-bit count so products such as w * h * bpp are checked whole; asking for more than
    // is left throws instead of reading past the end.
    const unsigned char* Take(std::uint64_t n) {
        if (n > left_) {
            throw Stop("the stream ends inside a message");
        }
        auto* at = reinterpret_cast<const unsigned char*>(p_);
        p_ += n;
        left_ -= static_cast<std::size_t>(n);
        return at;
    }
    unsigned U8() { return *Take(1); }
    unsigned U16() {
        const unsigned char* p = Take(2);
        // Example: bytes 0x01 0x02 give 258.
        return p[0] << 8 | p[1];
    }
    std::uint32_t U32() {
        const unsigned char* p = Take(4);
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    }

private:
    const char* p_;
    std::size_t left_;
};

// The manager comes first so the err pointer libjpeg hands back can be cast to the whole JpegError
// to reach `jump`.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

class Walker {
public:
    Walker(const std::string& stream, const PixelLayout& layout, WalkResult& result)
        : stream_(stream), in_(stream), layout_(layout), r_(result) {
        bpp_ = layout.bitsPerPixel / 8;
        // Tight sends three bytes a pixel for 32-bit true colour of depth 24.
        tpixel_ = layout.bitsPerPixel == 32 && layout.depth == 24 && layout.trueColour &&
                          layout.redMax == 255 && layout.greenMax == 255 && layout.blueMax == 255
                      ? 3
                      : bpp_;
        // All four streams start once here and live across rectangles; only the control byte's
        // reset bits or the destructor end their state.
        for (z_stream& z : zlib_) {
            z = z_stream{};
            inflateInit(&z);
        }
    }
    ~Walker() {
        for (z_stream& z : zlib_) {
            inflateEnd(&z);
        }
    }

    // ServerInit: width, height, a 16-byte pixel format, then a length-prefixed name. After it,
    // messages follow until the stream ends exactly on a boundary.
    void Walk() {
        r_.width = in_.U16();
        r_.height = in_.U16();
        in_.Take(16);         // pixel format
        in_.Take(in_.U32());  // name
        while (!in_.AtEnd()) {
            switch (in_.U8()) {
                case 0:
                    Update();
                    break;
                case 1:
                    // SetColourMapEntries: padding and first colour (3 bytes), then six bytes per
                    // colour.
                    in_.Take(3);
                    in_.Take(std::uint64_t{in_.U16()} * 6);
                    break;
                case 2:
                    break;
                case 3:
                    // ServerCutText: 3 padding bytes, then length-prefixed text.
                    in_.Take(3);
                    in_.Take(in_.U32());
                    break;
                default:
                    throw Stop("unknown server message at offset " +
                               std::to_string(in_.Offset(stream_) - 1));
            }
        }
    }

private:
    void Update() {
        ++r_.updates;
        in_.Take(1);
        const unsigned count = in_.U16();
        for (unsigned i = 0; i < count; ++i) {
            const unsigned x = in_.U16(), y = in_.U16(), w = in_.U16(), h = in_.U16();
            const auto coding = static_cast<std::int32_t>(in_.U32());
            // LastRect ends the update at once, even if `count` promised more, and is not counted
            // as a rectangle.
            if (coding == -224) {  // LastRect
                return;
            }
            ++r_.rects;
            // Pseudo-encodings (negative: cursor, size, pointer) put no pixels in the image.
            if (coding >= 0) {
                r_.areas.push_back({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)});
            }
            Rect(coding, w, h);
        }
    }

    void Rect(std::int32_t coding, std::uint64_t w, std::uint64_t h) {
        // w and h arrive as 64-bit, so 65535 * 65535 cannot overflow.
        const std::uint64_t pixels = w * h;
        switch (coding) {
            case 0:
                r_.rawPixelBytes += pixels * bpp_;
                in_.Take(pixels * bpp_);
                break;
            case 1:
                in_.Take(4);
                break;
            case 2:
            case 4: {
                const std::uint32_t n = in_.U32();
                // RRE and CoRRE: a background pixel, then per subrectangle a pixel and four 16-bit
                // (RRE, 8 bytes) or 8-bit (CoRRE, 4 bytes) fields.
                in_.Take(bpp_ + std::uint64_t{n} * (bpp_ + (coding == 2 ? 8 : 4)));
                break;
            }
            case 5:
                Hextile(w, h);
                break;
            case 6:
                // Zlib encoding shares stream 0 with Tight's stream 0, and expects w * h * bpp
                // bytes out.
                Inflate(0, in_.U32(), pixels * bpp_);
                break;
            case 7:
                Tight(w, h);
                break;
            case -239:  // rich cursor
                // Pixels followed by a bitmask of (w + 7) / 8 bytes a row.
                in_.Take(pixels * bpp_ + (w + 7) / 8 * h);
                break;
            case -240:  // X cursor
                if (pixels > 0) {
                    // Two 3-byte colours, then bitmap and mask of (w + 7) / 8 * h bytes each; an
                    // empty cursor sends nothing.
                    in_.Take(6 + 2 * ((w + 7) / 8 * h));
                }
                break;
            case -232:  // pointer position
            case -223:  // desktop size
                break;
            default:
                throw Stop("unknown encoding " + std::to_string(coding));
        }
    }

    void Hextile(std::uint64_t w, std::uint64_t h) {
        // 16 x 16 tiles, smaller at the right and bottom edges: w = 40 gives widths 16, 16 and 8.
        for (std::uint64_t ty = 0; ty < h; ty += 16) {
            for (std::uint64_t tx = 0; tx < w; tx += 16) {
                const std::uint64_t tw = std::min<std::uint64_t>(16, w - tx);
                const std::uint64_t th = std::min<std::uint64_t>(16, h - ty);
                // Bit 1 raw tile, 2 background, 4 foreground, 8 subrectangles follow, 16 each
                // carries its own pixel; each subrectangle has 2 position/size bytes.
                const unsigned sub = in_.U8();
                if (sub & 1) {
                    r_.rawPixelBytes += tw * th * bpp_;
                    in_.Take(tw * th * bpp_);
                    continue;
                }
                in_.Take(((sub & 2) ? bpp_ : 0) + ((sub & 4) ? bpp_ : 0));
                if (sub & 8) {
                    const unsigned n = in_.U8();
                    in_.Take(std::uint64_t{n} * (((sub & 16) ? bpp_ : 0) + 2));
                }
            }
        }
    }

    // One to three bytes, 7 bits each from the first two and all 8 from the third. Example: 0x90
    // 0x4E gives 16 + 78 * 128 = 10000.
    std::uint32_t CompactLength() {
        std::uint32_t length = 0;
        for (int i = 0; i < 3; ++i) {
            const unsigned b = in_.U8();
            length |= (i < 2 ? (b & 0x7F) : b) << (7 * i);
            if (i < 2 && !(b & 0x80)) {
                break;
            }
        }
        return length;
    }

    void Tight(std::uint64_t w, std::uint64_t h) {
        const unsigned control = in_.U8();
        // Each low control bit resets its stream before this rectangle may use it.
        for (int i = 0; i < 4; ++i) {
            if (control & (1u << i)) {
                inflateReset(&zlib_[i]);
            }
        }
        const unsigned kind = control >> 4;
        if (kind == 8) {
            in_.Take(tpixel_);
            return;
        }
        if (kind == 9) {
            Jpeg(CompactLength());
            return;
        }
        if (kind > 9) {
            throw Stop("bad Tight control byte");
        }
        std::uint64_t rowBytes = w * tpixel_;
        // 0x40 is bit 2 of kind: an explicit filter byte follows. Filter 0 copy and 2 gradient
        // keep rowBytes; 1 is a palette. Two colours pack a bit a pixel: w = 100 gives 13 bytes a
        // row; more colours give a byte a pixel.
        if (control & 0x40) {
            const unsigned filter = in_.U8();
            if (filter == 1) {
                const unsigned colours = in_.U8() + 1;
                in_.Take(std::uint64_t{colours} * tpixel_);
                rowBytes = colours == 2 ? (w + 7) / 8 : w;
            } else if (filter > 2) {
                throw Stop("bad Tight filter");
            }
        }
        const std::uint64_t size = rowBytes * h;
        // Under 12 bytes the data is sent as is, with no length and no zlib.
        if (size < 12) {
            in_.Take(size);
            return;
        }
        // The low two bits of kind pick the stream.
        Inflate(kind & 3, CompactLength(), size);
    }

    // Takes the whole compressed piece first, so a cut-short stream stops before inflating. One
    // Z_SYNC_FLUSH call writes into out_, which only grows and is reused. Z_BUF_ERROR passes only
    // when nothing was expected; inflatedBytes counts what actually came out.
    void Inflate(int id, std::uint32_t length, std::uint64_t expected) {
        const unsigned char* data = in_.Take(length);
        if (expected > (std::uint64_t{1} << 31)) {
            throw Stop("a rectangle too large to inflate");
        }
        if (out_.size() < expected) {
            out_.resize(expected);
        }
        z_stream& z = zlib_[id];
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = length;
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(expected);
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && expected == 0)) {
            throw Stop("inflate failed");
        }
        r_.zlibBytes += length;
        r_.inflatedBytes += expected - z.avail_out;
    }

    void Jpeg(std::uint32_t length) {
        const unsigned char* data = in_.Take(length);
        jpeg_decompress_struct info{};
        JpegError error{};
        info.err = jpeg_std_error(&error.manager);
        // A capture-less lambda, so it converts to libjpeg's function pointer; it jumps back
        // instead of taking libjpeg's default exit.
        error.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
        };
        // Non-zero after the jump from error_exit: the decompressor is torn down and the walk
        // stops.
        if (setjmp(error.jump) != 0) {
            jpeg_destroy_decompress(&info);
            throw Stop("bad JPEG data");
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, length);
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        // Four bytes a pixel (BGRX); the whole image is kept in out_, one scanline per call at its
        // own offset.
        const std::size_t stride = std::size_t{info.output_width} * 4;
        if (out_.size() < stride * info.output_height) {
            out_.resize(stride * info.output_height);
        }
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out_.data() + stride * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        r_.jpegPixels += std::uint64_t{info.output_width} * info.output_height;
        r_.jpegBytes += length;
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    }

    const std::string& stream_;
    Cursor in_;
    PixelLayout layout_;
    WalkResult& r_;
    // Bytes a pixel on the wire for every encoding but Tight.
    unsigned bpp_ = 4;
    // Tight's pixel size: 3 for 32-bit depth-24 true colour with 255 maxima, else bpp_.
    unsigned tpixel_ = 3;
    std::array<z_stream, 4> zlib_{};
    std::vector<unsigned char> out_;
};

// Reads bits per pixel, depth, true-colour flag and the three big-endian maxima; byte 2 and the
// shifts are not needed.
PixelLayout FromWire(const unsigned char* f) {
    PixelLayout l;
    l.bitsPerPixel = f[0];
    l.depth = f[1];
    l.trueColour = f[3] != 0;
    l.redMax = f[4] << 8 | f[5];
    l.greenMax = f[6] << 8 | f[7];
    l.blueMax = f[8] << 8 | f[9];
    return l;
}

}  // namespace

PixelLayout LayoutOf(const std::string& serverStream, const std::string& clientStream) {
    PixelLayout layout;
    // ServerInit puts the format after 2 bytes of width and 2 of height, so 20 bytes are needed.
    if (serverStream.size() >= 20) {
        layout = FromWire(reinterpret_cast<const unsigned char*>(serverStream.data()) + 4);
    }
    // A SetPixelFormat is type 0 and 20 bytes long; each one found replaces the previous, so the
    // last wins.
    for (const std::string& message : ClientMessages(clientStream)) {
        if (message[0] == 0 && message.size() == 20) {
            layout = FromWire(reinterpret_cast<const unsigned char*>(message.data()) + 4);
        }
    }
    return layout;
}

WalkResult WalkAndDecode(const std::string& serverStream, const PixelLayout& layout) {
    WalkResult result;
    // Only 1-, 2- and 4-byte pixels are walked; anything else returns not ok without reading the
    // stream.
    if (layout.bitsPerPixel != 8 && layout.bitsPerPixel != 16 && layout.bitsPerPixel != 32) {
        result.error = "unusual pixel size";
        return result;
    }
    try {
        // Scoped to the try, so its destructor ends the zlib streams even when Stop unwinds.
        Walker walker(serverStream, layout, result);
        walker.Walk();
        result.ok = true;
    } catch (const Stop& stop) {
        result.error = stop.what();
    }
    return result;
}

double MeasureStore(const WalkResult& walk) {
    const double start = ThreadCpuSeconds();
    // Made as the viewer makes its image, so its pages are first touched in the count.
    platform::Surface image(walk.width, walk.height);
    const std::size_t width = static_cast<std::size_t>(image.Width());
    const std::size_t height = static_cast<std::size_t>(image.Height());
    std::uint32_t colour = 0;
    // Each area gets the next colour value and is clipped to the image; an x past the width gives
    // an empty row range.
    for (const auto& area : walk.areas) {
        const std::size_t x = area[0];
        const std::size_t right = std::min<std::size_t>(x + area[2], width);
        const std::size_t bottom = std::min<std::size_t>(std::size_t{area[1]} + area[3], height);
        ++colour;
        for (std::size_t row = area[1]; row < bottom && x < right; ++row) {
            std::fill(image.Row(static_cast<int>(row)) + x,
                      image.Row(static_cast<int>(row)) + right, colour);
        }
    }
    // Taken before the pixel read below, so that read is not counted.
    const double cpu = ThreadCpuSeconds() - start;
    // Keeps the writes from being optimised away.
    volatile std::uint32_t seen = image.GetPixel(image.Width() / 2, image.Height() / 2);
    (void)seen;
    return cpu;
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // User and system time summed, seconds plus microseconds.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double MeasureRecv(const std::string& bytes) {
    std::uint16_t port = 0;
    // Port 0 here and the port the sender connects to comes back in `port`.
    const int listener = ListenLoopback(0, port);
    if (listener < 0) {
        return -1;
    }
    // The sender writes the whole stream and closes, so recv returns 0 at the end.
    std::thread sender([&] {
        const int fd = ConnectTo("127.0.0.1", port);
        if (fd >= 0) {
            WriteAll(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
    });
    const int fd = AcceptWithin(listener, 10000);
    double cpu = -1;
    if (fd >= 0) {
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        // The clock starts after accept and counts only this thread, so the sender's CPU is left
        // out.
        const double start = ThreadCpuSeconds();
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
        }
        // A short read returns -1 like a socket error.
        cpu = total == bytes.size() ? ThreadCpuSeconds() - start : -1;
        ::close(fd);
    }
    // Joined before returning, since the sender holds `bytes` and `port` by reference.
    sender.join();
    ::close(listener);
    return cpu;
}

}  // namespace wholebench
