// The connection strategy's remembered mode and direct attempt, against a loopback
// listener, with its registry effects and log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/SocketConnector.h"
#include "log/logger.h"
#include "net/ExtVSocket.h"
#include "platform/Registry.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

const char* kKey = "Software\\Varlo\\Tessaron";

class SocketConnectorTest : public testing::Test {
protected:
    SocketConnectorTest() {
        log.Init("Share.ini", "Generale", "qorview", env.Dir().Path(), ' ', 0);
        log.SetDirectory(env.Dir().Path());
        log.SetFileName("qorview");
        log.SetFileMode(2);
        log.SetDebugMode(5);
        holder = &log;
        connector = std::make_unique<SocketConnector>(0, 159, 161, 1052, 1047, 162, 1053, 1054);
        connector->SetLogger(&holder);
        connector->SetServerHost("127.0.0.1");
    }

    std::string StoredMode() {
        std::string value;
        if (!platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value)) {
            return "<none>";
        }
        return value;
    }

    std::string LogText() {
        std::ifstream in(env.File("qorview.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
            ++n;
        }
        return n;
    }

    IsolatedTestEnv env;
    logger log;
    logger* holder = nullptr;
    std::unique_ptr<SocketConnector> connector;
};

// A port on which nothing listens.
std::uint16_t DeadPort() {
    RfbTestServer probe;
    std::uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

TEST_F(SocketConnectorTest, DirectSuccessIsRememberedAndLogged) {
    RfbTestServer server;
    connector->SetServerPort(server.Port());
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(StoredMode(), "0:");

    const std::string text = LogText();
    const std::string direct =
        "Connecting to <127.0.0.1>:<" + std::to_string(server.Port()) + ">  mode direct";
    EXPECT_EQ(Count(text, direct), 1) << text;
    EXPECT_NE(text.find(" qorview INFO [sc]["), std::string::npos) << text;
    EXPECT_NE(text.find("] Connected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Connect: <127.0.0.1>:<"), std::string::npos) << text;
    EXPECT_NE(text.find(" qorview INFO [vs]["), std::string::npos) << text;
}

TEST_F(SocketConnectorTest, StoredModeZeroThatFailsIsNotRetried) {
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", "0:"));
    connector->SetServerPort(DeadPort());
    EXPECT_EQ(connector->Connect(), nullptr);
    EXPECT_EQ(connector->StoredMode(), 0);
    EXPECT_FALSE(platform::RegKeyExists(platform::Hive::CurrentUser, kKey));
    const std::string text = LogText();
    EXPECT_EQ(Count(text, "mode direct"), 1) << text;
    EXPECT_EQ(Count(text, "Direct connection failed: error = 10061"), 1) << text;
}

TEST_F(SocketConnectorTest, UnusableStoredModeFallsBackToDirect) {
    RfbTestServer server;
    connector->SetServerPort(server.Port());
    for (const char* stored : {"3:", "3:proxy:3128:", "9:", "garbage", "2:relay:1080:3:user::"}) {
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", stored));
        std::unique_ptr<ExtVSocket> socket = connector->Connect();
        EXPECT_NE(socket, nullptr) << stored;
        EXPECT_EQ(StoredMode(), "0:") << stored;
    }
}

TEST_F(SocketConnectorTest, NoRememberNeitherReadsNorKeeps) {
    RfbTestServer server;
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", "0:"));
    connector->SetServerPort(server.Port());
    connector->SetNoRemember(true);
    // Without the remembered mode and the direct attempt nothing else is there yet.
    EXPECT_EQ(connector->Connect(), nullptr);
    EXPECT_EQ(connector->StoredMode(), -1);
    EXPECT_FALSE(platform::RegKeyExists(platform::Hive::CurrentUser, kKey));
    EXPECT_EQ(Count(LogText(), "mode direct"), 0);
}

TEST_F(SocketConnectorTest, ModeTextsKeepEveryItemTerminated) {
    connector->SetPortForward("relay", 1080, 3, "op", "secret");
    connector->SetProxyHost("proxy");
    connector->SetProxyPort(3128);
    EXPECT_EQ(connector->ModeText(0), "0:");
    EXPECT_EQ(connector->ModeText(2), "2:relay:1080:3:op::");
    EXPECT_EQ(connector->ModeText(3), "3:proxy:3128:");
    EXPECT_EQ(connector->ModeText(4), "4:proxy:3128:relay:1080:3:op::");
    EXPECT_EQ(connector->ModeText(1), "");
    EXPECT_EQ(connector->ModeText(5), "");
}

TEST_F(SocketConnectorTest, StoredProxyCredentialsReplaceOnlyWhenPresent) {
    connector->SetProxyUser("cmd");
    connector->SetProxyPassword("line");
    connector->LoadStoredCredentials();
    EXPECT_EQ(connector->ProxyUser(), "cmd");

    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey, "ProxyCredentials", ""));
    connector->LoadStoredCredentials();
    EXPECT_EQ(connector->ProxyUser(), "cmd");

    const std::string passphrase = "Qv7!pR2#kT";
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey, "CredentialPassphrase",
                                       passphrase));
    std::string text;
    ASSERT_TRUE(EncodeCredentials("alice", "pw", passphrase, text));
    ASSERT_TRUE(
        platform::RegSetString(platform::Hive::LocalMachine, kKey, "ProxyCredentials", text));
    connector->LoadStoredCredentials();
    EXPECT_EQ(connector->ProxyUser(), "alice");
    EXPECT_EQ(connector->ProxyPassword(), "pw");
}

}  // namespace
}  // namespace qvtest
