// The headless presenter's answers and records, the agent endpoints, the presenter
// choice and the rebuilt command line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "WindowTestSupport.h"
#include "platform/AgentEndpoint.h"
#include "platform/CommandLine.h"
#include "platform/Region.h"
#include "platform/Time.h"

using namespace platform;

namespace {

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
public:
    // Saves the current value before changing it, so the destructor can put it back; a null value
    // unsets the variable rather than setting it to an empty string.
    void Set(const char* name, const char* value) {
        Save(name);
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores newest-first, so when one name was set several times the value saved by its first
    // Set is the last one written, which is the value from before the scope.
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    // An unset variable is saved as nullopt, so on restore an unset variable and one set to an
    // empty string stay distinct.
    void Save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The cases below use presenter_ from the WindowTest fixture to queue answers and read what the
// headless presenter recorded.
class PresenterTest : public qvtest::WindowTest {};

TEST_F(PresenterTest, HeadlessMessageBoxWritesToStderrAndAnswersTheDefaultButton) {
    struct Case {
        std::uint32_t flags;
        int answer;
    };
    // Each case pairs flags with the answer given when nothing is queued, which is the default
    // button: MB_DEFBUTTON2 picks the second of two buttons, so MB_OKCANCEL | MB_DEFBUTTON2 gives
    // IDCANCEL, but MB_OK has only one button and still gives IDOK.
    const Case cases[] = {
        {MB_OK | MB_ICONERROR | MB_TOPMOST, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK},  // only one button
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int answer = MessageBox(kNoWindow, "Illegal port number", "Argument error", c.flags);
        // The text written is exactly "caption: text" and a newline, whatever the flags.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Argument error: Illegal port number\n");
        EXPECT_EQ(answer, c.answer) << "flags " << std::hex << c.flags;
    }

    // A queued answer takes precedence over the default: MB_DEFBUTTON2 alone would give IDNO here,
    // but the queued IDYES is returned.
    presenter_->QueueAnswer(IDYES);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(kNoWindow, "Are you sure you want to exit?", "Closing Demo viewer",
                         MB_YESNO | MB_DEFBUTTON2),
              IDYES);
    // Ends the capture so nothing from this box leaks into later output; the text itself is not
    // checked again.
    testing::internal::GetCapturedStderr();
    auto boxes = presenter_->MessageBoxes();
    // Every box is recorded, the six from the loop plus this one, with its caption and flags as
    // passed.
    ASSERT_EQ(boxes.size(), std::size(cases) + 1);
    EXPECT_EQ(boxes.back().caption, "Closing Demo viewer");
    EXPECT_EQ(boxes.back().flags, static_cast<std::uint32_t>(MB_YESNO | MB_DEFBUTTON2));
}

TEST_F(PresenterTest, HeadlessRecordsBellTrayAndClipboard) {
    MessageBeep(MB_SIMPLEBEEP);
    EXPECT_EQ(presenter_->Beeps(), std::vector<std::uint32_t>{MB_SIMPLEBEEP});

    NotifyIconData icon;
    icon.window = 42;
    icon.id = 1;
    icon.callbackMessage = WM_APP + 2;
    icon.tip = "QORview";
    EXPECT_TRUE(ShellNotifyIcon(NIM_ADD, icon));
    // Adding the same window and id a second time fails; the record keeps one entry, which
    // NIM_MODIFY then updates in place.
    EXPECT_FALSE(ShellNotifyIcon(NIM_ADD, icon));
    icon.tip = "QORview - host";
    EXPECT_TRUE(ShellNotifyIcon(NIM_MODIFY, icon));
    auto tray = presenter_->TrayIcons();
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray.begin()->second.tip, "QORview - host");
    EXPECT_TRUE(ShellNotifyIcon(NIM_DELETE, icon));
    EXPECT_TRUE(presenter_->TrayIcons().empty());
    // Once deleted, the icon can no longer be modified.
    EXPECT_FALSE(ShellNotifyIcon(NIM_MODIFY, icon));

    EXPECT_TRUE(SetClipboardText("copied"));
    EXPECT_EQ(GetClipboardText(), "copied");

