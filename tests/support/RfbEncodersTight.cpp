/*
 * Produces Tight rectangle bodies and the helpers they share: compact lengths, JPEG data, palette
 * and gradient filtering, and zlib compression. Four deflate streams per connection live in
 * EncoderState. They are created on first use and can be reset by the rectangle's "reset" bits.
 * EncodeTight reads the pixels, collects the distinct colours as the client's format sees them,
 * and picks fill, JPEG, copy, palette or gradient. It then writes the control byte, the optional
 * filter byte and palette, and the data. The data goes deflated with a compact length, or plain
 * when it is under 12 bytes.
 */
#include "tests/support/RfbEncodersTight.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

// After <cstdio>: jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace qvtest {
namespace {

// Owns the four z_streams. active records which ones are initialised, so the destructor and a
// reset end only those.
struct TightStreams {
    std::array<z_stream, 4> streams{};
    std::array<bool, 4> active{};
    ~TightStreams() {
        for (std::size_t i = 0; i < 4; ++i) {
            if (active[i]) {
                deflateEnd(&streams[i]);
            }
        }
    }
};

// Created on first use. The static_cast assumes the kTight slot only ever holds a TightStreams.
TightStreams& Streams(EncoderState& state) {
    auto& slot = state.streams[rfbenc::kTight];
    if (!slot) {
        slot = std::make_shared<TightStreams>();
    }
    return *static_cast<TightStreams*>(slot.get());
}

// Compresses `data` on stream s with a sync flush, as a server does per rectangle.
std::string Deflate(TightStreams& t, std::size_t s, const std::string& data) {
    z_stream& z = t.streams[s];
    // A stream is initialised at level 6 on first use, or again after a reset ended it.
    if (!t.active[s]) {
        z = z_stream{};
        if (deflateInit(&z, 6) != Z_OK) {
            throw std::runtime_error("deflateInit");
        }
        t.active[s] = true;
    }
    // The output is sized from deflateBound plus a margin and deflate is called once. Any input
    // left unconsumed throws.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) {
        throw std::runtime_error("deflate");
    }
    out.resize(out.size() - z.avail_out);
    return out;
}

// When true, colours are written as three bytes R, G, B taken from the RGB value. Otherwise they
// are written as a pixel in the client's format.
bool Packed(const RfbPixelFormat& f) {
    return f.depth == 24 && f.redMax == 255 && f.greenMax == 255 && f.blueMax == 255;
}

void AppendColour(const RfbPixelFormat& f, std::uint32_t rgb, std::string& out) {
    if (Packed(f)) {
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>(rgb & 0xFF);
    } else {
        f.AppendPixel(f.FromRgb(rgb), out);
    }
}

// Prediction of one component from the previous row and the left neighbour.
int Predict(const std::vector<int>& prev, const std::vector<int>& cur, int x, int c, int max) {
    const std::size_t at = static_cast<std::size_t>(x) * 3 + c;
    if (x == 0) {
        return prev[at];
    }
    return std::min(std::max(cur[at - 3] + prev[at] - prev[at - 3], 0), max);
}

std::string GradientRows(const RfbPixelFormat& f, const std::vector<std::uint32_t>& px, int w,
                         int h) {
    const bool packed = Packed(f);
    const int shifts[3] = {f.redShift, f.greenShift, f.blueShift};
    const int maxima[3] = {packed ? 255 : f.redMax, packed ? 255 : f.greenMax,
                           packed ? 255 : f.blueMax};
    // prev starts as zeros, so the first row is predicted from its left neighbours alone.
    std::vector<int> prev(static_cast<std::size_t>(w) * 3, 0), cur(prev.size(), 0);
    std::string out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t rgb = px[static_cast<std::size_t>(y) * w + x];
            const std::uint32_t pixel = f.FromRgb(rgb);
            std::uint32_t diff = 0;
            std::uint8_t bytes[3];
            for (int c = 0; c < 3; ++c) {
                // In packed mode the components are the RGB bytes. Otherwise they are pulled from
                // the client pixel using its shifts and maxima.
                const int comp = packed ? static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF)
                                        : static_cast<int>((pixel >> shifts[c]) & maxima[c]);
                const int pred = Predict(prev, cur, x, c, maxima[c]);
                // Stored only after predicting, so the next pixel sees this pixel's actual value
                // as its left neighbour.
                cur[static_cast<std::size_t>(x) * 3 + c] = comp;
                // The difference is masked with the component maximum. Example: comp 3, pred 250,
                // max 255 gives (3-250)&255 = 9.
                const std::uint32_t d = static_cast<std::uint32_t>(comp - pred) & maxima[c];
                bytes[c] = static_cast<std::uint8_t>(d);
                diff |= d << shifts[c];
            }
            if (packed) {
                out.append(reinterpret_cast<const char*>(bytes), 3);
            } else {
                f.AppendPixel(diff, out);
            }
        }
        prev = cur;
    }
    return out;
}

// Gives the key that decides whether two colours are the same: the RGB value itself when packed,
// otherwise the client pixel. RGB values that map to one pixel therefore count once.
std::uint32_t Quantised(const RfbPixelFormat& f, std::uint32_t rgb) {
    return Packed(f) ? rgb : f.FromRgb(rgb);
}

}  // namespace

// Seven bits per byte, with the high bit set when another byte follows; the third byte carries 8
// bits. Example: 300 (0x12C) gives 0xAC, 0x02.
std::string TightCompactLength(std::uint32_t length) {
    std::string out;
    out += static_cast<char>(length & 0x7F);
    if (length > 0x7F) {
        out.back() = static_cast<char>(out.back() | 0x80);
        out += static_cast<char>((length >> 7) & 0x7F);
        if (length > 0x3FFF) {
            out.back() = static_cast<char>(out.back() | 0x80);
            out += static_cast<char>((length >> 14) & 0xFF);
        }
    }
    return out;
}

