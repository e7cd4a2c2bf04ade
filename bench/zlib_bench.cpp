// Zlib and ZlibHex decoding of a 1920x1080 desktop (a text window, a photo-like area,
// gradients), sent as a server does in bands of 64 rows through one persistent stream,
// at 8, 16 and 32 bits per pixel (recorded from the test server's encoders, stored in
// bench/data); beside Zlib, the bare inflate of the same data into one buffer, which is
// the floor the decoder is measured against.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchStreams.h"
#include "encodings/Zlib.h"
#include "encodings/ZlibHex.h"
#include "platform/Surface.h"
#include "tests/support/RfbEncodersZlib.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
// 1080 / 64 gives 16 full bands and a last band of 56 rows, 17 rectangles in all.
constexpr int kBand = 64;

// 8 and 16 bpp use the client formats; any other value uses the 32-bit server format.
qvtest::RfbPixelFormat ClientFormat(int bpp) {
    return bpp == 8    ? qvtest::RfbPixelFormat::Client8()
           : bpp == 16 ? qvtest::RfbPixelFormat::Client16()
                       : qvtest::RfbPixelFormat::Server32();
}

// Built once and shared by all six generated streams, since Generate keeps it in a static.
qvtest::RfbFramebufferModel Desktop() {
    qvtest::RfbFramebufferModel m(kW, kH, 0x3A6EA5);
    m.HorizontalGradient(0, 0, kW, 40, 0x10305A, 0x6090C0);  // title bar
    // A text window.
    m.FillRect(60, 80, 900, 900, 0xFFFFFF);
    // The 55 lines at a 16-row pitch start at y = 90 and end with the last at y = 954, inside the
    // white window that spans y = 80 to 980; every seventh line is blue.
    for (int line = 0; line < 55; ++line) {
        m.DrawText(70, 90 + line * 16, "The quick brown fox jumps over the lazy dog 0123456789",
                   line % 7 == 0 ? 0x0000C0 : 0x202020);
    }
    // A photo: smooth shapes with fine grain.
    std::uint32_t seed = 7;
    for (int y = 100; y < 800; ++y) {
        for (int x = 1000; x < 1860; ++x) {
            // A fixed seed of 7 and a linear congruential step make the grain the same on every
            // run; bits 16 to 18 give a grain of 0 to 7.
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) & 7);
            const int r = static_cast<int>(128 + 100 * std::sin(x * 0.011) + grain);
            const int g = static_cast<int>(128 + 90 * std::cos(y * 0.017) + grain);
            const int b = static_cast<int>(100 + 80 * std::sin((x + y) * 0.007) + grain);
            auto c = [](int v) {
                return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            m.SetPixel(x, y, (c(r) << 16) | (c(g) << 8) | c(b));
        }
    }
    m.HorizontalGradient(1000, 820, 860, 200, 0xFF8000, 0x0080FF);
    return m;
}

// 6 and 8 are the RFB encoding numbers of Zlib and ZlibHex; any value other than 6 is named as
// ZlibHex.
std::string StreamName(int encoding, int bpp) {
    return std::string(encoding == 6 ? "desktop-zlib-" : "desktop-zlibhex-") + std::to_string(bpp);
}

// One EncoderState serves every band, so the encoder's compression state carries from band to band
// as a server's does, and the bands can only be decoded in order.
qvbench::RecordedStream Generate(int encoding, int bpp) {
    static const qvtest::RfbFramebufferModel model = Desktop();
    const qvtest::RfbPixelFormat format = ClientFormat(bpp);
    qvtest::EncoderState state;
    qvtest::EncodeContext context{format, model, state};
    qvbench::RecordedStream stream;
    for (int y = 0; y < kH; y += kBand) {
        const auto h = static_cast<std::uint16_t>(std::min(kBand, kH - y));
        qvtest::UpdateRect rect =
            qvtest::UpdateRect::Encoded(encoding, 0, static_cast<std::uint16_t>(y), kW, h);
        qvbench::RecordedRect r;
        r.body = encoding == 6 ? qvtest::EncodeZlib(context, rect)
                               : qvtest::EncodeZlibHex(context, rect);
        r.header.y = rect.y, r.header.w = rect.w, r.header.h = rect.h;
        r.header.encoding = encoding;
        stream.push_back(std::move(r));
    }
    return stream;
}