    // These setters change what the global queries return, so tests can control the work area and
    // palette mode.
    presenter_->SetWorkArea(Rect{0, 0, 800, 570});
    EXPECT_EQ(GetWorkArea().Height(), 570);
    EXPECT_FALSE(IsPaletteDisplay());
    presenter_->SetPaletteDisplay(true);
    EXPECT_TRUE(IsPaletteDisplay());
}

// Pieces of one colour each, shown in turn on a 20 x 20 client area.
PaintedPixels::Piece Block(Rect r, std::uint32_t colour) {
    // The piece holds Width() * Height() pixels of one colour, in row-major order, matching how
    // ShowInTurn reads it.
    return {r,
            std::vector<std::uint32_t>(static_cast<std::size_t>(r.Width()) * r.Height(), colour)};
}
// Paints the pieces in order onto a zero-filled 20 x 20 image, with later pieces overwriting
// earlier ones. Piece pixels are read at (y - top) * width + (x - left): for a piece at
// {5,5,15,15}, pixel (6,7) is index 2 * 10 + 1 = 21.
std::vector<std::uint32_t> ShowInTurn(const std::vector<PaintedPixels::Piece>& pieces) {
    std::vector<std::uint32_t> image(400, 0);
    for (const PaintedPixels::Piece& p : pieces) {
        for (int y = p.rect.top; y < p.rect.bottom; ++y) {
            for (int x = p.rect.left; x < p.rect.right; ++x) {
                image[static_cast<std::size_t>(y) * 20 + x] =
                    p.pixels[static_cast<std::size_t>(y - p.rect.top) * p.rect.Width() +
                             (x - p.rect.left)];
            }
        }
    }
    return image;
}

// A paint folded into one not yet shown shows as both would in turn, and what waits never
// holds more than the client area.
TEST(MergePaintedPixelsTest, NewerPixelsWinAndThePiecesStayDisjoint) {
    struct Case {
        const char* name;
        std::vector<Rect> older, newer;
    } cases[] = {
        {"overlapping", {{0, 0, 10, 10}}, {{5, 5, 15, 15}}},
        {"covering", {{2, 2, 6, 6}, {8, 8, 9, 9}}, {{0, 0, 20, 20}}},
        {"inside", {{0, 0, 20, 20}}, {{5, 6, 7, 9}}},
        {"apart", {{0, 0, 3, 3}}, {{10, 10, 12, 12}}},
        {"many", {{0, 0, 12, 12}, {12, 0, 20, 12}}, {{4, 4, 16, 16}, {0, 10, 20, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintedPixels pending{20, 20, {}};
        PaintedPixels newer{20, 20, {}};
        std::vector<PaintedPixels::Piece> inTurn;
        // Colours count up from 1 across older and then newer pieces, so every piece is told apart
        // from the others and from the zero background.
        std::uint32_t colour = 1;
        for (const Rect& r : c.older) {
            pending.pieces.push_back(Block(r, colour));
            inTurn.push_back(Block(r, colour++));
        }
        for (const Rect& r : c.newer) {
            newer.pieces.push_back(Block(r, colour));
            inTurn.push_back(Block(r, colour++));
        }
        // After the merge, pending alone must show the same image as showing every older and then
        // every newer piece in turn.
        platform::MergePaintedPixels(pending, newer);
        EXPECT_EQ(ShowInTurn(pending.pieces), ShowInTurn(inTurn));
        std::size_t held = 0;
        // The pieces left must not overlap, and their pixel total must stay within the 400 of the
        // client area.
        for (std::size_t i = 0; i < pending.pieces.size(); ++i) {
            held += pending.pieces[i].pixels.size();
            for (std::size_t j = i + 1; j < pending.pieces.size(); ++j) {
                EXPECT_TRUE(
                    platform::Intersect(pending.pieces[i].rect, pending.pieces[j].rect).Empty());
            }
        }
        EXPECT_LE(held, 400u);
    }
    // A piece short of its pixels is nothing to show, old or new.
    PaintedPixels pending{20, 20, {}};
    // The piece {5,5,8,8} needs 9 pixels but carries 1, so nothing is added.
    platform::MergePaintedPixels(pending, PaintedPixels{20, 20, {{Rect{5, 5, 8, 8}, {4}}}});
    EXPECT_TRUE(pending.pieces.empty());
    // This older piece has 3 of its 100 pixels, so it is dropped and only the complete new block,
    // at left 5, remains.
    pending.pieces.push_back({Rect{0, 0, 10, 10}, {1, 2, 3}});
    platform::MergePaintedPixels(pending, PaintedPixels{20, 20, {Block(Rect{5, 5, 8, 8}, 4)}});
    ASSERT_EQ(pending.pieces.size(), 1u);
    EXPECT_EQ(pending.pieces[0].rect.left, 5);
}

TEST(PresenterChoice, DisplayAvailableFollowsTheEnvironment) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* qpa;
        bool available;
    };
    // A null variable and an empty one both count as absent; any one of the three being non-empty
    // is enough.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},    {"", "", "", false},
        {":0", nullptr, nullptr, true},        {nullptr, "wayland-0", nullptr, true},
        {nullptr, nullptr, "offscreen", true},
    };
    for (const Case& c : cases) {
        // A fresh scope on each pass puts all three variables back before the next case.
        EnvScope env;
        env.Set("DISPLAY", c.display);
        env.Set("WAYLAND_DISPLAY", c.wayland);
        env.Set("QT_QPA_PLATFORM", c.qpa);
        EXPECT_EQ(DisplayAvailable(), c.available);
    }
}

