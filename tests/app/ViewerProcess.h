// Runs the real qorview binary as an agent would start it: a full command line, standard
// input empty, standard error kept in a file, at most a minute; or in the background with
// environment variables of the test's choosing (the desktop tests).
#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Registry.h"
#include "tests/support/DaemonProcess.h"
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

// Starts qorview with the arguments in the background, in a process group of its own, with
// the environment's "NAME=value" overrides; its standard output and error go to
// `dir`/stderr.txt. Stop the process (or let it go) to end it.
//
// Unless the test names one, the viewer gets a session bus address that fails at once:
// these machines have no session bus, and Qt's accessibility bridge on a real X server
// otherwise waits, at the start of its event loop and for many seconds on a loaded
// machine, for a bus that libdbus tries to launch.
inline bool StartViewer(DaemonProcess& process, const std::vector<std::string>& args,
                        const std::string& dir, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {QORVIEW_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = env;
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=";
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.compare(0, bus.size(), bus) == 0; })) {
        environment.push_back(bus + "unix:path=" + dir + "/no-session-bus");
    }
    return process.Spawn(argv, dir + "/stderr.txt", environment);
}

// Runs qorview with the arguments to its end; its standard error goes to
// `dir`/stderr.txt. A run past a minute is killed and fails the test.
inline RunResult RunViewer(const std::vector<std::string>& args, const std::string& dir) {
    RunResult result;
    DaemonProcess process;
    if (!StartViewer(process, args, dir)) {
        ADD_FAILURE() << "qorview could not be started";
        return result;
    }
    if (std::optional<int> code = process.WaitExit(60000)) {
        result.exitCode = *code;
    } else {
        ADD_FAILURE() << "qorview did not exit, or was ended by a signal";
    }
    process.Stop(0);
    result.stderrText = ReadFile(dir + "/stderr.txt");
    return result;
}

}  // namespace qvtest
