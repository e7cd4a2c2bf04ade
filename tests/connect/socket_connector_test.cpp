// The connection strategy's remembered mode and direct attempt, against a loopback
// listener, with its registry effects and log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/SocketConnector.h"
#include "log/logger.h"
#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "platform/Registry.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SocksTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

// Uses the connector fixture as it stands; the tests below drive it through the stored
// ConnectionMode value in the registry.
class SocketConnectorTest : public ConnectorFixture {};

// A port on which nothing listens.
std::uint16_t DeadPort() {
    // Binds a test server only to learn a free port, then stops it, so that a connect to that port
    // is refused.
    RfbTestServer probe;
    std::uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

// A direct success is written back as "0:".
TEST_F(SocketConnectorTest, DirectSuccessIsRememberedAndLogged) {
    RfbTestServer server;
    connector->SetServerPort(server.Port());
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(StoredMode(), "0:");

    const std::string text = LogText();
    // There are two spaces between the address and "mode" in the expected log line.
    const std::string direct =
        "Connecting to <127.0.0.1>:<" + std::to_string(server.Port()) + ">  mode direct";
    EXPECT_EQ(Count(text, direct), 1) << text;
    EXPECT_NE(text.find(" qorview INFO [sc]["), std::string::npos) << text;
    EXPECT_NE(text.find("] Connected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Connect: <127.0.0.1>:<"), std::string::npos) << text;
    EXPECT_NE(text.find(" qorview INFO [vs]["), std::string::npos) << text;
}

// The remembered direct mode is the direct attempt, so it is not made again after failing: "mode
// direct" is logged once, and the failure deletes the whole key.
TEST_F(SocketConnectorTest, StoredModeZeroThatFailsIsNotRetried) {
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", "0:"));
    connector->SetServerPort(DeadPort());
    // Ends the fallback by cancelling when it asks for a proxy, so Connect returns null.
    CancelWhenLogged("Last try, require a custom proxy");
    EXPECT_EQ(connector->Connect(), nullptr);
    EXPECT_EQ(connector->StoredMode(), 0);
    EXPECT_FALSE(platform::RegKeyExists(platform::Hive::CurrentUser, kKey));
    const std::string text = LogText();
    EXPECT_EQ(Count(text, "mode direct"), 1) << text;
    EXPECT_EQ(Count(text, "Direct connection failed: error = 10061"), 1) << text;
}

// Values that name no usable mode ("3:", "9:", "garbage") fail without a connection attempt; the
// other three each fail once against the dead port before the direct attempt connects.
TEST_F(SocketConnectorTest, UnusableOrFailingStoredModeFallsBackToDirect) {
    RfbTestServer server;
    connector->SetServerPort(server.Port());
    const std::string dead = std::to_string(DeadPort());
    const std::string stored[] = {
        "3:",
        "9:",
        "garbage",
        "3:127.0.0.1:" + dead + ":",
        "2:127.0.0.1:" + dead + ":3:user::",
        "1:127.0.0.1:" + dead + ":",
    };
    for (const std::string& value : stored) {
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
        std::unique_ptr<ExtVSocket> socket = connector->Connect();
        EXPECT_NE(socket, nullptr) << value;
        // Each value is replaced by "0:" once the direct attempt connects, so each round starts
        // from the value the loop has just written.
        EXPECT_EQ(StoredMode(), "0:") << value;
    }
    const std::string text = LogText();
    // One failure line per mode with an address: 3 logs "PD", 2 logs "PF direct", and 1 logs
    // "tunneler"; six "mode direct" lines, one per value.
    EXPECT_EQ(Count(text, "PD connection failed: -1\n"), 1) << text;
    EXPECT_EQ(Count(text, "PF direct connection failed: error = 10061\n"), 1) << text;
    EXPECT_EQ(Count(text, "tunneler proxy connection failed: sendHTTPRequest."), 1) << text;
    EXPECT_EQ(Count(text, "mode direct"), 6) << text;
}

// Here the key exists before Connect and is gone after it, and StoredMode stays -1 because nothing
// was read.
TEST_F(SocketConnectorTest, NoRememberNeitherReadsNorKeeps) {
    RfbTestServer server;
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", "0:"));
    connector->SetServerPort(server.Port());
    connector->SetNoRemember(true);
    // Without the remembered mode and the direct attempt, only the fallback is left; it
    // finds nothing and asks the user, who cancels.
    CancelWhenLogged("Last try, require a custom proxy");
    EXPECT_EQ(connector->Connect(), nullptr);
    EXPECT_EQ(connector->StoredMode(), -1);
    EXPECT_FALSE(platform::RegKeyExists(platform::Hive::CurrentUser, kKey));
    EXPECT_EQ(Count(LogText(), "mode direct"), 0);
}

// Each item ends with a colon, including the empty slot for the relay password ("op::"), so
// "secret" is never stored; mode 4 is the proxy items followed by the relay items, and modes 1 and
// 5 give empty text.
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

// A missing or empty ProxyCredentials value leaves the command-line login; only a value that
// decodes with the stored passphrase replaces the user and the password.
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
    // Encoded with the same passphrase that was just written to CredentialPassphrase, so
    // LoadStoredCredentials can decode it.
    ASSERT_TRUE(EncodeCredentials("alice", "pw", passphrase, text));
    ASSERT_TRUE(
        platform::RegSetString(platform::Hive::LocalMachine, kKey, "ProxyCredentials", text));
    connector->LoadStoredCredentials();
    EXPECT_EQ(connector->ProxyUser(), "alice");
    EXPECT_EQ(connector->ProxyPassword(), "pw");
}

