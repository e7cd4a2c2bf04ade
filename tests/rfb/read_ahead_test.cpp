// The session's read-ahead: however the server's bytes arrive (a byte at a time, many
// messages in one write, scrambled, through the HTTP tunnel), the session shows the same
// image and logs the same reads; and it reads the socket in large pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ProxySupport.h"
#include "tests/rfb/SessionFixture.h"
#include "tests/support/Ppm.h"
#include "tests/support/RfbScript.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

// How the server's writes reach the socket.
enum class Delivery {
    kAsWritten,  // each message in one write, as the script sends it
    kTrickled,   // one byte per write, with a pause after each
    kOneWrite,   // everything the script sends in one write at its end
};

class DeliveringPeer : public RfbPeer {
public:
    DeliveringPeer(RfbPeer& inner, Delivery delivery) : inner_(inner), delivery_(delivery) {}

    bool Send(const std::string& bytes) override {
        switch (delivery_) {
            case Delivery::kAsWritten:
                return inner_.Send(bytes);
            case Delivery::kTrickled:
                for (char c : bytes) {
                    if (!inner_.Send(std::string(1, c))) {
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                return true;
            case Delivery::kOneWrite: {
                std::lock_guard<std::mutex> lock(mutex_);
                held_ += bytes;
                return true;
            }
        }
        return false;
    }
    bool Flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.empty() || inner_.Send(held_);
    }
    bool Read(std::size_t n, std::string& out, int timeoutMs) override {
        return inner_.Read(n, out, timeoutMs);
    }
    bool Alive() const override { return inner_.Alive(); }
    std::size_t Index() const override { return inner_.Index(); }

private:
    RfbPeer& inner_;
    const Delivery delivery_;
    std::mutex mutex_;
    std::string held_;
};

using ServerScript = std::function<void(RfbServerSession&)>;

RfbServerConfig SmallDesktop() {
    RfbServerConfig config;
    config.width = 96;
    config.height = 48;
    return config;
}

// Desktop-like content in the two encodings a real server mixes most, a title, a bell
// and clipboard text: every kind of read the message loop does (on a SmallDesktop).
void SendSession(RfbServerSession& s) {
    RfbFramebufferModel& m = s.Model();
    m.Fill(0xF0F0F0);
    m.FillRect(0, 0, 96, 10, 0x203A60);
    m.DrawText(2, 1, "File Edit", 0xFFFFFF);
    m.DrawText(4, 20, "fox 0123", 0x101010);
    m.Noise(60, 30, 20, 12, 7);
    s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 0, 0, 96, 48)}, UpdateMode::kSendNow);
    s.SendViewMode(1, "Ledger");
    m.HorizontalGradient(10, 12, 70, 20, 0x000080, 0xFFC040);
    s.SendUpdate({UpdateRect::Encoded(rfbenc::kRRE, 10, 12, 70, 20),
                  UpdateRect::Encoded(rfbenc::kHextile, 5, 30, 40, 17)},
                 UpdateMode::kSendNow);
    s.SendBell();
    s.SendServerCutText("copied text");
}

// The session's reads as logged, in order, and how the session ended.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("  reading ", 0) == 0 || line.rfind("Read a ", 0) == 0 ||
            line == "Connection closed") {
            lines.push_back(line);
        }
    }
    return lines;
}

class ReadAheadTest : public SessionTest {
protected:
    struct Outcome {
        Image expected;  // what the server sent, without the soft cursor
        std::optional<Image> shown;
        std::vector<std::string> reads;
        std::size_t serverBytes = 0;
    };

    // Serves `script` to one session over `connect`'s socket; `session`, when given, is
    // started instead of a plain one.
    Outcome Serve(RfbServerConfig config, Delivery delivery,
                  const std::function<std::unique_ptr<ExtVSocket>(std::uint16_t)>& connect,
                  ClientConnection* session, const std::string& name,
                  const ServerScript& script = SendSession) {
        Outcome outcome;
        std::mutex mutex;
        RfbServerConfig sessionConfig = config;
        config.holdMs = 0;
        config.afterInit = [&, sessionConfig](RfbPeer& peer) {
            DeliveringPeer out(peer, delivery);
            RfbServerSession s(out, sessionConfig);
            script(s);
            out.Flush();
            std::lock_guard<std::mutex> lock(mutex);
            outcome.expected = s.ExpectedImage(false);
        };
        RfbTestServer server(config);
        const std::string dump = env.File(name + ".ppm");
        const std::string logFile = env.File(name + ".log");
        {
            ScopedEnv dumpImage("QORVIEW_DUMP_IMAGE", dump);
            ViewerLogCapture log(logFile);
            std::unique_ptr<ClientConnection> owned(
                session != nullptr ? session
                                   : new ClientConnection(&host, "127.0.0.1", server.Port()));
            owned->AdoptSocket(connect(server.Port()));
            try {
                owned->Start();
            } catch (Exception& e) {
                ADD_FAILURE() << e.Message();
                return outcome;
            }
            owned.release();  // ends through its window
            EXPECT_EQ(RunUntilQuit(), 0);
        }
        EXPECT_TRUE(server.WaitForEnded(1, 10000));
        outcome.serverBytes = server.Sessions()[0].serverBytesSent;
        outcome.shown = ReadPpm(dump);
        outcome.reads = ReadLines(logFile);
        std::lock_guard<std::mutex> lock(mutex);
        return outcome;
    }
};

