// The clipboard and its viewer chain: joining, change notices passed from viewer to
// viewer across threads, leaving from the head and from the middle, viewers destroyed
// without leaving, ownership of our own changes, and the open/close discipline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/PresenterInput.h"

#include "tests/platform/WindowTestSupport.h"

namespace {

using namespace platform;

enum : MessageId {
    kJoin = WM_APP + 1,   // the viewer joins the chain; answers its next viewer
    kLeave = WM_APP + 2,  // the viewer leaves the chain
    kRun = WM_APP + 3,    // runs the std::function at lParam on the viewer's thread
};

// A clipboard viewer that keeps its next viewer and passes the chain's messages on, as
// the program's drawing window does.
struct Viewer {
    Window hwnd = kNoWindow;
    Window next = kNoWindow;  // the owner thread's alone
    std::mutex mutex;
    int draws = 0;
    int ownDraws = 0;  // notices that found this window the clipboard's owner
    std::vector<std::uint32_t> drawThreads;
    std::vector<std::pair<Window, Window>> chainChanges;

    int Draws() {
        std::lock_guard<std::mutex> lock(mutex);
        return draws;
    }
};

LResult ViewerProc(Window w, MessageId m, WParam wp, LParam lp) {
    Viewer* v = reinterpret_cast<Viewer*>(GetWindowUserData(w));
    if (m == WM_CREATE) {
        SetWindowUserData(w, lp);
        return 0;
    }
    if (v == nullptr) {
        return DefWindowProc(w, m, wp, lp);
    }
    switch (m) {
        case WM_DRAWCLIPBOARD: {
            {
                std::lock_guard<std::mutex> lock(v->mutex);
                ++v->draws;
                v->ownDraws += GetClipboardOwner() == w ? 1 : 0;
                v->drawThreads.push_back(CurrentThreadId());
            }
            if (v->next != kNoWindow) {
                SendMessage(v->next, WM_DRAWCLIPBOARD, 0, 0);
            }
            return 0;
        }
        case WM_CHANGECBCHAIN: {
            {
                std::lock_guard<std::mutex> lock(v->mutex);
                v->chainChanges.emplace_back(static_cast<Window>(wp), static_cast<Window>(lp));
            }
            if (static_cast<Window>(wp) == v->next) {
                v->next = static_cast<Window>(lp);
            } else if (v->next != kNoWindow) {
                SendMessage(v->next, m, wp, lp);
            }
            return 0;
        }
        case kJoin:
            v->next = SetClipboardViewer(w);
            return static_cast<LResult>(v->next);
        case kLeave:
            return ChangeClipboardChain(w, v->next) ? 1 : 0;
        case kRun:
            (*reinterpret_cast<std::function<void()>*>(lp))();
            return 0;
        default:
            return DefWindowProc(w, m, wp, lp);
    }
}

// A thread with one viewer window and a message loop; its window goes with it.
class ViewerThread {
public:
    explicit ViewerThread(const std::string& cls, Viewer& viewer) {
        thread_ = std::thread([this, cls, &viewer] {
            viewer.hwnd = CreateWindow(cls, "viewer", WS_POPUP, 0, 0, 10, 10, kNoWindow,
                                       reinterpret_cast<LParam>(&viewer));
            threadId_ = CurrentThreadId();
            ready_.Set();
            RunMessageLoop();
        });
        ready_.Wait();
    }
    ~ViewerThread() {
        PostThreadMessage(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

private:
    std::thread thread_;
    Event ready_{true};
    std::uint32_t threadId_ = 0;
};

// Runs the main thread's messages until done() or five seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        qvtest::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ClipboardChainTest : public qvtest::WindowTest {
protected:
    void SetUp() override {
        qvtest::WindowTest::SetUp();
        cls_ = qvtest::NewClass(ViewerProc);
    }
    void TearDown() override {
        qvtest::WindowTest::TearDown();
        // Every test leaves the chain empty: its windows are gone.
        EXPECT_EQ(GetClipboardViewer(), kNoWindow);
    }
    Window MakeViewer(Viewer& v) {
        v.hwnd = CreateWindow(cls_, "viewer", WS_POPUP, 0, 0, 10, 10, kNoWindow,
                              reinterpret_cast<LParam>(&v));
        return v.hwnd;
    }
    // Changes the clipboard as another program would, from a thread of its own.
    static void ChangeElsewhere(const std::string& text) {
        std::thread t([&text] { EXPECT_TRUE(SetClipboardText(text)); });
        t.join();
    }

    std::string cls_;
};

TEST_F(ClipboardChainTest, JoiningAnswersThePreviousHeadAndNotifiesOnlyTheNewHead) {
    Viewer a, b;
    MakeViewer(a);
    EXPECT_EQ(SendMessage(a.hwnd, kJoin, 0, 0), 0);  // first in the chain
    EXPECT_EQ(a.Draws(), 1);                         // during the call, before it answered
    {
        ViewerThread tb(cls_, b);
        // Joining from its own thread: the answer is the old head.
        EXPECT_EQ(static_cast<Window>(SendMessage(b.hwnd, kJoin, 0, 0)), a.hwnd);
        EXPECT_EQ(GetClipboardViewer(), b.hwnd);
        EXPECT_EQ(b.Draws(), 1);
        qvtest::Drain();
        EXPECT_EQ(a.Draws(), 1);  // the initial notice is not passed on
        // Joining again changes nothing.
        EXPECT_EQ(SetClipboardViewer(b.hwnd), a.hwnd);
        EXPECT_EQ(GetClipboardViewer(), b.hwnd);
        EXPECT_EQ(b.Draws(), 1);
    }
    // b's thread ended with b still in the chain: a is the head again.
    EXPECT_EQ(GetClipboardViewer(), a.hwnd);
    EXPECT_TRUE(SendMessage(a.hwnd, kLeave, 0, 0));
    DestroyWindow(a.hwnd);
}

TEST_F(ClipboardChainTest, ChangesTravelTheWholeChainAcrossThreads) {
    Viewer a, b;
    MakeViewer(a);
    SendMessage(a.hwnd, kJoin, 0, 0);
    ViewerThread tb(cls_, b);
    SendMessage(b.hwnd, kJoin, 0, 0);

    ChangeElsewhere("from another program");
    // b (its own thread) hears first and passes it to a (this thread).
    ASSERT_TRUE(PumpUntil([&] { return a.Draws() == 2; }));
    EXPECT_EQ(b.Draws(), 2);
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        EXPECT_NE(b.drawThreads.back(), CurrentThreadId());
    }
    EXPECT_EQ(a.drawThreads.back(), CurrentThreadId());
    EXPECT_EQ(GetClipboardOwner(), kNoWindow);
    EXPECT_EQ(GetClipboardText(), "from another program");

