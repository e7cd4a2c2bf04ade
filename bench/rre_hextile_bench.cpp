// RRE, CoRRE and Hextile against Raw on the same 1920x1080 desktop-like screen (title
// bars and text on flat backgrounds, a gradient, a photo-like block), at 8, 16 and 32
// bits per pixel. The streams were made by the test server's encoders, cut into 64 x 64
// rectangles as a server sends a changed screen (CoRRE cannot carry more than 255 on a
// side), and are stored in bench/data. Bytes processed are the screen's pixels, so the
// rates compare per pixel.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchStreams.h"
#include "encodings/Decoder.h"
#include "encodings/Hextile.h"
#include "encodings/Raw.h"
#include "encodings/Rre.h"
#include "platform/Surface.h"
#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbEncodersRre.h"

namespace {

// The screen is cut into kBlock squares. 1920 = 30 * 64 splits evenly, but 1080 does not, so the
// bottom row of rectangles is 1080 - 16 * 64 = 56 pixels high.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kBlock = 64;

qvtest::RfbFramebufferModel Desktop() {
    qvtest::RfbFramebufferModel model(kW, kH, 0xECECEC);
    // Windows with title bars and lines of text.
    for (int i = 0; i < 4; ++i) {
        const int x = 40 + i * 460, y = 60 + (i % 2) * 80;
        model.FillRect(x, y, 440, 600, 0xFFFFFF);
        model.FillRect(x, y, 440, 24, 0x2B5797);
        model.DrawText(x + 8, y + 6, "Document " + std::to_string(i), 0xFFFFFF, 2);
        for (int line = 0; line < 60; ++line) {
            model.DrawText(x + 8, y + 36 + line * 9, "Lorem ipsum dolor sit amet, consectetur 42",
                           0x202020);
        }
    }
    model.HorizontalGradient(0, 760, kW, 280, 0x103060, 0xE0A040);  // wallpaper
    model.Noise(1300, 500, 480, 320, 5);                            // a photo
    model.FillRect(0, kH - 40, kW, 40, 0x303030);                   // task bar
    model.DrawText(10, kH - 30, "Start   Mail   Files   12:00", 0xFFFFFF, 2);
    return model;
}

// Carries the encoder's sizes, maxima and shifts into the decoder's format, always as true colour,
// so the decoder reads pixels exactly as they were packed.
PixelFormat DecoderFormat(const qvtest::RfbPixelFormat& f) {
    PixelFormat p;
    p.bitsPerPixel = f.bitsPerPixel;
    p.depth = f.depth;
    p.trueColour = 1;
    p.redMax = f.redMax, p.greenMax = f.greenMax, p.blueMax = f.blueMax;
    p.redShift = f.redShift, p.greenShift = f.greenShift, p.blueShift = f.blueShift;
    return p;
}

// Any depth other than 8 or 16 maps to the server's 32-bit format, covering the third benchmark
// argument.
qvtest::RfbPixelFormat WireFormat(int bpp) {
    return bpp == 8    ? qvtest::RfbPixelFormat::Client8()
           : bpp == 16 ? qvtest::RfbPixelFormat::Client16()
                       : qvtest::RfbPixelFormat::Server32();
}

// Only 0, 2 and 4 are told apart; every other number, which is 5 among the registered encodings,
// is named hextile.
const char* EncodingName(std::int32_t encoding) {
    switch (encoding) {
        case 0:
            return "raw";
        case 2:
            return "rre";
        case 4:
            return "corre";
        default:
            return "hextile";
    }
}

std::string StreamName(std::int32_t encoding, int bpp) {
    return std::string("desktop-") + EncodingName(encoding) + "-" + std::to_string(bpp);
}

// Walks the screen in 64x64 blocks, left to right and then top to bottom, clipping the edge blocks
// with std::min. Each block's header is kept next to the body the encoder produced for it. One
// EncoderState is shared by all rectangles of the stream.
qvbench::RecordedStream Generate(std::int32_t encoding, int bpp) {
    // The desktop is drawn once and reused by all twelve streams (four encodings by three depths).
    static const qvtest::RfbFramebufferModel model = Desktop();
    const qvtest::RfbPixelFormat format = WireFormat(bpp);
    qvtest::EncoderState state;
    qvtest::EncodeContext context{format, model, state};
    qvbench::RecordedStream stream;
    for (int y = 0; y < kH; y += kBlock) {
        for (int x = 0; x < kW; x += kBlock) {
            qvtest::UpdateRect r = qvtest::UpdateRect::Encoded(
                encoding, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                static_cast<std::uint16_t>(std::min(kBlock, kW - x)),
                static_cast<std::uint16_t>(std::min(kBlock, kH - y)));
            qvbench::RecordedRect rect;
            // The result of FindEncoder is dereferenced unchecked, so an encoder must exist for
            // each of 0, 2, 4 and 5.
            rect.body = (*qvtest::FindEncoder(encoding))(context, r);
            rect.header.x = r.x, rect.header.y = r.y, rect.header.w = r.w, rect.header.h = r.h;
            rect.header.encoding = encoding;
            stream.push_back(std::move(rect));
        }
    }
    return stream;
}

// Runs during static initialization, so every stream is registered under its name before any
// benchmark asks for it. Each generator captures its own encoding and depth by value.
const bool kRegistered = [] {
    for (std::int32_t encoding : {0, 2, 4, 5}) {
        for (int bpp : {8, 16, 32}) {
            qvbench::RegisterStream(StreamName(encoding, bpp),
                                    [encoding, bpp] { return Generate(encoding, bpp); });
        }
    }
    return true;
}();

// The recorded rectangles with their bodies back to back, as the decoders read them.
struct Stream {
    std::vector<encodings::RectHeader> rects;
    std::string bytes;
};

// Builds a stream's concatenated bodies on first request and caches them by (encoding, depth).
// References into the std::map stay valid as later entries are added, so the returned reference
// can be held across the benchmark.
const Stream& StreamFor(std::int32_t encoding, int bpp) {
    static std::map<std::pair<std::int32_t, int>, Stream> streams;
    auto key = std::make_pair(encoding, bpp);
    auto it = streams.find(key);
    if (it != streams.end()) {
        return it->second;
    }
    Stream& s = streams[key];
    for (const qvbench::RecordedRect& r : qvbench::Stream(StreamName(encoding, bpp))) {
        s.rects.push_back(r.header);
        s.bytes += r.body;
    }
    return s;
}

void BM_DesktopFrame(benchmark::State& state) {
    const auto encoding = static_cast<std::int32_t>(state.range(0));
    const int bpp = static_cast<int>(state.range(1));
    const Stream& stream = StreamFor(encoding, bpp);
    encodings::PixelConverter pixels(DecoderFormat(WireFormat(bpp)), false);
    platform::Surface image(kW, kH);
    encodings::SurfaceTarget target(image, pixels);
    for (auto _ : state) {
        // A fresh reader each iteration starts again at the first body. The rectangles must then
        // be decoded in stream order, because each decoder consumes exactly its own body from the
        // shared buffer.
        encodings::BufferReader in(stream.bytes.data(), stream.bytes.size());
        for (const encodings::RectHeader& rect : stream.rects) {
            switch (encoding) {
                case 0:
                    encodings::DecodeRaw(in, target, rect);
                    break;
                case 2:
                    encodings::DecodeRre(in, target, rect);
                    break;
                case 4:
                    encodings::DecodeCoRre(in, target, rect);
                    break;
                // Hextile (5) is the only other encoding the arguments produce.
                default:
                    encodings::DecodeHextile(in, target, rect);
                    break;
            }
        }
        benchmark::ClobberMemory();
    }
    // Each iteration counts the 1920 * 1080 = 2,073,600 screen pixels, whatever the stream's size.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
    static const std::map<int, const char*> names = {
        {0, "Raw"}, {2, "RRE"}, {4, "CoRRE"}, {5, "Hextile"}};
    // Integer division truncates the size, so for example a 1,500,000-byte stream is shown as 1464
    // KiB.
    state.SetLabel(std::string(names.at(encoding)) + " " + std::to_string(bpp) + "bpp, " +
                   std::to_string(stream.bytes.size() / 1024) + " KiB");
}
BENCHMARK(BM_DesktopFrame)->ArgsProduct({{0, 2, 4, 5}, {8, 16, 32}})->Unit(benchmark::kMillisecond);

}  // namespace
