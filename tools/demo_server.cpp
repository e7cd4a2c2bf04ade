// qorview-demo-server: the loopback test server as a program, so that the viewer can be
// tried by hand or from a script. Each connection runs the handshake, then serves a demo
// screen (coloured panels, a gradient, text-like lines, a moving cursor and a scrolling band)
// in answer to the client's update requests for --hold-ms after ServerInit, and closes it.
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
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"

namespace {

void Usage() {
    std::cerr << "usage: qorview-demo-server [--port N] [--password TEXT] [--banner TEXT]\n"
                 "                           [--name TEXT] [--hold-ms N] [--port-file PATH]"
                 " [--once]\n"
                 "                           [--width N] [--height N]\n"
                 "--hold-ms below 0 keeps each connection until the client closes.\n";
}

using qvtest::RfbFramebufferModel;
using qvtest::RfbServerSession;
using qvtest::UpdateRect;
using Clock = std::chrono::steady_clock;

// The band that scrolls left by CopyRect, and the counter that changes every frame.
struct DemoLayout {
    int bandY = 0, bandH = 0;
    int counterX = 0, counterY = 0, counterW = 0, counterH = 0;
};

DemoLayout DrawDemoScreen(RfbFramebufferModel& m) {
    int w = m.Width(), h = m.Height();
    DemoLayout layout;
    m.Fill(0x1E2A38);
    // Title bar with a "window title".
    m.FillRect(0, 0, w, h / 12 + 1, 0x2F6FB0);
    m.DrawText(8, 4, "QORVIEW DEMO SCREEN", 0xFFFFFF, std::max(1, h / 160));
    // Four coloured panels.
    int panelW = w / 5, panelH = h / 4, top = h / 8;
    const std::uint32_t colours[] = {0xD94B3D, 0x3DAA5A, 0xE8B33A, 0x7B4FC9};
    for (int i = 0; i < 4; ++i) {
        int x = w / 25 + i * (panelW + w / 25);
        m.FillRect(x, top, panelW, panelH, colours[i]);
        m.FillRect(x + 4, top + 4, panelW - 8, panelH / 6, 0xFFFFFF);
        m.DrawText(x + 6, top + 6, "PANEL " + std::to_string(i + 1), 0x202020);
        for (int line = 0; line < 4; ++line) {
            m.DrawText(x + 6, top + panelH / 3 + line * 10, "LOREM IPSUM DOLOR", 0xFFFFFF);
        }
    }
    // A gradient strip and the scrolling band under it.
    int gy = top + panelH + h / 20;
    m.HorizontalGradient(0, gy, w, h / 12, 0x000000, 0xFFFFFF);
    m.HorizontalGradient(0, gy + h / 12, w, h / 24, 0xFF0000, 0x0000FF);
    layout.bandY = gy + h / 12 + h / 24 + h / 40;
    layout.bandH = h / 10;
    m.Noise(0, layout.bandY, w, layout.bandH, 0x305070);
    // Text-like paragraphs.
    int ty = layout.bandY + layout.bandH + h / 40;
    for (int line = 0; ty + line * 12 + 8 < h - 24; ++line) {
        m.DrawText(16, ty + line * 12, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789",
                   line % 2 ? 0xC8D0D8 : 0x9FB4C8);
    }
    layout.counterW = 6 * 8;
    layout.counterH = 8;
    layout.counterX = w - layout.counterW - 8;
    layout.counterY = h - 16;
    return layout;
}

// Serves one connection until the hold ends or the client goes.
void ServeDemo(RfbServerSession& session, long holdMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(holdMs < 0 ? 0 : holdMs);
    auto remaining = [&]() -> int {
        if (holdMs < 0) {
            return 500;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 500)));
    };
    RfbFramebufferModel& m = session.Model();
    DemoLayout layout = DrawDemoScreen(m);
    int w = m.Width(), h = m.Height();
    bool shapeSent = false;
    for (long frame = 0; !session.ClientGone() && (holdMs < 0 || Clock::now() < deadline);) {
        // One update per request, as a real server paces itself.
        auto request = session.WaitForRequest(remaining());
        if (!request) {
            continue;
        }
        std::vector<UpdateRect> rects;
        if (!shapeSent) {
            rects.push_back(UpdateRect::RichCursor(qvtest::RfbCursorShape::Arrow()));
            shapeSent = true;
        }
        if (!request->incremental) {
            rects.push_back(UpdateRect::Raw(0, 0, static_cast<std::uint16_t>(w),
                                            static_cast<std::uint16_t>(h)));
        } else {
            // Something changes each frame, about ten times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++frame;
            int step = std::max(1, w / 100);
            if (layout.bandH > 0 && w > step) {
                // The session applies the copy to the model when it sends it; the strip that
                // comes in on the right is drawn into the model after the copy (RawPixels).
                RfbFramebufferModel strip(step, layout.bandH);
                strip.Noise(0, 0, step, layout.bandH, static_cast<std::uint32_t>(frame * 977));
                rects.push_back(UpdateRect::CopyRect(
                    0, static_cast<std::uint16_t>(layout.bandY),
                    static_cast<std::uint16_t>(w - step), static_cast<std::uint16_t>(layout.bandH),
                    static_cast<std::uint16_t>(step), static_cast<std::uint16_t>(layout.bandY)));
                rects.push_back(UpdateRect::RawPixels(
                    static_cast<std::uint16_t>(w - step), static_cast<std::uint16_t>(layout.bandY),
                    static_cast<std::uint16_t>(step), static_cast<std::uint16_t>(layout.bandH),
                    strip.Pixels().pixels));
            }
            m.FillRect(layout.counterX, layout.counterY, layout.counterW, layout.counterH,
                       0x1E2A38);
            m.DrawText(layout.counterX, layout.counterY, std::to_string(frame % 100000), 0xFFFFFF);
            rects.push_back(
                UpdateRect::Raw(static_cast<std::uint16_t>(std::max(0, layout.counterX)),
                                static_cast<std::uint16_t>(std::max(0, layout.counterY)),
                                static_cast<std::uint16_t>(layout.counterW),
                                static_cast<std::uint16_t>(layout.counterH)));
            // The server's pointer circles the middle of the screen.
            double a = frame * 0.15;
            int px = static_cast<int>(w / 2 + std::cos(a) * w / 4);
            int py = static_cast<int>(h / 2 + std::sin(a) * h / 4);
            rects.push_back(UpdateRect::PointerPos(static_cast<std::uint16_t>(std::max(0, px)),
                                                   static_cast<std::uint16_t>(std::max(0, py))));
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
    config.holdMs = 3000;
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
            config, [holdMs](RfbServerSession& session) { ServeDemo(session, holdMs); }, {},
            static_cast<std::uint16_t>(port));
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
