// The frame and drawing windows in a live session: system-menu commands and the keys they
// send, held modifiers and focus, view-only routing, minimising (dormant mode), palette
// messages, the About box, the exit question, the bell and the close sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Dialog.h"
#include "tests/viewer/ViewerFixture.h"

namespace qvtest {
namespace {

using Keys = std::vector<std::pair<std::uint32_t, bool>>;
// The keysyms the viewer sends for the held Ctrl and Alt items; the expected sequences below are
// built from them.
constexpr std::uint32_t kCtrl = ViewerCommands::kControlL;
constexpr std::uint32_t kAlt = ViewerCommands::kAltL;

class CommandTest : public ViewerTest {
protected:
    // Runs a system-menu command and returns the key events it sent.
    Keys Command(int id, std::size_t expected) {
        // Only key events after this count are returned, so events from earlier commands in the
        // same test are left out.
        const std::size_t from = KeyCount();
        // SendMessage runs the command on this thread before returning, but the events reach the
        // server asynchronously, hence the wait on the count.
        platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, id, 0);
        // Missing events fail the expectation after 5 s, yet whatever did arrive is still returned
        // and compared.
        EXPECT_TRUE(
            remote->WaitForMessageCount(ClientMessageType::kKeyEvent, from + expected, 5000));
        return KeysFrom(from);
    }
};

TEST_F(CommandTest, KeyCommandsSendTheirSequences) {
    Start(320, 240);
    // The modifier goes down first and comes up last, around the key's press and release.
    EXPECT_EQ(Command(ViewerCommands::kSendCtrlEsc, 4),
              (Keys{{kCtrl, true}, {0xFF1B, true}, {0xFF1B, false}, {kCtrl, false}}));
    // Both modifiers nest: Ctrl then Alt go down, and they come up in reverse order.
    EXPECT_EQ(Command(ViewerCommands::kSendCtrlAltDel, 6), (Keys{{kCtrl, true},
                                                                 {kAlt, true},
                                                                 {0xFFFF, true},
                                                                 {0xFFFF, false},
                                                                 {kAlt, false},
                                                                 {kCtrl, false}}));
    // The same numbers arrive from the tray menu as ordinary commands.
    const std::size_t from = KeyCount();
    // A WM_COMMAND carrying the same id must send the same four events as the system-menu command.
    platform::SendMessage(view->Frame(), platform::WM_COMMAND, ViewerCommands::kSendCtrlEsc, 0);
    EXPECT_TRUE(remote->WaitForMessageCount(ClientMessageType::kKeyEvent, from + 4, 5000));
}

TEST_F(CommandTest, HeldKeyItemsToggleAndFollowThePhysicalKey) {
    Start(320, 240);
    // Each kCtrlKey command flips the held state: the first sends only a press and checks the
    // item, the second only a release and clears it.
    EXPECT_EQ(Command(ViewerCommands::kCtrlKey, 1), (Keys{{kCtrl, true}}));
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey), platform::MF_CHECKED);
    EXPECT_EQ(Command(ViewerCommands::kCtrlKey, 1), (Keys{{kCtrl, false}}));
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey), 0u);
    // Alt is left held here, so its check mark is cleared later by the physical key-up alone.
    EXPECT_EQ(Command(ViewerCommands::kAltKey, 1), (Keys{{kAlt, true}}));
    EXPECT_EQ(MenuState(ViewerCommands::kAltKey), platform::MF_CHECKED);

    // The physical keys set the check marks (the translation itself is not ours).
    std::vector<RecordingInput::Entry> routed;
    // The recording input stands in for translation, so the check marks below come from the
    // drawing window itself reacting to the key codes.
    view->SetInput(std::make_unique<RecordingInput>(routed));
    platform::SendMessage(view->DrawingWindow(), platform::WM_KEYDOWN, 17, 0);
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey), platform::MF_CHECKED);
    platform::SendMessage(view->DrawingWindow(), platform::WM_KEYUP, 17, 0);
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey), 0u);
    platform::SendMessage(view->DrawingWindow(), platform::WM_SYSKEYUP, 18, 0);
    EXPECT_EQ(MenuState(ViewerCommands::kAltKey), 0u);
    // All three messages are still passed on to the input besides updating the menu.
    ASSERT_EQ(routed.size(), 3u);
    EXPECT_EQ(routed[0].message, platform::WM_KEYDOWN);
    EXPECT_EQ(routed[2].message, platform::WM_SYSKEYUP);
}

