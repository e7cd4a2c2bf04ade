/*
 * Builds Zlib and ZlibHex bodies over deflate streams that persist per connection in
 * EncoderState::streams, keyed by an integer. DeflateSync creates a stream on its first use with
 * the level given then; later levels for that key have no effect. EncodeZlib deflates the raw
 * encoding of the rectangle and prefixes a u32 length. EncodeZlibHex builds each 16x16 tile's raw
 * pixels and a Hextile body of horizontal runs. It then sends the tile raw, as compressed raw
 * pixels, as a compressed body or as a plain body. Raw and body data use separate stream keys.
 */
#include "tests/support/RfbEncodersZlib.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace qvtest {
namespace {

// The stream is initialised in the constructor and ended in the destructor. z is value-initialised
// by its member initialiser before the constructor body runs.
struct DeflateStream {
    explicit DeflateStream(int level) {
        if (deflateInit(&z, level) != Z_OK) {
            throw std::runtime_error("deflateInit failed");
        }
    }
    ~DeflateStream() { deflateEnd(&z); }
    z_stream z{};
};

int Param(const UpdateRect& rect, const char* name, int fallback) {
    auto it = rect.params.find(name);
    return it == rect.params.end() ? fallback : it->second;
}

// A horizontal run one row high, in tile coordinates.
struct TileRun {
    int x, y, w;
    std::uint32_t pixel;
};

// A Hextile body for the tile (sub-rectangles are horizontal runs), or false when it
// would not be smaller than the raw pixels.
bool HextileBody(const std::vector<std::uint32_t>& px, int w, int h, const RfbPixelFormat& f,
                 std::uint8_t& sub, std::string& body) {
    std::map<std::uint32_t, int> counts;
    for (std::uint32_t p : px) {
        ++counts[p];
    }
    // The background is the most frequent value. max_element keeps the first maximum, so a tie
    // goes to the smallest pixel value in map order. This needs px to be non-empty.
    std::uint32_t bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                           return a.second < b.second;
                       })->first;
    std::vector<TileRun> runs;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w;) {
            std::uint32_t p = px[y * w + x];
            int e = x + 1;
            // Runs never span rows, and are capped at 16 to match the 4-bit width field.
            while (e < w && e - x < 16 && px[y * w + e] == p) {
                ++e;
            }
            if (p != bg) {
                runs.push_back({x, y, e - x, p});
            }
            x = e;
        }
    }
    if (runs.size() > 255) {
        return false;
    }
    // With at most two distinct values every run has the same colour, so it is sent once as the
    // foreground (bit 4) instead of with each run.
    const bool single = counts.size() <= 2;
    const std::size_t bpp = static_cast<std::size_t>(f.BytesPerPixel());
    body.clear();
    // Bit 2 is always set: every body carries its background.
    sub = 2;
    f.AppendPixel(bg, body);
    if (!runs.empty()) {
        sub |= 8;
        if (single) {
            sub |= 4;
            f.AppendPixel(runs[0].pixel, body);
        } else {
            sub |= 16;
        }
        body += static_cast<char>(runs.size());
        for (const TileRun& r : runs) {
            if (!single) {
                f.AppendPixel(r.pixel, body);
            }
            body += static_cast<char>((r.x << 4) | r.y);
            // The low nibble holds height minus one, so 0 means one row.
            body += static_cast<char>(((r.w - 1) << 4));
        }
    }
    // The body is accepted when it is no larger than the raw pixels. Example: a 16x16 tile at 4
    // bytes per pixel allows up to 1024 bytes.
    return body.size() <= static_cast<std::size_t>(w) * h * bpp;
}

}  // namespace

// Writes into a buffer and doubles it whenever deflate fills it completely, because more output
// may be pending. The loop ends once a pass leaves space. Only Z_STREAM_ERROR is treated as a
// failure.
std::string DeflateSync(EncoderState& state, std::int32_t key, const std::string& data, int level) {
    std::shared_ptr<void>& slot = state.streams[key];
    if (!slot) {
        slot = std::make_shared<DeflateStream>(level);
    }
    z_stream& z = static_cast<DeflateStream*>(slot.get())->z;
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t used = 0;
    do {
        if (used == out.size()) {
            out.resize(out.size() * 2);
        }
        z.next_out = reinterpret_cast<Bytef*>(&out[used]);
        z.avail_out = static_cast<uInt>(out.size() - used);
        const std::size_t before = z.avail_out;
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) {
            throw std::runtime_error("deflate failed");
        }
        used += before - z.avail_out;
    } while (z.avail_out == 0);
    out.resize(used);
    return out;
}

std::string EncodeZlib(const EncodeContext& context, const UpdateRect& rect) {
    const std::string pixels = EncodeRaw(context, rect);
    const std::string data =
        DeflateSync(context.state, rfbenc::kZlib, pixels, Param(rect, "level", 6));
    // The compressed length goes first as a u32.
    return RfbU32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string EncodeZlibHex(const EncodeContext& context, const UpdateRect& rect) {
    const RfbPixelFormat& f = context.format;
    const int force = Param(rect, "force", 0);
    const int level = Param(rect, "level", 6);
    std::string out;
    std::vector<std::uint32_t> px;
    std::string raw, body;
    for (int ty = 0; ty < rect.h; ty += 16) {
        const int th = std::min(16, rect.h - ty);
        for (int tx = 0; tx < rect.w; tx += 16) {
            const int tw = std::min(16, rect.w - tx);
            px.clear();
            raw.clear();
            for (int y = 0; y < th; ++y) {
                for (int x = 0; x < tw; ++x) {
                    const std::uint32_t p =
                        f.FromRgb(context.model.Pixel(rect.x + tx + x, rect.y + ty + y));
                    px.push_back(p);
                    f.AppendPixel(p, raw);
                }
            }
            std::uint8_t sub = 0;
            const bool hasBody = HextileBody(px, tw, th, f, sub, body);
            int kind = force;
            if (kind == 0) {
                // Automatic choice: without a usable body, compressed raw (32); a body under 24
                // bytes goes plain; otherwise a compressed body (64).
                kind = !hasBody ? 32 : body.size() < 24 ? 0 : 64;
            }
            if (kind == 64 && !hasBody) {
                kind = 32;
            }
            if (kind == 1) {
                out += static_cast<char>(1);
                out += raw;
            } else if (kind == 32) {
                const std::string z = DeflateSync(context.state, rfbenc::kZlibHex, raw, level);
                out += static_cast<char>(32);
                out += RfbU16(static_cast<std::uint16_t>(z.size())) + z;
            } else if (kind == 64) {
                // The body has its own stream key, so compressed raw tiles and compressed bodies
                // never share a deflate stream.
                const std::string z = DeflateSync(context.state, kZlibHexTileBodyKey, body, level);
                // The ZlibHex flag 64 is combined with the body's Hextile flags, and a u16 length
                // precedes the data.
                out += static_cast<char>(64 | sub);
                out += RfbU16(static_cast<std::uint16_t>(z.size())) + z;
            } else {
                out += static_cast<char>(sub);
                out += body;
            }
        }
    }
    return out;
}

}  // namespace qvtest