// The banner of the server, read through the socket the strategy returned.
std::string BannerThrough(ExtVSocket& socket) {
    // "RFB 003.008\n" is exactly 12 bytes; a failed read returns "<nothing>" so the mismatch shows
    // in the expectation.
    char banner[12];
    if (!socket.ReadExact(banner, 12, nullptr)) {
        return "<nothing>";
    }
    return std::string(banner, 12);
}

TEST_F(SocketConnectorTest, StoredProxyModeUsesTheCommandLineCredentials) {
    RfbTestServer server;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kBasic;
    config.user = "alice";
    config.password = "pw";
    HttpProxyTestServer proxy(config);
    const std::string value = "3:127.0.0.1:" + std::to_string(proxy.Port()) + ":";
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
    connector->SetServerPort(server.Port());
    connector->SetProxyUser("alice");
    connector->SetProxyPassword("pw");
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(BannerThrough(*socket), "RFB 003.008\n");
    // A remembered mode that worked is kept as it was.
    EXPECT_EQ(StoredMode(), value);
    EXPECT_EQ(connector->ProxyAuthScheme(), 1);
    // The socket's record outlives the strategy's run: it now reads "direct".
    ASSERT_NE(socket->GetProxySupport(), nullptr);
    EXPECT_EQ(socket->GetProxySupport()->Kind(), ProxySupport::kDirect);
    // One proxy connection: the command-line login passed on the first request, with no 407 round.
    EXPECT_EQ(proxy.ConnectionCount(), 1u);

    const std::string text = LogText();
    EXPECT_EQ(Count(text, "mode PD <127.0.0.1>:<" + std::to_string(proxy.Port()) + ">"), 1) << text;
    EXPECT_EQ(Count(text, "PD connection failed"), 0) << text;
    // "pw" must not appear anywhere in the log, not even in passing.
    EXPECT_EQ(Count(text, "pw"), 0) << text;
}

TEST_F(SocketConnectorTest, StoredProxyModeRunsTheNtlmRound) {
    RfbTestServer server;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kNtlm;
    config.user = "QORDOM\\alice";
    config.password = "SecREt01";
    HttpProxyTestServer proxy(config);
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode",
                                       "3:127.0.0.1:" + std::to_string(proxy.Port()) + ":"));
    connector->SetServerPort(server.Port());
    connector->SetProxyUser("QORDOM\\alice");
    connector->SetProxyPassword("SecREt01");
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(BannerThrough(*socket), "RFB 003.008\n");
    // Two stored NTLM records: the first request is refused with -407 and the second carries the
    // type 3 message, which the proxy checked against the login.
    EXPECT_EQ(connector->ProxyAuthScheme(), 8);
    EXPECT_EQ(socket->NtlmState(), 3);
    std::vector<HttpProxyRecord> records = proxy.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].type3Matched);

    const std::string text = LogText();
    EXPECT_EQ(Count(text, "PD connection failed: -407"), 1) << text;
    EXPECT_EQ(Count(text, "mode PD <127.0.0.1>"), 2) << text;
    // The command-line login drives the NTLM round without the credentials question, so no "PROXY
    // AUTH" line is written.
    EXPECT_EQ(Count(text, "PROXY AUTH"), 0) << text;
}

