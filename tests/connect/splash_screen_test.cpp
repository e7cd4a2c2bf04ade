// The connecting window on the headless presenter: its layout, the detail pane, the
// detail toggle, the two dialogs with what the user may type into them, and the close
// box.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connect/SocketConnector.h"
#include "connect/SplashScreen.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/Window.h"
#include "platform/WindowInfo.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

using namespace platform;
using Action = HeadlessPresenter::DialogAction;

// Rectangles compared as text, so that a failure shows both.
std::string Text(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) +
           "x" + std::to_string(r.Height());
}

class SplashScreenTest : public testing::Test {
protected:
    SplashScreenTest() {
        SetPresenter(presenter);
        splash = connector.Splash();
        splash->StartThread();
    }

    // Fails the current test through EXPECT_TRUE when the window is unknown, but still returns the
    // default-built info, so the caller's own checks run and report their mismatches.
    static WindowInfo Info(Window window) {
        WindowInfo info;
        EXPECT_TRUE(GetWindowInfo(window, info));
        return info;
    }

    // A detail line as the strategy sends it: 16-bit length, text, zero byte, in 1024 bytes.
    void SendDetail(const std::string& text) {
        // The buffer starts as zeros, so the byte after the text is already zero and needs no
        // separate write. The length goes low byte first: a 300-byte line gives 0x2C, then 0x01.
        std::string buffer(1024, '\0');
        buffer[0] = static_cast<char>(text.size() & 0xFF);
        buffer[1] = static_cast<char>(text.size() >> 8);
        buffer.replace(2, text.size(), text);
        CopyDataStruct data;
        // dwData carries the text length plus the two header bytes. cbData always claims the whole
        // 1024-byte buffer, whatever the line's length.
        data.dwData = text.size() + 2;
        data.cbData = 1024;
        data.lpData = buffer.data();
        // The pane's handle goes as the WPARAM and the struct's address as the LPARAM. The tests
        // read the pane right after this call, so the window must handle the message before
        // SendMessage returns.
        SendMessage(splash->GetWindow(), WM_COPYDATA, splash->DetailPane(),
                    reinterpret_cast<LParam>(&data));
    }

    void ClickToggle() {
        // This is the same WM_COMMAND a click produces: the toggle's id in the low word,
        // notification code 0, and the toggle's handle as the LPARAM.
        SendMessage(splash->GetWindow(), WM_COMMAND, MakeWParam(SplashScreen::kDetailToggleId, 0),
                    static_cast<LParam>(splash->DetailToggle()));
    }

    // Clicks Configure; returns once the proxy dialog is closed.
    void RunProxyDialog(std::vector<Action> script) {
        // The script is queued before the click. The Configure command then opens the proxy dialog
        // inside the SendMessage call, and the presenter plays the script against it.
        presenter->QueueDialogScript(std::move(script));
        SendMessage(splash->GetWindow(), WM_COMMAND, MakeWParam(SplashScreen::kConfigureId, 0),
                    static_cast<LParam>(splash->ConfigureButton()));
    }

    // Members are built in declaration order, so the isolated environment exists before the
    // connector and its splash, and it is torn down after them.
    IsolatedTestEnv env;
    std::shared_ptr<HeadlessPresenter> presenter = std::make_shared<HeadlessPresenter>();
    SocketConnector connector{0, 159, 161, 1052, 1047, 162, 1053, 1054};
    SplashScreen* splash = nullptr;
};

