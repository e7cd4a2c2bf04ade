// Queues across threads: sending, re-entrant sends, retrieval order, quit codes,
// timers, registered messages, and the wait inside a message box.
#include <chrono>
#include <thread>

#include "WindowTestSupport.h"
#include "platform/Sync.h"

using namespace platform;
using qvtest::Logged;
using qvtest::MessageLog;

namespace {

// A thread that creates one window of a class and then runs its message loop; the
// loop's code is returned by Join().
class OwnerThread {
public:
    explicit OwnerThread(const std::string& cls) {
        thread_ = std::thread([this, cls] {
            window_ = CreateWindow(cls, "owner", 0, 0, 0, 10, 10, kNoWindow);
            threadId_ = CurrentThreadId();
            ready_.Set();
            code_ = RunMessageLoop();
        });
        ready_.Wait();
    }
    ~OwnerThread() {
        if (thread_.joinable()) {
            PostMessage(window_, WM_CLOSE, 0, 0);
            thread_.join();
        }
    }
    int Join() {
        thread_.join();
        return code_;
    }
    Window window() const { return window_; }
    std::uint32_t threadId() const { return threadId_; }

private:
    std::thread thread_;
    Event ready_{true};
    Window window_ = kNoWindow;
    std::uint32_t threadId_ = 0;
    int code_ = -1;
};

class MessageQueueTest : public qvtest::PaintingWindowTest {};

TEST_F(MessageQueueTest, SendFromAnotherThreadRunsOnOwnerAndWaitsForTheResult) {
    MessageLog log;
    std::atomic<bool> finished{false};
    std::string cls =
        qvtest::LoggingClass(log, [&](Window, MessageId m, WParam wp, LParam, LResult& result) {
            if (m == WM_USER) {
                Sleep(50);  // the sender must still be waiting when this ends
                finished = true;
                result = static_cast<LResult>(wp * 2);
                return true;
            }
            if (m == WM_DESTROY) {
                PostQuitMessage(7);
                return true;
            }
            return false;
        });
    OwnerThread owner(cls);
    const Window w = owner.window();

    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    EXPECT_TRUE(finished);
    auto sent = log.Of({WM_USER});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].thread, owner.threadId());
    EXPECT_NE(sent[0].thread, CurrentThreadId());
    EXPECT_EQ(GetWindowThreadId(w), owner.threadId());

    // Closing destroys the window; its WM_DESTROY ends the owner's loop with code 7.
    EXPECT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
    EXPECT_EQ(owner.Join(), 7);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessage(w, WM_USER, 1, 0));
}

// Main sends to the owner; the owner, inside that, sends back to main; main, inside
// its wait, sends to the owner again, which is itself waiting. Each waiting thread
// runs the messages sent to it, but not its posted ones.
TEST_F(MessageQueueTest, WaitingSendersRunSentMessagesButNotPostedOnes) {
    MessageLog ownerLog;
    MessageLog mainLog;
    Window mainWindow = kNoWindow;
    Window ownerWindow = kNoWindow;

    std::string ownerClass =
        qvtest::LoggingClass(ownerLog, [&](Window w, MessageId m, WParam, LParam, LResult& result) {
            if (m == WM_USER) {
                PostMessage(w, WM_USER + 3, 0, 0);
                result = SendMessage(mainWindow, WM_USER + 1, 0, 0) * 10;
                return true;
            }
            if (m == WM_USER + 2) {
                result = 5;
                return true;
            }
            if (m == WM_USER + 3) {
                PostQuitMessage(0);
                return true;
            }
            return false;
        });
    std::string mainClass =
        qvtest::LoggingClass(mainLog, [&](Window, MessageId m, WParam, LParam, LResult& result) {
            if (m == WM_USER + 1) {
                result = SendMessage(ownerWindow, WM_USER + 2, 0, 0) + 1;
                return true;
            }
            return false;
        });
    mainWindow = CreateWindow(mainClass, "main", 0, 0, 0, 10, 10, kNoWindow);
    OwnerThread owner(ownerClass);
    ownerWindow = owner.window();

    EXPECT_EQ(SendMessage(ownerWindow, WM_USER, 0, 0), 60);
    EXPECT_EQ(owner.Join(), 0);

    auto seen = ownerLog.Of({WM_USER, WM_USER + 2, WM_USER + 3});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, WM_USER);
    EXPECT_EQ(seen[1].message, WM_USER + 2);
    EXPECT_EQ(seen[2].message, WM_USER + 3);  // the posted one only after returning
    auto back = mainLog.Of({WM_USER + 1});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].thread, CurrentThreadId());
    DestroyWindow(mainWindow);
}

