// A live viewer session for the input benchmarks: the session and its windows against
// the scripted test server over loopback, whichever presenter the platform has, and the
// two measurements made on it: one event's way from the presenter to the server, and
// pointer motion streamed while the server sends full-screen updates without pause.
//
// Threads: a LiveSession is made, used and destroyed on one thread, which is the
// session's GUI thread (its windows' thread). A motion injector runs on a thread of its
// own, as a desktop's input does.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Window.h"
#include "tests/support/RfbScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/ViewerHost.h"

class ClientConnection;

namespace bench {

using Clock = std::chrono::steady_clock;

// Runs what the calling (GUI) thread has queued.
void Drain();

struct LiveSessionSetup {
    int width = 640;
    int height = 480;
    qvtest::RfbScript script;  // runs on the server's connection thread after ServerInit
};

class LiveSession {
public:
    explicit LiveSession(LiveSessionSetup setup = {});
    ~LiveSession();

    bool Ready() const { return drawing_ != platform::kNoWindow; }
    platform::Window Drawing() const { return drawing_; }
    qvtest::RfbServerSession& Remote() { return *remote_; }

    // Posts one event as a presenter does (post(drawing window)) and runs the GUI thread
    // until the server has a message of type; the time it took in microseconds,
    // negative when it never came.
    double Measure(qvtest::ClientMessageType type,
                   const std::function<void(platform::Window)>& post);
    // Handles the GUI thread's messages, waiting for them as the program's loop does,
    // until done is set; whoever sets it posts a message to Drawing() to wake the loop.
    void RunUntil(const std::atomic<bool>& done);

private:
    qvtest::IsolatedTestEnv env_;
    qvtest::ScopedEnv runtime_;
    qvtest::ViewerHost host_;
    std::unique_ptr<qvtest::RfbScriptServer> server_;
    std::shared_ptr<qvtest::RfbServerSession> remote_;
    ClientConnection* session_ = nullptr;
    platform::Window drawing_ = platform::kNoWindow;
};

// The value at fraction p (0..1) of sorted values (nearest rank); 0 when empty.
double Percentile(const std::vector<double>& sorted, double p);

// Median and 99th percentile of latencies (microseconds) as counters and a printed line.
void ReportLatencies(benchmark::State& state, std::vector<double> latencies, const char* what);

// ----- Pointer motion during continuous full-screen updates -----

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The server's side: after the client's first request, Raw updates of the whole
// framebuffer, every pixel changed each time, each sent as soon as the client asks for
// the next, until the flag is set or the client goes. The frames are encoded once, in
// the client's format, so that the server spends its time sending rather than encoding.
qvtest::RfbScript FullScreenUpdates(std::shared_ptr<std::atomic<bool>> stop);

struct MotionLag {
    std::vector<double> lagsMs;  // one per PointerEvent received, sorted
    std::size_t injected = 0;
    std::size_t updates = 0;  // full-screen updates sent meanwhile
    double seconds = 0;       // how long the injection ran
};

// Once updates are flowing (the first full-screen paint also makes the session's
// surfaces, a one-off), moves the pointer to a new position every millisecond for
// durationMs through inject (called on an injector thread with the drawing window and
// client coordinates) while the GUI thread runs; for each PointerEvent the server
// receives, how long ago its position was injected. Waits (bounded) for the last
// position to arrive.
MotionLag MeasureMotionLag(LiveSession& live, int durationMs,
                           const std::function<void(platform::Window, int, int)>& inject);

// Median, 99th percentile and maximum lag (ms) as counters and a printed line.
void ReportMotionLag(benchmark::State& state, const MotionLag& lag, const char* what);

}  // namespace bench