TEST(CommandLine, ArgumentsAreJoinedAndQuotedWhereTheTokenizerNeedsIt) {
    struct Case {
        std::vector<const char*> args;
        std::string line;
    };
    // An empty argument becomes a pair of quotes so the argument count survives; one containing a
    // space is quoted; a tab and characters such as # and * pass through unquoted.
    const Case cases[] = {
        {{}, ""},
        {{"-connect", "host", "-port", "5900:s"}, "-connect host -port 5900:s"},
        {{"-operator", "John Smith"}, "-operator \"John Smith\""},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a \"\" b"},
        {{"tab\there"}, "tab\there"},
        {{"a#John#Smith*"}, "a#John#Smith*"},
    };
    for (const Case& c : cases) {
        // argv[0] stands for the program and does not appear in the built line.
        std::vector<const char*> argv{"qorview"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(BuildCommandLine(static_cast<int>(argv.size()), argv.data()), c.line);
    }
}

class AgentTest : public qvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // mkdtemp fills in the X's in place, so pattern then names the created directory, and
        // endpoints are made under it through XDG_RUNTIME_DIR.
        char pattern[] = "/tmp/qv-agent-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        env_.Set("XDG_RUNTIME_DIR", dir_.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
        WindowTest::TearDown();
    }
    std::string dir_;
    EnvScope env_;
};