TEST_F(CommandTest, LeavingTheViewerReleasesEveryModifier) {
    Start(320, 240);
    Command(ViewerCommands::kCtrlKey, 1);
    Command(ViewerCommands::kAltKey, 1);
    ASSERT_EQ(MenuState(ViewerCommands::kCtrlKey), platform::MF_CHECKED);
    const std::size_t from = KeyCount();
    // Another application comes to the front.
    const platform::Window other =
        platform::CreateWindow(ViewerWindows::kScrollClass, "other", platform::WS_CAPTION, 0, 0,
                               100, 100, platform::kNoWindow);
    // Losing the foreground must release every modifier on the server.
    platform::SetForegroundWindow(other);
    // Six releases: the two held items in the reverse of their pressing, then four more releases
    // sent even though those keys were never pressed.
    ASSERT_TRUE(remote->WaitForMessageCount(ClientMessageType::kKeyEvent, from + 6, 5000));
    EXPECT_EQ(KeysFrom(from), (Keys{{kAlt, false},
                                    {kCtrl, false},
                                    {0xFFE1, false},
                                    {0xFFEA, false},
                                    {0xFFE4, false},
                                    {0xFFE2, false}}));
    // The check marks are cleared too, so the menu matches the server's state.
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey), 0u);
    EXPECT_EQ(MenuState(ViewerCommands::kAltKey), 0u);
    platform::DestroyWindow(other);
}

TEST_F(CommandTest, RefreshAsksForTheWholeFramebuffer) {
    Start(320, 240);
    // A timeout of 0 returns at once, so this empties the earlier requests and the next one
    // received is the refresh's.
    while (remote->WaitForRequest(0)) {
    }
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, ViewerCommands::kRefresh, 0);
    auto request = remote->WaitForRequest(5000);
    ASSERT_TRUE(request.has_value());
    // A refresh is a non-incremental request covering the whole 320x240 framebuffer from Start.
    EXPECT_FALSE(request->incremental);
    EXPECT_EQ(request->x, 0);
    EXPECT_EQ(request->y, 0);
    EXPECT_EQ(request->w, 320);
    EXPECT_EQ(request->h, 240);
}

TEST_F(CommandTest, SystemMenuOffersTheCommands) {
    Start(320, 240);
    std::vector<std::pair<std::uintptr_t, std::string>> ours;
    for (const auto& item : platform::GetMenuItems(SystemMenu())) {
        // Only ids from 100 to 199 are compared, so the platform's own system-menu entries do not
        // affect the check.
        if (item.id >= 100 && item.id < 200) {
            ours.emplace_back(item.id, item.text);
        }
    }
    // Items are in menu order, not id order: 111 comes first.
    EXPECT_EQ(ours, (std::vector<std::pair<std::uintptr_t, std::string>>{
                        {111, "Request screen refresh"},
                        {102, "Send Ctrl-Esc"},
                        {104, "Ctrl key down"},
                        {106, "Alt key down"},
                        {109, "&About Demo Viewer..."}}));
    // Outside view-only mode the three input items are enabled.
    for (int item : {102, 104, 106}) {
        EXPECT_EQ(MenuState(item) & platform::MF_GRAYED, 0u);
    }
    platform::WindowInfo frame;
    ASSERT_TRUE(platform::GetWindowInfo(view->Frame(), frame));
    EXPECT_EQ(frame.className, "QORView");
    EXPECT_EQ(frame.icon, 159);
    platform::WindowInfo drawing;
    ASSERT_TRUE(platform::GetWindowInfo(view->DrawingWindow(), drawing));
    EXPECT_EQ(drawing.cursor, 105);  // the dot of the default local cursor
}

