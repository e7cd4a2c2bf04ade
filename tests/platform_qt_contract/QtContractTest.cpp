// The presenter contract run against the Qt presenter under Qt's offscreen platform.
// Qt runs on a thread of its own here (Run(), as main() does in the program), so the
// cases' thread is the windows' GUI thread and may block as the program's does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/qt/QtPresenterFactory.h"
#include "platform/qt/QtTestDriver.h"
#include "tests/platform/PresenterContract.h"

namespace qvtest {
namespace {

namespace drv = platform::qt::testing;

// What the presenter was handed, recorded by its observers.
struct Records {
    std::mutex mutex;
    std::map<platform::Window, std::vector<platform::PaintedPixels>> painted;
    std::vector<std::pair<int, int>> tones;
    std::vector<int> cursors;
};

Records& TheRecords() {
    static Records* records = new Records;
    return *records;
}

std::shared_ptr<platform::Presenter>& ThePresenter() {
    static std::shared_ptr<platform::Presenter> presenter;
    return presenter;
}

class QtHarness : public PresenterHarness {
public:
    std::shared_ptr<platform::Presenter> Presenter() override { return ThePresenter(); }
    void Settle() override {
        drv::RunOnQtThread([] { drv::ProcessEvents(); });
    }
    std::vector<platform::PaintedPixels> TakePainted(platform::Window window) override {
        std::lock_guard<std::mutex> lock(TheRecords().mutex);
        std::vector<platform::PaintedPixels> out;
        out.swap(TheRecords().painted[window]);
        return out;
    }
    void DesktopSetsClipboard(const std::string& text) override {
        drv::RunOnQtThread([text] { drv::SetDesktopClipboard(text); });
    }
    std::string DesktopClipboard() override {
        std::string text;
        drv::RunOnQtThread([&text] { text = drv::DesktopClipboard(); });
        return text;
    }
    // The user picks the item once the menu is up.
    void QueueMenuChoice(std::uint32_t command) override {
        std::thread([command] {
            bool chosen = false;
            for (int i = 0; i < 500 && !chosen; ++i) {
                drv::RunOnQtThread([&] { chosen = drv::ChoosePopupMenuItem(command); });
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }).detach();
    }
    bool SetMetrics(const platform::DesktopMetrics&) override { return false; }
    std::vector<std::pair<int, int>> Tones() override {
        std::lock_guard<std::mutex> lock(TheRecords().mutex);
        return TheRecords().tones;
    }
    std::vector<int> Cursors() override {
        std::lock_guard<std::mutex> lock(TheRecords().mutex);
        return TheRecords().cursors;
    }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, PresenterContract, ::testing::Types<QtHarness>);

}  // namespace qvtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::qt::QtPresenterOptions options;
    auto& records = qvtest::TheRecords();
    options.painted = [&records](platform::Window w, const platform::PaintedPixels& pixels) {
        std::lock_guard<std::mutex> lock(records.mutex);
        records.painted[w].push_back(pixels);
    };
    options.tone = [&records](int hz, int ms) {
        std::lock_guard<std::mutex> lock(records.mutex);
        records.tones.emplace_back(hz, ms);
    };
    options.cursor = [&records](int cursor) {
        std::lock_guard<std::mutex> lock(records.mutex);
        records.cursors.push_back(cursor);
    };
    // Qt's thread: makes the presenter, then runs it until the cases are done.
    platform::Event made(true);
    std::thread qt([&] {
        qvtest::ThePresenter() = platform::qt::MakeQtPresenter(argc, argv, options);
        made.Set();
        if (qvtest::ThePresenter()) {
            qvtest::ThePresenter()->Run();
            // Torn down on the thread that made it, as main() does.
            qvtest::ThePresenter().reset();
        }
    });
    made.Wait(30000);
    if (!qvtest::ThePresenter()) {
        qt.join();
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    platform::StopPresenterInput();
    platform::SetPresenter(nullptr);
    qvtest::ThePresenter()->Stop();
    qt.join();
    return result;
}
