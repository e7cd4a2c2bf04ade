// The connection strategy's tunnel attempts: a remembered tunnel mode reaching the RFB
// test server through the loopback tunnel server (directly and through the real
// tinyproxy), and the credentials round after a 407 from the tunnel's proxy.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connect/SocketConnector.h"
#include "log/logger.h"
#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "platform/Registry.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

class TunnelConnectorTest : public ConnectorFixture {
protected:
    // Points the connector at the RFB server. The tunnel server polls every 500 ms.
    TunnelConnectorTest() {
        connector->SetServerPort(rfb.Port());
        // As the application sets them.
        connector->SetTunnelThreadFlags(3, true);
        tunnel.SetPollTimeoutMs(500);
    }

    // Reads the 12-byte protocol version the RFB server sends first. A short read returns
    // "<nothing>", so a failed comparison shows it.
    static std::string Banner(ExtVSocket& socket) {
        char banner[12];
        if (!socket.ReadExact(banner, 12, nullptr)) {
            return "<nothing>";
        }
        return std::string(banner, 12);
    }

    // The address part of a stored value, "host:port:", which follows the mode number.
    std::string TunnelItems() { return "127.0.0.1:" + std::to_string(tunnel.Port()) + ":"; }

    RfbTestServer rfb;
    TunnelTestServer tunnel;
};

TEST_F(TunnelConnectorTest, StoredTunnelModeConnectsThroughTheTunnel) {
    const std::string value = "1:" + TunnelItems();
    Remember(value);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    // TunnelActive and ThreadFlags of 3 show that the socket came through the tunnel carrying the
    // flags set in the fixture.
    EXPECT_TRUE(socket->TunnelActive());
    EXPECT_EQ(socket->ThreadFlags(), 3);
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    // A remembered tunnel that worked is left as it was, never rewritten.
    EXPECT_EQ(StoredMode(), value);
    // Exactly one tunnel session was opened, so nothing was retried.
    EXPECT_EQ(tunnel.SessionsOpened(), 1);
    socket->Close();

    const std::string text = LogText();
    EXPECT_EQ(
        Count(text, "Connecting to <127.0.0.1>:<" + std::to_string(rfb.Port()) +
                        ">  mode tunneler <127.0.0.1>:<" + std::to_string(tunnel.Port()) + ">"),
        1)
        << text;
    // There is one tunnel connect line and no direct attempt at all.
    EXPECT_EQ(Count(text, "] Connect: TUNNELER\n"), 1) << text;
    EXPECT_EQ(Count(text, "mode direct"), 0) << text;
    // Closing the socket ended the tunnel session and with it the server's connection.
    EXPECT_TRUE(rfb.WaitForEnded(1, 5000));
}

TEST_F(TunnelConnectorTest, ProxyAskingForCredentialsGetsTheCancelledQuestion) {
    // The tunnel's proxy (here the tunnel server itself) wants credentials; the user
    // cancels the credentials dialog, which ends the round, and the direct attempt follows.
    tunnel.ScriptNextAnswer("open", "", 407);
    Remember("1:" + TunnelItems());
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr);
    EXPECT_FALSE(socket->TunnelActive());
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    // The direct attempt is what worked, so the stored value is rewritten to "0:".
    EXPECT_EQ(StoredMode(), "0:");

    const std::string text = LogText();
    for (const char* line :
         {"tunneler proxy connection failed: sendHTTPRequest.12: HTTP Error code 407\n",
          "Pressed 'Cancel' on Proxy Authentication Required (1)\n",
          "tunneler proxy auth (1) connection failed: ", "mode direct"}) {
        EXPECT_EQ(Count(text, line), 1) << line << "\n" << text;
    }
    // Cancel ends the round after the first authentication attempt. There is no second attempt,
    // and only one dialog was opened.
    EXPECT_EQ(Count(text, "tunneler proxy auth (2)"), 0) << text;
    EXPECT_EQ(presenter->DialogsOpened(), std::vector<std::string>{"Pelmar cannot connect."});
}

TEST_F(TunnelConnectorTest, ProxyAskingForCredentialsGetsThemFromTheDialog) {
    tunnel.ScriptNextAnswer("open", "", 407);
    const std::string value = "1:" + TunnelItems();
    Remember(value);
    // The dialog's answer is queued ahead of Connect. The retry with these credentials is logged
    // as "mode TP", and the password must never appear in the log.
    AnswerCredentials("tunnel-user", "tunnel-secret");
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_TRUE(socket->TunnelActive());
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), value);
    EXPECT_EQ(connector->ProxyUser(), "tunnel-user");
    socket->Close();

    const std::string text = LogText();
    EXPECT_EQ(Count(text, "tunneler proxy connection failed: "), 1) << text;
    EXPECT_EQ(Count(text, "tunneler proxy auth"), 0) << text;
    EXPECT_EQ(Count(text, "  mode TP "), 1) << text;
    EXPECT_EQ(Count(text, "tunnel-secret"), 0) << text;
    EXPECT_EQ(Count(text, "mode direct"), 0) << text;
}

TEST_F(TunnelConnectorTest, StoredTunnelThroughTinyproxyUsesTheProxyCredentials) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    // Mode 5 is followed first by the proxy's address and then by the tunnel's address.
    const std::string value =
        "5:127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":" + TunnelItems();
    Remember(value);
    // These are the credentials the proxy requires; without them it would refuse the tunnel's
    // requests.
    connector->SetProxyUser(TinyproxyPeer::kUser);
    connector->SetProxyPassword(TinyproxyPeer::kPassword);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << tinyproxy.Diagnostics();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), value);
    // The socket's proxy record must be the tunneler kind, with proxy kind 3.
    auto* record = dynamic_cast<TunnelerSupport*>(socket->GetProxySupport());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Kind(), ProxySupport::kTunnelerProxy);
    EXPECT_EQ(record->ProxyKind(), 3);
    socket->Close();

    const std::string text = LogText();
    EXPECT_EQ(Count(text, "  mode TP <127.0.0.1>:<" + std::to_string(tunnel.Port()) +
                              "> <127.0.0.1>:<" + std::to_string(tinyproxy.Port()) + ">"),
              1)
        << text;
    // The proxy password must not appear in the log.
    EXPECT_EQ(Count(text, TinyproxyPeer::kPassword), 0) << text;
    // Every tunnel request went through the proxy.
    EXPECT_NE(tinyproxy.Diagnostics().find("/hc/"), std::string::npos) << tinyproxy.Diagnostics();
}

}  // namespace
}  // namespace qvtest
