// qorview-soak-server: the server side of the long runs (bench/soak.sh). Every connection
// gets continuous updates in every encoding (bench/soak/SoakUpdates.h), each in answer to
// the viewer's request and at most one per --interval-ms, and the server's clipboard text
// every --cut-every frames, until the viewer hangs up. What the viewer sent back is
// counted: a status line per connection every --status-ms and one when it ends, on
// standard output.
#include <signal.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "bench/soak/SoakUpdates.h"
#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvtest::ClientMessageType;
using qvtest::RfbServerSession;

// Defaults that apply until Parse overwrites them from the command line.
struct Settings {
    qvtest::RfbServerConfig config;
    std::string portFile;
    int intervalMs = 100;
    long cutEvery = 20;
    long statusMs = 60000;
    soak::SoakRhythm rhythm;
};

// Accepts only a whole decimal string within [min, max]: "", "12x" and, with min 0, "-1" all fail.
// On failure out is left unchanged.
bool Number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// Flags are read in pairs, so a flag with no value ends the loop and the parity check at the end
// fails. Every value except --port-file's must parse as a number before the flag name is looked
// at.
bool Parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        long n = 0;
        if (arg == "--port-file") {
            s.portFile = value;
            continue;
        }
        if (!Number(value, 0, 1L << 30, n)) {
            return false;
        }
        if (arg == "--width" || arg == "--height") {
            // Width and height are limited further to 64..4000, which fits the 16-bit config
            // fields.
            if (n < 64 || n > 4000) {
                return false;
            }
            (arg == "--width" ? s.config.width : s.config.height) = static_cast<std::uint16_t>(n);
        } else if (arg == "--interval-ms") {
            s.intervalMs = static_cast<int>(n);
        } else if (arg == "--cut-every") {
            s.cutEvery = n;
        } else if (arg == "--status-ms") {
            s.statusMs = n;
        } else if (arg == "--full-every") {
            s.rhythm.fullScreenEvery = n;
        } else if (arg == "--resize-every") {
            s.rhythm.resizeEvery = n;
        } else {
            return false;
        }
    }
    // An odd argc means every flag had its value: "--width 800" gives argc 3.
    return argc % 2 == 1;
}

std::mutex outputMutex;

// The lock keeps lines from concurrent connections whole, and endl flushes each one for a script
// reading the pipe.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << line << std::endl;
}

// frames counts only updates that SendUpdate accepted, and it doubles as the frame number passed
// to SoakFrame. cutsSent numbers the SoakCutText texts.
struct Counts {
    long frames = 0;
    long rects = 0;
    long cutsSent = 0;
};

std::string Status(const RfbServerSession& session, std::size_t index, const Counts& c,
                   Clock::time_point start, const char* what) {
    // Only the first 40 characters of the last recorded cut text are quoted.
    const auto cuts = session.Messages(ClientMessageType::kClientCutText);
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::string line = "[" + std::to_string(index) + "] " + what + " t=" + std::to_string(seconds) +
                       "s frames=" + std::to_string(c.frames) +
                       " rects=" + std::to_string(c.rects) +
                       " cuts_sent=" + std::to_string(c.cutsSent) +
                       " cuts_received=" + std::to_string(cuts.size());
    if (!cuts.empty()) {
        line += " last_cut=\"" + cuts.back().cutText.substr(0, 40) + "\"";
    }
    return line;
}

void Serve(RfbServerSession& session, std::size_t index, const Settings& s) {
    const Clock::time_point start = Clock::now();
    Clock::time_point nextStatus = start + std::chrono::milliseconds(s.statusMs);
    Clock::time_point nextFrame = start;
    const int baseW = s.config.width, baseH = s.config.height;
    Counts c;
    qvtest::UpdateSendOptions options;
    options.requestTimeoutMs = 500;  // so that a quiet viewer's hang-up is seen
    while (!session.ClientGone()) {
        std::this_thread::sleep_until(nextFrame);
        // The next frame moves one interval on but never behind now, so a slow send causes no
        // catch-up burst. With a 100 ms interval, a 350 ms send leaves one frame due at once, and
        // the next one 100 ms after that.
        nextFrame = std::max(nextFrame + std::chrono::milliseconds(s.intervalMs), Clock::now());
        if (Clock::now() >= nextStatus) {
            Say(Status(session, index, c, start, "running"));
            // Stepping from start by a fixed amount keeps the status lines on a steady schedule.
            nextStatus += std::chrono::milliseconds(s.statusMs);
        }
        // With no request pending, the loop waits up to 500 ms for one and then re-checks
        // ClientGone.
        if (session.OutstandingRequests() == 0 && !session.WaitForRequest(500)) {
            continue;
        }
        const std::vector<qvtest::UpdateRect> rects =
            soak::SoakFrame(session.Model(), c.frames, s.rhythm, baseW, baseH);
        // A refused frame is not counted, so the next pass draws the same frame number again.
        if (!session.SendUpdate(rects, options)) {
            continue;
        }
        ++c.frames;
        c.rects += static_cast<long>(rects.size());
        // 5 % cutEvery places the first cut early, then one every cutEvery frames: with 20, after
        // frames 5, 25 and 45; with 3, after frames 2, 5 and 8. A failed send leaves cutsSent as
        // it is, so the same text number is tried next time.
        if (s.cutEvery > 0 && c.frames % s.cutEvery == 5 % s.cutEvery &&
            session.SendServerCutText(soak::SoakCutText(c.cutsSent))) {
            ++c.cutsSent;
        }
    }
    Say(Status(session, index, c, start, "ended"));
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    s.config.desktopName = "qorview soak";
    if (!Parse(argc, argv, s)) {
        std::cerr << "usage: qorview-soak-server [--port-file PATH] [--width N] [--height N]\n"
                     "       [--interval-ms N] [--cut-every FRAMES] [--status-ms N]\n"
                     "       [--full-every FRAMES] [--resize-every FRAMES]\n";
        return 2;
    }
    // Taken by sigtimedwait below; blocked before any server thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads created afterwards inherit this mask, so SIGINT and SIGTERM stay pending for
    // sigtimedwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::atomic<std::size_t> connections{0};
    qvtest::RfbSessionOptions sessionOptions;
    sessionOptions.maxCutTextRecorded = 256;  // enough to tell which text came
    qvtest::RfbScriptServer server(
        s.config,
        [&](RfbServerSession& session) {
            // The atomic increment gives each session a distinct index from 0, even when sessions
            // start at the same time.
            const std::size_t index = connections++;
            // An exception from Serve becomes a "failed" line for that connection instead of
            // leaving the callback.
            try {
                Serve(session, index, s);
            } catch (const std::exception& e) {
                Say("[" + std::to_string(index) + "] failed: " + e.what());
            }
        },
        sessionOptions);
    Say("listening on 127.0.0.1:" + std::to_string(server.Port()));
    if (!s.portFile.empty()) {
        // Renamed into place, so that a script never reads half a number.
        const std::string temp = s.portFile + ".tmp";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // rename.
        std::ofstream(temp) << server.Port() << "\n";
        if (std::rename(temp.c_str(), s.portFile.c_str()) != 0) {
            std::cerr << "qorview-soak-server: cannot write " << s.portFile << "\n";
            return 1;
        }
    }
    int signal = 0;
    while (signal <= 0) {
        timespec tick = {1, 0};
        // sigtimedwait returns -1 on a timeout or an interruption, so the loop waits a second at a
        // time until SIGINT or SIGTERM is taken.
        signal = sigtimedwait(&signals, nullptr, &tick);
    }
    server.Stop();
    return 0;
}
