/*
 * Benchmarks a real viewer session against a scripted local server. LiveSession starts the server,
 * connects a session to it over the loopback address, pumps GUI messages until the session
 * connects, then focuses its drawing window. Measure and MeasureMotionLag inject input on the GUI
 * side and time its arrival as a client message at the server, while FullScreenUpdates can keep
 * the server sending full-screen frames. Work that waits runs on a worker thread, so the GUI
 * thread keeps dispatching. Percentile and the Report functions turn the timings into benchmark
 * counters and a printed line.
 */
#include "bench/LiveSession.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "net/ExtVSocket.h"
#include "platform/Focus.h"
#include "platform/MessageQueue.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbFramebufferModel.h"
#include "viewer/ViewerWindows.h"

namespace bench {

using namespace qvtest;

namespace {

constexpr int kTimeoutMs = 5000;

// The injected positions: each new for the first 200,000 moves, all inside the part of
// the window that is shown at any size the viewer picks, so that the position the
// server receives tells which move it was.
constexpr int kMotionColumns = 500;
constexpr int kMotionRows = 400;
constexpr int kMotionOrigin = 10;

int MotionX(int i) {
    return kMotionOrigin + i % kMotionColumns;
}
int MotionY(int i) {
    return kMotionOrigin + (i / kMotionColumns) % kMotionRows;
}
// The inverse of MotionX and MotionY within one 200,000-move cycle. Example: i = 1234 gives x = 10
// + 234 = 244 and y = 10 + 2 = 12, and (12 - 10) * 500 + (244 - 10) = 1234.
long MotionIndex(int x, int y) {
    return static_cast<long>(y - kMotionOrigin) * kMotionColumns + (x - kMotionOrigin);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// Dispatches every queued message without blocking. A quit message is removed from the queue and
// dropped.
void Drain() {
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) {
        if (msg.message != platform::WM_QUIT) {
            platform::TranslateMessage(msg);
            platform::DispatchMessage(msg);
        }
    }
}

LiveSession::LiveSession(LiveSessionSetup setup) : runtime_("XDG_RUNTIME_DIR", env_.Dir().Path()) {
    host_.quitWhenEmpty = true;  // closing the session ends the destructor's loop
    RegisterAgentMessages();
    RfbServerConfig config;
    config.width = static_cast<std::uint16_t>(setup.width);
    config.height = static_cast<std::uint16_t>(setup.height);
    server_ = std::make_unique<RfbScriptServer>(config, std::move(setup.script));
    auto session = std::make_unique<ClientConnection>(&host_, "127.0.0.1", server_->Port());
    auto socket = std::make_unique<ExtVSocket>();
    // On a socket failure the constructor returns before the session is started or stored, so the
    // destructor finds no session to close.
    if (!socket->Create() || socket->Connect("127.0.0.1", server_->Port()) != 0) {
        return;
    }
    session->AdoptSocket(std::move(socket));
    session->Start();
    session_ = session.release();
    // Waits up to 5 s for the server side; if it never appears, remote_ is null and the focus step
    // below is skipped.
    remote_ = server_->WaitForSession(0, kTimeoutMs);
    // Pumps messages about every millisecond for up to 5 s until the session reports connected.
    // The Drain after the loop handles whatever arrived on the last pass.
    const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!session_->IsConnected() && Clock::now() < until) {
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Drain();
    // drawing_ is set only when the server session, the connection and a view all exist.
    if (remote_ != nullptr && session_->IsConnected() && host_.lastView != nullptr) {
        drawing_ = host_.lastView->DrawingWindow();
        platform::SetFocus(drawing_);
        Drain();
    }
}

LiveSession::~LiveSession() {
    // Closing the frame removes the session, and quitWhenEmpty turns that into the quit that
    // returns RunMessageLoop. The server is destroyed only after that.
    if (session_ != nullptr && host_.lastView != nullptr) {
        platform::PostMessage(host_.lastView->Frame(), platform::WM_CLOSE, 0, 0);
        platform::RunMessageLoop();
    }
    server_.reset();
    Drain();
}

double LiveSession::Measure(ClientMessageType type,
                            const std::function<void(platform::Window)>& post) {
    // Discards messages of this type already received, so the first one found after post is the
    // response to it.
    while (remote_->WaitForMessage(type, 0)) {
    }
    const Clock::time_point start = Clock::now();
    post(drawing_);
    while (Clock::now() - start < std::chrono::milliseconds(kTimeoutMs)) {
        Drain();
        if (auto got = remote_->WaitForMessage(type, 0)) {
            // Microseconds from just before post to the server's timestamp on the message; -1
            // means none arrived within 5 s.
            return std::chrono::duration<double, std::micro>(got->when - start).count();
        }
        std::this_thread::yield();
    }
    return -1;
}

// GetMessage blocks, so done is checked again only after some message arrives; WhileGuiRuns posts
// WM_NULL for that reason. The loop also ends when GetMessage returns false.
void LiveSession::RunUntil(const std::atomic<bool>& done) {
    platform::Message msg;
    while (!done && platform::GetMessage(msg)) {
        platform::TranslateMessage(msg);
        platform::DispatchMessage(msg);
    }
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // Nearest rank, rounded. With 100 values, p = 0.99 gives 0.99 * 99 + 0.5 = 98.51, so index 98;
    // p = 0.5 gives 49.5 + 0.5, so index 50. The min keeps p above 1 in range.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// Takes the vector by value, so sorting leaves the caller's copy unchanged.
void ReportLatencies(benchmark::State& state, std::vector<double> latencies, const char* what) {
    std::sort(latencies.begin(), latencies.end());
    const double median = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.SetLabel(what);
    std::printf("input latency (%s, %zu events): median %.1f us, 99th percentile %.1f us\n", what,
                latencies.size(), median, p99);
}

RfbScript FullScreenUpdates(std::shared_ptr<std::atomic<bool>> stop) {
    return [stop](RfbServerSession& session) {
        if (!session.WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, 1,
                                         kTimeoutMs)) {
            return;
        }
        // Two noise frames in turn: each update differs from the one before throughout.
        const RfbPixelFormat format = session.ClientFormat();
        RfbFramebufferModel model(kScreenWidth, kScreenHeight);
        EncoderState state;
        std::vector<std::string> frames;
        for (const std::uint32_t seed : {1u, 2u}) {
            model.Noise(0, 0, kScreenWidth, kScreenHeight, seed);
            const EncodeContext context{format, model, state};
            frames.push_back(
                qvtest::RectHeader(0, 0, kScreenWidth, kScreenHeight, rfbenc::kRaw) +
                EncodeRaw(context, UpdateRect::Raw(0, 0, kScreenWidth, kScreenHeight)));
        }
        UpdateSendOptions options(UpdateMode::kOnRequest);
        options.requestTimeoutMs = 100;  // so that the flag is seen while the client is idle
        // n modulo 2 alternates the seed-1 and seed-2 frames until stop is set or the client
        // leaves.
        for (std::size_t n = 0; !*stop && !session.ClientGone(); ++n) {
            session.SendUpdate({UpdateRect::Bytes(frames[n % frames.size()])}, options);
        }
    };
}

namespace {

// Runs work on a thread of its own while the calling (GUI) thread handles its messages,
// until work has returned.
void WhileGuiRuns(LiveSession& live, const std::function<void()>& work) {
    // done and work are captured by reference, so the join after RunUntil must run before this
    // frame ends.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        platform::PostMessage(live.Drawing(), platform::WM_NULL, 0, 0);  // wakes the loop
    });
    live.RunUntil(done);
    worker.join();
}

// Polls (bounded) until done() holds.
void WaitFor(const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!done() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

MotionLag MeasureMotionLag(LiveSession& live, int durationMs,
                           const std::function<void(platform::Window, int, int)>& inject) {
    RfbServerSession& remote = live.Remote();
    const platform::Window drawing = live.Drawing();
    // The first full-screen paint of a session also makes its surfaces, which costs many
    // times a later paint: the measurement starts once updates are flowing.
    WhileGuiRuns(live, [&] { WaitFor([&] { return remote.SentUpdates().size() >= 3; }); });

    // One move per millisecond: count is the duration in milliseconds, capped at 200,000 so that
    // each index maps to a distinct position.
    const int count = std::min(durationMs, kMotionColumns * kMotionRows);
    std::vector<Clock::time_point> injectedAt(static_cast<std::size_t>(count));
    const std::size_t updatesBefore = remote.SentUpdates().size();
    const Clock::time_point start = Clock::now();
    WhileGuiRuns(live, [&] {
        for (int i = 0; i < count; ++i) {
            // Sleeping until a fixed offset from start keeps the schedule from drifting; move i is
            // due i ms after start, and the actual time is recorded as its injection time.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
            injectedAt[static_cast<std::size_t>(i)] = Clock::now();
            inject(drawing, MotionX(i), MotionY(i));
        }
        // Waits up to 5 s until the last pointer event the server saw is the final move. Moves
        // that never arrived simply get no lag entry.
        WaitFor([&] {
            const std::vector<ClientMessage> seen =
                remote.Messages(ClientMessageType::kPointerEvent);
            return !seen.empty() && MotionIndex(seen.back().x, seen.back().y) == count - 1;
        });
    });

    MotionLag lag;
    lag.injected = static_cast<std::size_t>(count);
    lag.updates = remote.SentUpdates().size() - updatesBefore;
    lag.seconds = Ms(injectedAt.back() - start) / 1000.0;
    for (const ClientMessage& m : remote.Messages(ClientMessageType::kPointerEvent)) {
        const long i = MotionIndex(m.x, m.y);
        // Only events stamped at or after start with an in-range index count. The lag is the
        // server's receipt time minus the injection time of that same move.
        if (m.when >= start && i >= 0 && i < count) {
            lag.lagsMs.push_back(Ms(m.when - injectedAt[static_cast<std::size_t>(i)]));
        }
    }
    // Sorted so that the report can use Percentile, and back() as the maximum.
    std::sort(lag.lagsMs.begin(), lag.lagsMs.end());
    return lag;
}

void ReportMotionLag(benchmark::State& state, const MotionLag& lag, const char* what) {
    const double median = Percentile(lag.lagsMs, 0.5);
    const double p99 = Percentile(lag.lagsMs, 0.99);
    const double max = lag.lagsMs.empty() ? 0 : lag.lagsMs.back();
    // When no time passed between start and the last injection, the rate is reported as 0 rather
    // than divided by zero.
    const double updatesPerSecond =
        lag.seconds > 0 ? static_cast<double>(lag.updates) / lag.seconds : 0;
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = max;
    state.counters["received"] = static_cast<double>(lag.lagsMs.size());
    state.counters["updates/s"] = updatesPerSecond;
    state.SetLabel(what);
    std::printf(
        "pointer lag during full-screen updates (%s): %zu of %zu moves reached the server, "
        "%.1f updates/s; lag median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
        what, lag.lagsMs.size(), lag.injected, updatesPerSecond, median, p99, max);
}

}  // namespace bench