TEST_F(ReadAheadTest, EveryDeliveryAndTransportGivesTheSameImageAndReads) {
    auto plain = [](std::uint16_t port) { return ConnectTo(port); };
    const Outcome reference =
        Serve(SmallDesktop(), Delivery::kAsWritten, plain, nullptr, "reference");
    ASSERT_TRUE(reference.shown);
    EXPECT_TRUE(CompareImages(reference.expected, *reference.shown).Equal());
    ASSERT_FALSE(reference.reads.empty());
    EXPECT_EQ(reference.reads.back(), "Connection closed");

    TunnelTestServer tunnel;
    TunnelerSupport record;  // outlives the sockets, which keep a pointer to it
    auto tunnelled = [&](std::uint16_t port) {
        record.SetRelay("127.0.0.1", tunnel.Port());
        record.SetServer("127.0.0.1", port);
        record.SetNoEndpoint(0);
        auto socket = std::make_unique<ExtVSocket>();
        EXPECT_TRUE(socket->Create());
        socket->SetProxySupport(&record);
        EXPECT_EQ(socket->Connect("127.0.0.1", port), 0) << socket->GetErrorText();
        return socket;
    };
    struct Case {
        const char* name;
        Delivery delivery;
        bool scrambled;
        bool viaTunnel;
    } cases[] = {
        {"trickled", Delivery::kTrickled, false, false},
        {"one-write", Delivery::kOneWrite, false, false},
        {"scrambled-trickled", Delivery::kTrickled, true, false},
        {"scrambled-one-write", Delivery::kOneWrite, true, false},
        {"tunnelled", Delivery::kOneWrite, false, true},
        {"tunnelled-scrambled", Delivery::kAsWritten, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.options.obfuscate = c.scrambled;
        RfbServerConfig config = SmallDesktop();
        config.obfuscated = c.scrambled;
        const Outcome run =
            Serve(config, c.delivery,
                  c.viaTunnel ? std::function<std::unique_ptr<ExtVSocket>(std::uint16_t)>(tunnelled)
                              : plain,
                  nullptr, c.name);
        ASSERT_TRUE(run.shown);
        const ImageDiff d = CompareImages(reference.expected, *run.shown);
        EXPECT_TRUE(d.Equal()) << d.Describe();
        EXPECT_EQ(run.reads, reference.reads);
    }
}

// Counts the session's socket reads.
class CountingSession : public ClientConnection {
public:
    CountingSession(SessionHost* host, std::uint16_t port, std::atomic<int>& reads)
        : ClientConnection(host, "127.0.0.1", port), reads_(reads) {}
    int SocketRead(char* buffer, int size, int flags) override {
        ++reads_;
        return ClientConnection::SocketRead(buffer, size, flags);
    }

private:
    std::atomic<int>& reads_;
};

TEST_F(ReadAheadTest, SmallFieldsCostNoSocketReadOfTheirOwn) {
    // Hextile of text is a few bytes per tile: read field by field, this stream costs
    // thousands of reads; read ahead, a handful per 64 KB that arrives.
    std::atomic<int> reads{0};
    auto plain = [](std::uint16_t port) { return ConnectTo(port); };
    const Outcome run =
        Serve({}, Delivery::kOneWrite, plain, new CountingSession(&host, 0, reads), "counted",
              [](RfbServerSession& s) {
                  RfbFramebufferModel& m = s.Model();
                  m.Fill(0xF0F0F0);
                  for (int y = 2; y < 480; y += 12) {
                      m.DrawText(3, y, std::string(100, 'x'), 0x101010);
                  }
                  s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 0, 0, 640, 480)},
                               UpdateMode::kSendNow);
              });
    ASSERT_TRUE(run.shown);
    EXPECT_TRUE(CompareImages(run.expected, *run.shown).Equal());
    const std::size_t readExacts = run.reads.size();
    ASSERT_GT(readExacts, 2000u);
    EXPECT_LE(static_cast<std::size_t>(reads.load()), 20u + run.serverBytes / 1024)
        << readExacts << " reads asked for " << run.serverBytes << " bytes";
}

}  // namespace
}  // namespace qvtest