// Posted messages in order, then the quit request, then paints, then timers.
TEST_F(MessageQueueTest, RetrievalOrderIsPostedThenQuitThenPaintThenTimer) {
    MessageLog log;
    std::string cls = qvtest::LoggingClass(log);
    Window w = CreateWindow(cls, "", WS_VISIBLE, 0, 0, 50, 50, kNoWindow);  // paint pending
    ASSERT_NE(w, kNoWindow);
    ASSERT_TRUE(SetTimer(w, 1, 10));
    Sleep(30);  // the timer is due
    PostMessage(w, WM_USER, 1, 0);
    PostQuitMessage(3);
    PostMessage(w, WM_USER, 2, 0);
    PostThreadMessage(CurrentThreadId(), WM_USER + 5, 9, 0);

    Message msg;
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.window, kNoWindow);
    EXPECT_EQ(msg.message, WM_USER + 5u);
    EXPECT_FALSE(GetMessage(msg));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.message, WM_PAINT);
    EXPECT_EQ(msg.window, w);
    DispatchMessage(msg);  // the default procedure validates
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_FALSE(PeekMessage(msg, true));
    DestroyWindow(w);
}

TEST_F(MessageQueueTest, TimersTickThroughTheQueueWithoutPilingUp) {
    int ticks = 0;
    Window w = kNoWindow;
    std::string cls = qvtest::NewClass([&](Window win, MessageId m, WParam wp, LParam lp) {
        if (m == WM_TIMER && wp == 5 && ++ticks == 3) {
            KillTimer(win, 5);
            PostQuitMessage(4);
        }
        return DefWindowProc(win, m, wp, lp);
    });
    w = CreateWindow(cls, "", 0, 0, 0, 10, 10, kNoWindow);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetTimer(w, 5, 15));
    EXPECT_EQ(RunMessageLoop(), 4);
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    Message msg;
    Sleep(40);
    EXPECT_FALSE(PeekMessage(msg, true)) << "a killed timer still ticks";

    // Not served for several intervals: one WM_TIMER, not one per missed tick.
    ASSERT_TRUE(SetTimer(w, 6, 10));
    Sleep(60);
    ASSERT_TRUE(PeekMessage(msg, true));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 6u);
    EXPECT_FALSE(PeekMessage(msg, true));

    DestroyWindow(w);
    EXPECT_FALSE(KillTimer(w, 6));
    Sleep(20);
    EXPECT_FALSE(PeekMessage(msg, true)) << "a destroyed window's timer still ticks";
}

TEST_F(MessageQueueTest, RegisteredMessagesAreStableByName) {
    const MessageId connected = RegisterWindowMessage("WM_DEMO_CONNECTED");
    const MessageId shutdown = RegisterWindowMessage("WM_DEMO_SHUTDOWN");
    EXPECT_GE(connected, kFirstRegisteredMessage);
    EXPECT_GE(shutdown, kFirstRegisteredMessage);
    EXPECT_NE(connected, shutdown);
    EXPECT_EQ(RegisterWindowMessage("wm_demo_connected"), connected);
    MessageId fromOtherThread = 0;
    std::thread([&] { fromOtherThread = RegisterWindowMessage("WM_DEMO_CONNECTED"); }).join();
    EXPECT_EQ(fromOtherThread, connected);
    EXPECT_EQ(RegisteredMessageName(connected), "WM_DEMO_CONNECTED");
    EXPECT_EQ(RegisteredMessageName(WM_USER), "");
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// A presenter whose box is answered later, from another thread, after that thread has
// sent a message to the window of the thread that shows the box.
class SlowPresenter : public HeadlessPresenter {
public:
    explicit SlowPresenter(Window target) : target_(target) {}
    ~SlowPresenter() override {
        if (answerer_.joinable()) {
            answerer_.join();
        }
    }
    void ShowMessageBox(const MessageBoxRequest&, std::function<void(int)> answer) override {
        answerer_ = std::thread([this, answer] {
            sendResult = SendMessage(target_, WM_USER, 0, 0);
            answer(IDNO);
        });
    }
    LResult sendResult = 0;

private:
    Window target_;
    std::thread answerer_;
};

TEST_F(MessageQueueTest, MessageBoxKeepsServingSentMessagesWhileItIsUp) {
    MessageLog log;
    std::string cls =
        qvtest::LoggingClass(log, [](Window, MessageId m, WParam, LParam, LResult& result) {
            if (m == WM_USER) {
                result = 77;
                return true;
            }
            return false;
        });
    Window w = CreateWindow(cls, "", 0, 0, 0, 10, 10, kNoWindow);
    auto slow = std::make_shared<SlowPresenter>(w);
    SetPresenter(slow);
    EXPECT_EQ(MessageBox(w, "Are you sure you want to exit?", "Closing Demo viewer",
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
              IDNO);
    EXPECT_EQ(slow->sendResult, 77);
    SetPresenter(presenter_);
    slow.reset();  // joins the answering thread
    auto served = log.Of({WM_USER});
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].thread, CurrentThreadId());
    DestroyWindow(w);
}

}  // namespace
