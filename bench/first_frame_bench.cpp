// Time to the first frame: the real program, started as a user's agent starts it, until
// it has taken in its first complete 1024x768 Raw framebuffer update, through each way
// out of a network (direct, CONNECT with Basic and with NTLM, SOCKS 5, SOCKS 5 through
// the proxy, the HTTP tunnel directly and through the proxy). The remembered connection
// mode picks each way, so no other attempt runs first. Next to it, the floor of the
// same way: a bare connection through the same peers and one round trip of the same
// size. The strategy's fixed waits (the worker's first second, the pause after
// connecting) are counted apart from the work.
//
// The frame counts as taken in when the server sees the request that follows it.
// Where the time goes is read from the program's log (the "Connecting" and "Connected"
// lines, millisecond stamps): start-up, route (the strategy's connect) and session
// (handshake and the frame, through the route). The frame is made before the run, so the
// server's own encoding is not counted. The tunnel's floor uses the program's tunnel
// socket with its reader and writer threads off (each read and write one request): the
// tunnel protocol has no simpler client.
//
// Threads: the benchmark's thread starts the program and reads the clocks; the RFB
// server's connection thread sends the frame and stamps the requests; the floor's server
// answers on a thread of its own, joined before the floor returns.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/LiveSession.h"
#include "connect/BlowfishPasswordEncryptor.h"
#include "net/ExtVSocket.h"
#include "net/ProxyAuth.h"
#include "net/ProxySupport.h"
#include "platform/Registry.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/DantePeer.h"
#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

// Built only where the program itself is.
#ifdef QORVIEW_BIN

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWidth = 1024;
constexpr std::uint16_t kHeight = 768;
// The worker's first second and the pause before Connect returns.
constexpr double kFixedWaitsMs = 1000.0 + 3000.0;
constexpr const char* kKey = "Software\\Varlo\\Tessaron";
constexpr const char* kPassphrase = "Qv7!pR2#kT";
constexpr const char* kNtlmUser = "QORDOM\\alice";
constexpr const char* kNtlmPassword = "SecREt01";
// A FramebufferUpdateRequest's size: what the floor's round trip sends up.
constexpr std::size_t kRequestBytes = 10;

enum Route { kDirect, kBasic, kNtlm, kSocks, kSocksViaProxy, kTunnel, kTunnelViaProxy };

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// ----- The peers, started once for the whole program -----

struct Peers {
    qvtest::TinyproxyPeer tinyproxy;
    qvtest::SquidPeer squid;
    qvtest::DantePeer dante;
    qvtest::TunnelTestServer tunnel;
    std::string error;

    Peers() {
        tunnel.SetPollTimeoutMs(2000);
        struct Need {
            const char* name;
            std::string missing;
            bool (*start)(Peers&);
        };
        const Need needs[] = {
            {"tinyproxy", qvtest::TinyproxyPeer::Missing(),
             [](Peers& p) { return p.tinyproxy.Start(); }},
            {"squid", qvtest::SquidPeer::Missing(), [](Peers& p) { return p.squid.Start(); }},
            {"dante", qvtest::DantePeer::Missing(), [](Peers& p) { return p.dante.Start(); }},
        };
        for (const Need& need : needs) {
            if (!need.missing.empty()) {
                error += std::string(need.name) + ": " + need.missing + "; ";
            } else if (!need.start(*this)) {
                error += std::string(need.name) + " did not start; ";
            }
        }
    }
};

Peers& ThePeers() {
    static Peers peers;
    return peers;
}

std::string Item(const std::string& host, int port) {
    return host + ":" + std::to_string(port) + ":";
}

std::string ModeText(Route route, Peers& p) {
    const std::string proxy = Item("127.0.0.1", p.tinyproxy.Port());
    const std::string relay = Item("127.0.0.1", p.dante.Port()) + "3:" + qvtest::DantePeer::kUser +
                              ":" + qvtest::DantePeer::kPassword + ":";
    const std::string tunnel = Item("127.0.0.1", p.tunnel.Port());
    switch (route) {
        case kDirect:
            return "0:";
        case kBasic:
            return "3:" + proxy;
        case kNtlm:
            return "3:" + Item("127.0.0.1", p.squid.Port());
        case kSocks:
            return "2:" + relay;
        case kSocksViaProxy:
            return "4:" + proxy + relay;
        case kTunnel:
            return "1:" + tunnel;
        case kTunnelViaProxy:
            return "5:" + proxy + tunnel;
    }
    return "";
}