TEST_F(SplashScreenTest, WindowAndControlsAsLaidOut) {
    const WindowInfo frame = Info(splash->GetWindow());
    EXPECT_EQ(frame.className, "TessaronSplashScreen");
    EXPECT_EQ(frame.text, "Tessaron Connecting ...");
    // The collapsed frame is 330x60 at 100,100. The detail pane and the bottom row lie between y
    // 35 and 158, below this height, so they show only once the frame grows to 200.
    EXPECT_EQ(Text(frame.rect), "100,100 330x60");
    EXPECT_TRUE(frame.style & WS_VISIBLE);
    EXPECT_EQ(frame.icon, 159);

    const FontSpec control{"Arial", 13, FW_NORMAL};
    const FontSpec status{"Arial", 16, FW_BOLD};
    struct Expected {
        Window window;
        const char* className;
        const char* text;
        int id;
        Rect rect;
        bool visible;
        FontSpec font;
    };
    // Rects here are left, top, right and bottom, so {15, 5, 215, 35} reads as "15,5 200x30".
    // Configure is the one control created hidden. The progress bar alone keeps the default GUI
    // font instead of size-13 Arial.
    const Expected expected[] = {
        {splash->StatusLine(),
         "STATIC",
         "Connection in progress ...",
         0,
         {15, 5, 215, 35},
         true,
         status},
        {splash->DetailToggle(), "BUTTON", "Show Detail", 0x8803, {235, 5, 305, 23}, true, control},
        {splash->DetailPane(), "EDIT", "", 0x800, {15, 35, 305, 130}, true, control},
        {splash->ConfigureButton(),
         "BUTTON",
         "Configure",
         0x8802,
         {15, 140, 75, 158},
         false,
         control},
        {splash->ProgressBar(),
         "msctls_progress32",
         "",
         0,
         {85, 140, 235, 158},
         true,
         DefaultGuiFont()},
        {splash->CancelButton(), "BUTTON", "Cancel", 0x8801, {245, 140, 305, 158}, true, control},
    };
    for (const Expected& e : expected) {
        // Each failure is labelled with the control's text. The pane and the bar both have empty
        // text, so their failures are told apart by the class name in the message.
        SCOPED_TRACE(e.text);
        const WindowInfo info = Info(e.window);
        EXPECT_EQ(info.parent, splash->GetWindow());
        EXPECT_EQ(info.className, e.className);
        EXPECT_EQ(info.text, e.text);
        EXPECT_EQ(info.id, e.id);
        EXPECT_EQ(Text(info.rect), Text(e.rect));
        EXPECT_EQ((info.style & WS_VISIBLE) != 0, e.visible);
        EXPECT_EQ(info.control.font, e.font);
    }
    const std::uint32_t pane = Info(splash->DetailPane()).style;
    // All three styles must be set together: a multi-line pane with a vertical scroll bar that
    // scrolls as lines are added.
    EXPECT_TRUE((pane & ES_MULTILINE) && (pane & ES_AUTOVSCROLL) && (pane & WS_VSCROLL));
    const ControlState bar = Info(splash->ProgressBar()).control;
    EXPECT_EQ(bar.rangeMin, 0);
    // Starting from zero, the bar is full after 21 single steps.
    EXPECT_EQ(bar.rangeMax, 21);
    EXPECT_EQ(bar.step, 1);
}

TEST_F(SplashScreenTest, DetailPaneKeepsEveryLineCutTo255Bytes) {
    const std::string longLine(300, 'x');
    // Each line is appended with "\r\n". The 300-byte line is cut to its first 255 bytes, and the
    // empty line still adds its own line break.
    SendDetail("first");
    SendDetail(longLine);
    SendDetail("");
    EXPECT_EQ(GetWindowText(splash->DetailPane()),
              "first\r\n" + std::string(255, 'x') + "\r\n\r\n");

    // A length past the data that came is held to the data.
    std::string shortBuffer = "\xff\xffhello";
    CopyDataStruct data;
    data.cbData = static_cast<std::uint32_t>(shortBuffer.size());
    data.lpData = shortBuffer.data();
    SendMessage(splash->GetWindow(), WM_COPYDATA, splash->DetailPane(),
                reinterpret_cast<LParam>(&data));
    EXPECT_EQ(GetWindowText(splash->DetailPane()),
              "first\r\n" + std::string(255, 'x') + "\r\n\r\nhello\r\n");
}

TEST_F(SplashScreenTest, DetailToggleExpandsAndCollapsesInPlace) {
    // The first click grows the height from 60 to 200 and leaves left, top and width unchanged.
    // The second click restores it, and the label swaps each time.
    ClickToggle();
    EXPECT_EQ(Text(Info(splash->GetWindow()).rect), "100,100 330x200");
    EXPECT_EQ(GetWindowText(splash->DetailToggle()), "Hide Detail");
    ClickToggle();
    EXPECT_EQ(Text(Info(splash->GetWindow()).rect), "100,100 330x60");
    EXPECT_EQ(GetWindowText(splash->DetailToggle()), "Show Detail");

    // Passing true with the status expands the window, even though the toggle last left it
    // collapsed.
    splash->SetStatus("Connection failed", true);
    EXPECT_EQ(GetWindowText(splash->StatusLine()), "Connection failed");
    EXPECT_EQ(Text(Info(splash->GetWindow()).rect), "100,100 330x200");
}

