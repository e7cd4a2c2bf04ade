// What every presenter owes the window model, as one typed test suite that runs against
// any presenter through a small harness.
//
// To run it against a presenter: derive a harness from PresenterHarness (a default
// constructor that makes and starts a fresh presenter; the hooks below), then in one
// test source of its own program
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, PresenterContract, ::testing::Types<MyHarness>);
// The cases live in this header because a typed suite is instantiated where its cases'
// templates are visible.
//
// Threads: each case runs on the test's main thread, which is the GUI thread of the
// windows it creates; the presenter's own thread is the harness's business.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/Surface.h"
#include "platform/Window.h"
#include "tests/platform/WindowTestSupport.h"

namespace qvtest {

class PresenterHarness {
public:
    virtual ~PresenterHarness() = default;
    // The presenter under test; the suite installs it for each case.
    virtual std::shared_ptr<platform::Presenter> Presenter() = 0;
    // Returns once the presenter has dealt with everything the model told it so far
    // (a presenter with a thread of its own lets that thread catch up).
    virtual void Settle() = 0;
    // What the presenter was handed by EndPaint for the window since the last call.
    virtual std::vector<platform::PaintedPixels> TakePainted(platform::Window window) = 0;
    // Another program sets the desktop's clipboard to text.
    virtual void DesktopSetsClipboard(const std::string& text) = 0;
    // The desktop's clipboard as another program reads it.
    virtual std::string DesktopClipboard() = 0;
    // The user will choose command in the next popup menu.
    virtual void QueueMenuChoice(std::uint32_t command) = 0;
    // Gives the desktop these metrics; false when this desktop cannot be told (the case
    // is skipped). The suite posts ScreenChanged itself.
    virtual bool SetMetrics(const platform::DesktopMetrics& metrics) = 0;
    // The tones played (frequency, duration) and the cursors shown, in order.
    virtual std::vector<std::pair<int, int>> Tones() = 0;
    virtual std::vector<int> Cursors() = 0;
};

// Runs the calling thread's messages until done() or about five seconds.
inline bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether wanted appears in messages in this order (others may come between).
inline bool InOrder(const std::vector<Logged>& messages, const std::vector<Logged>& wanted) {
    std::size_t next = 0;
    for (const Logged& m : messages) {
        if (next < wanted.size() && m.message == wanted[next].message &&
            m.wParam == wanted[next].wParam) {
            ++next;
        }
    }
    return next == wanted.size();
}

// The colour a test paints at (x, y): unique per pixel, so a misplaced copy shows.
inline platform::Colour PatternAt(int x, int y) {
    return static_cast<platform::Colour>(0x400000 | (y << 10) | x);
}

template <typename Harness>
class PresenterContract : public ::testing::Test {
protected:
    void SetUp() override {
        Drain();
        harness_ = std::make_unique<Harness>();
        platform::SetPresenter(harness_->Presenter());
    }
    void TearDown() override {
        platform::FlushPresenterInput();
        Drain();
        platform::SetPresenter(std::make_shared<platform::HeadlessPresenter>());
        harness_.reset();
    }

    // A window whose WM_PAINT draws PatternAt into exactly the rectangles to paint.
    platform::Window PatternWindow(int width, int height) {
        const std::string cls =
            LoggingClass(log_, [](platform::Window w, platform::MessageId m, platform::WParam,
                                  platform::LParam, platform::LResult& result) {
                if (m != platform::WM_PAINT) {
                    return false;
                }
                platform::PaintStruct ps;
                platform::BeginPaint(w, ps);
                platform::Surface* s = platform::GetWindowSurface(w);
                for (const platform::Rect& r : ps.rects) {
                    for (int y = r.top; y < r.bottom; ++y) {
                        for (int x = r.left; x < r.right; ++x) {
                            s->SetPixel(x, y, PatternAt(x, y));
                        }
                    }
                }
                platform::EndPaint(w, ps);
                result = 0;
                return true;
            });
        return platform::CreateWindow(cls, "pattern", platform::WS_POPUP | platform::WS_VISIBLE, 10,
                                      10, width, height, platform::kNoWindow);
    }

