// Painting the local image into the drawing window: a 1920x1080 image shown scaled to
// fit a 1280x720 window (scale 2/3, halftone), against unscaled copies. The scaled
// full-window paint should cost no more than three times the unscaled copy of the same
// source area (BM_PaintUnscaledSameSource).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/Surface.h"
#include "viewer/ImagePaint.h"

namespace {

constexpr int kImageW = 1920;
constexpr int kImageH = 1080;
constexpr int kWindowW = 1280;
constexpr int kWindowH = 720;

platform::Surface MakeImage() {
    platform::Surface image(kImageW, kImageH);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kImageH; ++y) {
        std::uint32_t* row = image.Row(y);
        for (int x = 0; x < kImageW; ++x) {
            seed = seed * 1103515245u + 12345u;
            row[x] = (seed >> 8) & 0xFFFFFF;
        }
    }
    return image;
}

void BM_PaintScaled(benchmark::State& state) {
    const platform::Surface image = MakeImage();
    platform::Surface window(kWindowW, kWindowH);
    const platform::Rect paint{0, 0, kWindowW, kWindowH};
    for (auto _ : state) {
        viewer::PaintFromImage(image, window, paint, true, 2, 3, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kImageW * kImageH);
}
BENCHMARK(BM_PaintScaled)->Unit(benchmark::kMillisecond);

void BM_PaintUnscaledSameSource(benchmark::State& state) {
    const platform::Surface image = MakeImage();
    platform::Surface window(kImageW, kImageH);
    const platform::Rect paint{0, 0, kImageW, kImageH};
    for (auto _ : state) {
        viewer::PaintFromImage(image, window, paint, false, 1, 1, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kImageW * kImageH);
}
BENCHMARK(BM_PaintUnscaledSameSource)->Unit(benchmark::kMillisecond);

void BM_PaintUnscaledWindow(benchmark::State& state) {
    const platform::Surface image = MakeImage();
    platform::Surface window(kWindowW, kWindowH);
    const platform::Rect paint{0, 0, kWindowW, kWindowH};
    for (auto _ : state) {
        viewer::PaintFromImage(image, window, paint, false, 1, 1, 320, 180);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWindowW * kWindowH);
}
BENCHMARK(BM_PaintUnscaledWindow)->Unit(benchmark::kMillisecond);

// A small invalid region, as one decoded rectangle leaves it.
void BM_PaintScaledSmallRegion(benchmark::State& state) {
    const platform::Surface image = MakeImage();
    platform::Surface window(kWindowW, kWindowH);
    const platform::Rect paint{401, 201, 465, 265};
    for (auto _ : state) {
        viewer::PaintFromImage(image, window, paint, true, 2, 3, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintScaledSmallRegion)->Unit(benchmark::kMicrosecond);

}  // namespace
