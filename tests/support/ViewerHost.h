// The application's side of sessions with real windows, for tests and benchmarks: the
// options every session copies, the count of live sessions, and each session's windows.
//
// Threads: RegisterConnection/DeregisterConnection may come from any thread (own mutex);
// the rest is the GUI thread's.
#pragma once

#include <memory>
#include <mutex>

#include "platform/MessageQueue.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "rfb/ViewerOptions.h"
#include "viewer/ViewerWindows.h"

namespace qvtest {

class ViewerHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
    void RegisterConnection(ClientConnection*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++live;
    }
    void DeregisterConnection(ClientConnection*) override {
        bool empty;
        {
            std::lock_guard<std::mutex> lock(mutex);
            empty = --live == 0;
            ++deregistered;
        }
        if (empty && quitWhenEmpty) {
            platform::PostQuitMessage(0);
        }
    }
    std::unique_ptr<SessionView> CreateView(ClientConnection& session) override {
        auto view = std::make_unique<ViewerWindows>(session);
        lastView = view.get();
        return view;
    }

    ViewerOptions options;
    std::mutex mutex;
    int live = 0;
    int deregistered = 0;
    bool quitWhenEmpty = false;
    ViewerWindows* lastView = nullptr;
};

}  // namespace qvtest
