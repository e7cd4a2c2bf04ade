// Input latency of a live session: the time from a key or pointer event entering the
// presenter (as a desktop presenter reports it for the drawing window) to its message
// arriving at the server, over loopback against the scripted test server. Each event
// waits for the one before it to arrive; the median and 99th percentile are printed and
// kept as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/ExtVSocket.h"
#include "platform/Focus.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Keyboard.h"
#include "platform/MessageQueue.h"
#include "platform/PresenterInput.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ViewerHost.h"
#include "viewer/ViewerWindows.h"

namespace {

using namespace qvtest;

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 2000;
constexpr int kTimeoutMs = 5000;
constexpr std::uint32_t kSpaceKeycode = 65;

// Runs what the calling (GUI) thread has queued.
void Drain() {
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) {
        if (msg.message != platform::WM_QUIT) {
            platform::TranslateMessage(msg);
            platform::DispatchMessage(msg);
        }
    }
}

// A running session with its windows against the test server; the calling thread is its
// GUI thread.
class LiveSession {
public:
    LiveSession()
        : runtime_("XDG_RUNTIME_DIR", env_.Dir().Path()),
          presenter_(std::make_shared<platform::HeadlessPresenter>()) {
        platform::SetPresenter(presenter_);
        host_.quitWhenEmpty = true;  // closing the session ends the destructor's loop
        presenter_->SetWorkArea(platform::Rect{0, 0, 1024, 768});
        RegisterAgentMessages();
        RfbServerConfig config;
        config.width = 640;
        config.height = 480;
        server_ = std::make_unique<RfbScriptServer>(config);
        auto session = std::make_unique<ClientConnection>(&host_, "127.0.0.1", server_->Port());
        auto socket = std::make_unique<ExtVSocket>();
        if (!socket->Create() || socket->Connect("127.0.0.1", server_->Port()) != 0) {
            return;
        }
        session->AdoptSocket(std::move(socket));
        session->Start();
        session_ = session.release();
        remote_ = server_->WaitForSession(0, kTimeoutMs);
        const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (!session_->IsConnected() && Clock::now() < until) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Drain();
        if (remote_ != nullptr && session_->IsConnected() && host_.lastView != nullptr) {
            drawing_ = host_.lastView->DrawingWindow();
            platform::SetFocus(drawing_);
            Drain();
        }
    }

    ~LiveSession() {
        if (session_ != nullptr && host_.lastView != nullptr) {
            platform::PostMessage(host_.lastView->Frame(), platform::WM_CLOSE, 0, 0);
            platform::RunMessageLoop();
        }
        server_.reset();
        Drain();
        platform::SetPresenter(std::make_shared<platform::HeadlessPresenter>());
    }

    bool Ready() const { return drawing_ != platform::kNoWindow; }

    // Posts the event as a presenter does and runs the GUI thread until the server has
    // the message; the time it took in microseconds, negative when it never came.
    template <typename PostEvent>
    double Measure(ClientMessageType type, PostEvent post) {
        while (remote_->WaitForMessage(type, 0)) {
        }
        const Clock::time_point start = Clock::now();
        post(drawing_);
        while (Clock::now() - start < std::chrono::milliseconds(kTimeoutMs)) {
            Drain();
            if (auto got = remote_->WaitForMessage(type, 0)) {
                return std::chrono::duration<double, std::micro>(got->when - start).count();
            }
            std::this_thread::yield();
        }
        return -1;
    }

private:
    IsolatedTestEnv env_;
    ScopedEnv runtime_;
    std::shared_ptr<platform::HeadlessPresenter> presenter_;
    qvtest::ViewerHost host_;
    std::unique_ptr<RfbScriptServer> server_;
    std::shared_ptr<RfbServerSession> remote_;
    ClientConnection* session_ = nullptr;
    platform::Window drawing_ = platform::kNoWindow;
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

double Percentile(std::vector<double> sorted, double p) {
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// range(0): 0 keys (space pressed and released in turn), 1 pointer moves (to a new
// point each time, so none is dropped as unchanged).
void BM_InputLatency(benchmark::State& state) {
    const bool pointer = state.range(0) != 0;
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
    std::sort(latencies.begin(), latencies.end());
    const double median = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.SetLabel(pointer ? "pointer" : "key");
    std::printf("input latency (%s, %zu events): median %.1f us, 99th percentile %.1f us\n",
                pointer ? "pointer" : "key", latencies.size(), median, p99);
}
BENCHMARK(BM_InputLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