TEST_F(CommandTest, ViewOnlyGraysInputCommandsAndStopsInput) {
    host.options.viewOnly = true;
    Start(320, 240);
    for (int item : {102, 104, 106}) {
        EXPECT_EQ(MenuState(item) & platform::MF_GRAYED, platform::MF_GRAYED) << item;
    }
    std::vector<RecordingInput::Entry> routed;
    view->SetInput(std::make_unique<RecordingInput>(routed));
    // Focus is given first, so anything dropped below is dropped because of view-only and not for
    // lack of focus.
    platform::SetFocus(view->DrawingWindow());
    platform::SendMessage(view->DrawingWindow(), platform::WM_KEYDOWN, 'A', 0);
    platform::SendMessage(view->DrawingWindow(), platform::WM_KEYDOWN, 17, 0);
    platform::SendMessage(view->DrawingWindow(), platform::WM_LBUTTONDOWN, 1,
                          platform::MakeLParam(5, 5));
    platform::SendMessage(view->DrawingWindow(), platform::WM_MOUSEMOVE, 0,
                          platform::MakeLParam(6, 6));
    // Nothing reaches the input, and the Ctrl key no longer sets the check mark as it does in the
    // held-key test.
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(MenuState(ViewerCommands::kCtrlKey) & platform::MF_CHECKED, 0u);
}

TEST_F(CommandTest, PointerMessagesNeedTheFocusAndTheVisibleImage) {
    Start(320, 240);
    std::vector<RecordingInput::Entry> routed;
    view->SetInput(std::make_unique<RecordingInput>(routed));
    const platform::Window drawing = view->DrawingWindow();

    // Focus elsewhere: ignored.
    const platform::Window other =
        platform::CreateWindow(ViewerWindows::kScrollClass, "other", platform::WS_CAPTION, 0, 0,
                               100, 100, platform::kNoWindow);
    platform::SetFocus(other);
    // A pointer message while another window has the focus is dropped.
    platform::SendMessage(drawing, platform::WM_MOUSEMOVE, 0, platform::MakeLParam(3, 4));
    EXPECT_TRUE(routed.empty());

    // Focus on the frame: taken to the drawing window and passed on.
    platform::SetFocus(view->Frame());
    // With the frame focused the click is passed on, and the focus moves to the drawing window.
    platform::SendMessage(drawing, platform::WM_LBUTTONDOWN, 1, platform::MakeLParam(3, 4));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].x, 3);
    EXPECT_EQ(routed[0].y, 4);
    EXPECT_EQ(platform::GetFocus(), drawing);

    // The wheel brings screen coordinates; only points over the visible image count.
    int sx = 10, sy = 20;
    // The wheel message carries screen coordinates; the entry coming back as (10,20) shows they
    // were turned into client coordinates again.
    platform::ClientToScreen(drawing, sx, sy);
    platform::SendMessage(drawing, platform::WM_MOUSEWHEEL, 0, platform::MakeLParam(sx, sy));
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[1].x, 10);
    EXPECT_EQ(routed[1].y, 20);
    // viewW is one past the last visible column, so a point at x = viewW lies just outside the
    // image and is dropped.
    int ox = view->CurrentLayout().viewW, oy = 0;
    platform::ClientToScreen(drawing, ox, oy);
    platform::SendMessage(drawing, platform::WM_MOUSEWHEEL, 0, platform::MakeLParam(ox, oy));
    EXPECT_EQ(routed.size(), 2u);
    platform::DestroyWindow(other);
}