// ----- One run of the program -----

struct Run {
    bool ok = false;
    double totalMs = 0;    // start to the frame taken in
    double startupMs = 0;  // start to the first attempt, less the worker's first second
    double routeMs = 0;    // the strategy's connect
    double sessionMs = 0;  // after the pause: handshake and the frame
    double frameMs = 0;    // the frame alone: the first request to the next
    std::size_t frameBytes = 0;
    std::string why;
};

// A log line's stamp ("dd/mm/yyyy hh:mm:ss,mmm", local time) as the system clock has it.
std::optional<std::chrono::system_clock::time_point> StampOfLine(const std::string& log,
                                                                 const std::string& marker) {
    std::size_t at = log.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::tm tm{};
    int ms = 0;
    char msText[4] = {};
    if (std::sscanf(log.c_str() + start, "%d/%d/%d %d:%d:%d,%3c", &tm.tm_mday, &tm.tm_mon,
                    &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, msText) != 7) {
        return std::nullopt;
    }
    ms = std::atoi(msText + std::strspn(msText, " "));
    tm.tm_mon -= 1;
    tm.tm_year -= 1900;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// A FramebufferUpdate of one Raw rectangle over the whole screen, the pixels a pattern.
std::string RawFrame(std::size_t bytesPerPixel) {
    std::string frame = {0, 0, 0, 1, 0, 0, 0, 0};
    for (std::uint16_t value : {kWidth, kHeight}) {
        frame += static_cast<char>(value >> 8);
        frame += static_cast<char>(value & 0xFF);
    }
    frame.append(4, '\0');  // Raw
    const std::size_t pixels = std::size_t{kWidth} * kHeight * bytesPerPixel;
    frame.reserve(frame.size() + pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        frame += static_cast<char>(i * 7);
    }
    return frame;
}

Run RunProgram(Route route, Peers& peers) {
    Run run;
    qvtest::IsolatedTestEnv env;
    qvtest::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", env.Dir().Path());
    qvtest::ScopedEnv display("DISPLAY", std::nullopt);
    qvtest::ScopedEnv qpa("QT_QPA_PLATFORM", std::nullopt);

    std::atomic<bool> framed{false};
    Clock::time_point frameAsked{};
    Clock::time_point frameTaken{};
    std::size_t frameBytes = 0;
    // Made before the run, so that the server's own encoding is not timed.
    static const std::string frame32 = RawFrame(4);
    qvtest::RfbServerConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.holdMs = 0;
    qvtest::RfbServerConfig sessionConfig = config;
    config.afterInit = [&](qvtest::RfbPeer& peer) {
        qvtest::RfbServerSession session(peer, sessionConfig);
        std::optional<qvtest::ClientMessage> first = session.WaitForRequest(20000);
        if (!first) {
            return;
        }
        frameAsked = first->when;
        const std::size_t bytesPerPixel = session.ClientFormat().bitsPerPixel / 8;
        const std::string& frame = bytesPerPixel == 4 ? frame32 : RawFrame(bytesPerPixel);
        if (!session.SendRaw(frame)) {
            return;
        }
        if (std::optional<qvtest::ClientMessage> next = session.WaitForRequest(20000)) {
            frameTaken = next->when;
            frameBytes = frame.size();
            framed = true;
        }
    };
    qvtest::RfbTestServer server(config);

    platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode",
                           ModeText(route, peers));
    platform::RegSetString(platform::Hive::LocalMachine, kKey, "CredentialPassphrase", kPassphrase);
    std::vector<std::string> args = {QORVIEW_BIN, "-connect", "127.0.0.1", "-port",
                                     std::to_string(server.Port())};
    std::string opt1;
    if (route == kNtlm) {
        EncodeCredentials(kNtlmUser, kNtlmPassword, kPassphrase, opt1);
    } else if (route == kBasic || route == kSocksViaProxy || route == kTunnelViaProxy) {
        EncodeCredentials(qvtest::TinyproxyPeer::kUser, qvtest::TinyproxyPeer::kPassword,
                          kPassphrase, opt1);
    }
    if (!opt1.empty()) {
        args.push_back("-opt1");
        args.push_back(opt1);
    }

    qvtest::DaemonProcess process;
    const auto startedWall = std::chrono::system_clock::now();
    const Clock::time_point started = Clock::now();
    if (!process.Spawn(args, env.File("stderr.txt"))) {
        run.why = "qorview could not be started";
        return run;
    }
    process.WaitExit(60000);
    process.Stop(0);
    server.Stop();
    const std::string log = qvtest::ReadTextFile(env.File("qorview.log"));
    if (!framed) {
        run.why = "no frame; log:\n" + log;
        return run;
    }
    run.ok = true;
    run.totalMs = Ms(frameTaken - started);
    run.frameBytes = frameBytes;
    run.frameMs = Ms(frameTaken - frameAsked);
    auto connecting = StampOfLine(log, "] Connecting to <");
    auto connected = StampOfLine(log, "] Connected\n");
    if (connecting && connected) {
        auto wallMs = [&](std::chrono::system_clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - startedWall).count();
        };
        run.startupMs = wallMs(*connecting) - 1000.0;
        run.routeMs = wallMs(*connected) - wallMs(*connecting);
        run.sessionMs = run.totalMs - wallMs(*connected) - 3000.0;
    }
    return run;
}