const bool kRegistered = [] {
    for (int encoding : {6, 8}) {
        for (int bpp : {8, 16, 32}) {
            qvbench::RegisterStream(StreamName(encoding, bpp),
                                    [encoding, bpp] { return Generate(encoding, bpp); });
        }
    }
    return true;
}();

struct Recorded {
    std::vector<encodings::RectHeader> rects;
    std::vector<std::string> bodies;  // one per band
    std::uint64_t rawBytes = 0;
};

// Flattens a registered stream into headers and bodies once per (encoding, bpp); std::map keeps
// the returned reference valid. rawBytes is the decoded size: 1920 × 1080 × 4 = 8294400 bytes at
// 32 bpp.
const Recorded& Stream(int encoding, int bpp) {
    static std::map<std::pair<int, int>, Recorded> cache;
    Recorded& r = cache[{encoding, bpp}];
    if (r.bodies.empty()) {
        for (const qvbench::RecordedRect& rect : qvbench::Stream(StreamName(encoding, bpp))) {
            r.rects.push_back(rect.header);
            r.bodies.push_back(rect.body);
            r.rawBytes += std::uint64_t{rect.header.w} * rect.header.h * (bpp / 8);
        }
    }
    return r;
}

// Puts the test format through its wire bytes to get the decoder's own PixelFormat.
PixelFormat Convert(int bpp) {
    const auto bytes = ClientFormat(bpp).ToBytes();
    return PixelFormat::FromWire(bytes.data());
}

// Every iteration replays all 17 bands into one surface with a fresh ZlibStreams, because the
// recording's first band starts its stream anew. Reading the last row keeps the decoding from
// being optimised away. Throughput counts the decoded bytes, and the compressed size is reported
// on its own.
void Decode(benchmark::State& state, int encoding) {
    const int bpp = static_cast<int>(state.range(0));
    const Recorded& rec = Stream(encoding, bpp);
    encodings::PixelConverter pixels(Convert(bpp), false);
    platform::Surface image(kW, kH);
    encodings::SurfaceTarget target(image, pixels);
    std::uint64_t compressed = 0;
    for (const std::string& b : rec.bodies) {
        compressed += b.size();
    }
    for (auto _ : state) {
        encodings::ZlibStreams streams;
        for (std::size_t i = 0; i < rec.bodies.size(); ++i) {
            const encodings::RectHeader& rect = rec.rects[i];
            encodings::BufferReader in(rec.bodies[i].data(), rec.bodies[i].size());
            if (encoding == 6) {
                encodings::DecodeZlib(in, target, rect, streams);
            } else {
                encodings::DecodeZlibHex(in, target, rect, streams);
            }
        }
        benchmark::DoNotOptimize(image.Row(kH - 1));
    }
    state.counters["compressed_KB"] = static_cast<double>(compressed) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.rawBytes));
}

void BM_ZlibDecode(benchmark::State& state) {
    Decode(state, 6);
}

void BM_ZlibHexDecode(benchmark::State& state) {
    Decode(state, 8);
}

// The floor: the same Zlib data inflated band by band, one call each, into one buffer.
void BM_ZlibBareInflate(benchmark::State& state) {
    const int bpp = static_cast<int>(state.range(0));
    const Recorded& rec = Stream(6, bpp);
    // One band's worth of output (1920 × 64 × 4 = 491520 bytes at 32 bpp); each band is inflated
    // into the start of it again.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kBand * (bpp / 8));
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        for (const std::string& body : rec.bodies) {
            // The first 4 bytes of each Zlib rectangle are its length field, which is not zlib
            // data.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + 4));
            z.avail_in = static_cast<uInt>(body.size() - 4);
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_SYNC_FLUSH);
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.rawBytes));
}

// The argument is the bits per pixel, read back through state.range(0).
BENCHMARK(BM_ZlibDecode)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibBareInflate)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibHexDecode)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
