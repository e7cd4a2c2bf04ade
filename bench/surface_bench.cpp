// Surface operations at the sizes a viewer paints: the halftone stretch of a full-HD
// image into a 1280 x 720 window against the unscaled copy of a window's worth, a fill
// and a large overlapping block copy. The stretch should cost at most three copies of a
// window's worth.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/Surface.h"

namespace {

using platform::Rect;
using platform::Surface;

Surface Noise(int w, int h) {
    std::mt19937 rng(42);
    Surface s(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s.Row(y)[x] = rng() & 0xFFFFFF;
        }
    }
    return s;
}

void SetPixelsProcessed(benchmark::State& state, long long pixels) {
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 4);
}

void BM_Surface_StretchHalftone_1920x1080_to_1280x720(benchmark::State& state) {
    const Surface image = Noise(1920, 1080);
    Surface window(1280, 720);
    for (auto _ : state) {
        window.StretchHalftone(image, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1280, 720});
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1280LL * 720);
}
BENCHMARK(BM_Surface_StretchHalftone_1920x1080_to_1280x720)->Unit(benchmark::kMillisecond);

// A fit-to-window scale (100/157): a large reduced ratio, divided in double precision.
void BM_Surface_StretchHalftone_1920x1080_scale_100_157(benchmark::State& state) {
    const Surface image = Noise(1920, 1080);
    Surface window(1223, 688);
    for (auto _ : state) {
        window.StretchHalftone(image, Rect{0, 0, 1884, 1056}, Rect{0, 0, 1200, 672});
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1200LL * 672);
}
BENCHMARK(BM_Surface_StretchHalftone_1920x1080_scale_100_157)->Unit(benchmark::kMillisecond);

void BM_Surface_Blit_1280x720(benchmark::State& state) {
    const Surface image = Noise(1920, 1080);
    Surface window(1280, 720);
    for (auto _ : state) {
        window.Blit(image, 0, 0, 1280, 720, 0, 0);
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1280LL * 720);
}
BENCHMARK(BM_Surface_Blit_1280x720)->Unit(benchmark::kMillisecond);

// The unscaled copy of the same source area as the scaled paint above.
void BM_Surface_Blit_1920x1080(benchmark::State& state) {
    const Surface image = Noise(1920, 1080);
    Surface window(1920, 1080);
    for (auto _ : state) {
        window.Blit(image, 0, 0, 1920, 1080, 0, 0);
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1920LL * 1080);
}
BENCHMARK(BM_Surface_Blit_1920x1080)->Unit(benchmark::kMillisecond);

void BM_Surface_Fill_1920x1080(benchmark::State& state) {
    Surface image(1920, 1080);
    platform::Colour colour = 0;
    for (auto _ : state) {
        image.Fill(Rect{0, 0, 1920, 1080}, colour++);
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1920LL * 1080);
}
BENCHMARK(BM_Surface_Fill_1920x1080)->Unit(benchmark::kMillisecond);

// 1600 x 900 moved by (7, 5) within the image: source and target overlap almost wholly.
void BM_Surface_CopyBlock_1600x900_overlapping(benchmark::State& state) {
    Surface image = Noise(1920, 1080);
    bool down = true;
    for (auto _ : state) {
        if (down) {
            image.CopyBlock(107, 105, 1600, 900, 100, 100);
        } else {
            image.CopyBlock(100, 100, 1600, 900, 107, 105);
        }
        down = !down;
        benchmark::ClobberMemory();
    }
    SetPixelsProcessed(state, 1600LL * 900);
}
BENCHMARK(BM_Surface_CopyBlock_1600x900_overlapping)->Unit(benchmark::kMillisecond);

}  // namespace