// ----- The floor: a bare connection through the same peers and one round trip -----

// Answers each connection's first kRequestBytes with `size` bytes, then waits for the close.
class FloorServer {
public:
    FloorServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~FloorServer() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }

    // Serves one connection on a thread of its own.
    std::thread ServeOne(std::size_t size) {
        return std::thread([this, size] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) {
                return;
            }
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char request[kRequestBytes];
            std::size_t have = 0;
            while (have < sizeof request) {
                ssize_t n = ::recv(fd, request + have, sizeof request - have, 0);
                if (n <= 0) {
                    break;
                }
                have += static_cast<std::size_t>(n);
            }
            const std::string answer(size, '\x5a');
            std::size_t sent = 0;
            while (have == sizeof request && sent < answer.size()) {
                ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            char byte;
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
            ::close(fd);
        });
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A plain blocking client socket, TCP_NODELAY as the program's own.
class Wire {
public:
    explicit Wire(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Wire() { ::close(fd_); }
    bool Ok() const { return ok_; }

    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (ok_ && sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ok_ = n > 0;
            sent += ok_ ? static_cast<std::size_t>(n) : 0;
        }
        return ok_;
    }
    bool Read(std::string& out, std::size_t n) {
        out.assign(n, '\0');
        std::size_t have = 0;
        while (ok_ && have < n) {
            ssize_t got = ::recv(fd_, &out[have], n - have, 0);
            ok_ = got > 0;
            have += ok_ ? static_cast<std::size_t>(got) : 0;
        }
        return ok_;
    }
    // An HTTP answer's head and its body (by Content-Length); the head is returned.
    std::string ReadHttpAnswer() {
        std::string head;
        char c;
        while (ok_ && head.find("\r\n\r\n") == std::string::npos) {
            ok_ = ::recv(fd_, &c, 1, 0) == 1;
            head += ok_ ? std::string(1, c) : std::string();
        }
        std::size_t at = head.find("Content-Length:");
        if (at != std::string::npos) {
            std::string body;
            Read(body, static_cast<std::size_t>(std::atol(head.c_str() + at + 15)));
        }
        return head;
    }
    // The answer of a CONNECT with these extra header lines.
    std::string Connect(std::uint16_t port, const std::string& headers) {
        Send("CONNECT 127.0.0.1:" + std::to_string(port) +
             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers + "\r\n");
        return ReadHttpAnswer();
    }
    // SOCKS 5 with user name and password, to 127.0.0.1:port.
    bool Socks5(std::uint16_t port, const std::string& user, const std::string& password) {
        std::string reply;
        Send(std::string("\x05\x01\x02", 3));
        if (!Read(reply, 2) || reply[1] != 2) {
            return false;
        }
        Send(std::string(1, '\x01') + static_cast<char>(user.size()) + user +
             static_cast<char>(password.size()) + password);
        if (!Read(reply, 2) || reply[1] != 0) {
            return false;
        }
        Send(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + static_cast<char>(port >> 8) +
             static_cast<char>(port & 0xFF));
        return Read(reply, 10) && reply[1] == 0;
    }
    bool RoundTrip(std::size_t size) {
        std::string answer;
        return Send(std::string(kRequestBytes, '\x03')) && Read(answer, size);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

bool Status200(const std::string& head) {
    return head.compare(0, 12, "HTTP/1.1 200") == 0 || head.compare(0, 12, "HTTP/1.0 200") == 0;
}

std::string BasicHeader() {
    return "Proxy-Authorization: Basic " +
           proxyauth::Base64Encode(std::string(qvtest::TinyproxyPeer::kUser) + ":" +
                                   qvtest::TinyproxyPeer::kPassword) +
           "\r\n";
}

// NTLM on one kept-alive connection: negotiate, the challenge, authenticate.
bool NtlmConnect(Wire& wire, std::uint16_t port) {
    const std::vector<std::uint8_t> type1 = proxyauth::NtlmType1Message();
    const std::string keepAlive = "Proxy-Connection: keep-alive\r\n";
    std::string head =
        wire.Connect(port, keepAlive + "Proxy-Authorization: NTLM " +
                               proxyauth::Base64Encode(type1.data(), type1.size()) + "\r\n");
    const std::string marker = "Proxy-Authenticate: NTLM ";
    std::size_t at = head.find(marker);
    if (at == std::string::npos) {
        return false;
    }
    at += marker.size();
    std::vector<std::uint8_t> type2;
    if (!proxyauth::Base64Decode(head.substr(at, head.find("\r\n", at) - at), type2) ||
        type2.size() < 32) {
        return false;
    }
    std::vector<std::uint8_t> type3;
    if (!proxyauth::NtlmType3Message(kNtlmUser, kNtlmPassword, &type2[24], type3)) {
        return false;
    }
    return Status200(wire.Connect(port, keepAlive + "Proxy-Authorization: NTLM " +
                                            proxyauth::Base64Encode(type3.data(), type3.size()) +
                                            "\r\n"));
}

// Through the tunnel with the program's own tunnel socket, its pacing threads off: the
// tunnel's open and one send and the receives that bring the answer back.
bool TunnelFloor(Peers& p, bool viaProxy, std::uint16_t port, std::size_t size) {
    TunnelerSupport record;
    record.SetRelay("127.0.0.1", p.tunnel.Port());
    record.SetServer("127.0.0.1", port);
    if (viaProxy) {
        record.SetProxy("127.0.0.1", p.tinyproxy.Port());
        record.SetProxyKind(3);
        record.SetUser(qvtest::TinyproxyPeer::kUser);
        record.SetPassword(qvtest::TinyproxyPeer::kPassword);
    } else {
        record.SetProxyKind(1);
    }
    record.SetThreadFlags(TunnelerSupport::kReaderThread | TunnelerSupport::kWriterThread, false);
    ExtVSocket socket;
    if (!socket.Create()) {
        return false;
    }
    socket.SetProxySupport(&record);
    if (socket.Connect("127.0.0.1", port) != 0) {
        return false;
    }
    std::string request(kRequestBytes, '\x03');
    std::string answer(size, '\0');
    int count = 0;
    const bool ok = socket.Send(request.data(), static_cast<int>(request.size())) ==
                        static_cast<int>(request.size()) &&
                    socket.ReadExact(&answer[0], static_cast<int>(size), &count);
    socket.Close();
    return ok;
}

// The floor of a route in milliseconds; negative when it failed.
double Floor(Route route, Peers& p, std::size_t size) {
    FloorServer server;
    std::thread serving = server.ServeOne(size);
    const std::uint16_t port = server.Port();
    const Clock::time_point start = Clock::now();
    bool ok = false;
    switch (route) {
        case kDirect: {
            Wire wire(port);
            ok = wire.RoundTrip(size);
            break;
        }
        case kBasic: {
            Wire wire(p.tinyproxy.Port());
            ok = Status200(wire.Connect(port, BasicHeader())) && wire.RoundTrip(size);
            break;
        }
        case kNtlm: {
            Wire wire(p.squid.Port());
            ok = NtlmConnect(wire, port) && wire.RoundTrip(size);
            break;
        }
        case kSocks: {
            Wire wire(p.dante.Port());
            ok = wire.Socks5(port, qvtest::DantePeer::kUser, qvtest::DantePeer::kPassword) &&
                 wire.RoundTrip(size);
            break;
        }
        case kSocksViaProxy: {
            Wire wire(p.tinyproxy.Port());
            ok = Status200(wire.Connect(p.dante.Port(), BasicHeader())) &&
                 wire.Socks5(port, qvtest::DantePeer::kUser, qvtest::DantePeer::kPassword) &&
                 wire.RoundTrip(size);
            break;
        }
        case kTunnel:
        case kTunnelViaProxy:
            ok = TunnelFloor(p, route == kTunnelViaProxy, port, size);
            break;
    }
    const double ms = Ms(Clock::now() - start);
    serving.join();
    return ok ? ms : -1.0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return bench::Percentile(values, 0.5);
}

const char* RouteName(Route route) {
    static const char* kNames[] = {"direct",          "CONNECT Basic",     "CONNECT NTLM",
                                   "SOCKS 5",         "SOCKS 5 via proxy", "tunnel direct",
                                   "tunnel via proxy"};
    return kNames[route];
}

void BM_TimeToFirstFrame(benchmark::State& state) {
    const Route route = static_cast<Route>(state.range(0));
    Peers& peers = ThePeers();
    if (!peers.error.empty()) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    // One run first, untimed, so that the program and its libraries are in memory.
    static const bool warmed = RunProgram(kDirect, peers).ok;
    (void)warmed;
    std::vector<double> total, work, startup, routeMs, session, frame, floor;
    for (auto _ : state) {
        Run run = RunProgram(route, peers);
        if (!run.ok) {
            state.SkipWithError(run.why.c_str());
            return;
        }
        const double floorMs = Floor(route, peers, run.frameBytes);
        if (floorMs < 0) {
            state.SkipWithError("the floor's route failed");
            return;
        }
        total.push_back(run.totalMs);
        work.push_back(run.totalMs - kFixedWaitsMs);
        startup.push_back(run.startupMs);
        routeMs.push_back(run.routeMs);
        session.push_back(run.sessionMs);
        frame.push_back(run.frameMs);
        floor.push_back(floorMs);
        state.SetIterationTime(run.totalMs / 1000.0);
    }
    const double w = Median(work);
    const double f = Median(floor);
    const double connectWork = Median(routeMs) + Median(session);
    state.counters["total_ms"] = Median(total);
    state.counters["fixed_ms"] = kFixedWaitsMs;
    state.counters["work_ms"] = w;
    state.counters["startup_ms"] = Median(startup);
    state.counters["route_ms"] = Median(routeMs);
    state.counters["session_ms"] = Median(session);
    state.counters["frame_ms"] = Median(frame);
    state.counters["floor_ms"] = f;
    state.counters["work_x_floor"] = w / f;
    state.counters["route+session_x_floor"] = connectWork / f;
    std::printf(
        "first frame %-18s total %8.1f  fixed %6.0f  work %7.1f (start-up %5.1f, route %6.1f, "
        "session %6.1f, of it frame %6.1f)  floor %6.1f  work/floor %5.2f  (route+session)/floor "
        "%5.2f\n",
        RouteName(route), Median(total), kFixedWaitsMs, w, Median(startup), Median(routeMs),
        Median(session), Median(frame), f, w / f, connectWork / f);
    std::fflush(stdout);
}
BENCHMARK(BM_TimeToFirstFrame)
    ->ArgName("route")
    ->DenseRange(kDirect, kTunnelViaProxy)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // QORVIEW_BIN
