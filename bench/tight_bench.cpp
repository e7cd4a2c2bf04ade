// Tight decoding of a 1920 x 1080 desktop-like screen (text on white, a photo-like noisy
// block, gradients) recorded from the test server's encoder (stored in bench/data),
// against the bare library work on the same bytes: inflate alone for the basic rectangles,
// libjpeg-turbo decompression alone for the JPEG ones. The decoder should stay within 1.15x of
// each.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "bench/BenchStreams.h"
#include "encodings/Tight.h"
#include "platform/Surface.h"
#include "tests/support/RfbEncodersTight.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStrip = 64;

struct Recorded {
    std::vector<encodings::RectHeader> rects;
    std::string bytes;              // every rectangle's body, back to back
    std::vector<std::string> zlib;  // basic rectangles: (stream, compressed bytes)
    std::vector<int> zlibStream;
    std::vector<std::string> jpeg;
    std::vector<int> jpegWidth, jpegHeight;
};

void Desktop(qvtest::RfbFramebufferModel& m) {
    m.Fill(0xFFFFFF);
    m.HorizontalGradient(0, 0, kWidth, 120, 0x203A60, 0x8FB0E0);  // title area
    for (int line = 0; line < 40; ++line) {
        m.DrawText(20, 140 + line * 22, "The quick brown fox jumps over the lazy dog 0123456789",
                   line % 5 == 0 ? 0x0000A0 : 0x101010, 2);
    }
    std::mt19937 rng(3);
    // A photo: smooth colour with grain.
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const int r = (x * 255 / 800 + static_cast<int>(rng() % 24)) & 0xFF;
            const int g = (y * 255 / 600 + static_cast<int>(rng() % 24)) & 0xFF;
            const int b = ((x + y) * 255 / 1400 + static_cast<int>(rng() % 24)) & 0xFF;
            m.SetPixel(1000 + x, 200 + y, static_cast<std::uint32_t>((r << 16) | (g << 8) | b));
        }
    }
    m.HorizontalGradient(0, 960, kWidth, 120, 0xE0E0E0, 0x404040);
}

encodings::RectHeader Header(int x, int y, int w, int h) {
    encodings::RectHeader r;
    r.x = static_cast<std::uint16_t>(x);
    r.y = static_cast<std::uint16_t>(y);
    r.w = static_cast<std::uint16_t>(w);
    r.h = static_cast<std::uint16_t>(h);
    r.encoding = 7;
    return r;
}

// Splits off the compressed part of a basic rectangle's body (packed format).
void NoteZlib(Recorded& rec, const std::string& body, int w, int h) {
    const int control = static_cast<std::uint8_t>(body[0]);
    const int type = control >> 4;
    std::size_t at = 1;
    int bitsPixel = 24;
    if (type & 4) {
        const int filter = static_cast<std::uint8_t>(body[at++]);
        if (filter == 1) {
            const int n = static_cast<std::uint8_t>(body[at++]) + 1;
            at += static_cast<std::size_t>(n) * 3;
            bitsPixel = n == 2 ? 1 : 8;
        }
    }
    if ((static_cast<std::size_t>(w) * bitsPixel + 7) / 8 * h < 12) {
        return;
    }
    std::uint32_t length = static_cast<std::uint8_t>(body[at]) & 0x7F;
    if (body[at++] & 0x80) {
        length |= (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at])) & 0x7F) << 7;
        if (body[at++] & 0x80) {
            length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at++])) << 14;
        }
    }
    rec.zlib.push_back(body.substr(at, length));
    rec.zlibStream.push_back(type & 3);
}

// `jpeg`: the photo and gradients as JPEG, the rest basic; otherwise all basic, with the
// gradient filter on the gradient strips.
qvbench::RecordedStream Generate(bool jpeg) {
    qvbench::RecordedStream stream;
    const qvtest::RfbPixelFormat format = qvtest::RfbPixelFormat::Server32();
    qvtest::RfbFramebufferModel model(kWidth, kHeight);
    Desktop(model);
    qvtest::EncoderState state;
    qvtest::EncodeContext context{format, model, state};
    for (int y = 0; y < kHeight; y += kStrip) {
        const int h = std::min(kStrip, kHeight - y);
        struct Part {
            int x, w, type;
        };
        std::vector<Part> parts;
        const bool gradient = y < 120 || y >= 960;
        const bool photo = y + h > 200 && y < 800;
        if (photo) {
            parts.push_back({0, 1000, -1});
            parts.push_back({1000, 800, jpeg ? 9 : 0});
            parts.push_back({1800, 120, -1});
        } else {
            parts.push_back({0, kWidth, gradient ? (jpeg ? 9 : 6) : -1});
        }
        for (const Part& p : parts) {
            qvtest::UpdateRect u = qvtest::UpdateRect::Encoded(
                7, static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(y),
                static_cast<std::uint16_t>(p.w), static_cast<std::uint16_t>(h));
            u.params["type"] = p.type;
            u.params["quality"] = 90;
            stream.push_back({Header(p.x, y, p.w, h), qvtest::EncodeTight(context, u)});
        }
    }
    return stream;
}

const bool kRegistered =
    qvbench::RegisterStream("desktop-tight-basic", [] { return Generate(false); }) &&
    qvbench::RegisterStream("desktop-tight-jpeg", [] { return Generate(true); });