TEST_F(CommandTest, MinimisingStopsUpdateRequestsAndRestoringSendsOne) {
    Start(320, 240);
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
    EXPECT_TRUE(platform::IsIconic(view->Frame()));
    EXPECT_TRUE(session->IsDormant());
    // Empties the requests made before minimising, so RequestCount below is a clean baseline.
    while (remote->WaitForRequest(0)) {
    }
    // An update while minimised is drawn, but no next request follows it.
    const std::size_t requests = remote->RequestCount();
    ASSERT_TRUE(
        remote->SendUpdate({UpdateRect::Raw(0, 0, 8, 8)}, UpdateSendOptions(UpdateMode::kSendNow)));
    // 300 ms gives any request that would follow the update time to arrive.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(remote->RequestCount(), requests);

    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_RESTORE, 0);
    EXPECT_FALSE(platform::IsIconic(view->Frame()));
    EXPECT_FALSE(session->IsDormant());
    auto request = remote->WaitForRequest(5000);
    ASSERT_TRUE(request.has_value());
    // Restoring sends one incremental request over the whole framebuffer.
    EXPECT_TRUE(request->incremental);
    EXPECT_EQ(request->w, 320);
    EXPECT_EQ(request->h, 240);
}

TEST_F(CommandTest, PaletteMessagesRepaint) {
    Start(320, 240);
    const platform::Window drawing = view->DrawingWindow();
    // Running the queue lets pending paints finish, so the update region starts empty.
    Drain();
    // Answering 1 means the palette was taken, and the window is repainted at once rather than
    // invalidated.
    EXPECT_EQ(platform::SendMessage(drawing, platform::WM_QUERYNEWPALETTE, 0, 0), 1);
    platform::Rect pending;
    EXPECT_FALSE(platform::GetUpdateRect(drawing, pending));  // repainted at once

    // wParam names the window that changed the palette; when it is the drawing window itself
    // nothing is invalidated, while another window's change leaves a pending update.
    platform::SendMessage(drawing, platform::WM_PALETTECHANGED, drawing, 0);
    EXPECT_FALSE(platform::GetUpdateRect(drawing, pending));  // our own change
    platform::SendMessage(drawing, platform::WM_PALETTECHANGED, view->Frame(), 0);
    EXPECT_TRUE(platform::GetUpdateRect(drawing, pending));
}

TEST_F(CommandTest, AboutBoxIsModalAndCentred) {
    Start(320, 240);
    // An empty script leaves the box unanswered, so only the thread below closes it.
    presenter->QueueDialogScript({});  // the box stays until this test answers it
    const platform::Window frame = view->Frame();
    std::atomic<bool> sawBox{false};
    std::atomic<bool> frameDisabled{false};
    std::atomic<bool> centred{false};
    // A second thread is needed because the SendMessage below does not return until the modal box
    // closes; it polls every 10 ms for at most 500 rounds.
    std::thread closer([&] {
        for (int i = 0; i < 500; ++i) {
            platform::Window box = platform::GetForegroundWindow();
            platform::WindowInfo info;
            if (box != frame && platform::GetWindowInfo(box, info) &&
                info.className == platform::kDialogClass) {
                sawBox = info.text == "About Demo Client";
                frameDisabled = !platform::IsWindowEnabled(frame);
                // Centring on the 1024x768 work area from the fixture makes left plus right
                // exactly 1024; vertically one pixel of difference is allowed. For example, a box
                // 300 wide sits at 362 to 662.
                centred = info.rect.left + info.rect.right == 1024 &&
                          info.rect.top + info.rect.bottom - 768 <= 1;
                // Posted, not sent, so that the box's own loop on the GUI thread handles the IDOK
                // and returns.
                platform::PostMessage(box, platform::WM_COMMAND, platform::IDOK, 0);
                return;
            }
            platform::Sleep(10);
        }
    });
    platform::SendMessage(frame, platform::WM_SYSCOMMAND, ViewerCommands::kAbout, 0);
    closer.join();
    EXPECT_TRUE(sawBox);
    EXPECT_TRUE(frameDisabled);
    EXPECT_TRUE(centred);
    // Once the box closes, the frame is enabled again and the About box handle no longer names a
    // window.
    EXPECT_TRUE(platform::IsWindowEnabled(frame));
    EXPECT_FALSE(platform::IsWindow(view->AboutBox()));
}

