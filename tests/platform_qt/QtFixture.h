// Shared pieces of the Qt presenter's tests: the presenter, a pump that runs both Qt's
// events and the model's messages of the test's thread (which owns the windows), and
// a window class that logs what it gets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/Presenter.h"
#include "platform/Window.h"
#include "platform/qt/QtTestDriver.h"
#include "tests/platform/WindowTestSupport.h"

namespace qvtest {

extern std::atomic<bool> gStandInTray;
extern std::shared_ptr<platform::Presenter> gQtPresenter;

// One round of Qt's events and of the test thread's model messages.
inline void Pump(int milliseconds = 0) {
    platform::qt::testing::ProcessEvents(milliseconds);
    Drain();
}

// Pumps until done() holds (bounded: a fault fails the test instead of hanging it).
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return platform::qt::testing::ProcessEventsUntil(
        [&] {
            Drain();
            return done();
        },
        timeoutMs);
}

class QtTest : public ::testing::Test {
protected:
    void SetUp() override {
        gStandInTray = false;
        Pump();
    }
    void TearDown() override {
        for (platform::Window w : windows_) {
            platform::DestroyWindow(w);
        }
        Pump();
    }
    // A top-level window of a logging class, shown, its client area width x height.
    platform::Window TopLevel(std::uint32_t style, int width, int height) {
        const platform::Window w = platform::CreateWindow(LoggingClass(log_), "test", style, 10, 20,
                                                          width, height, platform::kNoWindow);
        windows_.push_back(w);
        Pump();
        return w;
    }
    platform::Presenter& Presenter() { return *gQtPresenter; }

    MessageLog log_;
    std::vector<platform::Window> windows_;
};

}  // namespace qvtest