// The JPEG image of a type-9 body (after the control byte and the compact length).
std::string JpegOf(const std::string& body) {
    std::size_t at = 1;
    std::uint32_t length = static_cast<std::uint8_t>(body[at]) & 0x7F;
    if (body[at++] & 0x80) {
        length |= (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at])) & 0x7F) << 7;
        if (body[at++] & 0x80) {
            length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at++])) << 14;
        }
    }
    return body.substr(at, length);
}

Recorded Record(const std::string& name) {
    Recorded rec;
    for (const qvbench::RecordedRect& r : qvbench::Stream(name)) {
        const int type = static_cast<std::uint8_t>(r.body[0]) >> 4;
        if (type == 9) {
            rec.jpeg.push_back(JpegOf(r.body));
            rec.jpegWidth.push_back(r.header.w);
            rec.jpegHeight.push_back(r.header.h);
        } else if (type < 8) {
            NoteZlib(rec, r.body, r.header.w, r.header.h);
        }
        rec.rects.push_back(r.header);
        rec.bytes += r.body;
    }
    return rec;
}

const Recorded& Basic() {
    static const Recorded rec = Record("desktop-tight-basic");
    return rec;
}
const Recorded& Jpeg() {
    static const Recorded rec = Record("desktop-tight-jpeg");
    return rec;
}

PixelFormat Packed() {
    const auto b = qvtest::RfbPixelFormat::Server32().ToBytes();
    return PixelFormat::FromWire(b.data());
}

void DecodeAll(benchmark::State& state, const Recorded& rec) {
    const encodings::PixelConverter pixels(Packed(), false);
    platform::Surface surface(kWidth, kHeight);
    encodings::SurfaceTarget target(surface, pixels);
    for (auto _ : state) {
        encodings::TightDecoder decoder;
        encodings::BufferReader in(rec.bytes.data(), rec.bytes.size());
        for (const auto& r : rec.rects) {
            decoder.Decode(in, target, r, [](const std::string& line) {
                std::fprintf(stderr, "%s", line.c_str());
            });
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["bytes"] = static_cast<double>(rec.bytes.size());
}

// The recorded zlib data through four streams, each piece in one call, into `out`.
void InflateWhole(const Recorded& rec, std::vector<unsigned char>& out) {
    z_stream streams[4] = {};
    for (auto& s : streams) {
        inflateInit(&s);
    }
    for (std::size_t i = 0; i < rec.zlib.size(); ++i) {
        z_stream& s = streams[rec.zlibStream[i]];
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rec.zlib[i].data()));
        s.avail_in = static_cast<uInt>(rec.zlib[i].size());
        do {
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            inflate(&s, Z_SYNC_FLUSH);
        } while (s.avail_in > 0 && s.avail_out == 0);
    }
    for (auto& s : streams) {
        inflateEnd(&s);
    }
}

void BM_Tight_Basic_Decode(benchmark::State& state) {
    DecodeAll(state, Basic());
}

// Inflate alone: the same compressed bytes through four streams into a buffer.
void BM_Tight_Basic_InflateOnly(benchmark::State& state) {
    const Recorded& rec = Basic();
    std::vector<unsigned char> out(1 << 20);
    for (auto _ : state) {
        InflateWhole(rec, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Inflate alone as the decoder must feed it: 512-byte pieces of input, output into a
// buffer of the work area's share, so the cost of the many small calls (and zlib's
// window copy after each) shows apart from the decoder's own work.
void BM_Tight_Basic_InflateChunked(benchmark::State& state) {
    const Recorded& rec = Basic();
    std::vector<unsigned char> out(encodings::TightDecoder::InputShare(24));
    for (auto _ : state) {
        z_stream streams[4] = {};
        for (auto& s : streams) {
            inflateInit(&s);
        }
        for (std::size_t i = 0; i < rec.zlib.size(); ++i) {
            z_stream& s = streams[rec.zlibStream[i]];
            const std::string& data = rec.zlib[i];
            std::size_t filled = 0;
            for (std::size_t at = 0; at < data.size(); at += encodings::TightDecoder::kInputChunk) {
                s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
                s.avail_in = static_cast<uInt>(
                    std::min(encodings::TightDecoder::kInputChunk, data.size() - at));
                do {
                    if (filled == out.size()) {
                        filled = 0;
                    }
                    s.next_out = out.data() + filled;
                    s.avail_out = static_cast<uInt>(out.size() - filled);
                    inflate(&s, Z_SYNC_FLUSH);
                    filled = out.size() - s.avail_out;
                } while (s.avail_in > 0 && s.avail_out == 0);
            }
        }
        for (auto& s : streams) {
            inflateEnd(&s);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Tight_Jpeg_Decode(benchmark::State& state) {
    DecodeAll(state, Jpeg());
}

// The JPEG images alone, decompressed to 4-byte pixels, plus inflate of the basic part.
void BM_Tight_Jpeg_LibraryOnly(benchmark::State& state) {
    const Recorded& rec = Jpeg();
    std::vector<unsigned char> line(kWidth * 4);
    std::vector<unsigned char> out(1 << 20);
    for (auto _ : state) {
        for (std::size_t i = 0; i < rec.jpeg.size(); ++i) {
            jpeg_decompress_struct cinfo;
            jpeg_error_mgr err;
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(rec.jpeg[i].data()),
                         rec.jpeg[i].size());
            jpeg_read_header(&cinfo, TRUE);
            cinfo.out_color_space = JCS_EXT_BGRX;
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = line.data();
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
        }
        InflateWhole(rec, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_Tight_Basic_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight_Basic_InflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight_Basic_InflateChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight_Jpeg_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight_Jpeg_LibraryOnly)->Unit(benchmark::kMillisecond);

}  // namespace