    // The presenter's report of an outside change goes the same way.
    NotifyClipboardChanged();
    ASSERT_TRUE(PumpUntil([&] { return a.Draws() == 3; }));

    SendMessage(b.hwnd, kLeave, 0, 0);
    SendMessage(a.hwnd, kLeave, 0, 0);
    DestroyWindow(a.hwnd);
}

TEST_F(ClipboardChainTest, OurOwnChangeIsOwnedByTheWindowThatMadeIt) {
    Viewer a;
    MakeViewer(a);
    SendMessage(a.hwnd, kJoin, 0, 0);
    // The text keeps the line ends it was given.
    ASSERT_TRUE(OpenClipboard(a.hwnd));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardText("a\r\nb"));
    EXPECT_EQ(a.Draws(), 1);  // nothing is told while the clipboard is open
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), a.hwnd);
    EXPECT_EQ(a.Draws(), 2);
    EXPECT_EQ(a.ownDraws, 1);  // the viewer could see the change was its own
    EXPECT_EQ(GetClipboardText(), "a\r\nb");

    // Another program's change takes the ownership away.
    ChangeElsewhere("theirs");
    EXPECT_EQ(GetClipboardOwner(), kNoWindow);
    qvtest::Drain();
    EXPECT_EQ(a.Draws(), 3);
    EXPECT_EQ(a.ownDraws, 1);

    // Opening and closing without a change tells nobody.
    ASSERT_TRUE(OpenClipboard(a.hwnd));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(a.Draws(), 3);
    SendMessage(a.hwnd, kLeave, 0, 0);
    DestroyWindow(a.hwnd);
}

