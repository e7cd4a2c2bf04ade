// The real program against hostile servers, one case per class of fault: whatever the
// server sends, the session must close with a log line that names the fault, the process
// must end by itself with code 0, no sanitizer may speak up (in the sanitizer build a
// report ends the process with another code and a text on standard error), and the
// process may never hold 300 MB or more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/app/ViewerProcess.h"
#include "tests/support/HostileScripts.h"
#include "tests/support/RfbScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFiles.h"

namespace qvtest {

// gtest prints a failing case's parameter: its name is enough.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

namespace {

// Longer than the viewer's own 30-second limit on the handshake, which the stalling case
// waits out.
constexpr int kEndsWithinMs = 60000;
constexpr long kMaxResidentKb = 300 * 1024;

class HostileServerTest : public testing::TestWithParam<HostileCase> {
protected:
    IsolatedTestEnv env;
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", env.Dir().Path()};
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
};

TEST_P(HostileServerTest, SessionEndsCleanlyAndTheLogNamesTheFault) {
    const HostileCase& c = GetParam();
    // Every viewer line in a file of its own.
    std::ofstream(env.File("Share.ini")) << "[Generale]\n[Viewer]\nFileName=viewer\nDebugMode=3\n";
    // A case without a script needs no model of the server's framebuffer (which the
    // huge sizes would make huge on the server's side too).
    std::unique_ptr<RfbScriptServer> scripted;
    std::unique_ptr<RfbTestServer> plain;
    if (c.script) {
        scripted = std::make_unique<RfbScriptServer>(c.config, c.script,
                                                     RfbSessionOptions{UpdateMode::kSendNow});
    } else {
        plain = std::make_unique<RfbTestServer>(c.config);
    }
    const std::uint16_t port = scripted ? scripted->Port() : plain->Port();

    // The child's peak resident size starts from this process's at the moment it is
    // started (it runs on our memory until it replaces it): bring ours down to what is
    // resident now, so only the program's own peak can pass the bound.
    std::ofstream("/proc/self/clear_refs") << "5";
    // In the sanitizer build, freed memory that the address sanitizer keeps back to catch
    // late uses (256 MB by default) would count as the program's: a small reserve keeps
    // the bound about the program. Other builds ignore the setting.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "quarantine_size_mb=16";
    DaemonProcess viewer;
    ASSERT_TRUE(StartViewer(viewer, {"-connect", "127.0.0.1", "-port", std::to_string(port)},
                            env.Dir().Path(), {"QORVIEW_PRESENTER=headless", asanOptions}));
    const std::optional<int> code = viewer.WaitExit(kEndsWithinMs);
    viewer.Stop(0);
    scripted.reset();
    plain.reset();

    const std::string log = ReadFile(env.File("viewer.log"));
    const std::string errors = ReadFile(env.File("stderr.txt"));
    const std::string tail = log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    EXPECT_EQ(code, std::optional<int>(0)) << "stderr:\n" << errors << "\nlog:\n" << tail;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_NE(log.find(c.logText), std::string::npos) << "wanted: " << c.logText << "\n" << tail;
    EXPECT_GT(viewer.PeakResidentKb(), 0);
    EXPECT_LT(viewer.PeakResidentKb(), kMaxResidentKb);
    RecordProperty("peak_resident_kb", std::to_string(viewer.PeakResidentKb()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileServerTest, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qvtest
