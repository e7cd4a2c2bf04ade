// qorview-soak-sessions: many sessions one after another in one process, each against the
// soak server (qorview-soak-server, a process of its own so that its records stay out of
// the figures): connect, take updates until the server's clipboard text has arrived, copy
// a text of our own to the server, run a little longer, close from the frame's close box.
// After each session the process's resident memory, threads and open files are written
// as one line; a summary follows the last.
//
// Threads: main() is the sessions' GUI thread; each session adds its reader while it runs.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ExtVSocket.h"
#include "platform/HeadlessPresenter.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "tests/support/TempDir.h"
#include "tests/support/ViewerHost.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    long rssKb = 0;
    long threads = 0;
    long fds = 0;
};

long StatusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

Sample Take() {
    Sample s;
    s.rssKb = StatusField("VmRSS");
    s.threads = StatusField("Threads");
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir)) {
            s.fds += e->d_name[0] != '.';
        }
        closedir(dir);
        --s.fds;  // the directory's own
    }
    return s;
}

// Runs what the GUI thread has queued; true when anything ran.
bool Drain() {
    bool any = false;
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) {
        if (msg.message != platform::WM_QUIT) {
            any = true;
            platform::TranslateMessage(msg);
            platform::DispatchMessage(msg);
        }
    }
    return any;
}

// Runs the GUI thread until done() holds or timeoutMs passed.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        if (!Drain()) {
            platform::Sleep(2);
        }
    }
    return true;
}

// One session from connect to close; an empty string when it went as it should.
std::string RunSession(qvtest::ViewerHost& host, platform::HeadlessPresenter& presenter, int port,
                       int index, int extraMs) {
    auto session = std::make_unique<ClientConnection>(&host, "127.0.0.1", port);
    auto socket = std::make_unique<ExtVSocket>();
    if (!socket->Create() || socket->Connect("127.0.0.1", port) != 0) {
        return "cannot connect";
    }
    session->AdoptSocket(std::move(socket));
    host.lastView = nullptr;
    try {
        session->Start();
    } catch (const std::exception& e) {
        return std::string("start failed: ") + e.what();
    }
    ClientConnection* live = session.release();  // the close sequence deletes it
    std::string why;
    if (!PumpUntil([&] { return live->IsConnected(); }, 10000) || host.lastView == nullptr) {
        why = "never connected";
    } else if (!PumpUntil(
                   [&] { return presenter.GetClipboardText().rfind("soak clipboard ", 0) == 0; },
                   20000)) {
        why = "the server's clipboard text never came";
    } else {
        // The session takes the notice of its own change first; a copy that overtakes it
        // is sent twice (both notices then find the desktop's text there).
        PumpUntil([] { return false; }, 100);
        presenter.DesktopSetsClipboard("viewer clipboard " + std::to_string(index) + "\n");
        PumpUntil([] { return false; }, extraMs);
    }
    if (host.lastView != nullptr) {
        host.quitWhenEmpty = true;
        platform::PostMessage(host.lastView->Frame(), platform::WM_CLOSE, 0, 0);
        platform::RunMessageLoop();
        host.quitWhenEmpty = false;
    }
    Drain();
    // The next session's text must be its own.
    presenter.DesktopSetsClipboard("");
    Drain();
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qorview-soak-sessions PORT [SESSIONS [EXTRA_MS]]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 200;
    const int extraMs = argc > 3 ? std::atoi(argv[3]) : 1000;

    qvtest::IsolatedTestEnv env;
    qvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", env.Dir().Path());
    auto presenter = std::make_shared<platform::HeadlessPresenter>();
    // Shown windows, as on a desktop, so that every update is painted and handed over.
    presenter->KeepPixels(true);
    presenter->SetWorkArea(platform::Rect{0, 0, 1920, 1080});
    platform::SetPresenter(presenter);
    RegisterAgentMessages();
    qvtest::ViewerHost host;

    std::printf("session rss_kb threads fds\n");
    std::printf("%d %ld %ld %ld\n", 0, Take().rssKb, Take().threads, Take().fds);
    std::vector<Sample> samples;
    int failures = 0;
    for (int i = 1; i <= sessions; ++i) {
        const std::string why = RunSession(host, *presenter, port, i, extraMs);
        const Sample s = Take();
        samples.push_back(s);
        std::printf("%d %ld %ld %ld%s%s\n", i, s.rssKb, s.threads, s.fds, why.empty() ? "" : " ",
                    why.c_str());
        std::fflush(stdout);
        failures += !why.empty();
    }
    if (samples.empty()) {
        return 1;
    }
    // Figures after the first ten, when every lazily made thing exists.
    const std::size_t settle = std::min<std::size_t>(10, samples.size() - 1);
    auto range = [&](long Sample::*field, long& lo, long& hi) {
        lo = hi = samples[settle].*field;
        for (std::size_t i = settle; i < samples.size(); ++i) {
            lo = std::min(lo, samples[i].*field);
            hi = std::max(hi, samples[i].*field);
        }
    };
    long rssLo, rssHi, thrLo, thrHi, fdLo, fdHi;
    range(&Sample::rssKb, rssLo, rssHi);
    range(&Sample::threads, thrLo, thrHi);
    range(&Sample::fds, fdLo, fdHi);
    std::printf(
        "summary: sessions=%zu failures=%d rss_kb first=%ld after%zu=%ld last=%ld min=%ld "
        "max=%ld threads %ld..%ld fds %ld..%ld\n",
        samples.size(), failures, samples.front().rssKb, settle + 1, samples[settle].rssKb,
        samples.back().rssKb, rssLo, rssHi, thrLo, thrHi, fdLo, fdHi);
    return failures == 0 ? 0 : 1;
}
