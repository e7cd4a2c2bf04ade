// Shared helpers of the window-model tests: a fresh headless presenter per test, window
// classes with unique names, a thread-safe message log, and draining the main thread's
// queue so that nothing from one test reaches the next.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HeadlessPresenter.h"
#include "platform/Sync.h"
#include "platform/Window.h"

namespace qvtest {

struct Logged {
    platform::Window window;
    platform::MessageId message;
    platform::WParam wParam;
    platform::LParam lParam;
    std::uint32_t thread;
};

class MessageLog {
public:
    void Add(const Logged& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<Logged> Entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Only the given message numbers, in order.
    std::vector<Logged> Of(std::initializer_list<platform::MessageId> ids) const {
        std::vector<Logged> out;
        for (const Logged& e : Entries()) {
            for (platform::MessageId id : ids) {
                if (e.message == id) {
                    out.push_back(e);
                }
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Logged> entries_;
};

// Registers a class under a name no other test uses.
inline std::string NewClass(platform::WindowProc proc) {
    static std::atomic<int> counter{0};
    std::string name = "TestClass" + std::to_string(counter++);
    EXPECT_TRUE(platform::RegisterClass(name, std::move(proc)));
    return name;
}

// A class whose procedure logs every message and then runs extra (if any) or the
// default procedure.
inline std::string LoggingClass(
    MessageLog& log, std::function<bool(platform::Window, platform::MessageId, platform::WParam,
                                        platform::LParam, platform::LResult&)>
                         extra = nullptr) {
    return NewClass([&log, extra](platform::Window w, platform::MessageId m, platform::WParam wp,
                                  platform::LParam lp) -> platform::LResult {
        log.Add({w, m, wp, lp, platform::CurrentThreadId()});
        platform::LResult result = 0;
        if (extra && extra(w, m, wp, lp, result)) {
            return result;
        }
        return platform::DefWindowProc(w, m, wp, lp);
    });
}

// Runs everything the calling thread has pending (bounded, so a fault cannot hang).
inline void Drain() {
    platform::Message msg;
    for (int i = 0; i < 10000 && platform::PeekMessage(msg, true); ++i) {
        platform::DispatchMessage(msg);
    }
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Drain();
        presenter_ = std::make_shared<platform::HeadlessPresenter>();
        platform::SetPresenter(presenter_);
    }
    void TearDown() override { Drain(); }

    std::shared_ptr<platform::HeadlessPresenter> presenter_;
};

// The paint cycle runs only for windows a presenter shows: this one shows them all.
class PaintingWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        presenter_->KeepPixels(true);
    }
};

}  // namespace qvtest