TEST_F(SocketConnectorTest, RefusedCredentialsEndWithTheUnansweredQuestion) {
    RfbTestServer server;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kBasic;
    config.user = "alice";
    config.password = "right";
    HttpProxyTestServer proxy(config);
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode",
                                       "3:127.0.0.1:" + std::to_string(proxy.Port()) + ":"));
    connector->SetServerPort(server.Port());
    connector->SetProxyUser("alice");
    connector->SetProxyPassword("wrong");
    // The proxy refuses twice; the user cancels the credentials dialog that follows, and
    // the direct attempt connects.
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(StoredMode(), "0:");
    // Two proxy connections, both refused; after the cancels, the user and password are cleared
    // and the direct success replaces the stored mode with "0:".
    EXPECT_EQ(proxy.ConnectionCount(), 2u);
    EXPECT_EQ(connector->ProxyUser(), "");
    EXPECT_EQ(connector->ProxyPassword(), "");

    const std::string text = LogText();
    for (const char* line :
         {"PD connection failed: -407\n", "PROXY AUTH (1) connection failed: -407\n",
          "Pressed 'Cancel' on Proxy Authentication Required (3)\n",
          "Pressed 'Cancel' on Proxy Authentication Required (2)\n",
          "PROXY AUTH (2) connection failed: 0\n", "mode direct"}) {
        EXPECT_EQ(Count(text, line), 1) << line << "\n" << text;
    }
    // Only "wrong" itself is checked for; it must not appear anywhere in the log.
    EXPECT_EQ(Count(text, "wrong"), 0) << text;
}

TEST_F(SocketConnectorTest, StoredRelayModesGoThroughSocksAndTheProxy) {
    RfbTestServer server;
    SocksServerConfig socksConfig;
    socksConfig.requireAuth = true;
    socksConfig.user = "op";
    socksConfig.password = "op";
    socksConfig.targetPort = server.Port();
    SocksTestServer relay(socksConfig);
    HttpProxyConfig proxyConfig;
    proxyConfig.auth = HttpProxyConfig::Auth::kBasic;
    proxyConfig.user = "alice";
    proxyConfig.password = "pw";
    HttpProxyTestServer proxy(proxyConfig);
    // The stored relay items carry kind 3, user "op" and an empty password slot, so the password
    // has to come from SetPortForward below.
    const std::string relayItems = "127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::";
    const std::string stored[] = {
        "2:" + relayItems,
        "4:127.0.0.1:" + std::to_string(proxy.Port()) + ":" + relayItems,
    };
    connector->SetServerPort(server.Port());
    // As the application sets them: the operator's name is the relay's user and password.
    connector->SetPortForward("", 0, 0, "op", "op");
    connector->SetProxyUser("alice");
    connector->SetProxyPassword("pw");
    for (const std::string& value : stored) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
        std::unique_ptr<ExtVSocket> socket = connector->Connect();
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(BannerThrough(*socket), "RFB 003.008\n");
        EXPECT_EQ(StoredMode(), value);
        EXPECT_EQ(socket->GetProxySupport()->Kind(), ProxySupport::kPortForward);
    }
    // One relay connection per mode, but only mode 4 goes through the HTTP proxy; each stored
    // value is kept because it worked.
    EXPECT_EQ(relay.ConnectionCount(), 2u);
    EXPECT_EQ(proxy.ConnectionCount(), 1u);
    EXPECT_EQ(relay.Requests().back().authUser, "op");
    const std::string text = LogText();
    // Mode 2 is logged as "PF"; mode 4 is logged as "PD" with the proxy address followed by the
    // relay address.
    EXPECT_EQ(Count(text, "  mode PF <127.0.0.1>"), 1) << text;
    EXPECT_EQ(Count(text, "  mode PD <127.0.0.1>:<" + std::to_string(proxy.Port()) +
                              "> <127.0.0.1>:<" + std::to_string(relay.Port()) + ">"),
              1)
        << text;
}

// Needs a local squid; Missing() names what is absent, and the assertion fails with that text
// rather than skipping.
TEST_F(SocketConnectorTest, StoredProxyModeThroughSquidWithNtlm) {
    std::string missing = SquidPeer::Missing();
    ASSERT_TRUE(missing.empty()) << missing;
    SquidPeer squid;
    ASSERT_TRUE(squid.Start()) << squid.Diagnostics();
    RfbTestServer server;
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode",
                                       "3:127.0.0.1:" + std::to_string(squid.Port()) + ":"));
    connector->SetServerPort(server.Port());
    connector->SetProxyUser("QORDOM\\alice");
    connector->SetProxyPassword("SecREt01");
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << squid.Diagnostics();
    EXPECT_EQ(BannerThrough(*socket), "RFB 003.008\n");
    EXPECT_EQ(connector->ProxyAuthScheme(), 8);
    EXPECT_EQ(Count(LogText(), "mode direct"), 0);
}

}  // namespace
}  // namespace qvtest
