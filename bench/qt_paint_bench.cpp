// Painting through the Qt presenter (offscreen): a changing 1920x1080 image into a
// 1920x1080 window, and into a 1280x720 window fitted as the viewer fits it (halftone
// stretch into the window's surface). Each iteration is one whole frame: the window's
// surface is drawn, EndPaint hands its pixels to the presenter, and Qt's thread copies
// them into the widget's image and repaints it. Aims: 60 frames/s unscaled on one core,
// the fitted frame within 3x of that. BM_QtSessionMemory reports the resident memory
// with a 3840x2160 window shown (aim: under 160 MB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/QtBenchPresenter.h"
#include "platform/Presenter.h"
#include "platform/Surface.h"
#include "platform/Window.h"
#include "platform/qt/QtTestDriver.h"

namespace {

constexpr int kImageW = 1920;
constexpr int kImageH = 1080;

std::string BenchClass() {
    static const std::string name = [] {
        platform::RegisterClass("QtPaintBench", [](platform::Window w, platform::MessageId m,
                                                   platform::WParam wp, platform::LParam lp) {
            return platform::DefWindowProc(w, m, wp, lp);
        });
        return std::string("QtPaintBench");
    }();
    return name;
}

platform::Window MakeWindow(int width, int height) {
    const platform::Window window =
        platform::CreateWindow(BenchClass(), "bench", platform::WS_POPUP | platform::WS_VISIBLE, 0,
                               0, width, height, platform::kNoWindow);
    platform::qt::testing::ProcessEvents();
    return window;
}

// The source image: noise, with a band that moves each frame so that every frame
// differs from the last.
void ChangeImage(platform::Surface& image, int frame) {
    static std::uint32_t seed = 12345;
    if (frame == 0) {
        for (int y = 0; y < image.Height(); ++y) {
            std::uint32_t* row = image.Row(y);
            for (int x = 0; x < image.Width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = (seed >> 8) & 0xFFFFFF;
            }
        }
    }
    const int band = (frame * 7) % image.Height();
    std::uint32_t* row = image.Row(band);
    for (int x = 0; x < image.Width(); ++x) {
        row[x] = (row[x] + 0x010203u) & 0xFFFFFF;
    }
}

// One frame: the whole client area is invalidated and painted from the image, as the
// viewer's paint does, then Qt shows it.
void PaintFrame(platform::Window window, const platform::Surface& image, bool fitted) {
    platform::InvalidateRect(window, nullptr, false);
    platform::PaintStruct paint;
    platform::BeginPaint(window, paint);
    platform::Surface* surface = platform::GetWindowSurface(window);
    if (fitted) {
        surface->StretchHalftone(image, platform::Rect{0, 0, image.Width(), image.Height()},
                                 platform::Rect{0, 0, surface->Width(), surface->Height()});
    } else {
        surface->Blit(image, 0, 0, image.Width(), image.Height(), 0, 0);
    }
    platform::EndPaint(window, paint);
    platform::qt::testing::ProcessEvents();
}

void RunFrames(benchmark::State& state, int windowW, int windowH, bool fitted) {
    if (!bench::UseQtPresenter()) {
        state.SkipWithError("no Qt presenter");
        return;
    }
    platform::Surface image(kImageW, kImageH);
    const platform::Window window = MakeWindow(windowW, windowH);
    int frame = 0;
    for (auto _ : state) {
        ChangeImage(image, frame++);
        PaintFrame(window, image, fitted);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mpixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * windowW * windowH / 1e6,
                           benchmark::Counter::kIsRate);
    platform::DestroyWindow(window);
    platform::qt::testing::ProcessEvents();
}

void BM_QtPaintUnscaled(benchmark::State& state) {
    RunFrames(state, kImageW, kImageH, false);
}
BENCHMARK(BM_QtPaintUnscaled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QtPaintFitted(benchmark::State& state) {
    RunFrames(state, 1280, 720, true);
}
BENCHMARK(BM_QtPaintFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

// The resident memory of the whole process with a session-sized (3840x2160) window
// shown and painted, and what the window added.
void BM_QtSessionMemory(benchmark::State& state) {
    if (!bench::UseQtPresenter()) {
        state.SkipWithError("no Qt presenter");
        return;
    }
    double before = 0;
    double with = 0;
    for (auto _ : state) {
        before = ResidentMegabytes();
        platform::Surface image(3840, 2160);
        const platform::Window window = MakeWindow(3840, 2160);
        ChangeImage(image, 0);
        PaintFrame(window, image, false);
        with = ResidentMegabytes();
        platform::DestroyWindow(window);
        platform::qt::testing::ProcessEvents();
    }
    state.counters["resident_MB"] = with;
    state.counters["window_MB"] = with - before;
}
BENCHMARK(BM_QtSessionMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