    std::unique_ptr<Harness> harness_;
    MessageLog log_;
};

TYPED_TEST_SUITE_P(PresenterContract);

TYPED_TEST_P(PresenterContract, PaintedPixelsArriveForExactlyTheDamagedRects) {
    using namespace platform;
    const Window w = this->PatternWindow(120, 90);
    UpdateWindow(w);
    this->harness_->Settle();
    this->harness_->TakePainted(w);

    // Two small changes far apart are two pieces, not the box around them.
    const Rect a{2, 3, 7, 9};
    const Rect b{100, 70, 110, 76};
    InvalidateRect(w, &a, false);
    InvalidateRect(w, &b, false);
    UpdateWindow(w);
    this->harness_->Settle();
    std::vector<PaintedPixels> painted = this->harness_->TakePainted(w);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].clientWidth, 120);
    EXPECT_EQ(painted[0].clientHeight, 90);
    ASSERT_EQ(painted[0].pieces.size(), 2u);
    for (const PaintedPixels::Piece& piece : painted[0].pieces) {
        const Rect& r = piece.rect;
        const bool isA =
            r.left == a.left && r.top == a.top && r.right == a.right && r.bottom == a.bottom;
        const bool isB =
            r.left == b.left && r.top == b.top && r.right == b.right && r.bottom == b.bottom;
        EXPECT_TRUE(isA || isB) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        ASSERT_EQ(piece.pixels.size(), static_cast<std::size_t>(r.Width() * r.Height()));
        EXPECT_EQ(piece.pixels.front(), PatternAt(r.left, r.top));
        EXPECT_EQ(piece.pixels.back(), PatternAt(r.right - 1, r.bottom - 1));
    }

    // A full repaint hands over the whole client area.
    InvalidateRect(w, nullptr, true);
    UpdateWindow(w);
    this->harness_->Settle();
    painted = this->harness_->TakePainted(w);
    ASSERT_EQ(painted.size(), 1u);
    ASSERT_EQ(painted[0].pieces.size(), 1u);
    EXPECT_EQ(painted[0].pieces[0].rect.Width(), 120);
    EXPECT_EQ(painted[0].pieces[0].rect.Height(), 90);
    EXPECT_EQ(painted[0].pieces[0].pixels[45 * 120 + 60], PatternAt(60, 45));
    DestroyWindow(w);
}

TYPED_TEST_P(PresenterContract, FrameInputReachesTheProcedureWhileThePosterNeverWaits) {
    using namespace platform;
    const std::string cls = LoggingClass(this->log_);
    const Window w =
        CreateWindow(cls, "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, kNoWindow);
    Drain();

    // This thread, the window's, is busy (not pumping) while another thread posts.
    auto postFrom = [](std::function<void()> posts) {
        Event done(true);
        std::chrono::steady_clock::duration took{};
        std::thread poster([&] {
            const auto start = std::chrono::steady_clock::now();
            posts();
            took = std::chrono::steady_clock::now() - start;
            done.Set();
        });
        const bool returned = done.Wait(5000);
        poster.join();
        EXPECT_TRUE(returned) << "a post waited for the busy GUI thread";
        EXPECT_LT(took, std::chrono::seconds(2));
    };
    postFrom([w] {
        input::WindowMoved(w, 150, 120);
        input::WindowResized(w, 320, 240);
    });
    FlushPresenterInput();
    Rect r;
    ASSERT_TRUE(GetWindowRect(w, r));
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.Width(), 320);
    EXPECT_EQ(r.Height(), 240);

    postFrom([w] {
        input::WindowMinimised(w);
        input::WindowRestored(w);
        input::WindowActivated(w);
        input::CloseRequested(w);
    });
    FlushPresenterInput();
    ASSERT_TRUE(PumpUntil([w] { return !IsWindow(w); }));
    EXPECT_TRUE(InOrder(this->log_.Entries(), {
                                                  {w, WM_MOVE, 0, 0, 0},
                                                  {w, WM_SIZE, SIZE_RESTORED, 0, 0},
                                                  // The procedure hears of minimise and
                                                  // restore as of a click on the frame.
                                                  {w, WM_SYSCOMMAND, SC_MINIMIZE, 0, 0},
                                                  {w, WM_SIZE, SIZE_MINIMIZED, 0, 0},
                                                  {w, WM_SYSCOMMAND, SC_RESTORE, 0, 0},
                                                  {w, WM_SIZE, SIZE_RESTORED, 0, 0},
                                                  {w, WM_ACTIVATE, WA_ACTIVE, 0, 0},
                                                  {w, WM_SYSCOMMAND, SC_CLOSE, 0, 0},
                                                  {w, WM_CLOSE, 0, 0, 0},
                                              }));
}

