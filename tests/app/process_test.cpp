// The program as a user's agent starts it: a full command line against our loopback
// server, with its exit code, log file, registry and agent notifications.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/AgentEndpoint.h"
#include "platform/Registry.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

const char* kKey = "Software\\Varlo\\Tessaron";
const char* kPassphrase = "Qv7!pR2#kT";

struct RunResult {
    int exitCode = -1;
    std::string stderrText;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs qorview with the arguments in the current directory (the test's own), stdin
// empty, and waits at most a minute.
RunResult RunViewer(const std::vector<std::string>& args, const std::string& dir) {
    const std::string errPath = dir + "/stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QORVIEW_BIN));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(QORVIEW_BIN, argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "qorview did not exit";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.stderrText = ReadFile(errPath);
    return result;
}

class ProcessTest : public testing::Test {
protected:
    void ProvisionPassword(const std::string& password) {
        ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey,
                                           "CredentialPassphrase", kPassphrase));
        BlowfishPasswordEncryptor encryptor(kPassphrase);
        ASSERT_TRUE(encryptor.Encrypt(password.c_str()));
        ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey, "Password",
                                           encryptor.CipherText()));
    }

    IsolatedTestEnv env;
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", env.Dir().Path()};
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
};

TEST_F(ProcessTest, CompletesHandshakeRemembersModeAndExitsWithServer) {
    ProvisionPassword("s3cret");
    platform::AgentEndpoint agent("Tessaron Internet Agent Dialog");
    RfbServerConfig config;
    config.securityType = 2;
    config.password = "s3cret";
    config.holdMs = 300;
    for (const char* banner :
         {"RFB 003.003\n", "RFB 003.007\n", "RFB 003.008\n", "RFB 003.889\n"}) {
        config.banner = banner;
        RfbTestServer server(config);
        RunResult run = RunViewer({"-connect", "127.0.0.1", "-port", std::to_string(server.Port()),
                                   "-user", "a#John#Smith*"},
                                  env.Dir().Path());
        EXPECT_EQ(run.exitCode, 0) << banner << run.stderrText;
        ASSERT_TRUE(server.WaitForEnded(1, 5000));
        RfbSessionRecord r = server.Sessions()[0];
        EXPECT_TRUE(r.authPassed) << banner;
        ASSERT_EQ(r.clientInit.size(), 25u);
        EXPECT_EQ(r.UserName(), "JohnSmith");

        std::string mode;
        EXPECT_TRUE(
            platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", mode));
        EXPECT_EQ(mode, "0:");

        std::string message;
        ASSERT_TRUE(agent.Receive(message, 5000));
        EXPECT_EQ(message, "WM_DEMO_CONNECTED 0 0");
        ASSERT_TRUE(agent.Receive(message, 5000));
        EXPECT_EQ(message, "WM_DEMO_SHUTDOWN 0 0");
    }
    const std::string log = ReadFile(env.File("qorview.log"));
    // One file per run: the last run's lines only.
    EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
    // dd/mm/yyyy hh:mm:ss,mmm [thread] qorview INFO [sc][XXXXXXXX] text
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d,[ \d]{2}\d \[\d+\] qorview INFO \[sc\]\[[0-9A-F]{8}\] Connecting to <127\.0\.0\.1>:<\d+>  mode direct$)",
            std::regex::multiline)))
        << log;
    EXPECT_NE(log.find("qorview INFO [vs]["), std::string::npos) << log;
}

TEST_F(ProcessTest, AuthenticationFailureIsTriedThreeTimes) {
    ProvisionPassword("wrong");
    RfbServerConfig config;
    config.securityType = 2;
    config.password = "right";
    RfbTestServer server(config);
    RunResult run = RunViewer({"-connect", "127.0.0.1", "-port", std::to_string(server.Port())},
                              env.Dir().Path());
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    ASSERT_TRUE(server.WaitForEnded(3, 5000));
    EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_F(ProcessTest, ArgumentErrorsGoToStandardError) {
    RunResult run = RunViewer({"-color", "24", "-port", "70000", "-connect"}, env.Dir().Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.stderrText.find("Argument error: Illegal color depth in bits\n"),
              std::string::npos)
        << run.stderrText;
    EXPECT_NE(run.stderrText.find("Argument error: Illegal port number\n"), std::string::npos);
    EXPECT_NE(run.stderrText.find("Argument error: No address specified\n"), std::string::npos);
}

}  // namespace
}  // namespace qvtest