TEST_F(CommandTest, ClosingTheSessionClosesAnOpenAboutBox) {
    Start(320, 240);
    presenter->QueueDialogScript({});
    // Stopping the server while the box is up makes the session end inside the box's modal loop.
    std::thread closer([&] {
        for (int i = 0; i < 500; ++i) {
            platform::WindowInfo info;
            if (platform::GetWindowInfo(platform::GetForegroundWindow(), info) &&
                info.className == platform::kDialogClass) {
                // The server goes away while the box is up: the reader asks to close.
                server->Stop();
                return;
            }
            platform::Sleep(10);
        }
    });
    // Set before the box opens, because deregistration, and with it the quit request, happens
    // while SendMessage is still inside the box.
    host.quitWhenEmpty = true;
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, ViewerCommands::kAbout, 0);
    closer.join();
    // The session ended inside the box's loop; the quit request it left is kept for us.
    EXPECT_EQ(platform::RunMessageLoop(), 0);
    host.quitWhenEmpty = false;
    // Cleared as RunUntilGone would, so that the fixture's destructor does not try to close the
    // ended session again.
    session = nullptr;
    view = nullptr;
    EXPECT_EQ(host.deregistered, 1);
}

TEST_F(CommandTest, ExitQuestionQuitsOnlyOnYes) {
    Start(320, 240);
    // The queued answer is used by the next message box the viewer shows.
    presenter->QueueAnswer(platform::IDNO);
    platform::SendMessage(view->Frame(), platform::WM_COMMAND, ViewerCommands::kExitViewer, 0);
    // Drain records a WM_QUIT in quits instead of ending a loop, so quits shows whether one was
    // posted.
    Drain();
    EXPECT_TRUE(quits.empty());
    auto boxes = presenter->MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to exit?");
    EXPECT_EQ(boxes[0].caption, "Closing Demo viewer");
    // MB_DEFBUTTON2 makes No the default button.
    EXPECT_EQ(boxes[0].flags,
              platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);

    presenter->QueueAnswer(platform::IDYES);
    platform::SendMessage(view->Frame(), platform::WM_COMMAND, ViewerCommands::kExitViewer, 0);
    Drain();
    // Answering Yes posts exactly one quit with code 0.
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(CommandTest, BellPlaysItsToneAndRestoresOnlyWhenAsked) {
    Start(320, 240);
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
    ASSERT_TRUE(remote->SendBell());
    // Exactly one tone is recorded, and no plain beep is, for a single bell.
    ASSERT_TRUE(PumpUntil([&] { return presenter->Tones().size() == 1; }));
    EXPECT_EQ(presenter->Tones()[0], (platform::HeadlessPresenter::PlayedTone{440, 125}));
    EXPECT_TRUE(presenter->Beeps().empty());
    // After 100 ms the frame is still minimised and the session still dormant, because
    // deiconifyOnBell is off.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(platform::IsIconic(view->Frame()));
    EXPECT_TRUE(session->IsDormant());
}

TEST_F(CommandTest, BellRestoresTheMinimisedFrameWithDeiconifyOnBell) {
    host.options.deiconifyOnBell = true;
    Start(320, 240);
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
    // Empties older requests, so the request awaited below is the one that leaving dormant mode
    // sends.
    while (remote->WaitForRequest(0)) {
    }
    ASSERT_TRUE(remote->SendBell());
    ASSERT_TRUE(PumpUntil([&] { return !platform::IsIconic(view->Frame()); }));
    EXPECT_EQ(presenter->Tones().size(), 1u);
    EXPECT_FALSE(session->IsDormant());
    // Leaving dormant mode through the bell sends an incremental request, as restoring by hand
    // does.
    auto request = remote->WaitForRequest(5000);
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->incremental);
}

