// qorview-demo-server: the loopback test server as a program, so that the viewer can be
// tried by hand or from a script. Each connection runs the handshake, then serves a small
// animated desktop (tools/demo/) in the encodings the client asks for, in answer to its
// update requests, until the client hangs up (or for --hold-ms after ServerInit, when given).
// One line per connection event goes to standard output.
#include <signal.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"
#include "tools/demo/DemoServe.h"

namespace {

void Usage() {
    std::cerr << "usage: qorview-demo-server [--port N] [--password TEXT] [--banner TEXT]\n"
                 "                           [--name TEXT] [--hold-ms N] [--port-file PATH]"
                 " [--once]\n"
                 "                           [--width N] [--height N]\n"
                 "Without --hold-ms (or with one below 0) each connection lasts until the client\n"
                 "closes it.\n";
}

using qvtest::RfbServerSession;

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

// The command line's options.
struct Arguments {
    qvtest::RfbServerConfig config;
    long port = 0;
    std::string portFile;
    bool once = false;
};

// Reads the command line into args; -1 to go on, otherwise the code to exit with.
int ParseArguments(int argc, char** argv, Arguments& args) {
    qvtest::RfbServerConfig& config = args.config;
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
            if (!ParseNumber(value(), 0, 65535, args.port)) {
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
            args.portFile = value();
        } else if (arg == "--once") {
            args.once = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::cerr << "qorview-demo-server: unknown option " << arg << "\n";
            Usage();
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    args.config.desktopName = "qorview demo";
    args.config.holdMs = -1;
    if (const int code = ParseArguments(argc, argv, args); code >= 0) {
        return code;
    }
    qvtest::RfbServerConfig& config = args.config;
    const long port = args.port;
    const std::string& portFile = args.portFile;
    const bool once = args.once;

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
                    demo::ServeDemo(session, holdMs);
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