TEST_F(ClipboardChainTest, LeavingFromTheMiddlePassesTheNewsAlongAndFromTheHeadTellsNobody) {
    // Chain: d (head) -> c (another thread) -> b -> a.
    Viewer a, b, c, d;
    MakeViewer(a);
    MakeViewer(b);
    MakeViewer(d);
    SendMessage(a.hwnd, kJoin, 0, 0);
    SendMessage(b.hwnd, kJoin, 0, 0);
    ViewerThread tc(cls_, c);
    SendMessage(c.hwnd, kJoin, 0, 0);
    SendMessage(d.hwnd, kJoin, 0, 0);
    ASSERT_EQ(d.next, c.hwnd);

    // a (the tail) leaves: the news goes d -> c -> b, and b takes a's next (none).
    ASSERT_TRUE(SendMessage(a.hwnd, kLeave, 0, 0));
    EXPECT_EQ(b.next, kNoWindow);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ASSERT_EQ(c.chainChanges.size(), 1u);
        EXPECT_EQ(c.chainChanges[0], std::make_pair(a.hwnd, kNoWindow));
    }
    ChangeElsewhere("1");
    ASSERT_TRUE(PumpUntil([&] { return b.Draws() == 2; }));  // its initial notice and "1"
    EXPECT_EQ(a.Draws(), 1);                                 // only its initial notice

    // c (the middle, on its thread) leaves: d takes b as its next.
    ASSERT_TRUE(SendMessage(c.hwnd, kLeave, 0, 0));
    EXPECT_EQ(d.next, b.hwnd);
    ChangeElsewhere("2");
    ASSERT_TRUE(PumpUntil([&] { return b.Draws() == 3; }));
    EXPECT_EQ(c.Draws(), 2);  // its initial notice and change "1"

    // d (the head) leaves: b is the head, and nobody needs telling.
    const std::size_t bChanges = b.chainChanges.size();
    ASSERT_TRUE(SendMessage(d.hwnd, kLeave, 0, 0));
    EXPECT_EQ(GetClipboardViewer(), b.hwnd);
    EXPECT_EQ(b.chainChanges.size(), bChanges);
    ASSERT_TRUE(SendMessage(b.hwnd, kLeave, 0, 0));
    EXPECT_EQ(GetClipboardViewer(), kNoWindow);
    EXPECT_FALSE(ChangeClipboardChain(b.hwnd, kNoWindow));  // not a member any more
    for (Viewer* v : {&a, &b, &d}) {
        DestroyWindow(v->hwnd);
    }
}

TEST_F(ClipboardChainTest, AViewerDestroyedWithoutLeavingIsTakenOut) {
    Viewer a, b, c;
    MakeViewer(a);
    MakeViewer(b);
    MakeViewer(c);
    for (Viewer* v : {&a, &b, &c}) {
        SendMessage(v->hwnd, kJoin, 0, 0);
    }
    DestroyWindow(b.hwnd);  // never left
    EXPECT_EQ(c.next, a.hwnd);
    ChangeElsewhere("after");
    qvtest::Drain();
    EXPECT_EQ(c.Draws(), 2);
    EXPECT_EQ(a.Draws(), 2);
    DestroyWindow(c.hwnd);  // the head, never left: a becomes the head
    EXPECT_EQ(GetClipboardViewer(), a.hwnd);
    DestroyWindow(a.hwnd);
}

