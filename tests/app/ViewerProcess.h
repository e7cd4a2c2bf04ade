// Runs the real qorview binary as an agent would start it: a full command line, standard
// input empty, standard error kept in a file, at most a minute.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Registry.h"
#include "tests/support/TextFiles.h"

namespace qvtest {

constexpr const char* kKey = "Software\\Varlo\\Tessaron";
// The passphrase the setup step provisions.
constexpr const char* kPassphrase = "Qv7!pR2#kT";

// Provisions the VNC Authentication password in the machine hive, as an administrator
// would: a credential text under the machine's passphrase.
inline void ProvisionPassword(const std::string& password) {
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey, "CredentialPassphrase",
                                       kPassphrase));
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    ASSERT_TRUE(encryptor.Encrypt(password.c_str()));
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kKey, "Password",
                                       encryptor.CipherText()));
}

struct RunResult {
    int exitCode = -1;
    std::string stderrText;
};

// Runs qorview with the arguments; its standard error goes to `dir`/stderr.txt. A run
// past a minute is killed and fails the test.
inline RunResult RunViewer(const std::vector<std::string>& args, const std::string& dir) {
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

}  // namespace qvtest