TEST_F(CommandTest, TitleMessageNamesTheFrame) {
    Start(320, 240);
    EXPECT_EQ(platform::GetWindowText(view->Frame()), "QORview");
    // The frame's text becomes the text the server sent.
    ASSERT_TRUE(remote->SendViewMode(1, "Operator desk"));
    EXPECT_TRUE(
        PumpUntil([&] { return platform::GetWindowText(view->Frame()) == "Operator desk"; }));
}

// ----- The close sequence --------------------------------------------------------------

class CloseTest : public ViewerTest {
protected:
    // The agent endpoint is opened before Start, so it receives the datagrams the session sends
    // when it connects.
    CloseTest() : agent(kAgentWindowTitle) {}
    std::vector<std::string> AgentMessages() {
        std::vector<std::string> got;
        std::string datagram;
        // Each Receive waits up to 200 ms, so collection stops once no datagram has arrived for
        // that long.
        while (agent.Receive(datagram, 200)) {
            got.push_back(datagram);
        }
        return got;
    }
    platform::AgentEndpoint agent;
};

TEST_F(CloseTest, CloseBoxEndsTheSessionAndTellsTheAgent) {
    ASSERT_TRUE(agent.IsOpen());
    Start(320, 240);
    const platform::Window frame = view->Frame();
    const platform::Window drawing = view->DrawingWindow();
    // The server keeps sending while the viewer closes.
    std::atomic<bool> stop{false};
    // Updates keep flowing during the close until stop is set or a send fails once the connection
    // is gone.
    std::thread sender([&] {
        while (!stop && remote->SendUpdate({UpdateRect::Raw(0, 0, 32, 32)},
                                           UpdateSendOptions(UpdateMode::kSendNow))) {
            platform::Sleep(1);
        }
    });
    // Gives the sender a head start, so updates are in flight when the close begins.
    platform::Sleep(20);
    // The close sequence ends the message loop with code 0.
    EXPECT_EQ(CloseAndWait(), 0);
    stop = true;
    sender.join();
    EXPECT_FALSE(platform::IsWindow(frame));
    EXPECT_FALSE(platform::IsWindow(drawing));
    EXPECT_EQ(host.deregistered, 1);
    // The server side sees the connection closed.
    EXPECT_TRUE(remote->WaitUntilGone(5000));
    // Exactly two datagrams, connect first and shutdown last.
    EXPECT_EQ(AgentMessages(),
              (std::vector<std::string>{"WM_DEMO_CONNECTED 0 0", "WM_DEMO_SHUTDOWN 0 0"}));
    // No message box appears during a normal close.
    EXPECT_TRUE(presenter->MessageBoxes().empty());
    // The drawing window left the clipboard chain.
    EXPECT_NE(platform::GetClipboardViewer(), drawing);
}

TEST_F(CloseTest, CommandCloseWindowEndsTheSession) {
    Start(320, 240);
    // Posted rather than sent, so the command runs inside RunUntilGone's loop, where the quit
    // request ends it.
    platform::PostMessage(view->Frame(), platform::WM_SYSCOMMAND, ViewerCommands::kCloseWindow, 0);
    EXPECT_EQ(RunUntilGone(), 0);
    EXPECT_EQ(host.deregistered, 1);
    // The last datagram is the shutdown notice, just as with the close box.
    EXPECT_EQ(AgentMessages().back(), "WM_DEMO_SHUTDOWN 0 0");
}

TEST_F(CloseTest, ServerHangingUpClosesTheFrameTheSameWay) {
    Start(320, 240);
    const platform::Window frame = view->Frame();
    // The hang-up is seen by the session's reader, which closes the frame through the same path as
    // the close box.
    server->Stop();
    EXPECT_EQ(RunUntilGone(), 0);
    EXPECT_FALSE(platform::IsWindow(frame));
    EXPECT_EQ(host.deregistered, 1);
    EXPECT_EQ(AgentMessages().back(), "WM_DEMO_SHUTDOWN 0 0");
    EXPECT_TRUE(presenter->MessageBoxes().empty());
}

}  // namespace
}  // namespace qvtest
