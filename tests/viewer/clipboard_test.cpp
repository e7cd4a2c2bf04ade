// Clipboard text both ways between the desktop and the server: line ends, no echo, the
// notification on joining the chain, disableClipboard, and the chain itself.
#include <gtest/gtest.h>

#include "tests/viewer/ViewerFixture.h"

namespace qvtest {
namespace {

class ClipboardTest : public ViewerTest {
protected:
    // Another program puts text on the desktop's clipboard.
    void CopyLocally(const std::string& text) {
        ASSERT_TRUE(platform::SetClipboardText(text));
        Drain();
    }
    std::size_t CutCount() { return remote->Messages(ClientMessageType::kClientCutText).size(); }
};

TEST_F(ClipboardTest, LocalTextGoesToTheServerWithoutCarriageReturns) {
    platform::SetClipboardText("there before the session");
    Start(64, 64);
    // Joining the chain brought a notification: the old text is not sent.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(CutCount(), 0u);

    CopyLocally(std::string("a\r\nb"));
    auto cut = remote->WaitForMessage(ClientMessageType::kClientCutText, 5000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->cutText, "a\nb");
    EXPECT_EQ(cut->cutLength, 3u);
    EXPECT_EQ(cut->bytes.substr(0, 4), std::string("\x06\x00\x00\x00", 4));
}

TEST_F(ClipboardTest, ServerTextReachesTheDesktopWithoutEcho) {
    Start(64, 64);
    ASSERT_TRUE(remote->SendServerCutText("a\nb"));
    ASSERT_TRUE(PumpUntil([] { return platform::GetClipboardText() == "a\r\nb"; }));
    EXPECT_EQ(platform::GetClipboardOwner(), view->DrawingWindow());
    // A CR LF from the server becomes CR CR LF; an empty text empties the clipboard.
    ASSERT_TRUE(remote->SendServerCutText("x\r\ny\n"));
    ASSERT_TRUE(PumpUntil([] { return platform::GetClipboardText() == "x\r\r\ny\r\n"; }));
    ASSERT_TRUE(remote->SendServerCutText(""));
    ASSERT_TRUE(PumpUntil([] {
        std::string text = "unset";
        return platform::GetClipboardData(text) && text.empty();
    }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(CutCount(), 0u);

    // The user's next copy goes out again.
    CopyLocally("mine");
    auto cut = remote->WaitForMessage(ClientMessageType::kClientCutText, 5000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->cutText, "mine");
}

TEST_F(ClipboardTest, DisabledClipboardChangesNothingButPassesTheNotificationOn) {
    // A viewer that joined the chain before the session.
    int notified = 0;
    const std::string cls = "ClipboardWatcher";
    platform::RegisterClass(cls,
                            [&](platform::Window w, platform::MessageId m, platform::WParam wp,
                                platform::LParam lp) -> platform::LResult {
                                if (m == platform::WM_DRAWCLIPBOARD) {
                                    ++notified;
                                    return 0;
                                }
                                return platform::DefWindowProc(w, m, wp, lp);
                            });
    const platform::Window watcher =
        platform::CreateWindow(cls, "", 0, 0, 0, 10, 10, platform::kNoWindow);
    EXPECT_EQ(platform::SetClipboardViewer(watcher), platform::kNoWindow);
    Drain();
    notified = 0;

    host.options.disableClipboard = true;
    Start(64, 64);
    EXPECT_EQ(view->NextClipboardViewer(), watcher);
    platform::SetClipboardText("before");
    ASSERT_TRUE(remote->SendServerCutText("from server"));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(platform::GetClipboardText(), "before");

    const int before = notified;
    CopyLocally("local");
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(CutCount(), 0u);
    EXPECT_GT(notified, before);

    CloseAndWait();
    // The session left the chain; the watcher is its head again.
    EXPECT_EQ(platform::GetClipboardViewer(), watcher);
    platform::ChangeClipboardChain(watcher, platform::kNoWindow);
    platform::DestroyWindow(watcher);
}

TEST_F(ClipboardTest, ChainChangesUpdateTheNextViewer) {
    const std::string cls = "ClipboardPassive";
    platform::RegisterClass(cls,
                            [](platform::Window w, platform::MessageId m, platform::WParam wp,
                               platform::LParam lp) -> platform::LResult {
                                return platform::DefWindowProc(w, m, wp, lp);
                            });
    const platform::Window first =
        platform::CreateWindow(cls, "", 0, 0, 0, 10, 10, platform::kNoWindow);
    platform::SetClipboardViewer(first);
    Start(64, 64);
    ASSERT_EQ(view->NextClipboardViewer(), first);
    // The window after ours leaves: we take its next one (none).
    platform::ChangeClipboardChain(first, platform::kNoWindow);
    Drain();
    EXPECT_EQ(view->NextClipboardViewer(), platform::kNoWindow);
    platform::DestroyWindow(first);
}

}  // namespace
}  // namespace qvtest