TEST_F(SplashScreenTest, ConfigureStaysAfterCancelAndGoesAfterOk) {
    // This message reveals the hidden Configure button. The ASSERT stops the test if it did not,
    // since every later check on the button would mean nothing.
    SendMessage(splash->GetWindow(), SplashScreen::ShowConfigureMessage(),
                splash->ConfigureButton(), 0);
    ASSERT_TRUE(IsWindowVisible(splash->ConfigureButton()));

    // Cancel throws away what was typed: the host stays empty and the button stays visible.
    RunProxyDialog({Action::SetText(1052, "ignored"), Action::Click(IDCANCEL)});
    EXPECT_TRUE(IsWindowVisible(splash->ConfigureButton()));
    EXPECT_EQ(connector.ProxyHost(), "");

    RunProxyDialog({Action::SetText(1052, "proxy.example"), Action::SetText(1047, "3128"),
                    Action::Click(IDOK)});
    // Only OK hides Configure and stores the host and port. The presenter records the caption of
    // both dialogs it opened, the cancelled one and the accepted one.
    EXPECT_FALSE(IsWindowVisible(splash->ConfigureButton()));
    EXPECT_EQ(connector.ProxyHost(), "proxy.example");
    EXPECT_EQ(connector.ProxyPort(), 3128);
    EXPECT_EQ(presenter->DialogsOpened(),
              (std::vector<std::string>{"Pelmar cannot connect.", "Pelmar cannot connect."}));

    // The dialog opens with what the connector holds: OK alone keeps it.
    RunProxyDialog({Action::Click(IDOK)});
    EXPECT_EQ(connector.ProxyHost(), "proxy.example");
    EXPECT_EQ(connector.ProxyPort(), 3128);
}

TEST_F(SplashScreenTest, ProxyDialogEntriesOutOfBoundsGivePlainValues) {
    struct Case {
        std::string host;
        std::string port;
        std::string expectHost;
        int expectPort;
    };
    // Expected results: the host is cut to 255 bytes; letters or "70000" give port 0; 65535 is
    // kept; "123456789" gives 12345 rather than 0; empty entries give an empty host and port 0.
    const Case cases[] = {
        {std::string(10000, 'h'), "8080", std::string(255, 'h'), 8080},
        {"proxy", "letters", "proxy", 0},
        {"proxy", "70000", "proxy", 0},
        {"proxy", "65535", "proxy", 65535},
        {"proxy", "123456789", "proxy", 12345},
        {"", "", "", 0},
    };
    // Every case opens a new dialog on the same connector, so each result must come from that
    // case's entries written over the previous case's values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        RunProxyDialog(
            {Action::SetText(1052, c.host), Action::SetText(1047, c.port), Action::Click(IDOK)});
        EXPECT_EQ(connector.ProxyHost(), c.expectHost);
        EXPECT_EQ(connector.ProxyPort(), c.expectPort);
    }
}

TEST_F(SplashScreenTest, CredentialsDialogMasksAndBoundsItsEntries) {
    // The script is queued before the message, because the message opens the credentials dialog
    // and plays the script during the SendMessage call. Both fields get 10000 bytes typed in.
    presenter->QueueDialogScript({Action::SetText(1053, std::string(10000, 'u')),
                                  Action::SetText(1054, std::string(10000, 'p')),
                                  Action::Click(IDOK)});
    SendMessage(splash->GetWindow(), SplashScreen::ShowConfigureAuthMessage(), 0, 0);
    // Each field keeps only its first 127 bytes, and the auth scheme reads 0 afterwards.
    EXPECT_EQ(connector.ProxyUser(), std::string(127, 'u'));
    EXPECT_EQ(connector.ProxyPassword(), std::string(127, 'p'));
    EXPECT_EQ(connector.ProxyAuthScheme(), 0);

    const auto found = FindDialog(162);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->caption, "Pelmar cannot connect.");
    bool masked = false;
    // The loop looks for item 1054, the field the script filled with 'p', and checks that it was
    // created masked.
    for (const DialogItem& item : found->items) {
        if (item.id == 1054) {
            masked = (item.style & ES_PASSWORD) != 0;
        }
    }
    EXPECT_TRUE(masked);
    // Nothing of what was typed reached the detail pane.
    EXPECT_EQ(GetWindowText(splash->DetailPane()).find("ppp"), std::string::npos);
}

TEST_F(SplashScreenTest, CloseBoxCancelsAndEndsTheThread) {
    const Window window = splash->GetWindow();
    // This simulates the user pressing the frame's close box; the window's own thread handles it.
    input::CloseRequested(window);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms until the window is gone and the cancel request has reached the connector.
    // It gives up after ten seconds, so a hang fails the checks below instead of blocking the run.
    while ((IsWindow(window) || !connector.CancelRequested()) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(connector.CancelRequested());
    // The thread has ended: closing only joins it.
    const auto start = std::chrono::steady_clock::now();
    // With the thread already finished, Close has only to join it. It must return within two
    // seconds and clear the window handle.
    splash->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(splash->GetWindow(), kNoWindow);
}

}  // namespace
}  // namespace qvtest