TEST_F(AgentTest, PostedRegisteredMessageArrivesAsOneDatagram) {
    const std::string title = "Tessaron Internet Agent Dialog";
    EXPECT_EQ(FindWindow(title), kNoWindow);
    const MessageId connected = RegisterWindowMessage("WM_DEMO_CONNECTED");
    const MessageId shutdown = RegisterWindowMessage("WM_DEMO_SHUTDOWN");
    std::string path;
    Window w = kNoWindow;
    {
        // Opening the endpoint creates its socket under the runtime directory and makes a window
        // findable by the title.
        AgentEndpoint agent(title);
        ASSERT_TRUE(agent.IsOpen());
        path = agent.Path();
        EXPECT_EQ(path, dir_ + "/qorview/windows/" + title);
        w = FindWindow(title);
        ASSERT_NE(w, kNoWindow);
        EXPECT_EQ(FindWindow(title), w);
        EXPECT_TRUE(IsWindow(w));
        EXPECT_EQ(GetWindowText(w), title);

        std::string datagram;
        // Each post of a registered message arrives as one datagram of the message name, wParam
        // and lParam in decimal, with lParam shown signed, as in -1.
        EXPECT_TRUE(PostMessage(w, connected, 0, 0));
        ASSERT_TRUE(agent.Receive(datagram, 2000));
        EXPECT_EQ(datagram, "WM_DEMO_CONNECTED 0 0");
        EXPECT_TRUE(PostMessage(w, shutdown, 5, -1));
        ASSERT_TRUE(agent.Receive(datagram, 2000));
        EXPECT_EQ(datagram, "WM_DEMO_SHUTDOWN 5 -1");
        // Nothing else is pending: the two posts produced two datagrams and no more.
        EXPECT_FALSE(agent.Receive(datagram, 50));

        // A second endpoint with the same title fails while the first is open, and the first stays
        // open.
        AgentEndpoint second(title);
        EXPECT_FALSE(second.IsOpen()) << "a live endpoint was taken over";
        EXPECT_TRUE(agent.IsOpen());
    }
    // Leaving the scope removes the socket file and the window, so later posts and lookups fail.
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessage(w, connected, 0, 0));
    EXPECT_EQ(FindWindow(title), kNoWindow);

    // With no XDG_RUNTIME_DIR, the directory falls back to one under /tmp named with the user's
    // id.
    env_.Set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(AgentWindowsDirectory(), "/tmp/qorview-" + std::to_string(::getuid()) + "/windows");
}

TEST_F(AgentTest, TitlesCannotNameAnotherPath) {
    AgentEndpoint anchor("anchor");  // the directories exist
    ASSERT_TRUE(anchor.IsOpen());
    // Titles that are empty, are dot entries, contain a slash or a NUL byte, or are too long yield
    // no path, no window and no endpoint.
    const std::vector<std::string> titles = {"",
                                             ".",
                                             "..",
                                             "../escape",
                                             "a/b",
                                             "/tmp/x",
                                             std::string("nul\0byte", 8),
                                             std::string(200, 'x')};
    for (const std::string& title : titles) {
        EXPECT_EQ(AgentEndpointPath(title), "") << title;
        EXPECT_EQ(FindWindow(title), kNoWindow) << title;
        AgentEndpoint agent(title);
        EXPECT_FALSE(agent.IsOpen()) << title;
    }
    // Confirms that "../escape" created nothing one level above the windows directory.
    EXPECT_FALSE(FileExists(dir_ + "/qorview/escape"));
}

TEST_F(AgentTest, StaleSocketsAndUntrustedDirectories) {
    AgentEndpoint anchor("anchor");
    ASSERT_TRUE(anchor.IsOpen());

    // An agent that died left its socket file behind.
    const std::string stale = AgentEndpointPath("Stale Agent");
    // addr is zero-filled, so copying the path without its terminator still leaves a terminated
    // string.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, stale.c_str(), stale.size());
    // Binding creates the socket file, and closing without unlinking leaves it in place with
    // nothing receiving on it.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    Window w = FindWindow("Stale Agent");
    ASSERT_NE(w, kNoWindow);
    // The leftover file is found as a window, but a post to it fails because no endpoint is
    // listening.
    EXPECT_FALSE(PostMessage(w, RegisterWindowMessage("WM_DEMO_CONNECTED"), 0, 0));
    // Unlike the live endpoint earlier, a stale file is taken over by a new endpoint with the same
    // title.
    AgentEndpoint reborn("Stale Agent");
    ASSERT_TRUE(reborn.IsOpen());
    EXPECT_TRUE(PostMessage(w, RegisterWindowMessage("WM_DEMO_CONNECTED"), 0, 0));
    std::string datagram;
    EXPECT_TRUE(reborn.Receive(datagram, 2000));

    // A directory others may write to could hold anyone's socket: not trusted.
    const std::string windows = AgentWindowsDirectory();
    // While the windows directory is writable by others, lookups refuse every entry; setting it
    // back to 0700 makes them work again.
    ASSERT_EQ(::chmod(windows.c_str(), 0777), 0);
    EXPECT_EQ(FindWindow("anchor"), kNoWindow);
    ASSERT_EQ(::chmod(windows.c_str(), 0700), 0);
    EXPECT_NE(FindWindow("anchor"), kNoWindow);
}

}  // namespace
