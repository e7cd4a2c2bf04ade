// The frame of the strategy's tests: an isolated registry and working directory, the
// strategy's file logger writing qorview.log there, and a connector aimed at 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connect/SocketConnector.h"
#include "log/logger.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFiles.h"

namespace qvtest {

class ConnectorFixture : public testing::Test {
protected:
    static constexpr const char* kKey = "Software\\Varlo\\Tessaron";

    ConnectorFixture() {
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

    void Remember(const std::string& value) {
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
    }

    std::string StoredMode() {
        std::string value;
        if (!platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value)) {
            return "<none>";
        }
        return value;
    }

    std::string LogText() { return ReadFile(env.File("qorview.log")); }

    IsolatedTestEnv env;
    logger log;
    logger* holder = nullptr;
    std::unique_ptr<SocketConnector> connector;
};

}  // namespace qvtest
