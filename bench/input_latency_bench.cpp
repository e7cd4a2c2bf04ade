// Input latency of a live session with the headless presenter: the time from a key or
// pointer event entering the presenter (as a desktop presenter reports it for the drawing
// window) to its message arriving at the server, over loopback against the scripted test
// server. Each event waits for the one before it to arrive; the median and 99th
// percentile are printed and kept as counters (microseconds). BM_MotionDuringUpdates
// streams pointer moves while the server sends full-screen updates without pause, and
// reports how far behind the local pointer the server's view of it is (aim: within 50 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/LiveSession.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Keyboard.h"
#include "platform/Presenter.h"
#include "platform/PresenterInput.h"

namespace {

using bench::LiveSession;
using qvtest::ClientMessageType;

constexpr int kEvents = 2000;
constexpr int kMotionMs = 3000;
constexpr std::uint32_t kSpaceKeycode = 65;

// The headless presenter with a work area of the given size, for as long as it lives.
class HeadlessDesktop {
public:
    HeadlessDesktop(int width, int height)
        : presenter_(std::make_shared<platform::HeadlessPresenter>()) {
        platform::SetPresenter(presenter_);
        presenter_->SetWorkArea(platform::Rect{0, 0, width, height});
    }
    ~HeadlessDesktop() { platform::SetPresenter(std::make_shared<platform::HeadlessPresenter>()); }

private:
    std::shared_ptr<platform::HeadlessPresenter> presenter_;
};

platform::KeyInput SpaceKey(bool down) {
    const platform::NativeKey native = platform::DescribeNativeKey(kSpaceKeycode, 0);
    platform::KeyInput key;
    key.message = down ? platform::WM_KEYDOWN : platform::WM_KEYUP;
    key.virtualKey = native.virtualKey;
    key.keyData = platform::MakeKeyData(down, native.scanCode, native.extended);
    key.nativeKeycode = kSpaceKeycode;
    return key;
}

// range(0): 0 keys (space pressed and released in turn), 1 pointer moves (to a new
// point each time, so none is dropped as unchanged).
void BM_InputLatency(benchmark::State& state) {
    const bool pointer = state.range(0) != 0;
    HeadlessDesktop desktop(1024, 768);
    LiveSession live;
    if (!live.Ready()) {
        state.SkipWithError("the session did not start");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kEvents; ++i) {
            double us;
            if (pointer) {
                us = live.Measure(ClientMessageType::kPointerEvent, [i](platform::Window w) {
                    platform::input::Pointer(
                        w, platform::PointerInput{platform::WM_MOUSEMOVE, 10 + i % 300,
                                                  10 + i % 200, 0});
                });
            } else {
                us = live.Measure(ClientMessageType::kKeyEvent, [i](platform::Window w) {
                    platform::input::Key(w, SpaceKey(i % 2 == 0));
                });
            }
            if (us < 0) {
                state.SkipWithError("an event never reached the server");
                return;
            }
            latencies.push_back(us);
        }
    }
    bench::ReportLatencies(state, std::move(latencies), pointer ? "pointer" : "key");
}
BENCHMARK(BM_InputLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MotionDuringUpdates(benchmark::State& state) {
    HeadlessDesktop desktop(2560, 1600);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    LiveSession live({bench::kScreenWidth, bench::kScreenHeight, bench::FullScreenUpdates(stop)});
    if (!live.Ready()) {
        state.SkipWithError("the session did not start");
        return;
    }
    bench::MotionLag lag;
    for (auto _ : state) {
        lag = bench::MeasureMotionLag(live, kMotionMs, [](platform::Window w, int x, int y) {
            platform::input::Pointer(w, platform::PointerInput{platform::WM_MOUSEMOVE, x, y, 0});
        });
    }
    *stop = true;
    bench::ReportMotionLag(state, lag, "headless");
}
BENCHMARK(BM_MotionDuringUpdates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
