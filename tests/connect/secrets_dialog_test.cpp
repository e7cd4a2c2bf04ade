// No secret anywhere, for the login a user types: the proxy of the command line asks for
// credentials, the user answers the credentials dialog, and with the strategy's log, the
// transcript and the debugger output all on, nothing the strategy wrote (its files, its
// standard error, the detail pane) holds the password, the Basic credentials or the NTLM
// hashes and responses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connect/ConnectTranscript.h"
#include "net/ExtVSocket.h"
#include "platform/Window.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SecretScan.h"

namespace qvtest {
namespace {

// Standard error into a file for a scope, where the debugger output goes.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    ~StderrToFile() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_ = -1;
};

struct DialogCase {
    const char* name;
    HttpProxyConfig::Auth auth;
    const char* user;
    const char* password;
};

void PrintTo(const DialogCase& c, std::ostream* out) {
    *out << c.name;
}

class SecretsDialogTest : public ConnectorFixture, public testing::WithParamInterface<DialogCase> {
protected:
    ScopedEnv debugOutput{"QORVIEW_DEBUG_OUTPUT", std::string("1")};
};

TEST_P(SecretsDialogTest, TypedLoginIsWrittenNowhere) {
    const DialogCase& c = GetParam();
    // Read again at the next line, so it names the file the fixture's logger writes.
    std::ofstream(env.File("Share.ini"))
        << "[Generale]\nDebugMode=2147483647\n[qorview]\nFileName=qorview\n";
    ASSERT_TRUE(ConnectTranscript::Open(env.Dir().Path(), "test"));
    RfbTestServer rfb;
    HttpProxyConfig proxyConfig;
    proxyConfig.auth = c.auth;
    proxyConfig.user = c.user;
    proxyConfig.password = c.password;
    proxyConfig.hosts["qvrfb-behind-proxy"] = "127.0.0.1";
    HttpProxyTestServer proxy(proxyConfig);
    connector->SetServerHost("qvrfb-behind-proxy");
    connector->SetServerPort(rfb.Port());
    connector->SetProxyHost("127.0.0.1");
    connector->SetProxyPort(proxy.Port());
    connector->SetManualProxy(true);
    Remember("3:127.0.0.1:" + std::to_string(proxy.Port()) + ":");
    AnswerCredentials(c.user, c.password);

    std::unique_ptr<ExtVSocket> socket;
    {
        StderrToFile redirect(env.File("stderr.txt"));
        socket = connector->Connect();
    }
    ConnectTranscript::Close();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_EQ(presenter->DialogsOpened().size(), 1u);
    socket.reset();

    SecretSet secrets;
    if (c.auth == HttpProxyConfig::Auth::kNtlm) {
        secrets.AddNtlmLogin("dialog", c.user, c.password, proxyConfig.challenge);
    } else {
        secrets.AddLogin("dialog", c.user, c.password);
    }
    for (const char* written : {"qorview.log", "qorview-connect.log"}) {
        EXPECT_FALSE(ReadFile(env.File(written)).empty()) << written;
    }
    std::map<std::string, int> found = CountSecretsUnder(secrets, env.Dir().Path());
    found.merge(CountSecrets(secrets, "detail pane",
                             platform::GetWindowText(connector->Splash()->DetailPane())));
    const std::vector<std::string> hits = Added({}, found);
    EXPECT_TRUE(hits.empty()) << testing::PrintToString(hits);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SecretsDialogTest,
                         testing::Values(DialogCase{"Basic", HttpProxyConfig::Auth::kBasic,
                                                    "qv-typed-7f3a", "Pw-7f3a-Typed-b3f1"},
                                         DialogCase{"Ntlm", HttpProxyConfig::Auth::kNtlm,
                                                    "QVDOM\\qv-typed-7f3a", "Pw-7f3a-Typed-94ac"}),
                         [](const testing::TestParamInfo<DialogCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qvtest