TYPED_TEST_P(PresenterContract, ClipboardRoundTripWithoutEcho) {
    using namespace platform;
    std::string text;
    EXPECT_FALSE(this->harness_->Presenter()->ClipboardHasText());
    EXPECT_FALSE(GetClipboardData(text));

    std::atomic<int> notices{0};
    const std::string cls = NewClass([&notices](Window w, MessageId m, WParam wp, LParam lp) {
        if (m == WM_DRAWCLIPBOARD) {
            ++notices;
            return LResult{0};
        }
        return DefWindowProc(w, m, wp, lp);
    });
    const Window viewer = CreateWindow(cls, "viewer", 0, 0, 0, 10, 10, kNoWindow);
    SetClipboardViewer(viewer);
    ASSERT_TRUE(PumpUntil([&] { return notices == 1; }));

    ASSERT_TRUE(SetClipboardText("from the session"));
    EXPECT_EQ(this->harness_->DesktopClipboard(), "from the session");
    EXPECT_EQ(GetClipboardText(), "from the session");
    this->harness_->Settle();
    FlushPresenterInput();
    Drain();
    EXPECT_EQ(notices, 2) << "the program's own change came back as the desktop's";

    this->harness_->DesktopSetsClipboard("from the desktop");
    ASSERT_TRUE(PumpUntil([&] { return notices == 3; }));
    EXPECT_EQ(GetClipboardText(), "from the desktop");
    EXPECT_EQ(GetClipboardOwner(), kNoWindow);
    ChangeClipboardChain(viewer, kNoWindow);
    DestroyWindow(viewer);
}

TYPED_TEST_P(PresenterContract, PopupMenuAnswersTheChosenCommand) {
    using namespace platform;
    const std::string cls = LoggingClass(this->log_);
    const Window w = CreateWindow(cls, "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, kNoWindow);
    const Menu menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 41, "Options...");
    AppendMenu(menu, MF_STRING | MF_CHECKED, 42, "Full screen");
    this->harness_->QueueMenuChoice(42);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 5, 5, w), 42u);
    DestroyMenu(menu);
    DestroyWindow(w);
}

TYPED_TEST_P(PresenterContract, NewMetricsReachTheQueriesAndTheFrames) {
    using namespace platform;
    DesktopMetrics m;
    m.screen = Rect{0, 0, 1280, 1024};
    m.workArea = Rect{0, 30, 1280, 1024};
    m.captionHeight = 30;
    m.sizingFrame = 5;
    m.scrollBar = 20;
    const std::string cls = LoggingClass(this->log_);
    const Window w =
        CreateWindow(cls, "max", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, kNoWindow);
    ShowWindow(w, SW_MAXIMIZE);
    if (!this->harness_->SetMetrics(m)) {
        DestroyWindow(w);
        GTEST_SKIP() << "this desktop's metrics cannot be set by a test";
    }
    input::ScreenChanged();
    FlushPresenterInput();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 30);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 20);
    EXPECT_EQ(GetWorkArea().top, 30);
    Rect frame{0, 0, 100, 100};
    AdjustWindowRect(frame, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(frame.Height(), 100 + 30 + 2 * 5);
    Rect r;
    ASSERT_TRUE(GetWindowRect(w, r));
    EXPECT_EQ(r.top, 30) << "the maximised window keeps to the new work area";
    EXPECT_EQ(r.bottom, 1024);
    DestroyWindow(w);
}

TYPED_TEST_P(PresenterContract, TonesAndCursorsReachTheDesktop) {
    using namespace platform;
    EXPECT_TRUE(Beep(440, 200));
    this->harness_->Settle();
    EXPECT_EQ(this->harness_->Tones(), (std::vector<std::pair<int, int>>{{440, 200}}));

    WindowClass wc;
    wc.name = "ContractCursorClass";
    wc.proc = DefWindowProc;
    wc.cursor = 7001;
    RegisterClass(wc);
    const Window w = CreateWindow(wc.name, "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, kNoWindow);
    input::CursorOver(w);
    FlushPresenterInput();
    this->harness_->Settle();
    const std::vector<int> cursors = this->harness_->Cursors();
    ASSERT_FALSE(cursors.empty());
    EXPECT_EQ(cursors.back(), 7001);
    DestroyWindow(w);
}

REGISTER_TYPED_TEST_SUITE_P(PresenterContract, PaintedPixelsArriveForExactlyTheDamagedRects,
                            FrameInputReachesTheProcedureWhileThePosterNeverWaits,
                            ClipboardRoundTripWithoutEcho, PopupMenuAnswersTheChosenCommand,
                            NewMetricsReachTheQueriesAndTheFrames, TonesAndCursorsReachTheDesktop);

}  // namespace qvtest
