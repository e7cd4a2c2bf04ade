// Input latency of a live session with the Qt presenter (offscreen): the event enters as
// the desktop delivers it, a real key or mouse event queued to Qt's thread for the drawing
// window's widget, and is timed to its message's arrival at the server. As in the
// program, Qt's thread (this one) only runs Qt's event loop while the session's GUI
// thread is a second one, so painting through the widget and the events compete as they
// do for a user. BM_QtMotionDuringUpdates is the full-screen update case of
// input_latency_bench.cpp through Qt.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/LiveSession.h"
#include "bench/QtBenchPresenter.h"
#include "platform/qt/QtTestDriver.h"

namespace {

using bench::LiveSession;
using qvtest::ClientMessageType;
namespace qtest = platform::qt::testing;

constexpr int kEvents = 2000;
constexpr int kMotionMs = 3000;
constexpr std::uint32_t kSpaceKeycode = 65;
constexpr std::uint32_t kSpaceKeysym = 0x20;

// Runs body on a second thread, the session's GUI thread, while this thread runs Qt's
// event loop; the body's error, empty when none.
std::string OnGuiThread(const std::function<std::string()>& body) {
    std::string error;
    std::thread gui([&] {
        error = body();
        qtest::ExitEventLoop();
    });
    qtest::RunEventLoop();
    gui.join();
    qtest::ProcessEvents();
    return error;
}

// Waits (GUI thread) until the drawing window's widget is shown, so that no event is
// sent to a widget that does not exist yet.
bool WidgetShown(platform::Window window) {
    const auto until = bench::Clock::now() + std::chrono::seconds(5);
    while (bench::Clock::now() < until) {
        bool shown = false;
        qtest::RunOnQtThread([&] { shown = qtest::WidgetVisible(window); });
        if (shown) {
            return true;
        }
        bench::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// range(0): 0 keys (space pressed and released in turn), 1 pointer moves (a new point
// each time).
void BM_QtInputLatency(benchmark::State& state) {
    const bool pointer = state.range(0) != 0;
    if (!bench::UseQtPresenter()) {
        state.SkipWithError("no Qt presenter");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const std::string error = OnGuiThread([&]() -> std::string {
            LiveSession live;
            if (!live.Ready() || !WidgetShown(live.Drawing())) {
                return "the session did not start";
            }
            latencies.clear();
            for (int i = 0; i < kEvents; ++i) {
                double us;
                if (pointer) {
                    us = live.Measure(ClientMessageType::kPointerEvent, [i](platform::Window w) {
                        qtest::QueuePointerMove(w, 10 + i % 300, 10 + i % 200);
                    });
                } else {
                    us = live.Measure(ClientMessageType::kKeyEvent, [i](platform::Window w) {
                        qtest::QueueKey(w, i % 2 == 0, kSpaceKeycode, kSpaceKeysym, " ");
                    });
                }
                if (us < 0) {
                    return "an event never reached the server";
                }
                latencies.push_back(us);
            }
            return std::string();
        });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    bench::ReportLatencies(state, std::move(latencies), pointer ? "Qt pointer" : "Qt key");
}
BENCHMARK(BM_QtInputLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QtMotionDuringUpdates(benchmark::State& state) {
    if (!bench::UseQtPresenter()) {
        state.SkipWithError("no Qt presenter");
        return;
    }
    bench::MotionLag lag;
    for (auto _ : state) {
        const std::string error = OnGuiThread([&]() -> std::string {
            auto stop = std::make_shared<std::atomic<bool>>(false);
            LiveSession live(
                {bench::kScreenWidth, bench::kScreenHeight, bench::FullScreenUpdates(stop)});
            if (!live.Ready() || !WidgetShown(live.Drawing())) {
                return "the session did not start";
            }
            lag = bench::MeasureMotionLag(live, kMotionMs, qtest::QueuePointerMove);
            *stop = true;
            return std::string();
        });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    bench::ReportMotionLag(state, lag, "Qt offscreen");
}
BENCHMARK(BM_QtMotionDuringUpdates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