TEST_F(ClipboardChainTest, ChangingTheClipboardNeverWaitsForABusyViewerThread) {
    // The head's thread is busy (as a viewer thread waiting for a session's reader to
    // end): the reader's change must still complete.
    Viewer b;
    ViewerThread tb(cls_, b);
    SendMessage(b.hwnd, kJoin, 0, 0);
    Event busy(true), release(true);
    std::function<void()> block = [&] {
        busy.Set();
        release.Wait(10000);
    };
    PostMessage(b.hwnd, kRun, 0, reinterpret_cast<LParam>(&block));
    ASSERT_TRUE(busy.Wait(5000));

    Event changed(true);
    std::thread reader([&] {
        ASSERT_TRUE(OpenClipboard(kNoWindow));
        EmptyClipboard();
        SetClipboardText("from the server");
        CloseClipboard();
        changed.Set();
    });
    EXPECT_TRUE(changed.Wait(5000));
    release.Set();
    reader.join();
    ASSERT_TRUE(PumpUntil([&] { return b.Draws() == 2; }));
    SendMessage(b.hwnd, kLeave, 0, 0);
}

TEST_F(ClipboardChainTest, OnlyTheOpenerChangesTheClipboardAndOthersWaitForIt) {
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_FALSE(OpenClipboard(987654));  // no such window

    Event opened(true), mayClose(true);
    std::thread holder([&] {
        ASSERT_TRUE(OpenClipboard(kNoWindow));
        opened.Set();
        mayClose.Wait(5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseClipboard();
    });
    ASSERT_TRUE(opened.Wait(5000));
    EXPECT_FALSE(EmptyClipboard());  // open, but not by this thread
    EXPECT_FALSE(CloseClipboard());
    mayClose.Set();
    EXPECT_TRUE(OpenClipboard(kNoWindow));  // waits for the holder to close it
    holder.join();

    // Emptied, the clipboard has no text at all; an empty text is text.
    ASSERT_TRUE(OpenClipboard(kNoWindow));  // again from the same thread
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    ASSERT_TRUE(CloseClipboard());
    std::string text = "stale";
    EXPECT_FALSE(GetClipboardData(text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(SetClipboardText(""));
    EXPECT_TRUE(GetClipboardData(text));
    EXPECT_FALSE(CloseClipboard());  // the change on its own left it closed
}

// A presenter that hands each clipboard write to a thread of its own and waits for it,
// while that thread first reports a change of the desktop's and waits until the report
// is taken: the platform must hold none of its locks while it asks for the write.
class HandOffPresenter : public HeadlessPresenter {
public:
    ~HandOffPresenter() override {
        for (std::thread& t : workers_) {
            t.join();
        }
    }
    bool SetClipboardText(const std::string& text) override {
        return HandOff([this, text] { return HeadlessPresenter::SetClipboardText(text); });
    }
    bool EmptyClipboard() override {
        return HandOff([this] { return HeadlessPresenter::EmptyClipboard(); });
    }
    int late = 0;  // writes that did not finish within three seconds

private:
    bool HandOff(std::function<bool()> write) {
        auto done = std::make_shared<Event>(true);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        workers_.emplace_back([done, ok, write] {
            input::ClipboardChanged();
            FlushPresenterInput();
            *ok = write();
            done->Set();
        });
        if (!done->Wait(3000)) {
            ++late;
            return false;
        }
        return *ok;
    }
    std::vector<std::thread> workers_;  // the calling thread's alone
};

TEST_F(ClipboardChainTest, APresenterWritingOnItsOwnThreadIsNeverWaitedForUnderALock) {
    auto presenter = std::make_shared<HandOffPresenter>();
    SetPresenter(presenter);
    ASSERT_TRUE(OpenClipboard(kNoWindow));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(SetClipboardText("handed off"));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(SetClipboardText("on its own"));
    EXPECT_EQ(presenter->late, 0);
    EXPECT_EQ(GetClipboardText(), "on its own");
    FlushPresenterInput();
    SetPresenter(presenter_);
    presenter.reset();  // joins the writers
}

}  // namespace
