// qorview-demo-server: the loopback test server as a program, so that the viewer can be
// tried by hand or from a script. Each connection runs the handshake, then serves a small
// animated desktop (tools/demo/) in the encodings the client asks for, in answer to its
// update requests, until the client hangs up (or for --hold-ms after ServerInit, when given).
// One line per connection event goes to standard output.
#include <signal.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"
#include "tools/demo/DemoScene.h"
#include "tools/demo/DemoUpdates.h"

namespace {

void Usage() {
    std::cerr << "usage: qorview-demo-server [--port N] [--password TEXT] [--banner TEXT]\n"
                 "                           [--name TEXT] [--hold-ms N] [--port-file PATH]"
                 " [--once]\n"
                 "                           [--width N] [--height N]\n"
                 "Without --hold-ms (or with one below 0) each connection lasts until the client\n"
                 "closes it.\n";
}

using qvtest::RfbFramebufferModel;
using qvtest::RfbServerSession;
using qvtest::UpdateRect;
using Clock = std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::milliseconds(40);  // 25 frames a second

// Where the server's own pointer is in frame n, until the client moves its pointer.
UpdateRect CirclingPointer(long frame, int w, int h) {
    const double a = frame * 0.06;
    const int px = static_cast<int>(w / 2 + std::cos(a) * w / 4);
    const int py = static_cast<int>(h / 2 + std::sin(a) * h / 4);
    return UpdateRect::PointerPos(static_cast<std::uint16_t>(std::clamp(px, 0, w - 1)),
                                  static_cast<std::uint16_t>(std::clamp(py, 0, h - 1)));
}

// Serves one connection until the hold ends or the client goes: one update per request,
// the next frame of the scene at most every kFrameInterval, changed regions only.
void ServeDemo(RfbServerSession& session, long holdMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(holdMs < 0 ? 0 : holdMs);
    auto remaining = [&]() -> int {
        if (holdMs < 0) {
            return 500;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 500)));
    };
    const int w = session.Model().Width(), h = session.Model().Height();
    const demo::DemoScene scene(w, h);
    RfbFramebufferModel shown(w, h), next;
    long frame = 0;
    bool synced = false, shapeSent = false, clientPoints = false;
    auto nextFrameAt = Clock::now();
    while (!session.ClientGone() && (holdMs < 0 || Clock::now() < deadline)) {
        auto request = session.WaitForRequest(remaining());
        if (!request) {
            continue;
        }
        const demo::ClientChoice choice =
            demo::ChooseEncodings(session.ClientEncodings(), session.ClientFormat());
        std::vector<UpdateRect> rects;
        if (!shapeSent && (choice.richCursor || choice.xCursor)) {
            const qvtest::RfbCursorShape arrow = qvtest::RfbCursorShape::Arrow();
            rects.push_back(choice.richCursor ? UpdateRect::RichCursor(arrow)
                                              : UpdateRect::XCursor(arrow));
            shapeSent = true;
        }
        std::optional<demo::Move> move;
        const bool everything = !request->incremental || !synced;
        if (!everything) {
            std::this_thread::sleep_until(nextFrameAt);
            nextFrameAt = std::max(nextFrameAt + kFrameInterval, Clock::now());
            move = demo::Move{scene.WindowAt(frame), scene.WindowAt(frame + 1)};
            ++frame;
        }
        scene.Compose(frame, next);
        std::vector<UpdateRect> changes =
            demo::FrameUpdate(shown, next, choice, scene.Photo(), move, everything);
        rects.insert(rects.end(), changes.begin(), changes.end());
        synced = true;
        if (choice.pointerPos && !clientPoints) {
            clientPoints =
                session.WaitForMessage(qvtest::ClientMessageType::kPointerEvent, 0).has_value();
            if (!clientPoints) {
                rects.push_back(CirclingPointer(frame, w, h));
            }
        }
        qvtest::UpdateSendOptions options;
        options.requestTimeoutMs = 0;  // the request is already here
        session.SendUpdate(rects, options);
    }
}

bool ParseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// Written under a temporary name and renamed, so a script never reads half a number.
bool WritePortFile(const std::string& path, unsigned port) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out) {
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    qvtest::RfbServerConfig config;
    config.desktopName = "qorview demo";
    config.holdMs = -1;
    long port = 0;
    std::string portFile;
    bool once = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "qorview-demo-server: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (arg == "--port") {
            if (!ParseNumber(value(), 0, 65535, port)) {
                std::cerr << "qorview-demo-server: bad port\n";
                return 2;
            }
        } else if (arg == "--password") {
            config.password = value();
            config.securityType = 2;
        } else if (arg == "--banner") {
            std::string banner = value();
            if (banner.empty() || banner.back() != '\n') {
                banner += '\n';
            }
            config.banner = banner;
        } else if (arg == "--name") {
            config.desktopName = value();
        } else if (arg == "--hold-ms") {
            if (!ParseNumber(value(), -1, 24L * 3600 * 1000, n)) {
                std::cerr << "qorview-demo-server: bad --hold-ms\n";
                return 2;
            }
            config.holdMs = static_cast<int>(n);
        } else if (arg == "--width" || arg == "--height") {
            if (!ParseNumber(value(), 1, 4096, n)) {
                std::cerr << "qorview-demo-server: bad " << arg << "\n";
                return 2;
            }
            (arg == "--width" ? config.width : config.height) = static_cast<std::uint16_t>(n);
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--once") {
            once = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::cerr << "qorview-demo-server: unknown option " << arg << "\n";
            Usage();
            return 2;
        }
    }

    std::mutex outputMutex;
    config.onEvent = [&outputMutex](std::size_t connection, const std::string& event) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "[" << connection << "] " << event << std::endl;
    };

    // Taken by sigtimedwait below; blocked before the server's threads exist so that none
    // of them receives them instead.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The demo script keeps each connection for the hold itself; the server then hangs up.
    long holdMs = config.holdMs;
    config.holdMs = 0;
    try {
        qvtest::RfbScriptServer server(
            config,
            [holdMs](RfbServerSession& session) {
                try {
                    ServeDemo(session, holdMs);
                } catch (const std::exception& e) {
                    // One connection's failure never takes the server down.
                    std::cerr << "qorview-demo-server: " << e.what() << "\n";
                }
            },
            {}, static_cast<std::uint16_t>(port));
        {
            std::lock_guard<std::mutex> lock(outputMutex);
            std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
        }
        if (!portFile.empty() && !WritePortFile(portFile, server.Port())) {
            std::cerr << "qorview-demo-server: cannot write " << portFile << "\n";
            return 1;
        }
        for (;;) {
            timespec tick = {0, 200 * 1000 * 1000};
            if (sigtimedwait(&signals, nullptr, &tick) > 0) {
                break;
            }
            if (once && server.Server().WaitForEnded(1, 0)) {
                break;
            }
        }
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "qorview-demo-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
