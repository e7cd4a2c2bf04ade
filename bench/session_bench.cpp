// The session's own drawing: Raw rectangles of 1920x1080 at 8, 16 and 32 bits per pixel
// (whole rows against the pixel-by-pixel path), CopyRect of a large overlapping block,
// and the memory a 3840x2160 session holds once a full-screen Raw update is drawn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encodings/CopyRect.h"
#include "encodings/Decoder.h"
#include "encodings/Raw.h"
#include "platform/Surface.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// Builds a true-colour format for the given depth. At 8 bpp red, green and blue get 3, 3 and 2
// bits from the low bit up; at 16 bpp they get 6, 5 and 5 bits. At 32 bpp each gets 8 bits, with
// red at bit 16 and blue at bit 0.
PixelFormat Format(int bpp) {
    PixelFormat f;
    f.bitsPerPixel = static_cast<std::uint8_t>(bpp);
    // Only the 32-bit format has unused bits: 24 of its 32 carry colour.
    f.depth = static_cast<std::uint8_t>(bpp == 32 ? 24 : bpp);
    f.trueColour = 1;
    if (bpp == 8) {
        f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
        f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
    } else if (bpp == 16) {
        f.redMax = 63, f.greenMax = 31, f.blueMax = 31;
        f.redShift = 0, f.greenShift = 6, f.blueShift = 11;
    } else {
        f.redMax = f.greenMax = f.blueMax = 255;
        f.redShift = 16, f.greenShift = 8, f.blueShift = 0;
    }
    return f;
}

// range(0) is bits per pixel and range(1) chooses whether the target is offered whole rows; the
// label records which of the two paths ran.
void BM_Raw(benchmark::State& state) {
    const int bpp = static_cast<int>(state.range(0));
    const bool rows = state.range(1) != 0;
    encodings::PixelConverter pixels(Format(bpp), false);
    platform::Surface image(kW, kH);
    encodings::SurfaceTarget target(image, pixels);
    target.SetRowsOffered(rows);
    // One full frame of wire pixels: 1920 * 1080 * 4 = 8,294,400 bytes at 32 bpp, half that at 16
    // and a quarter at 8. Each byte is bits 16 to 23 of a linear congruential sequence, so
    // neighbouring pixels differ.
    std::string data(static_cast<std::size_t>(kW) * kH * (bpp / 8), '\0');
    std::uint32_t seed = 1;
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    encodings::RectHeader rect;
    rect.w = kW;
    rect.h = kH;
    for (auto _ : state) {
        // A new reader per iteration rereads the same frame from its first byte.
        encodings::BufferReader in(data.data(), data.size());
        encodings::DecodeRaw(in, target, rect);
        benchmark::ClobberMemory();
    }
    // Rates count wire bytes, so depths differ by pixel size as well as by conversion cost.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
    state.SetLabel(rows ? "rows" : "pixel by pixel");
}
BENCHMARK(BM_Raw)->ArgsProduct({{8, 16, 32}, {1, 0}})->Unit(benchmark::kMillisecond);

// Copies a 1888x1064 block from (8,16) to (16,8), which is 8 pixels right and 8 up. Source and
// destination overlap almost entirely. The source spans rows 16 to 1079 and the destination rows 8
// to 1071, both inside the surface.
void BM_CopyRectOverlapping(benchmark::State& state) {
    encodings::PixelConverter pixels(Format(32), false);
    platform::Surface image(kW, kH);
    encodings::SurfaceTarget target(image, pixels);
    encodings::RectHeader rect;
    rect.x = 16;
    rect.y = 8;
    rect.w = kW - 32;
    rect.h = kH - 16;
    const encodings::CopyRectSource from{8, 16};
    for (auto _ : state) {
        encodings::DrawCopyRect(target, rect, from);
        benchmark::ClobberMemory();
    }
    // Four bytes per copied pixel: 1888 * 1064 * 4 = 8,035,328 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rect.w * rect.h * 4);
}
BENCHMARK(BM_CopyRectOverlapping)->Unit(benchmark::kMillisecond);

// Returns VmRSS in kB from the process status file. It returns -1 if the file cannot be opened or
// no line matches, because sscanf leaves kb untouched on a mismatch.
long ResidentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// The session gets default-constructed options, and registering or removing a connection does
// nothing.
class BenchHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
    void RegisterConnection(ClientConnection*) override {}
    void DeregisterConnection(ClientConnection*) override {}
    ViewerOptions options;
};

// A session fed a made-up stream: one FramebufferUpdate with a full-screen Raw rectangle
// of varying pixels, then the end of the stream. Nothing is kept but what the session keeps.
class StreamedSession : public ClientConnection {
public:
    StreamedSession(SessionHost* host, int w, int h) : ClientConnection(host) {
        // An RFB FramebufferUpdate: type 0, one padding byte and a rectangle count of 1. Then
        // comes one rectangle at 0,0 with big-endian width and height and encoding 0, Raw. For
        // example, a width of 3840 is sent as 0x0F, 0x00.
        header_ = {0,
                   0,
                   0,
                   1,
                   0,
                   0,
                   0,
                   0,
                   static_cast<char>(w >> 8),
                   static_cast<char>(w),
                   static_cast<char>(h >> 8),
                   static_cast<char>(h),
                   0,
                   0,
                   0,
                   0};
        // The header plus w * h pixels of 4 bytes, computed in 64 bits: 16 + 3840 * 2160 * 4 =
        // 33,177,616 bytes for the 4K run.
        total_ = header_.size() + static_cast<std::uint64_t>(w) * h * 4;
    }
    bool HasSocket() const override { return true; }
    // Serves up to size bytes from pos_. Header bytes come first; each pixel byte is then pos_ * 7
    // truncated to a char, so no frame-sized buffer exists here. Once total_ is reached, n is 0
    // and 0 is returned.
    int SocketRead(char* buffer, int size, int) override {
        const std::uint64_t n =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(size), total_ - pos_);
        for (std::uint64_t i = 0; i < n; ++i, ++pos_) {
            buffer[i] = pos_ < header_.size() ? header_[pos_] : static_cast<char>(pos_ * 7);
        }
        return static_cast<int>(n);
    }
    // Outgoing bytes are reported as fully sent and discarded.
    int SocketSend(const char*, int length) override { return length; }
    // Takes the place of the handshake with an assumed ServerInit of the given size in the 32-bit
    // format, then processes the one update. Any Exception thrown while reading ends the run
    // without failing the benchmark.
    void Run(int w, int h) {
        PixelFormat f = Format(32);
        AssumeServerInit(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), f);
        try {
            PrepareForUpdates();
            ProcessServerMessages();
        } catch (Exception&) {
        }
    }

private:
    std::string header_;
    std::uint64_t total_ = 0;
    std::uint64_t pos_ = 0;
};

void BM_Session4kResident(benchmark::State& state) {
    for (auto _ : state) {
        BenchHost host;
        // The host is made before the first reading, so only the session's own growth is measured.
        const long before = ResidentKb();
        auto session = std::make_unique<StreamedSession>(&host, 3840, 2160);
        session->Run(3840, 2160);
        // Read while the session is still alive, so its framebuffer is counted. For example, a
        // growth of 40,960 kB reports 40 MB.
        const long after = ResidentKb();
        state.counters["session_MB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["process_MB"] = static_cast<double>(after) / 1024.0;
    }
}
BENCHMARK(BM_Session4kResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