// libjpeg allocates the memory destination buffer. It is copied into the string before the buffer
// is freed.
std::string TightJpeg(const std::vector<std::uint32_t>& rgb, int w, int h, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> line(static_cast<std::size_t>(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < w; ++x) {
            // next_scanline is the index of the row about to be written.
            const std::uint32_t p = rgb[static_cast<std::size_t>(cinfo.next_scanline) * w + x];
            line[x * 3] = static_cast<unsigned char>(p >> 16);
            line[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
            line[x * 3 + 2] = static_cast<unsigned char>(p);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::string EncodeTight(const EncodeContext& context, const UpdateRect& rect) {
    const RfbPixelFormat& f = context.format;
    auto param = [&](const char* name, int fallback) {
        auto it = rect.params.find(name);
        return it == rect.params.end() ? fallback : it->second;
    };
    const std::vector<std::uint32_t> px = context.model.GetPixels(rect.x, rect.y, rect.w, rect.h);
    // Only the low four bits count, one per stream. A reset stream is ended here so the next
    // Deflate restarts it, just as the client resets on the same bits of the control byte.
    const int reset = param("reset", 0) & 0x0F;
    TightStreams& t = Streams(context.state);
    for (std::size_t i = 0; i < 4; ++i) {
        if (((reset >> i) & 1) && t.active[i]) {
            deflateEnd(&t.streams[i]);
            t.active[i] = false;
        }
    }

    // The distinct colours as the client's format sees them.
    std::map<std::uint32_t, int> index;
    std::vector<std::uint32_t> colours;
    for (std::uint32_t rgb : px) {
        const std::uint32_t q = Quantised(f, rgb);
        // Collection stops at 257 entries, which is enough to tell "more than 256". colours keeps
        // the RGB of each value's first occurrence, and index maps the quantised value to its
        // palette position.
        if (index.count(q) == 0 && colours.size() <= 256) {
            index[q] = static_cast<int>(colours.size());
            colours.push_back(rgb);
        }
    }
    int type = param("type", -1);
    if (type < 0) {
        type = colours.size() <= 1 ? 8 : colours.size() <= 256 ? 5 : 0;
    }

    std::string out;
    if (type == 8) {
        // Fill: 0x80 with the reset bits, then one colour, which is the first pixel, or 0 for an
        // empty rectangle.
        out += static_cast<char>(0x80 | reset);
        AppendColour(f, px.empty() ? 0 : px[0], out);
        return out;
    }
    if (type == 9) {
        // JPEG: 0x90 with the reset bits, then the compact length and the data, without touching
        // the zlib streams.
        out += static_cast<char>(0x90 | reset);
        const std::string jpeg = TightJpeg(px, rect.w, rect.h, param("quality", 95));
        return out + TightCompactLength(static_cast<std::uint32_t>(jpeg.size())) + jpeg;
    }
    // Types 4, 5 and 6 give filters 0, 1 and 2 (copy, palette, gradient). Example: type 6 gives
    // gradient on default stream 2.
    const int filter = type >= 4 ? type - 4 : 0;
    const int stream = param("stream", filter == 0 ? 0 : filter == 1 ? 1 : 2) & 3;
    // High nibble: the stream number, plus 4 when a filter byte follows. Low nibble: the reset
    // bits. Example: type 5, stream 1, no reset gives 0x50.
    out += static_cast<char>(((((type >= 4) ? 4 : 0) | stream) << 4) | reset);
    if (type >= 4) {
        out += static_cast<char>(filter);
    }
    std::string data;
    const int dropRows = param("dropRows", 0);
    // Rows removed from the end of the data, so the compressed stream is short.
    const int rows = std::max(0, rect.h - dropRows);
    if (filter == 1) {
        if (colours.size() > 256 || colours.size() < 2) {
            throw std::runtime_error("Tight palette needs 2 to 256 colours");
        }
        // The palette size is sent as the count minus one.
        out += static_cast<char>(colours.size() - 1);
        for (std::uint32_t rgb : colours) {
            AppendColour(f, rgb, out);
        }
        for (int y = 0; y < rows; ++y) {
            // A two-colour palette packs one bit per pixel per row through PackBitmap. Larger
            // palettes use one index byte per pixel.
            if (colours.size() == 2) {
                std::vector<std::uint8_t> bits(static_cast<std::size_t>(rect.w));
                for (int x = 0; x < rect.w; ++x) {
                    bits[x] = static_cast<std::uint8_t>(
                        index[Quantised(f, px[static_cast<std::size_t>(y) * rect.w + x])]);
                }
                data += PackBitmap(bits, rect.w, 1);
            } else {
                for (int x = 0; x < rect.w; ++x) {
                    data += static_cast<char>(
                        index[Quantised(f, px[static_cast<std::size_t>(y) * rect.w + x])]);
                }
            }
        }
    } else if (filter == 2) {
        data = GradientRows(f, px, rect.w, rows);
    } else {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < rect.w; ++x) {
                AppendColour(f, px[static_cast<std::size_t>(y) * rect.w + x], data);
            }
        }
    }
    const bool full = dropRows == 0;
    // Data under 12 bytes goes uncompressed with no length, and the stream is left untouched. This
    // applies only when no rows were dropped.
    if (full && data.size() < 12) {
        return out + data;
    }
    const std::string z = Deflate(t, static_cast<std::size_t>(stream), data);
    return out + TightCompactLength(static_cast<std::uint32_t>(z.size())) + z;
}

}  // namespace qvtest
